#pragma once
// The root of every exception the suite raises. Each class family declares
// its own direct descendant (QV_DECLARE_EXCEPTION) so that callers can tell
// families apart; the message texts are the system's own.
#include <exception>
#include <string>

namespace qv {

class Exception : public std::exception {
public:
  explicit Exception(std::string message, const void* address = nullptr)
      : fMessage(std::move(message)), fAddress(address) {}

  const char* what() const noexcept override { return fMessage.c_str(); }
  const std::string& Message() const noexcept { return fMessage; }
  // Code address of the call that raised, so error reports point at the caller.
  const void* ExceptAddr() const noexcept { return fAddress; }
  void SetExceptAddr(const void* address) noexcept { fAddress = address; }
  virtual const char* ClassName() const noexcept { return "Exception"; }

private:
  std::string fMessage;
  const void* fAddress;
};

} // namespace qv

// Declares an exception class `name` derived from `parent`.
#define QV_DECLARE_EXCEPTION(name, parent)                                          \
  class name : public parent {                                                      \
  public:                                                                           \
    using parent::parent;                                                           \
    const char* ClassName() const noexcept override { return #name; }               \
  }

namespace qv {
// The runtime's index error of its lists, shared by every list that checks
// its indexes.
QV_DECLARE_EXCEPTION(EArgumentOutOfRangeException, Exception);
} // namespace qv
