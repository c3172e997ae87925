/*
 * Holds the texts of a list and stores them in the settings as one binary record in Base64. Saving
 * runs Serialize2 and then EncodeBase64Lines; loading goes the other way into DeSerialize2, which
 * falls back to the derived class's defaults when the record is empty or damaged. The current
 * title and text are kept apart from the items, so typed text survives a save even when no item is
 * selected.
 */
#include "desktop/fontlist/glyphwarden/textlists.h"

#include "desktop/client/glyphwarden/settings.h"
#include "foundation/rtl/unicode.h"
#include "foundation/utils/serialization.h"

#include <QByteArray>

namespace qv::desktop {

namespace {

constexpr std::int32_t kRecordVersion = 2;
constexpr std::size_t kBase64LineLength = 76;
// The fewest bytes of an item: two empty texts ("U", length, "|").
constexpr std::uint64_t kMinItemSize = 12;

bool IsHighSurrogate(char16_t aChar) { return aChar >= 0xD800 && aChar <= 0xDBFF; }

// The settings string as the 8-bit string it was made from: each character
// below 256 is one byte.
std::string EightBit(std::string_view aUtf8) {
  // A character from 128 to 255 takes two bytes in UTF-8 but stands for one here: C3 BF becomes
  // FF. Larger characters do not fit a byte and become a question mark.
  const std::u16string wide = Utf8ToUtf16(aUtf8);
  std::string bytes;
  bytes.reserve(wide.size());
  for (const char16_t c : wide)
    bytes.push_back(c < 256 ? static_cast<char>(c) : '?');
  return bytes;
}

} // namespace

std::string CutToUtf16Length(std::string_view aText, std::size_t aLength) {
  std::u16string wide = Utf8ToUtf16(aText);
  if (wide.size() <= aLength)
    return std::string(aText);
  std::size_t length = aLength;
  // With a limit of 3, "ab" and one surrogate pair make 4 units and the third is the high half, so
  // the cut moves back to 2.
  if (length > 0 && IsHighSurrogate(wide[length - 1]))
    --length;
  wide.resize(length);
  return Utf16ToUtf8(wide);
}

std::string EncodeBase64Lines(std::string_view aBytes) {
  const QByteArray encoded = QByteArray(aBytes.data(), static_cast<qsizetype>(aBytes.size())).toBase64();
  std::string text;
  text.reserve(static_cast<std::size_t>(encoded.size()) + encoded.size() / kBase64LineLength * 2);
  // 100 bytes give 136 Base64 characters: lines of 76 and 60 with one break between them and none
  // at the end.
  for (qsizetype i = 0; i < encoded.size(); i += kBase64LineLength) {
    if (i > 0)
      text += "\r\n";
    text.append(encoded.constData() + i,
                static_cast<std::size_t>(std::min<qsizetype>(kBase64LineLength, encoded.size() - i)));
  }
  return text;
}

std::string DecodeBase64Lines(std::string_view aText) {
  const QByteArray decoded =
      QByteArray::fromBase64(QByteArray(aText.data(), static_cast<qsizetype>(aText.size())));
  return decoded.toStdString();
}

void TTextListBase::Delete(int aIndex) {
  if (aIndex < 0 || aIndex >= Count())
    throw ETextListException("List index out of bounds (" + std::to_string(aIndex) + ")");
  fItems.erase(fItems.begin() + aIndex);
}

TTextListItem& TTextListBase::ItemAt(int aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    throw ETextListException("List index out of bounds (" + std::to_string(aIndex) + ")");
  return *fItems[static_cast<std::size_t>(aIndex)];
}

void TTextListBase::SetItemIndex(int aValue) {
  if (aValue < -1 || aValue >= Count()) {
    fItemIndex = -1;
    return;
  }
  fItemIndex = aValue;
  if (aValue >= 0) {
    fCurrentTitle = ItemAt(aValue).Title();
    fCurrentText = ItemAt(aValue).Text();
  }
}

void TTextListBase::MoveEx(int aFrom, int aTo) {
  // Both calls are made for their range check, before the list is touched, so a bad index throws
  // with the order unchanged.
  ItemAt(aFrom);
  ItemAt(aTo);
  const bool current = aFrom == fItemIndex;
  auto item = std::move(fItems[static_cast<std::size_t>(aFrom)]);
  fItems.erase(fItems.begin() + aFrom);
  // aTo is the position in the finished list: moving 0 to 2 in A, B, C gives B, C, A.
  fItems.insert(fItems.begin() + aTo, std::move(item));
  if (current)
    SetItemIndex(aTo);
}

void TTextListBase::AssignBase(const TTextListBase& aSource) {
  if (&aSource == this)
    return;
  Clear();
  // Copied directly, since SetItemIndex would replace a typed current text by the item's.
  fItemIndex = aSource.fItemIndex;
  fCurrentTitle = aSource.fCurrentTitle;
  fCurrentText = aSource.fCurrentText;
  for (const auto& item : aSource.fItems) {
    auto copy = NewItem();
    copy->Assign(*item);
    fItems.push_back(std::move(copy));
  }
}

void TTextListBase::RestoreDefaults() {
  Clear();
  AddDefaults();
  // Without built-in items 0 is out of range and the index becomes -1.
  SetItemIndex(0);
}

std::string TTextListBase::Serialize2() const {
  TBinarySerializer writer;
  writer.WriteInteger(kRecordVersion);
  writer.WriteInteger(0);
  writer.WriteInteger(Count());
  for (const auto& item : fItems) {
    writer.WriteString(item->Title());
    writer.WriteString(item->Text());
  }
  writer.WriteInteger(fItemIndex);
  // The text goes before the title here, unlike in the items; DeSerialize2 reads in the same
  // order.
  writer.WriteString(fCurrentText);
  writer.WriteString(fCurrentTitle);
  return writer.AsRawByteString();
}

void TTextListBase::DeSerialize2(std::string_view aBytes) {
  Clear();
  fItemIndex = -1;
  if (aBytes.empty()) {
    RestoreDefaults();
    return;
  }
  try {
    TBinaryDeSerializer reader(aBytes.data(), aBytes.size());
    if (reader.ReadInteger() != kRecordVersion)
      return;  // another version: nothing is read
    reader.ReadInteger();
    const std::uint32_t count = reader.ReadCount(kMinItemSize);
    for (std::uint32_t i = 0; i < count; ++i) {
      auto item = NewItem();
      item->SetTitle(reader.ReadString());
      item->SetText(reader.ReadString());
      fItems.push_back(std::move(item));
    }
    const std::int32_t index = reader.ReadInteger();
    fCurrentText = reader.ReadString();
    fCurrentTitle = reader.ReadString();
    // Set directly so that the stored text stays current. SetItemIndex gets just an index out of
    // range, which it turns into -1.
    fItemIndex = index;
    if (index < -1 || index >= Count())
      SetItemIndex(index);
  } catch (const Exception& e) {
    ReadFailed(e);
    RestoreDefaults();
  }
}

void TTextListBase::LoadFromSettings(TGlyphwardenSettings& aSettings, std::string_view aSection) {
  // When both values are empty, DeSerialize2 gets no bytes and loads the defaults.
  const std::string data2 = aSettings.ReadString(aSection, "data2", "");
  if (!data2.empty())
    DeSerialize2(DecodeBase64Lines(data2));
  else
    DeSerialize(EightBit(aSettings.ReadString(aSection, "data", "")));
}

void TTextListBase::SaveToSettings(TGlyphwardenSettings& aSettings, std::string_view aSection) const {
  aSettings.WriteString(aSection, "data2", EncodeBase64Lines(Serialize2()));
}

} // namespace qv::desktop
