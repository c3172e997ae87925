// The layer on the real SQLite library, loaded at run time.
#include "service/db/sqlite3.h"
#include "service/tests/db_fixture.h"
#include "foundation/rtl/unicode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>

namespace qv {
namespace {
namespace sqlite3_test {

using testing::DBTest;

// Writes the low byte of each unit first, whatever the host's byte order: U+00FC becomes FC 00. A
// surrogate pair passes through as two units, four bytes.
std::string Utf16LE(std::u16string_view s) {
  std::string b;
  for (char16_t c : s) {
    b += static_cast<char>(c & 0xFF);
    b += static_cast<char>(c >> 8);
  }
  return b;
}

TEST_F(DBTest, OpensByPathWithNonAsciiNames) {
  // Directory and file name together hold two-, three- and four-byte UTF-8 sequences. The
  // four-byte one becomes a surrogate pair when the path is converted for sqlite3_open16.
  const auto dir = qv::testing::ScratchDir("Sch\xC3\xA4tze \xF0\x9D\x84\x9E");
  const std::string path = (dir / "fonts \xE2\x82\xAC.db3").string();
  auto conn = testing::OpenDB(path, "unicode");
  EXPECT_EQ(conn->Name(), "SQLITE3.unicode");
  EXPECT_EQ(conn->DBName(), path);
  EXPECT_TRUE(conn->Query("CREATE TABLE t(x)"));
  EXPECT_TRUE(conn->Disconnect());
  // Looking the file up by its UTF-8 path shows that the conversion did not create it under some
  // other name.
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_RAISES(conn->Disconnect(), ESQLite3Exception, "Not connected");
  EXPECT_RAISES(conn->LastInsertID(), ESQLite3Exception, "Not connected");

  TSQLite3Connection missing("missing");
  EXPECT_FALSE(missing.Connect("/nonexistent/dir/x.db3"));
  EXPECT_EQ(missing.GetLastError(), "sqlite3_open16 failed: unable to open database file");
  // SQLite usually hands out a handle even when opening fails, so a null one here shows that the
  // connection did not keep it.
  EXPECT_EQ(missing.Handle(), nullptr);

  auto twice = testing::OpenDB(testing::FreshDBPath());
  EXPECT_RAISES(twice->Connect(path), ESQLite3Exception, "Already connected");
  twice->Disconnect();
}

TEST_F(DBTest, EveryBindTypeReadsBackAsItsFieldType) {
  // Columns declared without a type convert nothing, so each value keeps the storage class it was
  // bound with.
  Exec("CREATE TABLE t(a, b, c, d, e, f, g, h, i)");
  auto q = fDB->NewQuery();
  ASSERT_TRUE(q->Prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
  // Zero bytes at both ends: a copy that treated the blob as a C string would lose them.
  const char blob[] = {'\0', '\x01', '\xFF', '\0'};
  const std::u16string wide = u"W\u00fc\U0001F600";
  {
    // Temporaries: the library keeps its own copy of bound bytes.
    std::string text8 = "caf\xC3\xA9 'quoted' %_\\";
    // A bind without an index goes to the next parameter, so the order of these calls is the order
    // of the columns.
    ASSERT_TRUE(q->BindBlob(blob, sizeof blob));
    ASSERT_TRUE(q->BindDouble(-0.25));
    // Too large for 32 bits, so it comes back as ddtInt64, while -7 below comes back as
    // ddtInteger.
    ASSERT_TRUE(q->BindInt64(-(int64_t(1) << 53)));
    ASSERT_TRUE(q->BindInteger(-7));
    ASSERT_TRUE(q->BindNull());
    ASSERT_TRUE(q->BindText(std::string_view(text8)));
    // Overwritten after the bind but before Execute; a kept pointer would store the X characters.
    text8.assign(text8.size(), 'X');
    ASSERT_TRUE(q->BindText(std::u16string_view(std::u16string(wide))));
    ASSERT_TRUE(q->BindText(std::string_view()));  // empty text, not NULL
    ASSERT_TRUE(q->BindBlob(nullptr, 0));          // empty blob, not NULL
  }
  ASSERT_TRUE(q->Execute()) << fDB->GetLastError();
  EXPECT_EQ(fDB->AffectedRows(), 1);
  EXPECT_EQ(fDB->LastInsertID(), 1);
  EXPECT_EQ(q->BindIndex(), 0);  // Execute starts the binds again

  // typeof() asks SQLite itself how the two empty values are stored, without relying on the field
  // types of this layer.
  auto rs = Select("SELECT a, b, c, d, e, f, g, h, i, typeof(h), typeof(i) FROM t");
  ASSERT_EQ(rs->NumRows(), 1);
  TDBRow* row = rs->Row(0);
  ASSERT_EQ(row->FieldCount(), 11);
  const TDBDataType types[] = {ddtBlob, ddtFloat, ddtInt64, ddtInteger, ddtNull, ddtString, ddtString, ddtString, ddtBlob};
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(row->FieldByIndex(i)->DataType(), types[i]) << "column " << i;
  ASSERT_EQ(row->FieldByIndex(0)->Size(), sizeof blob);
  EXPECT_EQ(std::memcmp(row->FieldByIndex(0)->AsBlob(), blob, sizeof blob), 0);
  EXPECT_DOUBLE_EQ(row->FieldByIndex(1)->AsFloat(), -0.25);
  EXPECT_EQ(row->FieldByIndex(2)->AsInt64(), -(int64_t(1) << 53));
  EXPECT_EQ(row->FieldByIndex(3)->AsInteger(), -7);
  EXPECT_TRUE(row->FieldByIndex(4)->IsNull());
  EXPECT_EQ(row->FieldByIndex(5)->AsWideString(), "caf\xC3\xA9 'quoted' %_\\");
  // Four units, eight bytes: the emoji takes a surrogate pair and has to come back as one
  // character.
  EXPECT_EQ(row->FieldByIndex(6)->AsWideString(), Utf16ToUtf8(wide));
  // Fields hold UTF-16LE bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(row->FieldByIndex(6)->AsBlob()), row->FieldByIndex(6)->Size()),
            Utf16LE(wide));
  EXPECT_EQ(row->FieldByIndex(7)->AsWideString(), "");
  EXPECT_EQ(row->FieldByIndex(8)->Size(), 0u);
  EXPECT_EQ(row->FieldByIndex(9)->AsWideString(), "text");
  EXPECT_EQ(row->FieldByIndex(10)->AsWideString(), "blob");
}

// Rows of every size, from values held by the field itself to values larger
// than the result set's memory grows by, read into one result set again and
// again: every value comes back, whatever the result set held before.
TEST_F(DBTest, ResultSetsKeepEveryValueWhenReused) {
  Exec("CREATE TABLE t(k INTEGER PRIMARY KEY, a TEXT, b BLOB, c REAL, d INTEGER)");
  auto q = fDB->NewQuery();
  ASSERT_TRUE(q->Prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?)"));
  auto textOf = [](int k) {
    // Lengths are in UTF-16 units: k = 49 gives 300049, k = 7 gives 1 and k = 10 gives 130.
    // Multiples of 7 that miss the first case get 0 to 2 units, which covers empty and tiny
    // values.
    const size_t length = k % 50 == 49 ? 300000 + size_t(k) : size_t(k % 7 == 0 ? k % 3 : k * 13 % 700);
    std::u16string text(length, u'\0');
    // Each fifth unit is 0x4E00 or higher, so high bytes carry data too. Adding k shifts the
    // pattern from row to row, so text left over from a neighbouring row would not match.
    for (size_t i = 0; i < length; ++i)
      text[i] = static_cast<char16_t>(i % 5 == 4 ? 0x4E00 + (k + i) % 500 : u'a' + (k + i) % 26);
    return text;
  };
  // Zero to eight bytes: k = 9 gives an empty blob, k = 10 one byte 0x0A, and k = 256 four zero
  // bytes.
  auto blobOf = [](int k) { return std::string(size_t(k % 9), static_cast<char>(k)); };
  constexpr int kRows = 600;
  // One transaction around all the inserts; otherwise each of the 600 would be committed on its
  // own.
  ASSERT_TRUE(fDB->TransactionBegin());
  for (int k = 0; k < kRows; ++k) {
    const std::u16string text = textOf(k);
    const std::string blob = blobOf(k);
    // The chain stops at the first bind that fails, so the error printed belongs to that bind. The
    // last value leaves the 32-bit range from k = 1 on, where it is 8589934592.
    ASSERT_TRUE(q->BindInteger(k) && q->BindText(std::u16string_view(text)) && q->BindBlob(blob.data(), int(blob.size())) &&
                q->BindDouble(k / 4.0) && q->BindInt64(int64_t(k) << 33))
        << fDB->GetLastError();
    ASSERT_TRUE(q->Execute()) << fDB->GetLastError();
  }
  ASSERT_TRUE(fDB->TransactionCommit());

  auto select = fDB->NewQuery();
  ASSERT_TRUE(select->Prepare("SELECT k, a, b, c, d FROM t WHERE k < ? ORDER BY k"));
  auto rs = fDB->NewResultSet();
  // The same result set shrinks, becomes empty and grows again, so short results follow long ones
  // and the other way round. With limit 0 the five columns must still be reported.
  for (int limit : {kRows, 3, 0, 120, kRows, 1}) {
    // Execute has started the binds again, so this fills parameter 1 on each round without a
    // Reset.
    ASSERT_TRUE(select->BindInteger(limit));
    ASSERT_TRUE(select->Execute(rs.get())) << fDB->GetLastError();
    ASSERT_EQ(rs->NumRows(), limit);
    ASSERT_EQ(rs->ColumnCount(), 5);
    for (int k = 0; k < limit; ++k) {
      TDBRow* row = rs->Row(k);
      ASSERT_EQ(row->FieldByIndex(0)->AsInteger(), k);
      const std::u16string text = textOf(k);
      const std::string blob = blobOf(k);
      // Size() counts bytes, two for each UTF-16 unit.
      ASSERT_EQ(row->FieldByIndex(1)->Size(), text.size() * 2) << k;
      EXPECT_EQ(Utf16LEToUtf16(row->FieldByIndex(1)->AsBlob(), text.size()), text) << k;
      ASSERT_EQ(row->FieldByIndex(2)->DataType(), ddtBlob);
      ASSERT_EQ(row->FieldByIndex(2)->Size(), blob.size());
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(row->FieldByIndex(2)->AsBlob()), blob.size()), blob);
      EXPECT_DOUBLE_EQ(row->FieldByIndex(3)->AsFloat(), k / 4.0);
      EXPECT_EQ(row->FieldByIndex(4)->AsInt64(), int64_t(k) << 33);
    }
  }
}

// The query keeps a copy of what is bound, up to 64 KiB a value, for the
// library to point at; larger values the library copies itself.
TEST_F(DBTest, BoundBytesOutliveTheirSourceAtEverySize) {
  Exec("CREATE TABLE t(a, b, c)");
  auto q = fDB->NewQuery();
  ASSERT_TRUE(q->Prepare("INSERT INTO t VALUES (?, ?, ?)"));
  // One byte below, at and above the 64 KiB limit, then far beyond it. The closing 7 shows that a
  // small value still binds properly after large ones on the same query.
  const size_t sizes[] = {0, 1, 5, 64 * 1024 - 1, 64 * 1024, 64 * 1024 + 1, 300000, 7};
  for (size_t size : sizes) {
    std::string text(size, 'x');
    // Half as many units gives about the same number of bytes: 65536 becomes 32768 units, or 65536
    // bytes. Size 1 gives an empty string.
    std::u16string wide(size / 2, u'\u00e9');
    std::string blob(size, '\x01');
    ASSERT_TRUE(q->BindText(std::string_view(text)) && q->BindText(std::u16string_view(wide)) &&
                (size ? q->BindBlob(blob.data(), static_cast<int>(size)) : q->BindNull()));
    // The new contents have the same length, so a statement still pointing at the source would
    // store the wrong characters without any change in length().
    text.assign(size, 'y');
    wide.assign(size / 2, u'z');
    blob.assign(size, '\x02');
    ASSERT_TRUE(q->Execute()) << fDB->GetLastError();
  }
  // instr() returns 0 when nothing is found, so a 0 means that none of the overwritten contents
  // were stored. length() counts characters for text and bytes for a blob, hence size / 2 for the
  // wide column.
  auto rs = Select("SELECT length(a), instr(a, 'y'), length(b), instr(b, 'z'), length(c), instr(c, x'02') "
                   "FROM t ORDER BY rowid");
  ASSERT_EQ(rs->NumRows(), static_cast<int>(std::size(sizes)));
  for (int i = 0; i < rs->NumRows(); ++i) {
    TDBRow* row = rs->Row(i);
    EXPECT_EQ(row->FieldByIndex(0)->AsInt64(), int64_t(sizes[i])) << sizes[i];
    EXPECT_EQ(row->FieldByIndex(1)->AsInteger(), 0) << sizes[i];
    EXPECT_EQ(row->FieldByIndex(2)->AsInt64(), int64_t(sizes[i] / 2)) << sizes[i];
    EXPECT_EQ(row->FieldByIndex(3)->AsInteger(), 0) << sizes[i];
    // Size 0 bound NULL to the third column, and length() and instr() of NULL are NULL, so there
    // is nothing to compare.
    if (sizes[i] != 0) {
      EXPECT_EQ(row->FieldByIndex(4)->AsInt64(), int64_t(sizes[i])) << sizes[i];
      EXPECT_EQ(row->FieldByIndex(5)->AsInteger(), 0) << sizes[i];
    }
  }
  // Indexes the statement does not have are the library's failure.
  struct Case { bool (*bind)(TDBQuery&, int); const char* error; };
  const Case cases[] = {
      {[](TDBQuery& aQ, int aI) { return aQ.BindText(aI, std::string_view("x")); }, "sqlite3_bind_text failed"},
      {[](TDBQuery& aQ, int aI) { return aQ.BindText(aI, std::u16string_view(u"x")); }, "sqlite3_bind_text16 failed"},
      {[](TDBQuery& aQ, int aI) { return aQ.BindBlob(aI, "x", 1); }, "sqlite3_bind_blob failed"},
  };
  // Parameters are numbered from 1, so 0 is out of range, 4 is one past the three in the
  // statement, and the last is far past them. Each bind returns false and leaves SQLite's message;
  // none raises.
  for (const Case& c : cases)
    for (int index : {0, 4, 1000000}) {
      EXPECT_FALSE(c.bind(*q, index));
      EXPECT_EQ(fDB->GetLastError(), std::string(c.error) + ": column index out of range");
    }
}

TEST_F(DBTest, IntegersNarrowOnlyInsideTheSymmetric32BitRange) {
  struct Case { int64_t value; TDBDataType type; };
  // -2147483648 would fit in 32 bits but still comes back as ddtInt64: narrowing covers
  // -2147483647 to 2147483647, the same distance on both sides of zero.
  const Case cases[] = {{0, ddtInteger},           {2147483647, ddtInteger}, {-2147483647, ddtInteger},
                        {2147483648LL, ddtInt64},  {-2147483648LL, ddtInt64}, {INT64_MAX, ddtInt64},
                        {INT64_MIN, ddtInt64}};
  Exec("CREATE TABLE t(k INTEGER PRIMARY KEY, v INTEGER)");
  auto q = fDB->NewQuery();
  ASSERT_TRUE(q->Prepare("INSERT INTO t(v) VALUES (?)"));
  for (const Case& c : cases) {
    ASSERT_TRUE(q->BindInt64(c.value));
    ASSERT_TRUE(q->Execute());
  }
  auto rs = Select("SELECT v FROM t ORDER BY k");
  ASSERT_EQ(rs->NumRows(), 7);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(rs->Row(i)->FieldByIndex(0)->DataType(), cases[i].type) << cases[i].value;
    EXPECT_EQ(rs->Row(i)->FieldByIndex(0)->AsInt64(), cases[i].value);
  }
}

