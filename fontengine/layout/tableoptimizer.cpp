/*
 * Collects the subtables that font layout tables point to by offset, then places them behind the
 * tables and fills in the offsets. An OptStore call records a candidate together with the position
 * of its offset field and returns a placeholder for the caller to write there. Equal recursive
 * candidates are detected while they are stored, equal or overlapping plain byte strings at
 * placement. ProcessAll appends the candidates to the stream and then overwrites the placeholders,
 * so it has to run after the fields have been written. The item list owns the candidates; the
 * recursive list and the equality index hold raw pointers into it.
 */
#include "fontengine/layout/tableoptimizer.h"

#include "fontengine/base/streams.h"
#include "fontengine/layout/classdef.h"
#include "fontengine/layout/contextrule.h"
#include "fontengine/layout/coverage.h"
#include "fontengine/layout/anchorstore.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/featurevariations.h"
#include "fontengine/layout/gposmarktobase.h"
#include "fontengine/layout/gsubsimple.h"
#include "fontengine/layout/scripts.h"
#include "fontengine/model/anchorinterpolator.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/itemvariationstore.h"
#include "fontengine/model/variationaxis.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <typeinfo>
#include <unordered_map>

namespace qv::fontengine {

namespace {

// Process-wide switch read by PlaceAll to choose between overlapping placement and plain
// appending. It is atomic, so one thread can change it while another reads it.
std::atomic<bool> gOptimizeStorage{true};

// Polynomial hashes of byte strings (modulo 2^64); every hit is confirmed
// byte by byte, so a collision costs time, never a wrong placement.
constexpr uint64_t kHashBase = 0x100000001B3ull;

// Mixes the length into the hash, because the polynomial alone ignores leading zero bytes: the
// strings 00 05 and 05 both hash to 5, yet their keys differ through the lengths 2 and 1.
uint64_t LengthKey(uint64_t aHash, size_t aLength) { return aHash ^ (uint64_t(aLength) * 0x9E3779B97F4A7C15ull); }

// The width written here has to agree with the placeholder the caller reserved: two bytes for
// ofuint16, otherwise four.
void WriteField(TStream& aStream, TOffsetFormat aFormat, uint32_t aValue) {
  if (aFormat == ofuint16)
    WriteUInt16BE(aStream, aValue);
  else
    WriteUInt32BE(aStream, aValue);
}

// The value only reserves the field's width; StoreOffset overwrites it once the candidate has a
// place.
uint32_t Placeholder(TOffsetFormat aFormat) {
  return aFormat == ofuint16 ? TTableOptimizer::kPlaceholder16 : TTableOptimizer::kPlaceholder32;
}

int16_t ToF2Dot14(double aValue) {
  return static_cast<int16_t>(std::clamp(std::nearbyint(aValue * 16384.0), -32768.0, 32767.0));
}

// The number of the class equal to aClass in aList (0 for class0).
int32_t ClassNumber(const TGlyphClassReferenceList& aList, const TGlyphClass& aClass) {
  // An id of -1 marks class0, which is answered without searching. A class that the list does not
  // contain gives 0 as well.
  if (aClass.Id234() == -1)
    return 0;
  const int32_t n = aList.FindEqualClass(aClass);
  return n < 0 ? 0 : n;
}

} // namespace

bool OptimizeLayoutStorage() { return gOptimizeStorage.load(); }
void SetOptimizeLayoutStorage(bool aValue) { gOptimizeStorage.store(aValue); }

// --- Candidates -----------------------------------------------------------------------------

bool TTableOptimizerBase::Matches(const TTableOptimizerBase& aOther) const {
  // The sizes are compared first, so memcmp never reads past the shorter of the two buffers.
  return fStream.Size() == aOther.fStream.Size() &&
         std::memcmp(fStream.Memory(), aOther.fStream.Memory(), size_t(fStream.Size())) == 0;
}

// Writes the distance from the base to the candidate's final place into its field. The base is the
// start of the enclosing table if fSubOffset is set (not negative), otherwise aBase. With a target
// of 1300 and aBase 1000 the value is 300; with fSubOffset 1200 it is 100. Valid only after
// placement, since the target is unknown before.
void TTableOptimizerBase::StoreOffset(TStream& aStream, int64_t aBase, bool aDummy) {
  const int64_t value = Target() - (fSubOffset >= 0 ? fSubOffset : aBase);
  // While measuring, the stream is a scratch one that does not contain the fields, so nothing may
  // be written. Returning ahead of the range check also means that measuring does not throw for an
  // offset that is too large.
  if (aDummy)
    return;
  // A negative distance is rejected too: offsets are unsigned, so a target must not lie before its
  // base. The 16-bit limit is 65535 bytes.
  const bool fits = fOffsetFormat == ofuint16 ? value >= 0 && value <= 0xFFFF : value >= 0 && value <= 0xFFFFFFFFll;
  if (!fits) {
    std::string text = SafeFormat(fOffsetFormat == ofuint16 ? "%s Offset out of ofuint16 bounds (%d)!"
                                                            : "%s Offset out of ofuint32 bounds (%d)!",
                                  {ClassName(), value});
    // The hint is added only while the switch is off, as turning it on can shrink the data enough
    // to bring the target within range.
    if (!OptimizeLayoutStorage())
      text += " Do consider enabling Optimize storage of OpenType layout features from the Options dialog, and then "
              "try again.";
    throw TableOptimizerOffsetException(text);
  }
  // The field lies earlier in the stream, so the position is put back after patching it.
  const int64_t back = aStream.Position();
  aStream.SetPosition(fPosition);
  WriteField(aStream, fOffsetFormat, uint32_t(value));
  aStream.SetPosition(back);
}

void TTableOptimizerRecursive::SaveToStream(TStream& aStream) {
  // Has to be set before WriteContent, because WriteSubField copies it into the sub-candidates as
  // the base of their offsets.
  fOffset = aStream.Position();
  WriteContent(aStream);
  // Takes the candidate out of the later passes of PlaceAll, which look only at candidates still
  // marked regular; otherwise it would also be placed as a plain byte string.
  fRegularCandidate = false;
}

// Reserves the offset field of a sub-candidate inside this table and tells the sub-candidate where
// that field is and that its offset counts from this table's start. StoreOffset later fills it in.
// A null sub-candidate becomes a 16-bit zero, the null offset, and needs no patching.
void TTableOptimizerRecursive::WriteSubField(TStream& aStream, TTableOptimizerBase* aSub) {
  if (!aSub) {
    WriteUInt16BE(aStream, 0);
    return;
  }
  aSub->fPosition = aStream.Position();
  aSub->fSubOffset = fOffset;
  WriteField(aStream, aSub->fOffsetFormat, Placeholder(aSub->fOffsetFormat));
}

// The count is followed by one offset per sub-candidate, in the order in which they were added.
void TTableOptimizerRefs::WriteContent(TStream& aStream) {
  WriteUInt16BE(aStream, uint32_t(fBaseRefs.size()));
  for (TTableOptimizerBase* sub : fBaseRefs)
    WriteSubField(aStream, sub);
}

// The running seed chains several candidates into one key. The byte count added at the end marks
// the boundary, so that moving bytes from one sub-candidate to the next normally changes the key.
static uint64_t HashBytes(uint64_t aSeed, const TTableOptimizerBase& aCandidate) {
  uint64_t h = aSeed;
  for (int64_t i = 0; i < aCandidate.ByteCount(); ++i)
    h = h * kHashBase + aCandidate.Bytes()[i];
  return h * kHashBase + uint64_t(aCandidate.ByteCount());
}

// The key has to agree for any two candidates that SameEx calls equal, or the equality would go
// unnoticed. It therefore uses the same ingredients: the dynamic type, the offset formats and the
// bytes of the sub-candidates. A change to SameEx may need one here.
uint64_t TTableOptimizerRefs::SameKey() const {
  uint64_t h = typeid(*this).hash_code();
  for (const TTableOptimizerBase* sub : fBaseRefs)
    h = HashBytes(h * 31 + sub->fOffsetFormat, *sub);
  return h;
}

// The feature index takes the place of the offset format in the key, matching what SameEx of this
// class compares.
uint64_t TTableOptimizerFeatureSubsts::SameKey() const {
  uint64_t h = typeid(*this).hash_code();
  for (size_t i = 0; i < fBaseRefs.size(); ++i)
    h = HashBytes(h * 31 + fFeatureIndexes[i], *fBaseRefs[i]);
  return h;
}

bool TTableOptimizerRefs::SameEx(const TTableOptimizerRecursive& aOther) const {
  // The exact dynamic type has to match: a rule set and a ligature set with the same sub-candidate
  // bytes are kept apart. The check also makes the static_cast below valid.
  if (typeid(*this) != typeid(aOther))
    return false;
  const auto& other = static_cast<const TTableOptimizerRefs&>(aOther);
  if (other.fBaseRefs.size() != fBaseRefs.size())
    return false;
  for (size_t i = 0; i < fBaseRefs.size(); ++i)
    if (fBaseRefs[i]->fOffsetFormat != other.fBaseRefs[i]->fOffsetFormat || !fBaseRefs[i]->Matches(*other.fBaseRefs[i]))
      return false;
  return true;
}

void TTableOptimizerFeatureSubsts::WriteContent(TStream& aStream) {
  // Version 1.0 of the FeatureTableSubstitution table, then the record count. With 32-bit
  // sub-offsets a record takes 6 bytes, so two substitutions give 6 + 2 x 6 = 18 bytes.
  WriteUInt16BE(aStream, 1);
  WriteUInt16BE(aStream, 0);
  WriteUInt16BE(aStream, uint32_t(fBaseRefs.size()));
  for (size_t i = 0; i < fBaseRefs.size(); ++i) {
    // fFeatureIndexes and fBaseRefs run in parallel: entry i of both describes the same
    // substitution.
    WriteUInt16BE(aStream, fFeatureIndexes[i]);
    WriteSubField(aStream, fBaseRefs[i]);
  }
}

bool TTableOptimizerFeatureSubsts::SameEx(const TTableOptimizerRecursive& aOther) const {
  const auto* other = dynamic_cast<const TTableOptimizerFeatureSubsts*>(&aOther);
  // Equal index lists also have equal lengths, and as the two lists of a candidate are filled
  // together, the loop below can use i on both sides.
  if (!other || other->fFeatureIndexes != fFeatureIndexes)
    return false;
  for (size_t i = 0; i < fBaseRefs.size(); ++i)
    if (!fBaseRefs[i]->Matches(*other->fBaseRefs[i]))
      return false;
  return true;
}

// --- The optimiser --------------------------------------------------------------------------

TTableOptimizer::TTableOptimizer() = default;

// Binds the optimiser to one stream: CheckStream then refuses any other, and ProcessAll without
// arguments places into it with aOffset as the base. A default-constructed optimiser accepts any
// stream and needs the ProcessAll that names one.
TTableOptimizer::TTableOptimizer(TStream& aStreamDest, int64_t aOffset) : fOffset(aOffset), fStreamDest(&aStreamDest) {}

TTableOptimizer::~TTableOptimizer() = default;

// Needed by the anchor functions, which look up anchor sets in the layout model; without a model
// they end in this exception instead of a null dereference.
TOpenTypeFeatureSet& TTableOptimizer::FeatureSet() const {
  if (!fFeatureSet)
    throw Exception("TTableOptimizer has no layout model for its anchors");
  return *fFeatureSet;
}

void TTableOptimizer::CheckStream(const TStream& aStream) const {
  if (fStreamDest && fStreamDest != &aStream)
    throw Exception("TTableOptimizer.CheckStream Mismatch!");
}

// Takes ownership of a finished candidate and notes the field that will refer to it. Nothing is
// written here: the caller has to write the returned placeholder at aPosition, in the width of
// aFormat. The optimiser's current fSubOffset is captured now, so later changes to it do not
// affect this candidate.
uint32_t TTableOptimizer::OptStoreCandidate(TStream& aStream, int64_t aPosition,
                                            std::unique_ptr<TTableOptimizerBase> aCandidate, TOffsetFormat aFormat) {
  CheckStream(aStream);
  aCandidate->fPosition = aPosition;
  aCandidate->fOffsetFormat = aFormat;
  aCandidate->fSubOffset = fSubOffset;
  fItems.push_back(std::move(aCandidate));
  return Placeholder(aFormat);
}

// Copies the bytes into a new candidate, so the caller's buffer may be temporary, as it is in the
// functions below.
uint32_t TTableOptimizer::OptStoreBytes(TStream& aStream, int64_t aPosition, TMemoryStream& aBytes,
                                        TOffsetFormat aFormat) {
  auto candidate = std::make_unique<TTableOptimizerBase>();
  candidate->Stream().WriteBuffer(aBytes.Memory(), aBytes.Size());
  return OptStoreCandidate(aStream, aPosition, std::move(candidate), aFormat);
}

// Registers a candidate that is referred to from another candidate rather than from the caller's
// stream. Its field position stays unset until the parent writes itself. The returned reference
// survives growth of fItems, because the vector moves the owning pointers and not the candidates.
TTableOptimizerBase& TTableOptimizer::AddSub(std::unique_ptr<TTableOptimizerBase> aCandidate, TOffsetFormat aFormat) {
  aCandidate->fOffsetFormat = aFormat;
  if (auto* recursive = dynamic_cast<TTableOptimizerRecursive*>(aCandidate.get()))
    fRecursiveRefs.push_back(recursive);
  fItems.push_back(std::move(aCandidate));
  return *fItems.back();
}

// Gives the order of creation; a candidate that is not listed yields the size of the list. The
// search is linear.
size_t TTableOptimizer::IndexOfRecursive(const TTableOptimizerRecursive* aCandidate) const {
  return size_t(std::find(fRecursiveRefs.begin(), fRecursiveRefs.end(), aCandidate) - fRecursiveRefs.begin());
}

// Adds a candidate whose sub-candidates are already stored in fItems from aFirstSub on, or lets it
// share an equal earlier one. The caller has to take aFirstSub from MarkSubs before adding the
// first sub-candidate and add nothing unrelated afterwards, since on a match everything from that
// index on is discarded.
TTableOptimizerRecursive& TTableOptimizer::AddRecursive(std::unique_ptr<TTableOptimizerRecursive> aCandidate,
                                                       size_t aFirstSub, TOffsetFormat aFormat) {
  aCandidate->fOffsetFormat = aFormat;
  TTableOptimizerRecursive* same = nullptr;
  const uint64_t key = aCandidate->SameKey();
  // The earliest equal one: only candidates that share no other are indexed.
  auto range = fSameIndex.equal_range(key);
  // Entries under one key come in no dependable order, so the creation order decides which equal
  // candidate is shared. That keeps the choice the same from run to run.
  for (auto it = range.first; it != range.second; ++it)
    if (it->second->SameEx(*aCandidate) && (!same || IndexOfRecursive(it->second) < IndexOfRecursive(same)))
      same = it->second;
  if (same) {
    // The sub-candidates just made are not needed: the shared one has its own.
    for (size_t i = fItems.size(); i > aFirstSub; --i) {
      // Recursive sub-candidates are also known to fRecursiveRefs and fSameIndex. Both entries
      // have to go before the objects are destroyed, or raw pointers to freed memory would remain.
      auto* sub = dynamic_cast<TTableOptimizerRecursive*>(fItems[i - 1].get());
      if (!sub)
        continue;
      fRecursiveRefs.erase(std::remove(fRecursiveRefs.begin(), fRecursiveRefs.end(), sub), fRecursiveRefs.end());
      // Computing the key reads the sub-candidate's own sub-candidates, which is possible because
      // fItems is shortened only after this loop.
      auto range = fSameIndex.equal_range(sub->SameKey());
      for (auto it = range.first; it != range.second;)
        it = it->second == sub ? fSameIndex.erase(it) : std::next(it);
    }
    // Earlier items do not refer into the dropped range, as sharing goes from a later candidate to
    // an earlier one.
    fItems.resize(aFirstSub);
    // The pointers to the sub-candidates just destroyed have to be cleared before the candidate is
    // kept.
    aCandidate->DropSubs();
    aCandidate->SetUse(same);
  }
  TTableOptimizerRecursive* raw = aCandidate.get();
  // A sharing candidate is stored as well, because it still has a field of its own to patch. It is
  // not indexed, so a match found later refers directly to a candidate with content and not to
  // another sharer.
  fItems.push_back(std::move(aCandidate));
  fRecursiveRefs.push_back(raw);
  if (!same)
    fSameIndex.emplace(key, raw);
  return *raw;
}

// The variant of AddRecursive for a table referred to from the caller's stream: it supplies the
// field position and base that a nested candidate would get from its parent.
uint32_t TTableOptimizer::OptStoreRecursive(TStream& aStream, int64_t aPosition,
                                            std::unique_ptr<TTableOptimizerRecursive> aCandidate, size_t aFirstSub,
                                            TOffsetFormat aFormat) {
  CheckStream(aStream);
  aCandidate->fPosition = aPosition;
  aCandidate->fSubOffset = fSubOffset;
  AddRecursive(std::move(aCandidate), aFirstSub, aFormat);
  return Placeholder(aFormat);
}

// Looks for an equal candidate before the sub-candidates exist, unlike AddRecursive. That works
// because the SameKey and SameEx of the tables passed here compare glyphs, classes or anchor sets
// and not the built bytes. On a match aBuild does not run, so no anchors or variation records are
// made for the repeat. The caller has to fill in those compared members first.
template <class F>
uint32_t TTableOptimizer::OptStoreComplex(TStream& aStream, int64_t aPosition,
                                          std::unique_ptr<TTableOptimizerComplex> aCandidate, TOffsetFormat aFormat,
                                          F aBuild) {
  CheckStream(aStream);
  aCandidate->fPosition = aPosition;
  aCandidate->fSubOffset = fSubOffset;
  aCandidate->fOffsetFormat = aFormat;
  const uint64_t key = aCandidate->SameKey();
  TTableOptimizerRecursive* same = nullptr;
  auto range = fSameIndex.equal_range(key);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second->SameEx(*aCandidate) && (!same || IndexOfRecursive(it->second) < IndexOfRecursive(same)))
      same = it->second;
  if (same)
    aCandidate->SetUse(same);
  else
    aBuild(*aCandidate);
  // The sub-candidates made by aBuild are already in the lists at this point, so they precede
  // their parent; PlaceAll compensates by writing complex candidates first.
  TTableOptimizerRecursive* raw = aCandidate.get();
  fItems.push_back(std::move(aCandidate));
  fRecursiveRefs.push_back(raw);
  if (!same)
    fSameIndex.emplace(key, raw);
  return Placeholder(aFormat);
}

