/*
 * Carries the parameters of 'size', 'ssNN' and 'cvNN' features between font tables, the layout
 * model and project streams. On import the name ids must be in place first; ProcessNaming is then
 * offered name records and keeps the texts whose id matches. On export AddToName asks the name
 * table for new ids, writes the texts under them and rebuilds the parameter bytes of the features.
 * Project streams hold numbers, texts and characters but no name ids, and load and save must keep
 * the same order of parts.
 */
#include "fontengine/layout/featureparams.h"

#include "fontengine/base/nametable.h"
#include "fontengine/base/streams.h"
#include "fontengine/layout/scripts.h"
#include "fontengine/model/checkedreads.h"

#include <algorithm>
#include <cstdio>

namespace qv::fontengine {

namespace {

// Texts go back as Windows platform records in Unicode encoding, so the language ids kept with
// them are used as Windows language ids.
constexpr uint16_t kPlatformWindows = 3;
constexpr uint16_t kEncodingUnicode = 1;

// The number is padded to two digits: "ss" and 1 give "ss01", "cv" and 99 give "cv99". With a
// two-letter prefix and numbers from 1 to 99 the result is the four characters a tag needs.
TOpenTypeFeatureTagRec NumberedTag(const char* aPrefix, int32_t aNumber) {
  char text[8];
  std::snprintf(text, sizeof text, "%s%.2d", aPrefix, aNumber);
  return TOpenTypeFeatureTagRec::FromTag(text);
}

// Replaces the parameter bytes of every feature with the tag.
template <class W>
void WriteParams(TOpenTypeFeatureList& aFeatures, TOpenTypeFeatureTagRec aTag, W aWrite) {
  // Several features can carry the same tag, one per language system for example, so the loop does
  // not stop at the first match.
  for (TOpenTypeFeature* feature : aFeatures.Values())
    if (feature->Tag() == aTag) {
      // Emptied first, or a shorter new block would leave the tail of the old one behind.
      feature->FeatureParams().Clear();
      aWrite(feature->FeatureParams());
    }
}

void ReadNames(TStream& aStream, TNameInfoList& aNames) {
  NeedBytes(aStream, 4);
  aNames.LoadFromStream(aStream);
}

} // namespace

// --- Optical size -------------------------------------------------------------------------

void TFeatureParamOpticalSize::Clear() {
  // UISubfamilyNameID keeps its value, but with SubfamilyValue at 0 ProcessNaming takes no text
  // for it.
  DesignSize = SubfamilyValue = RangeStartAfter = RangeEndAt = 0;
  Names.Clear();
}

// The name id is not copied: it belongs to one name table, and AddToName asks for a new one when a
// subfamily is written.
void TFeatureParamOpticalSize::Assign(const TFeatureParamOpticalSize& aSource) {
  DesignSize = aSource.DesignSize;
  SubfamilyValue = aSource.SubfamilyValue;
  RangeStartAfter = aSource.RangeStartAfter;
  RangeEndAt = aSource.RangeEndAt;
  Names.Assign(aSource.Names);
}

// A subfamily value of 0 means the feature names no subfamily, so even a matching id is ignored.
bool TFeatureParamOpticalSize::ProcessNaming(int32_t aLanguageID, int32_t aNameID, std::string_view aText) {
  if (SubfamilyValue != 0 && aNameID == UISubfamilyNameID)
    return AddNaming(aLanguageID, aNameID, aText);
  return false;
}

// The first text for a language wins and a later one is refused with false. Entries are stored
// under name id 0, since there is just one name to tell apart.
bool TFeatureParamOpticalSize::AddNaming(int32_t aLanguageID, int32_t, std::string_view aText) {
  for (int32_t i = 0; i < Names.Count(); ++i)
    if (Names.Items(i).LanguageID == aLanguageID)
      return false;
  Names.AddName(aLanguageID, 0, aText);
  return true;
}

void TFeatureParamOpticalSize::AddToName(TNameList& aNames, TOpenTypeFeatureList& aFeatures) {
  const TOpenTypeFeatureTagRec size = TOpenTypeFeatureTagRec::FromTag("size");
  if (!aFeatures.FindByTag(size))
    return;
  if (DesignSize != 0 && SubfamilyValue != 0) {
    // One id serves all languages of the subfamily name.
    UISubfamilyNameID = aNames.GetNextAvailableFontSpecificNameId();
    for (int32_t i = 0; i < Names.Count(); ++i)
      aNames.SetNameString(kPlatformWindows, kEncodingUnicode, static_cast<uint16_t>(Names.Items(i).LanguageID),
                           UISubfamilyNameID, Names.Items(i).NameString);
  } else {
    // Without a subfamily the last three fields must be zero: design size 100 and subfamily 0 are
    // written as 100, 0, 0, 0, 0. The range in the model is reset along with them.
    UISubfamilyNameID = RangeStartAfter = RangeEndAt = 0;
  }
  // Five big-endian 16-bit values, 10 bytes in all, with the name id in third place. The project
  // form leaves that id out.
  WriteParams(aFeatures, size, [&](TStream& s) {
    for (uint16_t v : {DesignSize, SubfamilyValue, UISubfamilyNameID, RangeStartAfter, RangeEndAt})
      WriteUInt16BE(s, v);
  });
}

void TFeatureParamOpticalSize::LoadFromStream(TStream& aStream) {
  DesignSize = ReadUInt16BEChecked(aStream);
  SubfamilyValue = ReadUInt16BEChecked(aStream);
  RangeStartAfter = ReadUInt16BEChecked(aStream);
  RangeEndAt = ReadUInt16BEChecked(aStream);
  ReadNames(aStream, Names);
}

void TFeatureParamOpticalSize::SaveToStream(TStream& aStream) const {
  for (uint16_t v : {DesignSize, SubfamilyValue, RangeStartAfter, RangeEndAt})
    WriteUInt16BE(aStream, v);
  Names.SaveToStream(aStream);
}

// --- Stylistic sets -----------------------------------------------------------------------

bool TFeatureParamStylisticSets::ProcessNaming(int32_t aLanguageID, int32_t aNameID, std::string_view aText) {
  bool result = false;
  // Two sets may share a name id, so the search goes on after a match. Unknown ids are -1 and
  // match no id of a name table.
  for (int32_t n = 1; n <= 20; ++n)
    if (Ids[size_t(n - 1)] == aNameID)
      result = AddNaming(aLanguageID, n, aText);
  return result;
}

bool TFeatureParamStylisticSets::AddNaming(int32_t aLanguageID, int32_t aSet, std::string_view aText) {
  if (Names.Exists(aLanguageID, aSet))
    return false;
  Names.AddName(aLanguageID, aSet, aText);
  return true;
}

void TFeatureParamStylisticSets::AddSet(int32_t aSet, const TNameInfoList& aNames) {
  if (aSet < 1 || aSet > 20)
    return;
  for (int32_t i = 0; i < aNames.Count(); ++i)
    AddNaming(aNames.Items(i).LanguageID, aSet, aNames.Items(i).NameString);
}

// aTarget must not be this object's own Names, because it is emptied before the source is read.
void TFeatureParamStylisticSets::GetNamesByStylisticSet(int32_t aSet, TNameInfoList& aTarget) const {
  aTarget.Clear();
  for (int32_t i = 0; i < Names.Count(); ++i)
    if (Names.Items(i).NameID == aSet)
      aTarget.AddName(Names.Items(i).LanguageID, aSet, Names.Items(i).NameString);
}

bool TFeatureParamStylisticSets::IncludesStylisticSet(int32_t aSet) const {
  for (int32_t i = 0; i < Names.Count(); ++i)
    if (Names.Items(i).NameID == aSet)
      return true;
  return false;
}

void TFeatureParamStylisticSets::AddToName(TNameList& aNames, TOpenTypeFeatureList& aFeatures) {
  for (int32_t n = 1; n <= 20; ++n) {
    const TOpenTypeFeatureTagRec tag = NumberedTag("ss", n);
    if (!aFeatures.FindByTag(tag))
      continue;
    // The id is fetched once per set and shared by its languages. When the set has no texts it is
    // not used, and the feature keeps the parameter bytes it had.
    const uint16_t id = aNames.GetNextAvailableFontSpecificNameId();
    bool named = false;
    for (int32_t i = 0; i < Names.Count(); ++i)
      if (Names.Items(i).NameID == n) {
        aNames.SetNameString(kPlatformWindows, kEncodingUnicode, static_cast<uint16_t>(Names.Items(i).LanguageID), id,
                             Names.Items(i).NameString);
        named = true;
      }
    if (named)
      WriteParams(aFeatures, tag, [&](TStream& s) {
        // Version 0, then the name id, both big-endian: id 260 gives the bytes 00 00 01 04.
        WriteUInt16BE(s, 0);
        WriteUInt16BE(s, id);
      });
  }
}

void TFeatureParamStylisticSets::LoadFromStream(TStream& aStream) { ReadNames(aStream, Names); }

// --- Character variants -------------------------------------------------------------------

void TCharacterVariant::Clear() {
  Names.Clear();
  Characters.Clear();
}

// Zero marks an id as not given out yet, which AddToName relies on. Texts and characters are kept.
void TCharacterVariant::Init() {
  FeatUiLabelNameId = FeatUiTooltipNameId = SampleTextNameId = 0;
  NumberOfNamedParameters = FirstParamUiLabelNamedId = 0;
}

// Copies content only; the name ids of the target stay until they are read from a table or reset
// by Init.
void TCharacterVariant::Assign(const TCharacterVariant& aSource) {
  Names.Assign(aSource.Names);
  Characters.Assign(aSource.Characters);
}

void TCharacterVariant::LoadFromStream(TStream& aStream) {
  ReadNames(aStream, Names);
  NeedBytes(aStream, 4);
  Characters.LoadFromStream(aStream);
}

void TCharacterVariant::SaveToStream(TStream& aStream) const {
  Names.SaveToStream(aStream);
  Characters.SaveToStream(aStream);
}

// All slots are filled here and stay filled, so the loops below can use them without a null check.
TFeatureParamCharacterVariants::TFeatureParamCharacterVariants() {
  for (auto& item : fItems)
    item = std::make_unique<TCharacterVariant>();
}

// The index counts from zero: index 0 is 'cv01' and index 98 is 'cv99'.
TCharacterVariant& TFeatureParamCharacterVariants::Items(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= kCount)
    throw EArgumentOutOfRangeException("Argument out of range");
  return *fItems[size_t(aIndex)];
}

