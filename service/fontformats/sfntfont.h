#pragma once
// The base of every sfnt font (TrueType, OpenType, collections and their
// members): a format object with a list of table objects.
#include "service/fontformats.h"
#include "service/sfntfont/tables.h"

namespace qv {

class TSFNTFont : public TFontFormat {
public:
  // Frees the tables, then the findings.
  void Clear() override;

  TSFNTTableList fTables;
};

} // namespace qv