TEST_F(DBTest, BindByLetters) {
  Exec("CREATE TABLE t(a, b, c, d, e)");
  auto q = fDB->NewQuery();
  ASSERT_TRUE(q->Prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?)"));
  // One letter for each parameter: d takes an integer of either width, s text, f a floating-point
  // number. A 0 binds NULL and takes no argument, so five letters go with four values.
  ASSERT_TRUE(q->Bind("d0sdf", {5, "text", int64_t(1) << 40, 1.5}));
  ASSERT_TRUE(q->Execute());
  // Single characters, narrow or wide, are bound under s as text of one character.
  ASSERT_TRUE(q->Bind("ds0ss", {7, u"w\u00e9", 'c', u'\u00e9'}));
  ASSERT_TRUE(q->Execute());
  auto rs = Select("SELECT a, b, c, d, e, typeof(d) FROM t ORDER BY rowid");
  ASSERT_EQ(rs->NumRows(), 2);
  TDBRow* r = rs->Row(0);
  EXPECT_EQ(r->FieldByIndex(0)->AsInteger(), 5);
  EXPECT_TRUE(r->FieldByIndex(1)->IsNull());
  EXPECT_EQ(r->FieldByIndex(2)->AsWideString(), "text");
  EXPECT_EQ(r->FieldByIndex(3)->AsInt64(), int64_t(1) << 40);
  EXPECT_DOUBLE_EQ(r->FieldByIndex(4)->AsFloat(), 1.5);
  r = rs->Row(1);
  EXPECT_EQ(r->FieldByIndex(1)->AsWideString(), "w\xC3\xA9");
  EXPECT_TRUE(r->FieldByIndex(2)->IsNull());
  EXPECT_EQ(r->FieldByIndex(3)->AsWideString(), "c");
  EXPECT_EQ(r->FieldByIndex(4)->AsWideString(), "\xC3\xA9");

  // Binds count on from the last position, so each attempt that may stop half-way is followed by a
  // Reset before the next one.
  q->Reset();
  EXPECT_RAISES(q->Bind("dd", {1}), ESQLite3Exception, "Number of arguments differs from parameters");
  EXPECT_EQ(fDB->GetLastError(), "Number of arguments differs from parameters");
  q->Reset();
  // Argument types are matched strictly: 1.5 is not cut down to an integer here, and below an
  // integer is not taken for f. The index in the message counts from zero.
  EXPECT_RAISES(q->Bind("sd", {"x", 1.5}), EDBQueryException, "Invalid argument type for \"d\" at index \"1\"");
  q->Reset();
  EXPECT_RAISES(q->Bind("f", {1}), EDBQueryException, "Invalid argument type for \"f\" at index \"0\"");
  q->Reset();
  EXPECT_RAISES(q->Bind("s", {true}), EDBQueryException, "Invalid argument type for \"s\" at index \"0\"");
  q->Reset();
  EXPECT_RAISES(q->Bind("dx", {1, 2}), EDBQueryException, "Unknown format type \"x\" at index \"1\"");
  // An index beyond the statement's parameters is the library's failure, not a raise.
  q->Reset();
  // The five integers fill the five parameters, and the 0 then asks for a sixth.
  EXPECT_FALSE(q->Bind("ddddd0", {1, 2, 3, 4, 5}));
  EXPECT_EQ(fDB->GetLastError(), "sqlite3_bind_null failed: column index out of range");
}

