#pragma once
// The engine-neutral database layer: a connection, prepared queries with
// typed binds, and result sets that hold every row in memory, so a finished
// result set can be walked again or handed to another thread without the
// engine. Failures of the engine return false and leave a text in
// GetLastError; rule violations (checks, sizes, conversions, indexes) raise.
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

enum TDBDataType : int {
  ddtUnknown = 0,
  ddtBlob = 1,
  ddtInteger = 2,
  ddtInt64 = 3,
  ddtBoolean = 4,
  ddtString = 5,
  ddtFloat = 6,
  ddtNull = 7,
};

// "BLOB", "INTEGER", ... and "UNKNOWN" for any other value.
const char* DBDataTypeName(int aType);

QV_DECLARE_EXCEPTION(EDBException, Exception);
QV_DECLARE_EXCEPTION(EDBConnectionException, EDBException);
QV_DECLARE_EXCEPTION(EDBQueryException, EDBException);
QV_DECLARE_EXCEPTION(EDBResultSetException, EDBException);
QV_DECLARE_EXCEPTION(EDBRowException, EDBException);
QV_DECLARE_EXCEPTION(EDBRowFieldOutOfBounds, EDBRowException);
QV_DECLARE_EXCEPTION(EDBFieldException, EDBException);

class TDBConnection;
class TDBResultSet;

class TDBObject : public TObjectEx {
  QV_OBJECT(TDBObject, EDBException)
};

// One value. Its bytes are a private copy: Integer 4, Int64 8, Boolean 1,
// Float 8 bytes little-endian; String UTF-16LE without terminator; Null none.
class TDBField : public TDBObject {
  QV_OBJECT(TDBField, EDBFieldException)

public:
  TDBField(const void* aData, uint32_t aSize, TDBDataType aType);
  ~TDBField() override = default;
  TDBField(const TDBField&) = delete;
  TDBField& operator=(const TDBField&) = delete;

  virtual void SetData(const void* aData, TDBDataType aType, uint32_t aSize);

  TDBDataType DataType() const { return fDataType; }
  uint32_t Size() const { return fSize; }
  bool IsNull() const { return fDataType == ddtNull; }
  // The stored bytes, no copy, for any type.
  const uint8_t* AsBlob() const { return fData; }

  bool AsBool() const;
  int32_t AsInteger() const;
  uint32_t AsCardinal() const;
  int64_t AsInt64() const;
  uint64_t AsUInt64() const;
  double AsFloat() const;
  // The text in UTF-8 (String and Blob fields hold UTF-16LE).
  std::string AsWideString() const;

  // Whether the row that holds this field frees it (false for fields that
  // live in a block owned by their result set).
  bool OwnedByRow() const { return fOwnedByRow; }

protected:
  struct TNoInit {};
  explicit TDBField(TNoInit) : fOwnedByRow(false) {}
  void SetRaw(const uint8_t* aData, uint32_t aSize, TDBDataType aType) {
    fData = aData, fSize = aSize, fDataType = aType;
  }

private:
  const uint8_t* fData = nullptr;
  uint32_t fSize = 0;
  TDBDataType fDataType = ddtUnknown;
  std::unique_ptr<uint8_t[]> fCopy;
  bool fOwnedByRow = true;
};

struct TDBFieldDeleter {
  void operator()(TDBField* aField) const noexcept;
};
using TDBFieldPtr = std::unique_ptr<TDBField, TDBFieldDeleter>;

inline TDBFieldPtr NewField(const void* aData, uint32_t aSize, TDBDataType aType) {
  return TDBFieldPtr(new TDBField(aData, aSize, aType));
}

// One row of a result set: one field per column, in column order.
class TDBRow : public TObjectEx {
  QV_OBJECT(TDBRow, EDBRowException)

public:
  explicit TDBRow(TDBResultSet* aOwner);

  TDBField* GetFieldByIndex(int aIndex) const;
  TDBField* FieldByIndex(int aIndex) const { return GetFieldByIndex(aIndex); }
  int FieldCount() const { return static_cast<int>(fFields.size()); }
  TDBResultSet* Owner() const { return fOwner; }

  void AddField(TDBFieldPtr aField) { fFields.push_back(std::move(aField)); }
  void ReserveFields(size_t aCount) { fFields.reserve(aCount); }

private:
  TDBResultSet* fOwner;
  std::vector<TDBFieldPtr> fFields;
};

// Every row of one query, with a cursor.
class TDBResultSet : public TDBObject {
  QV_OBJECT(TDBResultSet, EDBResultSetException)

public:
  TDBResultSet() = default;
  ~TDBResultSet() override;
  TDBResultSet(const TDBResultSet&) = delete;
  TDBResultSet& operator=(const TDBResultSet&) = delete;

  // The current row, moving the cursor on; false (and none) after the last.
  virtual bool FetchRow(TDBRow*& aRow);
  virtual bool FetchRowById(int aIndex, TDBRow*& aRow);
  virtual void Clear();

