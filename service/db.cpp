#include "service/db.h"

#include "foundation/rtl/format.h"
#include "foundation/rtl/unicode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace qv {

const char* DBDataTypeName(int aType) {
  switch (aType) {
    case ddtBlob: return "BLOB";
    case ddtInteger: return "INTEGER";
    case ddtInt64: return "INT64";
    case ddtBoolean: return "BOOLEAN";
    case ddtString: return "STRING";
    case ddtFloat: return "FLOAT";
    case ddtNull: return "NULL";
    default: return "UNKNOWN";
  }
}

// ---------------------------------------------------------------- TDBField

namespace {

template <class T>
T Load(const uint8_t* aData) {
  T value;
  std::memcpy(&value, aData, sizeof(T));
  return value;
}

} // namespace

TDBField::TDBField(const void* aData, uint32_t aSize, TDBDataType aType) {
  TDBField::SetData(aData, aType, aSize);
}

void TDBField::SetData(const void* aData, TDBDataType aType, uint32_t aSize) {
  fDataType = aType;
  fSize = aSize;
  fData = nullptr;
  fCopy.reset();
  switch (aType) {
    case ddtInteger:
      if (aSize != 4) RaiseError("Create: Invalid field size for INTEGER");
      break;
    case ddtInt64:
      if (aSize != 8) RaiseError("Create: Invalid field size for INT64");
      break;
    case ddtBoolean:
      if (aSize != 1) RaiseError("Create: Invalid field size for BOOLEAN");
      break;
    case ddtString:
      if (aSize % 2 != 0) RaiseError("Create: Invalid field size for STRING");
      break;
    case ddtFloat:
      if (aSize != 8) RaiseError("Create: Invalid field size for FLOAT");
      break;
    case ddtNull:
      if (aSize != 0) RaiseError("Create: Invalid field size for NULL");
      break;
    default:
      break;
  }
  if (aSize > 0) {
    fCopy = std::make_unique<uint8_t[]>(aSize);
    std::memcpy(fCopy.get(), aData, aSize);
    fData = fCopy.get();
  }
}

bool TDBField::AsBool() const {
  switch (fDataType) {
    case ddtInteger: return Load<int32_t>(fData) != 0;
    case ddtInt64: return Load<int64_t>(fData) != 0;
    case ddtBoolean:
      if (fSize != 1) RaiseError("GetBool: Invalid field size for BOOLEAN");
      return fData[0] != 0;
    case ddtString: {
      if (fSize != 2) RaiseError("GetBool: Invalid field size for BOOLEAN");
      const char16_t c = static_cast<char16_t>(fData[0] | (fData[1] << 8));
      if (c == u'0' || c == u'N' || c == u'n') return false;
      if (c == u'1' || c == u'Y' || c == u'y') return true;
      RaiseError("GetBool: Invalid field value for BOOLEAN");
    }
    default:
      RaiseError("GetBool: Cannot convert %s field to BOOLEAN", {DBDataTypeName(fDataType)});
  }
}

int32_t TDBField::AsInteger() const {
  switch (fDataType) {
    case ddtInteger: return Load<int32_t>(fData);
    case ddtBoolean: return fData[0];
    default:
      RaiseError("GetInteger: Cannot convert %s field to INTEGER", {DBDataTypeName(fDataType)});
  }
}

uint32_t TDBField::AsCardinal() const {
  switch (fDataType) {
    case ddtInteger: return Load<uint32_t>(fData);
    case ddtBoolean: return fData[0];
    default:
      RaiseError("GetInteger: Cannot convert %s field to INTEGER", {DBDataTypeName(fDataType)});
  }
}

int64_t TDBField::AsInt64() const {
  switch (fDataType) {
    case ddtInteger: return Load<int32_t>(fData);
    case ddtInt64: return Load<int64_t>(fData);
    case ddtBoolean: return fData[0];
    default:
      RaiseError("GetInteger: Cannot convert %s field to INT64", {DBDataTypeName(fDataType)});
  }
}

