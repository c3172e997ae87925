#pragma once
// The database layer on SQLite, loaded at run time (db/sqlite3/api/loader.h).
// Text crosses the library as UTF-16; fields hold UTF-16LE.
#include "service/db.h"

namespace qv {

namespace sqlite {
struct Db;
struct Stmt;
} // namespace sqlite

QV_DECLARE_EXCEPTION(ESQLite3Exception, EDBException);

class TSQLite3Query;

class TSQLite3ResultSet : public TDBResultSet {
  QV_OBJECT(TSQLite3ResultSet, EDBResultSetException)
};

class TSQLite3Connection : public TDBConnection {
  QV_OBJECT(TSQLite3Connection, ESQLite3Exception)

public:
  // The connection's name is "SQLITE3." + aConnectionName.
  explicit TSQLite3Connection(std::string_view aConnectionName);
  ~TSQLite3Connection() override;

  // Opens (creating when missing) the database file at the path aFileName;
  // the path is taken as it is (no URI forms). aReserved is not used.
  bool Connect(std::string_view aFileName, std::string_view aReserved = {}) override;
  bool Disconnect() override;
  int64_t LastInsertID() override;
  int64_t AffectedRows() override;
  bool TransactionBegin() override;
  bool TransactionCommit() override;
  bool TransactionRollback() override;
  using TDBConnection::Query;
  bool Query(std::string_view aSQL, TDBResultSet* aResultSet = nullptr) override;
  std::unique_ptr<TDBQuery> NewQuery() override;

  bool SetBusyTimeOut(int aTimeOut);

  sqlite::Db* Handle() const { return fHandle; }
  const std::string& DBName() const { return fDBName; }
  bool Transacting() const { return fTransacting; }

  // aCall + ": " + the library's message for this connection.
  std::string FailureText(std::string_view aCall) const;

protected:
  std::unique_ptr<TDBResultSet> CreateResultSet() override;
  [[noreturn]] void RaiseConnectionError(const std::string& aMessage) override;

private:
  bool RunTransactionStatement(const char* aSQL, const char* aOperation, const char* aFailure);
  bool TransactionEnded() const;

  sqlite::Db* fHandle = nullptr;
  std::unique_ptr<TSQLite3Query> fQuery;  // only for the transaction statements
  std::string fDBName;
  bool fTransacting = false;
};

class TSQLite3Query : public TDBQuery {
  QV_OBJECT(TSQLite3Query, EDBQueryException)

public:
  explicit TSQLite3Query(TDBConnection* aConnection);
  ~TSQLite3Query() override;

  bool Execute(TDBResultSet* aResultSet = nullptr) override;
  using TDBQuery::Prepare;
  bool Prepare(std::string_view aSQL) override;

  using TDBQuery::BindBlob;
  using TDBQuery::BindDouble;
  using TDBQuery::BindInt64;
  using TDBQuery::BindInteger;
  using TDBQuery::BindNull;
  using TDBQuery::BindText;
  bool BindBlob(int aIndex, const void* aValue, int aSize) override;
  bool BindDouble(int aIndex, double aValue) override;
  bool BindInt64(int aIndex, int64_t aValue) override;
  bool BindInteger(int aIndex, int32_t aValue) override;
  bool BindNull(int aIndex) override;
  bool BindText(int aIndex, std::string_view aValue) override;
  bool BindText(int aIndex, std::u16string_view aValue) override;
  bool ClearBinds() override;

  // Row by row instead of into a result set, for callers that spread one
  // query over several sets or read values without keeping them: Step
  // until aRow comes back false. False on a failure (the text in the
  // connection's GetLastError); the statement is reset after its last row
  // or a failure, so it may run again.
  bool Step(bool& aRow);
  int ColumnCount() const;
  std::string ColumnName(int aColumn) const;
  // The current row's value as an integer (0 for NULL, as the library reads it).
  int64_t ColumnInt64(int aColumn) const;
  // Adds the current row's columns aFirst to aFirst + aCount - 1 to the row
  // aResultSet is making, each stored as Execute stores it.
  void AddFields(TDBResultSet& aResultSet, int aFirst, int aCount);

  bool Prepared() const { return fStmt != nullptr; }
  // Whether the last Prepare found a statement in its text.
  const std::string& SQL() const { return fSQL; }

protected:
  void Detach() override;

private:
  TSQLite3Connection& Conn() const;
  bool Finalize();
  bool BindResult(int aResult, const char* aCall);
  // A copy of aSize bytes that stays until parameter aIndex is bound again
  // or the statement goes, for the library to keep a pointer to; none for
  // large values and indexes the statement does not have (the library
  // then copies them itself, or reports the index).
  const void* KeepBytes(int aIndex, const void* aData, size_t aSize);
  void FillRow(TDBResultSet& aResultSet);

  TSQLite3Connection* fSQLite = nullptr;
  sqlite::Stmt* fStmt = nullptr;
  std::string fSQL;
  struct TKeptBytes {
    std::unique_ptr<uint64_t[]> data;  // 8-byte units: aligned for UTF-16
    size_t capacity = 0;               // in bytes
  };
  std::vector<TKeptBytes> fKept;       // one per parameter of the statement
};

} // namespace qv
