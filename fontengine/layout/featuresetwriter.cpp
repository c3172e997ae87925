/*
 * Writes the layout model as one GSUB or GPOS table. SaveToStream builds the script, feature,
 * lookup and variation parts in memory and joins them once their sizes give the offsets. For the
 * lookups, TLookupObjectList::Build first plans: it finds duplicates, measures subtables and picks
 * the lookups that must move behind 32-bit extension offsets. WriteLookupList then writes by that
 * plan into fLookupStream, fSubTableStream and fExtensionStream and stops when a size differs from
 * the measured one. Those streams are not reset, so a writer object serves one save.
 */
#include "fontengine/layout/featuresetwriter.h"

#include "fontengine/base/streams.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/glyphclass.h"
#include "fontengine/layout/lookup.h"
#include "fontengine/layout/scripts.h"
#include "fontengine/layout/tableoptimizer.h"
#include "fontengine/model/fontcontainer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qv::fontengine {

namespace {

constexpr const char* kTooManyFeatures =
    "The font contains too many OpenType features. Try to reduce the number of lookups, subtables, and rules%s.";

// The lowest byte goes out first because it holds the tag's first character.
void WriteTag(TStream& aStream, uint32_t aTag) {
  const uint8_t bytes[4] = {uint8_t(aTag), uint8_t(aTag >> 8), uint8_t(aTag >> 16), uint8_t(aTag >> 24)};
  aStream.WriteBuffer(bytes, 4);
}

void Append(TStream& aTarget, TMemoryStream& aSource) {
  if (aSource.Size() > 0)
    aTarget.WriteBuffer(aSource.Memory(), aSource.Size());
}

// Overwrites bytes that are already in the stream, so aAt + 1 must lie inside what was written.
void PutUInt16(TMemoryStream& aStream, int64_t aAt, uint32_t aValue) {
  aStream.Memory()[aAt] = uint8_t(aValue >> 8);
  aStream.Memory()[aAt + 1] = uint8_t(aValue);
}

void PutUInt32(TMemoryStream& aStream, int64_t aAt, uint32_t aValue) {
  PutUInt16(aStream, aAt, aValue >> 16);
  PutUInt16(aStream, aAt + 2, aValue & 0xFFFF);
}

// With the default rounding mode 2.5 gives 2 and 3.5 gives 4.
int32_t RoundHalfEven(double aValue) { return static_cast<int32_t>(std::nearbyint(aValue)); }

// --- ScriptList ---------------------------------------------------------------------------

class TLangSysTable {
public:
  TMemoryStream fStream;
  int64_t fOffset = 0;
};

class TLangSysTables {
public:
  // The table with these features' bytes, an existing one when equal.
  TLangSysTable& Force(const TOpenTypeFeatureLanguage& aLanguage) {
    auto table = std::make_unique<TLangSysTable>();
    WriteUInt16BE(table->fStream, 0);
    // 0xFFFF says that there is no required feature: all features go into the ordinary list, three
    // of them making a table of 12 bytes.
    WriteUInt16BE(table->fStream, 0xFFFF);
    const TOpenTypeFeatureReferenceList& features = aLanguage.Features();
    WriteUInt16BE(table->fStream, uint32_t(features.Count()));
    for (TOpenTypeFeature* feature : features.Values())
      WriteUInt16BE(table->fStream, uint32_t(feature->Id234()));
    // Equal bytes mean the same features in the same order. The earlier table is then returned and
    // the new one dropped, so that callers can compare language systems by pointer.
    for (const auto& existing : fItems)
      if (existing->fStream.Size() == table->fStream.Size() &&
          std::memcmp(existing->fStream.Memory(), table->fStream.Memory(), size_t(table->fStream.Size())) == 0)
        return *existing;
    // Held by unique_ptr, so that the references handed out stay valid while the vector grows.
    fItems.push_back(std::move(table));
    return *fItems.back();
  }
  std::vector<std::unique_ptr<TLangSysTable>> fItems;
};

struct TLangSysRecord {
  uint32_t fLanguage = 0;
  TLangSysTable* fLangSysTable = nullptr;
};

// fOffset counts from the start of the script list. Size covers the table itself, 16 bytes with
// two language records; the language systems lie behind all script tables.
class TScriptTable {
public:
  int64_t fOffset = 0;
  TLangSysTable* fDefaultLangSysTable = nullptr;
  std::vector<TLangSysRecord> fLangSysRecords;
  int64_t Size() const { return 4 + 6 * int64_t(fLangSysRecords.size()); }
};

struct TScriptRecord {
  TOpenTypeFeatureScript* fScript = nullptr;
  TScriptTable* fScriptTable = nullptr;
};

class TScriptRecords {
public:
  void AddScript(TOpenTypeFeatureScript& aScript) {
    auto table = std::make_unique<TScriptTable>();
    if (TOpenTypeFeatureLanguage* standard = aScript.DefaultLanguage())
      table->fDefaultLangSysTable = &fLangSysTables.Force(*standard);
    aScript.Languages().SortByName();
    for (TOpenTypeFeatureLanguage* language : aScript.Languages().Values())
      table->fLangSysRecords.push_back({language->Tag(), &fLangSysTables.Force(*language)});
    // When each language has the same table as the default, the records can go, because a language
    // without a record falls back to the default.
    if (table->fDefaultLangSysTable &&
        std::all_of(table->fLangSysRecords.begin(), table->fLangSysRecords.end(),
                    [&](const TLangSysRecord& r) { return r.fLangSysTable == table->fDefaultLangSysTable; }))
      table->fLangSysRecords.clear();
    TScriptTable* shared = nullptr;
    // Only tables without language records are shared between scripts. Two of them are equal when
    // their default pointers are, also when both are null.
    if (table->fLangSysRecords.empty())
      for (const auto& earlier : fScriptTables)
        if (earlier->fLangSysRecords.empty() && earlier->fDefaultLangSysTable == table->fDefaultLangSysTable) {
          shared = earlier.get();
          break;
        }
    if (!shared) {
      fScriptTables.push_back(std::move(table));
      shared = fScriptTables.back().get();
    }
    fRecords.push_back({&aScript, shared});
  }

