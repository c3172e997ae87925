#pragma once
// The test program's two offscreen screens (see screens_environment.cpp).
#include <QRect>

namespace qv::testing {

inline const QRect kLeftScreen(0, 0, 1010, 810);
inline const QRect kRightScreen(1010, 0, 1230, 850);

} // namespace qv::testing
