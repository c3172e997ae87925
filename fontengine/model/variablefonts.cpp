/*
 * Copies, stores and reloads variable fonts with their axis subsets, and searches and orders lists
 * of masters. Saving and loading nest: the list handles a version and a count, each font its names
 * and a subset count, each subset its values. Reads must follow the order of the writes exactly,
 * since the fields carry no tags. The master lists hold plain pointers and follow them to compare
 * locations, so the masters must outlive their use here.
 */
#include "fontengine/model/variablefonts.h"

#include "fontengine/model/checkedreads.h"
#include "fontengine/model/masters.h"

#include <algorithm>

namespace qv::fontengine {

namespace {
// Both constants are the least bytes one stored item can take, 40 and 12, and go to
// ReadCountChecked along with the count. They have to change with the stored layout.
constexpr int64_t kMinSubsetSize = 4 + 4 * 8 + 4;  // empty name, four values, includes
constexpr int64_t kMinVariableFontSize = 4 + 4 + 4;  // two empty names and a count
} // namespace

// --- TVFSubset ----------------------------------------------------------------------

void TVFSubset::Assign(const TVFSubset& aSource) { *this = aSource; }

void TVFSubset::LoadFromStream(TStream& aStream) {
  fName = ReadUnicodeStringChecked(aStream);
  fUserValue = ReadDoubleChecked(aStream);
  fUserMinimum = ReadDoubleChecked(aStream);
  fUserMaximum = ReadDoubleChecked(aStream);
  fUserDefault = ReadDoubleChecked(aStream);
  // The fields are set directly, so the includes come from the stream alone. The mask keeps the
  // four known bits: 0x15 becomes 0x5, user value and maximum.
  fIncludes = TVFSubsetIncludes::FromBits(static_cast<uint32_t>(ReadInt32Checked(aStream)) & 0xF);
}

void TVFSubset::SaveToStream(TStream& aStream) const {
  WriteUnicodeString(aStream, fName);
  WriteDouble(aStream, fUserValue);
  WriteDouble(aStream, fUserMinimum);
  WriteDouble(aStream, fUserMaximum);
  WriteDouble(aStream, fUserDefault);
  WriteInt32(aStream, static_cast<int32_t>(fIncludes.Bits()));
}

// --- TVFVariableFont ------------------------------------------------------------------

TVFSubset* TVFVariableFont::FindSubset(std::string_view aName) const {
  TVFSubset* found = nullptr;
  // No early exit, so a later subset of the same name wins.
  for (const auto& subset : fItems)
    if (subset->Name() == aName)
      found = subset.get();
  return found;
}

void TVFVariableFont::Assign(const TVFVariableFont& aSource) {
  Clear();
  fName = aSource.fName;
  fFileName = aSource.fFileName;
  for (const auto& subset : aSource.fItems)
    AddSubset().Assign(*subset);
}

void TVFVariableFont::LoadFromStream(TStream& aStream) {
  fName = ReadUnicodeStringChecked(aStream);
  fFileName = ReadUnicodeStringChecked(aStream);
  const int32_t count = ReadCountChecked(aStream, kMinSubsetSize);
  for (int32_t i = 0; i < count; ++i)
    AddSubset().LoadFromStream(aStream);
}

void TVFVariableFont::SaveToStream(TStream& aStream) const {
  WriteUnicodeString(aStream, fName);
  WriteUnicodeString(aStream, fFileName);
  WriteInt32(aStream, Count());
  for (const auto& subset : fItems)
    subset->SaveToStream(aStream);
}

// --- TVFVariableFonts -------------------------------------------------------------------

void TVFVariableFonts::Assign(const TVFVariableFonts& aSource) {
  Clear();
  for (const auto& font : aSource.fItems)
    Add().Assign(*font);
}

void TVFVariableFonts::LoadFromStream(TStream& aStream) {
  // Version 1 and anything lower is read on; a higher one leaves the list as it was and the stream
  // just after the number.
  if (ReadInt32Checked(aStream) > 1)
    return;
  const int32_t count = ReadCountChecked(aStream, kMinVariableFontSize);
  // Fonts gather here first, so an exception halfway frees them and leaves fItems untouched.
  std::vector<std::unique_ptr<TVFVariableFont>> read;
  for (int32_t i = 0; i < count; ++i) {
    read.push_back(std::make_unique<TVFVariableFont>());
    read.back()->LoadFromStream(aStream);
  }
  for (auto& font : read)
    fItems.push_back(std::move(font));
}

void TVFVariableFonts::SaveToStream(TStream& aStream) const {
  WriteInt32(aStream, 1);
  WriteInt32(aStream, Count());
  for (const auto& font : fItems)
    font->SaveToStream(aStream);
}

// --- TFontMasterReferenceList ---------------------------------------------------------------

void TFontMasterReferenceList::AddUnique(TFontMaster* aMaster) {
  if (IndexOf(aMaster) < 0)
    Add(aMaster);
}

TFontMaster* TFontMasterReferenceList::FindByTuple(const TVarTuple& aTuple) const {
  // Where several masters share a location, the list's current order decides, so sorting can
  // change the result.
  for (TFontMaster* master : fItems)
    if (master->Tuple().Equals(aTuple))
      return master;
  return nullptr;
}

void TFontMasterReferenceList::SortByOrigin(const TFontMaster& aOrigin) {
  const TVarTuple& origin = aOrigin.Tuple();
  // Only pointers move, so the origin's tuple stays valid even if aOrigin is in the list. Masters
  // at equal distances may come out in either order.
  std::sort(fItems.begin(), fItems.end(), [&origin](const TFontMaster* a, const TFontMaster* b) {
    return a->Tuple().Distance(origin) < b->Tuple().Distance(origin);
  });
}

} // namespace qv::fontengine
