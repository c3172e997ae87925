/*
 * Runs SQL on a SQLite database through function pointers bound at run time. Connecting opens the
 * handle and makes one query kept for transaction statements, while other SQL goes through queries
 * that each own a compiled statement. A query is prepared, its parameters are bound, and then it
 * is executed into a result set or stepped row by row, with both routes turning column values into
 * fields in the same way. Library failures mostly come back as false, with the text left in the
 * connection's last error. Statements have to be finalized before the connection closes, and the
 * transaction flag must follow what the library says about its own state.
 */
#include "service/db/sqlite3.h"

#include "foundation/rtl/format.h"
#include "service/db/sqlite3/api/loader.h"
#include "foundation/rtl/unicode.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace qv {

namespace {

// Returns the shared table by reference, so calls made after a library is loaded reach the real
// entry points and not the stubs bound at startup.
const TSQLite3Api& Api() { return sqlite3api(); }

// The length is found by counting 16-bit units up to the zero, so the text has to be terminated.
// Null gives an empty string. The result is an own copy, which matters because the library may
// reuse its message buffer on the next call.
std::string Utf16ZToUtf8(const void* aText) {
  if (!aText)
    return {};
  const auto* p = static_cast<const char16_t*>(aText);
  size_t n = 0;
  while (p[n] != 0)
    ++n;
  return Utf16ToUtf8(std::u16string_view(p, n));
}

} // namespace

// ------------------------------------------------------ TSQLite3Connection

TSQLite3Connection::TSQLite3Connection(std::string_view aConnectionName)
    : TDBConnection("SQLITE3." + std::string(aConnectionName)) {}

// Last resort for a connection that is still open. The rollback comes first and the flag is then
// cleared even if it failed, because Disconnect refuses to run within a transaction. Exceptions
// from both steps are swallowed, since one leaving a destructor would end the program.
TSQLite3Connection::~TSQLite3Connection() {
  if (!fHandle)
    return;
  LogError("You should disconnect before freeing the connection!");
  try {
    if (fTransacting)
      TransactionRollback();
  } catch (...) {
  }
  fTransacting = false;
  try {
    Disconnect();
  } catch (...) {
  }
}

// The library keeps only the message of its latest call on the handle, so ask for this text before
// making another call, such as a reset, on the same connection.
std::string TSQLite3Connection::FailureText(std::string_view aCall) const {
  return std::string(aCall) + ": " + Utf16ZToUtf8(Api().errmsg16(fHandle));
}

void TSQLite3Connection::RaiseConnectionError(const std::string& aMessage) {
  RaiseError(aMessage);
}

// Makes the one kind of result set that TSQLite3Query::Execute accepts.
std::unique_ptr<TDBResultSet> TSQLite3Connection::CreateResultSet() {
  return std::make_unique<TSQLite3ResultSet>();
}

std::unique_ptr<TDBQuery> TSQLite3Connection::NewQuery() {
  return std::make_unique<TSQLite3Query>(this);
}

bool TSQLite3Connection::Connect(std::string_view aFileName, std::string_view) {
  fDBName = std::string(aFileName);
  Check(fHandle == nullptr, "Already connected");
  // Opening into a local keeps fHandle null until success, so a failed attempt does not count as
  // connected.
  sqlite::Db* handle = nullptr;
  const int rc = Api().open_v2(fDBName.c_str(), &handle,
                               sqlite::SQLITE_OPEN_READWRITE | sqlite::SQLITE_OPEN_CREATE, nullptr);
  if (rc != sqlite::SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. It holds the error text, so the
    // message is read first, and the handle is then closed to free it.
    SetLastError("sqlite3_open16 failed: " + Utf16ZToUtf8(Api().errmsg16(handle)));
    if (handle)
      Api().close(handle);
    return false;
  }
  fHandle = handle;
  fQuery = std::make_unique<TSQLite3Query>(this);
  return true;
}

