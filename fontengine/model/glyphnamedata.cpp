/*
 * Proposes names for glyphs from the substitutions that produce them, and hands out final names
 * that are unique within a run. Each source turns the names of its glyphs into a base and a
 * suffix; the per-glyph data takes the first valid proposal, so the order of the sources decides
 * which one wins. Name entries capture the original name on creation and later write new names
 * straight to the glyph through a shared unique list. AssignNewName and SetBase skip a glyph that
 * has a name, so names must be emptied after the entries are created and before these run.
 */
#include "fontengine/model/glyphnamedata.h"

#include "fontengine/base/glyphnames.h"
#include "fontengine/model/glyphcontainer.h"
#include "foundation/rtl/format.h"

#include <algorithm>
#include <array>

namespace qv::fontengine {

namespace {

bool HasSuffix(const TComplexGlyphName& aName, std::string_view aSuffix) { return aName.ContainsSuffix(aSuffix); }

// Lower ranks come first: "liga" is 0, "locl" is 23, a suffix outside the table is 100 and "aalt"
// is 10000, behind everything else.
int32_t SuffixRank(std::string_view aSuffix) {
  static constexpr std::array<std::string_view, 24> kPreferred = {
      "liga", "dlig", "hlig", "rlig", "smcp", "pcap", "c2sc", "c2pc", "sups", "subs", "tnum", "onum",
      "numr", "case", "lnum", "pnum", "dnom", "frac", "salt", "init", "fina", "medi", "isol", "locl"};
  if (aSuffix == "aalt")
    return 10000;
  for (size_t i = 0; i < kPreferred.size(); ++i)
    if (kPreferred[i] == aSuffix)
      return static_cast<int32_t>(i);
  return 100;
}

} // namespace

// --- TGNDSubst ---------------------------------------------------------------------------

TGlyphNameInfo TGNDSubst::NameFromSingle() const {
  TGlyphNameInfo info;
  if (Glyphs.Count() != 1)
    return info;
  // An unnamed source, or one such as ".notdef" whose name starts with a dot, has an empty base
  // and gives no proposal.
  const TGlyphNameBaseSuffix source = TGlyphNameBaseSuffix::FromGlyphName(Glyphs.Items(0).Name());
  if (source.Base.empty())
    return info;
  info.Valid = true;
  info.Base = source.Script.empty() ? source.Base : source.Base + "-" + source.Script;
  // The source's own suffix wins over that of the substitution: with Suffix "smcp", "a" gives "a"
  // and "smcp", but "a.sc" gives "a" and "sc".
  info.Suffix = source.SuffixHa.empty() ? Suffix : source.SuffixHa;
  return info;
}

TGlyphNameInfo TGNDSubst::NameFromLigature() const {
  TGlyphNameInfo info;
  if (Glyphs.Count() <= 1)
    return info;
  const TComplexGlyphName first(Glyphs.Items(0).Name());
  const TComplexGlyphName last(Glyphs.Items(Glyphs.Count() - 1).Name());
  // The joining forms of the outer components are read as whole suffix items, so "init" is also
  // found in "lam-ar.init.ss01".
  const bool firstInitial = HasSuffix(first, "init");
  const bool firstMedial = !firstInitial && HasSuffix(first, "medi");
  const bool lastFinal = HasSuffix(last, "fina");
  const bool lastMedial = !lastFinal && HasSuffix(last, "medi");
  std::string base, script, suffix;
  for (int32_t i = 0; i < Glyphs.Count(); ++i) {
    const TGlyphNameBaseSuffix part = TGlyphNameBaseSuffix::FromGlyphName(Glyphs.Items(i).Name());
    // One component without a base rejects the whole ligature, because a name with a gap would
    // misstate its parts.
    if (part.Base.empty())
      return info;
    // Script and suffix each come from the first component that has one; later differing values
    // are ignored.
    if (script.empty())
      script = part.Script;
    if (suffix.empty())
      suffix = part.SuffixHa;
    base += (i > 0 ? "_" : "") + part.Base;
  }
  if (!script.empty())
    base += "-" + script;
  // The form of the ligature follows from its two ends: "lam-ar.init" and "alef-ar.fina" give base
  // "lam_alef-ar" and suffix "isol". Other pairs keep the suffix collected above.
  if (firstInitial && lastMedial)
    suffix = "init";
  else if (firstInitial && lastFinal)
    suffix = "isol";
  else if (firstMedial && lastFinal)
    suffix = "fina";
  if (suffix.empty())
    suffix = Suffix;
  info.Valid = true;
  info.Base = base;
  info.Suffix = suffix;
  return info;
}

// --- TGlyphNameData ------------------------------------------------------------------------

TGNDSubst& TGlyphNameData::AddFromSingle() {
  TGNDSubst& subst = fList.Add();
  subst.Single = true;
  return subst;
}

TGNDSubst& TGlyphNameData::AddFromLigature() { return fList.Add(); }

void TGlyphNameData::SetSuffix(std::string_view aSuffix) {
  // Marks only the sources behind the last one already marked, so add the sources of one suffix,
  // then call this, before adding the next group. Sorting in between would mix marked and unmarked
  // sources.
  for (int32_t i = fLastSuffixIndex + 1; i < fList.Count(); ++i)
    fList.Items(i).Suffix = aSuffix;
  fLastSuffixIndex = fList.Count() - 1;
}

void TGlyphNameData::SortByPreferredPrefix() {
  // The owned items are reordered through a detached vector.
  std::vector<std::unique_ptr<TGNDSubst>> items;
  // Each source is copied into a new object before the old one is deleted, so references from
  // Items or the Add methods must not be kept across this call.
  while (fList.Count() > 0) {
    auto item = std::make_unique<TGNDSubst>();
    TGNDSubst& source = fList.Items(0);
    item->Glyphs.Assign(source.Glyphs);
    item->Single = source.Single;
    item->Suffix = source.Suffix;
    items.push_back(std::move(item));
    fList.Delete(0);
  }
  // The stable sort keeps sources with the same suffix in the order they were added.
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    const int32_t ra = SuffixRank(a->Suffix), rb = SuffixRank(b->Suffix);
    return ra != rb ? ra < rb : a->Suffix < b->Suffix;
  });
  for (auto& item : items)
    fList.Add(std::move(item));
}

