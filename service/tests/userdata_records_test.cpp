// The wire records of user data and groups, byte for byte, and what their
// readers do with short, wrong and hostile bytes.
#include "foundation/utils/serialization.h"
#include "protocol/tanglewood/groupmanager.h"
#include "protocol/tanglewood/userdata.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {
namespace userdata_records_test {

using namespace std::string_literals;

std::string Int(int32_t v) {
  std::string s = "i";
  for (int i = 0; i < 4; ++i)
    s += static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
  return s + "|";
}
std::string Card(uint32_t v) {
  std::string s = "c";
  for (int i = 0; i < 4; ++i)
    s += static_cast<char>(v >> (8 * i));
  return s + "|";
}
std::string Str(const std::u16string& v) {
  std::string s = "U" + Int(static_cast<int32_t>(v.size() * 2)).substr(1, 4);
  for (char16_t c : v) {
    s += static_cast<char>(c & 0xFF);
    s += static_cast<char>(c >> 8);
  }
  return s + "|";
}

TEST(UserDataRecords, SerialisedFormsAreTheTaggedValuesInFieldOrder) {
  TFontNoteData empty;
  EXPECT_EQ(empty.Serialize(), "i\0\0\0\0|U\0\0\0\0|"s);
  EXPECT_EQ(empty.Serialize().size(), 12u);

  TFontTagDataById byId;
  byId.FontIds = {5, 4000000000u};
  EXPECT_EQ(byId.Serialize(), Int(2) + Card(5) + Card(4000000000u) + Int(0));
  EXPECT_EQ(byId.Serialize().size(), 6u + 12u + 6u);

  TFontTagData tags;
  tags.FontIds = {1, 2, 3};
  tags.Tags = "Serif, sans ,SERIF";  // travels as typed
  EXPECT_EQ(tags.Serialize(), Int(3) + Card(1) + Card(2) + Card(3) + Str(u"Serif, sans ,SERIF"));

  TFontExportData file;
  file.Filename = "/home/u/d\xC3\xA9j\xC3\xA0.xml";
  EXPECT_EQ(file.Serialize(), Str(u"/home/u/d\u00e9j\u00e0.xml"));

  // Each reads back what it wrote.
  TFontTagData tagsBack;
  tagsBack.DeSerialize(tags.Serialize());
  EXPECT_EQ(tagsBack.FontIds, tags.FontIds);
  EXPECT_EQ(tagsBack.Tags, tags.Tags);
  TFontTagDataById byIdBack;
  byIdBack.DeSerialize(byId.Serialize() + "trailing bytes are ignored");
  EXPECT_EQ(byIdBack.FontIds, byId.FontIds);
  EXPECT_TRUE(byIdBack.TagIds.empty());
  TFontExportData fileBack;
  fileBack.DeSerialize(file.Serialize());
  EXPECT_EQ(fileBack.Filename, file.Filename);
}

TEST(UserDataRecords, ReadersTakeEveryIntegerAndTextLetterAndRefuseOthers) {
  // A count as a Byte, ids as Word and ShortInt, the note as an AnsiString.
  TBinarySerializer w;
  w.WriteByte(2);
  w.WriteWord(300);
  w.WriteShortInt(7);
  w.WriteAnsiString("caf\xC3\xA9");
  TFontNoteData note;
  note.DeSerialize(w.AsRawByteString());
  EXPECT_EQ(note.FontIds, (TCardinalList{300, 7}));
  EXPECT_EQ(note.Note, "caf\xC3\xA9");

  // A float where a count belongs: the conversion error.
  TBinarySerializer f;
  f.WriteSingle(1.0f);
  TFontNoteData wrong;
  EXPECT_THROW(wrong.DeSerialize(f.AsRawByteString()), EReadException);

  // Cut short: the reader's error, the ids read before it stay.
  const std::string whole = Int(3) + Card(11) + Card(12) + Card(13) + Str(u"note");
  TFontNoteData cut;
  try {
    cut.DeSerialize(whole.substr(0, 6 + 6 + 3));
    FAIL() << "no error";
  } catch (const EReadException& e) {
    EXPECT_EQ(e.Message(), "InternalRead: Insufficient data available");
  }
  EXPECT_EQ(cut.FontIds, (TCardinalList{11}));

  // A hostile count is refused before anything is read or allocated.
  TFontTagDataById hostile;
  EXPECT_THROW(hostile.DeSerialize(Int(0x7FFFFFFF) + Card(1)), EReadException);
  EXPECT_THROW(hostile.DeSerialize(Int(-1)), EReadException);
}

TEST(GroupItem, WireFormIsFiveValuesAndReadsBackIntoTheSameFields) {
  TGroupItem empty;
  const std::string bytes = empty.Serialize();
  EXPECT_EQ(bytes, "c\0\0\0\0|i\0\0\0\0|U\0\0\0\0|B\0|U\0\0\0\0|"s);
  EXPECT_EQ(bytes.size(), 27u);

  TGroupItem item;
  item.GroupID = 7;
  item.IconIndex = -3;
  item.Name = "Sans \xE2\x80\x93 text";  // an en dash
  item.Comment = "ab";
  item.ItemType = itLibSubPath;
  item.Count = 9;  // not part of the wire form
  EXPECT_EQ(item.Serialize().size(), 27u + 2 * 11 + 2 * 2);

  TGroupItem back;
  back.Count = 42;
  back.GroupPath = "/kept";
  back.DeSerialize(item.Serialize());
  EXPECT_EQ(back.GroupID, 7u);
  EXPECT_EQ(back.IconIndex, -3);
  EXPECT_EQ(back.Name, item.Name);
  EXPECT_EQ(back.Comment, "ab");
  EXPECT_EQ(back.ItemType, itLibSubPath);
  EXPECT_EQ(back.Count, 42);
  EXPECT_EQ(back.GroupPath, "/kept");

  // Every prefix fails in the reader, keeping what was read.
  const std::string wire = item.Serialize();
  for (std::size_t n = 0; n < wire.size(); ++n) {
    TGroupItem part;
    EXPECT_THROW(part.DeSerialize(wire.substr(0, n)), EReadException) << n;
  }
  TGroupItem copy;
  copy.Assign(item);
  EXPECT_EQ(copy.Count, 9);
  EXPECT_EQ(copy.Name, item.Name);
  TGroupViewData view{5, true, true, true};
  ClearGroupMoveRecord(view);
  EXPECT_EQ(view.GroupId, 0u);
  EXPECT_FALSE(view.Recursive || view.KeepInSync || view.Networked);
}

} // namespace userdata_records_test
} // namespace
} // namespace qv