bool TSQLite3Connection::Disconnect() {
  Check(fHandle != nullptr, "Not connected");
  CheckFmt(!fTransacting, "%s should not disconnect within a transaction!", {Name()});
  TDBConnection::Disconnect();
  // SQLite refuses to close a connection that still has unfinalized statements, so the transaction
  // query and its statement go first. If closing is refused all the same, the database stays open
  // and fHandle is kept.
  fQuery.reset();
  if (Api().close(fHandle) != sqlite::SQLITE_OK) {
    SetLastError(FailureText("sqlite3_close failed"));
    return false;
  }
  fHandle = nullptr;
  return true;
}

// The rowid belongs to the connection, not to a query, so a later insert on the same connection
// replaces it. It is 0 before the first successful insert.
int64_t TSQLite3Connection::LastInsertID() {
  Check(fHandle != nullptr, "Not connected");
  return Api().last_insert_rowid(fHandle);
}

// Counts the rows of the latest INSERT, UPDATE or DELETE; a SELECT run afterwards leaves the
// number as it was.
int64_t TSQLite3Connection::AffectedRows() {
  Check(fHandle != nullptr, "Not connected");
  return Api().changes(fHandle);
}

// aTimeOut is in milliseconds; zero or less turns waiting off, so a locked database is reported at
// once.
bool TSQLite3Connection::SetBusyTimeOut(int aTimeOut) {
  Check(fHandle != nullptr, "Not connected");
  if (Api().busy_timeout(fHandle, aTimeOut) != sqlite::SQLITE_OK) {
    SetLastError(FailureText("sqlite3_busy_timeout failed"));
    return false;
  }
  return true;
}

// The query lives only for this call, so its statement is finalized on return and does not block a
// later Disconnect.
bool TSQLite3Connection::Query(std::string_view aSQL, TDBResultSet* aResultSet) {
  TSQLite3Query query(this);
  if (!query.Prepare(aSQL))
    return false;
  if (!query.Prepared())
    return true;  // only white space or comments
  return query.Execute(aResultSet);
}

bool TSQLite3Connection::TransactionEnded() const {
  // The library ends a transaction by itself after some failures (a full
  // disk, an I/O error); then there is nothing left to commit or roll back.
  return fHandle && Api().get_autocommit(fHandle) != 0;
}

// Failures arrive in two ways: as false, which the callers turn into an error themselves, or as an
// exception, which is raised again with the operation's name in front.
bool TSQLite3Connection::RunTransactionStatement(const char* aSQL, const char* aOperation,
                                                 const char* aFailure) {
  Check(fHandle != nullptr && fQuery != nullptr, "Not connected");
  try {
    return fQuery->Prepare(std::string_view(aSQL)) && fQuery->Execute();
  } catch (const ESQLite3Exception& e) {
    // The callers update fTransacting after this method returns, which an exception skips, so the
    // flag is brought in line here before raising again.
    if (TransactionEnded())
      fTransacting = false;
    RaiseError("%s: %s: %s", {aOperation, aFailure, e.Message()});
  }
}

bool TSQLite3Connection::TransactionBegin() {
  if (fTransacting)
    RaiseError("TransactionBegin: Cannot start a transaction within a transaction!");
  const bool ok =
      RunTransactionStatement("BEGIN TRANSACTION", "TransactionBegin", "Failed to begin transaction");
  CheckFmt(ok, "Failed to begin transaction: %s", {GetLastError()});
  // Only a transaction that really began counts: a failed BEGIN must not
  // lock the connection out of every later transaction.
  fTransacting = true;
  return true;
}

bool TSQLite3Connection::TransactionCommit() {
  if (!fTransacting)
    RaiseError("TransactionCommit: Transaction not started!");
  const bool ok = RunTransactionStatement("COMMIT TRANSACTION", "TransactionCommit",
                                          "Failed to commit transaction");
  // Set before the check below can raise. A commit refused because another connection holds a lock
  // leaves the transaction open, so the flag stays true and the caller may commit again or roll
  // back. If the library already rolled back by itself, the flag becomes false.
  fTransacting = !ok && !TransactionEnded();
  CheckFmt(ok, "Failed to commit transaction: %s", {GetLastError()});
  return true;
}

