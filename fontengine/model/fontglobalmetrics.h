#pragma once
// The font-wide values that do not vary with the design location: head,
// maxp and OS/2 values that are no master metrics, the embedding and range
// bits, the vendor, the optical size range and the fourteen font-wide name
// lists; and the matrix that maps font units to device pixels.
//
// Project block (version 5; little-endian unless marked BE; short strings
// are a BE 16-bit byte length and BE UTF-16 units): version, revision (BE
// 16.16), units per em, created and modified (BE 64-bit seconds since
// 1904), lowest readable size, flags, meta dlng and slng, the seven maxp
// values, fsType, the two code-page and four Unicode range words, the
// vendor tag (four bytes), USE_TYPO_METRICS (one byte), the two optical
// sizes, then the fourteen name lists.
#include "fontengine/base/namelists.h"
#include "fontengine/base/types.h"
#include "foundation/utils/exceptions.h"

#include <array>
#include <cstdint>
#include <string>

namespace qv::fontengine {

class TGlobalMetrics : public TObjectEx {
  QV_OBJECT(TGlobalMetrics, FontException)

public:
  TGlobalMetrics() = default;
  TGlobalMetrics(const TGlobalMetrics&) = delete;
  TGlobalMetrics& operator=(const TGlobalMetrics&) = delete;

  TFixedRec FontRevision;
  int32_t UnitsPerEm = 0;
  int64_t Created = 0;
  int64_t Modified = 0;
  int32_t LowestRecPPEM = 7;
  int32_t Flags = 0;
  std::string DataDlng;
  std::string DataSlng;
  int32_t MaxZones = 0;
  int32_t MaxTwilightPoints = 0;
  int32_t MaxStorage = 0;
  int32_t MaxFunctionDefs = 0;
  int32_t MaxInstructionDefs = 0;
  int32_t MaxStackElements = 0;
  int32_t MaxSizeOfInstructions = 0;
  int32_t FontEmbedding = 8;
  uint32_t CodePageRange1 = 0;
  uint32_t CodePageRange2 = 0;
  uint32_t UnicodeRange1 = 0;
  uint32_t UnicodeRange2 = 0;
  uint32_t UnicodeRange3 = 0;
  uint32_t UnicodeRange4 = 0;
  TTag VendID;
  bool UseTypoMetrics = true;
  int32_t LowerOpticalPointSize = 0;
  int32_t UpperOpticalPointSize = 0;
  // Name IDs 16, 0, 7, 10, 13, 14, 8, 11, 9, 12, 19, 23, 24, 25.
  TSingleNameList FontName;
  TSingleNameList NameCopyright;
  TSingleNameList NameTrademark;
  TSingleNameList NameDescription;
  TSingleNameList NameLicense;
  TSingleNameList NameLicenseURL;
  TSingleNameList NameVendor;
  TSingleNameList NameVendorURL;
  TSingleNameList NameDesigner;
  TSingleNameList NameDesignerURL;
  TSingleNameList NameSample;
  TSingleNameList NamePaletteBackgroundLight;
  TSingleNameList NamePaletteBackgroundDark;
  TSingleNameList NameVarPostScriptPrefix;

  // Bit 14 of Flags.
  bool LastResort() const { return (Flags & 0x4000) != 0; }
  void SetLastResort(bool aValue) { Flags = aValue ? Flags | 0x4000 : Flags & ~0x4000; }

  void Assign(const TGlobalMetrics& aSource);
  // The same project block.
  bool Equals(const TGlobalMetrics& aOther) const;
  void SaveToStream(TStream& aStream) const;
  // aVersion is the enclosing container block's version (0 when none):
  // 1 to 14 carry no block version and a double revision. Data that is not
  // there fails with the stream read error.
  void LoadFromStream(TStream& aStream, int32_t aVersion);

private:
  std::array<TSingleNameList*, 14> NameLists();
  std::array<const TSingleNameList*, 14> NameLists() const;
};

// The drawing position of a glyph: a value this code ignores, the device
// origin and the pixels per font unit.
struct TGlyphDrawPosition {
  int32_t Reserved = 0;
  float X = 0;
  float Y = 0;
  double Scale = 1;
};

// Font units (y up) to device pixels (y down): (x, y) -> (X + s x, Y - s y).
void MakeGlyphDrawMatrix(const TGlyphDrawPosition& aPosition, TCM& aMatrix);
void TransformPointToPointF(const TCoordinatePoint& aPoint, const TCM& aMatrix, TSinglePoint& aResult);

} // namespace qv::fontengine
