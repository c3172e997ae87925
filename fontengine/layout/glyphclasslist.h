#pragma once
// Every glyph class of one layout model, with the built-in class0 that
// stands for the glyphs a rule lists nowhere else. Single glyphs become
// single-glyph classes here; a fast mode finds them through a table.
#include "fontengine/layout/glyphclass.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qv::fontengine {

class TOTLFExplorerGroup;

enum TGlyphClassCleanFlag : uint8_t { gcfDeleteMarked, gcfSingleOnly, gcfEmpty };
using TGlyphClassCleanFlags = TEnumSet<TGlyphClassCleanFlag>;

class TGlyphClassList : public TFeatureSetObjectList<TGlyphClass> {
public:
  TGlyphClassList(TOpenTypeFeatureSet& aFeatureSet, bool aOwnsObjects);
  ~TGlyphClassList() override;

  TGlyphClass& Class0() const { return *fClass0; }
  int32_t NonAutoCount() const;
  bool IsReadOnly() const { return fIsReadOnly; }
  void SetIsReadOnly(bool aValue) { fIsReadOnly = aValue; }
  // -1 is class0.
  TGlyphClass& GetItem(int32_t aIndex) const { return aIndex == -1 ? *fClass0 : Items(aIndex); }
  // Puts the class at the index; the class there before is freed.
  void SetItem(int32_t aIndex, std::unique_ptr<TGlyphClass> aClass);

  std::unique_ptr<TGlyphClass> AddGlyphClass(TGlyphClassSource aSource, std::string_view aName);
  void Assign(const TGlyphClassList& aSource);
  void Merge(const TGlyphClassList& aSource);
  void AssignByRef(const TGlyphClassList& aList);
  void AssignReferenced(const TGlyphClassList& aList);

  bool FindByGlyph(const TGlyphContainer& aGlyph, TGlyphClass*& aClass) const;
  bool FindByGlyphId(int32_t aGlyphIndex, TGlyphClass*& aClass) const;
  bool FindByGlyphName(std::string_view aName, TGlyphClass*& aClass) const;
  TGlyphClass* FindClassByGlyph(const TGlyphContainer& aGlyph) const;
  TGlyphClass& ForceByGlyph(TGlyphContainer& aGlyph);
  TGlyphClass& ForceByGlyphId(int32_t aGlyphIndex);
  void ForceByGlyphIds(const TGlyphIdList& aGlyphs, TGlyphClass*& aClass);
  bool ForceByGlyphName(std::string_view aName, TGlyphClass*& aClass);
  bool FindByClass(const TGlyphClass& aClass, TGlyphClass*& aFound) const;
  // Appends the class (true) or replaces it by an equal existing one (false).
  bool ForceByClass(std::unique_ptr<TGlyphClass>& aClass, TGlyphClass*& aResult);

  TGlyphClass* GetClassByName(std::string_view aName) const;
  TGlyphClass* GetClassByFullName(std::string_view aText) const;
  TGlyphClass* GetClassByNameCI(std::string_view aName) const;
  TGlyphClass& ForceByName(std::string_view aName);
  bool ForceFullByName(std::string_view aText, TGlyphClass*& aClass);
  // The class at the position of the other (renumbered) class's id.
  TGlyphClass& GetClass(const TGlyphClass& aClass) const { return GetItem(aClass.Id234()); }

  void CreateUniqueName(TGlyphClass& aClass, std::string_view aPrefix, int32_t* aCounter = nullptr);
  void CreateUniqueAutoClassName(TGlyphClass& aClass, std::string_view aPrefix);
  void CreateUniqueContextClassName(TGlyphClass& aClass) { CreateUniqueName(aClass, "CG_"); }
  void CreateUniqueM2XClassName(TGlyphClass& aClass, bool aMarkToBase, bool aBase);
  void ForceUniqueCI();
  void ForceValidNames();

  // The number of glyphs over all classes.
  int32_t GetCount() const;
  void ReferenceClasses(bool) { ReferenceItems(); }
  void RemoveUnreferenced(TGlyphClass& aClass);
  void CalculateClassDeletionFlags();
  void CleanClasses(TGlyphClassCleanFlags aFlags);

  void RebuildSingles();
  // An explorer node for every class but the single-glyph ones that holds the glyph.
  void BuildExplorer(TOTLFExplorerGroup& aGroup, const TGlyphContainer& aGlyph) const;
  void BeginFastGlyphId();
  void EndFastGlyphId() { --fSinglesInSync; }
  bool IsInFastGlyphId() const { return fSinglesInSync > 0; }

  void LoadFromProjectStream(TStream& aStream, uint32_t aVersion) override;
  void SaveToProjectStream(TStream& aStream) const override;
  void SaveToUndoStream(TStream& aStream) const override;
  void LoadFromUndoStream(TStream& aStream) override;

  int32_t fM2BBCounter = 0;
  int32_t fM2BMCounter = 0;
  int32_t fM2MBCounter = 0;
  int32_t fM2MMCounter = 0;

private:
  TGlyphClass& AppendSingle(TGlyphContainer& aGlyph);

  std::unique_ptr<TGlyphClass> fClass0;
  int32_t fSinglesInSync = 0;
  std::unique_ptr<std::array<TGlyphClass*, 65536>> fSingles;
  bool fIsReadOnly = false;
};

} // namespace qv::fontengine