  bool SelectRow(int aRowIndex);
  bool JumpRows(int aCount);
  void Rewind();

  std::string GetColumnName(int aIndex) const;
  int GetColumnIndex(std::string_view aName) const;
  int GetColumnTypeIndex(int aIndex) const;
  int GetColumnTypeName(std::string_view aName) const;
  std::string ColumnName(int aIndex) const { return GetColumnName(aIndex); }
  int ColumnIndex(std::string_view aName) const { return GetColumnIndex(aName); }
  int ColumnCount() const { return static_cast<int>(fColumns.size()); }
  int NumRows() const { return static_cast<int>(fRows.size()); }

  // Row by position (none when out of range); does not move the cursor.
  TDBRow* Row(int aIndex) const;
  TDBRow* CurrentRow() const { return fCurrentRow < 0 ? nullptr : fRows[fCurrentRow].get(); }
  TDBConnection* DBConn() const { return fDBConn; }

  void AddColumn(std::string aName, int aTypeValue);
  void AddRow(std::unique_ptr<TDBRow> aRow);

private:
  friend class TDBConnection;
  std::vector<std::pair<std::string, int>> fColumns;
  std::vector<std::unique_ptr<TDBRow>> fRows;
  std::ptrdiff_t fCurrentRow = -1;
  TDBConnection* fDBConn = nullptr;
};

// One typed argument of TDBQuery::Bind.
struct TDBBindArg {
  enum Kind : uint8_t { bkInt32, bkInt64, bkDouble, bkText8, bkText16, bkChar8, bkChar16, bkBoolean, bkPointer };
  Kind kind;
  int64_t i = 0;
  double d = 0;
  std::string_view s;
  std::u16string_view w;
  char16_t c = 0;

  TDBBindArg(int v) : kind(bkInt32), i(v) {}
  TDBBindArg(short v) : kind(bkInt32), i(v) {}
  TDBBindArg(unsigned short v) : kind(bkInt32), i(v) {}
  TDBBindArg(long v) : kind(bkInt64), i(v) {}
  TDBBindArg(long long v) : kind(bkInt64), i(v) {}
  // Unsigned 32-bit values bind as Int64 so that values above 2^31 keep their value.
  TDBBindArg(unsigned v) : kind(bkInt64), i(v) {}
  TDBBindArg(unsigned long v) : kind(bkInt64), i(static_cast<int64_t>(v)) {}
  TDBBindArg(unsigned long long v) : kind(bkInt64), i(static_cast<int64_t>(v)) {}
  TDBBindArg(double v) : kind(bkDouble), d(v) {}
  TDBBindArg(float v) : kind(bkDouble), d(v) {}
  TDBBindArg(const char* v) : kind(bkText8), s(v ? v : "") {}
  TDBBindArg(const std::string& v) : kind(bkText8), s(v) {}
  TDBBindArg(std::string_view v) : kind(bkText8), s(v) {}
  TDBBindArg(const char16_t* v) : kind(bkText16), w(v ? v : u"") {}
  TDBBindArg(const std::u16string& v) : kind(bkText16), w(v) {}
  TDBBindArg(std::u16string_view v) : kind(bkText16), w(v) {}
  TDBBindArg(char v) : kind(bkChar8), c(static_cast<unsigned char>(v)) {}
  TDBBindArg(char16_t v) : kind(bkChar16), c(v) {}
  TDBBindArg(bool v) : kind(bkBoolean), i(v) {}
  TDBBindArg(const void* v) : kind(bkPointer), i(reinterpret_cast<intptr_t>(v)) {}
};
using TDBBindArgs = std::initializer_list<TDBBindArg>;

// A prepared statement on a connection. Binds are 1-based; the index-less
// forms take the next index, which Reset (and every Execute) starts again.
class TDBQuery : public TDBObject {
  QV_OBJECT(TDBQuery, EDBQueryException)

public:
  explicit TDBQuery(TDBConnection* aConnection);
  ~TDBQuery() override;
  TDBQuery(const TDBQuery&) = delete;
  TDBQuery& operator=(const TDBQuery&) = delete;

  virtual bool Execute(TDBResultSet* aResultSet = nullptr) = 0;
  virtual bool Prepare(std::string_view aSQL) = 0;
  // Formats with the runtime's format (a bad format raises) and prepares.
  bool Prepare(std::string_view aFormat, TVarArgs aArgs);

  // Binds by letters: "0" NULL, "d" integer, "f" double, "s" text.
  virtual bool Bind(std::string_view aFormat, TDBBindArgs aArgs);

  virtual bool BindBlob(int aIndex, const void* aValue, int aSize) = 0;
  virtual bool BindDouble(int aIndex, double aValue) = 0;
  virtual bool BindInt64(int aIndex, int64_t aValue) = 0;
  virtual bool BindInteger(int aIndex, int32_t aValue) = 0;
  virtual bool BindNull(int aIndex) = 0;
  virtual bool BindText(int aIndex, std::string_view aValue) = 0;
  virtual bool BindText(int aIndex, std::u16string_view aValue) = 0;
  virtual bool ClearBinds() = 0;
  virtual bool Reset();