void TFeatureParamCharacterVariants::Clear() {
  for (auto& item : fItems)
    item->Clear();
}

void TFeatureParamCharacterVariants::Assign(const TFeatureParamCharacterVariants& aSource) {
  for (int32_t i = 0; i < kCount; ++i)
    fItems[size_t(i)]->Assign(aSource.Items(i));
}

// Unlike Items, an index outside the range is answered with false instead of an exception.
bool TFeatureParamCharacterVariants::IncludesCharacterVariant(int32_t aIndex) const {
  return aIndex >= 0 && aIndex < kCount && !fItems[size_t(aIndex)]->IsEmpty();
}

void TFeatureParamCharacterVariants::LoadFeatureParamsFromStream(int32_t aIndex, TStream& aStream) {
  TCharacterVariant& v = Items(aIndex);
  // The leading format word is read past. Seven 16-bit words come before the characters, so a
  // block with two characters takes 14 + 2 * 3 = 20 bytes.
  ReadUInt16BE(aStream);
  v.FeatUiLabelNameId = ReadUInt16BE(aStream);
  v.FeatUiTooltipNameId = ReadUInt16BE(aStream);
  v.SampleTextNameId = ReadUInt16BE(aStream);
  v.NumberOfNamedParameters = ReadUInt16BE(aStream);
  v.FirstParamUiLabelNamedId = ReadUInt16BE(aStream);
  const uint16_t count = ReadUInt16BE(aStream);
  for (uint32_t i = 0; i < count; ++i)
    v.Characters.Add(static_cast<int32_t>(ReadUInt24BE(aStream)));
  v.IsAvailable = true;
}