uint32_t TTableOptimizer::OptStoreCoverage(TStream& aStream, int64_t aPosition, const TOpenTypeCoverageTable& aCoverage,
                                           TOffsetFormat aFormat) {
  TMemoryStream bytes;
  aCoverage.SaveToStream(bytes);
  return OptStoreBytes(aStream, aPosition, bytes, aFormat);
}

uint32_t TTableOptimizer::OptStoreClassDefinition(TStream& aStream, int64_t aPosition, TOTClassDef& aClassDef,
                                                  TOffsetFormat aFormat) {
  TMemoryStream bytes;
  aClassDef.SaveToStream(bytes);
  return OptStoreBytes(aStream, aPosition, bytes, aFormat);
}

void TTableOptimizer::OptStoreInstantCoverage(TStream& aStream, const TOpenTypeCoverageTable& aCoverage) {
  // The position is taken before the placeholder is written, since StoreOffset needs the start of
  // the field and not its end.
  const int64_t at = aStream.Position();
  WriteUInt16BE(aStream, OptStoreCoverage(aStream, at, aCoverage, ofuint16));
}

void TTableOptimizer::OptStoreInstantClassDefinition(TStream& aStream, TOTClassDef& aClassDef) {
  const int64_t at = aStream.Position();
  WriteUInt16BE(aStream, OptStoreClassDefinition(aStream, at, aClassDef, ofuint16));
}