TEST_F(DBTest, QueryRunsOnlyTheFirstStatementAndSkipsEmptyText) {
  Exec("CREATE TABLE t(x)");
  EXPECT_TRUE(fDB->Query("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)"));
  // Text that holds no statement counts as success, not as an error.
  EXPECT_TRUE(fDB->Query("   \n\t "));
  EXPECT_TRUE(fDB->Query("-- only a comment"));
  auto rs = Select("SELECT x FROM t");
  EXPECT_EQ(rs->NumRows(), 1);

  // The table holds just the value 1, so no row matches, yet the names and number of the columns
  // are known without any row.
  auto empty = Select("SELECT x AS \"na\xC3\xAFve\", 2 AS two FROM t WHERE x > 5");
  EXPECT_EQ(empty->NumRows(), 0);
  ASSERT_EQ(empty->ColumnCount(), 2);
  EXPECT_EQ(empty->ColumnName(0), "na\xC3\xAFve");
  // Column names are looked up without regard to case.
  EXPECT_EQ(empty->ColumnIndex("TWO"), 1);
  TDBRow* row = nullptr;
  EXPECT_FALSE(empty->FetchRow(row));

  const int64_t before = fDB->QueryCount();
  EXPECT_FALSE(fDB->Query("SELEC x FROM t"));
  EXPECT_EQ(fDB->GetLastError(), "sqlite3_prepare16_v2 failed: Result: 1: near \"SELEC\": syntax error");
  // A query that fails while being prepared is not counted.
  EXPECT_EQ(fDB->QueryCount(), before);
  EXPECT_FALSE(fDB->Query("INSERT INTO missing VALUES (1)"));
  // The arguments are formatted into the text before it is prepared, so SQLite gets SELECT 1 + 2.
  EXPECT_TRUE(fDB->Query("SELECT %d + %d", {1, 2}));
}

