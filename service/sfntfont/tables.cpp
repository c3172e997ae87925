/*
 * Keeps the tables of a font in reading order with lookups by tag and by offset, and holds the
 * base behaviour of a table: its size and its checksum. Add takes ownership and then goes through
 * AddReference, the one place where the order and both indexes are filled. The registrations at
 * the end tie tags to the class references from which the factory creates table objects.
 */
#include "service/sfntfont/tables.h"

#include "service/sfntfont/tables/cff.h"
#include "service/sfntfont/tables/cff2.h"
#include "service/sfntfont/tables/cmap.h"
#include "service/sfntfont/tables/dsig.h"
#include "service/sfntfont/tables/fvar.h"
#include "service/sfntfont/tables/glyf.h"
#include "service/sfntfont/tables/gpos.h"
#include "service/sfntfont/tables/gsub.h"
#include "service/sfntfont/tables/head.h"
#include "service/sfntfont/tables/kern.h"
#include "service/sfntfont/tables/loca.h"
#include "service/sfntfont/tables/maxp.h"
#include "service/sfntfont/tables/name.h"
#include "service/sfntfont/tables/os2.h"
#include "service/sfntfont/tables/post.h"
#include "service/sfntfont/tables/stat.h"

namespace qv {

bool TSFNTTable::LoadFromStream(TPointerStream& aStream, TFontFormatLoadFlags) {
  fSize = aStream.Size();
  return true;
}

// Rewinds first, so the result does not depend on how far the stream was read before. The sum
// wraps modulo 2^32.
void TSFNTTable::CalculateChecksum(TPointerStream& aStream) {
  uint32_t sum = 0;
  aStream.Rewind();
  // Whole blocks at a time; a last incomplete word is completed with zeros.
  uint8_t block[4096];
  for (;;) {
    const uint64_t n = aStream.Read(block, sizeof block);
    if (n == 0)
      break;
    // The block size is a multiple of four, so the padding stays inside the block: with n = 6,
    // bytes 6 and 7 become zero and two words are summed.
    for (uint64_t i = n; i % 4 != 0; ++i)
      block[i] = 0;
    for (uint64_t i = 0; i < n; i += 4)
      sum += static_cast<uint32_t>(block[i]) << 24 | static_cast<uint32_t>(block[i + 1]) << 16 |
             static_cast<uint32_t>(block[i + 2]) << 8 | block[i + 3];
    if (n < sizeof block)
      break;
  }
  fChecksum = sum;
}

TSFNTTable* TSFNTTableList::Add(std::unique_ptr<TSFNTTable> aTable) {
  TSFNTTable* table = aTable.get();
  fOwned.push_back(std::move(aTable));
  AddReference(table);
  return table;
}

// fOffset must be set before this call, because the index takes its value now. emplace leaves an
// existing entry alone, so a later table of the same tag or offset is found only through fItems.
void TSFNTTableList::AddReference(TSFNTTable* aTable) {
  fItems.push_back(aTable);
  fByTag.emplace(aTable->GetSignature(), aTable);
  fByOffset.emplace(aTable->fOffset, aTable);
}

// Owned tables are destroyed here, so pointers to them, including references in other lists, must
// not be used afterwards.
void TSFNTTableList::Clear() {
  fItems.clear();
  fByTag.clear();
  fByOffset.clear();
  fOwned.clear();
}

TSFNTTable* TSFNTTableList::GetTable(TTagNumber aTag) const {
  const auto it = fByTag.find(aTag);
  return it == fByTag.end() ? nullptr : it->second;
}

TSFNTTable* TSFNTTableList::GetTableByOffset(uint32_t aOffset) const {
  const auto it = fByOffset.find(aOffset);
  return it == fByOffset.end() ? nullptr : it->second;
}

// The table units' start-up registrations.
const TSFNTTables::TUnitRegistration gTableUnits{
    {"head", &TSFNTHeadTable::Class}, {"cmap", &TSFNTCmapTable::Class}, {"name", &TSFNTNameTable::Class},
    {"fvar", &TSFNTFvarTable::Class}, {"STAT", &TSFNTStatTable::Class}, {"loca", &TSFNTLocaTable::Class},
    {"maxp", &TSFNTMaxpTable::Class}, {"OS/2", &TSFNTOS2Table::Class},  {"post", &TSFNTPostTable::Class},
    {"GPOS", &TSFNTGposTable::Class}, {"GSUB", &TSFNTGsubTable::Class}, {"CFF ", &TSFNTCFFTable::Class},
    {"CFF2", &TSFNTCFF2Table::Class}, {"glyf", &TSFNTGlyfTable::Class}, {"DSIG", &TSFNTDSIGTable::Class},
    {"kern", &TSFNTKernTable::Class},
};

} // namespace qv