void TGlyphNameData::SetGeneratedName(std::string_view aBase, std::string_view aSuffix) {
  GeneratedBase = aBase;
  GeneratedSuffix = aSuffix;
}

bool TGlyphNameData::AllowNameFrom() const {
  // A rebound allows a new proposal even for a named glyph. Otherwise both the glyph's name and
  // the generated base must be empty.
  return ReboundStatus == rsRebound || (Glyph->Name().empty() && GeneratedBase.empty());
}

template <class F>
bool TGlyphNameData::NameFrom(F aPropose) {
  if (!AllowNameFrom())
    return false;
  for (int32_t i = 0; i < fList.Count(); ++i) {
    const TGlyphNameInfo info = aPropose(fList.Items(i));
    if (!info.Valid)
      continue;
    // Leaving rsRebound here ends its special permission. A valid proposal has a non-empty base,
    // so further calls are refused until the state is reset.
    ReboundStatus = ReboundStatus == rsRebound ? rsReboundFound : rsFound;
    SetGeneratedName(info.Base, info.Suffix);
    return true;
  }
  return false;
}

bool TGlyphNameData::NameFromSubstitute() {
  return NameFrom([](const TGNDSubst& s) { return s.NameFromSingle(); });
}

bool TGlyphNameData::NameFromLigature() {
  return NameFrom([](const TGNDSubst& s) { return s.NameFromLigature(); });
}

// --- TUniqueNameList ------------------------------------------------------------------------

std::string TUniqueNameList::ForceUniqueName(std::string_view aName) {
  const auto existing = fNames.find(aName);
  if (existing == fNames.end()) {
    // The stored number is the last one tried for this name; 0 means no numbered variant has been
    // made yet.
    fNames.emplace(std::string(aName), 0);
    return std::string(aName);
  }
  std::string name(aName);
  int32_t n = existing->second;
  std::string candidate;
  // Repeats because a numbered name may have been added on its own: with "a" and "a.1" present,
  // "a" becomes "a.2".
  do {
    ++n;
    const std::string suffix = "." + std::to_string(n);
    // Shortens the stem, not the number: 62 characters plus ".1" would be 64, so the stem is cut
    // to 61 and the result has 63.
    if (name.size() + suffix.size() >= 64)
      name.resize(63 - suffix.size());
    candidate = name + suffix;
  } while (Contains(candidate));
  // Remembering the number spares the next request for this name the variants already tried.
  existing->second = n;
  fNames.emplace(candidate, 0);
  return candidate;
}

