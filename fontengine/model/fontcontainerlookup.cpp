// The font container's glyph lookups by code point, name and definition,
// and its glyph naming.
#include "fontengine/base/glyphnameloops.h"
#include "fontengine/base/glyphnames.h"
#include "fontengine/base/unicodenames.h"
#include "fontengine/base/textlines.h"
#include "fontengine/geometry/compositemember.h"
#include "fontengine/geometry/outlineelements.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/model/characterlist.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/glyphnamedata.h"
#include "fontengine/model/glyphnameparsing.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/outlinemetrics.h"
#include "foundation/rtl/format.h"
#include "foundation/utils/garbagecollector.h"

#include <charconv>
#include <fstream>
#include <set>

namespace qv::fontengine {

namespace {

// Characters below U+0021 removed at both ends.
std::string_view TrimName(std::string_view aName) {
  // The view is only narrowed, so it still points into the caller's text. Without the unsigned
  // cast, bytes of 0x80 and above would be negative where char is signed and would be stripped as
  // if they were control characters.
  while (!aName.empty() && static_cast<unsigned char>(aName.front()) < 33)
    aName.remove_prefix(1);
  while (!aName.empty() && static_cast<unsigned char>(aName.back()) < 33)
    aName.remove_suffix(1);
  return aName;
}

// The whole text as a number in the base; -1 when it is not one.
int64_t ParseNumber(std::string_view aText, int aBase) {
  // Twelve digits bound the value to 48 bits in base 16, so int64_t cannot overflow.
  if (aText.empty() || aText.size() > 12)
    return -1;
  int64_t value = -1;
  const auto [end, error] = std::from_chars(aText.data(), aText.data() + aText.size(), value, aBase);
  // std::from_chars stops at the first character that does not fit and still reports success, so
  // "12ab" in base 10 is caught only by comparing end with the end of the text. It also accepts a
  // leading minus, hence the test for negative values.
  if (error != std::errc() || end != aText.data() + aText.size() || value < 0)
    return -1;
  return value;
}

// Decimal, or hexadecimal after "$", "x" or "0x" (x in either case).
int64_t TextToCodePoint(std::string_view aText) {
  if (aText.starts_with('$'))
    return ParseNumber(aText.substr(1), 16);
  if (aText.starts_with("0x") || aText.starts_with("0X"))
    return ParseNumber(aText.substr(2), 16);
  if (aText.starts_with('x') || aText.starts_with('X'))
    return ParseNumber(aText.substr(1), 16);
  return ParseNumber(aText, 10);
}

bool IsHexDigits(std::string_view aText) {
  return !aText.empty() && aText.find_first_not_of("0123456789ABCDEFabcdef") == std::string_view::npos;
}

// uniXXXX or uXXXX to uXXXXXX standing for exactly one code point.
int64_t CodePointOfUniName(std::string_view aName) {
  // "uni0041" gives 0x41. "uni00410042", which stands for two code points, has the wrong length
  // and falls through to -1.
  if (aName.starts_with("uni") && aName.size() == 7 && IsHexDigits(aName.substr(3)))
    return ParseNumber(aName.substr(3), 16);
  // Five to seven characters mean four to six hex digits, as in "u1F600". A "uni" name cannot
  // match here because "n" is not a hex digit.
  if (aName.starts_with('u') && aName.size() >= 5 && aName.size() <= 7 && IsHexDigits(aName.substr(1)))
    return ParseNumber(aName.substr(1), 16);
  return -1;
}

bool Usable(std::string_view aName) { return !aName.empty() && aName.size() <= 63; }

// The CFF rules: printable ASCII without the delimiters.
bool CFFAllowed(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 33 && u <= 126 && std::string_view("%()/<>[]{}").find(c) == std::string_view::npos;
}

} // namespace

// Brings the indexes up to date, then searches the character list. The index from Find is a
// position in that list, not a glyph index. aGlyph is reset first, so after a failed lookup it is
// null rather than stale.
bool TFontContainer::GlyphByCodepoint(int64_t aCodePoint, TGlyphContainer*& aGlyph) {
  aGlyph = nullptr;
  UpdateIndexes();
  int32_t index = 0;
  if (fCharacters->Find(aCodePoint, index))
    aGlyph = &fCharacters->GetItem(index).Glyph();
  return aGlyph != nullptr;
}

// Returns -1 when no glyph is mapped to the code point; since index 0 is a valid glyph, callers
// must test the sign and not for zero.
int32_t TFontContainer::GlyphIndexByCodepoint(int64_t aCodepoint) {
  TGlyphContainer* glyph = nullptr;
  return GlyphByCodepoint(aCodepoint, glyph) ? glyph->GlyphIndex() : -1;
}

// Finds a glyph by its trimmed name, either through a hash map or by a linear scan. Only the scan
// leaves aCurrentGlyph out; the map may return that very glyph, so a caller looking for a
// different one has to compare the result itself.
bool TFontContainer::GlyphByNameEx(std::string_view aName, const TGlyphContainer* aCurrentGlyph,
                                   TGlyphContainer*& aGlyph) {
  aGlyph = nullptr;
  const std::string_view name = TrimName(aName);
  if (name.empty())
    return false;
  UpdateIndexes();
  if (fFastGlyphNameSearchCount > 0) {
    // The map is filled on the first lookup that finds it empty. emplace ignores a key that is
    // already present, so among duplicate names the first glyph in order wins, as it does in the
    // scan below.
    if (fGlyphNameSearcher2.empty()) {
      fGlyphNameSearcher2.reserve(fGlyphs.size());
      for (const auto& glyph : fGlyphs)
        fGlyphNameSearcher2.emplace(glyph->Name(), glyph.get());
    }
    const auto it = fGlyphNameSearcher2.find(std::string(name));
    if (it != fGlyphNameSearcher2.end())
      aGlyph = it->second;
    return aGlyph != nullptr;
  }
  for (const auto& glyph : fGlyphs)
    if (glyph.get() != aCurrentGlyph && glyph->Name() == name) {
      aGlyph = glyph.get();
      return true;
    }
  return false;
}

int32_t TFontContainer::GlyphIndexByName(std::string_view aName) {
  TGlyphContainer* glyph = nullptr;
  return GlyphByName(aName, glyph) ? glyph->GlyphIndex() : -1;
}

// Tries the readings of the text from most to least specific, each only if the earlier ones gave
// nothing. An existing glyph name comes first, so a glyph actually named "65" is preferred to the
// glyph mapped to code point 65.
bool TFontContainer::GlyphFromDefinition(std::string_view aText, TGlyphContainer*& aGlyph) {
  aGlyph = nullptr;
  const std::string_view text = TrimName(aText);
  if (text.empty())
    return false;
  if (GlyphByName(text, aGlyph))
    return true;
  int64_t cp = CodePointOfUniName(text);
  if (cp < 0)
    if (TAdobeGlyphList* list = GlyphNameList())
      cp = list->FindCodePointByName(text);
  // Plain numbers come last: "65", "$41" and "0x41" all lead to code point 65.
  if (cp < 0)
    cp = TextToCodePoint(text);
  if (cp < 0 && text.starts_with("uni") && text.size() == 7)
    cp = ParseNumber(text.substr(3), 16);
  if (cp < 0 && text.starts_with('u') && text.size() >= 5 && text.size() <= 7)
    cp = ParseNumber(text.substr(1), 16);
  if (!IsValidUnicodeScalar(cp))
    return false;
  return GlyphByCodepoint(cp, aGlyph);
}

// Splits the name into its part before the first dot and the suffix, and the former at underscores
// into members. Each member that is a mapped letter is replaced by the glyph of its opposite case,
// if there is one. With all four letters present, "f_i.alt" yields gncLower, two members and the
// other-case name "F_I.alt".
TGlyphNameExtendedInfo TFontContainer::GetGlyphNameInfo(std::string_view aName) {
  TGlyphNameExtendedInfo info;
  info.GlyphName = aName;
  const size_t dot = aName.find('.');
  const std::string_view base = aName.substr(0, dot);
  std::vector<std::string> members;
  // The loop adds a member before it tests for the end, so there is at least one, possibly empty,
  // even for a name such as ".notdef".
  for (size_t start = 0;;) {
    const size_t end = base.find('_', start);
    members.emplace_back(base.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  for (std::string& member : members) {
    TGlyphContainer* glyph = nullptr;
    if (!GlyphByName(member, glyph) || !glyph->IsMapped())
      continue;
    const TUnicodeMapping* data = UnicodeNames().GetUnicodeCodePointInfo(glyph->FirstCodePoint());
    if (!data)
      continue;
    int32_t other = -1;
    if (data->GeneralCategory == gcUppercaseLetter) {
      // The first cased letter sets the case, a later one of the opposite case turns it into
      // gncMixed, and mixed then stays. Members that are not letters of either case leave it
      // alone.
      info.GNCase = info.GNCase == gncUndefined ? gncUpper : info.GNCase == gncLower ? gncMixed : info.GNCase;
      other = data->LowercaseMapping;
    } else if (data->GeneralCategory == gcLowercaseLetter) {
      info.GNCase = info.GNCase == gncUndefined ? gncLower : info.GNCase == gncUpper ? gncMixed : info.GNCase;
      other = data->UppercaseMapping;
    }
    TGlyphContainer* counterpart = nullptr;
    // Without a counterpart glyph the member keeps its own name although its case has been
    // counted, so GNOtherCase can be only partly converted.
    if (other >= 0 && GlyphByCodepoint(other, counterpart))
      member = counterpart->Name();
  }
  for (size_t i = 0; i < members.size(); ++i)
    info.GNOtherCase += (i > 0 ? "_" : "") + members[i];
  if (dot != std::string_view::npos)
    info.GNOtherCase += std::string(aName.substr(dot));
  info.Members = static_cast<int32_t>(members.size());
  return info;
}

// Derives a name from the code point or, for the first three glyphs when unmapped, from position,
// outline and advance width. An empty result means that no name could be derived, and callers rely
// on that to try other sources.
std::string TFontContainer::GenerateGlyphNameBasic(int32_t aIndex) {
  TGlyphContainer& glyph = Glyphs(aIndex);
  const int32_t cp = glyph.PreferredCodePoint();
  if (TGlyphLayerMaster* layer = glyph.Layers().DefaultMaster(); layer && cp < 0) {
    if (aIndex == 0)
      return ".notdef";
    if (layer->Outline().Elements().Count() == 0) {
      if (aIndex == 1 && layer->Metrics().ValueAW() == 0)
        return ".null";
      if (aIndex == 2 && layer->Metrics().ValueAW() > 0)
        return "nonmarkingreturn";
    }
  }
  if (cp < 0)
    return {};
  if (cp == 0)
    return ".null";
  if (cp == 9 || cp == 10 || cp == 13)
    return "nonmarkingreturn";
  // The form handed over has at least four hex digits: 0x41 gives "uni0041", 0x1F600 gives
  // "u1F600".
  return GlyphNameForCodePointEx(cp, cp <= 0xFFFF ? Format("uni%.4X", {cp}) : Format("u%.4X", {cp}));
}

std::string TFontContainer::GenerateGlyphNameBasicCo(int32_t aIndex) {
  TGlyphContainer& glyph = Glyphs(aIndex);
  TGlyphLayerMaster* layer = glyph.Layers().DefaultMaster();
  // Mapped glyphs are left to GenerateGlyphNameBasic, which names them from their code point.
  if (!layer || glyph.IsMapped())
    return {};
  // The components' names (standard names where they are mapped) joined as
  // a ligature; a component that does not join gives no name.
  TOutlineElements& elements = layer->Outline().Elements();
  std::unique_ptr<TComplexGlyphName> name;
  for (int32_t i = 0; i < elements.Count(); ++i) {
    // Elements other than components are skipped, so a glyph mixing contours and components is
    // named from its components alone, and one without components gets an empty name.
    TOutlineComponent* component = elements[i].AsComponent();
    if (!component)
      continue;
    TOutlineGlyph* target = component->Component().GetGlyph();
    if (!target || !ValidGlyphId(target->GlyphIndex()))
      return {};
    TGlyphContainer& member = Glyphs(target->GlyphIndex());
    const int32_t cp = member.PreferredCodePoint();
    const std::string memberName = cp >= 0 ? GlyphNameForCodePointEx(cp, member.Name()) : member.Name();
    if (!name)
      name = std::make_unique<TComplexGlyphName>(memberName);
    else if (!name->AddGlyph(memberName))
      return {};
  }
  return name ? name->GlyphName() : std::string();
}

// Renames the glyphs in stages: old names are recorded and cleared, names from code points are
// assigned, then names from layout substitutions are spread until nothing changes, and finally old
// names fill the gaps. Recording must come before ClearGlyphNames, or the last stage would have
// nothing to restore.
void TFontContainer::AutoNameGlyphs() {
  UpdateIndexes();
  auto newNames = std::make_unique<TNewNames>();
  auto items = std::make_unique<TGlyphNameList>();
  for (const auto& glyph : fGlyphs)
    newNames->AddFromGlyph(*glyph);
  ClearGlyphNames();
  for (int32_t i = 0; i < Count(); ++i) {
    const std::string name = GenerateGlyphNameBasic(i);
    if (!name.empty())
      newNames->SetNewNameSmart(i, name);
  }
  newNames->ProcessSmartOnes();
  for (int32_t i = 0; i < Count(); ++i)
    newNames->SetNewAsOriginal(i);
  // Unmapped glyphs named after the substitutions that produce them; the
  // layout model proposes their sources.
  for (int32_t i = 0; i < Count(); ++i)
    if (fGlyphs[size_t(i)]->Name().empty()) {
      auto item = std::make_unique<TGlyphNameData>(*newNames, *fGlyphs[size_t(i)]);
      fFeatureSet->GetSuggestedGlyphNameInfo(*item);
      items->Add(std::move(item));
    }
  // Repeats because a glyph named in one round can serve as the source for another in the next. It
  // ends because a round without a newly found item leaves changed false, and handled items move
  // to a done status.
  for (bool changed = true; changed;) {
    changed = false;
    bool found = false;
    for (int32_t i = 0; i < items->Count(); ++i)
      found = items->Items(i).NameFromSubstitute() || found;
    // Ligature names are tried only in rounds where no substitute gave a name, so single
    // substitutions take precedence.
    if (!found)
      for (int32_t i = 0; i < items->Count(); ++i)
        found = items->Items(i).NameFromLigature() || found;
    for (int32_t i = 0; i < items->Count(); ++i) {
      TGlyphNameData& item = items->Items(i);
      if (item.ReboundStatus != rsFound && item.ReboundStatus != rsReboundFound)
        continue;
      item.ReboundStatus = item.ReboundStatus == rsFound ? rsDone : rsReboundDone;
      std::string base = item.GeneratedBase;
      // These suffixes belong to features that start from capitals, so the base is switched to the
      // other case: "A" with "c2sc" becomes "a.c2sc" if the font has a mapped "a". Mixed or
      // caseless bases stay as they are.
      if (item.GeneratedSuffix == "c2sc" || item.GeneratedSuffix == "c2pc") {
        const TGlyphNameExtendedInfo info = GetGlyphNameInfo(base);
        if (info.GNCase == gncUpper || info.GNCase == gncLower)
          base = info.GNOtherCase;
      }
      const std::string name = item.GeneratedSuffix.empty() ? base : base + "." + item.GeneratedSuffix;
      newNames->SetNewName(item.Glyph->GlyphIndex(), name);
      changed = true;
    }
  }
  // Whatever is still unnamed gets its old name back (or glyph<index>).
  for (int32_t i = 0; i < newNames->Count(); ++i) {
    TNewName& entry = newNames->Items(i);
    if (entry.Glyph().Name().empty())
      entry.SetNewName(entry.OriginalName());
  }
  for (int32_t i = 0; i < items->Count(); ++i)
    if (items->Items(i).Glyph->Name() == newNames->Items(items->Items(i).Glyph->GlyphIndex()).OriginalName())
      items->Items(i).ReboundStatus = rsRebound;
  // The items were constructed with *newNames, so they are handed over before it.
  TGarbageCollector::Collect(std::move(items));
  TGarbageCollector::Collect(std::move(newNames));
}

// Returns a free name without assigning it; the caller has to set it. A name held only by aGlyph
// itself counts as free.
std::string TFontContainer::ForceUniqueGlyphName(const TGlyphContainer* aGlyph, std::string_view aName) {
  std::string name(aName);
  if (name.empty())
    name = Format("Glyph.%.3d", {aGlyph ? aGlyph->GlyphIndex() : 0});
  TGlyphContainer* other = nullptr;
  if (!GlyphByNameEx(name, aGlyph, other) || other == aGlyph)
    return name;
  std::string stem = name;
  int32_t counter = 0;
  // An existing three-digit suffix is counted on instead of being extended: if "A.002" is taken,
  // the next try is "A.003", while a taken "A" leads to "A.001". "A.000" is not treated as
  // numbered and continues as "A.000.001".
  if (name.size() >= 4 && name[name.size() - 4] == '.') {
    const std::string_view digits = std::string_view(name).substr(name.size() - 3);
    int32_t n = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + 3, n);
    if (error == std::errc() && end == digits.data() + 3 && n > 0) {
      stem = name.substr(0, name.size() - 4);
      counter = n;
    }
  }
  std::string candidate;
  // nullptr is passed here so that the glyph's own present name also counts as taken.
  do
    candidate = Format("%s.%.3d", {stem, ++counter});
  while (GlyphByNameEx(candidate, nullptr, other));
  return candidate;
}

// Works in two passes. The first settles glyphs with a usable name of their own or one from
// GenerateGlyphNameBasic; the second names the rest from their components, whose names should be
// settled by then. Swapping the passes would build ligature names from unsettled parts.
void TFontContainer::ForceBasicUniqueGlyphNames() {
  UpdateIndexes();
  TUniqueNameList used;
  std::vector<bool> named(fGlyphs.size());
  for (int32_t i = 0; i < Count(); ++i) {
    TGlyphContainer& glyph = *fGlyphs[size_t(i)];
    std::string name(TrimName(glyph.Name()));
    glyph.SetName(name);
    if (!Usable(name))
      name = GenerateGlyphNameBasic(i);
    if (Usable(name)) {
      glyph.SetName(used.ForceUniqueName(name));
      named[size_t(i)] = true;
    }
  }
  for (int32_t i = 0; i < Count(); ++i) {
    if (named[size_t(i)])
      continue;
    TGlyphContainer& glyph = *fGlyphs[size_t(i)];
    std::string name = GenerateGlyphNameBasicCo(i);
    // Fallbacks in order: the release name cut to 63 characters, then "glyph" with the index,
    // which cannot be empty.
    if (!Usable(name))
      name = glyph.ReleaseName().substr(0, 63);
    if (!Usable(name))
      name = Format("%s%d", {std::string("glyph"), i});
    glyph.SetName(used.ForceUniqueName(name));
  }
}

// Drops the characters CFFAllowed rejects, so "A(1)" becomes "A1", then resolves the duplicates
// this may create. The feature set is processed last, when the glyph names are final.
void TFontContainer::ForceValidNames() {
  UpdateIndexes();
  for (const auto& glyph : fGlyphs) {
    std::string name;
    for (char c : glyph->Name())
      if (CFFAllowed(c))
        name += c;
    if (name.empty())
      name = Format("Glyph.%.3d", {glyph->GlyphIndex()});
    glyph->SetName(name);
  }
  // Glyphs with code points keep their names in preference.
  std::set<std::string> used;
  auto makeUnique = [&](TGlyphContainer& aGlyph) {
    std::string name = aGlyph.Name();
    // The suffix is appended to the unchanged glyph name, so three glyphs named "a" become "a",
    // "a.1" and "a.2", not "a.1.1".
    for (int32_t n = 1; used.count(name); ++n)
      name = Format("%s.%d", {aGlyph.Name(), n});
    aGlyph.SetName(name);
    used.insert(name);
  };
  for (const auto& glyph : fGlyphs)
    if (glyph->IsMapped())
      makeUnique(*glyph);
  for (const auto& glyph : fGlyphs)
    if (!glyph->IsMapped())
      makeUnique(*glyph);
  fFeatureSet->ForceValidNames();
}

// New names are collected first and set after the loop, so each one is derived while the glyphs
// still carry their old names. names runs parallel to fGlyphs, with exactly one entry per glyph.
void TFontContainer::ForceValidPostScriptNames(bool aAsCFF) {
  UpdateIndexes();
  std::vector<std::string> names;
  std::set<std::string> used;
  bool notdefSeen = false;
  int32_t unnamed = 0;
  for (const auto& glyph : fGlyphs) {
    std::string name;
    // Only the first ".notdef" bypasses the conversion; later ones are treated like other names
    // and made unique.
    if (!notdefSeen && glyph->Name() == ".notdef") {
      name = ".notdef";
      notdefSeen = true;
    } else {
      name = fIsSymbol ? MakeValidGlyphName(glyph->Name()) : glyph->ReleaseName();
      if (aAsCFF)
        name = MakeValidPostScriptName(name);
    }
    if (name.empty())
      name = Format("_%d", {++unnamed});
    if (used.count(name)) {
      std::string candidate;
      for (int32_t n = 1;; ++n) {
        candidate = Format("%s.%d", {name, n});
        if (!used.count(candidate))
          break;
      }
      name = candidate;
    }
    used.insert(name);
    names.push_back(name);
  }
  for (size_t i = 0; i < fGlyphs.size(); ++i)
    fGlyphs[i]->SetName(names[i]);
}

// Writes one "code;name" line per character, such as "0041;A". Left out are unnamed glyphs, names
// that merely repeat the code as uniXXXX, control codes below 32 and the private use range E000 to
// F8FF.
void TFontContainer::StoreCodepointGlyphNamePairs(const std::string& aFilename) {
  std::string text;
  for (int32_t i = 0; i < fCharacters->Count(); ++i) {
    const TCharacterContainer& entry = fCharacters->GetItem(i);
    const std::string& name = entry.Glyph().Name();
    const int64_t cp = entry.Codepoint();
    if (name.empty() || name == Format("uni%.4X", {cp}) || cp < 32 || (cp >= 0xE000 && cp <= 0xF8FF))
      continue;
    text += Format("%.4X;%s", {cp, name}) + "\n";
  }
  std::ofstream out(aFilename, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so the check that follows also catches write errors that appear
  // only then, not just a failed open.
  out.close();
  if (!out)
    RaiseError("Cannot create file \"%s\"", {aFilename});
}

// Counts the definitions whose glyph is missing if aKeepMissing is true, or present if it is
// false; definitions without a glyph name count in both cases. aStrings is changed only when
// aRanges and aUpdateInput are both set and the expansion altered something.
int32_t TFontContainer::CheckGlyphDefinitions(std::vector<std::string>& aStrings, bool aUpdateInput,
                                              bool aKeepMissing, bool aRanges) {
  std::vector<std::string> lines = aStrings;
  if (aRanges) {
    lines.clear();
    ExpandGlyphNameLoops(aStrings, lines);
    if (aUpdateInput && lines != aStrings)
      aStrings = lines;
  }
  int32_t count = 0;
  for (const std::string& line : lines) {
    const TLigatureDefinition definition(line);
    TGlyphContainer* glyph = nullptr;
    if (definition.GlyphName().empty() || GlyphByName(definition.GlyphName(), glyph) != aKeepMissing)
      ++count;
  }
  return count;
}

// Builds a glyph from a definition, either as a new one inserted at aIndex or by replacing the
// outline of the one already there. An existing glyph keeps its name and mapping, but its outline
// is cleared even if the definition lists no components.
TGlyphContainer& TFontContainer::DoAddGlyphByDefinition(std::string_view aDefinition, int32_t aIndex, bool aNew) {
  const TLigatureDefinition definition(aDefinition);
  TGlyphContainer* glyph = nullptr;
  if (aNew) {
    glyph = &InsertGlyph(aIndex);
    // Insertion shifts the glyphs behind aIndex, so the indexes are refreshed before the lookups
    // and GlyphIndex below depend on them.
    UpdateIndexes();
    glyph->SetName(definition.GlyphName());
    glyph->SetAutoAttach(!definition.Components().empty());
    if (const TAdobeGlyphList* list = GlyphNameList()) {
      const int32_t cp = list->FindCodePointByName(definition.GlyphName());
      TGlyphContainer* mapped = nullptr;
      // A code point that already has a glyph is not taken over; the new glyph then keeps the
      // defined name and gets no mapping here.
      if (cp >= 0 && !GlyphByCodepoint(cp, mapped)) {
        glyph->SetName(list->NameForCodePoint(cp));
        AddCharacter(cp, glyph->GlyphIndex());
      }
    }
  } else
    glyph = &Glyphs(aIndex);
  if (TGlyphLayerMaster* layer = glyph->Layers().DefaultMaster()) {
    layer->Outline().Clear();
    if (!definition.Components().empty()) {
      for (const std::string& name : definition.Components()) {
        TGlyphContainer* component = nullptr;
        // Components that cannot be resolved are left out silently, so the composite may have
        // fewer members than the definition.
        if (GlyphFromDefinition(name, component))
          layer->Outline().AddGlyphMember(*component);
      }
      glyph->SetOTType2BasedOnCompositeMembers();
      glyph->DoPositionGlyphMembers();
    }
  }
  bool hasComponent = false;
  if (TOutlineBase* outline = glyph->MainOutlineBase())
    for (int32_t i = 0; i < outline->Elements().Count() && !hasComponent; ++i)
      hasComponent = outline->Elements()[i].AsComponent() != nullptr;
  // Without components there is nothing to take a width from, so base and ligature glyphs get 0.8
  // em: 800 at 1000 units per em, 1638 at 2048. The type is calculated first because the choice
  // depends on it.
  if (!hasComponent) {
    glyph->InitOTTypeCalc(true);
    const TGlyphOpenTypeType used = glyph->OTTypeUsed();
    if (used == gotBase || used == gotLigature)
      if (TGlyphLayerMaster* layer = glyph->Layers().DefaultMaster())
        layer->Metrics().InitAW(double(RoundToInt(0.8 * UnitsPerEm())));
  }
  return *glyph;
}

} // namespace qv::fontengine
