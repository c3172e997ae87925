#pragma once
// The class of each glyph, read from and written as an OpenType ClassDef
// table. The list index is the class value; class 0 always exists.
#include "fontengine/layout/glyphidlist.h"
#include "foundation/rtl/stream.h"
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qv::fontengine {

class TGlyphClass;

class TOTGlyphClass : public TGlyphIdList {
public:
  void SortClass() { Sort(); }
};

class TOTGlyphClassList {
public:
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  TOTGlyphClass& Items(int32_t aIndex) const { return OwnedItemAt(fItems, aIndex); }
  TOTGlyphClass& Add() { return *fItems.emplace_back(std::make_unique<TOTGlyphClass>()); }
  void Clear() { fItems.clear(); }
  void Assign(const TOTGlyphClassList& aSource);
  void SortClasses();

private:
  std::vector<std::unique_ptr<TOTGlyphClass>> fItems;
};

class TOTClassDef : public TObjectEx {
  QV_OBJECT(TOTClassDef, Exception)

public:
  TOTClassDef() { Clear(); }

  int32_t ClassCount() const { return fClasses.Count(); }
  TOTGlyphClassList& Classes() { return fClasses; }
  // One empty class 0.
  void Clear();
  void ClearFull() { fClasses.Clear(); }
  TOTGlyphClass& GetClass(int32_t aIndex) const { return fClasses.Items(aIndex); }
  // The first class that holds the glyph; -1 when none does.
  int32_t ClassOf(GlyphID aGlyph) const;
  void ForceClass(int32_t aClassId);
  void AddSingle(int32_t aClassId, GlyphID aGlyph);
  void ForceValue(int32_t aClassId, GlyphID aGlyph) { AddSingle(aClassId, aGlyph); }
  void AddRange(int32_t aClassId, GlyphID aStart, GlyphID aEnd);
  // A new last class with the class's glyph indexes in its order.
  void AddFromGlyphClass(const TGlyphClass& aClass);
  void MoveToClass(GlyphID aGlyph, int32_t aOldClass, int32_t aNewClass);
  void Assign(const TOTClassDef& aSource) { fClasses.Assign(aSource.fClasses); }

  // A format other than 1 and 2 leaves class 0 alone.
  void LoadFromStream(TStream& aStream);
  // The shorter of the possible formats; writing sorts the classes.
  void SaveToStream(TStream& aStream);

private:
  TOTGlyphClassList fClasses;
};

} // namespace qv::fontengine