bool TSQLite3Connection::TransactionRollback() {
  if (!fTransacting)
    RaiseError("TransactionRollback: Transaction not started!");
  const bool ok = RunTransactionStatement("ROLLBACK TRANSACTION", "TransactionRollback",
                                          "Failed to rollback transaction");
  // When the library has already ended the transaction, ROLLBACK fails and is still reported, but
  // the flag is cleared, so a new transaction can begin.
  fTransacting = !ok && !TransactionEnded();
  CheckFmt(ok, "Failed to rollback transaction: %s", {GetLastError()});
  return true;
}

// ----------------------------------------------------------- TSQLite3Query

TSQLite3Query::TSQLite3Query(TDBConnection* aConnection) : TDBQuery(aConnection) {
  fSQLite = dynamic_cast<TSQLite3Connection*>(aConnection);
  if (!fSQLite)  // the base destructor unregisters the half-made query
    RaiseError("TSQLite3Query.Create: aConnection is not a TSQLite3Connection");
}

// The statement is finalized in the body, before the members are destroyed, because it may still
// point into the buffers of fKept.
TSQLite3Query::~TSQLite3Query() {
  if (fStmt)
    Api().finalize(fStmt);
}

// Clearing fStmt keeps the destructor from finalizing twice, and clearing fSQLite makes later use
// of the query raise "Not connected".
void TSQLite3Query::Detach() {
  if (fStmt)
    Api().finalize(fStmt);
  fStmt = nullptr;
  fSQLite = nullptr;
  TDBQuery::Detach();
}

TSQLite3Connection& TSQLite3Query::Conn() const {
  if (!fSQLite)
    RaiseError("Not connected");
  return *fSQLite;
}

bool TSQLite3Query::Finalize() {
  const int rc = Api().finalize(fStmt);
  fStmt = nullptr;  // gone whatever the result
  if (rc != sqlite::SQLITE_OK) {
    Conn().SetLastError(Conn().FailureText("sqlite3_finalize failed"));
    return false;
  }
  return true;
}

bool TSQLite3Query::Prepare(std::string_view aSQL) {
  TSQLite3Connection& conn = Conn();
  conn.Check(conn.Handle() != nullptr, "Not connected");
  // The old statement goes before fKept is resized below, since shrinking the list frees buffers
  // it may point to. If finalizing reports an error, nothing new is compiled and the query is left
  // unprepared.
  if (fStmt) {
    if (!Finalize())
      return false;
    Reset();
  }
  const std::u16string text = Utf8ToUtf16(aSQL);
  sqlite::Stmt* stmt = nullptr;
  // The length is in bytes: "SELECT 1" is 8 units, so 16 is passed. With no pointer given for the
  // rest of the text, only the first statement is compiled; in "A; B" the second is ignored.
  const int rc = Api().prepare16_v2(conn.Handle(), text.data(), static_cast<int>(text.size() * 2), &stmt,
                                    nullptr);
  if (rc != sqlite::SQLITE_OK) {
    conn.SetLastError(SafeFormat("sqlite3_prepare16_v2 failed: Result: %d", {rc}) + ": " +
                      Utf16ZToUtf8(Api().errmsg16(conn.Handle())));
    return false;
  }
  // Blank text or a lone comment succeeds with a null statement, which callers detect through
  // Prepared().
  fStmt = stmt;
  fSQL = std::string(aSQL);
  if (stmt)
    fKept.resize(static_cast<size_t>(Api().bind_parameter_count(stmt)));
  conn.IncQueryCount();
  return true;
}

bool TSQLite3Query::BindResult(int aResult, const char* aCall) {
  if (aResult == sqlite::SQLITE_OK)
    return true;
  Conn().SetLastError(Conn().FailureText(aCall));
  return false;
}

namespace {
// Values up to this size are copied into the query and bound by pointer;
// larger ones are copied by the library, so that a query does not hold on
// to a large buffer after its statement ran.
constexpr size_t kKeptBytesMax = 64 * 1024;
} // namespace

