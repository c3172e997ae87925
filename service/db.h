#pragma once
// The engine-neutral database layer: a connection, prepared queries with
// typed binds, and result sets that hold every row in memory, so a finished
// result set can be walked again or handed to another thread without the
// engine. Failures of the engine return false and leave a text in
// GetLastError; rule violations (checks, sizes, conversions, indexes) raise.
#include "foundation/utils/exceptions.h"

#include <bit>
#include <cstdint>
#include <cstring>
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

// One value: Integer 4, Int64 8, Boolean 1, Float 8 bytes little-endian;
// String UTF-16LE without terminator; Null none; Blob any.
//
// A field is 8 bytes, so that a result set of many narrow columns costs
// little more than its values: no virtual table, values of up to 4 bytes
// inside the field, longer ones behind it in the memory of its row. A field
// made on its own (the constructor) keeps a private copy of its bytes on
// the heap; a field of a result set lives and dies with its result set.
class TDBField {
  QV_OBJECT(TDBField, EDBFieldException)

public:
  TDBField(const void* aData, uint32_t aSize, TDBDataType aType);
  ~TDBField();
  TDBField(const TDBField&) = delete;
  TDBField& operator=(const TDBField&) = delete;

  TDBDataType DataType() const { return View().type; }
  uint32_t Size() const { return View().size; }
  bool IsNull() const { return DataType() == ddtNull; }
  // The stored bytes, no copy, for any type (none when the size is 0).
  const uint8_t* AsBlob() const { return View().data; }

  bool AsBool() const;
  int32_t AsInteger() const;
  uint32_t AsCardinal() const;
  int64_t AsInt64() const;
  uint64_t AsUInt64() const;
  double AsFloat() const;
  // The text in UTF-8 (String and Blob fields hold UTF-16LE).
  std::string AsWideString() const;

  // Raises "Create: Invalid field size for ..." unless aSize suits aType.
  static void CheckSize(TDBDataType aType, uint32_t aSize);

  // The log hooks of the object family, for the raising helpers.
  static void LogError(std::string_view aText) { TObjectEx::LogError(aText); }
  static void LogError(std::string_view aText, TVarArgs aArgs) { TObjectEx::LogError(aText, aArgs); }

protected:
  // Stores a copy of the bytes after checking the size (the constructor's work).
  void SetData(const void* aData, TDBDataType aType, uint32_t aSize);

private:
  friend class TDBResultSet;

  // fBits: bits 0-1 the kind, 2-4 the type, 5-31 the size; bits 32-63 the
  // bytes themselves (kInline) or the distance in bytes from the field to
  // them (kNear). Values of 128 MiB and more are kNearLong: the distance
  // leads to 4 bytes of size and 4 of distance from there to the bytes. A
  // kHeap field's bits are the address of a private field and its bytes.
  enum TKind : uint32_t { kHeap = 0, kInline = 1, kNear = 2, kNearLong = 3 };
  static constexpr uint32_t kInlineMax = 4;
  static constexpr uint32_t kNearMax = (1u << 27) - 1;
  struct TBits {
    uint64_t bits;
  };
  explicit TDBField(TBits aBits) : fBits(aBits.bits) {}
  // Types beyond the list are kept as ddtUnknown (named "UNKNOWN" all the same).
  static uint64_t Head(TKind aKind, TDBDataType aType, uint32_t aSize) {
    const uint32_t type = static_cast<uint32_t>(aType) <= ddtNull ? static_cast<uint32_t>(aType) : 0u;  // ddtUnknown
    return aKind | type << 2 | static_cast<uint64_t>(aSize) << 5;
  }
  // The bits of a field whose bytes lie aDistance bytes from it.
  static uint64_t NearBits(TDBDataType aType, uint32_t aSize, int64_t aDistance);
  // The bits of a field holding its (at most 4) bytes itself: the bytes in
  // memory order in the high half, whatever the byte order.
  static uint64_t InlineBits(const void* aData, TDBDataType aType, uint32_t aSize) {
    uint32_t bytes = 0;
    switch (aSize) {
      case 4: std::memcpy(&bytes, aData, 4); break;
      case 3: std::memcpy(&bytes, aData, 3); break;
      case 2: std::memcpy(&bytes, aData, 2); break;
      case 1: std::memcpy(&bytes, aData, 1); break;
      default: break;
    }
    return Head(kInline, aType, aSize) | static_cast<uint64_t>(bytes) << 32;
  }
  // Whether aSize suits aType (CheckSize raises when it does not).
  static bool SizeFits(TDBDataType aType, uint32_t aSize) {
    // Per type: the one size it takes, -1 any, -2 any even.
    static constexpr int8_t kSizes[8] = {-1, -1, 4, 8, 1, -2, 8, 0};
    const int8_t fixed = static_cast<uint32_t>(aType) < 8 ? kSizes[aType] : -1;
    return fixed >= 0 ? aSize == static_cast<uint32_t>(fixed) : fixed == -1 || aSize % 2 == 0;
  }