  std::vector<TScriptRecord> fRecords;
  std::vector<std::unique_ptr<TScriptTable>> fScriptTables;
  TLangSysTables fLangSysTables;
};

class TOTLFScriptList {
public:
  explicit TOTLFScriptList(TOpenTypeFeatureSet& aFeatureSet) : fFeatureSet(aFeatureSet) {}

  // Offsets are fixed before anything is written: records, then script tables, then language
  // systems. Two scripts that share one script table and one language system give 2 + 12 = 14 for
  // the script table and 14 + 4 = 18 for the language system.
  void SaveToStream(TStream& aStream) {
    TScriptRecords records;
    for (TOpenTypeFeatureScript* script : fFeatureSet.Scripts().Values())
      records.AddScript(*script);
    int64_t at = 2 + 6 * int64_t(records.fRecords.size());
    for (const auto& table : records.fScriptTables) {
      table->fOffset = at;
      at += table->Size();
    }
    for (const auto& langSys : records.fLangSysTables.fItems) {
      langSys->fOffset = at;
      at += langSys->fStream.Size();
    }
    WriteUInt16BE(aStream, uint32_t(records.fRecords.size()));
    for (const TScriptRecord& record : records.fRecords) {
      WriteTag(aStream, record.fScript->Tag());
      CheckLayoutOffset16(record.fScriptTable->fOffset);
      WriteUInt16BE(aStream, uint32_t(record.fScriptTable->fOffset));
    }
    for (const auto& table : records.fScriptTables) {
      // A script table refers to language systems from its own start, not from the start of the
      // list; in the example above this is 18 - 14 = 4.
      const auto relative = [&](const TLangSysTable* aLangSys) {
        const int64_t offset = aLangSys->fOffset - table->fOffset;
        CheckLayoutOffset16(offset);
        return uint32_t(offset);
      };
      WriteUInt16BE(aStream, table->fDefaultLangSysTable ? relative(table->fDefaultLangSysTable) : 0);
      WriteUInt16BE(aStream, uint32_t(table->fLangSysRecords.size()));
      for (const TLangSysRecord& record : table->fLangSysRecords) {
        WriteTag(aStream, record.fLanguage);
        WriteUInt16BE(aStream, relative(record.fLangSysTable));
      }
    }
    for (const auto& langSys : records.fLangSysTables.fItems)
      Append(aStream, langSys->fStream);
  }

private:
  TOpenTypeFeatureSet& fFeatureSet;
};

} // namespace

