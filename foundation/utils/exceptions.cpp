/*
 * Gives an object its readable run-time class name by demangling the type name, and supplies base
 * versions of comparison and text conversion that answer false and an empty string.
 */
#include "foundation/utils/exceptions.h"

#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace qv {

std::string detail::DemangledClassName(const char* mangled) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string text = (status == 0 && name) ? name.get() : mangled;
  // Keep the class's own name: drop namespaces and template arguments' noise.
  size_t angle = text.find('<');
  // The last "::" is sought only before the first '<': "qv::TList<qv::TItem>" becomes
  // "TList<qv::TItem>", with its arguments untouched.
  std::string head = text.substr(0, angle);
  size_t colon = head.rfind("::");
  if (colon != std::string::npos)
    text.erase(0, colon + 2);
  return text;
}

std::string TObjectEx::ClassName() const { return detail::DemangledClassName(typeid(*this).name()); }

bool TObjectEx::Equals(const TObjectEx*) const {
  LogTagged(0, "TObjectEx.Equals -> This is probably not what you are looking for!");
  return false;
}

std::string TObjectEx::ToString() const {
  LogTagged(0, "TObjectEx.ToString -> This is probably not what you are looking for!");
  return {};
}

} // namespace qv
