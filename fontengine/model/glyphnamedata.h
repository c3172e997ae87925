#pragma once
// What automatic glyph naming works on for one run: the substitutions that
// produce an unmapped glyph (its naming sources, filled by the layout
// model), each glyph's name before and after the run, and the list that
// keeps names unique within 63 characters.
#include "fontengine/model/glyphlists.h"
#include "fontengine/model/glyphnameparsing.h"
#include "fontengine/model/ownedlist.h"
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::fontengine {

class TGlyphContainer;
class TNewNames;

// A proposed name.
struct TGlyphNameInfo {
  bool Valid = false;
  std::string Base;
  std::string Suffix;
};

// One substitution producing the glyph: the source glyph of a single
// substitution, or the components of a ligature, in order.
class TGNDSubst : public TObjectEx {
public:
  TGlyphContainerList Glyphs;
  bool Single = false;
  std::string Suffix;

  TGlyphNameInfo NameFromSingle() const;
  TGlyphNameInfo NameFromLigature() const;
};

enum TReboundStatus : uint8_t { rsIdle, rsFound, rsDone, rsRebound, rsReboundFound, rsReboundDone };

class TGlyphNameData : public TObjectEx {
public:
  TGlyphNameData(TNewNames& aNewNames, TGlyphContainer& aGlyph) : Glyph(&aGlyph), fNewNames(aNewNames) {}

  TNewNames& NewNames() const { return fNewNames; }
  int32_t Count() const { return fList.Count(); }
  TGNDSubst& Items(int32_t aIndex) const { return fList.Items(aIndex); }
  TGNDSubst& AddFromSingle();
  TGNDSubst& AddFromLigature();
  // The suffix of every source added since the previous call.
  void SetSuffix(std::string_view aSuffix);
  // By the rank of the suffix (liga first, unlisted ones after the listed,
  // aalt last), ties by the suffix text.
  void SortByPreferredPrefix();
  void SetGeneratedName(std::string_view aBase, std::string_view aSuffix);
  bool AllowNameFrom() const;
  bool NameFromSubstitute();
  bool NameFromLigature();

  TGlyphContainer* Glyph;
  bool GlyphNameGenerated = false;
  std::string GeneratedBase;
  std::string GeneratedSuffix;
  TReboundStatus ReboundStatus = rsIdle;

private:
  template <class F>
  bool NameFrom(F aPropose);

  TNewNames& fNewNames;
  TOwnedList<TGNDSubst> fList;
  int32_t fLastSuffixIndex = -1;
};

class TGlyphNameList : public TOwnedList<TGlyphNameData> {};

// Names made unique by numbering: name, name.1, name.2 ... never longer
// than 63 characters.
class TUniqueNameList {
public:
  bool Contains(std::string_view aName) const { return fNames.find(std::string(aName)) != fNames.end(); }
  void Add(std::string_view aName) { fNames.emplace(std::string(aName), 0); }
  int32_t Count() const { return static_cast<int32_t>(fNames.size()); }
  std::string ForceUniqueName(std::string_view aName);

private:
  // Ordinal, case-sensitive; the number last used for the name.
  std::map<std::string, int32_t, std::less<>> fNames;
};

class TNewName : public TObjectEx {
public:
  TNewName(TNewNames& aParent, TGlyphContainer& aGlyph);

  TGlyphContainer& Glyph() const { return *fGlyph; }
  const TGlyphNameBaseSuffix& Original() const { return fOriginal; }
  const std::string& OriginalName() const { return fOriginalName; }
  std::string NewName() const;
  // Empty gives "glyph" and the index; made unique and set on the glyph.
  void SetNewName(std::string_view aValue);

  bool Smart = false;

private:
  TNewNames& fParent;
  TGlyphContainer* fGlyph;
  std::string fOriginalName;
  TGlyphNameBaseSuffix fOriginal;
};

class TNewNames : public TOwnedList<TNewName> {
public:
  TUniqueNameList& UniqueNames() { return fUniqueNames; }
  TNewName& AddFromGlyph(TGlyphContainer& aGlyph);
  // Only for a glyph that has no name yet.
  void AssignNewName(int32_t aIndex, std::string_view aName, bool aSmart);
  void SetNewName(int32_t aIndex, std::string_view aName) { AssignNewName(aIndex, aName, false); }
  void SetNewNameSmart(int32_t aIndex, std::string_view aName) { AssignNewName(aIndex, aName, true); }
  void ProcessSmartOnes();
  // Unnamed glyphs whose old name was aOld plus a suffix follow aNew.
  void SetBase(std::string_view aOld, std::string_view aNew);
  void SetNewAsOriginal(int32_t aIndex);
  void Delete(int32_t aIndex) {
    TOwnedList::Delete(aIndex);
    fSuffixedCount = -1;
  }
  void Clear() {
    TOwnedList::Clear();
    fSuffixedCount = -1;
  }

private:
  TUniqueNameList fUniqueNames;
  // The entries whose original name has a suffix, by its base and script,
  // in list order: SetBase's candidates, found without a pass over every
  // entry (a font of 65,000 glyphs named by ProcessSmartOnes would take
  // minutes). Made again when entries were added or removed.
  std::map<std::pair<std::string, std::string>, std::vector<int32_t>> fSuffixed;
  int32_t fSuffixedCount = -1;
};

} // namespace qv::fontengine