// For offsets stored in 16 bits: 65535 passes, 65536 is refused instead of being cut off.
void CheckLayoutOffset16(int64_t aOffset) {
  if (aOffset < 0 || aOffset > 0xFFFF)
    TOpenTypeFeatureSetWriter::RaiseError(kTooManyFeatures, {""});
}

// --- The lookup plan ----------------------------------------------------------------------------

void TLookupObjectList::Build(TOpenTypeFeatureSet& aFeatureSet) {
  // A lookup is compared only with earlier ones that are no duplicates themselves, so fDupe points
  // straight to a lookup that gets written, and WriteLookupList has set its offset by the time the
  // duplicate needs it.
  fItems.clear();
  fLookupHeaderSize = 0;
  std::vector<TLookup*> sorted;
  for (TAbstractFeatureSetLookup* lookup : aFeatureSet.Lookups().Values()) {
    auto item = std::make_unique<TLookup>(*lookup);
    for (const auto& earlier : fItems)
      if (!earlier->fDupe && earlier->fLookup->Matches(*lookup)) {
        item->fDupe = earlier.get();
        break;
      }
    if (!item->fDupe) {
      // Type, flags and count take 6 bytes, a filtering set 2 more, and each subtable offset 2:
      // with a filter and 3 subtables the lookup needs 14.
      fLookupHeaderSize += (lookup->FilterClass() ? 8 : 6) + 2 * int64_t{lookup->SubTables().Count()};
      // A trial run: each subtable is saved into a stream of its own to learn its size, while the
      // optimizer gives the size of the data the subtables can share.
      TTableOptimizer measure;
      measure.SetFeatureSet(aFeatureSet);
      for (TAbstractFeatureSetLookupSub* sub : lookup->SubTables().Values()) {
        auto measured = std::make_unique<TLookupSub>(*sub);
        measure.SetSubOffset(0);
        sub->SaveToFontStream(measured->fStream, measure);
        item->fSize += measured->fStream.Size();
        item->fSubs.push_back(std::move(measured));
      }
      item->fOptiSize = measure.StreamSize();
      sorted.push_back(item.get());
    }
    fItems.push_back(std::move(item));
  }
  // A stable sort keeps lookups with equal keys in model order, so the choice below does not vary
  // between saves of the same model.
  std::stable_sort(sorted.begin(), sorted.end(), [](const TLookup* a, const TLookup* b) { return a->Key() < b->Key(); });
  // Used only in the error text, in steps of five: 80000 header bytes give (1.2207 - 1) * 20 =
  // 4.4, rounded to 4, so 20 percent. It is negative when the headers fit by a clear margin.
  fOverrunPercentage = 5 * RoundHalfEven((double(fLookupHeaderSize) / 65535.0 - 1) * 20);
  int64_t total = fLookupHeaderSize;
  for (const TLookup* lookup : sorted)
    total += lookup->fSize + lookup->fOptiSize;
  // Moves lookups to extensions from the largest key down until the rest fits into 16-bit offsets.
  // With a total of 70000 and keys of 2000, 3000 and 9000 only the last one moves, leaving 61000.
  for (auto it = sorted.rbegin(); it != sorted.rend() && total > 0xFFFF; ++it) {
    total -= (*it)->Key();
    (*it)->fExtended = true;
  }
  // The size fSubTableStream must have before shared data is added. An extended lookup leaves only
  // 8 bytes per subtable there.
  fOptimizerOffset = 0;
  for (const TLookup* lookup : sorted)
    fOptimizerOffset += lookup->fExtended ? 8 * int64_t{lookup->SubCount()} : lookup->fSize;
}