bool TFeatureParamCharacterVariants::ProcessNaming(int32_t aLanguageID, int32_t aNameID, std::string_view aText) {
  bool added = false;
  // One text may serve several variants or several roles of one variant, so nothing ends the
  // search early.
  for (auto& item : fItems) {
    TCharacterVariant& v = *item;
    auto add = [&](int32_t aRole) {
      v.Names.AddName(aLanguageID, aRole, aText);
      added = true;
    };
    if (aNameID == v.FeatUiLabelNameId)
      add(1);
    if (aNameID == v.FeatUiTooltipNameId)
      add(2);
    if (aNameID == v.SampleTextNameId)
      add(3);
    // Parameter labels use a run of consecutive ids. With a first id of 300 and two parameters,
    // ids 300 and 301 become roles 100 and 101.
    if (v.NumberOfNamedParameters != 0 && aNameID >= v.FirstParamUiLabelNamedId &&
        aNameID < v.FirstParamUiLabelNamedId + v.NumberOfNamedParameters)
      add(100 + aNameID - v.FirstParamUiLabelNamedId);
  }
  return added;
}

void TFeatureParamCharacterVariants::AddToName(TNameList& aNames, TOpenTypeFeatureList& aFeatures) {
  for (int32_t n = 1; n <= kCount; ++n) {
    TCharacterVariant& v = *fItems[size_t(n - 1)];
    // Ids read from a font are dropped for every slot, also for those whose feature is missing, so
    // that new ones can be given out below.
    v.Init();
    const TOpenTypeFeatureTagRec tag = NumberedTag("cv", n);
    if (!aFeatures.FindByTag(tag))
      continue;
    uint16_t current = aNames.GetNextAvailableFontSpecificNameId();
    // Roles must come in ascending order: role 100 sets the first parameter id, and the higher
    // roles are counted from it.
    v.Names.SortByNameId();
    // Every role gets a name id of its own before its text is written, the
    // tooltip and the sample text as well as the label.
    auto force = [&](uint16_t& aId) {
      // A second language of the same role finds the id set and reuses it.
      if (aId == 0)
        aId = aNames.GetNextAvailableFontSpecificNameId();
      return aId;
    };
    for (int32_t i = 0; i < v.Names.Count(); ++i) {
      const TNameInfo& name = v.Names.Items(i);
      const int32_t role = name.NameID;
      if (role == 1)
        current = force(v.FeatUiLabelNameId);
      else if (role == 2)
        current = force(v.FeatUiTooltipNameId);
      else if (role == 3)
        current = force(v.SampleTextNameId);
      else if (role == 100) {
        current = force(v.FirstParamUiLabelNamedId);
        v.NumberOfNamedParameters = 1;
      } else if (role > 100) {
        // Role 102 makes three parameters and, with a first id of 260, writes its text under 262.
        // Role 100 must have been met before.
        v.NumberOfNamedParameters = static_cast<uint16_t>(role - 99);
        current = static_cast<uint16_t>(v.FirstParamUiLabelNamedId + role - 100);
      }
      aNames.SetNameString(kPlatformWindows, kEncodingUnicode, static_cast<uint16_t>(name.LanguageID), current,
                           name.NameString);
    }
    // Without texts the feature keeps the parameter bytes it had.
    if (v.Names.Count() == 0)
      continue;
    // Writes the layout that LoadFeatureParamsFromStream reads, with 24 bits for each character.
    WriteParams(aFeatures, tag, [&](TStream& s) {
      for (uint16_t value : {uint16_t(0), v.FeatUiLabelNameId, v.FeatUiTooltipNameId, v.SampleTextNameId,
                             v.NumberOfNamedParameters, v.FirstParamUiLabelNamedId})
        WriteUInt16BE(s, value);
      WriteUInt16BE(s, static_cast<uint32_t>(v.Characters.Count()));
      for (int32_t c : v.Characters.Values())
        WriteUInt24BE(s, static_cast<uint32_t>(c));
    });
  }
}