void TTableOptimizer::OptStoreInstantFormat2ClassSet(TStream& aStream, const TChainedContextFormat2Helper& aClasses,
                                                     const std::vector<TContextRule*>& aRules) {
  const int64_t at = aStream.Position();
  WriteUInt16BE(aStream, OptStoreFormat2ClassSet(aStream, at, aRules, aClasses, ofuint16));
}

// Builds the glyph sequence that replaces one input glyph. Each output class contributes the glyph
// at the input's index, or its first glyph if the class is too short. With aInputIndex 3, a class
// of five glyphs gives its fourth and a class of one gives that one.
uint32_t TTableOptimizer::OptStoreSequence(TStream& aStream, int64_t aPosition, const TGSUBSimpleItem& aItem,
                                           int32_t aInputIndex, TOffsetFormat aFormat) {
  TMemoryStream bytes;
  const TGlyphClassReferenceList& output = aItem.Output();
  WriteUInt16BE(bytes, uint32_t(output.Count()));
  for (TGlyphClass* cls : output.Values()) {
    const int32_t k = aInputIndex < cls->Glyphs().Count() ? aInputIndex : 0;
    WriteUInt16BE(bytes, uint32_t(cls->Glyphs().Items(k).GlyphIndex()));
  }
  return OptStoreBytes(aStream, aPosition, bytes, aFormat);
}

// The output classes are flattened into one list, class after class, so the leading count is the
// total number of glyphs and not the number of classes.
uint32_t TTableOptimizer::OptStoreAlternateSet(TStream& aStream, int64_t aPosition, const TGSUBSimpleItem& aItem,
                                               TOffsetFormat aFormat) {
  TMemoryStream bytes;
  WriteUInt16BE(bytes, uint32_t(aItem.Output().GetTotalGlyphCount()));
  for (TGlyphClass* cls : aItem.Output().Values())
    for (int32_t g = 0; g < cls->Glyphs().Count(); ++g)
      WriteUInt16BE(bytes, uint32_t(cls->Glyphs().Items(g).GlyphIndex()));
  return OptStoreBytes(aStream, aPosition, bytes, aFormat);
}

// Makes one sub-candidate per ligature and a set that refers to them by 16-bit offsets. The order
// of aLigatures is kept, which matters because a shaper tries the ligatures of a set in order and
// takes the first that fits.
uint32_t TTableOptimizer::OptStoreLigatureSet(TStream& aStream, int64_t aPosition,
                                              const std::vector<TLigatureEntry>& aLigatures, TOffsetFormat aFormat) {
  const size_t first = MarkSubs();
  auto set = std::make_unique<TTableOptimizerLigatureSet>();
  for (const TLigatureEntry& entry : aLigatures) {
    auto ligature = std::make_unique<TTableOptimizerBase>();
    TMemoryStream& bytes = ligature->Stream();
    WriteUInt16BE(bytes, entry.Ligature);
    WriteUInt16BE(bytes, uint32_t(entry.Components.size()));
    // The first component is left out, as the coverage table already identifies it, but the count
    // includes it. Three components give the count 3 and two glyph indexes, 8 bytes with the
    // ligature glyph.
    for (size_t c = 1; c < entry.Components.size(); ++c)
      WriteUInt16BE(bytes, entry.Components[c]);
    set->fBaseRefs.push_back(&AddSub(std::move(ligature), ofuint16));
  }
  return OptStoreRecursive(aStream, aPosition, std::move(set), first, aFormat);
}

// Stores the rules of one set for glyph-based chained contexts. The order of the rules is kept,
// since the first matching rule of a set is the one applied.
uint32_t TTableOptimizer::OptStoreChainedSequenceRuleSet(TStream& aStream, int64_t aPosition,
                                                         const std::vector<TContextRule*>& aRules,
                                                         TOffsetFormat aFormat) {
  const size_t first = MarkSubs();
  auto set = std::make_unique<TTableOptimizerRuleSet>();
  for (const TContextRule* rule : aRules) {
    auto candidate = std::make_unique<TTableOptimizerBase>();
    TMemoryStream& bytes = candidate->Stream();
    // Writes the full count but starts with entry aFrom. For the input this skips the first glyph,
    // which coverage has already matched: an input of three glyphs is written as the count 3 and
    // two indexes.
    const auto glyphs = [&](const TGlyphClassReferenceList& aList, int32_t aFrom) {
      WriteUInt16BE(bytes, uint32_t(aList.Count()));
      for (int32_t i = aFrom; i < aList.Count(); ++i)
        WriteUInt16BE(bytes, uint32_t(aList.Items(i).PrimaryGlyphIndex()));
    };
    glyphs(rule->BackTrack(), 0);
    glyphs(rule->Input(), 1);
    glyphs(rule->LookAhead(), 0);
    rule->SaveLookupRecordsToFontStream(bytes);
    set->fBaseRefs.push_back(&AddSub(std::move(candidate), ofuint16));
  }
  return OptStoreRecursive(aStream, aPosition, std::move(set), first, aFormat);
}