// Parameters count from 1, so index 1 uses fKept[0]. Null is not an error but tells the caller to
// let the library copy; it also comes back for an empty value when nothing was kept before. The
// statement may still point to the old bytes, so a bind of the same index has to follow before it
// runs again.
const void* TSQLite3Query::KeepBytes(int aIndex, const void* aData, size_t aSize) {
  if (aIndex < 1 || static_cast<size_t>(aIndex) > fKept.size() || aSize > kKeptBytesMax)
    return nullptr;
  TKeptBytes& kept = fKept[static_cast<size_t>(aIndex) - 1];
  if (kept.capacity < aSize) {
    // Doubling saves allocations when values grow. From nothing, 10 bytes take two 8-byte units,
    // giving a capacity of 16; a later value of 20 bytes then gets 32, and anything up to 32
    // reuses that buffer.
    const size_t capacity = std::max(aSize, std::min<size_t>(2 * kept.capacity, kKeptBytesMax));
    kept.data = std::make_unique_for_overwrite<uint64_t[]>((capacity + 7) / 8);
    kept.capacity = (capacity + 7) / 8 * 8;
  }
  if (aSize)
    std::memcpy(kept.data.get(), aData, aSize);
  return kept.data.get();
}

// Bound bytes are copied (by the query or the library), so a caller may pass
// temporaries.
bool TSQLite3Query::BindBlob(int aIndex, const void* aValue, int aSize) {
  Conn().Check(fStmt != nullptr, "Connection is not prepared");
  // A null pointer counts as empty whatever aSize says; BindNull is the way to store NULL.
  if (!aValue || aSize == 0)  // an empty blob, not NULL
    return BindResult(Api().bind_zeroblob(fStmt, aIndex, 0), "sqlite3_bind_blob failed");
  const void* kept = aSize > 0 ? KeepBytes(aIndex, aValue, static_cast<size_t>(aSize)) : nullptr;
  // SQLITE_STATIC is right only for kept bytes, which outlive this call. A blob of 100000 bytes is
  // over the limit of 65536, so the library must copy it from the caller's memory.
  return BindResult(Api().bind_blob(fStmt, aIndex, kept ? kept : aValue, aSize,
                                    kept ? sqlite::SQLITE_STATIC : sqlite::SQLITE_TRANSIENT),
                    "sqlite3_bind_blob failed");
}

bool TSQLite3Query::BindDouble(int aIndex, double aValue) {
  Conn().Check(fStmt != nullptr, "Connection is not prepared");
  return BindResult(Api().bind_double(fStmt, aIndex, aValue), "sqlite3_bind_double failed");
}

bool TSQLite3Query::BindInt64(int aIndex, int64_t aValue) {
  Conn().Check(fStmt != nullptr, "Connection is not prepared");
  return BindResult(Api().bind_int64(fStmt, aIndex, aValue), "sqlite3_bind_int64 failed");
}

bool TSQLite3Query::BindInteger(int aIndex, int32_t aValue) {
  Conn().Check(fStmt != nullptr, "Connection is not prepared");
  return BindResult(Api().bind_int(fStmt, aIndex, aValue), "sqlite3_bind_int failed");
}

bool TSQLite3Query::BindNull(int aIndex) {
  Conn().Check(fStmt != nullptr, "Connection is not prepared");
  return BindResult(Api().bind_null(fStmt, aIndex), "sqlite3_bind_null failed");
}

bool TSQLite3Query::BindText(int aIndex, std::string_view aValue) {
  Conn().Check(fStmt != nullptr, "Connection is not prepared");
  // A null pointer would bind NULL; an empty text stays an empty text.
  const char* data = aValue.data() ? aValue.data() : "";
  const void* kept = KeepBytes(aIndex, data, aValue.size());
  return BindResult(Api().bind_text(fStmt, aIndex, kept ? static_cast<const char*>(kept) : data,
                                    static_cast<int>(aValue.size()),
                                    kept ? sqlite::SQLITE_STATIC : sqlite::SQLITE_TRANSIENT),
                    "sqlite3_bind_text failed");
}

