/*
 * Writes, reads, copies and compares the font-wide values through one binary block. SaveToStream
 * sets the layout and LoadFromStream reads it back, along with the older layouts. Assign and
 * Equals both work on the saved bytes, so a member left out of the block is neither copied nor
 * compared. The functions at the end build the matrix from font units to device pixels and apply
 * it to a point.
 */
#include "fontengine/model/fontglobalmetrics.h"

#include "fontengine/base/streams.h"
#include "fontengine/model/checkedreads.h"
#include "foundation/rtl/unicode.h"

#include <cmath>
#include <cstring>

namespace qv::fontengine {

namespace {

// Assign saves at this version and loads again at once, so a change of layout needs a new number
// and a matching branch in LoadFromStream.
constexpr int32_t kBlockVersion = 5;

void WriteShortString(TStream& aStream, const std::string& aText) { WriteUTF16BEString(aStream, Utf8ToUtf16(aText)); }

// The length counts bytes, not characters. The check rounds it down to whole UTF-16 units: a
// length of 5 asks for 4 bytes.
std::string ReadShortStringChecked(TStream& aStream) {
  NeedBytes(aStream, 2);
  const uint16_t length = ReadUInt16BE(aStream);
  NeedBytes(aStream, length / 2 * 2);
  return Utf16ToUtf8(ReadUTF16BEChars(aStream, length));
}

void Skip(TStream& aStream, int64_t aBytes) {
  NeedBytes(aStream, aBytes);
  aStream.Seek(aBytes, soCurrent);
}

uint32_t ReadUInt32Checked(TStream& aStream) { return static_cast<uint32_t>(ReadInt32Checked(aStream)); }

int64_t ReadInt64BEChecked(TStream& aStream) {
  NeedBytes(aStream, 8);
  return ReadInt64BE(aStream);
}

} // namespace

// This order is the order of the lists in the block; moving an entry would load names from
// existing files into the wrong list.
std::array<TSingleNameList*, 14> TGlobalMetrics::NameLists() {
  return {&FontName, &NameCopyright, &NameTrademark, &NameDescription, &NameLicense, &NameLicenseURL,
          &NameVendor, &NameVendorURL, &NameDesigner, &NameDesignerURL, &NameSample,
          &NamePaletteBackgroundLight, &NamePaletteBackgroundDark, &NameVarPostScriptPrefix};
}

std::array<const TSingleNameList*, 14> TGlobalMetrics::NameLists() const {
  std::array<const TSingleNameList*, 14> out{};
  const auto lists = const_cast<TGlobalMetrics*>(this)->NameLists();
  for (size_t i = 0; i < lists.size(); ++i)
    out[i] = lists[i];
  return out;
}

void TGlobalMetrics::Assign(const TGlobalMetrics& aSource) {
  if (&aSource == this)
    return;
  // The copy goes through a stream, and version 0 tells LoadFromStream that the block starts with
  // its own version number.
  TMemoryStream stream;
  aSource.SaveToStream(stream);
  stream.SetPosition(0);
  LoadFromStream(stream, 0);
}

bool TGlobalMetrics::Equals(const TGlobalMetrics& aOther) const {
  TMemoryStream a, b;
  SaveToStream(a);
  aOther.SaveToStream(b);
  // Sizes are compared first, so memcmp stays within both buffers.
  return a.Size() == b.Size() && std::memcmp(a.Memory(), b.Memory(), static_cast<size_t>(a.Size())) == 0;
}

void TGlobalMetrics::SaveToStream(TStream& aStream) const {
  WriteInt32(aStream, kBlockVersion);
  WriteFixedBE(aStream, FontRevision.Pattern());
  WriteInt32(aStream, UnitsPerEm);
  WriteInt64BE(aStream, Created);
  WriteInt64BE(aStream, Modified);
  WriteInt32(aStream, LowestRecPPEM);
  WriteInt32(aStream, Flags);
  WriteShortString(aStream, DataDlng);
  WriteShortString(aStream, DataSlng);
  for (int32_t v : {MaxZones, MaxTwilightPoints, MaxStorage, MaxFunctionDefs, MaxInstructionDefs, MaxStackElements,
                    MaxSizeOfInstructions})
    WriteInt32(aStream, v);
  WriteInt32(aStream, FontEmbedding);
  for (uint32_t v : {CodePageRange1, CodePageRange2, UnicodeRange1, UnicodeRange2, UnicodeRange3, UnicodeRange4})
    WriteInt32(aStream, static_cast<int32_t>(v));
  WriteTag(aStream, VendID);
  WriteByte(aStream, UseTypoMetrics ? 1 : 0);
  WriteInt32(aStream, LowerOpticalPointSize);
  WriteInt32(aStream, UpperOpticalPointSize);
  for (const TSingleNameList* list : NameLists())
    list->SaveToStream(aStream);
}

void TGlobalMetrics::LoadFromStream(TStream& aStream, int32_t aVersion) {
  // Stays 0 for container versions 1 to 14, whose blocks carry no number, so the tests on it below
  // choose the oldest layout for them.
  int32_t a = 0;
  if (aVersion >= 1 && aVersion <= 14) {
    const double revision = ReadDoubleChecked(aStream);
    // The low 16 bits of the scaled value are the fraction, and taking it off leaves a nearly
    // whole number to round. For 1.5, 98304 & 0xFFFF gives Minor 32768, and 1.5 - 0.5 gives Major
    // 1; -0.5 gives 32768 and -1.
    FontRevision.Minor = static_cast<uint16_t>(RoundToInt(revision * 65536) & 0xFFFF);
    FontRevision.Major = static_cast<int16_t>(RoundToInt(revision - FontRevision.Minor / 65536.0));
  } else {
    a = ReadInt32Checked(aStream);
    NeedBytes(aStream, 4);
    FontRevision = TFixedRec::FromPattern(ReadFixedBE(aStream));
  }
  UnitsPerEm = ReadInt32Checked(aStream);
  Created = ReadInt64BEChecked(aStream);
  Modified = ReadInt64BEChecked(aStream);
  LowestRecPPEM = ReadInt32Checked(aStream);
  Flags = ReadInt32Checked(aStream);
  // Older blocks have extra bytes here and at the skips below; they must be passed over or every
  // later field is read from the wrong place.
  if (a < 3)
    Skip(aStream, 12);
  DataDlng = ReadShortStringChecked(aStream);
  DataSlng = ReadShortStringChecked(aStream);
  int32_t* maxp[] = {&MaxZones, &MaxTwilightPoints, &MaxStorage, &MaxFunctionDefs, &MaxInstructionDefs,
                     &MaxStackElements, &MaxSizeOfInstructions};
  static constexpr int32_t kMaxpDefaults[] = {2, 500, 1000, 300, 0, 10000, 30000};
  // Before version 5 the block has no such values, so defaults are set and nothing is read from
  // the stream.
  for (size_t i = 0; i < std::size(maxp); ++i)
    *maxp[i] = a < 5 ? kMaxpDefaults[i] : ReadInt32Checked(aStream);
  if (a < 3)
    Skip(aStream, 4);
  if (a < 2)
    Skip(aStream, 18);
  FontEmbedding = ReadInt32Checked(aStream);
  if (a < 3)
    Skip(aStream, 4);
  for (uint32_t* v : {&CodePageRange1, &CodePageRange2, &UnicodeRange1, &UnicodeRange2, &UnicodeRange3,
                      &UnicodeRange4})
    *v = ReadUInt32Checked(aStream);
  VendID = ReadTagChecked(aStream);
  // Blocks before version 4 have no byte for this, and the member keeps the value it had.
  if (a > 3)
    UseTypoMetrics = ReadBooleanChecked(aStream);
  LowerOpticalPointSize = ReadInt32Checked(aStream);
  UpperOpticalPointSize = ReadInt32Checked(aStream);
  if (a > 1)
    for (TSingleNameList* list : NameLists()) {
      NeedBytes(aStream, 4);
      list->LoadFromStream(aStream);
    }
}

void MakeGlyphDrawMatrix(const TGlyphDrawPosition& aPosition, TCM& aMatrix) {
  IdentityMatrix(aMatrix);
  // With origin (10, 100) and scale 0.5, the point (20, 40) lands on (20, 80); the negative y
  // scale turns the axis over.
  MatrixTranslate(aMatrix, aPosition.X, aPosition.Y);
  MatrixScale(aMatrix, aPosition.Scale, -aPosition.Scale);
}

void TransformPointToPointF(const TCoordinatePoint& aPoint, const TCM& aMatrix, TSinglePoint& aResult) {
  // The third column is the translation; the third row of the matrix plays no part.
  aResult.X = static_cast<float>(aMatrix[0][0] * aPoint.X + aMatrix[0][1] * aPoint.Y + aMatrix[0][2]);
  aResult.Y = static_cast<float>(aMatrix[1][0] * aPoint.X + aMatrix[1][1] * aPoint.Y + aMatrix[1][2]);
}

} // namespace qv::fontengine