TEST_F(DBTest, FailedStepLeavesTheResultSetEmptyAndTheQueryReusable) {
  Exec("CREATE TABLE t(x UNIQUE)");
  Exec("INSERT INTO t VALUES (1)");
  auto q = fDB->NewQuery();
  // RETURNING lets the insert produce rows, so a result set has something to hold when it works
  // and must be left without rows or columns when it fails.
  ASSERT_TRUE(q->Prepare("INSERT INTO t VALUES (?) RETURNING x"));
  auto rs = fDB->NewResultSet();
  ASSERT_TRUE(q->BindInteger(1));
  EXPECT_FALSE(q->Execute(rs.get()));
  EXPECT_EQ(fDB->GetLastError(), "sqlite3_step failed: UNIQUE constraint failed: t.x");
  EXPECT_EQ(rs->NumRows(), 0);
  EXPECT_EQ(rs->ColumnCount(), 0);
  // The failed Execute has also started the binds again: without a Reset this value still goes to
  // parameter 1.
  ASSERT_TRUE(q->BindInteger(2));
  ASSERT_TRUE(q->Execute(rs.get())) << fDB->GetLastError();
  ASSERT_EQ(rs->NumRows(), 1);
  EXPECT_EQ(rs->Row(0)->FieldByIndex(0)->AsInteger(), 2);

  // A plain TDBResultSet is refused, because the query fills its own kind of result set.
  TDBResultSet foreign;
  EXPECT_RAISES(q->Execute(&foreign), ESQLite3Exception, "aResultSet is not a TSQLite3ResultSet");
  auto unprepared = fDB->NewQuery();
  // Using a query too early raises instead of returning false, and the wording for text binds
  // differs from the one for integers.
  EXPECT_RAISES(unprepared->Execute(), ESQLite3Exception, "Connection is not prepared");
  EXPECT_RAISES(unprepared->BindInteger(1), ESQLite3Exception, "Connection is not prepared");
  EXPECT_RAISES(unprepared->BindText(u"x"), ESQLite3Exception, "Query is not prepared");
}

