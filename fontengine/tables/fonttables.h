#pragma once
// The tables of one font while it is read: the directory that owns them in
// tag order, the order in which a written font places them, and the table
// classes that keep their table as bytes for other readers (the layout
// tables, glyf and the variation tables, 'TSIV' as text lines).
#include "fontengine/base/fonttable.h"
#include "fontengine/tables/tablestream.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fontengine {

// A class that models one specific table refuses any other tag with
// "Creating Fonttable %s with tag %s" (class name, tag).
void CheckTableTag(std::string_view aClassName, std::string_view aOwnTag, std::string_view aGivenTag);

struct TPreferredTableOffsetOrderItem {
  TFontTable* FontTable = nullptr;  // a table of the directory, not owned
  int16_t OffsetTableIndex = 0;     // its directory index when the item was made
};

class TPreferredTableOffsetOrder {
public:
  void Add(const TPreferredTableOffsetOrderItem& aItem) { fItems.push_back(aItem); }
  void Clear() { fItems.clear(); }
  const TPreferredTableOffsetOrderItem& Items(int32_t aIndex) const { return fItems.at(size_t(aIndex)); }
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }

private:
  std::vector<TPreferredTableOffsetOrderItem> fItems;
};

class TFontTables : public TObjectEx {
  QV_OBJECT(TFontTables, FontException)

public:
  TFontTables() = default;
  TFontTables(const TFontTables&) = delete;
  TFontTables& operator=(const TFontTables&) = delete;

  TFontTable& Items(int32_t aIndex) const { return *fTables.at(size_t(aIndex)); }
  int32_t Count() const { return static_cast<int32_t>(fTables.size()); }
  TPreferredTableOffsetOrder& PreferredTableOffsetOrder() { return fPreferredOrder; }

  // Inserted in byte-wise tag order; a second table of a tag is refused
  // with "Table %s already exists!" and the list stays as it was.
  void Add(std::unique_ptr<TFontTable> aTable);
  // Tags compare padded with spaces to four characters; none when absent.
  TFontTable* TableByName(std::string_view aTableTag) const;
  void DeleteTableByName(std::string_view aTableTag);
  std::unique_ptr<TFontTable> ExtractTableByName(std::string_view aTableTag);
  void Delete(int32_t aIndex);
  std::unique_ptr<TFontTable> Extract(int32_t aIndex);
  // Frees every table whose IsEmpty answers true; the rest keep their order.
  void RemoveEmptyTables();
  void Clear();
  // The tables the list names, in the list's order, then all others in
  // directory order. Used when a font file is written.
  void InitialisePreferredTableOffsetOrder(const std::vector<std::string>& aTags);

  // The typed table of a tag, or none (also when the tag holds another class).
  template <class T>
  T* Table(std::string_view aTableTag) const {
    return dynamic_cast<T*>(TableByName(aTableTag));
  }

private:
  int32_t IndexOf(std::string_view aTableTag) const;

  std::vector<std::unique_ptr<TFontTable>> fTables;
  TPreferredTableOffsetOrder fPreferredOrder;
};

// The layout tables' bytes, read by the layout readers.
class TTableOTBase : public TFontTable {
public:
  explicit TTableOTBase(std::string_view aTableTag) : TFontTable(aTableTag) {}

  void LoadFromStream(TStream& aStream) override;
  void SaveToStream(TStream& aStream) override;
  bool IsEmpty() override { return fData.Size() == 0; }
  // The aLength bytes from the stream's position, as if they were a stream
  // of their own; a window past the stream's end fails with the stream
  // read error.
  virtual void CopyFrom(TStream& aStream, int64_t aLength);
  TMemoryStream& Data() { return fData; }

protected:
  TMemoryStream fData;
};

#define QV_TYPED_TABLE(aClass, aParent, aTag)                                       \
  class aClass : public aParent {                                                   \
  public:                                                                           \
    explicit aClass(std::string_view aTableTag = aTag) : aParent(aTableTag) {       \
      CheckTableTag(#aClass, aTag, aTableTag);                                      \
    }                                                                               \
  };

QV_TYPED_TABLE(TTableGSUB, TTableOTBase, "GSUB")
QV_TYPED_TABLE(TTableGPOS, TTableOTBase, "GPOS")
QV_TYPED_TABLE(TTableGDEF, TTableOTBase, "GDEF")
QV_TYPED_TABLE(TTableGlyf, TStreamTable, "glyf")
QV_TYPED_TABLE(TTableSTAT, TStreamTable, "STAT")
QV_TYPED_TABLE(TTableAvar, TStreamTable, "avar")
QV_TYPED_TABLE(TTableFvar, TStreamTable, "fvar")
QV_TYPED_TABLE(TTableGvar, TStreamTable, "gvar")
QV_TYPED_TABLE(TTableMVAR, TStreamTable, "MVAR")
QV_TYPED_TABLE(TTableHVAR, TStreamTable, "HVAR")
QV_TYPED_TABLE(TTableVVAR, TStreamTable, "VVAR")

#undef QV_TYPED_TABLE

// 'TSIV' as text lines; writing it writes nothing.
class TTableTSIV : public TFontTable {
public:
  explicit TTableTSIV(std::string_view aTableTag = "TSIV") : TFontTable(aTableTag) {}

  void LoadFromStream(TStream& aStream) override;
  void SaveToStream(TStream&) override {}
  const std::vector<std::string>& Lines() const { return fData; }

private:
  std::vector<std::string> fData;
};

} // namespace qv::fontengine
