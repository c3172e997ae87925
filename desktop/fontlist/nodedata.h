#pragma once
// The dynamic rows of a view: per font the state and user data that change
// while the program runs (availability, installation, activation, foundry,
// rating, grouping, tags, note). Row i describes the font of row i of the
// view's static set; nothing else pairs them.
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
class TChangeNotification;
class TBinaryDeSerializer;
} // namespace qv

namespace qv::desktop {

QV_DECLARE_EXCEPTION(EFontInfoSetException, Exception);

class TFontInfoRow {
public:
  TFontInfoRow() = default;
  // One row of the wire form, the reader at its first value.
  explicit TFontInfoRow(TBinaryDeSerializer& aReader);

  void Update(const TChangeNotification& aChange);

  std::int32_t FontId = 0;
  std::int32_t CollectionId = -1;
  bool Available = false;
  bool Installed = false;
  bool Loaded = false;
  std::int32_t FoundryId = 0;
  std::string Foundry;
  std::int32_t Rating = 0;
  bool Grouped = false;
  bool HasTags = false;
  bool TagsDirty = false;
  std::string TagString;
  std::string Comment;
  std::string ResPath;

private:
  TCardinalList fTagIds;
};

// Owns its rows.
class TFontInfoSet {
public:
  // Appends the rows of a dynamic-set blob; true when it was read. A blob
  // that is malformed or ends early raises the reader's error; the rows read
  // before stay. The row count is checked against the bytes left first.
  bool DeSerialize(const void* aBuffer, std::size_t aSize);
  void Clear() { fRows.clear(); }
  int Count() const { return static_cast<int>(fRows.size()); }
  // Index out of range raises "List index out of bounds (%d)".
  TFontInfoRow* Items(int aIndex) const;
  void Add(std::unique_ptr<TFontInfoRow> aRow) { fRows.push_back(std::move(aRow)); }
  // The row of a font id; none when the set has no such font.
  TFontInfoRow* FindByFontId(std::int32_t aFontId) const;

private:
  std::vector<std::unique_ptr<TFontInfoRow>> fRows;
};

} // namespace qv::desktop