TEST_F(DBTest, PragmasAndMultiQuery) {
  Exec("PRAGMA user_version = 7");
  auto rs = Select("PRAGMA user_version");
  ASSERT_EQ(rs->NumRows(), 1);
  EXPECT_EQ(rs->Row(0)->FieldByIndex(0)->AsInteger(), 7);

  // Statements are separated by blank lines, not by semicolons. The line break inside the first
  // INSERT does not end it, and a line holding a single space counts as blank.
  EXPECT_TRUE(fDB->MultiQuery("CREATE TABLE a(x);\n\nINSERT INTO a\n  VALUES (1);\n \nINSERT INTO a VALUES (2);"));
  rs = Select("SELECT count(*) FROM a");
  EXPECT_EQ(rs->Row(0)->FieldByIndex(0)->AsInteger(), 1) << "a last statement without a blank line is not run";
  // The vector form takes lines, with an empty one ending each statement. The run stops at the
  // first failure and keeps what went before: 3 is inserted, 4 is not, so the count goes from 1 to
  // 2.
  EXPECT_FALSE(fDB->MultiQuery(std::vector<std::string>{"INSERT INTO a VALUES (3);", "", "BAD;", "",
                                                        "INSERT INTO a VALUES (4);", ""}));
  rs = Select("SELECT count(*) FROM a");
  EXPECT_EQ(rs->Row(0)->FieldByIndex(0)->AsInteger(), 2);
}

