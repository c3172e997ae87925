#include "protocol/tanglewood/groupmanager.h"

#include "foundation/rtl/unicode.h"
#include "foundation/utils/serialization.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace qv {

std::string TGroupItem::Serialize() const {
  TBinarySerializer writer;
  writer.WriteCardinal(GroupID);
  writer.WriteInteger(IconIndex);
  writer.WriteString(std::string_view(Name));
  writer.WriteByte(ItemType);
  writer.WriteString(std::string_view(Comment));
  return writer.AsRawByteString();
}

void TGroupItem::DeSerialize(const void* aBuffer, std::size_t aSize) {
  TBinaryDeSerializer reader(aBuffer, aSize);
  GroupID = reader.ReadCardinal();
  IconIndex = reader.ReadInteger();
  Name = reader.ReadString();
  ItemType = static_cast<TGroupItemType>(reader.ReadByte());
  Comment = reader.ReadString();
}

void TGroupItem::Assign(const TGroupItem& aSource) {
  GroupID = aSource.GroupID;
  IconIndex = aSource.IconIndex;
  Name = aSource.Name;
  Comment = aSource.Comment;
  Count = aSource.Count;
  RCount = aSource.RCount;
  ItemType = aSource.ItemType;
  Flags = aSource.Flags;
  LibPathId = aSource.LibPathId;
  GroupPath = aSource.GroupPath;
}

namespace {

// Unicode case mapping comes with the C.UTF-8 locale; without it only
// ASCII letters fold.
char32_t FoldCase(char32_t aChar) {
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8 != static_cast<locale_t>(nullptr))
    return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(aChar), utf8));
  return aChar >= U'A' && aChar <= U'Z' ? aChar + 32 : aChar;
}

bool IsDigit(char32_t aChar) { return aChar >= U'0' && aChar <= U'9'; }

int Sign(long long aValue) { return aValue < 0 ? -1 : aValue > 0 ? 1 : 0; }

int CompareLogical(const std::u32string& aLeft, const std::u32string& aRight) {
  std::size_t i = 0, j = 0;
  while (i < aLeft.size() && j < aRight.size()) {
    if (IsDigit(aLeft[i]) && IsDigit(aRight[j])) {
      // By value: skip leading zeros, then the longer run is larger, then
      // the first differing digit decides.
      while (i < aLeft.size() && aLeft[i] == U'0')
        ++i;
      while (j < aRight.size() && aRight[j] == U'0')
        ++j;
      std::size_t ei = i, ej = j;
      while (ei < aLeft.size() && IsDigit(aLeft[ei]))
        ++ei;
      while (ej < aRight.size() && IsDigit(aRight[ej]))
        ++ej;
      if (ei - i != ej - j)
        return ei - i < ej - j ? -1 : 1;
      for (; i < ei; ++i, ++j)
        if (aLeft[i] != aRight[j])
          return aLeft[i] < aRight[j] ? -1 : 1;
      continue;
    }
    const char32_t a = FoldCase(aLeft[i]), b = FoldCase(aRight[j]);
    if (a != b)
      return a < b ? -1 : 1;
    ++i, ++j;
  }
  return Sign(static_cast<long long>(aLeft.size() - i) - static_cast<long long>(aRight.size() - j));
}

} // namespace

int CompareGroupNames(std::string_view aLeft, std::string_view aRight) {
  const std::u32string left = Utf8ToUtf32(aLeft), right = Utf8ToUtf32(aRight);
  if (const int logical = CompareLogical(left, right))
    return logical;
  return left < right ? -1 : left > right ? 1 : 0;
}

} // namespace qv
