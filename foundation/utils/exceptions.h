#pragma once
// TObjectEx: the base of the suite's classes. Each class family raises its own
// exception class at the caller's address and has a fixed set of class-level
// log hooks. Class-level operations are static members here; a facade that
// gives a hook an effect (the logging facade) redeclares it, so a call
// through that facade's name reaches it.
#include "foundation/rtl/exception.h"
#include "foundation/rtl/varrec.h"
#include "foundation/utils/format.h"

#include <string>
#include <string_view>

namespace qv {

QV_DECLARE_EXCEPTION(EDiskFullException, Exception);

namespace detail {
template <class E>
[[noreturn]] void RaiseAt(std::string message, const void* address) {
  throw E(std::move(message), address);
}
std::string DemangledClassName(const char* mangled);
} // namespace detail

// Code address of the caller of the function this appears in.
#define QV_CALLER_ADDRESS() (__builtin_extract_return_addr(__builtin_return_address(0)))

// Declares the class name and the exception family of a class derived from
// TObjectEx. Put it first in the class body; it leaves the access private.
#define QV_OBJECT(cls, exc)                                                                       \
public:                                                                                           \
  using ExceptionClass = exc;                                                                     \
  static constexpr const char* StaticClassName() { return #cls; }                                 \
  [[noreturn, gnu::noinline]] static void RaiseError(std::string_view aError) {                   \
    ::qv::detail::RaiseAt<exc>(std::string(aError), QV_CALLER_ADDRESS());                         \
  }                                                                                               \
  [[noreturn, gnu::noinline]] static void RaiseError(std::string_view aFormat, ::qv::TVarArgs aArgs) { \
    ::qv::detail::RaiseAt<exc>(::qv::SafeFormat(aFormat, aArgs), QV_CALLER_ADDRESS());            \
  }                                                                                               \
  template <class E>                                                                              \
  [[noreturn, gnu::noinline]] static void RaiseErrorAs(std::string_view aMessage, ::qv::TVarArgs aArgs) { \
    std::string text = std::string(#cls) + "." + std::string(aMessage);                           \
    LogError(text, aArgs);                                                                        \
    ::qv::detail::RaiseAt<E>(::qv::SafeFormat(text, aArgs), QV_CALLER_ADDRESS());                 \
  }                                                                                               \
                                                                                                  \
private:

class TObjectEx {
  QV_OBJECT(TObjectEx, Exception)

public:
  TObjectEx() = default;
  TObjectEx(const TObjectEx&) = default;
  TObjectEx& operator=(const TObjectEx&) = default;
  virtual ~TObjectEx() = default;

  // The dynamic class name without namespaces ("TThreadEx").
  std::string ClassName() const;

  int LogTag() const { return GetLogTag(); }
  virtual int GetLogTag() const { return 0; }

  // Log hooks: no effect here; see the logging facade.
  static int RegLogTag(std::string_view) { return 0; }
  static void LogNotice(std::string_view) {}
  static void LogText(std::string_view) {}
  static void LogText(std::string_view, TVarArgs) {}
  static void LogError(std::string_view) {}
  static void LogError(std::string_view, TVarArgs) {}
  static void LogFatal(std::string_view) {}
  static void LogFatal(std::string_view, TVarArgs) {}
  static void LogWarning(std::string_view) {}
  static void LogWarning(std::string_view, TVarArgs) {}
  static void LogCommand(std::string_view, int) {}
  static int LogTagged(int aTag, std::string_view) { return aTag; }
  static int LogTagged(int aTag, std::string_view, TVarArgs) { return aTag; }
  static void LogFmt(std::string_view, TVarArgs) {}
  static void LogErrorFmt(std::string_view, TVarArgs) {}

  // Objects of the suite have no value identity; comparing them is a mistake.
  bool Equals(const TObjectEx* aObj) const;
  std::string ToString() const;
  void CheckValidInstance() const {}
};

// TObjectEx with interface support whose reference counting does nothing:
// its owner frees it explicitly.
class TIObjectExNonRef : public TObjectEx {
public:
  template <class I>
  I* QueryInterface() {
    return dynamic_cast<I*>(this);
  }
  int32_t _AddRef() { return -1; }
  int32_t _Release() { return -1; }
};

} // namespace qv