TEST_F(DBTest, TransactionsCommitAndRollBack) {
  Exec("CREATE TABLE t(x)");
  // A second connection sees committed rows only, which makes its count a check on what has really
  // been committed.
  auto other = testing::OpenDB(fPath, "other");
  auto count = [&] {
    auto rs = other->NewResultSet();
    EXPECT_TRUE(other->Query("SELECT count(*) FROM t", rs.get()));
    return rs->Row(0)->FieldByIndex(0)->AsInteger();
  };
  ASSERT_TRUE(fDB->TransactionBegin());
  Exec("INSERT INTO t VALUES (1)");
  EXPECT_EQ(count(), 0);
  EXPECT_RAISES(fDB->TransactionBegin(), ESQLite3Exception,
                "TransactionBegin: Cannot start a transaction within a transaction!");
  // The refused calls leave the transaction open, so the commit that follows still works.
  EXPECT_RAISES(fDB->Disconnect(), ESQLite3Exception, "SQLITE3.test should not disconnect within a transaction!");
  ASSERT_TRUE(fDB->TransactionCommit());
  EXPECT_EQ(count(), 1);

  ASSERT_TRUE(fDB->BeginTransaction());
  Exec("INSERT INTO t VALUES (2)");
  ASSERT_TRUE(fDB->Rollback());
  EXPECT_EQ(count(), 1);
  EXPECT_FALSE(fDB->Transacting());
  EXPECT_RAISES(fDB->TransactionCommit(), ESQLite3Exception, "TransactionCommit: Transaction not started!");
  EXPECT_RAISES(fDB->TransactionRollback(), ESQLite3Exception, "TransactionRollback: Transaction not started!");

  {
    // A batch that fails half-way leaves nothing behind.
    try {
      // The guard is destroyed while the exception unwinds, without Commit having been called, and
      // rolls the insert back.
      TDBTransaction tx(*fDB);
      Exec("INSERT INTO t VALUES (3)");
      throw std::runtime_error("batch failed");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(fDB->Transacting());
  EXPECT_EQ(count(), 1);
  other->Disconnect();
}

TEST_F(DBTest, FailedBeginLeavesTheConnectionUsable) {
  Exec("BEGIN");  // the library's transaction, behind the layer's back
  // The layer does not know of the transaction begun by plain SQL, so the refusal comes from
  // SQLite. The layer must then drop its own started state, or the TransactionBegin below would
  // raise as nested.
  EXPECT_RAISES(fDB->TransactionBegin(), ESQLite3Exception,
                "Failed to begin transaction: sqlite3_step failed: cannot start a transaction within a transaction");
  EXPECT_FALSE(fDB->Transacting());
  Exec("COMMIT");
  ASSERT_TRUE(fDB->TransactionBegin());
  ASSERT_TRUE(fDB->TransactionCommit());
}

TEST_F(DBTest, BusyCommitStaysOpenUntilRolledBack) {
  Exec("CREATE TABLE t(x)");
  Exec("INSERT INTO t VALUES (0)");
  auto reader = testing::OpenDB(fPath, "reader");
  // A short wait, so that the commit that cannot succeed gives up quickly.
  ASSERT_TRUE(fDB->SetBusyTimeOut(50));

  ASSERT_TRUE(reader->TransactionBegin());
  auto rs = reader->NewResultSet();
  ASSERT_TRUE(reader->Query("SELECT x FROM t", rs.get()));  // holds a shared lock until its transaction ends
  {
    TDBTransaction tx(*fDB);
    // The insert gets through beside the reader's shared lock; it is the commit that needs the
    // file to itself and fails.
    Exec("INSERT INTO t VALUES (1)");
    EXPECT_RAISES(tx.Commit(), ESQLite3Exception,
                  "Failed to commit transaction: sqlite3_step failed: database is locked");
    EXPECT_TRUE(fDB->Transacting());  // the library keeps the transaction open
  }
  EXPECT_FALSE(fDB->Transacting());  // the guard rolled it back
  // The reader's lock had to last beyond the failed commit, so its transaction ends only here.
  ASSERT_TRUE(reader->TransactionCommit());

  ASSERT_TRUE(reader->Query("SELECT count(*) FROM t", rs.get()));
  EXPECT_EQ(rs->Row(0)->FieldByIndex(0)->AsInteger(), 1);
  rs.reset();
  reader->Disconnect();
}

TEST_F(DBTest, BusyTimeOutWaitsForTheOtherWriter) {
  Exec("CREATE TABLE t(x)");
  auto writer = testing::OpenDB(fPath, "writer");
  ASSERT_TRUE(writer->TransactionBegin());
  ASSERT_TRUE(writer->Query("INSERT INTO t VALUES (1)"));

  // Without a timeout the insert fails at once, as the writer holds its lock until its transaction
  // ends.
  ASSERT_TRUE(fDB->SetBusyTimeOut(0));
  EXPECT_FALSE(fDB->Query("INSERT INTO t VALUES (2)"));
  EXPECT_EQ(fDB->GetLastError(), "sqlite3_step failed: database is locked");

  // Far longer than the 200 ms after which the writer commits, so a slow machine does not turn the
  // wait into a failure.
  ASSERT_TRUE(fDB->SetBusyTimeOut(60000));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    writer->TransactionCommit();
  });
  EXPECT_TRUE(fDB->Query("INSERT INTO t VALUES (2)")) << fDB->GetLastError();
  // The thread uses the writer connection, so it has to finish before this thread disconnects that
  // connection.
  release.join();
  auto rs = Select("SELECT count(*) FROM t");
  EXPECT_EQ(rs->Row(0)->FieldByIndex(0)->AsInteger(), 2);
  writer->Disconnect();
}

