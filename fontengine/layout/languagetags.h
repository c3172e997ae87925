#pragma once
// The registered OpenType language-system tags with their English display
// names. Tags hold four characters in reading order, the first in the
// lowest byte; tag 0 is the default language system.
#include <cstdint>
#include <string>

namespace qv::fontengine {

// The registered display name; "Default" for 0, "Unknown" when not registered.
std::string GetLanguageSystemName(uint32_t aTag);
// "DFLT" for 0, else the four characters trimmed of blanks and control characters.
std::string LanguageTagToText(uint32_t aTag);
bool IsKnownLanguageTag(uint32_t aTag);
// Upper-cases a to z; true only when that changed the tag into a registered one.
bool RepairLanguageTagCase(uint32_t aTag, uint32_t& aRepaired);
// The number of registered tags the table holds.
int32_t LanguageTagCount();

} // namespace qv::fontengine
