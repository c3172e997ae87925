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

// --- The model ------------------------------------------------------------------------

TOpenTypeFeatureSet::TOpenTypeFeatureSet(TFontContainer& aOwner)
    : fOwner(aOwner), fAnchorClasses(std::make_unique<TAnchorClassList>(true)),
      fGlyphAnchors(std::make_unique<TGlyphAnchors>(*this)), fGlyphClasses(std::make_unique<TGlyphClassList>(*this, true)),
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
  fGlyphAnchors.reset();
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

void TOpenTypeFeatureSet::Clear(bool) {
  // Users before what they use.
  fScripts->Clear();
  fVariations->Clear();
  fFeatures->Clear();
  fLookups->Clear();
  fFeatureParams->Clear();
  fAttachClasses->Clear();
  fFilterClasses->Clear();
  fGlyphClasses->Clear();
  fGlyphAnchors->Clear();
  fAnchorClasses->Clear();
}

bool TOpenTypeFeatureSet::IsEmpty() const {
  return fScripts->Count() == 0 && fFeatures->Count() == 0 && fLookups->Count() == 0 &&
         fGlyphClasses->Count() == 0 && fAttachClasses->Count() == 0 && fFilterClasses->Count() == 0 &&
         fAnchorClasses->Count() == 0;
}

std::unique_ptr<TAbstractFeatureSetLookup> TOpenTypeFeatureSet::AddLookupOfKind(int32_t aKind) {
  std::unique_ptr<TAbstractFeatureSetLookup> lookup = CreateLookupOfKind(*this, aKind);
  if (!lookup)
    RaiseError("Unsupported Lookup type \"%d\"", {aKind & 0xFF});
  return lookup;
}

void TOpenTypeFeatureSet::RebuildIds() const {
  fScripts->RebuildIds();
  fFeatures->RebuildIds();
  fLookups->RebuildIds();
  fGlyphClasses->RebuildIds();
  fVariations->RebuildIds();
  fAnchorClasses->RebuildIds();
}

// --- Project block -------------------------------------------------------------------------

namespace {

constexpr int32_t kProjectVersion = 12;
constexpr int32_t kSections = 8;
constexpr int32_t kAnchorClassesSection = 0;
constexpr int32_t kGlyphAnchorsSection = 1;
constexpr int32_t kGlyphClassesSection = 2;
constexpr int32_t kLookupsSection = 3;
constexpr int32_t kFeaturesSection = 4;
constexpr int32_t kScriptsSection = 5;
constexpr int32_t kFeatureParamsSection = 6;
constexpr int32_t kVariationsSection = 7;

} // namespace

void TOpenTypeFeatureSet::SaveToProjectStreamEx(TStream& aStream) const {
  WriteInt32(aStream, kProjectVersion);
  RebuildIds();
  const int64_t start = aStream.Position();
  std::array<int32_t, kSections> offsets{};
  for (int32_t i = 0; i < kSections; ++i)
    WriteInt32(aStream, 0);
  auto section = [&](int32_t aIndex, bool aPresent, const auto& aWrite) {
    if (!aPresent)
      return;
    offsets[size_t(aIndex)] = static_cast<int32_t>(aStream.Position() - start);
    aWrite();
  };
  section(kAnchorClassesSection, fAnchorClasses->Count() > 0, [&] { fAnchorClasses->SaveToStreamRC14(aStream); });
  section(kGlyphAnchorsSection, fGlyphAnchors->Count() > 0, [&] { fGlyphAnchors->SaveToProjectStream(aStream); });
  section(kGlyphClassesSection, fGlyphClasses->Count() > 0, [&] { fGlyphClasses->SaveToProjectStream(aStream); });
  section(kLookupsSection, fLookups->Count() > 0, [&] { fLookups->SaveToProjectStream(aStream); });
  section(kFeaturesSection, fFeatures->Count() > 0, [&] { fFeatures->SaveToProjectStream(aStream); });
  section(kScriptsSection, fScripts->Count() > 0, [&] { fScripts->SaveToProjectStream(aStream); });
  section(kFeatureParamsSection, true, [&] { fFeatureParams->SaveToProjectStream(aStream); });
  section(kVariationsSection, fVariations->Count() > 0, [&] { fVariations->SaveToProjectStream(aStream); });
  const int64_t end = aStream.Position();
  aStream.SetPosition(start);
  for (int32_t offset : offsets)
    WriteInt32(aStream, offset);
  aStream.SetPosition(end);
}

void TOpenTypeFeatureSet::LoadFromProjectStreamEx(TStream& aStream) {
  const int32_t version = ReadInt32Checked(aStream);
  if (version < 2 || version > kProjectVersion) {
    char text[64];
    std::snprintf(text, sizeof text, "Unsupported OpenType feature format %.8X", static_cast<unsigned>(version));
    RaiseError(text);
  }
  const char* const kContent = "This project holds layout data that cannot be read yet";
  if (version == 11)
    RaiseError(kContent);
  const auto v = static_cast<uint32_t>(version);
  if (version <= 10) {
    fGlyphClasses->LoadFromProjectStream(aStream, v);
    fLookups->LoadFromProjectStream(aStream, v);
    fFeatures->LoadFromProjectStream(aStream, v);
    fScripts->LoadFromProjectStream(aStream, v);
    if (version > 8)
      fFeatureParams->LoadFromProjectStreamRC13(aStream);
    return;
  }
  Clear(true);
  const int64_t start = aStream.Position();
  std::array<int32_t, kSections> offsets{};
  for (int32_t& offset : offsets)
    offset = ReadInt32Checked(aStream);
  for (int32_t i = kAnchorClassesSection; i < kSections; ++i) {
    if (offsets[size_t(i)] <= 0)
      continue;
    SeekChecked(aStream, start + offsets[size_t(i)]);
    switch (i) {
    case kAnchorClassesSection: fAnchorClasses->LoadFromStreamRC14(aStream); break;
    case kGlyphAnchorsSection: fGlyphAnchors->LoadFromStreamRC14(aStream); break;
    case kGlyphClassesSection: fGlyphClasses->LoadFromProjectStream(aStream, v); break;
    case kLookupsSection: fLookups->LoadFromProjectStream(aStream, v); break;
    case kFeaturesSection: fFeatures->LoadFromProjectStream(aStream, v); break;
    case kScriptsSection: fScripts->LoadFromProjectStream(aStream, v); break;
    case kFeatureParamsSection: fFeatureParams->LoadFromProjectStream(aStream); break;
    case kVariationsSection: fVariations->LoadFromProjectStream(aStream, v); break;
    default: break;
    }
  }
}

} // namespace qv::fontengine
