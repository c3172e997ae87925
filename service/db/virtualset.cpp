#include "service/db/virtualset.h"

#include <cstring>

namespace qv {

namespace {

// The fewest bytes of a column name ("U", length, "|") and of a field ("0|").
constexpr uint64_t kMinNameSize = 6;
constexpr uint64_t kMinFieldSize = TBinaryDeSerializer::kMinValueSize;

struct TWireValue {
  TDBDataType type;
  const uint8_t* data;
  uint32_t size;
};

// One field's value, pointing into the reader's buffer; false for a type
// letter that cannot cross.
bool ReadValue(TVirtualDeserializer& aReader, TWireValue& aValue) {
  char letter = 0;
  uint64_t length = 0;
  aReader.ReadHeader(letter, length);
  uint64_t size = 0;
  switch (letter) {
    case valuetype::Null: aValue.type = ddtNull, size = 0; break;
    case valuetype::Int64: aValue.type = ddtInt64, size = 8; break;
    case valuetype::String:
    case valuetype::WideString:
      if (length % 2 != 0)
        TDBResultSet::RaiseError("DeserializeRow: Invalid string size %d", {length});
      aValue.type = ddtString, size = length;
      break;
    case valuetype::Boolean: aValue.type = ddtBoolean, size = 1; break;
    case valuetype::Cardinal:
    case valuetype::Integer: aValue.type = ddtInteger, size = 4; break;
    case valuetype::WideChar: aValue.type = ddtString, size = 2; break;
    default:
      aValue.type = static_cast<TDBDataType>(static_cast<uint8_t>(letter));
      return false;
  }
  aReader.VirtRead(aValue.data, size);
  aValue.size = static_cast<uint32_t>(size);
  aReader.ReadFooter(letter);
  return true;
}

// Counts and names; the counts are checked against the bytes that remain.
// Rows without columns carry no bytes to check a count against: a blob
// without columns has no rows.
void ReadHead(TVirtualDeserializer& aReader, uint32_t& aColumns, uint32_t& aRows, std::vector<std::string>& aNames) {
  aColumns = aReader.ReadCount(0);
  aRows = aReader.ReadCount(0);
  if (aColumns > aReader.Remaining() / kMinNameSize)
    TDBResultSet::RaiseError("InternalRead: Insufficient data available");
  if (aColumns != 0 && aRows > aReader.Remaining() / kMinFieldSize / aColumns)
    TDBResultSet::RaiseError("InternalRead: Insufficient data available");
  if (aColumns == 0)
    aRows = 0;
  aNames.clear();
  aNames.reserve(aColumns);
  for (uint32_t c = 0; c < aColumns; ++c)
    aNames.push_back(aReader.ReadString());
}

} // namespace

void TVirtualDeserializer::VirtRead(const uint8_t*& aPointer, uint64_t aSize) {
  CheckAvailable(aSize);
  aPointer = Cursor();
  InternalSkip(aSize);
}

void SerializeResultSet(TDBResultSet& aResultSet, std::string& aBlob) {
  TBinarySerializer writer;
  const int columns = aResultSet.ColumnCount();
  int first = -1;
  for (int i = 0; i < aResultSet.NumRows(); ++i)
    if (aResultSet.Row(i) == aResultSet.CurrentRow()) {
      first = i;
      break;
    }
  const int rows = first < 0 ? 0 : aResultSet.NumRows() - first;
  writer.WriteInteger(columns);
  writer.WriteInteger(rows);
  for (int c = 0; c < columns; ++c)
    writer.WriteString(std::string_view(aResultSet.GetColumnName(c)));
  for (int r = 0; r < rows; ++r) {
    TDBRow* row = aResultSet.Row(first + r);
    for (int c = 0; c < columns; ++c) {
      TDBField* field = row->FieldByIndex(c);
      switch (field->DataType()) {
        case ddtInteger: writer.WriteInteger(field->AsInteger()); break;
        case ddtInt64: writer.WriteInt64(field->AsInt64()); break;
        case ddtBoolean: writer.WriteBoolean(field->AsBool()); break;
        case ddtString:
          // Already UTF-16LE: written as it is.
          writer.WriteHeader(valuetype::String, field->Size());
          writer.InternalWrite(field->AsBlob(), field->Size());
          writer.WriteFooter(valuetype::String);
          break;
        case ddtFloat: writer.WriteExtended(field->AsFloat()); break;
        case ddtNull: writer.WriteNull(); break;
        default:
          TDBResultSet::RaiseError("TStringDBResultSet.Serialize: Unknown datatype");
      }
    }
  }
  aBlob = writer.AsRawByteString();
}

bool DeserializeResultRows(TDBResultSet& aResultSet, const void* aData, size_t aSize) {
  aResultSet.Clear();
  try {
    TVirtualDeserializer reader(aData, aSize);
    uint32_t columns = 0, rows = 0;
    std::vector<std::string> names;
    ReadHead(reader, columns, rows, names);
    for (uint32_t c = 0; c < columns; ++c)
      aResultSet.AddColumn(names[c], 0);
    for (uint32_t r = 0; r < rows; ++r) {
      aResultSet.BeginRow(columns);
      for (uint32_t c = 0; c < columns; ++c) {
        TWireValue value{};
        if (!ReadValue(reader, value))
          TDBResultSet::RaiseError("DeserializeRow: Unknown data type!");
        aResultSet.AddValue(value.data, value.size, value.type);
      }
      aResultSet.EndRow();
    }
    aResultSet.Rewind();
    return true;
  } catch (const Exception& e) {
    TDBResultSet::LogError(e.Message());
    aResultSet.Clear();
    return false;
  }
}

bool TVirtualResultSet::DeSerialize(const void* aBuffer, size_t aSize) {
  Clear();
  try {
    // The counts first, from the caller's bytes: they size the one block
    // that takes the copy and every row.
    uint32_t columns = 0, rows = 0;
    std::vector<std::string> names;
    {
      TVirtualDeserializer head(aBuffer, aSize);
      ReadHead(head, columns, rows, names);
    }
    if (columns == 0 || rows == 0) {
      LogText("TVirtualResultSet.DeSerialize - Empty grid? vColumns %d - vRows %d", {columns, rows});
      Clear();
      return true;
    }
    // Values of 128 MiB or more need 8 bytes more in their row.
    const size_t rowBytes = static_cast<size_t>(rows) * RowBlockSize(columns) + 8 * (aSize >> 27);
    uint8_t* copy = AllocateSource(aSize, rowBytes);
    std::memcpy(copy, aBuffer, aSize);
    TVirtualDeserializer reader(copy, aSize);
    ReadHead(reader, columns, rows, names);
    for (uint32_t c = 0; c < columns; ++c)
      AddColumn(names[c], 0);
    for (uint32_t r = 0; r < rows; ++r) {
      BeginRow(columns);
      for (uint32_t c = 0; c < columns; ++c) {
        TWireValue value{};
        if (!ReadValue(reader, value))
          RaiseError("DeserializeRow: Unknown data type! \"%d\"", {static_cast<int>(value.type)});
        AddReference(value.data, value.size, value.type);
      }
      EndRow();
    }
    Rewind();
    return true;
  } catch (const Exception& e) {
    LogError(e.Message());
    Clear();
    return false;
  }
}

} // namespace qv
