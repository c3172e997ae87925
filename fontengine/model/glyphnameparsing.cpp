/*
 * Splits glyph names of the form base, "-" script, "." suffixes into parts, edits the parts and
 * joins them again. TComplexGlyphName also splits the base at "_" into ligature components and the
 * suffixes into single items, while TGlyphNameBaseSuffix keeps both as whole strings. The edits
 * work on the parts, and GlyphName rebuilds the text from them. Expansion and upper-casing go
 * through code points and back to names, and leave the object unchanged when a lookup fails.
 */
#include "fontengine/model/glyphnameparsing.h"

#include "fontengine/base/glyphnames.h"
#include "fontengine/base/lists.h"
#include "fontengine/base/unicodenames.h"
#include "foundation/rtl/sysutils.h"

#include <algorithm>
#include <array>

namespace qv::fontengine {

namespace {

// Matched against whole suffix items, so "sc" is found in "a.sc.ss01" but not in "a.sc2".
constexpr std::array<std::string_view, 6> kCapSuffixes = {"c2sc", "smcp", "c2pc", "pcap", "pc", "sc"};

// Joins at most aCount items; SuffixesWithoutLast passes one less than the size to drop the last.
std::string Join(const std::vector<std::string>& aItems, size_t aCount, char aDelimiter) {
  std::string out;
  for (size_t i = 0; i < aCount && i < aItems.size(); ++i) {
    if (i)
      out += aDelimiter;
    out += aItems[i];
  }
  return out;
}

bool HasCap(const std::vector<std::string>& aSuffixes) {
  for (const std::string& s : aSuffixes)
    if (std::find(kCapSuffixes.begin(), kCapSuffixes.end(), s) != kCapSuffixes.end())
      return true;
  return false;
}

std::vector<std::string>::const_iterator FindItem(const std::vector<std::string>& aItems, std::string_view aItem) {
  return std::find(aItems.begin(), aItems.end(), aItem);
}

const std::string& ItemAt(const std::vector<std::string>& aItems, int32_t aIndex) {
  if (aIndex < 0 || static_cast<size_t>(aIndex) >= aItems.size())
    throw EArgumentOutOfRangeException("Argument out of range");
  return aItems[static_cast<size_t>(aIndex)];
}

} // namespace

std::vector<std::string> SplitNameItems(std::string_view aText, char aDelimiter) {
  return SplitDelimitedText(aText, aDelimiter, '"', false);
}

// "lam_alef-ar.init.ss01" gives components "lam" and "alef", script "ar" and suffixes "init" and
// "ss01".
TComplexGlyphName::TComplexGlyphName(std::string_view aName) : fName(Trim(aName)) {
  // A leading underscore is not a ligature separator. Such a name stays unparsed, so its parts,
  // and the GlyphName built from them, are empty.
  if (fName.empty() || fName.front() == '_')
    return;
  std::string_view rest = fName;
  // The suffixes are cut off first, so that a dash or underscore inside them is not taken for a
  // separator: "a.b-c" has no script.
  if (const size_t dot = rest.find('.'); dot != std::string_view::npos) {
    fSuffixes = SplitNameItems(rest.substr(dot + 1), '.');
    rest = rest.substr(0, dot);
  }
  if (const size_t dash = rest.find('-'); dash != std::string_view::npos) {
    fScript = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
  }
  fLigatures = SplitNameItems(rest, '_');
}

std::string TComplexGlyphName::ToGlyphName(std::string_view aBase, std::string_view aScript, std::string_view aSuffix) {
  // The separators are written only for parts that are present, so an empty script or suffix
  // leaves no stray "-" or ".".
  std::string out(aBase);
  if (!aScript.empty())
    out.append("-").append(aScript);
  if (!aSuffix.empty())
    out.append(".").append(aSuffix);
  return out;
}

std::string TComplexGlyphName::Base() const { return Join(fLigatures, fLigatures.size(), '_'); }

void TComplexGlyphName::SetBase(std::string_view aBase) { fLigatures = SplitNameItems(aBase, '_'); }

std::string TComplexGlyphName::Suffixes() const { return Join(fSuffixes, fSuffixes.size(), '.'); }

std::string TComplexGlyphName::GlyphName() const { return ToGlyphName(Base(), fScript, Suffixes()); }

std::string TComplexGlyphName::GlyphNameWithoutSuffix() const { return ToGlyphName(Base(), fScript, {}); }

std::string TComplexGlyphName::SuffixesWithoutLast() const {
  return fSuffixes.size() < 2 ? std::string() : Join(fSuffixes, fSuffixes.size() - 1, '.');
}

std::string TComplexGlyphName::GlyphNameWithoutLastSuffix() const {
  return ToGlyphName(Base(), fScript, SuffixesWithoutLast());
}

// The script belongs to the whole name, so each component gets it: item 1 of "lam_alef-ar.init" is
// "alef-ar". An index outside the components throws.
std::string TComplexGlyphName::LigatureWithoutSuffix(int32_t aIndex) const {
  return ToGlyphName(ItemAt(fLigatures, aIndex), fScript, {});
}

std::string TComplexGlyphName::LigatureWithSuffix(int32_t aIndex) const {
  return ToGlyphName(ItemAt(fLigatures, aIndex), fScript, Suffixes());
}

bool TComplexGlyphName::ContainsSuffix(std::string_view aSuffix) const {
  return FindItem(fSuffixes, aSuffix) != fSuffixes.end();
}

bool TComplexGlyphName::HasCapSuffix() const { return HasCap(fSuffixes); }

std::string TComplexGlyphName::LastSuffix() const { return fSuffixes.empty() ? std::string() : fSuffixes.back(); }

bool TComplexGlyphName::LastSuffixEquals(std::string_view aSuffix) const {
  return !fSuffixes.empty() && FindItem(fSuffixes, aSuffix) == fSuffixes.end() - 1;
}

// Removes the first match only; a repeated suffix keeps its later copies.
bool TComplexGlyphName::RemoveSuffix(std::string_view aSuffix) {
  const auto it = FindItem(fSuffixes, aSuffix);
  if (it == fSuffixes.end())
    return false;
  fSuffixes.erase(it);
  return true;
}

void TComplexGlyphName::RemoveLastSuffix() {
  if (!fSuffixes.empty())
    fSuffixes.pop_back();
}

bool TComplexGlyphName::TrimSuffixes(std::string_view aSuffix) {
  const auto it = FindItem(fSuffixes, aSuffix);
  if (it == fSuffixes.end())
    return false;
  // Drops the match and everything behind it: trimming "ss01" from "a.sc.ss01.alt" leaves "a.sc".
  fSuffixes.erase(it, fSuffixes.end());
  return true;
}

void TComplexGlyphName::ReverseLigatures() { std::reverse(fLigatures.begin(), fLigatures.end()); }

bool TComplexGlyphName::BaseRemoveTail(std::string_view aPart) {
  if (fLigatures.size() != 1)
    return false;
  std::string& base = fLigatures.front();
  // The base must be longer than the tail, so it never becomes empty: "acutecomb" without "comb"
  // is "acute", while "comb" alone is refused.
  if (base.size() <= aPart.size() || !std::string_view(base).ends_with(aPart))
    return false;
  base.resize(base.size() - aPart.size());
  return true;
}

bool TComplexGlyphName::AddGlyph(std::string_view aName) {
  const TComplexGlyphName other(aName);
  // Two different scripts cannot share one name. The test comes before any change, so a refusal
  // leaves this name as it was.
  if (!fScript.empty() && !other.fScript.empty() && fScript != other.fScript)
    return false;
  if (fScript.empty())
    fScript = other.fScript;
  // Adding "alef-ar.fina" to "lam-ar.init" gives "lam_alef-ar.init.fina"; a suffix already present
  // is not repeated.
  for (const std::string& s : other.fSuffixes)
    if (!ContainsSuffix(s))
      fSuffixes.push_back(s);
  fLigatures.insert(fLigatures.end(), other.fLigatures.begin(), other.fLigatures.end());
  return true;
}

// Replaces each component by the names of the code points it stands for, so one component can
// become several. The new names are gathered first and the parts replaced only when every lookup
// succeeded.
bool TComplexGlyphName::ExpandLigatures() {
  std::vector<TGlyphNameBaseSuffix> names;
  TIntegerList codePoints;
  for (int32_t i = 0; i < static_cast<int32_t>(fLigatures.size()); ++i) {
    // The script is part of the lookup, as the same base can mean another character in another
    // script.
    if (!CodePointsFromGlyphName(LigatureWithoutSuffix(i), codePoints) || codePoints.Count() == 0)
      return false;
    for (int32_t k = 0; k < codePoints.Count(); ++k) {
      const std::string name = GlyphNameForCodePoint(codePoints[k]);
      if (name.empty())
        return false;
      names.push_back(TGlyphNameBaseSuffix::FromGlyphName(name));
    }
  }
  // The old script was already used in the lookups, so it is replaced by the first script among
  // the new names. Existing suffixes stay, and those of the new names go behind them.
  fLigatures.clear();
  fScript.clear();
  for (const TGlyphNameBaseSuffix& name : names) {
    fLigatures.push_back(name.Base);
    if (fScript.empty())
      fScript = name.Script;
    if (!name.SuffixHa.empty())
      fSuffixes.push_back(name.SuffixHa);
  }
  return true;
}

// Changes only the first component, and only if it is a lowercase letter with an uppercase mapping
// and a name for the result.
bool TComplexGlyphName::ToUpperCase() {
  if (fLigatures.empty())
    return false;
  const int32_t codePoint = CodePointFromGlyphName(LigatureWithoutSuffix(0));
  if (!IsValidUnicodeScalar(codePoint))
    return false;
  const TUnicodeMapping* info = UnicodeNames().GetUnicodeCodePointInfo(codePoint);
  if (!info || info->GeneralCategory != gcLowercaseLetter || info->UppercaseMapping < 0)
    return false;
  const std::string upper = GlyphNameForCodePoint(info->UppercaseMapping);
  if (upper.empty())
    return false;
  // Only the base of the new name is taken; the script and suffixes of this name stay.
  fLigatures.front() = TGlyphNameBaseSuffix::FromGlyphName(upper).Base;
  // The dot moves from the suffix into the name, so "i.dotaccent.sc" becomes "Idotaccent.sc".
  if (fLigatures.front() == "I" && !fSuffixes.empty() && fSuffixes.front() == "dotaccent") {
    fSuffixes.erase(fSuffixes.begin());
    fLigatures.assign(1, "Idotaccent");
  }
  return true;
}

TLigatureDefinition::TLigatureDefinition(std::string_view aDefinition) : fGlyphName(Trim(aDefinition)) {
  // Text without "=" is a plain glyph name with no components.
  const size_t eq = fGlyphName.find('=');
  if (eq == std::string::npos)
    return;
  // "f_i = f + i" gives the name "f_i" and components "f" and "i". The components must be read
  // before the next statement cuts the text they come from.
  for (std::string& part : SplitNameItems(std::string_view(fGlyphName).substr(eq + 1), '+'))
    fComponents.emplace_back(Trim(part));
  fGlyphName = std::string(Trim(std::string_view(fGlyphName).substr(0, eq)));
}

// "lam_alef-ar.init.ss01" gives base "lam_alef", script "ar" and suffix "init.ss01". The text is
// not trimmed, and a name that starts with a dot has an empty base.
TGlyphNameBaseSuffix TGlyphNameBaseSuffix::FromGlyphName(std::string_view aName) {
  TGlyphNameBaseSuffix out;
  out.Name = std::string(aName);
  std::string_view head = aName;
  if (const size_t dot = aName.find('.'); dot != std::string_view::npos) {
    out.SuffixHa = std::string(aName.substr(dot + 1));
    head = aName.substr(0, dot);
  }
  const size_t dash = head.find('-');
  // Without a dash the length is npos, which takes the whole head.
  out.Base = std::string(head.substr(0, dash));
  if (dash != std::string_view::npos)
    out.Script = std::string(head.substr(dash + 1));
  return out;
}

std::string TGlyphNameBaseSuffix::GlyphNameWithAdditionalSuffix(std::string_view aSuffix) const {
  return GlyphName() + "." + std::string(aSuffix);
}

std::string TGlyphNameBaseSuffix::ExtendBase(std::string_view aExtension) const {
  // The extension goes before script and suffix: "e-cy.sc" with "acute" becomes "eacute-cy.sc".
  return ToGlyphName(Base + std::string(aExtension), Script, SuffixHa);
}

bool TGlyphNameBaseSuffix::HasSuffix(std::string_view aSuffix) const {
  const std::vector<std::string> parts = SplitNameItems(SuffixHa, '.');
  return FindItem(parts, aSuffix) != parts.end();
}

bool TGlyphNameBaseSuffix::HasCapSuffix() const { return HasCap(SplitNameItems(SuffixHa, '.')); }

bool TGlyphNameBaseSuffix::BaseEndsWithComb() const {
  // At least one character must precede "comb", so a base that is just "comb" does not count.
  return Base.size() >= 5 && std::string_view(Base).ends_with("comb");
}

TGlyphNameAndSuffix TGlyphNameAndSuffix::FromGlyphName(std::string_view aName) {
  TGlyphNameAndSuffix out;
  const size_t dot = aName.find('.');
  out.Name = std::string(aName.substr(0, dot));
  // The suffix keeps its dot, so "a.sc" splits into "a" and ".sc", and joining both gives the
  // input back.
  if (dot != std::string_view::npos)
    out.Suffix = std::string(aName.substr(dot));
  return out;
}

} // namespace qv::fontengine