uint64_t TDBField::AsUInt64() const {
  switch (fDataType) {
    case ddtInteger:
    case ddtInt64:
    case ddtBoolean:
      return static_cast<uint64_t>(AsInt64());
    default:
      RaiseError("GetInteger: Cannot convert %s field to INT64", {DBDataTypeName(fDataType)});
  }
}

double TDBField::AsFloat() const {
  switch (fDataType) {
    case ddtInteger: return Load<int32_t>(fData);
    case ddtInt64: return static_cast<double>(Load<int64_t>(fData));
    case ddtBoolean: return fData[0];
    case ddtFloat: return Load<double>(fData);
    default:
      RaiseError("GetFloat: Cannot convert %s field to FLOAT", {DBDataTypeName(fDataType)});
  }
}

std::string TDBField::AsWideString() const {
  switch (fDataType) {
    case ddtBlob:
    case ddtString: return Utf16LEToUtf8(fData, fSize / 2);
    case ddtInteger: return IntToStr(Load<int32_t>(fData));
    case ddtInt64: return IntToStr(Load<int64_t>(fData));
    case ddtBoolean: return fData[0] != 0 ? "True" : "False";
    case ddtFloat: return FloatToStr(Load<double>(fData));
    default:
      RaiseError("GetWideString: Cannot convert %s field to WIDESTRING", {DBDataTypeName(fDataType)});
  }
}

void TDBFieldDeleter::operator()(TDBField* aField) const noexcept {
  if (aField && aField->OwnedByRow())
    delete aField;
}

// ------------------------------------------------------------------ TDBRow

TDBRow::TDBRow(TDBResultSet* aOwner) : fOwner(aOwner) {
  if (!aOwner)
    RaiseError("Create: Owner cannot be nil");
}

TDBField* TDBRow::GetFieldByIndex(int aIndex) const {
  if (aIndex < 0 || aIndex >= FieldCount())
    detail::RaiseAt<EDBRowFieldOutOfBounds>(SafeFormat("Field index out of bounds \"%d\"", {aIndex}),
                                            QV_CALLER_ADDRESS());
  return fFields[aIndex].get();
}

// ------------------------------------------------------------ TDBResultSet

TDBResultSet::~TDBResultSet() {
  if (fDBConn)
    fDBConn->UnregisterResultSet(this);
}

bool TDBResultSet::FetchRow(TDBRow*& aRow) {
  aRow = CurrentRow();
  if (!aRow)
    return false;
  ++fCurrentRow;
  if (fCurrentRow >= NumRows())
    fCurrentRow = -1;
  return true;
}

bool TDBResultSet::FetchRowById(int aIndex, TDBRow*& aRow) {
  aRow = nullptr;
  return SelectRow(aIndex) && FetchRow(aRow);
}

void TDBResultSet::Clear() {
  fColumns.clear();
  fRows.clear();
  fCurrentRow = -1;
}

bool TDBResultSet::SelectRow(int aRowIndex) {
  if (aRowIndex < 0 || aRowIndex >= NumRows())
    return false;
  fCurrentRow = aRowIndex;
  return true;
}

bool TDBResultSet::JumpRows(int aCount) {
  if (fCurrentRow < 0 || aCount == 0)
    return false;
  const std::ptrdiff_t target = fCurrentRow + aCount;
  if (target < 0 || target >= NumRows())
    return false;
  fCurrentRow = target;
  return true;
}

void TDBResultSet::Rewind() {
  fCurrentRow = fRows.empty() ? -1 : 0;
}

std::string TDBResultSet::GetColumnName(int aIndex) const {
  if (aIndex < 0 || aIndex >= ColumnCount())
    RaiseError("GetColumnName: TDBResultSet.GetColumnName: Column index out of bounds %d", {aIndex});
  return fColumns[aIndex].first;
}