  struct TView {
    const uint8_t* data;
    uint32_t size;
    TDBDataType type;
  };
  TView View() const;
  void Release();

  uint64_t fBits;
};

inline TDBField::TView TDBField::View() const {
  const TDBField* field = this;
  if ((fBits & 3) == kHeap)
    field = reinterpret_cast<const TDBField*>(static_cast<uintptr_t>(field->fBits));
  const uint64_t bits = field->fBits;
  const auto type = static_cast<TDBDataType>((bits >> 2) & 7);
  const uint32_t size = static_cast<uint32_t>(bits) >> 5;
  const auto* self = reinterpret_cast<const uint8_t*>(field);
  if ((bits & 3) == kInline)  // the high half of fBits holds the bytes
    return {size ? self + (std::endian::native == std::endian::little ? 4 : 0) : nullptr, size, type};
  const uint8_t* at = self + static_cast<int32_t>(static_cast<uint32_t>(bits >> 32));
  if ((bits & 3) == kNear)
    return {at, size, type};
  uint32_t longSize;
  int32_t distance;
  std::memcpy(&longSize, at, 4);
  std::memcpy(&distance, at + 4, 4);
  return {at + distance, longSize, type};
}

struct TDBFieldDeleter {
  void operator()(TDBField* aField) const noexcept { delete aField; }
};
using TDBFieldPtr = std::unique_ptr<TDBField, TDBFieldDeleter>;

inline TDBFieldPtr NewField(const void* aData, uint32_t aSize, TDBDataType aType) {
  return TDBFieldPtr(new TDBField(aData, aSize, aType));
}

// One row of a result set: one field per column, in column order. A row of
// a query lies in one block of its result set's memory: the row, its fields,
// then their bytes. A row made with the constructor collects fields made on
// their own (AddField) until its result set takes it (AddRow).
class TDBRow : public TObjectEx {
  QV_OBJECT(TDBRow, EDBRowException)

public:
  explicit TDBRow(TDBResultSet* aOwner);
  ~TDBRow() override;
  TDBRow(const TDBRow&) = delete;
  TDBRow& operator=(const TDBRow&) = delete;

  TDBField* GetFieldByIndex(int aIndex) const {
    if (static_cast<uint32_t>(aIndex) >= fCount)
      FieldOutOfBounds(aIndex);
    return fLoose ? (*fLoose)[static_cast<size_t>(aIndex)].get() : Block() + aIndex;
  }
  TDBField* FieldByIndex(int aIndex) const { return GetFieldByIndex(aIndex); }
  int FieldCount() const { return static_cast<int>(fCount); }
  TDBResultSet* Owner() const { return fOwner; }

  void AddField(TDBFieldPtr aField);
  void ReserveFields(size_t aCount);

private:
  friend class TDBResultSet;
  struct TInBlock {};
  TDBRow(TDBResultSet* aOwner, uint32_t aCount, TInBlock) : fOwner(aOwner), fCount(aCount) {}
  TDBField* Block() const;
  [[noreturn, gnu::noinline]] static void FieldOutOfBounds(int aIndex);

  TDBResultSet* fOwner;
  uint32_t fCount = 0;
  std::unique_ptr<std::vector<TDBFieldPtr>> fLoose;
};

inline TDBField* TDBRow::Block() const {
  static_assert(sizeof(TDBRow) % alignof(TDBField) == 0 && sizeof(TDBField) == 8);
  return reinterpret_cast<TDBField*>(reinterpret_cast<uint8_t*>(const_cast<TDBRow*>(this)) + sizeof(TDBRow));
}

// A column of a row with NULL read as 0 or as an empty text.
inline int64_t RowInt(const TDBRow& aRow, int aIndex) {
  const TDBField* field = aRow.FieldByIndex(aIndex);
  return field->IsNull() ? 0 : field->AsInt64();
}
inline std::string RowText(const TDBRow& aRow, int aIndex) {
  const TDBField* field = aRow.FieldByIndex(aIndex);
  return field->IsNull() ? std::string() : field->AsWideString();
}

// The memory of a result set's rows: chunks that double in size up to
// 8 MiB, each holding whole rows, all freed at once. The newest chunk stays
// for the next query while it is no larger than 1 MiB.
class TDBRowMemory {
public:
  TDBRowMemory() = default;
  ~TDBRowMemory();
  TDBRowMemory(const TDBRowMemory&) = delete;
  TDBRowMemory& operator=(const TDBRowMemory&) = delete;