TEST_F(DBTest, DisconnectDetachesQueriesThatOutliveIt) {
  Exec("CREATE TABLE t(x)");
  auto q = fDB->NewQuery();
  ASSERT_TRUE(q->Prepare("SELECT x FROM t"));
  auto rs = fDB->NewResultSet();
  ASSERT_TRUE(fDB->Disconnect()) << fDB->GetLastError();  // the open statement does not keep the file busy
  EXPECT_FALSE(static_cast<TSQLite3Query*>(q.get())->Prepared());
  // The query has been told that its connection is gone, so it reports that and not the missing
  // statement.
  EXPECT_RAISES(q->Execute(), EDBQueryException, "Not connected");
  fDB.reset();
  q.reset();  // after its connection: must not touch it
  // The result set outlives the connection as well, and its link to it has been cleared.
  EXPECT_EQ(rs->DBConn(), nullptr);

  EXPECT_RAISES(TSQLite3Query(nullptr), EDBQueryException, "Create: Cannot create a TDBQuery without a connection");
}

TEST_F(DBTest, ConnectionsOnSeveralThreadsAtOnce) {
  // In WAL mode readers do not block the writer, but there is still one writer at a time, so the
  // workers queue on their busy timeout.
  Exec("PRAGMA journal_mode = WAL", nullptr);
  Exec("CREATE TABLE t(thread, n)");
  constexpr int kThreads = 4, kRows = 200;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      // Each thread opens a connection of its own; what they share is the file and the failure
      // counter.
      TSQLite3Connection conn("worker");
      if (!conn.Connect(fPath) || !conn.SetBusyTimeOut(60000)) {
        ++failures;
        return;
      }
      auto q = conn.NewQuery();
      for (int n = 0; n < kRows; ++n) {
        // The same query object is prepared again on each round, taking the place of its earlier
        // statement. The chain stops at the first step that fails and counts one failure.
        if (!conn.TransactionBegin() || !q->Prepare("INSERT INTO t VALUES (?, ?)") || !q->Bind("dd", {t, n}) ||
            !q->Execute())
          ++failures;
        conn.TransactionCommit();
      }
      q.reset();
      conn.Disconnect();
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(failures.load(), 0);
  // Read after all threads have been joined: 4 threads with 200 rows each give 800 rows and 4
  // distinct thread numbers.
  auto rs = Select("SELECT count(*), count(DISTINCT thread) FROM t");
  EXPECT_EQ(rs->Row(0)->FieldByIndex(0)->AsInteger(), kThreads * kRows);
  EXPECT_EQ(rs->Row(0)->FieldByIndex(1)->AsInteger(), kThreads);
}

} // namespace sqlite3_test
} // namespace
} // namespace qv
