/*
 * Keeps an ordered list of tag definitions and resolves the small references that point into it by
 * position. A list starts from the default rows, can be refilled from the glyph rows, grows
 * through ForceColor, and is saved to and loaded from the little-endian project stream. A tagged
 * object stores a type and one 32-bit datum, read as a colour or as a list position depending on
 * the type, and looks the colour up at each call. Because references are positions, replacing or
 * reordering entries changes the colour that existing references show.
 */
#include "fontengine/base/tagsettings.h"

#include "fontengine/base/lists.h"
#include "fontengine/base/streams.h"
#include "foundation/utils/colors.h"

namespace qv::fontengine {

namespace {

struct ColorName {
  uint32_t windowsColor;  // blue in the high byte
  const char* name;
};

// Rows hold blue, green, red from high to low, unlike the ARGB tables below: Orange 0x99CCFF is
// red FF, green CC, blue 99. TagColorName keeps the last matching row, so the order decides
// between near colours.
constexpr ColorName kColorNames[] = {
    {0x9999FF, "Red"},     {0xFF999A, "Blue"},    {0x99FF9A, "Light Green"}, {0xCD99FF, "Orchid"},
    {0xFFFF99, "Cyan"},    {0xFFCD99, "Cyan"},    {0xFD99FF, "Magenta"},     {0x99FEFF, "Yellow"},
    {0x99CCFF, "Orange"},  {0x99FFCD, "Sulu"},    {0xCDFF99, "Aquamarine"},  {0xCC99FF, "Rose"},
    {0x00FFF7, "Yellow"},  {0xC91780, "Purple"},  {0xAB5CFA, "Pink"},        {0x61F2AB, "Green"},
    {0x404040, "Dark Gray"},
};

} // namespace

const std::vector<TTagRecord>& TTagSettings::DefaultTags() {
  static const std::vector<TTagRecord> kRows = {{0xFFFF6666, "Important"},
                                                {0xFFFFC066, "Incomplete"},
                                                {0xFF99FF9A, "Completed"},
                                                {0xFFCD99FF, "Review"},
                                                {0xFF99FEFF, "Workspace"}};
  return kRows;
}

const std::vector<TTagRecord>& TTagSettings::GlyphTags() {
  static const std::vector<TTagRecord> kRows = {
      {0xFFE1683F, "Red"},         {0xFFFDB149, "Orange"},     {0xFFB8955C, "Brown"},  {0xFFF9EB33, "Yellow"},
      {0xFFBCF581, "Light Green"}, {0xFF3BA73B, "Dark Green"}, {0xFF3FADFB, "Cyan"},   {0xFF335CE6, "Blue"},
      {0xFF9945D4, "Purple"},      {0xFFFB7DBC, "Pink"},       {0xFFCCCCCC, "Light Gray"},
      {0xFF666666, "Dark Gray"}};
  return kRows;
}

// The whole ARGB value must match, alpha included: 0xFFFFC066 gives 1, the same colour with
// another alpha gives -1.
int32_t TTagEntry::DefaultIndex() const {
  int32_t index = -1;
  const auto& rows = TTagSettings::DefaultTags();
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].TagColor == fTagColor)
      index = static_cast<int32_t>(i);
  return index;
}

TTagEntry& TTagSettings::Items(int32_t i) { return OwnedItemAt(fEntries, i); }

void TTagSettings::Fill(const std::vector<TTagRecord>& aRows) {
  Clear();
  for (const TTagRecord& r : aRows) {
    TTagEntry& e = AddTag();
    e.fTagColor = r.TagColor;
    e.fTagDescription = r.TagDescription;
  }
}

void TTagSettings::Reset() { Fill(DefaultTags()); }
void TTagSettings::InitGlyphs() { Fill(GlyphTags()); }

TTagEntry& TTagSettings::AddTag() {
  fEntries.push_back(std::make_unique<TTagEntry>());
  return *fEntries.back();
}

// Finds the entry with exactly this colour or appends one, so the result is a valid position
// either way and repeated calls add no duplicates.
int32_t TTagSettings::ForceColor(uint32_t aColor) {
  for (int32_t i = 0; i < Count(); ++i)
    if (fEntries[static_cast<size_t>(i)]->fTagColor == aColor)
      return i;
  // Taken before AddTag, so it is the zero-based position of the new entry. On the five default
  // tags, a colour without a name becomes "Tag 5".
  const int32_t index = Count();
  TTagEntry& e = AddTag();
  e.fTagColor = aColor;
  e.fTagDescription = TagColorName(aColor);
  if (e.fTagDescription.empty())
    e.fTagDescription = "Tag " + std::to_string(index);
  return index;
}

uint32_t TTagSettings::TagColor(int32_t aIndex) const {
  return ValidIndex(aIndex) ? fEntries[static_cast<size_t>(aIndex)]->fTagColor : 0;
}