// The class-based counterpart of the glyph rule set, with the same layout but class numbers
// instead of glyph indexes. Backtrack, input and lookahead are numbered by separate lists, so the
// same class can have different numbers in the three parts.
uint32_t TTableOptimizer::OptStoreFormat2ClassSet(TStream& aStream, int64_t aPosition,
                                                  const std::vector<TContextRule*>& aRules,
                                                  const TChainedContextFormat2Helper& aClasses, TOffsetFormat aFormat) {
  const size_t first = MarkSubs();
  auto set = std::make_unique<TTableOptimizerRuleSet>();
  for (const TContextRule* rule : aRules) {
    auto candidate = std::make_unique<TTableOptimizerBase>();
    TMemoryStream& bytes = candidate->Stream();
    const auto classes = [&](const TGlyphClassReferenceList& aList, const TGlyphClassReferenceList& aNumbers,
                             int32_t aFrom) {
      WriteUInt16BE(bytes, uint32_t(aList.Count()));
      for (int32_t i = aFrom; i < aList.Count(); ++i)
        WriteUInt16BE(bytes, uint32_t(ClassNumber(aNumbers, aList.Items(i))));
    };
    classes(rule->BackTrack(), aClasses.BackTrack, 0);
    classes(rule->Input(), aClasses.Input, 1);
    classes(rule->LookAhead(), aClasses.Lookahead, 0);
    rule->SaveLookupRecordsToFontStream(bytes);
    set->fBaseRefs.push_back(&AddSub(std::move(candidate), ofuint16));
  }
  return OptStoreRecursive(aStream, aPosition, std::move(set), first, aFormat);
}

// Stores a VariationIndex table: the outer and inner delta-set indexes followed by the format
// 0x8000, which distinguishes it from a Device table of the same size.
uint32_t TTableOptimizer::OptStoreVariationIndex(TStream& aStream, int64_t aPosition, const TVarValueRecord& aRecord,
                                                 TOffsetFormat aFormat) {
  TMemoryStream bytes;
  WriteUInt16BE(bytes, aRecord.deltaSetOuterIndex);
  WriteUInt16BE(bytes, aRecord.deltaSetInnerIndex);
  WriteUInt16BE(bytes, 0x8000);
  return OptStoreBytes(aStream, aPosition, bytes, aFormat);
}

// Stores the conditions of a feature variation as format 1 condition tables: axis index, then the
// normalized minimum and maximum. The set and its conditions use 32-bit offsets regardless of the
// caller, so the placeholder returned needs a four-byte field.
uint32_t TTableOptimizer::OptStoreFeatVarConditionSet(TStream& aStream, int64_t aPosition,
                                                      const TOpenTypeFeatureVariation& aVariation) {
  const size_t first = MarkSubs();
  auto set = std::make_unique<TTableOptimizerConditionSet>();
  for (TVarCondition* condition : aVariation.Conditions().Values()) {
    auto candidate = std::make_unique<TTableOptimizerBase>();
    TMemoryStream& bytes = candidate->Stream();
    WriteUInt16BE(bytes, 1);
    WriteUInt16BE(bytes, uint32_t(condition->Axis()->ItemIndex()));
    WriteInt16BE(bytes, ToF2Dot14(condition->NormalizedMinValue()));
    WriteInt16BE(bytes, ToF2Dot14(condition->NormalizedMaxValue()));
    set->fBaseRefs.push_back(&AddSub(std::move(candidate), ofuint32));
  }
  return OptStoreRecursive(aStream, aPosition, std::move(set), first, ofuint32);
}

// Stores the feature replacements of a variation. The substitutions are sorted and their
// duplicates removed in the model itself, so the call changes aVariation; this has to come before
// the loop, as the records are written in list order.
uint32_t TTableOptimizer::OptStoreFeatVarFeatureSubst(TStream& aStream, int64_t aPosition,
                                                      TOpenTypeFeatureVariation& aVariation) {
  aVariation.Substitutions().SortAndRemoveDupes();
  const size_t first = MarkSubs();
  auto substs = std::make_unique<TTableOptimizerFeatureSubsts>();
  // Makes PlaceAll write this table in its first pass, together with the complex ones.
  substs->fComplex = true;
  for (TVarFeatureSubstitution* subst : aVariation.Substitutions().Values()) {
    auto candidate = std::make_unique<TTableOptimizerFeatSubst>();
    TOpenTypeFeatureFontStream bytes;
    subst->FeatureTo->SaveToFontStream(bytes, *this);
    candidate->Stream().WriteBuffer(bytes.Memory(), bytes.Size());
    // The index is that of the feature being replaced, while the sub-candidate holds the table of
    // the replacing one. Both lists have to grow together.
    substs->fFeatureIndexes.push_back(uint16_t(subst->FeatureFrom->Id234()));
    substs->fBaseRefs.push_back(&AddSub(std::move(candidate), ofuint32));
  }
  return OptStoreRecursive(aStream, aPosition, std::move(substs), first, ofuint32);
}

// --- Anchors and carets -----------------------------------------------------------------------

namespace {

// Multiplication makes the result depend on the order of the values, so swapped coordinates or
// lists give different keys in general.
uint64_t Mix(uint64_t aHash, uint64_t aValue) { return (aHash ^ aValue) * 0x100000001B3ull + 0x9E3779B97F4A7C15ull; }

// The default master's anchors of a set (none without a layer).
const TOTGPOSAnchorList* DefaultAnchors(const TVarAnchorSet* aSet) {
  if (!aSet)
    return nullptr;
  const TVarAnchorLayerPrimary* layer = aSet->AnchorsLayers().DefaultMaster();
  return layer ? &layer->Anchors() : nullptr;
}

// Uses only the default master's anchors and the number of layers. Sets that differ in other
// masters may share a key, which SameLayers then sorts out.
uint64_t HashAnchors(uint64_t aHash, const TVarAnchorSet* aSet) {
  if (const TOTGPOSAnchorList* anchors = DefaultAnchors(aSet))
    for (int32_t i = 0; i < anchors->Count(); ++i) {
      const TOTGPOSAnchor& a = anchors->Items(i);
      // Undefined anchors all count as 0xFFFFFFFF, whatever their coordinates. A defined anchor at
      // (-1, -1) gives the same number, which is harmless because the key alone does not decide
      // equality.
      aHash = Mix(aHash, a.IsDefined() ? (uint64_t(uint16_t(a.fXCoord)) << 16 | uint16_t(a.fYCoord)) : 0xFFFFFFFFull);
    }
  return Mix(aHash, aSet ? uint64_t(aSet->AnchorsLayers().Count()) : 0);
}

// A missing set equals only another missing set. The pointer comparison avoids walking through the
// layers of one and the same set.
bool SameLayers(const TVarAnchorSet* a, const TVarAnchorSet* b) {
  if (!a || !b)
    return a == b;
  return a == b || a->AnchorsLayers().SameEx(b->AnchorsLayers());
}

bool SameSub(const TTableOptimizerBase* a, const TTableOptimizerBase* b) {
  if (!a || !b)
    return a == b;
  return a->Matches(*b);
}

} // namespace

void TTableOptimizerAnchorFmt3::WriteContent(TStream& aStream) {
  // Anchor format 3: the coordinates and two offsets to variation data, 10 bytes in all. An axis
  // without variation has a null sub-candidate and gets offset 0.
  WriteUInt16BE(aStream, 3);
  WriteInt16BE(aStream, fXCoord);
  WriteInt16BE(aStream, fYCoord);
  WriteSubField(aStream, fVariationX);
  WriteSubField(aStream, fVariationY);
}

