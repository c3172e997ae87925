// The engine-neutral layer on its own: typed fields and the result-set cursor.
#include "service/db.h"
#include "service/tests/db_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>

namespace qv {
namespace {
namespace db_test {

// Checks typed fields built straight from memory, then a result set's rows, columns and cursor,
// with no database engine involved. Small builders turn C++ values into fields; text is first
// encoded as UTF-16 bytes, the form string fields hold, and comes back as UTF-8. A fixture fills a
// four-row set for the cursor and bounds tests. The last tests build rows in place instead, where
// BeginRow fixes the field count, AddValue fills the slots in order and EndRow accepts only a full
// row.
std::string U16(std::u16string_view s) {
  std::string bytes;
  for (char16_t c : s) {
    // Low byte first, so U+00E9 becomes E9 00. The shifts fix that order whatever the machine's
    // own byte order is.
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

template <class T>
TDBField Field(T aValue, TDBDataType aType) {
  // The size comes from T, so T must fit the field type, such as int32_t for ddtInteger or uint8_t
  // for ddtBoolean. The parameter is gone on return, which works because the field copies the
  // bytes.
  return TDBField(&aValue, sizeof aValue, aType);
}
TDBField Text(std::u16string_view s) {
  const std::string b = U16(s);
  // The size counts bytes, not characters: "xy" passes 4.
  return TDBField(b.data(), static_cast<uint32_t>(b.size()), ddtString);
}
TDBField Null() { return TDBField(nullptr, 0, ddtNull); }

TEST(DBField, SizesAreCheckedPerType) {
  // Nine bytes cover the largest size in the table, 8, so no case points past the end of the
  // buffer.
  const char bytes[9] = {};
  struct Case { TDBDataType type; uint32_t size; const char* error; };
  // Each size is wrong for its type only: 8 bytes would suit INT64, 4 would suit INTEGER. STRING
  // gets 3 because UTF-16 text needs an even count, and NULL must have no bytes.
  const Case cases[] = {
      {ddtInteger, 8, "Create: Invalid field size for INTEGER"}, {ddtInt64, 4, "Create: Invalid field size for INT64"},
      {ddtBoolean, 2, "Create: Invalid field size for BOOLEAN"}, {ddtString, 3, "Create: Invalid field size for STRING"},
      {ddtFloat, 4, "Create: Invalid field size for FLOAT"},     {ddtNull, 1, "Create: Invalid field size for NULL"},
  };
  for (const Case& c : cases)
    EXPECT_RAISES(TDBField(bytes, c.size, c.type), EDBFieldException, c.error);
  // Blobs take any size; the field keeps its own copy.
  char source[3] = {1, 2, 3};
  TDBField blob(source, 3, ddtBlob);
  source[0] = 9;
  EXPECT_EQ(blob.AsBlob()[0], 1);
  // An empty blob is valid but hands out a null pointer, even though it was built from a non-null
  // one.
  EXPECT_EQ(TDBField(bytes, 0, ddtBlob).AsBlob(), nullptr);
}

TEST(DBField, ConversionsOfEveryStoredType) {
  EXPECT_EQ(Field<int32_t>(-1, ddtInteger).AsInt64(), -1);
  // The sign is extended before the value turns unsigned: a 32-bit -1 gives 64 one bits, not
  // 0x00000000FFFFFFFF.
  EXPECT_EQ(Field<int32_t>(-1, ddtInteger).AsUInt64(), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(Field<int32_t>(-1, ddtInteger).AsCardinal(), 0xFFFFFFFFu);
  EXPECT_EQ(Field<int64_t>(int64_t(1) << 40, ddtInt64).AsInt64(), int64_t(1) << 40);
  EXPECT_EQ(Field<int64_t>(-5, ddtInt64).AsUInt64(), uint64_t(-5));
  // A boolean keeps its raw byte: 7 is not reduced to 1 when stored, yet still counts as true.
  EXPECT_EQ(Field<uint8_t>(7, ddtBoolean).AsInteger(), 7);
  EXPECT_TRUE(Field<uint8_t>(7, ddtBoolean).AsBool());
  EXPECT_DOUBLE_EQ(Field<int64_t>(3, ddtInt64).AsFloat(), 3.0);
  EXPECT_DOUBLE_EQ(Field<double>(2.5, ddtFloat).AsFloat(), 2.5);

  struct TextCase { TDBField field; const char* text; };
  // The edge cases are INT64_MIN, which has no positive counterpart to format, 1e20, which
  // switches to an exponent without a plus sign, and U+1D11E, whose surrogate pair must become one
  // four-byte UTF-8 character.
  TextCase texts[] = {
      {Field<int32_t>(-42, ddtInteger), "-42"},
      {Field<int64_t>(INT64_MIN, ddtInt64), "-9223372036854775808"},
      {Field<uint8_t>(1, ddtBoolean), "True"},
      {Field<uint8_t>(0, ddtBoolean), "False"},
      {Field<double>(1.5, ddtFloat), "1.5"},
      {Field<double>(1e20, ddtFloat), "1E20"},
      {Field<double>(0.1, ddtFloat), "0.1"},
      {Text(u"a\u00e9\U0001D11E"), "a\u00e9\U0001D11E"},
      {Text(u""), ""},
  };
  for (const TextCase& c : texts)
    EXPECT_EQ(c.field.AsWideString(), c.text);
  // Blob bytes are read as UTF-16 too, so four bytes give two characters.
  const std::string blobText = U16(u"xy");
  EXPECT_EQ(TDBField(blobText.data(), 4, ddtBlob).AsWideString(), "xy");
}

TEST(DBField, BooleanFromOneCharacterText) {
  for (const char16_t* yes : {u"Y", u"y", u"1"})
    EXPECT_TRUE(Text(yes).AsBool());
  for (const char16_t* no : {u"N", u"n", u"0"})
    EXPECT_FALSE(Text(no).AsBool());
  // The length is tested before the character: "yes" fails on its size, the single "x" on its
  // value.
  EXPECT_RAISES(Text(u"yes").AsBool(), EDBFieldException, "GetBool: Invalid field size for BOOLEAN");
  EXPECT_RAISES(Text(u"x").AsBool(), EDBFieldException, "GetBool: Invalid field value for BOOLEAN");
}

TEST(DBField, RefusedConversionsNameTheStoredType) {
  // The stored type decides, not the value: 1 would fit an INTEGER and is still refused.
  EXPECT_RAISES(Field<int64_t>(1, ddtInt64).AsInteger(), EDBFieldException,
                "GetInteger: Cannot convert INT64 field to INTEGER");
  EXPECT_RAISES(Field<int64_t>(1, ddtInt64).AsCardinal(), EDBFieldException,
                "GetInteger: Cannot convert INT64 field to INTEGER");
  EXPECT_RAISES(Null().AsWideString(), EDBFieldException, "GetWideString: Cannot convert NULL field to WIDESTRING");
  EXPECT_RAISES(Null().AsInt64(), EDBFieldException, "GetInteger: Cannot convert NULL field to INT64");
  EXPECT_RAISES(Null().AsBool(), EDBFieldException, "GetBool: Cannot convert NULL field to BOOLEAN");
  // Text is not parsed as a number, though the same "1" passes as a boolean.
  EXPECT_RAISES(Text(u"1").AsFloat(), EDBFieldException, "GetFloat: Cannot convert STRING field to FLOAT");
  EXPECT_RAISES(Field<double>(1, ddtFloat).AsUInt64(), EDBFieldException,
                "GetInteger: Cannot convert FLOAT field to INT64");
  // A field of unknown type can be built; the error names GetBool, so it comes from the
  // conversion.
  EXPECT_RAISES(TDBField("ab", 2, ddtUnknown).AsBool(), EDBFieldException,
                "GetBool: Cannot convert UNKNOWN field to BOOLEAN");
}

class ResultSetCursor : public ::testing::Test {
protected:
  void SetUp() override {
    fRS.AddColumn("Id", 1);
    fRS.AddColumn("Name", 3);
    for (int32_t i = 0; i < 4; ++i) {
      auto row = std::make_unique<TDBRow>(&fRS);
      // The field is made from the loop counter's address, so the ids stay 0 to 3 only because the
      // bytes are copied.
      row->AddField(NewField(&i, 4, ddtInteger));
      row->AddField(NewField(nullptr, 0, ddtNull));
      fRS.AddRow(std::move(row));
    }
    fRS.Rewind();
  }
  // The ids run from 0 to 3, so -1 can stand for "no current row".
  int CurrentId() const { return fRS.CurrentRow() ? fRS.CurrentRow()->FieldByIndex(0)->AsInteger() : -1; }
  TDBResultSet fRS;
};

TEST_F(ResultSetCursor, WalksJumpsAndSelects) {
  TDBRow* row = nullptr;
  int seen = 0;
  // Past the last row FetchRow returns false, sets the pointer to null and leaves no row current.
  while (fRS.FetchRow(row))
    EXPECT_EQ(row->FieldByIndex(0)->AsInteger(), seen++);
  EXPECT_EQ(seen, 4);
  EXPECT_EQ(row, nullptr);
  EXPECT_FALSE(fRS.JumpRows(1));  // no current row

  ASSERT_TRUE(fRS.SelectRow(2));
  // From row 2 this lands on row 1. The later jumps would reach rows 6 and -1, so they are refused
  // and the cursor stays put; a jump of 0 is refused as well.
  EXPECT_TRUE(fRS.JumpRows(-1));
  EXPECT_EQ(CurrentId(), 1);
  EXPECT_FALSE(fRS.JumpRows(5));
  EXPECT_EQ(CurrentId(), 1);
  EXPECT_FALSE(fRS.JumpRows(-2));
  EXPECT_FALSE(fRS.JumpRows(0));
  EXPECT_EQ(CurrentId(), 1);
  EXPECT_FALSE(fRS.SelectRow(4));
  EXPECT_TRUE(fRS.FetchRowById(3, row));
  EXPECT_EQ(row->FieldByIndex(0)->AsInteger(), 3);
  // Row 3 was handed out, yet none is current afterwards, so a caller must use the pointer it
  // received.
  EXPECT_EQ(fRS.CurrentRow(), nullptr);
}

TEST_F(ResultSetCursor, ColumnsAndBounds) {
  // Names match without regard to case but only in full: "nam" does not find "Name".
  EXPECT_EQ(fRS.GetColumnIndex("NAME"), 1);
  EXPECT_EQ(fRS.GetColumnIndex("nam"), -1);
  // Despite its name this returns a number, the one given to AddColumn, looked up by column name.
  EXPECT_EQ(fRS.GetColumnTypeName("id"), 1);
  EXPECT_EQ(fRS.GetColumnTypeIndex(1), 3);
  EXPECT_RAISES(fRS.GetColumnName(2), EDBResultSetException,
                "GetColumnName: TDBResultSet.GetColumnName: Column index out of bounds 2");
  EXPECT_RAISES(fRS.GetColumnTypeIndex(-1), EDBResultSetException, "GetColumnTypeIndex: Column index out of bounds -1");
  EXPECT_RAISES(fRS.GetColumnTypeName("x"), EDBResultSetException, "GetColumnTypeName: Column does not exist \"x\"");
  EXPECT_RAISES(fRS.Row(0)->FieldByIndex(2), EDBRowFieldOutOfBounds, "Field index out of bounds \"2\"");
  EXPECT_RAISES(TDBRow(nullptr), EDBRowException, "Create: Owner cannot be nil");

  fRS.Clear();
  EXPECT_EQ(fRS.NumRows(), 0);
  EXPECT_EQ(fRS.ColumnCount(), 0);
  // Clear drops the columns along with the rows, and rewinding the empty set must still be
  // harmless.
  fRS.Rewind();
  TDBRow* row = nullptr;
  EXPECT_FALSE(fRS.FetchRow(row));
}

// Rows made in place, as the engine and the pipe readers make them: the
// bytes are copied into the result set, whatever their size.
TEST(DBResultSetRows, MadeInPlaceHoldTheirOwnCopies) {
  TDBResultSet rs;
  std::string text = U16(u"Zw\u00f6lf Boxk\u00e4mpfer");
  const int32_t number = -7;
  const int64_t big = int64_t(1) << 40;
  const double real = 0.5;
  rs.BeginRow(6);
  rs.AddValue(&number, 4, ddtInteger);
  rs.AddValue(text.data(), static_cast<uint32_t>(text.size()), ddtString);
  rs.AddValue(text.data(), 2, ddtString);  // one character: held by the field itself
  rs.AddValue(&big, 8, ddtInt64);
  rs.AddValue(&real, 8, ddtFloat);
  rs.AddValue(nullptr, 0, ddtNull);
  TDBRow* row = rs.EndRow();
  // The buffer is overwritten at its old length, so a field still pointing into it would read as a
  // run of x.
  text.assign(text.size(), 'x');
  ASSERT_EQ(rs.NumRows(), 1);
  ASSERT_EQ(rs.Row(0), row);
  ASSERT_EQ(row->FieldCount(), 6);
  EXPECT_EQ(row->Owner(), &rs);
  EXPECT_EQ(row->FieldByIndex(0)->AsInteger(), -7);
  EXPECT_EQ(row->FieldByIndex(1)->AsWideString(), "Zw\u00f6lf Boxk\u00e4mpfer");
  EXPECT_EQ(row->FieldByIndex(2)->AsWideString(), "Z");
  EXPECT_EQ(row->FieldByIndex(2)->Size(), 2u);
  EXPECT_EQ(row->FieldByIndex(3)->AsInt64(), big);
  EXPECT_DOUBLE_EQ(row->FieldByIndex(4)->AsFloat(), 0.5);
  EXPECT_TRUE(row->FieldByIndex(5)->IsNull());
  EXPECT_EQ(row->FieldByIndex(5)->AsBlob(), nullptr);
  EXPECT_RAISES(row->FieldByIndex(6), EDBRowFieldOutOfBounds, "Field index out of bounds \"6\"");
  EXPECT_RAISES(row->AddField(NewField(nullptr, 0, ddtNull)), EDBRowException, "AddField: The row is complete");

  // Wrong sizes, too many and too few fields.
  rs.BeginRow(1);
  EXPECT_RAISES(rs.AddValue(&big, 8, ddtInteger), EDBFieldException, "Create: Invalid field size for INTEGER");
  EXPECT_RAISES(rs.AddValue("abc", 3, ddtString), EDBFieldException, "Create: Invalid field size for STRING");
  // The two refused values used up no slot, hence "0 of 1". The failed EndRow leaves the row open,
  // and the next value still goes into it.
  EXPECT_RAISES(rs.EndRow(), EDBResultSetException, "EndRow: 0 of 1 fields given");
  rs.AddValue(&number, 4, ddtInteger);
  EXPECT_RAISES(rs.AddValue(&number, 4, ddtInteger), EDBResultSetException, "AddValue: No field left in the row");
  rs.CancelRow();
  EXPECT_EQ(rs.NumRows(), 1);
  // With no row open the message is the same as for a full row.
  EXPECT_RAISES(rs.AddValue(&number, 4, ddtInteger), EDBResultSetException, "AddValue: No field left in the row");
  EXPECT_EQ(row->FieldByIndex(1)->AsWideString(), "Zw\u00f6lf Boxk\u00e4mpfer");
}

// Values of 128 MiB and more keep their size beside their bytes.
TEST(DBResultSetRows, ValuesBeyond128MiB) {
  const uint32_t size = (uint32_t(1) << 27) + 6;
  // Zeroed pages that are only read cost no memory: only the copies do.
  std::unique_ptr<char, decltype(&std::free)> bytes(static_cast<char*>(std::calloc(size, 1)), &std::free);
  ASSERT_NE(bytes, nullptr);
  // Marks at the start, the middle and the very end make a copy that was cut short show up in the
  // comparison.
  bytes.get()[0] = 'a', bytes.get()[size / 2] = 'm', bytes.get()[size - 1] = 'z';
  TDBField alone(bytes.get(), size, ddtBlob);
  TDBResultSet rs;
  rs.BeginRow(2);
  rs.AddValue(bytes.get(), size, ddtBlob);
  // A small value behind the huge one shows that the next field in the row is still found.
  rs.AddValue(bytes.get(), 6, ddtString);
  TDBRow* row = rs.EndRow();
  for (const TDBField* field : {&alone, row->FieldByIndex(0)}) {
    ASSERT_EQ(field->Size(), size);
    EXPECT_EQ(field->DataType(), ddtBlob);
    EXPECT_EQ(std::memcmp(field->AsBlob(), bytes.get(), size), 0);
  }
  EXPECT_EQ(row->FieldByIndex(1)->Size(), 6u);
}

} // namespace db_test
} // namespace
} // namespace qv