  bool BindBlob(const void* aValue, int aSize) { return BindBlob(NextBindIndex(), aValue, aSize); }
  bool BindDouble(double aValue) { return BindDouble(NextBindIndex(), aValue); }
  bool BindInt64(int64_t aValue) { return BindInt64(NextBindIndex(), aValue); }
  bool BindInteger(int32_t aValue) { return BindInteger(NextBindIndex(), aValue); }
  bool BindNull() { return BindNull(NextBindIndex()); }
  bool BindText(std::string_view aValue) { return BindText(NextBindIndex(), aValue); }
  bool BindText(std::u16string_view aValue) { return BindText(NextBindIndex(), aValue); }

  int NextBindIndex() { return ++fBindIndex; }
  int BindIndex() const { return fBindIndex; }
  TDBConnection* Connection() const { return fConnection; }

protected:
  friend class TDBConnection;
  // The connection goes away: release engine state and forget it.
  virtual void Detach();

  TDBConnection* fConnection;
  int fBindIndex = 0;
};

// An abstract connection to one database.
class TDBConnection : public TDBObject {
  QV_OBJECT(TDBConnection, EDBConnectionException)

public:
  explicit TDBConnection(std::string aConnectionName);
  TDBConnection(std::string_view aFormat, TVarArgs aArgs);
  ~TDBConnection() override;
  TDBConnection(const TDBConnection&) = delete;
  TDBConnection& operator=(const TDBConnection&) = delete;

  virtual bool Connect(std::string_view aParam1, std::string_view aParam2 = {}) = 0;
  // Detaches every query still registered (last first) and returns true.
  virtual bool Disconnect();
  virtual std::string GetLastError() const;
  virtual int64_t LastInsertID() = 0;
  virtual int64_t AffectedRows() = 0;
  virtual bool TransactionBegin() = 0;
  virtual bool TransactionCommit() = 0;
  virtual bool TransactionRollback() = 0;
  virtual bool Query(std::string_view aSQL, TDBResultSet* aResultSet = nullptr) = 0;
  // Formats with SafeFormat (a bad format becomes the statement, which then fails).
  // Only for values the program makes itself: outside text is always bound.
  bool Query(std::string_view aFormat, TVarArgs aArgs, TDBResultSet* aResultSet = nullptr);
  virtual std::unique_ptr<TDBQuery> NewQuery() = 0;

  // Runs statements separated by blank lines; a last statement not followed
  // by a blank line is not run. Stops at the first failure.
  bool MultiQuery(std::string_view aSQL, TDBResultSet* aResultSet = nullptr);
  bool MultiQuery(const std::vector<std::string>& aLines, TDBResultSet* aResultSet = nullptr);

  bool BeginTransaction() { return TransactionBegin(); }
  bool Commit() { return TransactionCommit(); }
  bool Rollback() { return TransactionRollback(); }

  // An empty result set of the engine's class, registered with this
  // connection; it must be destroyed before the connection.
  std::unique_ptr<TDBResultSet> NewResultSet();

  const std::string& Name() const { return fName; }
  int64_t QueryCount() const { return fQueryCount; }
  void IncQueryCount() { ++fQueryCount; }

  // The condition, or (when false) store the message as last error and raise
  // the connection's exception class with it.
  bool Check(bool aCondition, std::string_view aMessage);
  bool CheckFmt(bool aCondition, std::string_view aFormat, TVarArgs aArgs);
  void SetLastError(std::string aText) { fLastError = std::move(aText); }

protected:
  virtual std::unique_ptr<TDBResultSet> CreateResultSet() = 0;
  [[noreturn]] virtual void RaiseConnectionError(const std::string& aMessage);

private:
  friend class TDBQuery;
  friend class TDBResultSet;
  void RegisterQuery(TDBQuery* aQuery) { fQueries.push_back(aQuery); }
  void UnregisterQuery(TDBQuery* aQuery);
  void UnregisterResultSet(TDBResultSet* aResultSet);

  std::string fName;
  int64_t fQueryCount = 0;
  std::string fLastError;
  std::vector<TDBQuery*> fQueries;          // not owned
  std::mutex fResultSetsLock;
  std::vector<TDBResultSet*> fResultSets;   // not owned; locked, may be freed on any thread
};

// Rolls back a transaction that was not committed when the scope ends, so a
// failing batch never leaves its connection inside an open transaction.
class TDBTransaction {
public:
  explicit TDBTransaction(TDBConnection& aConnection);
  ~TDBTransaction();
  TDBTransaction(const TDBTransaction&) = delete;
  TDBTransaction& operator=(const TDBTransaction&) = delete;

  void Commit();

private:
  TDBConnection& fConnection;
  bool fOpen = false;
};

} // namespace qv