bool TSQLite3Query::BindText(int aIndex, std::u16string_view aValue) {
  Conn().Check(fStmt != nullptr, "Query is not prepared");
  const char16_t* data = aValue.data() ? aValue.data() : u"";
  // The limit on kept values counts bytes: 40000 units are 80000 bytes and are copied by the
  // library, while 40000 ASCII characters passed as UTF-8 are kept here.
  const size_t size = aValue.size() * 2;
  const void* kept = KeepBytes(aIndex, data, size);
  return BindResult(Api().bind_text16(fStmt, aIndex, kept ? kept : data, static_cast<int>(size),
                                      kept ? sqlite::SQLITE_STATIC : sqlite::SQLITE_TRANSIENT),
                    "sqlite3_bind_text16 failed");
}

// Parameters become NULL, but the buffers in fKept stay for the next values.
bool TSQLite3Query::ClearBinds() {
  Conn().Check(fStmt != nullptr, "Connection is not prepared");
  return BindResult(Api().clear_bindings(fStmt), "sqlite3_clear_bindings failed");
}

// Each field is decided by the storage class of the column's value object.
// The object is read without the connection's lock (only the library's
// column calls take it), which is sound because a connection and its
// statements belong to one thread at a time.
void TSQLite3Query::FillRow(TDBResultSet& aResultSet) {
  // Gives 0 when there is no current row, so call this only after a step returned a row.
  const int count = Api().data_count(fStmt);
  aResultSet.BeginRow(static_cast<uint32_t>(count));
  AddFields(aResultSet, 0, count);
  aResultSet.EndRow();
}

void TSQLite3Query::AddFields(TDBResultSet& aResultSet, int aFirst, int aCount) {
  const TSQLite3Api& api = Api();
  for (int i = aFirst; i < aFirst + aCount; ++i) {
    sqlite::Value* value = api.column_value(fStmt, i);
    const int type = api.value_type(value);
    // SQLite types each value, not the column, so one column may yield different field types from
    // row to row.
    switch (type) {
      case sqlite::SQLITE_NULL:
        aResultSet.AddValue(nullptr, 0, ddtNull);
        break;
      case sqlite::SQLITE_BLOB: {
        const void* data = api.value_blob(value);
        const int size = api.value_bytes(value);
        // The library returns null for a blob of length zero; the field still becomes an empty
        // blob and not a null.
        aResultSet.AddValue(data, static_cast<uint32_t>(data ? size : 0), ddtBlob);
        break;
      }
      case sqlite::SQLITE_FLOAT: {
        const double number = api.value_double(value);
        aResultSet.AddValue(&number, 8, ddtFloat);
        break;
      }
      case sqlite::SQLITE_INTEGER: {
        // The smallest fitting type is chosen per value: 5 becomes a 4-byte Integer and 2147483648
        // an 8-byte Int64, so readers of a column must accept both.
        const int64_t number = api.value_int64(value);
        // -2147483648 travels as Int64: the 32-bit range is kept symmetric.
        if (number >= -2147483647 && number <= 2147483647) {
          const int32_t narrow = static_cast<int32_t>(number);
          aResultSet.AddValue(&narrow, 4, ddtInteger);
        } else {
          aResultSet.AddValue(&number, 8, ddtInt64);
        }
        break;
      }
      case sqlite::SQLITE_TEXT: {
        // Native-order UTF-16 from the library; fields hold little-endian.
        const void* data = api.value_text16(value);
        // Asked for after the text, because fetching it may convert the value to UTF-16 and change
        // its length: "abc" stored as UTF-8 takes 3 bytes, but 6 here.
        const int size = data ? api.value_bytes16(value) : 0;
        if constexpr (std::endian::native == std::endian::big) {
          std::string swapped(static_cast<const char*>(data), static_cast<size_t>(size));
          for (size_t k = 0; k + 1 < swapped.size(); k += 2)
            std::swap(swapped[k], swapped[k + 1]);
          aResultSet.AddValue(swapped.data(), static_cast<uint32_t>(size), ddtString);
        } else {
          aResultSet.AddValue(data, static_cast<uint32_t>(size), ddtString);
        }
        break;
      }
      default:
        Conn().CheckFmt(false, "Unknown columntype (%d)", {type});
    }
  }
}