int TDBResultSet::GetColumnIndex(std::string_view aName) const {
  for (size_t i = 0; i < fColumns.size(); ++i) {
    const std::string& name = fColumns[i].first;
    if (name.size() == aName.size() && strncasecmp(name.data(), aName.data(), name.size()) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

int TDBResultSet::GetColumnTypeIndex(int aIndex) const {
  if (aIndex < 0 || aIndex >= ColumnCount())
    RaiseError("GetColumnTypeIndex: Column index out of bounds %d", {aIndex});
  return fColumns[aIndex].second;
}

int TDBResultSet::GetColumnTypeName(std::string_view aName) const {
  const int index = GetColumnIndex(aName);
  if (index < 0)
    RaiseError("GetColumnTypeName: Column does not exist \"%s\"", {aName});
  return fColumns[index].second;
}

TDBRow* TDBResultSet::Row(int aIndex) const {
  return aIndex >= 0 && aIndex < NumRows() ? fRows[aIndex].get() : nullptr;
}

void TDBResultSet::AddColumn(std::string aName, int aTypeValue) {
  fColumns.emplace_back(std::move(aName), aTypeValue);
}

void TDBResultSet::AddRow(std::unique_ptr<TDBRow> aRow) {
  fRows.push_back(std::move(aRow));
}

// ---------------------------------------------------------------- TDBQuery

TDBQuery::TDBQuery(TDBConnection* aConnection) : fConnection(aConnection) {
  if (!aConnection)
    RaiseError("Create: Cannot create a TDBQuery without a connection");
  aConnection->RegisterQuery(this);
}

TDBQuery::~TDBQuery() {
  if (fConnection)
    fConnection->UnregisterQuery(this);
}

void TDBQuery::Detach() {
  fConnection = nullptr;
}

bool TDBQuery::Prepare(std::string_view aFormat, TVarArgs aArgs) {
  return Prepare(std::string_view(Format(aFormat, aArgs)));
}

bool TDBQuery::Reset() {
  fBindIndex = 0;
  return true;
}

bool TDBQuery::Bind(std::string_view aFormat, TDBBindArgs aArgs) {
  const TDBBindArg* args = aArgs.begin();
  const int count = static_cast<int>(aArgs.size());
  int next = 0;
  for (char letter : aFormat) {
    if (letter != '0' && fConnection)
      fConnection->Check(next < count, "Number of arguments differs from parameters");
    else if (letter != '0' && next >= count)
      RaiseError("Number of arguments differs from parameters");
    bool ok = false;
    switch (letter) {
      case '0':
        ok = BindNull();
        break;
      case 'd': {
        const TDBBindArg& a = args[next];
        if (a.kind == TDBBindArg::bkInt32)
          ok = BindInteger(static_cast<int32_t>(a.i));
        else if (a.kind == TDBBindArg::bkInt64)
          ok = BindInt64(a.i);
        else
          RaiseError("Invalid argument type for \"d\" at index \"%d\"", {next});
        ++next;
        break;
      }
      case 'f': {
        const TDBBindArg& a = args[next];
        if (a.kind != TDBBindArg::bkDouble)
          RaiseError("Invalid argument type for \"f\" at index \"%d\"", {next});
        ok = BindDouble(a.d);
        ++next;
        break;
      }
      case 's': {
        const TDBBindArg& a = args[next];
        if (a.kind == TDBBindArg::bkText8) {
          ok = BindText(a.s);
        } else if (a.kind == TDBBindArg::bkChar8) {
          const char c = static_cast<char>(a.c);
          ok = BindText(std::string_view(&c, 1));
        } else if (a.kind == TDBBindArg::bkText16) {
          ok = BindText(a.w);
        } else if (a.kind == TDBBindArg::bkChar16) {
          ok = BindText(std::u16string_view(&a.c, 1));
        } else {
          RaiseError("Invalid argument type for \"s\" at index \"%d\"", {next});
        }
        ++next;
        break;
      }
      default:
        RaiseError("Unknown format type \"%s\" at index \"%d\"", {std::string(1, letter), next});
    }
    if (!ok)
      return false;
  }
  return true;
}

// ----------------------------------------------------------- TDBConnection

TDBConnection::TDBConnection(std::string aConnectionName) : fName(std::move(aConnectionName)) {}

TDBConnection::TDBConnection(std::string_view aFormat, TVarArgs aArgs)
    : fName(SafeFormat(aFormat, aArgs)) {}

TDBConnection::~TDBConnection() {
  for (auto it = fQueries.rbegin(); it != fQueries.rend(); ++it)
    (*it)->Detach();
  fQueries.clear();
  std::lock_guard<std::mutex> guard(fResultSetsLock);
  for (TDBResultSet* rs : fResultSets)
    rs->fDBConn = nullptr;
}

bool TDBConnection::Disconnect() {
  // The queries belong to their creators; they lose their statements and
  // their link here, so none can reach a closed handle later.
  while (!fQueries.empty()) {
    TDBQuery* query = fQueries.back();
    fQueries.pop_back();
    query->Detach();
  }
  return true;
}

std::string TDBConnection::GetLastError() const {
  return fLastError;
}

bool TDBConnection::Query(std::string_view aFormat, TVarArgs aArgs, TDBResultSet* aResultSet) {
  return Query(std::string_view(SafeFormat(aFormat, aArgs)), aResultSet);
}

bool TDBConnection::MultiQuery(std::string_view aSQL, TDBResultSet* aResultSet) {
  std::vector<std::string> lines;
  std::string text(aSQL);
  text += '\n';
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return MultiQuery(lines, aResultSet);
}

bool TDBConnection::MultiQuery(const std::vector<std::string>& aLines, TDBResultSet* aResultSet) {
  auto blank = [](std::string_view s) {
    return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
  };
  std::string statement;
  for (const std::string& line : aLines) {
    if (blank(line)) {
      if (!blank(statement) && !Query(std::string_view(statement), aResultSet))
        return false;
      statement.clear();
    } else {
      statement += line;
      statement += '\n';
    }
  }
  return true;
}

std::unique_ptr<TDBResultSet> TDBConnection::NewResultSet() {
  std::unique_ptr<TDBResultSet> rs = CreateResultSet();
  rs->fDBConn = this;
  std::lock_guard<std::mutex> guard(fResultSetsLock);
  fResultSets.push_back(rs.get());
  return rs;
}

bool TDBConnection::Check(bool aCondition, std::string_view aMessage) {
  if (!aCondition) {
    fLastError = std::string(aMessage);
    LogError(fLastError);
    RaiseConnectionError(fLastError);
  }
  return aCondition;
}

bool TDBConnection::CheckFmt(bool aCondition, std::string_view aFormat, TVarArgs aArgs) {
  if (!aCondition)
    return Check(false, SafeFormat(aFormat, aArgs));
  return aCondition;
}

void TDBConnection::RaiseConnectionError(const std::string& aMessage) {
  RaiseError(aMessage);
}

void TDBConnection::UnregisterQuery(TDBQuery* aQuery) {
  auto it = std::find(fQueries.begin(), fQueries.end(), aQuery);
  if (it != fQueries.end())
    fQueries.erase(it);
}

void TDBConnection::UnregisterResultSet(TDBResultSet* aResultSet) {
  std::lock_guard<std::mutex> guard(fResultSetsLock);
  auto it = std::find(fResultSets.begin(), fResultSets.end(), aResultSet);
  if (it != fResultSets.end())
    fResultSets.erase(it);
}

// ---------------------------------------------------------- TDBTransaction

TDBTransaction::TDBTransaction(TDBConnection& aConnection) : fConnection(aConnection) {
  fOpen = fConnection.TransactionBegin();
}

TDBTransaction::~TDBTransaction() {
  if (!fOpen)
    return;
  try {
    fConnection.TransactionRollback();
  } catch (...) {
    // The rollback's own failure is in the connection's last error.
  }
}

void TDBTransaction::Commit() {
  if (fOpen) {
    fConnection.TransactionCommit();
    fOpen = false;
  }
}

} // namespace qv
