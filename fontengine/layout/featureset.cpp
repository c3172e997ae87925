#include "fontengine/layout/featureset.h"

#include "fontengine/base/lists.h"
#include "fontengine/base/namelists.h"
#include "fontengine/base/streams.h"
#include "fontengine/layout/featureparams.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/lookup.h"
#include "fontengine/layout/scripts.h"
#include "fontengine/model/checkedreads.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace qv::fontengine {

void TOTGPOSAnchor::Move(double aDiffX, double aDiffY) {
  if (Locked)
    return;
  auto clamp16 = [](int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); };
  fXCoord = clamp16(RoundToInt(fXCoord + aDiffX));
  fYCoord = clamp16(RoundToInt(fYCoord + aDiffY));
}

bool TOTGPOSAnchorList::ValidAnchor(int32_t aIndex, TOTGPOSAnchor& aAnchor) const {
  aAnchor = TOTGPOSAnchor{};
  if (aIndex < 0 || aIndex >= Count())
    return false;
  aAnchor = fItems[size_t(aIndex)];
  return aAnchor.Exists();
}

bool TOTGPOSAnchorList::ContainsExistingAnchors() const {
  return std::any_of(fItems.begin(), fItems.end(), [](const TOTGPOSAnchor& a) { return a.Exists(); });
}

std::unique_ptr<TVarAnchorLayerInstance> TGlyphAnchors::InstanceNeededEx(TOutlineGlyph&, TAnchorClass*, bool,
                                                                         const TBaseLayer* aLayer) const {
  return std::make_unique<TVarAnchorLayerInstance>(aLayer);
}

std::unique_ptr<TVarAnchorLayerInstance> TGlyphAnchors::InstanceNeededEntry(TOutlineGlyph&,
                                                                            const TBaseLayer* aLayer) const {
  return std::make_unique<TVarAnchorLayerInstance>(aLayer);
}

std::unique_ptr<TVarAnchorLayerInstance> TGlyphAnchors::InstanceNeededExit(TOutlineGlyph&,
                                                                           const TBaseLayer* aLayer) const {
  return std::make_unique<TVarAnchorLayerInstance>(aLayer);
}

// --- The model ------------------------------------------------------------------------

TOpenTypeFeatureSet::TOpenTypeFeatureSet(TFontContainer& aOwner)
    : fOwner(aOwner), fGlyphClasses(std::make_unique<TGlyphClassList>(*this, true)),
      fScripts(std::make_unique<TOpenTypeFeatureScriptList>(*this, true)),
      fFeatures(std::make_unique<TOpenTypeFeatureList>(*this, true)),
      fLookups(std::make_unique<TFeatureSetLookupList>(*this, true)),
      fVariations(std::make_unique<TOpenTypeFeatureVariationList>(*this, true)),
      fAttachClasses(std::make_unique<TGlyphClassReferenceList>(*this)),
      fFilterClasses(std::make_unique<TGlyphClassReferenceList>(*this)),
      fFeatureParams(std::make_unique<TFeatureParams>()) {}

// Users go before what they use: language systems before features, features
// before lookups, lookups before classes.
TOpenTypeFeatureSet::~TOpenTypeFeatureSet() {
  fAttachClasses.reset();
  fFilterClasses.reset();
  fScripts.reset();
  fVariations.reset();
  fFeatures.reset();
  fLookups.reset();
  fGlyphClasses.reset();
}

void TOpenTypeFeatureSet::SetIsReadOnly(bool aValue) {
  fIsReadOnly = aValue;
  fGlyphClasses->SetIsReadOnly(aValue);
}

std::unique_ptr<TAbstractFeatureSetLookup> TOpenTypeFeatureSet::AddLookupOfKind(int32_t aKind) {
  std::unique_ptr<TAbstractFeatureSetLookup> lookup = CreateLookupOfKind(*this, aKind);
  if (!lookup)
    RaiseError("Unsupported Lookup type \"%d\"", {aKind & 0xFF});
  return lookup;
}

void TOpenTypeFeatureSet::RebuildIds() {
  fScripts->RebuildIds();
  fFeatures->RebuildIds();
  fLookups->RebuildIds();
  fGlyphClasses->RebuildIds();
  fVariations->RebuildIds();
}

// --- Project block -------------------------------------------------------------------------

namespace {

constexpr int32_t kProjectVersion = 12;
constexpr int32_t kSections = 8;
constexpr int32_t kFeatureParamsSection = 6;
constexpr int32_t kCharacterVariants = 99;

} // namespace

void TOpenTypeFeatureSet::SaveToProjectStreamEx(TStream& aStream) const {
  WriteInt32(aStream, kProjectVersion);
  for (int32_t i = 0; i < kSections; ++i)
    WriteInt32(aStream, i == kFeatureParamsSection ? 4 * kSections : 0);
  // The feature parameters: optical size, stylistic sets, character variants.
  const TNameInfoList names;
  const TIntegerList characters;
  for (int32_t i = 0; i < 4; ++i)
    WriteUInt16BE(aStream, 0);
  names.SaveToStream(aStream);
  names.SaveToStream(aStream);
  for (int32_t i = 0; i < kCharacterVariants; ++i) {
    names.SaveToStream(aStream);
    characters.SaveToStream(aStream);
  }
}

void TOpenTypeFeatureSet::LoadFromProjectStreamEx(TStream& aStream) {
  const int32_t version = ReadInt32Checked(aStream);
  if (version < 2 || version > kProjectVersion) {
    char text[64];
    std::snprintf(text, sizeof text, "Unsupported OpenType feature format %.8X", static_cast<unsigned>(version));
    RaiseError(text);
  }
  const char* const kContent = "This project holds layout data that cannot be read yet";
  if (version != kProjectVersion)
    RaiseError(kContent);
  const int64_t start = aStream.Position();
  std::array<int32_t, kSections> offsets{};
  for (int32_t& offset : offsets)
    offset = ReadInt32Checked(aStream);
  for (int32_t i = 0; i < kSections; ++i)
    if (i != kFeatureParamsSection && offsets[size_t(i)] > 0)
      RaiseError(kContent);
  if (offsets[kFeatureParamsSection] <= 0)
    return;
  SeekChecked(aStream, start + offsets[kFeatureParamsSection]);
  bool empty = true;
  for (int32_t i = 0; i < 4; ++i)
    empty = ReadUInt16BEChecked(aStream) == 0 && empty;
  TNameInfoList names;
  TIntegerList characters;
  for (int32_t i = 0; i < 2 + kCharacterVariants; ++i) {
    NeedBytes(aStream, 4);
    names.LoadFromStream(aStream);
    empty = empty && names.Count() == 0;
    if (i >= 2) {
      NeedBytes(aStream, 4);
      characters.LoadFromStream(aStream);
      empty = empty && characters.Count() == 0;
    }
  }
  if (!empty)
    RaiseError(kContent);
}

} // namespace qv::fontengine