// --- The writer ---------------------------------------------------------------------------------

TOpenTypeFeatureSetWriter::TOpenTypeFeatureSetWriter(TOpenTypeFeatureSet& aFeatureSet)
    : fFeatureSet(aFeatureSet), fHelper(std::make_unique<TLookupObjectList>()) {}

TOpenTypeFeatureSetWriter::~TOpenTypeFeatureSetWriter() = default;

void TOpenTypeFeatureSetWriter::SaveToStream(TStream& aStream) {
  fFeatureSet.PrepareForSave();
  const bool variations = fFeatureSet.Owner().IsVariable() && fFeatureSet.Variations().Count() > 0;
  TMemoryStream featureVariations, lookupList, featureList, scriptList;
  if (variations)
    WriteFeatureVariations(featureVariations);
  WriteLookupList(lookupList);
  WriteFeatureList(featureList);
  WriteScriptList(scriptList);
  // The extra four bytes hold the 32-bit offset of the variations. With them, a script list of 100
  // and a feature list of 400 bytes, the three lists start at 14, 114 and 514.
  const int64_t scriptOffset = variations ? 14 : 10;
  const int64_t featureOffset = scriptOffset + scriptList.Size();
  const int64_t lookupOffset = featureOffset + featureList.Size();
  CheckLayoutOffset16(featureOffset);
  CheckLayoutOffset16(lookupOffset);
  WriteUInt16BE(aStream, 1);
  WriteUInt16BE(aStream, variations ? 1 : 0);
  WriteUInt16BE(aStream, uint32_t(scriptOffset));
  WriteUInt16BE(aStream, uint32_t(featureOffset));
  WriteUInt16BE(aStream, uint32_t(lookupOffset));
  if (variations)
    WriteUInt32BE(aStream, uint32_t(lookupOffset + lookupList.Size()));
  Append(aStream, scriptList);
  Append(aStream, featureList);
  Append(aStream, lookupList);
  Append(aStream, featureVariations);
}

void TOpenTypeFeatureSetWriter::WriteScriptList(TStream& aStream) { TOTLFScriptList(fFeatureSet).SaveToStream(aStream); }

// The feature tables are written aside first, because the records in front need their offsets.
// With 3 features the records end at byte 20, where the first table starts; if that one takes 8
// bytes, the second starts at 28.
void TOpenTypeFeatureSetWriter::WriteFeatureList(TStream& aStream) {
  const TOpenTypeFeatureList& features = fFeatureSet.Features();
  TOpenTypeFeatureFontStream tables;
  std::vector<int64_t> offsets;
  const int64_t headerSize = 2 + 6 * int64_t{features.Count()};
  TTableOptimizer nothingShared;  // a Feature table references nothing by offset
  for (TOpenTypeFeature* feature : features.Values()) {
    offsets.push_back(headerSize + tables.Size());
    feature->SaveToFontStream(tables, nothingShared);
  }
  WriteUInt16BE(aStream, uint32_t(features.Count()));
  for (int32_t i = 0; i < features.Count(); ++i) {
    WriteTag(aStream, features.Items(i).Tag().Signature);
    CheckLayoutOffset16(offsets[size_t(i)]);
    WriteUInt16BE(aStream, uint32_t(offsets[size_t(i)]));
  }
  Append(aStream, tables);
}

void TOpenTypeFeatureSetWriter::WriteFeatureVariations(TStream& aStream) {
  TOpenTypeFeatureVariationList& variations = fFeatureSet.Variations();
  TTableOptimizer optimizer(aStream, 0);
  optimizer.SetFeatureSet(fFeatureSet);
  WriteUInt16BE(aStream, 1);
  WriteUInt16BE(aStream, 0);
  WriteUInt32BE(aStream, uint32_t(variations.Count()));
  for (TOpenTypeFeatureVariation* variation : variations.Values()) {
    WriteUInt32BE(aStream, optimizer.OptStoreFeatVarConditionSet(aStream, aStream.Position(), *variation));
    WriteUInt32BE(aStream, optimizer.OptStoreFeatVarFeatureSubst(aStream, aStream.Position(), *variation));
  }
  // Waits for the last record, since the 8-byte records have to lie one after another without
  // other data between them.
  optimizer.ProcessAll();
}