bool TTableOptimizerAnchorFmt3::SameEx(const TTableOptimizerRecursive& aOther) const {
  const auto* other = dynamic_cast<const TTableOptimizerAnchorFmt3*>(&aOther);
  return other && other->fXCoord == fXCoord && other->fYCoord == fYCoord && SameSub(fVariationX, other->fVariationX) &&
         SameSub(fVariationY, other->fVariationY);
}

uint64_t TTableOptimizerAnchorFmt3::SameKey() const {
  uint64_t h = Mix(typeid(*this).hash_code(), uint64_t(uint16_t(fXCoord)) << 16 | uint16_t(fYCoord));
  // The extra mixing step for a null keeps the axes apart: the same variation data on x alone and
  // on y alone lead to different keys.
  for (const TTableOptimizerBase* sub : {fVariationX, fVariationY})
    h = sub ? HashBytes(h, *sub) : Mix(h, 1);
  return h;
}

void TTableOptimizerCaretFmt3::WriteContent(TStream& aStream) {
  // Caret format 3: one coordinate and the offset of its variation data, 6 bytes.
  WriteUInt16BE(aStream, 3);
  WriteInt16BE(aStream, fCoord);
  WriteSubField(aStream, fVariation);
}

bool TTableOptimizerCaretFmt3::SameEx(const TTableOptimizerRecursive& aOther) const {
  const auto* other = dynamic_cast<const TTableOptimizerCaretFmt3*>(&aOther);
  return other && other->fCoord == fCoord && SameSub(fVariation, other->fVariation);
}

uint64_t TTableOptimizerCaretFmt3::SameKey() const {
  const uint64_t h = Mix(typeid(*this).hash_code(), uint16_t(fCoord));
  return fVariation ? HashBytes(h, *fVariation) : h;
}

// The records and fBaseRefs are matched by index, so the builder has to add one entry per mark,
// null included.
void TTableOptimizerMarkArrayTable::WriteContent(TStream& aStream) {
  WriteUInt16BE(aStream, uint32_t(fMarkArrayList.size()));
  for (size_t i = 0; i < fMarkArrayList.size(); ++i) {
    WriteUInt16BE(aStream, uint32_t(fMarkArrayList[i].AnchorClassId));
    WriteSubField(aStream, fBaseRefs[i]);
  }
}

bool TTableOptimizerMarkArrayTable::SameEx(const TTableOptimizerRecursive& aOther) const {
  const auto* other = dynamic_cast<const TTableOptimizerMarkArrayTable*>(&aOther);
  return other && other->fMarkArrayList == fMarkArrayList;
}

// Hashes addresses, so the keys differ between runs. The result does not, because among equal
// candidates the creation order decides.
uint64_t TTableOptimizerMarkArrayTable::SameKey() const {
  uint64_t h = typeid(*this).hash_code();
  for (const TMarkRecord& r : fMarkArrayList)
    h = Mix(Mix(Mix(h, uint64_t(uintptr_t(r.Glyph))), uint64_t(uintptr_t(r.AnchorClass))), uint64_t(r.AnchorClassId));
  return h;
}

// The count is that of the glyphs, but glyphs x classes offsets follow. Two glyphs and three
// classes give the count 2 and six offsets, the three of the first glyph first.
void TTableOptimizerBaseArrayTable::WriteContent(TStream& aStream) {
  WriteUInt16BE(aStream, uint32_t(fGlyphs.size()));
  for (TTableOptimizerBase* sub : fBaseRefs)
    WriteSubField(aStream, sub);
}

// Equality goes by the identity and order of the glyphs and classes. Different glyphs with equal
// anchors do not match here, though their anchors can still be merged individually.
bool TTableOptimizerBaseArrayTable::SameEx(const TTableOptimizerRecursive& aOther) const {
  const auto* other = dynamic_cast<const TTableOptimizerBaseArrayTable*>(&aOther);
  return other && other->fGlyphs == fGlyphs && other->fRefAnchors == fRefAnchors;
}

uint64_t TTableOptimizerBaseArrayTable::SameKey() const {
  uint64_t h = typeid(*this).hash_code();
  for (const TGlyphContainer* glyph : fGlyphs)
    h = Mix(h, uint64_t(uintptr_t(glyph)));
  for (const TAnchorClass* cls : fRefAnchors)
    h = Mix(h, uint64_t(uintptr_t(cls)));
  return h;
}

void TTableOptimizerLigatureAttach::WriteContent(TStream& aStream) {
  WriteUInt16BE(aStream, uint32_t(fComponentCount));
  for (TTableOptimizerBase* sub : fBaseRefs)
    WriteSubField(aStream, sub);
}

// Compares the anchor sets by content and not the ligature glyphs, so two ligatures with the same
// component count and equal anchors share one table.
bool TTableOptimizerLigatureAttach::SameEx(const TTableOptimizerRecursive& aOther) const {
  const auto* other = dynamic_cast<const TTableOptimizerLigatureAttach*>(&aOther);
  if (!other || other->fComponentCount != fComponentCount || other->fInternalList.size() != fInternalList.size())
    return false;
  for (size_t i = 0; i < fInternalList.size(); ++i)
    if (!SameLayers(fInternalList[i], other->fInternalList[i]))
      return false;
  return true;
}

uint64_t TTableOptimizerLigatureAttach::SameKey() const {
  uint64_t h = Mix(typeid(*this).hash_code(), uint64_t(fComponentCount));
  for (const TVarAnchorSet* set : fInternalList)
    h = HashAnchors(h, set);
  return h;
}

void TTableOptimizerLigatureGlyph::WriteContent(TStream& aStream) {
  WriteUInt16BE(aStream, uint32_t(fBaseRefs.size()));
  for (TTableOptimizerBase* sub : fBaseRefs)
    WriteSubField(aStream, sub);
}

bool TTableOptimizerLigatureGlyph::SameEx(const TTableOptimizerRecursive& aOther) const {
  const auto* other = dynamic_cast<const TTableOptimizerLigatureGlyph*>(&aOther);
  return other && SameLayers(fVarAnchorSet, other->fVarAnchorSet);
}

uint64_t TTableOptimizerLigatureGlyph::SameKey() const {
  return HashAnchors(typeid(*this).hash_code(), fVarAnchorSet);
}

// Returns the cached interpolator of an anchor set, or null where nothing can vary: in a font
// without variations or a set with fewer than two layers. It is prepared once, on first use. The
// cache is keyed by the set's address and keeps ownership, so callers only borrow the pointer.
const TAnchorLayerInterpolator* TTableOptimizer::Interpolator(const TVarAnchorSet& aAnchorSet,
                                                              TFontContainer& aFontContainer) {
  if (!aFontContainer.IsVariable() || aAnchorSet.AnchorsLayers().Count() < 2)
    return nullptr;
  auto& slot = fInterpolators[&aAnchorSet];
  if (!slot) {
    slot = std::make_unique<TAnchorLayerInterpolator>(aFontContainer.VariationAxes(), aAnchorSet.AnchorsLayers());
    slot->Prepare();
  }
  return slot.get();
}

TTableOptimizerBase* TTableOptimizer::AddVariationIndex(const TVarValueRecord& aRecord) {
  // The pair 0xFFFF/0xFFFF means no variation data. Null makes the parent write offset 0, or lets
  // the caller choose the shorter format.
  if (aRecord.deltaSetOuterIndex == 0xFFFF && aRecord.deltaSetInnerIndex == 0xFFFF)
    return nullptr;
  auto index = std::make_unique<TTableOptimizerBase>();
  WriteUInt16BE(index->Stream(), aRecord.deltaSetOuterIndex);
  WriteUInt16BE(index->Stream(), aRecord.deltaSetInnerIndex);
  WriteUInt16BE(index->Stream(), 0x8000);
  return &AddSub(std::move(index), ofuint16);
}

