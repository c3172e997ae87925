#pragma once
// The dynamic rows of a view: per font the state and user data that change
// while the program runs (availability, installation, activation, foundry,
// rating, grouping, tags, note). Row i describes the same font as row i of
// the view's static set; the two are paired by position only.
//
// Wire form (tagged values): column count, row count, the column names
// (read and ignored), then eleven values a row: font id, collection id,
// available, installed, loaded, foundry id, foundry, rating, grouped, tag
// ids, comment. Flags travel as the text "Y"; any other text is false.
#include "foundation/lists/cardinallist.h"
#include "foundation/utils/exceptions.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {
class TBinaryDeSerializer;
class TChangeNotification;
} // namespace qv

namespace qv::desktop {

QV_DECLARE_EXCEPTION(EFontInfoSetException, Exception);

class TFontInfoRow {
public:
  // Reads one row from a reader at the row's first value.
  explicit TFontInfoRow(TBinaryDeSerializer& aReader);
  TFontInfoRow() = default;

  // Applies one change notification of this font to the row.
  void Update(const TChangeNotification& aNotification);

  std::int32_t FontId = 0;
  std::int32_t CollectionId = -1;
  bool Available = false;
  bool Installed = false;
  bool Loaded = false;
  std::int32_t FoundryId = 0;
  std::string Foundry;
  std::int32_t Rating = 0;
  bool Grouped = false;
  // TagString holds the tag ids as received until HasTags; then the names.
  bool HasTags = false;
  bool TagsDirty = false;
  std::string TagString;
  std::string Comment;
  std::string ResPath;  // never filled by the reader

  TCardinalList& TagIds() { return fTagIds; }

private:
  TCardinalList fTagIds;
};

// Owns its rows.
class TFontInfoSet {
public:
  TFontInfoSet() = default;
  TFontInfoSet(const TFontInfoSet&) = delete;
  TFontInfoSet& operator=(const TFontInfoSet&) = delete;

  // Appends the rows of a dynamic-set blob; true when it was read. A bad
  // blob raises the reader's error; the rows read before it stay. The row
  // count is checked against the bytes left before anything is reserved.
  bool DeSerialize(const void* aBuffer, std::size_t aSize);
  void Clear() { fRows.clear(); }

  std::size_t Count() const { return fRows.size(); }
  TFontInfoRow& Items(std::size_t aIndex) { return *fRows.at(aIndex); }
  const TFontInfoRow& Items(std::size_t aIndex) const { return *fRows.at(aIndex); }
  TFontInfoRow& Add(std::unique_ptr<TFontInfoRow> aRow) { return *fRows.emplace_back(std::move(aRow)); }

private:
  std::vector<std::unique_ptr<TFontInfoRow>> fRows;
};

} // namespace qv::desktop