  // aSize bytes at the next 8-byte boundary, in a new chunk when the current
  // one has no room.
  uint8_t* Allocate(size_t aSize);
  // Makes room for aSize more bytes right after the open record that
  // starts at aRecord and returns where they go; when the chunk is full the
  // record so far moves to a new one (aRecord then says where).
  uint8_t* Extend(uint8_t*& aRecord, size_t aSize);
  // Gives back the bytes from aFrom on (the end of the current chunk).
  void Release(uint8_t* aFrom) { fCursor = aFrom; }
  void Clear();

private:
  struct TChunk;
  uint8_t* NewChunk(size_t aMinimum);
  static void FreeChunk(TChunk* aChunk);

  TChunk* fChunks = nullptr;
  uint8_t* fCursor = nullptr;
  uint8_t* fLimit = nullptr;
  size_t fNextSize = 0;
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
  TDBRow* Row(int aIndex) const {
    return static_cast<size_t>(aIndex) < fRows.size() ? fRows[static_cast<size_t>(aIndex)] : nullptr;
  }
  TDBRow* CurrentRow() const { return fCurrentRow < 0 ? nullptr : fRows[static_cast<size_t>(fCurrentRow)]; }
  TDBConnection* DBConn() const { return fDBConn; }

  void AddColumn(std::string aName, int aTypeValue);
  // Takes a row made with TDBRow's constructor.
  void AddRow(std::unique_ptr<TDBRow> aRow);

  // Rows made in place, the way engines and readers fill a result set:
  // BeginRow, then AddValue for every field in column order (the bytes are
  // copied, their size checked as a field's constructor does), then EndRow,
  // which appends the row. CancelRow drops a row begun.
  void BeginRow(uint32_t aFieldCount);
  void AddValue(const void* aData, uint32_t aSize, TDBDataType aType) {
    // Values held by the field itself (most of a row) take the short way.
    if (aSize <= TDBField::kInlineMax && fRecordNext < fRecordFields && TDBField::SizeFits(aType, aSize)) {
      const uint64_t bits = TDBField::InlineBits(aData, aType, aSize);
      std::memcpy(fRecord + sizeof(TDBRow) + static_cast<size_t>(fRecordNext++) * sizeof(TDBField), &bits,
                  sizeof bits);
    } else {
      AddBytes(aData, aSize, aType);
    }
  }
  TDBRow* EndRow();
  void CancelRow();

protected:
  // For result sets that keep their source bytes themselves: aSize bytes
  // for them, with aRowBytes more reserved right behind for the rows that
  // refer to them, so that those rows never move (see AddReference).
  uint8_t* AllocateSource(size_t aSize, size_t aRowBytes);
  // Like AddValue, but the field refers to bytes from AllocateSource.
  void AddReference(const void* aData, uint32_t aSize, TDBDataType aType);
  // The block bytes of a row of aFieldCount fields, before their values.
  static size_t RowBlockSize(uint32_t aFieldCount);

private:
  friend class TDBConnection;
  // The next field's place in the row being made, from the row's start.
  size_t NextSlot(TDBDataType aType, uint32_t aSize);
  void AddBytes(const void* aData, uint32_t aSize, TDBDataType aType);
  uint8_t* ExtendRecord(size_t aSize);

  std::vector<std::pair<std::string, int>> fColumns;
  std::vector<TDBRow*> fRows;                       // in order; rows in fMemory or fLooseRows
  std::vector<std::unique_ptr<TDBRow>> fLooseRows;  // rows taken by AddRow
  TDBRowMemory fMemory;
  std::ptrdiff_t fCurrentRow = -1;
  TDBConnection* fDBConn = nullptr;
  // The row being made: its block, its field count and the next field.
  uint8_t* fRecord = nullptr;
  uint32_t fRecordFields = 0;
  uint32_t fRecordNext = 0;
  bool fRecordRefers = false;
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

// A named savepoint: the statements between it and Release are one step,
// inside or outside the connection's transaction. Leaving the scope without
// Release takes the step back (and never raises); a statement that fails
// here raises the connection's exception class with "Query failed: %s".
class TDBSavepoint {
public:
  TDBSavepoint(TDBConnection& aConnection, std::string aName);
  ~TDBSavepoint();
  TDBSavepoint(const TDBSavepoint&) = delete;
  TDBSavepoint& operator=(const TDBSavepoint&) = delete;

  void Release();
  // Takes the step back now; false when the engine refused.
  bool Rollback();

private:
  TDBConnection& fConnection;
  std::string fName;
  bool fOpen = true;
};

} // namespace qv