// --- TNewName / TNewNames --------------------------------------------------------------------

TNewName::TNewName(TNewNames& aParent, TGlyphContainer& aGlyph)
    : fParent(aParent), fGlyph(&aGlyph), fOriginalName(aGlyph.Name()),
      fOriginal(TGlyphNameBaseSuffix::FromGlyphName(aGlyph.Name())) {}

std::string TNewName::NewName() const { return fGlyph->Name(); }

// Each call reserves a further name and releases none: setting "a" twice on the same glyph ends
// with "a.1".
void TNewName::SetNewName(std::string_view aValue) {
  std::string name(aValue);
  if (name.empty())
    name = Format("%s%d", {std::string("glyph"), fGlyph->GlyphIndex()});
  fGlyph->SetName(fParent.UniqueNames().ForceUniqueName(name));
}

TNewName& TNewNames::AddFromGlyph(TGlyphContainer& aGlyph) { return Add(std::make_unique<TNewName>(*this, aGlyph)); }

void TNewNames::AssignNewName(int32_t aIndex, std::string_view aName, bool aSmart) {
  TNewName& entry = Items(aIndex);
  if (!entry.Glyph().Name().empty())
    return;
  entry.SetNewName(aName);
  entry.Smart = aSmart;
}

void TNewNames::ProcessSmartOnes() {
  for (int32_t i = 0; i < Count(); ++i)
    if (Items(i).Smart)
      SetBase(Items(i).OriginalName(), Items(i).NewName());
}

void TNewNames::SetBase(std::string_view aOld, std::string_view aNew) {
  // An unchanged name gives dependants nothing new to follow.
  if (aOld == aNew)
    return;
  const TGlyphNameBaseSuffix oldName = TGlyphNameBaseSuffix::FromGlyphName(aOld);
  const TGlyphNameBaseSuffix newName = TGlyphNameBaseSuffix::FromGlyphName(aNew);
  if (!oldName.SuffixHa.empty() || !newName.SuffixHa.empty())
    return;
  // Entry originals never change after construction, so the index only goes stale when entries
  // come or go. Delete and Clear reset the count, since a removal followed by an addition would
  // leave it equal.
  if (fSuffixedCount != Count()) {
    fSuffixed.clear();
    for (int32_t i = 0; i < Count(); ++i) {
      const TGlyphNameBaseSuffix& original = Items(i).Original();
      if (!original.SuffixHa.empty())
        fSuffixed[{original.Base, original.Script}].push_back(i);
    }
    fSuffixedCount = Count();
  }
  const auto candidates = fSuffixed.find(std::make_pair(oldName.Base, oldName.Script));
  if (candidates == fSuffixed.end())
    return;
  for (int32_t i : candidates->second) {
    TNewName& entry = Items(i);
    const TGlyphNameBaseSuffix& original = entry.Original();
    // A glyph named earlier in the run keeps its name.
    if (!entry.Glyph().Name().empty() || original.SuffixHa.empty() || original.Base != oldName.Base ||
        original.Script != oldName.Script)
      continue;
    // If "g12" became "a", the glyph once called "g12.sc" becomes "a.sc", or a numbered variant
    // when that is taken.
    entry.SetNewName(TGlyphNameBaseSuffix::ToGlyphName(newName.Base, newName.Script, original.SuffixHa));
  }
}

void TNewNames::SetNewAsOriginal(int32_t aIndex) {
  std::string name = Items(aIndex).OriginalName();
  if (name.empty())
    return;
  const std::string mapped = MapGlyphName(name);
  if (!mapped.empty())
    name = mapped;
  TComplexGlyphName parsed(name);
  // If a component cannot be resolved to code points and back to names, the glyph stays unnamed
  // for a later step.
  if (parsed.ExpandLigatures())
    AssignNewName(aIndex, parsed.GlyphName(), false);
}

} // namespace qv::fontengine
