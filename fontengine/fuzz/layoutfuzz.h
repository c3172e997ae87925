#pragma once
// What the layout fuzz loops share: a real font with the text shaped with
// it, the layout tables' bytes as the importer kept them, where their
// subtables start, word-level mutations inside one subtable, and reading a
// mutated table into a model (an engine exception is an accepted end).
#include "fontengine/base/fonttable.h"
#include "fontengine/base/streams.h"
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/featuresetreader.h"
#include "fontengine/layout/gdefreader.h"
#include "fontengine/tables/fonttables.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace qv::fontengine::fuzzing {

struct TFuzzFont {
  const char* Package;
  const char* Path;
  const char* Text;
};

inline uint32_t U16(const std::string& aBytes, size_t aAt) {
  return aAt + 2 <= aBytes.size() ? (uint8_t(aBytes[aAt]) << 8 | uint8_t(aBytes[aAt + 1])) : 0;
}

// Where a GSUB or GPOS table's subtables of the kinds aKeep accepts start
// (extensions unwrapped; the kind passed is the wrapped one).
template <typename TKeep>
std::vector<uint32_t> SubtableStarts(const std::string& aTable, bool aGPOS, TKeep aKeep) {
  std::vector<uint32_t> starts;
  const uint32_t list = U16(aTable, 8);
  for (uint32_t l = 0, n = U16(aTable, list); l < n; ++l) {
    const uint32_t lookup = list + U16(aTable, list + 2 + 2 * l);
    const uint32_t type = U16(aTable, lookup);
    for (uint32_t s = 0, m = U16(aTable, lookup + 4); s < m; ++s) {
      uint32_t at = lookup + U16(aTable, lookup + 6 + 2 * s);
      uint32_t kind = type;
      if (type == (aGPOS ? 9u : 7u)) {
        kind = U16(aTable, at + 2);
        at += U16(aTable, at + 4) << 16 | U16(aTable, at + 6);
      }
      if (aKeep(kind) && at < aTable.size())
        starts.push_back(at);
    }
  }
  return starts;
}

inline std::string TableBytes(TOpenTypeImporter& aImporter, const char* aTag) {
  auto* table = aImporter.FontTables().Table<TTableOTBase>(aTag);
  return table ? std::string(reinterpret_cast<const char*>(table->Data().Memory()), size_t(table->Data().Size()))
               : std::string();
}

// Changes inside one subtable: its header words (formats, counts, offsets)
// above all (a span of aShortSpan bytes half the time), the records behind
// them otherwise; aIndexes adds small values as lookup indexes and counts.
inline void MutateSubtable(std::mt19937& aRng, std::string& aBytes, uint32_t aStart, size_t aShortSpan,
                           size_t aLongSpan, bool aIndexes) {
  const size_t span = std::min<size_t>(aBytes.size() - aStart, aRng() % 2 ? aShortSpan : aLongSpan);
  if (span < 2)
    return;
  for (int i = 0, n = 1 + int(aRng() % 4); i < n; ++i) {
    const size_t at = aStart + (aRng() % (span - 1));
    switch (aRng() % (aIndexes ? 5 : 4)) {
    case 0: aBytes[at] = aBytes[at + 1] = char(0xFF); break;
    case 1: aBytes[at] = char(0), aBytes[at + 1] = char(aRng() % 4); break;
    case 2: aBytes[at] = char(aRng()); break;
    case 3:
      if (aIndexes) {
        aBytes[at] = char(0), aBytes[at + 1] = char(aRng() % 64);
        break;
      }
      [[fallthrough]];
    default: aBytes[at + 1] = char(aBytes[at + 1] + 1 + int(aRng() % 3)); break;
    }
  }
}

enum class TLayoutTable { GDEF, GSUB, GPOS };

// The table read into aModel; an engine exception ends the read.
inline void ReadLayoutTable(TOpenTypeFeatureSet& aModel, const std::string& aBytes, TLayoutTable aTable) {
  if (aBytes.empty())
    return;
  TMemoryStream stream;
  stream.WriteBuffer(aBytes.data(), int64_t(aBytes.size()));
  stream.SetPosition(0);
  try {
    switch (aTable) {
    case TLayoutTable::GDEF: TGDEFOpenTypeFeatureSetReader(aModel).LoadFromStream(stream); break;
    case TLayoutTable::GSUB: TGSUBOpenTypeFeatureSetReader(aModel).LoadFromStream(stream); break;
    case TLayoutTable::GPOS: TGPOSOpenTypeFeatureSetReader(aModel).LoadFromStream(stream); break;
    }
  } catch (const Exception&) {
  }
}

} // namespace qv::fontengine::fuzzing
