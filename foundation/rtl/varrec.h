#pragma once
// One argument of a runtime-checked format call. Formats are checked against
// their arguments when they run, so a mismatch is an error value, not UB.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace qv {

struct TVarRec {
  enum Kind : uint8_t { vtInteger, vtUInt64, vtExtended, vtString, vtChar, vtBoolean, vtPointer };

  Kind kind;
  union {
    int64_t i;
    uint64_t u;
    double d;
    char c;
    bool b;
    const void* p;
  };
  std::string_view s;  // for vtString: must outlive the format call

  template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, char>, int> = 0>
  TVarRec(T v) : kind(vtInteger), i(v) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>, int> = 0>
  TVarRec(T v) : kind(vtUInt64), u(v) {}
  template <class T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
  TVarRec(T v) : kind(vtInteger), i(static_cast<int64_t>(v)) {}
  TVarRec(double v) : kind(vtExtended), d(v) {}
  TVarRec(float v) : kind(vtExtended), d(v) {}
  TVarRec(char v) : kind(vtChar), c(v) {}
  TVarRec(bool v) : kind(vtBoolean), b(v) {}
  TVarRec(const char* v) : kind(vtString), p(nullptr), s(v ? std::string_view(v) : std::string_view()) {}
  TVarRec(const std::string& v) : kind(vtString), p(nullptr), s(v) {}
  TVarRec(std::string_view v) : kind(vtString), p(nullptr), s(v) {}
  TVarRec(const void* v) : kind(vtPointer), p(v) {}
};

using TVarArgs = std::initializer_list<TVarRec>;

} // namespace qv