// Only reaching the end or failing resets the statement. A caller that stops earlier leaves it in
// the middle of its rows, and the next step goes on from there.
bool TSQLite3Query::Step(bool& aRow) {
  TSQLite3Connection& conn = Conn();
  conn.Check(fStmt != nullptr, "Connection is not prepared");
  const int rc = Api().step(fStmt);
  aRow = rc == sqlite::SQLITE_ROW;
  if (aRow)
    return true;
  if (rc != sqlite::SQLITE_DONE)
    conn.SetLastError(conn.FailureText("sqlite3_step failed"));
  // The error text was read above, before this call. The result is ignored because a reset only
  // repeats the error of the failed step.
  Api().reset(fStmt);
  Reset();
  return rc == sqlite::SQLITE_DONE;
}

int TSQLite3Query::ColumnCount() const {
  Conn().Check(fStmt != nullptr, "Connection is not prepared");
  return Api().column_count(fStmt);
}

std::string TSQLite3Query::ColumnName(int aColumn) const {
  Conn().Check(fStmt != nullptr, "Connection is not prepared");
  return Utf16ZToUtf8(Api().column_name16(fStmt, aColumn));
}

// Works on the current row and checks nothing itself, so use it only after Step has set aRow to
// true. Text is converted by the library's own rules.
int64_t TSQLite3Query::ColumnInt64(int aColumn) const {
  return Api().value_int64(Api().column_value(fStmt, aColumn));
}

bool TSQLite3Query::Execute(TDBResultSet* aResultSet) {
  TSQLite3Connection& conn = Conn();
  conn.Check(fStmt != nullptr, "Connection is not prepared");
  conn.IncQueryCount();
  // Without a result set a single step is enough: a plain INSERT or UPDATE does all its work in
  // it. For a query that returns rows, the first one shows success and is dropped.
  if (!aResultSet) {
    Reset();
    const int rc = Api().step(fStmt);
    const bool ok = rc == sqlite::SQLITE_ROW || rc == sqlite::SQLITE_DONE;
    if (!ok)
      conn.SetLastError(conn.FailureText("sqlite3_step failed"));
    Api().reset(fStmt);
    return ok;
  }
  // Checked before the first step, so a wrong kind of result set is noticed before the statement
  // changes any data.
  conn.Check(dynamic_cast<TSQLite3ResultSet*>(aResultSet) != nullptr, "aResultSet is not a TSQLite3ResultSet");
  int rc = Api().step(fStmt);
  aResultSet->Clear();
  try {
    while (rc == sqlite::SQLITE_ROW) {
      FillRow(*aResultSet);
      rc = Api().step(fStmt);
    }
  } catch (...) {
    // A half-filled set is emptied and the statement reset, so both can be used again after the
    // exception.
    aResultSet->Clear();
    Api().reset(fStmt);
    Reset();
    throw;
  }
  if (rc == sqlite::SQLITE_DONE) {
    aResultSet->Rewind();
    // Columns are added even when no row came, so an empty result still has its names. A statement
    // that returns no data has 0 columns and adds none.
    const int columns = Api().column_count(fStmt);
    for (int i = 0; i < columns; ++i) {
      const void* name = Api().column_name16(fStmt, i);
      conn.Check(name != nullptr, "Failed to retrieve column names");
      // The statement has no current row any more: every column reads as NULL.
      aResultSet->AddColumn(Utf16ZToUtf8(name), sqlite::SQLITE_NULL);
    }
    Api().reset(fStmt);
    Reset();
    return true;
  }
  // Rows read before the failure are thrown away, so the caller gets a complete result or an empty
  // set. The message is taken before the reset.
  conn.SetLastError(conn.FailureText("sqlite3_step failed"));
  aResultSet->Clear();
  Api().reset(fStmt);
  Reset();
  return false;
}

} // namespace qv