void TOpenTypeFeatureSetWriter::WriteLookupList(TStream& aStream) {
  fHelper->Build(fFeatureSet);
  fLookupListSize = fHelper->fLookupHeaderSize;
  const int32_t count = fHelper->Count();
  TMemoryStream header;
  WriteUInt16BE(header, uint32_t(count));
  // This optimizer serves the lookups that are not extended, so they can share data across
  // lookups; extended ones get their own in WriteExtendedSubTables.
  TTableOptimizer optimizer(fSubTableStream, 0);
  optimizer.SetFeatureSet(fFeatureSet);
  for (int32_t i = 0; i < count; ++i) {
    TLookup& lookup = fHelper->Items(i);
    // A duplicate keeps its own index and points to the table of the first one, so that lookup
    // indexes in features and rules stay valid.
    if (lookup.fDupe) {
      lookup.fOffset = lookup.fDupe->fOffset;
    } else {
      lookup.fOffset = fLookupStream.Size();
      WriteLookup(lookup, optimizer);
    }
    // fOffset counts within fLookupStream, which follows the count and the offset array: with 4
    // lookups, 30 becomes 40.
    const int64_t offset = lookup.fOffset + 2 + 2 * int64_t{count};
    CheckLayoutOffset16(offset);
    WriteUInt16BE(header, uint32_t(offset));
  }
  // Has to be checked before ProcessAll, which adds the shared data to the same stream.
  if (fSubTableStream.Size() != fHelper->fOptimizerOffset)
    RaiseError("Feature Optimizer Mismatch.");
  optimizer.ProcessAll();
  if (header.Size() != 2 + 2 * int64_t{count})
    RaiseError("Internal error: LookupListSize calculation failed");
  if (fLookupStream.Size() != fLookupListSize)
    RaiseError("Internal error: LookupSize calculation failed");
  fExtensionOffset = fLookupListSize + fSubTableStream.Size();
  // Each extension subtable points from its own place to its real subtable
  // behind the subtable stream.
  for (const auto& lookup : fHelper->fItems) {
    if (lookup->fDupe || !lookup->fExtended)
      continue;
    const uint32_t type = uint32_t(LookupKindInfo(lookup->fLookup->GetLookupKind())->LookupType);
    for (const auto& sub : lookup->fSubs) {
      PutUInt16(fSubTableStream, sub->fLookupOffset, 1);
      PutUInt16(fSubTableStream, sub->fLookupOffset + 2, type);
      // The offset runs from the extension subtable to its data, which starts behind the whole
      // subtable stream, so it can be filled in only after ProcessAll has fixed that stream's
      // size. With 5000 bytes in the stream, data at 300 and the subtable at 1200 it is 4100.
      PutUInt32(fSubTableStream, sub->fLookupOffset + 4,
                uint32_t(fSubTableStream.Size() + sub->fExtensionOffset - sub->fLookupOffset));
    }
  }
  // The offsets computed above rely on exactly this order of the four streams.
  Append(aStream, header);
  Append(aStream, fLookupStream);
  Append(aStream, fSubTableStream);
  Append(aStream, fExtensionStream);
}

// The percentage is named only when the lookup headers alone are too large; in other cases the
// text leaves it out.
void TOpenTypeFeatureSetWriter::WriteSubTableOffset(int64_t aOffset) {
  if (aOffset > 0xFFFF)
    RaiseError(kTooManyFeatures,
               {fHelper->fOverrunPercentage > 0 ? SafeFormat(" by %d percent", {fHelper->fOverrunPercentage})
                                                : std::string()});
  WriteUInt16BE(fLookupStream, uint32_t(aOffset));
}

