#pragma once
// The DSIG table class, and multi-string registry values read and written
// exactly as the font registry keys store them.
#include "foundation/rtl/exception.h"
#include "service/sfntfont/tables.h"

#include <string>
#include <vector>

namespace qv {
namespace platform {
class RegKey;
}

QV_DECLARE_EXCEPTION(ERegistryException, Exception);

// "DSIG": the font information uses its presence only.
class TSFNTDSIGTable : public TSFNTTable {
  QV_SFNT_TABLE(TSFNTDSIGTable, TSFNTTable, "DSIG")
};

// Strings from the first up to the first empty one (the first is taken even
// when empty); 0 for a missing or empty value.
int ReadRegMultiSz(const platform::RegKey& aKey, const std::string& aName, std::vector<std::string>* aStrings);

// Joins the strings with NUL (a string holding a double quote is written
// quoted, a list of one empty string as two double quotes), ends with two NULs.
void WriteRegMultiSz(const platform::RegKey& aKey, const std::string& aName, const std::vector<std::string>* aStrings);

} // namespace qv