// Creates the anchor table of a glyph for one class and component: format 3 if a coordinate
// varies, else format 1. An absent anchor gives null if aOptional is set; otherwise an anchor at
// (0, 0) is made. The result still lacks a field position, which the parent table or
// OptStoreAnchorEx supplies.
TTableOptimizerBase* TTableOptimizer::AddAnchor(bool aOptional, int32_t aComponentIndex, bool aMark,
                                                TAnchorClass& aAnchorClass, TGlyphContainer& aGlyph) {
  TOpenTypeFeatureSet& model = FeatureSet();
  TVarAnchorSet* set = model.Anchors().FindAnchorSet(aGlyph, aAnchorClass, aMark);
  const TOTGPOSAnchorList* anchors = DefaultAnchors(set);
  const TOTGPOSAnchor* anchor = anchors ? anchors->FindAnchor(aComponentIndex) : nullptr;
  if ((!anchor || anchor->IsNULL()) && aOptional)
    return nullptr;
  const int16_t x = anchor && anchor->IsDefined() ? anchor->fXCoord : int16_t(0);
  const int16_t y = anchor && anchor->IsDefined() ? anchor->fYCoord : int16_t(0);
  if (anchor && anchor->IsDefined())
    if (const TAnchorLayerInterpolator* interpolator = Interpolator(*set, model.Owner())) {
      TItemVariationStore& store = model.Owner().ItemVariationStore();
      const std::unique_ptr<TVarValueRecord> xRecord = store.StoreAnchorVar(*interpolator, aComponentIndex, true);
      const std::unique_ptr<TVarValueRecord> yRecord = store.StoreAnchorVar(*interpolator, aComponentIndex, false);
      // Marks the start of the sub-candidates of this anchor, so that AddRecursive can discard
      // exactly the variation indexes if an equal anchor exists.
      const size_t first = MarkSubs();
      auto fmt3 = std::make_unique<TTableOptimizerAnchorFmt3>();
      fmt3->fXCoord = x;
      fmt3->fYCoord = y;
      fmt3->fVariationX = xRecord ? AddVariationIndex(*xRecord) : nullptr;
      fmt3->fVariationY = yRecord ? AddVariationIndex(*yRecord) : nullptr;
      // If neither axis got a variation index, no sub-candidate was added. The unfinished format 3
      // object is then dropped and the plain format below is used.
      if (fmt3->fVariationX || fmt3->fVariationY)
        return &AddRecursive(std::move(fmt3), first, ofuint16);
    }
  auto plain = std::make_unique<TTableOptimizerBase>();
  WriteUInt16BE(plain->Stream(), 1);
  WriteInt16BE(plain->Stream(), x);
  WriteInt16BE(plain->Stream(), y);
  return &AddSub(std::move(plain), ofuint16);
}

// The caret counterpart of AddAnchor, using only the x coordinate. It does not return null: an
// undefined caret becomes a format 1 caret at 0, so the number of carets stays equal to the number
// of anchors.
TTableOptimizerBase* TTableOptimizer::AddCaret(const TVarAnchorSet& aAnchorSet, int32_t aIndex,
                                               TFontContainer& aFontContainer) {
  const TOTGPOSAnchorList* anchors = DefaultAnchors(&aAnchorSet);
  const TOTGPOSAnchor* anchor = anchors ? anchors->FindAnchor(aIndex) : nullptr;
  const bool defined = anchor && anchor->IsDefined();
  const int16_t x = defined ? anchor->fXCoord : int16_t(0);
  if (defined)
    if (const TAnchorLayerInterpolator* interpolator = Interpolator(aAnchorSet, aFontContainer)) {
      const std::unique_ptr<TVarValueRecord> xRecord =
          aFontContainer.ItemVariationStore().StoreAnchorVar(*interpolator, aIndex, true);
      const size_t first = MarkSubs();
      if (TTableOptimizerBase* variation = xRecord ? AddVariationIndex(*xRecord) : nullptr) {
        auto fmt3 = std::make_unique<TTableOptimizerCaretFmt3>();
        fmt3->fCoord = x;
        fmt3->fVariation = variation;
        return &AddRecursive(std::move(fmt3), first, ofuint16);
      }
    }
  auto plain = std::make_unique<TTableOptimizerBase>();
  WriteUInt16BE(plain->Stream(), 1);
  WriteInt16BE(plain->Stream(), x);
  return &AddSub(std::move(plain), ofuint16);
}

// Stores one anchor referred to directly from the caller's stream. If an optional anchor is
// absent, no candidate exists and the returned 0 is the final null offset, not a placeholder.
uint32_t TTableOptimizer::OptStoreAnchorEx(TStream& aStream, int64_t aPosition, bool aOptional,
                                           int32_t aComponentIndex, bool aMark, TAnchorClass& aAnchorClass,
                                           TGlyphContainer& aGlyph, TOffsetFormat aFormat) {
  CheckStream(aStream);
  TTableOptimizerBase* anchor = AddAnchor(aOptional, aComponentIndex, aMark, aAnchorClass, aGlyph);
  if (!anchor)
    return 0;
  anchor->fPosition = aPosition;
  anchor->fSubOffset = fSubOffset;
  // Replaces the 16-bit format that AddAnchor gave the candidate, as the field now belongs to the
  // caller.
  anchor->fOffsetFormat = aFormat;
  return Placeholder(aFormat);
}

// Describes the table by its glyphs and classes first, which is what OptStoreComplex compares, and
// creates the anchors only if no equal table exists.
uint32_t TTableOptimizer::OptStoreBaseArray(TStream& aStream, int64_t aPosition,
                                            const std::vector<TAnchorClass*>& aAnchorClasses,
                                            const TGlyphClass& aGlyphClass, TOffsetFormat aFormat) {
  auto table = std::make_unique<TTableOptimizerBaseArrayTable>();
  for (int32_t g = 0; g < aGlyphClass.Glyphs().Count(); ++g)
    table->fGlyphs.push_back(&aGlyphClass.Glyphs().Items(g));
  table->fRefAnchors = aAnchorClasses;
  return OptStoreComplex(aStream, aPosition, std::move(table), aFormat, [&](TTableOptimizerComplex& aTable) {
    // Glyphs outside, classes inside: WriteContent emits the offsets in exactly this order. Absent
    // anchors are entered as null to keep the grid complete.
    for (int32_t g = 0; g < aGlyphClass.Glyphs().Count(); ++g)
      for (TAnchorClass* cls : aAnchorClasses)
        aTable.fBaseRefs.push_back(AddAnchor(true, 0, false, *cls, aGlyphClass.Glyphs().Items(g)));
  });
}

uint32_t TTableOptimizer::OptStoreMarkArray(TStream& aStream, int64_t aPosition,
                                            const std::vector<TAnchorClass*>& aAnchorClasses,
                                            const TGlyphClass& aGlyphClass, const TMarkBaseSetAnchorPairList& aPairs,
                                            TOffsetFormat aFormat) {
  auto table = std::make_unique<TTableOptimizerMarkArrayTable>();
  for (int32_t g = 0; g < aGlyphClass.Glyphs().Count(); ++g) {
    const TGlyphContainer& glyph = aGlyphClass.Glyphs().Items(g);
    TAnchorClass* cls = aPairs.AnchorClassByGlyph(glyph);
    // The class number of a mark is its position in aAnchorClasses: with the classes A, B, C a
    // mark of class B gets 1. The base table has to be built from the same list in the same order
    // for the numbers to fit.
    const auto at = std::find(aAnchorClasses.begin(), aAnchorClasses.end(), cls);
    table->fMarkArrayList.push_back(
        {&glyph, cls, at == aAnchorClasses.end() ? 0 : int32_t(at - aAnchorClasses.begin())});
  }
  return OptStoreComplex(aStream, aPosition, std::move(table), aFormat, [&](TTableOptimizerComplex& aTable) {
    auto& marks = static_cast<TTableOptimizerMarkArrayTable&>(aTable);
    for (const auto& record : marks.fMarkArrayList)
      // A MarkRecord always names an anchor: (0, 0) for a mark without one.
      aTable.fBaseRefs.push_back(record.AnchorClass ? AddAnchor(false, 0, true, const_cast<TAnchorClass&>(*record.AnchorClass),
                                                                const_cast<TGlyphContainer&>(*record.Glyph))
                                                    : nullptr);
  });
}

