#pragma once
// The system's default locale ID (a Windows LCID) from the process's locale
// settings: LC_ALL, else LANG, looked up by name ("de_DE.UTF-8" -> 1031).
// The C and POSIX locales, and names the table does not know, give 1033.
#include <cstdint>
#include <string_view>

namespace qv::platform {

uint16_t GetSystemDefaultLCID();
// The LCID of one locale name ("en_GB", "pt_BR.UTF-8", "fr"); 0 when unknown.
uint16_t LocaleNameToLCID(std::string_view aName);

} // namespace qv::platform
