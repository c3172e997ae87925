#pragma once
// What carries one font through the font list: the static row of the view
// (a row of its result set, catalogue facts), the dynamic row (state and
// user data that change while the program runs), the dynamic set with its
// wire form, and the node data every node of the list points with. Row i of
// the dynamic set describes the font of row i of the static set; nothing
// else pairs them.
#include "desktop/client/types/basicfontinfo.h"
#include "foundation/lists/cardinallist.h"
#include "foundation/utils/exceptions.h"
#include "service/db.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {
class TChangeNotification;
class TBinaryDeSerializer;
}

namespace qv::desktop {

QV_DECLARE_EXCEPTION(EFontInfoSetException, Exception);

// The columns of the view's static set.
enum TStaticColumn : int {
  scFontId = 0,
  scFontType = 1,
  scFullFontName = 2,
  scFamilyId = 3,
  scFamily = 4,
  scStyle = 5,
  scRegular = 6,
  scItalic = 7,
  scSymbol = 8,
  scMonospaced = 9,
  scEmbedding = 10,
  scGlyphs = 11,
  scChars = 12,
  scWidth = 13,
  scWeight = 14,
  scVersion = 15,
  scCreated = 16,
  scInserted = 17,
  scModified = 18,
  scOriginalSize = 19,
  scVariation = 20,
  scKerning = 21,
  scFeatures = 22,
  scClassification = 23,
  scColor = 24,
  scSampleText = 25,
};

// Turns a row's tag id text into tag names (the tag manager's IdsToStrings):
// fills aIds from aTags, replaces aTags with the names, answers its result.
using TTagTextConverter = std::function<bool(std::string& aTags, TCardinalList& aIds)>;

class TFontInfoRow {
public:
  TFontInfoRow() = default;
  // One row of the wire form, the reader at its first value.
  explicit TFontInfoRow(TBinaryDeSerializer& aReader);

  void Update(const TChangeNotification& aChange);
  // The tag names text, converted from the ids on first use after a change.
  const std::string& TagText(const TTagTextConverter& aConverter);
  // The tag ids TagText resolved (empty before it ran).
  const TCardinalList& TagIds() const { return fTagIds; }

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
  // before stay.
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

enum TNodeKind : std::uint8_t { nkFont = 0, nkFamily = 1, nkCategory = 2 };

// The data of one node of the font list. It owns nothing: the rows belong
// to the two sets. A family or category node points to a font of its group.
struct TNodeInfo {
  std::uint8_t Level = 0;
  TNodeKind Kind = nkFont;
  std::uint32_t FamilyCount = 0;
  std::uint32_t FontCount = 0;
  TDBRow* Data = nullptr;
  TFontInfoRow* Info = nullptr;
};

// The kind of a node at a level, by the list's grouping.
TNodeKind NodeKindAt(int aLevel, bool aCategorization, bool aFamilyGrouping);

// Static row readers: a NULL integer reads as 0, a NULL text as empty.
std::int32_t StaticInt(const TDBRow& aRow, int aColumn);
std::string StaticText(const TDBRow& aRow, int aColumn);
// A "Y"/"N" column's first character ('\0' for an empty or NULL text).
char16_t StaticFlag(const TDBRow& aRow, int aColumn);
// The UTF-16LE units of a text in a row's memory, without a copy. The bytes
// of a result set need not lie on even addresses: units are read byte by byte.
class TText16 {
public:
  TText16() = default;
  TText16(const std::uint8_t* aBytes, std::size_t aLength) : fBytes(aBytes), fLength(aLength) {}
  std::size_t size() const { return fLength; }
  bool empty() const { return fLength == 0; }
  char16_t operator[](std::size_t aIndex) const {
    return static_cast<char16_t>(fBytes[2 * aIndex] | fBytes[2 * aIndex + 1] << 8);
  }
  // The bytes themselves: equal texts have equal bytes.
  std::string_view Bytes() const { return {reinterpret_cast<const char*>(fBytes), 2 * fLength}; }
  bool operator==(std::u16string_view aText) const;
  bool operator==(const TText16& aOther) const { return Bytes() == aOther.Bytes(); }

private:
  const std::uint8_t* fBytes = nullptr;
  std::size_t fLength = 0;
};

// A text column's units (empty for NULL).
TText16 StaticText16(const TDBRow& aRow, int aColumn);

} // namespace qv::desktop