uint32_t TTableOptimizer::OptStoreLigatureAttach(TStream& aStream, int64_t aPosition,
                                                 const std::vector<TAnchorClass*>& aAnchorClasses,
                                                 TGlyphContainer& aLigatureGlyph, TOffsetFormat aFormat) {
  auto table = std::make_unique<TTableOptimizerLigatureAttach>();
  // A ligature has at least one component here, so a stored count of 0 still yields one row of
  // anchors.
  table->fComponentCount = std::max(1, int32_t(aLigatureGlyph.LigaCompCountUsed()));
  for (TAnchorClass* cls : aAnchorClasses)
    table->fInternalList.push_back(FeatureSet().Anchors().FindAnchorSetBase(aLigatureGlyph, *cls));
  const int32_t components = table->fComponentCount;
  return OptStoreComplex(aStream, aPosition, std::move(table), aFormat, [&](TTableOptimizerComplex& aTable) {
    // Components outside, classes inside. Two components and the classes A and B give the offsets
    // 0A, 0B, 1A, 1B.
    for (int32_t c = 0; c < components; ++c)
      for (TAnchorClass* cls : aAnchorClasses)
        aTable.fBaseRefs.push_back(AddAnchor(true, c, false, *cls, aLigatureGlyph));
  });
}

// Stores the caret positions of a ligature, one per anchor of the default master. Without a
// default master the table has the count 0. The anchor set is kept by pointer for the comparison,
// so it has to outlive the candidate.
uint32_t TTableOptimizer::OptStoreLigatureGlyph(TStream& aStream, int64_t aPosition, const TVarAnchorSet& aAnchorSet,
                                                TFontContainer& aFontContainer, TOffsetFormat aFormat) {
  auto table = std::make_unique<TTableOptimizerLigatureGlyph>();
  table->fVarAnchorSet = &aAnchorSet;
  return OptStoreComplex(aStream, aPosition, std::move(table), aFormat, [&](TTableOptimizerComplex& aTable) {
    const TOTGPOSAnchorList* anchors = DefaultAnchors(&aAnchorSet);
    for (int32_t k = 0; anchors && k < anchors->Count(); ++k)
      aTable.fBaseRefs.push_back(AddCaret(aAnchorSet, k, aFontContainer));
  });
}

// --- Placement --------------------------------------------------------------------------------

void TTableOptimizer::ProcessAll() {
  // Does nothing for an optimiser that was not bound to a stream.
  if (fStreamDest)
    ProcessAll(*fStreamDest, fOffset);
}

// Appends the candidates to the stream and then patches the fields. The two steps cannot be
// merged: a candidate's place may be found long after earlier ones, and overlapping changes the
// order. aOffset is the base for candidates without an enclosing table of their own.
void TTableOptimizer::ProcessAll(TStream& aStreamDest, int64_t aOffset) {
  if (fItems.empty())
    return;
  aStreamDest.Seek(0, soEnd);
  PlaceAll(aStreamDest);
  for (const auto& item : fItems)
    item->StoreOffset(aStreamDest, aOffset, fDummyMode);
  // Patching moved around in the stream; the caller can go on appending from here.
  aStreamDest.Seek(0, soEnd);
}

void TTableOptimizer::PlaceAll(TStream& aDest) {
  // Recursive candidates write their headers first, the complex ones (whose
  // sub-candidates may be recursive themselves) before the others, so that
  // every sub-candidate knows its field before the plain placement.
  for (bool complex : {true, false})
    for (TTableOptimizerRecursive* recursive : fRecursiveRefs)
      if (recursive->fRegularCandidate && recursive->fComplex == complex)
        recursive->SaveToStream(aDest);
  std::vector<TTableOptimizerBase*> plain;
  for (const auto& item : fItems)
    if (item->fRegularCandidate)
      plain.push_back(item.get());
  if (!OptimizeLayoutStorage()) {
    // Without optimisation each plain candidate is appended in the order of storing, with no
    // shared bytes. Recursive tables merged while storing stay merged.
    for (TTableOptimizerBase* candidate : plain) {
      candidate->fOffset = aDest.Position();
      aDest.WriteBuffer(candidate->Stream().Memory(), candidate->Stream().Size());
      candidate->fRegularCandidate = false;
    }
    return;
  }
  PlacePlain(aDest, plain);
}