void TOpenTypeFeatureSetWriter::WriteLookup(TLookup& aLookup, TTableOptimizer& aOptimizer) {
  TAbstractFeatureSetLookup& lookup = *aLookup.fLookup;
  const TLookupKindInfo* info = LookupKindInfo(lookup.GetLookupKind());
  // Extension lookups have type 7 in GSUB and 9 in GPOS; the real type goes into each extension
  // subtable.
  const uint32_t type = aLookup.fExtended ? (lookup.IsGPOS() ? 9 : 7) : uint32_t(info ? info->LookupType : 0);
  WriteUInt16BE(fLookupStream, type);
  lookup.UpdateFlags();
  // Only the low byte is written. Mark filtering goes out as the set index at the end of this
  // method, not as an attachment class in the high byte.
  WriteUInt16BE(fLookupStream, lookup.Flags() & 0xFF);
  WriteUInt16BE(fLookupStream, uint32_t(aLookup.SubCount()));
  if (aLookup.fExtended) {
    // The first attempt lets all subtables of the lookup share data. If an offset gets too large
    // for that, the three streams are cut back to these sizes and the subtables are written again
    // with shared data for each one alone, which takes more room but keeps the distances short.
    const int64_t lookupSize = fLookupStream.Size();
    const int64_t subSize = fSubTableStream.Size();
    const int64_t extensionSize = fExtensionStream.Size();
    try {
      WriteExtendedSubTables(aLookup, false);
    } catch (const TableOptimizerOffsetException&) {
      fLookupStream.SetSize(lookupSize);
      fSubTableStream.SetSize(subSize);
      fExtensionStream.SetSize(extensionSize);
      fLookupStream.Seek(0, soEnd);
      fSubTableStream.Seek(0, soEnd);
      fExtensionStream.Seek(0, soEnd);
      WriteExtendedSubTables(aLookup, true);
    }
  } else {
    for (const auto& sub : aLookup.fSubs) {
      // fLookupListSize and fOffset both leave out the list's header, so the difference is the
      // distance from the lookup to the subtable: 400 + 1000 - 60 = 1340.
      WriteSubTableOffset(fLookupListSize + fSubTableStream.Size() - aLookup.fOffset);
      const int64_t start = fSubTableStream.Size();
      aOptimizer.SetSubOffset(start);
      sub->fLookupSub->SaveToFontStream(fSubTableStream, aOptimizer);
      // A subtable that differs in size from the trial run would make the planned sizes wrong.
      if (fSubTableStream.Size() - start != sub->fStream.Size())
        RaiseFontException("Lookup Size Mismatch!");
    }
  }
  // The index follows the subtable offsets, in the 2 extra bytes that Build counted for a filter.
  if (TGlyphClass* filter = lookup.FilterClass())
    WriteUInt16BE(fLookupStream, uint32_t(fFeatureSet.FilterClasses().AddUnique(*filter)));
}

void TOpenTypeFeatureSetWriter::WriteExtendedSubTables(TLookup& aLookup, bool aPoolPerSubTable) {
  TTableOptimizer optimizer(fExtensionStream, fExtensionStream.Size());
  optimizer.SetFeatureSet(fFeatureSet);
  for (const auto& sub : aLookup.fSubs) {
    WriteSubTableOffset(fLookupListSize + fSubTableStream.Size() - aLookup.fOffset);
    sub->fLookupOffset = fSubTableStream.Size();
    // Keeps the place of the extension subtable; WriteLookupList fills it in through fLookupOffset
    // and fExtensionOffset.
    const uint8_t zeros[8] = {};
    fSubTableStream.WriteBuffer(zeros, 8);
    sub->fExtensionOffset = fExtensionStream.Size();
    optimizer.SetSubOffset(sub->fExtensionOffset);
    sub->fLookupSub->SaveToFontStream(fExtensionStream, optimizer);
    // Writes the shared data right behind this subtable and then empties the optimizer, so that
    // the next subtable does not point back to it.
    if (aPoolPerSubTable) {
      optimizer.ProcessAll();
      optimizer.ClearFull();
    }
  }
  if (!aPoolPerSubTable)
    optimizer.ProcessAll();
}

} // namespace qv::fontengine