// Neither a count nor an index is stored between the slots, so kCount is part of the project
// format.
void TFeatureParamCharacterVariants::LoadFromStream(TStream& aStream) {
  for (auto& item : fItems)
    item->LoadFromStream(aStream);
}

void TFeatureParamCharacterVariants::SaveToStream(TStream& aStream) const {
  for (const auto& item : fItems)
    item->SaveToStream(aStream);
}

// --- TFeatureParams -----------------------------------------------------------------------

void TFeatureParams::Clear() {
  fCharacterVariants.Clear();
  fOpticalSize.Clear();
  fStylisticSets.Clear();
}

void TFeatureParams::Assign(const TFeatureParams& aSource) {
  fCharacterVariants.Assign(aSource.fCharacterVariants);
  fOpticalSize.Assign(aSource.fOpticalSize);
  fStylisticSets.Assign(aSource.fStylisticSets);
}

bool TFeatureParams::ProcessNaming(int32_t aLanguageID, int32_t aNameID, std::string_view aText) {
  // Zero stands for "no id" in the fields compared below; letting it through would match every
  // unset id of all the character variants.
  if (aNameID == 0)
    return false;
  // The three calls are made before their results are combined. Joined directly with ||, the first
  // match would keep the others from seeing a name id they share.
  const bool cv = fCharacterVariants.ProcessNaming(aLanguageID, aNameID, aText);
  const bool size = fOpticalSize.ProcessNaming(aLanguageID, aNameID, aText);
  const bool ss = fStylisticSets.ProcessNaming(aLanguageID, aNameID, aText);
  return cv || size || ss;
}

