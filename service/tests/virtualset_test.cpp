/*
 * Checks the byte form in which a result set travels. Sets come from a database table or are built
 * by hand, SerializeResultSet turns them into a blob, and two readers take it back:
 * TVirtualResultSet::DeSerialize and DeserializeResultRows, which fills a plain TDBResultSet.
 * Serialization begins at the set's cursor, so rewinding or fetching beforehand decides which rows
 * go in. The tests compare blobs with bytes written through TBinarySerializer, compare sets read
 * back with their source, and feed both readers truncated and altered input.
 */
#include "service/db/virtualset.h"
#include "foundation/rtl/unicode.h"
#include "service/tests/db_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <random>

namespace qv {
namespace {
namespace virtualset_test {

using testing::DBTest;

// Same columns, and per field the same type and bytes.
void ExpectSame(TDBResultSet& aExpected, TDBResultSet& aActual) {
  // The counts are asserted first because the loops below use the expected set's bounds to index
  // both sets. A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(aActual.ColumnCount(), aExpected.ColumnCount());
  ASSERT_EQ(aActual.NumRows(), aExpected.NumRows());
  for (int c = 0; c < aExpected.ColumnCount(); ++c)
    EXPECT_EQ(aActual.ColumnName(c), aExpected.ColumnName(c));
  for (int r = 0; r < aExpected.NumRows(); ++r)
    for (int c = 0; c < aExpected.ColumnCount(); ++c) {
      TDBField* e = aExpected.Row(r)->FieldByIndex(c);
      TDBField* a = aActual.Row(r)->FieldByIndex(c);
      ASSERT_EQ(a->DataType(), e->DataType()) << "row " << r << " column " << c;
      ASSERT_EQ(a->Size(), e->Size()) << "row " << r << " column " << c;
      // An empty field may have no data pointer, and memcmp must not be given a null pointer even
      // for zero bytes.
      if (e->Size() != 0) {
        EXPECT_EQ(std::memcmp(a->AsBlob(), e->AsBlob(), e->Size()), 0) << "row " << r << " column " << c;
      }
    }
}

// Writes from the set's current row onward, so a row already fetched is left out of the blob.
std::string Serialized(TDBResultSet& aResultSet) {
  std::string blob;
  SerializeResultSet(aResultSet, blob);
  return blob;
}

class WireTest : public DBTest {
protected:
  // Builds four rows of five columns and returns them with no row fetched yet. The values sit on
  // limits: the smallest and largest 64-bit integers, 2147483648 as the first value too big for a
  // signed 32-bit integer, empty text, NULLs and text outside ASCII.
  std::unique_ptr<TDBResultSet> Awkward() {
    Exec("CREATE TABLE t(id INTEGER, name TEXT, big INTEGER, note TEXT)");
    auto q = fDB->NewQuery();
    EXPECT_TRUE(q->Prepare("INSERT INTO t VALUES (?, ?, ?, ?)"));
    // Each round adds 8 bytes of UTF-8, which are 5 UTF-16 units because the four-byte character
    // needs a surrogate pair. The whole is 320000 bytes or 200000 units, so byte and unit counts
    // cannot be confused unnoticed.
    std::string longText;
    for (int i = 0; i < 40000; ++i)
      longText += "ab\xF0\x9D\x84\x9E\xC3\xA9";  // beyond the BMP, every few characters
    struct Row { int id; const char* name; int64_t big; bool nullNote; };
    const Row rows[] = {{1, "", INT64_MIN, true},
                        {2, "\xF0\x9F\x98\x80 emoji", 2147483648LL, false},
                        {-2147483647, "z", -1, true},
                        {2147483647, "na\xC3\xAFve", INT64_MAX, false}};
    for (const Row& r : rows) {
      // Three values are bound here and the fourth placeholder by the next call, since it is NULL
      // in some rows and text in others. EXPECT is used throughout because ASSERT cannot appear in
      // a function that returns a value.
      EXPECT_TRUE(q->Bind("dsd", {r.id, r.name, r.big}));
      EXPECT_TRUE(r.nullNote ? q->BindNull() : q->BindText(std::string_view(longText)));
      EXPECT_TRUE(q->Execute()) << fDB->GetLastError();
    }
    // Ordering by rowid keeps the order of insertion, on which tests rely when they address rows
    // by position; ordering by id would put -2147483647 first.
    auto rs = Select("SELECT id, name AS \"n\xC3\xA4me\", big, note, NULL AS empty FROM t ORDER BY rowid");
    // These two checks make sure the set really contains a zero-length field and a 64-bit one, or
    // the tests built on it would prove less than they seem to.
    EXPECT_EQ(rs->Row(0)->FieldByIndex(1)->Size(), 0u);
    EXPECT_EQ(rs->Row(0)->FieldByIndex(2)->DataType(), ddtInt64);
    return rs;
  }
};

TEST_F(WireTest, AwkwardValuesComeBackThroughBothReaders) {
  auto rs = Awkward();
  const std::string blob = Serialized(*rs);

  TDBResultSet copied;
  ASSERT_TRUE(DeserializeResultRows(copied, blob.data(), blob.size()));
  ExpectSame(*rs, copied);

  auto virt = std::make_unique<TVirtualResultSet>();
  {
    std::string transient = blob;  // the virtual set keeps its own copy
    ASSERT_TRUE(virt->DeSerialize(transient.data(), transient.size()));
  }
  // By now the buffer that was read has been destroyed, so a set still pointing into it would fail
  // here.
  ExpectSame(*rs, *virt);
  TDBRow* row = nullptr;
  ASSERT_TRUE(virt->FetchRow(row));
  EXPECT_EQ(row->FieldByIndex(0)->AsInteger(), 1);
  // The argument is a zero-based position, not a value of the id column: 1 gives the second row,
  // whose id is 2.
  ASSERT_TRUE(virt->FetchRowById(1, row));
  EXPECT_EQ(row->FieldByIndex(1)->AsWideString(), "\xF0\x9F\x98\x80 emoji");
  // The name looked up has a capital letter where the column has its small form, and that letter
  // lies outside ASCII, so there is no match. The exact spelling on the next line finds column 1.
  EXPECT_EQ(virt->GetColumnIndex("N\xC3\x84ME"), -1) << "only ASCII letters compare without case";
  EXPECT_EQ(virt->GetColumnIndex("n\xC3\xA4me"), 1);
}

// The blob, written straight into its bytes, is what the general serializer
// makes of the same values one by one.
TEST_F(WireTest, BlobIsTheSerializersForm) {
  auto rs = Awkward();
  // The table gives no Boolean or Float, so a fifth row brings them in. Its five fields fill the
  // five columns with types unlike those of the rows above, as the type belongs to the field and
  // not to the column.
  auto row = std::make_unique<TDBRow>(rs.get());
  const uint8_t two = 2;  // any non-zero byte is true
  const double half = 0.5;
  const int32_t i = -5;
  const int64_t big = int64_t{1} << 50;
  row->AddField(NewField(&two, 1, ddtBoolean));
  row->AddField(NewField(&half, 8, ddtFloat));
  row->AddField(NewField(&i, 4, ddtInteger));
  row->AddField(NewField(&big, 8, ddtInt64));
  row->AddField(NewField(nullptr, 0, ddtNull));
  rs->AddRow(std::move(row));
  rs->Rewind();
  // Fetching one row moves the cursor past it. The blob must then announce 5 - 1 = 4 rows, and the
  // loop below starts at row 1 to match.
  TDBRow* skipped = nullptr;
  ASSERT_TRUE(rs->FetchRow(skipped));

  TBinarySerializer expected;
  expected.WriteInteger(rs->ColumnCount());
  expected.WriteInteger(rs->NumRows() - 1);
  for (int c = 0; c < rs->ColumnCount(); ++c)
    expected.WriteString(std::string_view(rs->GetColumnName(c)));
  for (int r = 1; r < rs->NumRows(); ++r)
    for (int c = 0; c < rs->ColumnCount(); ++c) {
      TDBField* field = rs->Row(r)->FieldByIndex(c);
      switch (field->DataType()) {
        case ddtInteger: expected.WriteInteger(field->AsInteger()); break;
        case ddtInt64: expected.WriteInt64(field->AsInt64()); break;
        case ddtBoolean: expected.WriteBoolean(field->AsBool()); break;
        // Text is held as UTF-8 in the field but goes onto the wire as UTF-16.
        case ddtString: expected.WriteString(Utf8ToUtf16(field->AsWideString())); break;
        case ddtFloat: expected.WriteExtended(field->AsFloat()); break;
        default: expected.WriteNull(); break;
      }
    }
  EXPECT_EQ(Serialized(*rs), expected.AsRawByteString());
}

TEST_F(WireTest, SerializesFromTheCurrentRowOn) {
  auto rs = Awkward();
  TDBRow* row = nullptr;
  ASSERT_TRUE(rs->FetchRow(row));
  ASSERT_TRUE(rs->FetchRow(row));
  const std::string blob = Serialized(*rs);
  TDBResultSet back;
  ASSERT_TRUE(DeserializeResultRows(back, blob.data(), blob.size()));
  // Two of the four rows were fetched, so the blob starts at the third, whose id is -2147483647.
  ASSERT_EQ(back.NumRows(), 2);
  EXPECT_EQ(back.Row(0)->FieldByIndex(0)->AsInteger(), -2147483647);
}

TEST(ResultSetWire, FormOfSmallSets) {
  TDBResultSet rs;
  rs.AddColumn("a", 0);
  rs.AddColumn("b", 0);
  // Even without rows the form is complete: column count, row count, then the column names.
  TBinarySerializer expected;
  expected.WriteInteger(2);
  expected.WriteInteger(0);
  expected.WriteString(std::string_view("a"));
  expected.WriteString(std::string_view("b"));
  const std::string empty = Serialized(rs);
  EXPECT_EQ(empty, expected.AsRawByteString());
  TVirtualResultSet virt;
  EXPECT_TRUE(virt.DeSerialize(empty.data(), empty.size()));
  EXPECT_EQ(virt.NumRows(), 0);
  TDBResultSet copied;
  EXPECT_TRUE(DeserializeResultRows(copied, empty.data(), empty.size()));
  EXPECT_EQ(copied.ColumnCount(), 2);

  // One NULL, one Integer, one Int64, one Boolean.
  TDBResultSet one;
  for (const char* name : {"n", "i", "I", "b"})
    one.AddColumn(name, 0);
  auto row = std::make_unique<TDBRow>(&one);
  const int32_t i = 7;
  const int64_t big = -(int64_t(1) << 40);
  const uint8_t yes = 1;
  row->AddField(NewField(nullptr, 0, ddtNull));
  row->AddField(NewField(&i, 4, ddtInteger));
  row->AddField(NewField(&big, 8, ddtInt64));
  row->AddField(NewField(&yes, 1, ddtBoolean));
  one.AddRow(std::move(row));
  one.Rewind();
  const std::string blob = Serialized(one);
  // The field part of the blob is 21 bytes: a letter for the type, the raw value if there is one,
  // and a closing bar. The explicit length 4 is needed because the string would otherwise end at
  // the first zero byte after \x07. The Integer is spelled out with its low byte first, while the
  // Int64 is copied from memory.
  const std::string tail = std::string("0|") + "i" + std::string("\x07\0\0\0", 4) + "|" + "I" +
                           std::string(reinterpret_cast<const char*>(&big), 8) + "|" + "b\x01|";
  EXPECT_EQ(blob.substr(blob.size() - tail.size()), tail);
  // The same object held the empty two-column set before, so this also shows that a new load
  // replaces the old columns.
  ASSERT_TRUE(virt.DeSerialize(blob.data(), blob.size()));
  ExpectSame(one, virt);
  EXPECT_TRUE(virt.Row(0)->FieldByIndex(3)->AsBool());
}

// Two field kinds that the result set serializer is not seen to write are still read: a Cardinal
// becomes an Integer field, and a single wide character becomes text in UTF-8.
TEST(ResultSetWire, ReadersAcceptCardinalsAndWideChars) {
  TBinarySerializer w;
  w.WriteInteger(2);
  w.WriteInteger(1);
  w.WriteString(std::string_view("c"));
  w.WriteString(std::string_view("w"));
  w.WriteCardinal(9);
  w.WriteWideChar(u'\u00e9');
  const std::string blob = w.AsRawByteString();
  TVirtualResultSet virt;
  TDBResultSet copied;
  // The cast gives both list elements one pointer type, without which the loop's list could not be
  // deduced.
  for (TDBResultSet* rs : {static_cast<TDBResultSet*>(&virt), &copied}) {
    ASSERT_TRUE(rs == &virt ? virt.DeSerialize(blob.data(), blob.size())
                            : DeserializeResultRows(copied, blob.data(), blob.size()));
    EXPECT_EQ(rs->Row(0)->FieldByIndex(0)->DataType(), ddtInteger);
    EXPECT_EQ(rs->Row(0)->FieldByIndex(0)->AsInteger(), 9);
    EXPECT_EQ(rs->Row(0)->FieldByIndex(1)->AsWideString(), "\xC3\xA9");
  }
}

TEST(ResultSetWire, BlobsCannotCrossAndFloatsAreNotRead) {
  TDBResultSet rs;
  rs.AddColumn("x", 0);
  auto row = std::make_unique<TDBRow>(&rs);
  row->AddField(NewField("ab", 2, ddtBlob));
  rs.AddRow(std::move(row));
  rs.Rewind();
  std::string blob;
  EXPECT_RAISES(SerializeResultSet(rs, blob), EDBResultSetException, "TStringDBResultSet.Serialize: Unknown datatype");

  TDBResultSet floats;
  floats.AddColumn("f", 0);
  row = std::make_unique<TDBRow>(&floats);
  const double d = 1.5;
  row->AddField(NewField(&d, 8, ddtFloat));
  floats.AddRow(std::move(row));
  floats.Rewind();
  // Writing a Float succeeds, but both readers refuse the blob, so floats go one way only.
  blob = Serialized(floats);
  TVirtualResultSet virt;
  EXPECT_FALSE(virt.DeSerialize(blob.data(), blob.size()));
  TDBResultSet copied;
  EXPECT_FALSE(DeserializeResultRows(copied, blob.data(), blob.size()));
  // A refused blob must leave no columns behind in the target.
  EXPECT_EQ(copied.ColumnCount(), 0);
}

TEST_F(WireTest, TruncatedAndHostileBlobsAreRefused) {
  auto rs = Awkward();
  // A short set keeps the loop over every prefix quick.
  auto small = Select("SELECT id, name, big, NULL FROM t WHERE id < 3 ORDER BY rowid");
  const std::string blob = Serialized(*small);
  // Starts with no bytes at all and ends one byte short of the full blob, so even a missing final
  // bar must be refused.
  for (size_t n = 0; n < blob.size(); ++n) {
    TVirtualResultSet virt;
    TDBResultSet copied;
    EXPECT_FALSE(virt.DeSerialize(blob.data(), n)) << n;
    EXPECT_FALSE(DeserializeResultRows(copied, blob.data(), n)) << n;
    EXPECT_EQ(virt.NumRows(), 0);
  }
  // Counts far beyond the bytes that follow: refused before any allocation.
  TBinarySerializer w;
  // Columns times rows comes to nearly 2^62 here, far more than 32 bits can hold, while only a
  // single name follows.
  w.WriteInteger(0x7FFFFFFF);
  w.WriteInteger(0x7FFFFFFF);
  w.WriteString(std::string_view("x"));
  const std::string hostile = w.AsRawByteString();
  TVirtualResultSet virt;
  EXPECT_FALSE(virt.DeSerialize(hostile.data(), hostile.size()));
  TBinarySerializer odd;
  // Both counts are honest this time, so the refusal has to come from the field itself.
  odd.WriteInteger(1);
  odd.WriteInteger(1);
  odd.WriteString(std::string_view("x"));
  odd.WriteAnsiString("abc");  // unknown letter for a field
  const std::string unknown = odd.AsRawByteString();
  EXPECT_FALSE(virt.DeSerialize(unknown.data(), unknown.size()));
}

// Blobs with random bytes changed, cut or repeated: both readers answer
// true or false and never read beyond what they were given; whatever they
// accept can be read field by field.
TEST_F(WireTest, MangledBlobsNeverReadOutOfRange) {
  // Called only for the table it creates; the query below picks a short set from it.
  Awkward();
  auto small = Select("SELECT id, name, big, NULL, 'ab', id = 2 FROM t ORDER BY rowid");
  const std::string blob = Serialized(*small);
  // The fixed seed gives the same changes on each run, so the round number printed on failure is
  // enough to repeat it.
  std::mt19937 random(4242);
  int accepted = 0;
  size_t sum = 0;  // every byte of every field accepted is read
  for (int round = 0; round < 3000; ++round) {
    std::string mangled = blob;
    for (int k = 1 + static_cast<int>(random() % 4); k > 0; --k)
      mangled[random() % mangled.size()] = static_cast<char>(random());
    if (round % 5 == 0)
      mangled.resize(random() % mangled.size());
    if (round % 7 == 0)
      mangled += mangled.substr(random() % mangled.size());
    // A heap copy of exactly the bytes, so that reading past them is caught.
    auto bytes = std::make_unique<char[]>(mangled.size());
    // A string keeps a terminating zero and perhaps spare room after its contents, where a small
    // overrun would go unnoticed.
    std::memcpy(bytes.get(), mangled.data(), mangled.size());
    TVirtualResultSet virt;
    TDBResultSet copied;
    const bool virtOk = virt.DeSerialize(bytes.get(), mangled.size());
    const bool copiedOk = DeserializeResultRows(copied, bytes.get(), mangled.size());
    // The two readers must agree on each blob, whichever answer they give.
    EXPECT_EQ(virtOk, copiedOk) << round;
    accepted += virtOk;
    for (TDBResultSet* rs : {static_cast<TDBResultSet*>(&virt), &copied})
      for (int r = 0; r < rs->NumRows(); ++r)
        for (int c = 0; c < rs->ColumnCount(); ++c) {
          const TDBField* field = rs->Row(r)->FieldByIndex(c);
          if (const uint8_t* data = field->AsBlob())
            sum = std::accumulate(data, data + field->Size(), sum);
          // Altered bytes can leave text that is not valid UTF-16, and converting it must still
          // work.
          if (field->DataType() == ddtString)
            sum += field->AsWideString().size();
        }
  }
  // Had no altered blob been accepted, the field loops would have read nothing and the test would
  // pass without proving anything.
  EXPECT_GT(accepted, 0);
  EXPECT_NE(sum, 0u);

  // A row count without columns has no bytes behind it to check it against.
  TBinarySerializer w;
  w.WriteInteger(0);
  w.WriteInteger(0x7FFFFFFF);
  const std::string noColumns = w.AsRawByteString();
  TDBResultSet copied;
  // The blob is accepted, but the claimed 2147483647 rows are dropped and the set ends up with
  // none.
  EXPECT_TRUE(DeserializeResultRows(copied, noColumns.data(), noColumns.size()));
  EXPECT_EQ(copied.NumRows(), 0);
}

} // namespace virtualset_test
} // namespace
} // namespace qv