// AddTag leaves fItemIndex at -1, so positions are stored in the entries only by calling this
// after the list has been built or changed.
void TTagSettings::RebuildIds() {
  for (size_t i = 0; i < fEntries.size(); ++i)
    fEntries[i]->fItemIndex = static_cast<int32_t>(i);
}

void TTagSettings::Assign(const TTagSettings& aOther) {
  // Clear would empty the source too if a list were assigned to itself. The change callback below
  // still runs in that case.
  if (&aOther != this) {
    Clear();
    for (const auto& src : aOther.fEntries) {
      TTagEntry& e = AddTag();
      e.fTagColor = src->fTagColor;
      e.fTagDescription = src->fTagDescription;
    }
  }
  if (fOnChange)
    fOnChange(*this);
}

void TTagSettings::SaveToStream(TStream& aStream) const {
  WriteInt32(aStream, 1);
  WriteInt32(aStream, Count());
  for (const auto& e : fEntries) {
    WriteLongInt(aStream, static_cast<int32_t>(e->fTagColor));
    WriteUnicodeString(aStream, e->fTagDescription);
  }
}

void TTagSettings::LoadFromStream(TStream& aStream) {
  Clear();
  int32_t version = 0;
  // Any version but 1 leaves the list empty, with the stream just behind the version number.
  aStream.ReadBuffer(&version, 4);
  if (version != 1)
    return;
  // A negative count passes the check and reads no entries. If a text turns out too short, the
  // error leaves the entries read so far in the list.
  const int32_t n = ReadInt32(aStream);
  // Every entry takes at least its colour and its text's count.
  CheckStreamItems(aStream, n, 8);
  for (int32_t i = 0; i < n; ++i) {
    TTagEntry& e = AddTag();
    e.fTagColor = static_cast<uint32_t>(ReadLongInt(aStream));
    e.fTagDescription = ReadUnicodeString(aStream);
  }
}

std::string TTagSettings::TagColorName(uint32_t aColor) {
  const uint32_t windows = SwapRedBlue(aColor);
  std::string name;
  for (const ColorName& row : kColorNames)
    if (ColorDistance(windows, row.windowsColor) <= 32)
      name = row.name;
  return name;
}

// --- TTagObject -------------------------------------------------------------------

void TTagObject::SetTagType(TTagType aType) {
  if (aType == fTagType)
    return;
  fTagType = aType;
  Changed();
}

// The datum is stored whatever the type is; it takes effect once the type is ttCustom or ttIndex.
void TTagObject::SetTagData(uint32_t aData) {
  if (aData == fTagData)
    return;
  fTagData = aData;
  Changed();
}

void TTagObject::SetTagColor(uint32_t aColor) {
  // Type and datum change in two steps, each with its own notification, so a listener can briefly
  // see the new type with the old datum.
  SetTagType(ttCustom);
  SetTagData(aColor);
}

void TTagObject::SetTagIndex(int32_t aIndex) {
  // The old datum stays behind when the tag is removed; the getters ignore it while the type is
  // ttNone.
  if (aIndex < 0) {
    SetTagType(ttNone);
    return;
  }
  SetTagType(ttIndex);
  SetTagData(static_cast<uint32_t>(aIndex));
}

uint32_t TTagObject::GetTagColor() const {
  switch (fTagType) {
  case ttCustom: return fTagData;
  case ttIndex: return fTags ? fTags->TagColor(static_cast<int32_t>(fTagData)) : 0;
  default: return 0;
  }
}

int32_t TTagObject::GetTagIndex() const { return fTagType == ttIndex ? static_cast<int32_t>(fTagData) : -1; }

// Colour 0 stands for no colour, so an index outside the list, or an index without a list, also
// counts as unavailable.
bool TTagObject::GetAvailable() const { return fTagType != ttNone && GetTagColor() != 0; }

// Sets both fields before the single notification. The list pointer is not copied, so an index is
// then looked up in this object's own list.
void TTagObject::Assign(const TTagObject& aOther) {
  if (fTagType == aOther.fTagType && fTagData == aOther.fTagData)
    return;
  fTagType = aOther.fTagType;
  fTagData = aOther.fTagData;
  Changed();
}

bool TTagObject::EqualsEx(const TTagObject& aOther) const {
  if (fTagType == ttNone && aOther.fTagType == ttNone)
    return true;
  return fTagType == ttIndex && aOther.fTagType == ttIndex && fTagData == aOther.fTagData;
}

void TTagObject::SaveToStream(TStream& aStream) const {
  WriteWord(aStream, fTagType);
  WriteLongInt(aStream, static_cast<int32_t>(fTagData));
}

void TTagObject::LoadFromStream(TStream& aStream) {
  const uint16_t type = ReadWord(aStream);
  const auto data = static_cast<uint32_t>(ReadLongInt(aStream));
  // A type this program does not know counts as no tag.
  SetTagType(type <= ttIndex ? static_cast<TTagType>(type) : ttNone);
  SetTagData(data);
}

} // namespace qv::fontengine