// Greedy placement: the candidate that overlaps most with the bytes placed
// last goes next (ties: the longer, then the earlier one), sharing the
// overlapping bytes; a candidate found whole inside those bytes is placed
// there. The first one placed is the longest. Candidates and the placed tail
// are indexed by hashes of their prefixes, suffixes and first four bytes, so
// that a round looks only at candidates that can match.
void TTableOptimizer::PlacePlain(TStream& aDest, std::vector<TTableOptimizerBase*>& aPlain) {
  // Equal byte strings share the placement of the first of them.
  struct TKeyHash {
    // Folds the high bits into the low ones, since a hash table may pick its bucket by the low
    // bits alone.
    size_t operator()(uint64_t a) const { return size_t(a ^ (a >> 29)); }
  };
  std::vector<TTableOptimizerBase*> cands;
  std::vector<uint64_t> fullKeys;
  {
    std::unordered_multimap<uint64_t, TTableOptimizerBase*, TKeyHash> seen;
    for (TTableOptimizerBase* c : aPlain) {
      TMemoryStream& s = c->Stream();
      uint64_t h = 0;
      for (int64_t i = 0; i < s.Size(); ++i)
        h = h * kHashBase + s.Memory()[i];
      const uint64_t key = LengthKey(h, size_t(s.Size()));
      TTableOptimizerBase* rep = nullptr;
      auto range = seen.equal_range(key);
      for (auto it = range.first; it != range.second; ++it)
        if (it->second->Matches(*c)) {
          rep = it->second;
          break;
        }
      if (rep) {
        // Duplicates leave the placement here; their own fields are patched later to the place of
        // the first one.
        c->SetUse(rep);
        continue;
      }
      seen.emplace(key, c);
      cands.push_back(c);
      fullKeys.push_back(key);
    }
  }
  const size_t n = cands.size();
  if (n == 0)
    return;
  const auto size = [&](uint32_t i) { return size_t(cands[i]->Stream().Size()); };
  const auto bytes = [&](uint32_t i) { return cands[i]->Stream().Memory(); };
  size_t maxSize = 0;
  for (uint32_t i = 0; i < n; ++i)
    maxSize = std::max(maxSize, size(i));
  // Powers of the base up to the longest candidate. They allow the hash of any part of the tail to
  // be computed from two prefix hashes; the tail is itself a candidate, so no longer power is
  // needed.
  std::vector<uint64_t> power(maxSize + 1, 1);
  for (size_t i = 1; i <= maxSize; ++i)
    power[i] = power[i - 1] * kHashBase;

  // Longest first, then list order.
  const auto better = [&](uint32_t a, uint32_t b) { return size(a) != size(b) ? size(a) > size(b) : a < b; };
  std::vector<uint32_t> bySize(n);
  for (uint32_t i = 0; i < n; ++i)
    bySize[i] = i;
  std::sort(bySize.begin(), bySize.end(), better);
  // Only moves forward, because a placed candidate does not become available again; all its steps
  // together are at most n.
  size_t bySizeHead = 0;

  // Prefixes of length 1 to size - 1: what an overlap with the tail can be.
  struct TEntry {
    // The prefix hash combined with its length, so a search for overlap i finds prefixes of that
    // length, apart from collisions.
    uint64_t Key;
    uint32_t Cand;
  };
  std::vector<TEntry> prefixes;
  for (uint32_t c = 0; c < n; ++c) {
    uint64_t h = 0;
    // The full length is left out, because a candidate lying whole at the tail's end is already
    // placed by the search inside the tail.
    for (size_t i = 1; i < size(c); ++i) {
      h = h * kHashBase + bytes(c)[i - 1];
      prefixes.push_back({LengthKey(h, i), c});
    }
  }
  std::sort(prefixes.begin(), prefixes.end(), [&](const TEntry& a, const TEntry& b) {
    // Within one key the longer, then earlier candidate comes first, so the first live entry with
    // matching bytes is the preferred winner.
    return a.Key != b.Key ? a.Key < b.Key : better(a.Cand, b.Cand);
  });
  // Skips past entries of candidates already placed.
  std::vector<uint32_t> next(prefixes.size() + 1);
  // An entry that refers to itself is live; any other leads on to a later one. The additional last
  // entry is the end mark, which keeps alive() within the array.
  for (size_t i = 0; i <= prefixes.size(); ++i)
    next[i] = uint32_t(i);
  // Returns the first live entry at or after the given one. The second loop points the visited
  // entries straight at the result, which keeps repeated searches short.
  const auto alive = [&](size_t at) {
    size_t root = at;
    while (next[root] != root)
      root = next[root];
    while (next[at] != root) {
      const size_t up = next[at];
      next[at] = uint32_t(root);
      at = up;
    }
    return root;
  };

  // Whole candidates by their first four bytes (those shorter by their
  // bytes): the sizes to try at a position of the tail.
  std::unordered_map<uint64_t, std::vector<uint32_t>, TKeyHash> sizesByHead;
  std::unordered_multimap<uint64_t, uint32_t, TKeyHash> byFull;
  // Packs up to four bytes into the low 32 bits and the length, capped at 4, above them. The
  // length is needed because of zero bytes: 00 05 and 00 05 00 have the same low bits but the
  // lengths 2 and 3.
  const auto headKey = [](const uint8_t* aBytes, size_t aLength) {
    uint64_t key = aLength < 4 ? (uint64_t(aLength) << 40) : (uint64_t(4) << 40);
    for (size_t i = 0; i < std::min<size_t>(aLength, 4); ++i)
      key |= uint64_t(aBytes[i]) << (8 * i);
    return key;
  };
  for (uint32_t c = 0; c < n; ++c) {
    std::vector<uint32_t>& sizes = sizesByHead[headKey(bytes(c), size(c))];
    // Each size is kept once per head, so that a tail position is hashed once per size and not
    // once per candidate.
    if (std::find(sizes.begin(), sizes.end(), uint32_t(size(c))) == sizes.end())
      sizes.push_back(uint32_t(size(c)));
    byFull.emplace(fullKeys[c], c);
  }

  // The bytes of the candidate placed last, which are also the last bytes of the stream.
  // tailHash[i] is the hash of its first i bytes. Both start out empty, so the first round goes
  // directly to the longest candidate.
  std::vector<uint8_t> tail;
  std::vector<uint64_t> tailHash(1, 0);
  size_t left = n;
  const auto place = [&](uint32_t c, int64_t aOffset) {
    cands[c]->fOffset = aOffset;
    cands[c]->fRegularCandidate = false;
    --left;
  };
  while (left > 0) {
    const size_t tailLength = tail.size();
    const int64_t destSize = aDest.Size();
    // Removes the part before aFrom from the longer prefix hash, which leaves the value that
    // hashing the piece by itself would give. Unsigned wrap-around is intended, as the hashes are
    // modulo 2^64.
    const auto substringHash = [&](size_t aFrom, size_t aLength) {
      return tailHash[aFrom + aLength] - tailHash[aFrom] * power[aLength];
    };
    // Candidates inside the tail, at their earliest place there.
    for (size_t p = 0; p < tailLength && left > 0; ++p) {
      const size_t room = tailLength - p;
      // Lengths 1 to 3 look for candidates of exactly that size; length 4 finds all longer ones as
      // well, by their first four bytes.
      for (size_t shortLength = 1; shortLength <= 4; ++shortLength) {
        if (shortLength > room)
          break;
        auto found = sizesByHead.find(headKey(&tail[p], shortLength));
        if (found == sizesByHead.end())
          continue;
        for (uint32_t s : found->second) {
          if (s > room || (shortLength < 4 && s != shortLength))
            continue;
          const uint64_t key = LengthKey(substringHash(p, s), s);
          auto range = byFull.equal_range(key);
          for (auto it = range.first; it != range.second; ++it) {
            const uint32_t c = it->second;
            // The tail ends where the stream ends, so a match lies room bytes before the end. With
            // a stream of 100 bytes, a tail of 12 and p = 4, room is 8 and the offset is 92. No
            // bytes are written.
            if (cands[c]->fRegularCandidate && size(c) == s && std::memcmp(bytes(c), &tail[p], s) == 0)
              place(c, destSize - int64_t(room));
          }
        }
      }
    }
    if (left == 0)
      break;
    // The longest overlap of a candidate's start with the tail's end.
    int64_t winner = -1;
    size_t overlap = 0;
    // Tries the longest possible overlap first and stops at the first hit. For a tail 00 01 00 05
    // and a candidate 00 05 00 07 the overlap is 2.
    for (size_t i = std::min(tailLength, maxSize); i >= 1 && winner < 0; --i) {
      const uint64_t key = LengthKey(substringHash(tailLength - i, i), i);
      auto lower = std::lower_bound(prefixes.begin(), prefixes.end(), key,
                                    [](const TEntry& e, uint64_t k) { return e.Key < k; });
      for (size_t at = alive(size_t(lower - prefixes.begin())); at < prefixes.size() && prefixes[at].Key == key;
           at = alive(at + 1)) {
        const uint32_t c = prefixes[at].Cand;
        if (!cands[c]->fRegularCandidate) {
          // Unlinks the entry of a placed candidate when it is met, so that later searches skip
          // it.
          next[at] = uint32_t(at + 1);
          continue;
        }
        if (std::memcmp(bytes(c), &tail[tailLength - i], i) == 0) {
          winner = c;
          overlap = i;
          break;
        }
      }
    }
    if (winner < 0) {
      // Nothing overlaps, so the longest remaining candidate is appended whole. The loop ends
      // because left > 0 guarantees one that is still unplaced.
      while (!cands[bySize[bySizeHead]]->fRegularCandidate)
        ++bySizeHead;
      winner = bySize[bySizeHead];
    }
    const uint32_t w = uint32_t(winner);
    const size_t s = size(w);
    // Only the bytes beyond the overlap are written. In the example above, with 40 bytes in the
    // stream, 00 07 is appended and the candidate starts at 38; destSize is still the size before
    // this write.
    aDest.WriteBuffer(bytes(w) + overlap, int64_t(s - overlap));
    place(w, destSize - int64_t(overlap));
    // The tail becomes this candidate alone. Bytes placed earlier are no longer searched, which
    // bounds the work of a round by the candidate's size.
    tail.assign(bytes(w), bytes(w) + s);
    tailHash.assign(s + 1, 0);
    for (size_t i = 0; i < s; ++i)
      tailHash[i + 1] = tailHash[i] * kHashBase + tail[i];
  }
}

// Returns how many bytes placement would append, by running it on a scratch stream. Bytes already
// in the destination are not counted.
int64_t TTableOptimizer::StreamSize() {
  // Placement changes the candidates: measuring leaves them as they were,
  // so that the optimiser can still place them for real.
  struct TState {
    int64_t Position, SubOffset, Offset;
    TTableOptimizerBase* Use;
    bool Regular;
  };
  std::vector<TState> saved;
  saved.reserve(fItems.size());
  for (const auto& item : fItems)
    saved.push_back({item->fPosition, item->fSubOffset, item->fOffset, item->fUse, item->fRegularCandidate});
  // Relies on placement neither adding nor removing items, so that saved[i] still belongs to
  // fItems[i]. It also ends the dummy mode, and therefore runs on failure as well.
  const auto restore = [&] {
    fDummyMode = false;
    for (size_t i = 0; i < fItems.size(); ++i) {
      TTableOptimizerBase& item = *fItems[i];
      item.fPosition = saved[i].Position;
      item.fSubOffset = saved[i].SubOffset;
      item.fOffset = saved[i].Offset;
      item.fUse = saved[i].Use;
      item.fRegularCandidate = saved[i].Regular;
    }
  };
  TMemoryStream scratch;
  // Makes StoreOffset return without patching, since the recorded positions belong to the real
  // stream and not to the scratch one.
  fDummyMode = true;
  try {
    ProcessAll(scratch, 0);
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return scratch.Size();
}

void TTableOptimizer::ClearFull() {
  // The three containers have to be emptied together: the other two point to candidates that are
  // destroyed here.
  fItems.clear();
  fRecursiveRefs.clear();
  fSameIndex.clear();
}

} // namespace qv::fontengine
