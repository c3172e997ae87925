/*
 * Passes each call straight to TMemIniFile, whose full definition is included here because the
 * header only declares the class, keeping its users independent of it.
 */
#include "desktop/client/helpers/inifiles.h"

#include "foundation/rtl/inifiles.h"

namespace qv::desktop {

void WriteInt64(TMemIniFile& aIniFile, std::string_view aSection, std::string_view aKey, std::int64_t aValue) {
  aIniFile.WriteString(aSection, aKey, std::to_string(aValue));
}

void MemIniFileFromText(TMemIniFile& aIniFile, std::string_view aText) { aIniFile.SetText(aText); }

std::string MemIniFileToText(const TMemIniFile& aIniFile) { return aIniFile.Text(); }

} // namespace qv::desktop
