/*
 * Turns the bytes of one GSUB or GPOS table into objects of the layout model. LoadFromStream
 * copies the rest of the stream into fData, sets the budgets and then reads lookups, features,
 * scripts and variations in that order, since the later steps resolve indexes into what earlier
 * ones added. fLookupList maps the table's lookup indexes to model lookups, and fFeatureOffset
 * shifts its feature indexes past the features already there. A refused lookup, feature or script
 * becomes a warning and reading goes on; a refusal in a list header or in the variations leaves
 * LoadFromStream as an exception.
 */
#include "fontengine/layout/featuresetreader.h"

#include "fontengine/layout/featureparams.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/languagetags.h"
#include "fontengine/layout/lookup.h"
#include "fontengine/layout/lookuptypes.h"
#include "fontengine/layout/scripts.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/variationaxes.h"
#include "fontengine/model/variationaxis.h"

#include <cstring>

namespace qv::fontengine {

namespace {

constexpr const char* kPastEnd = "Layout table data reaches past the end of the table";

// Blank after trimming blanks and control characters.
bool BlankTag(uint32_t aTag) {
  // One byte above 0x20 makes the tag usable; four zero bytes count as blank.
  for (int i = 0; i < 4; ++i)
    if (((aTag >> (8 * i)) & 0xFF) > 0x20)
      return false;
  return true;
}

// The number in the tag's last two characters; -1 when they are no number.
int32_t TagNumber(uint32_t aTag) {
  // The first character of a tag sits in the lowest byte, so the last two are bits 16 to 31:
  // "cv07" gives 7, "size" gives -1.
  const int c3 = int((aTag >> 16) & 0xFF);
  const int c4 = int((aTag >> 24) & 0xFF);
  if (c3 < '0' || c3 > '9' || c4 < '0' || c4 > '9')
    return -1;
  return (c3 - '0') * 10 + (c4 - '0');
}

bool TagStartsWith(uint32_t aTag, const char* aPrefix) {
  return char(aTag & 0xFF) == aPrefix[0] && char((aTag >> 8) & 0xFF) == aPrefix[1];
}

// Far more than real tables list per byte: the largest fonts list a few
// references per byte of their tables.
constexpr int64_t kReferencesPerByte = 64;
// Added to each budget, so that small tables are not held to their size alone: 1000 bytes allow
// 64000 + 65536 = 129536 references.
constexpr int64_t kReferenceAllowance = 1 << 16;
constexpr int64_t kBytesPerObject = 2;
// What the contextual subtables of a table may make through shared rule
// sets, rules and ClassDefs: far more than real tables need.
constexpr int64_t kSubTableObjectsPerByte = 16;

} // namespace

// Callers spend before they add, so the reference that breaks the budget does not reach the model.
// The balance then stays negative, and later calls in the same load throw too.
void TOpenTypeFeatureSetReader::SpendReferences(int64_t aCount) {
  fReferenceBudget -= aCount;
  if (fReferenceBudget < 0)
    throw EOTLFTableReaderException("Layout table lists more references than its size allows");
}

void TOpenTypeFeatureSetReader::SpendObjects(int64_t aCount) {
  fObjectBudget -= aCount;
  if (fObjectBudget < 0)
    throw EOTLFTableReaderException("Layout table lists more references than its size allows");
}

// Returns the first entry when several records share an offset. The pointer goes into fItems, so a
// later AddLookup may leave it dangling.
TReaderLookup* TReaderLookupList::FindByOffset(int64_t aOffset) {
  for (TReaderLookup& item : fItems)
    if (item.fOffset == aOffset)
      return &item;
  return nullptr;
}

// Index 7 gives "___7". Only four digits fit, so 12345 and 12346 both give "1234".
uint32_t TOpenTypeFeatureSetReader::IndexTag(int32_t aIndex) {
  std::string text = std::to_string(aIndex);
  if (text.size() < 4)
    text.insert(0, 4 - text.size(), '_');
  return LayoutTag(text.substr(0, 4));
}

void TOpenTypeFeatureSetReader::DoWarning(const std::string& aText) {
  if (!fOnWarning)
    return;
  bool goOn = true;
  fOnWarning(aText, goOn);
  // A plain Exception passes the handlers for EOTLFTableReaderException, so it ends the whole load
  // instead of becoming another warning.
  if (!goOn)
    throw Exception(aText);
}

// The length is compared with the bytes left, because the sum of position and length could
// overflow. Zero bytes at the very end pass, as an empty array needs.
void TOpenTypeFeatureSetReader::Need(int64_t aPosition, int64_t aBytes) const {
  if (aPosition < 0 || aBytes < 0 || aPosition > fData.Size() || aBytes > fData.Size() - aPosition)
    throw EOTLFTableReaderException(kPastEnd);
}

uint16_t TOpenTypeFeatureSetReader::U16(int64_t aPosition) const {
  Need(aPosition, 2);
  const uint8_t* p = fData.Memory() + aPosition;
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t TOpenTypeFeatureSetReader::U32(int64_t aPosition) const {
  return uint32_t{U16(aPosition)} << 16 | U16(aPosition + 2);
}

// Unlike U32 this puts the first byte lowest, the order TagNumber and TagStartsWith rely on.
uint32_t TOpenTypeFeatureSetReader::Tag(int64_t aPosition) const {
  Need(aPosition, 4);
  const uint8_t* p = fData.Memory() + aPosition;
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// fLookupList is not cleared here, so a reader object serves one table.
void TOpenTypeFeatureSetReader::LoadFromStream(TStream& aStream) {
  // Both values are taken before anything is added. With 12 features in the model, index 3 of this
  // table becomes feature 15.
  fFeatureOffset = fFeatureSet.Features().Count();
  fScriptLangCheck = fFeatureSet.Scripts().Count() > 0;
  const int64_t size = std::max<int64_t>(0, aStream.Size() - aStream.Position());
  fData.SetSize(size);
  if (size > 0)
    aStream.ReadBuffer(fData.Memory(), size);
  fReferenceBudget = kReferencesPerByte * size + kReferenceAllowance;
  fObjectBudget = size / kBytesPerObject + kReferenceAllowance;
  fData.SetObjectBudget(kSubTableObjectsPerByte * size + kReferenceAllowance);

  const uint16_t major = U16(0);
  const uint16_t minor = U16(2);
  const uint16_t scriptList = U16(4);
  const uint16_t featureList = U16(6);
  const uint16_t lookupList = U16(8);
  if (major >= 2)
    return;
  const uint32_t featureVariations = major == 1 && minor == 1 ? U32(10) : 0;
  // The header takes 10 bytes, so a smaller offset, zero included, means that the list is absent.
  if (lookupList >= 10)
    ReadLookupList(lookupList);
  if (featureList >= 10)
    ReadFeatureList(featureList);
  if (scriptList >= 10)
    ReadScriptList(scriptList);
  // Comes last because it adds alternate features; added earlier, they would be in reach of the
  // script list's feature indexes.
  if (featureVariations != 0)
    ReadFeatureVariations(featureVariations);
}

void TOpenTypeFeatureSetReader::ReadLookupList(int64_t aStart) {
  const uint16_t count = U16(aStart);
  Need(aStart + 2, 2 * int64_t{count});
  TGlyphClassList& classes = fFeatureSet.GlyphClasses();
  // The bracket is closed on both ways out, since exceptions such as a stopped warning pass
  // through ReadLookup.
  classes.BeginFastGlyphId();
  try {
    for (uint16_t i = 0; i < count; ++i)
      ReadLookup(aStart + U16(aStart + 2 + 2 * int64_t{i}));
  } catch (...) {
    classes.EndFastGlyphId();
    throw;
  }
  classes.EndFastGlyphId();
  // This list follows the table's lookup indexes, with nil for a lookup that was not kept, so that
  // an index held by a contextual rule meets the right lookup. It is built after all lookups are
  // read, since a rule may name a later one.
  TLookupList lookups;
  for (int32_t i = 0; i < fLookupList.Count(); ++i) {
    if (TAbstractFeatureSetLookup* lookup = fLookupList.Items(i).fLookup)
      lookups.Add(*lookup);
    else
      lookups.AddNil();
  }
  fFeatureSet.ResolveReferences(lookups);
  fFeatureSet.MoveRevToActualLookups();
}

void TOpenTypeFeatureSetReader::ReadLookup(int64_t aStart) {
  std::unique_ptr<TAbstractFeatureSetLookup> lookup;
  try {
    uint16_t type = U16(aStart);
    uint16_t flags = U16(aStart + 2);
    const uint16_t subCount = U16(aStart + 4);
    Need(aStart + 6, 2 * int64_t{subCount});
    TGlyphClass* filterClass = nullptr;
    if (flags & kLookupUseMarkFilteringSet) {
      // The set index stands behind the subtable offsets, at byte 12 when there are 3 subtables.
      // If the model has no such set, the flag is cleared and the lookup is still read.
      const uint16_t set = U16(aStart + 6 + 2 * int64_t{subCount});
      if (fFeatureSet.FilterClasses().ValidIndex(set))
        filterClass = &fFeatureSet.FilterClasses().Items(set);
      else
        flags &= static_cast<uint16_t>(~kLookupUseMarkFilteringSet);
    }
    TGlyphClass* attachClass = nullptr;
    // The high byte holds the mark attachment class: flags 0x0201 ask for class 2. It takes effect
    // only when no filtering set was found.
    if (flags > 255 && fFeatureSet.AttachClasses().ValidIndex(flags >> 8))
      attachClass = &fFeatureSet.AttachClasses().Items(flags >> 8);

    lookup = GetLookupClass(type);
    lookup->SetFlags(flags);
    lookup->SetFilterClass(filterClass);
    if (!lookup->FilterClass())
      lookup->SetFilterClass(attachClass);
    lookup->NormalizeMarks();
    // A lookup of kind 0 is not kept. Its entry stays empty, and ReadFeature skips it without a
    // warning.
    if (lookup->GetLookupKind() == 0) {
      fLookupList.AddLookup(aStart, nullptr);
      return;
    }
    // A subtable that fails to load is taken out and its siblings stay. Running out of objects is
    // different: SpendObjects throws outside the inner try, so the whole lookup is given up.
    for (uint16_t i = 0; i < subCount; ++i) {
      const int64_t at = aStart + U16(aStart + 6 + 2 * int64_t{i});
      // Extension subtables each add a subtable to the wrapped lookup too.
      SpendObjects(2);
      TAbstractFeatureSetLookupSub& sub = lookup->AddSubTable();
      try {
        Need(at, 2);
        fData.SetPosition(at);
        sub.LoadFromFontStream(fData);
        sub.SortItems();
      } catch (const std::exception&) {
        lookup->SubTables().Remove(&sub);
      }
    }
    // An extension lookup is only a wrapper. The lookup inside takes its place, together with the
    // flags and filter class, which were read from the wrapper's header.
    if (auto* extension = dynamic_cast<TAbstractExtensionLookup*>(lookup.get())) {
      std::unique_ptr<TAbstractFeatureSetLookup> wrapped = extension->ReleaseTable();
      if (!wrapped) {
        fLookupList.AddLookup(aStart, nullptr);
        return;
      }
      wrapped->SetFilterClass(extension->FilterClass());
      wrapped->SetFlags(extension->Flags());
      lookup = std::move(wrapped);
    }
    TAbstractFeatureSetLookup& kept = fFeatureSet.AddLookup(std::move(lookup));
    fLookupList.AddLookup(aStart, &kept);
  } catch (const EOTLFTableReaderException& e) {
    // Every lookup record keeps its entry, so that later indexes still fit.
    fLookupList.AddLookup(aStart, nullptr);
    DoWarning(e.Message());
  }
}

void TOpenTypeFeatureSetReader::ReadFeatureList(int64_t aStart) {
  const uint16_t count = U16(aStart);
  Need(aStart + 2, 6 * int64_t{count});
  for (uint16_t i = 0; i < count; ++i) {
    const int64_t record = aStart + 2 + 6 * int64_t{i};
    uint32_t tag = Tag(record);
    if (BlankTag(tag))
      tag = IndexTag(i);
    // The feature is added before it is read, so that feature indexes of
    // the table stay positions in the model also when one cannot be read.
    TOpenTypeFeature& feature = fFeatureSet.AddFeature({tag}, false);
    try {
      ReadFeature(aStart + U16(record + 4), feature);
    } catch (const EOTLFTableReaderException& e) {
      DoWarning(e.Message());
    }
  }
}

// Parameters are read first, so when they are refused the feature stays in the model without
// lookups.
void TOpenTypeFeatureSetReader::ReadFeature(int64_t aStart, TOpenTypeFeature& aFeature) {
  const uint16_t params = U16(aStart);
  const uint16_t count = U16(aStart + 2);
  Need(aStart + 4, 2 * int64_t{count});
  if (params != 0)
    ReadFeatureParams(aStart + params, aFeature);
  for (uint16_t i = 0; i < count; ++i) {
    const uint16_t index = U16(aStart + 4 + 2 * int64_t{i});
    if (index < fLookupList.Count()) {
      if (TAbstractFeatureSetLookup* lookup = fLookupList.Items(index).fLookup) {
        SpendReferences(1);
        aFeature.Lookups().AddRef(*lookup);
      }
    } else {
      DoWarning("Feature is referencing a lookuptable that is out of bounds");
    }
  }
}

// The tag decides the format. For cv01 to cv99 and ss01 to ss20 the first values read stay, also
// when a second table brings others; for size the last ones win.
void TOpenTypeFeatureSetReader::ReadFeatureParams(int64_t aStart, TOpenTypeFeature& aFeature) {
  const uint32_t tag = aFeature.Tag().Signature;
  const int32_t n = TagNumber(tag);
  TFeatureParams& params = fFeatureSet.FeatureParams();
  if (TagStartsWith(tag, "cv") && n >= 1 && n <= 99) {
    TCharacterVariant& variant = params.CharacterVariants().Items(n - 1);
    if (variant.IsAvailable)
      return;
    // The 14 header bytes end with the number of characters, three bytes each: 4 characters need
    // 26 bytes in all. The check comes first because the loader reads from fData itself.
    Need(aStart, 14);
    Need(aStart + 14, 3 * int64_t{U16(aStart + 12)});
    fData.SetPosition(aStart);
    params.CharacterVariants().LoadFeatureParamsFromStream(n - 1, fData);
  } else if (tag == LayoutTag("size")) {
    Need(aStart, 10);
    TFeatureParamOpticalSize& size = params.OpticalSize();
    size.DesignSize = U16(aStart);
    size.SubfamilyValue = U16(aStart + 2);
    size.UISubfamilyNameID = U16(aStart + 4);
    size.RangeStartAfter = U16(aStart + 6);
    size.RangeEndAt = U16(aStart + 8);
  } else if (TagStartsWith(tag, "ss") && n >= 1 && n <= 20) {
    const uint16_t nameId = U16(aStart + 2);
    int32_t& id = params.StylisticSets().Ids[size_t(n - 1)];
    if (id < 0)
      id = nameId;
  }
}

void TOpenTypeFeatureSetReader::ReadScriptList(int64_t aStart) {
  const uint16_t count = U16(aStart);
  Need(aStart + 2, 6 * int64_t{count});
  TOpenTypeFeatureScriptList& scripts = fFeatureSet.Scripts();
  for (uint16_t i = 0; i < count; ++i) {
    const int64_t record = aStart + 2 + 6 * int64_t{i};
    uint32_t tag = Tag(record);
    if (tag == LayoutTag("    ") || tag == 0)
      tag = LayoutTag("DFLT");
    else if (BlankTag(tag))
      tag = IndexTag(i);
    // Read into a script of its own, so that a refused one leaves nothing half filled in the
    // model.
    auto script = std::make_unique<TOpenTypeFeatureScript>(fFeatureSet, tag);
    try {
      ReadScript(aStart + U16(record + 4), *script);
    } catch (const EOTLFTableReaderException& e) {
      DoWarning(e.Message());
      continue;
    }
    // The script already there may come from an earlier table or from an earlier record of this
    // one.
    if (TOpenTypeFeatureScript* existing = scripts.FindByEnum(tag)) {
      JoinScript(*script, *existing);
    } else {
      scripts.Add(std::move(script));
      scripts.SortByName();
    }
  }
}

// When only one side has languages, each of them also receives the other side's default features,
// because text in a language with its own language system does not use the script's default.
// Example: the existing script has only a default with liga, the new one a default with kern and a
// language TRK with cpsp. TRK ends up with cpsp and liga, the default with liga and kern.
void TOpenTypeFeatureSetReader::JoinScript(TOpenTypeFeatureScript& aNew, TOpenTypeFeatureScript& aExisting) {
  auto AppendFeatures = [this](const TOpenTypeFeatureLanguage& aFrom, TOpenTypeFeatureLanguage& aTo) {
    // Copied first: aFrom and aTo may be the same language system.
    const std::vector<TOpenTypeFeature*> features = aFrom.Features().Values();
    SpendReferences(int64_t(features.size()));
    for (TOpenTypeFeature* feature : features)
      aTo.Features().AddRef(*feature);
  };
  const std::vector<TOpenTypeFeatureLanguage*> newLanguages = aNew.Languages().Values();
  const bool existingHas = aExisting.Languages().Count() > 0;
  const bool newHas = !newLanguages.empty();
  if (!existingHas && newHas) {
    for (TOpenTypeFeatureLanguage* language : newLanguages) {
      TOpenTypeFeatureLanguage& target = aExisting.ForceLanguage(language->Tag());
      AppendFeatures(*language, target);
      if (TOpenTypeFeatureLanguage* existingDefault = aExisting.DefaultLanguage())
        AppendFeatures(*existingDefault, target);
    }
  } else if (existingHas && !newHas) {
    if (TOpenTypeFeatureLanguage* newDefault = aNew.DefaultLanguage())
      for (TOpenTypeFeatureLanguage* target : aExisting.Languages().Values())
        AppendFeatures(*newDefault, *target);
  } else {
    for (TOpenTypeFeatureLanguage* language : newLanguages)
      AppendFeatures(*language, aExisting.ForceLanguage(language->Tag()));
  }
  // Has to come last: done earlier, the existing default would already hold the new default's
  // features, and the first loop would copy them into each new language.
  if (TOpenTypeFeatureLanguage* newDefault = aNew.DefaultLanguage())
    AppendFeatures(*newDefault, aExisting.ForceLanguage(0));
}

void TOpenTypeFeatureSetReader::ReadScript(int64_t aStart, TOpenTypeFeatureScript& aScript) {
  const uint16_t defaultOffset = U16(aStart);
  const uint16_t count = U16(aStart + 2);
  Need(aStart + 4, 6 * int64_t{count});
  auto language = [&](uint32_t aTag) -> TOpenTypeFeatureLanguage& {
    return fScriptLangCheck ? aScript.ForceLanguage(aTag) : aScript.AddLanguage(aTag);
  };
  for (uint16_t i = 0; i < count; ++i) {
    const int64_t record = aStart + 4 + 6 * int64_t{i};
    uint32_t tag = Tag(record);
    uint32_t repaired = 0;
    if (RepairLanguageTagCase(tag, repaired))
      tag = repaired;
    else if (BlankTag(tag))
      tag = IndexTag(i);
    ReadLangSys(aStart + U16(record + 4), language(tag));
  }
  // Tag 0 stands for the default language system; a zero offset means that the script has none.
  if (defaultOffset != 0)
    ReadLangSys(aStart + defaultOffset, language(0));
}

void TOpenTypeFeatureSetReader::ReadLangSys(int64_t aStart, TOpenTypeFeatureLanguage& aLanguage) {
  const uint16_t required = U16(aStart + 2);
  const uint16_t count = U16(aStart + 4);
  Need(aStart + 6, 2 * int64_t{count});
  TOpenTypeFeatureList& features = fFeatureSet.Features();
  auto add = [&](int32_t aIndex) {
    if (!features.ValidIndex(fFeatureOffset + aIndex))
      return;
    SpendReferences(1);
    aLanguage.Features().AddRef(features.Items(fFeatureOffset + aIndex));
  };
  // 0xFFFF means no required feature. Otherwise it goes in first and is then a reference like the
  // others.
  if (required != 0xFFFF)
    add(required);
  for (uint16_t i = 0; i < count; ++i)
    add(U16(aStart + 6 + 2 * int64_t{i}));
}

void TOpenTypeFeatureSetReader::ReadFeatureVariations(int64_t aStart) {
  // The count has 32 bits, so the product below is formed in 64 bits and cannot wrap before Need
  // sees it.
  const uint32_t count = U32(aStart + 4);
  Need(aStart + 8, 8 * int64_t{count});
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t record = aStart + 8 + 8 * int64_t{i};
    SpendObjects(1);
    TOpenTypeFeatureVariation& variation = fFeatureSet.Variations().AddVariation();
    // A null condition set has no conditions: the variation applies everywhere.
    if (const uint32_t conditions = U32(record))
      ReadConditionSet(aStart + conditions, variation);
    if (const uint32_t substitution = U32(record + 4))
      ReadFeatureTableSubstitution(aStart + substitution, variation);
  }
}

void TOpenTypeFeatureSetReader::ReadConditionSet(int64_t aStart, TOpenTypeFeatureVariation& aVariation) {
  const uint16_t count = U16(aStart);
  Need(aStart + 2, 4 * int64_t{count});
  TVariationAxes& axes = fFeatureSet.FontContainer().VariationAxes();
  for (uint16_t i = 0; i < count; ++i) {
    const int64_t at = aStart + U32(aStart + 2 + 4 * int64_t{i});
    if (U16(at) != 1)
      continue;
    const uint16_t axis = U16(at + 2);
    if (!axes.ValidAxisId(axis))
      continue;
    SpendObjects(1);
    // The limits are signed 2.14 fixed-point numbers, so the cast has to come before the division:
    // 0x2000 gives 0.5 and 0xC000 gives -1.
    const auto min = static_cast<int16_t>(U16(at + 4));
    const auto max = static_cast<int16_t>(U16(at + 6));
    aVariation.AddCondition(&axes.Items(axis), min / 16384.0, max / 16384.0);
  }
}

void TOpenTypeFeatureSetReader::ReadFeatureTableSubstitution(int64_t aStart, TOpenTypeFeatureVariation& aVariation) {
  const uint16_t count = U16(aStart + 4);
  Need(aStart + 6, 6 * int64_t{count});
  TOpenTypeFeatureList& features = fFeatureSet.Features();
  for (uint16_t i = 0; i < count; ++i) {
    const int64_t record = aStart + 6 + 6 * int64_t{i};
    SpendObjects(1);
    TOpenTypeFeature& replaced = features.Items(fFeatureOffset + U16(record));
    // The alternate becomes a feature of its own with the replaced feature's tag. The substitution
    // links the two; no language system gets a reference to it here.
    TOpenTypeFeature& alternate = fFeatureSet.AddFeature(replaced.Tag(), false);
    ReadFeature(aStart + U32(record + 2), alternate);
    aVariation.Substitutions().AddSubstitution(&replaced, &alternate);
  }
}

// The two readers differ only in this choice, because a type number depends on the table: type 4
// is a ligature substitution in GSUB and a mark-to-base attachment in GPOS.
std::unique_ptr<TAbstractFeatureSetLookup> TGSUBOpenTypeFeatureSetReader::GetLookupClass(int32_t aLookupType) {
  return CreateGSUBLookupOfType(FeatureSet(), aLookupType);
}

std::unique_ptr<TAbstractFeatureSetLookup> TGPOSOpenTypeFeatureSetReader::GetLookupClass(int32_t aLookupType) {
  return CreateGPOSLookupOfType(FeatureSet(), aLookupType);
}

} // namespace qv::fontengine