void TFeatureParams::AddToName(TNameList& aNames, TOpenTypeFeatureList& aFeatures) {
  fCharacterVariants.AddToName(aNames, aFeatures);
  // A design size of 0 means there is no optical size to write, so an existing 'size' feature is
  // left as it is.
  if (fOpticalSize.IncludesContent())
    fOpticalSize.AddToName(aNames, aFeatures);
  fStylisticSets.AddToName(aNames, aFeatures);
}

// Reads the parts in the order SaveToProjectStream writes them, which differs from the order of
// the members.
void TFeatureParams::LoadFromProjectStream(TStream& aStream) {
  Clear();
  fOpticalSize.LoadFromStream(aStream);
  fStylisticSets.LoadFromStream(aStream);
  fCharacterVariants.LoadFromStream(aStream);
}

// One byte stands before each part and its value is ignored. Only the 16-bit marker after the
// third byte decides whether character variants follow.
void TFeatureParams::LoadFromProjectStreamRC13(TStream& aStream) {
  ReadByteChecked(aStream);
  fOpticalSize.LoadFromStream(aStream);
  ReadByteChecked(aStream);
  fStylisticSets.LoadFromStream(aStream);
  ReadByteChecked(aStream);
  if (ReadUInt16BEChecked(aStream) == 1244)
    fCharacterVariants.LoadFromStream(aStream);
}

void TFeatureParams::SaveToProjectStream(TStream& aStream) const {
  fOpticalSize.SaveToStream(aStream);
  fStylisticSets.SaveToStream(aStream);
  fCharacterVariants.SaveToStream(aStream);
}

} // namespace qv::fontengine
