#pragma once
// Reads the table directory of one sfnt font and turns every table record
// into a table object of the font. Made for one load.
#include "service/fontformats/sfntfont.h"

#include <vector>

namespace qv {

struct TOffsetTable {
  Fixed sfnt_version;
  uint16_t numTables = 0;
  uint16_t searchRange = 0;
  uint16_t entrySelector = 0;
  uint16_t rangeShift = 0;
};

struct TTableRecord {
  TTagNumber tag = 0;
  uint32_t checkSum = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
};
using TTableRecordList = std::vector<TTableRecord>;

class TSFNTFontReader {
public:
  explicit TSFNTFontReader(TSFNTFont& aFont) : fFont(aFont) {}
  virtual ~TSFNTFontReader() = default;

  virtual void ReadOffsetTable();
  virtual void ReadTableRecords();
  virtual void ReadTables();
  virtual void CheckOffsetTable();
  virtual void DoTableChecksumFailed(const TSFNTTable& aTable, uint32_t aExpected);
  // The offset table is read at the stream's position.
  virtual void LoadFromStream(TPointerStream& aStream);

  // A table object for the record, loaded from its bytes; freed again when
  // loading it raises.
  std::unique_ptr<TSFNTTable> LoadTable(const TTableRecord& aRecord);

protected:
  TSFNTFont& fFont;
  TOffsetTable fOffsetTable;
  TPointerStream fStream{"", 0};
  TTableRecordList fTableRecordList;
};

} // namespace qv
