#pragma once
// Tests that measure time or memory skip themselves under a sanitizer, which
// slows every call down and keeps freed memory aside on purpose.
#include <gtest/gtest.h>

namespace qv::testing {

#if defined(QV_UNDER_SANITIZER) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderSanitizer = true;
#else
inline constexpr bool kUnderSanitizer = false;
#endif

} // namespace qv::testing

#define QV_SKIP_UNDER_SANITIZER()                                                        \
  do {                                                                                    \
    if (::qv::testing::kUnderSanitizer)                                                   \
      GTEST_SKIP() << "measures time or memory, which a sanitizer build does not show"; \
  } while (false)
