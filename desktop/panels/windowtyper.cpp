#include "desktop/panels/windowtyper.h"

#include <QWidget>

namespace qv {

bool TypeIntoWindowBehind(const QWidget& aOwn, std::u32string_view aText, TWindowTypeMode aMode) {
  (void)aOwn;
  (void)aText;
  (void)aMode;
  return false;
}

} // namespace qv
