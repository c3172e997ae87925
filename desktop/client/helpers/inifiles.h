#pragma once
// Helpers for INI documents: a 64-bit writer and the whole document as one
// text, in and out (the form a view's source or a report is kept in).
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {
class TMemIniFile;
}

namespace qv::desktop {

// Writes aValue as decimal text with the document's string writer.
void WriteInt64(TMemIniFile& aIniFile, std::string_view aSection, std::string_view aKey, std::int64_t aValue);

// Replaces the document's whole contents with the lines of aText.
void MemIniFileFromText(TMemIniFile& aIniFile, std::string_view aText);
// The document's whole contents as one text of lines.
std::string MemIniFileToText(const TMemIniFile& aIniFile);

} // namespace qv::desktop
