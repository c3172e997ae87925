/*
 * Looks up a program's embedded resources through the platform layer, listing names by type or
 * turning one UTF-16LE text into UTF-8. Failures inside the text reader are raised, then caught,
 * logged and returned as false in the same method.
 */
#include "service/module/resources.h"

#include "foundation/rtl/unicode.h"
#include "platform/resources.h"

namespace qv {

int TModuleResources::GetResourceNames(std::string_view aSection, std::vector<std::string>& aNames) const {
  std::vector<std::string> names = platform::ResourceNames(aSection);
  aNames.insert(aNames.end(), names.begin(), names.end());
  return static_cast<int>(names.size());
}

bool TModuleResources::GetResouceContent(std::string_view aSection, std::string_view aName,
                                         std::string& aContent) const {
  try {
    const auto bytes = platform::FindResource(aSection, aName);
    if (!bytes)
      RaiseError("Resource %s not found", {std::string(aName)});
    const auto* data = reinterpret_cast<const unsigned char*>(bytes->data());
    const size_t size = bytes->size();
    if (size < 2 || data[0] != 0xFF || data[1] != 0xFE)
      RaiseError("Upgrade script %s does not appear to be in UTF-16 format!", {std::string(aName)});
    // An odd trailing byte is no whole code unit: the resource did not read whole.
    if (size % 2 != 0)
      RaiseError("Resource %s has an odd length", {std::string(aName)});
    // Skips the two mark bytes and counts code units, not bytes: 10 bytes give (10 - 2) / 2 = 4
    // units. The caller's string is assigned only here, after every check.
    aContent = Utf16LEToUtf8(data + 2, (size - 2) / 2);
    return true;
  } catch (const Exception& e) {
    LogError(e.Message());
    return false;
  }
}

} // namespace qv
