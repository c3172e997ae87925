#pragma once
// Glyph names read as production names: ligature components joined by "_",
// an optional script after "-", feature suffixes after "." (f_f_i.liga,
// a-cy.sc.alt), with the composers and edits the naming code shares, and the
// glyph definition "f_f_i=f+f+i".
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fontengine {

// The list items of a text split at a delimiter; blanks (1..32) also
// separate items, a quoted item may hold them, "a__b" gives an empty middle
// item and a delimiter at the end a trailing empty item.
std::vector<std::string> SplitNameItems(std::string_view aText, char aDelimiter);

class TComplexGlyphName {
public:
  explicit TComplexGlyphName(std::string_view aName);

  // Base, then "-" and the script, then "." and the suffix, each when not empty.
  static std::string ToGlyphName(std::string_view aBase, std::string_view aScript, std::string_view aSuffix);

  const std::string& Name() const { return fName; }
  std::string Base() const;
  void SetBase(std::string_view aBase);
  const std::string& Script() const { return fScript; }
  void SetScript(std::string aScript) { fScript = std::move(aScript); }
  std::string Suffixes() const;
  std::vector<std::string>& Ligatures() { return fLigatures; }
  const std::vector<std::string>& Ligatures() const { return fLigatures; }
  std::vector<std::string>& SuffixList() { return fSuffixes; }
  const std::vector<std::string>& SuffixList() const { return fSuffixes; }

  std::string GlyphName() const;
  std::string GlyphNameWithoutSuffix() const;
  std::string GlyphNameWithoutLastSuffix() const;
  // All suffixes but the last joined with "."; empty with fewer than two.
  std::string SuffixesWithoutLast() const;
  std::string LigatureWithoutSuffix(int32_t aIndex) const;
  std::string LigatureWithSuffix(int32_t aIndex) const;
  bool GlyphIsBasicScript() const { return fScript.empty(); }
  bool ContainsSuffix(std::string_view aSuffix) const;
  bool HasCapSuffix() const;
  std::string LastSuffix() const;
  // The first occurrence of the suffix is the last suffix.
  bool LastSuffixEquals(std::string_view aSuffix) const;

  bool RemoveSuffix(std::string_view aSuffix);
  void RemoveLastSuffix();
  // Removes the suffix and every suffix after it.
  bool TrimSuffixes(std::string_view aSuffix);
  void ReverseLigatures();
  // With exactly one component longer than aPart and ending with it, cuts it off.
  bool BaseRemoveTail(std::string_view aPart);
  // Joins another name: its components appended, its new suffixes appended,
  // its script taken when this name has none; false (nothing changed) when
  // both have different scripts.
  bool AddGlyph(std::string_view aName);
  // Replaces components written as code points (uni00660069, u1F600) by the
  // default names of their code points; false and nothing changed when a
  // component names none or a code point has no default name.
  bool ExpandLigatures();
  // The first component's lower-case letter replaced by its upper-case
  // form's default name (i.dotaccent gives Idotaccent).
  bool ToUpperCase();

private:
  std::string fName;
  std::string fScript;
  std::vector<std::string> fLigatures;
  std::vector<std::string> fSuffixes;
};

// "name=comp1+comp2": the glyph's name and its components (trimmed); a
// definition without "=" has no components.
class TLigatureDefinition {
public:
  explicit TLigatureDefinition(std::string_view aDefinition);
  const std::string& GlyphName() const { return fGlyphName; }
  const std::vector<std::string>& Components() const { return fComponents; }

private:
  std::string fGlyphName;
  std::vector<std::string> fComponents;
};

// A name split once into base, script and the whole suffix text.
struct TGlyphNameBaseSuffix {
  std::string Name;
  std::string Base;
  std::string Script;
  std::string SuffixHa;

  static TGlyphNameBaseSuffix FromGlyphName(std::string_view aName);
  static std::string ToGlyphName(std::string_view aBase, std::string_view aScript, std::string_view aSuffix) {
    return TComplexGlyphName::ToGlyphName(aBase, aScript, aSuffix);
  }
  std::string GlyphName() const { return ToGlyphName(Base, Script, SuffixHa); }
  std::string GlyphNameWithoutSuffix() const { return ToGlyphName(Base, Script, {}); }
  std::string GlyphNameWithAdditionalSuffix(std::string_view aSuffix) const;
  std::string ExtendBase(std::string_view aExtension) const;
  bool HasSuffix(std::string_view aSuffix) const;
  bool HasCapSuffix() const;
  bool BaseEndsWithComb() const;
};

// A name split at its first ".": Suffix keeps that ".".
struct TGlyphNameAndSuffix {
  std::string Name;
  std::string Suffix;

  static TGlyphNameAndSuffix FromGlyphName(std::string_view aName);
};

} // namespace qv::fontengine
