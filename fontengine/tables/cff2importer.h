#pragma once
// The importer of a 'CFF2' table: header, Top DICT, global subroutines,
// CharStrings, FDSelect, Font DICTs with their Private DICTs and local
// subroutines, and the item variation store. A font master is made at every
// tuple of the store's regions, and every glyph's charstring is decoded once
// per master into that master's glyph layer with its blends resolved at the
// master's location. There is no CFF2 writer.
#include "fontengine/base/lists.h"
#include "fontengine/base/types.h"
#include "fontengine/model/itemvariationstore.h"
#include "foundation/rtl/stream.h"
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv::fontengine {

class TContour;
class TFontContainer;
class TFontMaster;
class TOutlineElements;

// At most 513 operands, each an integer or a real.
class TDictStack : public TObjectEx {
  QV_OBJECT(TDictStack, FontException)

public:
  static constexpr int32_t kMaxItems = 513;

  int32_t Count() const { return fNumberOfItems; }
  void Clear() { fNumberOfItems = 0; }
  // "Stack index out of bounds (%d)" beyond 513 items or when empty.
  void Push(int32_t aValue);
  void Push(double aValue);
  double PopFloat();
  // "Stack contains float, expect Integer" for a real.
  int32_t PopInteger();
  // Item i from the bottom (the order in which they were written).
  double Get(int32_t aIndex) const;

private:
  struct TItem {
    bool IsInteger;
    int32_t Integer;
    double Real;
  };
  void CheckIndex(int32_t aIndex) const;
  int32_t fNumberOfItems = 0;
  TItem fItems[kMaxItems];
};

// The CFF2 INDEX: count + 1 offsets and the item data in one block.
class TIndex : public TObjectEx {
  QV_OBJECT(TIndex, FontException)

public:
  struct TIndexItemInfo {
    int64_t Position = 0;
    int64_t Length = 0;
  };

  void Clear();
  int32_t GetCount() const { return fOffsets.Count() > 0 ? fOffsets.Count() - 1 : 0; }
  int32_t Bias() const { return fBias; }
  // Refuses an offSize of 0 or above 4 ("Invalid INDEX OffsetSize") and
  // counts, offsets or data beyond the bytes left ("Invalid INDEX data")
  // before anything is copied.
  void LoadFromStream(TStream& aStream);
  // The list's index error outside the items.
  TIndexItemInfo GetItemInfo(int32_t aIndex) const;
  TIndexItemInfo GetSubrInfo(int32_t aIndex) const { return GetItemInfo(aIndex + fBias); }
  const uint8_t* Data() const { return fData.Memory(); }
  TMemoryStream& DataStream() { return fData; }

private:
  TIntegerList fOffsets;
  TMemoryStream fData;
  int32_t fBias = 0;
};

class TFontDICTSelect : public TObjectEx {
  QV_OBJECT(TFontDICTSelect, FontException)

public:
  // aFontDICTs: entries at or beyond it are refused ("Invalid FDSelect entry %d").
  void LoadFromStream(TStream& aStream, int32_t aNumGlyphs, int32_t aFontDICTs);
  int32_t GetFontDICTIndex(int32_t aGlyph) const;

private:
  struct TRange {
    int32_t First;
    int32_t FontDICTID;
  };
  uint8_t fFormat = 0;
  int32_t fNumGlyphs = 0;
  TIntegerList fMappings;
  std::vector<TRange> fRanges;
  int32_t fSentinel = 0;
};

class TPrivateDICT {
public:
  TIndex LocalSubrINDEX;
  int32_t LocalSubrINDEXOffset = 0;  // relative to the Private DICT
  int32_t VariationStoreIndex = 0;   // vsindex
};

class TCFF2Importer : public TObjectEx {
  QV_OBJECT(TCFF2Importer, FontException)

public:
  explicit TCFF2Importer(TFontContainer& aFontContainer);
  ~TCFF2Importer() override;
  TCFF2Importer(const TCFF2Importer&) = delete;
  TCFF2Importer& operator=(const TCFF2Importer&) = delete;

  // aStream holds the table from position 0. The container's glyph count
  // (from 'maxp') and axes (from 'fvar') are set before. Fills the masters
  // and master layers; any fault ends the import with its exception (what
  // was filled before stays).
  void LoadFromCFF2Table(TStream& aStream);

  const TItemVariationStore& ItemVariationStore() const { return fItemVariationStore; }

  // A store may claim at most this many regions (refused with "Too many
  // variation regions in the CFF2 table: %d" before it is read), and its
  // regions may make at most this many masters ("Too many masters in the
  // CFF2 table: %d"): each master is one more layer and one more decoding
  // of every glyph.
  static constexpr int32_t kMaxRegions = 4096;
  static constexpr int32_t kMaxMasters = 64;

  // Glyphs left empty because their decoding ran out of memory.
  struct TGlyphFault {
    int32_t Glyph;
    std::string Text;
  };
  const std::vector<TGlyphFault>& GlyphFaults() const { return fGlyphFaults; }

  // One charstring decoded at a master's location into aOutline.
  void DecodeGlyph(int32_t aGlyph, const TFontMaster& aMaster, TOutlineElements& aOutline);

private:
  void CheckRegionCount(TStream& aStream);
  void ImportMasterOutlines();

  TFontContainer& fFontContainer;
  TIndex fGlobalSubrINDEX;
  TIndex fCharStringINDEX;
  std::unique_ptr<TFontDICTSelect> fFontDICTSelect;
  TIndex fFontDICTINDEX;
  std::vector<std::unique_ptr<TPrivateDICT>> fPrivateDICTs;
  TItemVariationStore fItemVariationStore;
  std::vector<TGlyphFault> fGlyphFaults;
};

} // namespace qv::fontengine
