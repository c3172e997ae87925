#include "service/db/virtualset.h"

#include "foundation/rtl/unicode.h"

#include <cstdint>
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

namespace {

// The serializer's form, written straight into a blob sized beforehand: a
// view of tens of thousands of fonts has millions of fields.
class TWireWriter {
public:
  // Bytes of each kind: the letter, the length of a String, the value, "|".
  static constexpr size_t kInteger = 6, kInt64 = 10, kBoolean = 3, kFloat = 12, kNull = 2, kStringHead = 6;

  explicit TWireWriter(char* aAt) : fAt(aAt) {}

  void Integer(const uint8_t* aLE) { Fixed(valuetype::Integer, aLE, 4); }
  void Integer(int32_t aValue) {
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i)
      bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(aValue) >> (8 * i));
    Integer(bytes);
  }
  void Int64(const uint8_t* aLE) { Fixed(valuetype::Int64, aLE, 8); }
  void Boolean(bool aValue) {
    const uint8_t b = aValue ? 1 : 0;
    Fixed(valuetype::Boolean, &b, 1);
  }
  void Float(double aValue) {
    uint8_t bytes[10];
    EncodeExtended(aValue, bytes);
    Fixed(valuetype::Extended, bytes, 10);
  }
  void Null() {
    *fAt++ = valuetype::Null;
    *fAt++ = '|';
  }
  void String(const void* aUtf16LE, uint32_t aSize) {
    *fAt++ = valuetype::String;
    for (int i = 0; i < 4; ++i)
      *fAt++ = static_cast<char>(aSize >> (8 * i));
    if (aSize)
      std::memcpy(fAt, aUtf16LE, aSize);
    fAt += aSize;
    *fAt++ = '|';
  }
  char* At() const { return fAt; }

private:
  void Fixed(char aLetter, const uint8_t* aBytes, size_t aSize) {
    *fAt++ = aLetter;
    std::memcpy(fAt, aBytes, aSize);
    fAt += aSize;
    *fAt++ = '|';
  }
  char* fAt;
};

// The bytes of one field on the wire; raises for a type that cannot cross.
size_t WireSize(const TDBField& aField) {
  switch (aField.DataType()) {
    case ddtInteger: return TWireWriter::kInteger;
    case ddtInt64: return TWireWriter::kInt64;
    case ddtBoolean: return TWireWriter::kBoolean;
    case ddtString: return TWireWriter::kStringHead + aField.Size();
    case ddtFloat: return TWireWriter::kFloat;
    case ddtNull: return TWireWriter::kNull;
    default: TDBResultSet::RaiseError("TStringDBResultSet.Serialize: Unknown datatype");
  }
}

} // namespace

void SerializeResultSet(TDBResultSet& aResultSet, std::string& aBlob) {
  const int columns = aResultSet.ColumnCount();
  int first = -1;
  for (int i = 0; i < aResultSet.NumRows(); ++i)
    if (aResultSet.Row(i) == aResultSet.CurrentRow()) {
      first = i;
      break;
    }
  const int rows = first < 0 ? 0 : aResultSet.NumRows() - first;
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(columns));
  size_t size = 2 * TWireWriter::kInteger;
  for (int c = 0; c < columns; ++c) {
    names.push_back(Utf8ToUtf16LE(aResultSet.GetColumnName(c)));
    size += TWireWriter::kStringHead + names.back().size();
  }
  for (int r = 0; r < rows; ++r) {
    const TDBRow& row = *aResultSet.Row(first + r);
    for (int c = 0; c < columns; ++c)
      size += WireSize(*row.FieldByIndex(c));
  }
  std::string blob(size, '\0');
  TWireWriter writer(blob.data());
  writer.Integer(columns);
  writer.Integer(rows);
  for (const std::string& name : names)
    writer.String(name.data(), static_cast<uint32_t>(name.size()));
  for (int r = 0; r < rows; ++r) {
    const TDBRow& row = *aResultSet.Row(first + r);
    for (int c = 0; c < columns; ++c) {
      const TDBField& field = *row.FieldByIndex(c);
      switch (field.DataType()) {
        // Fields hold their numbers little-endian, as the wire does.
        case ddtInteger: writer.Integer(field.AsBlob()); break;
        case ddtInt64: writer.Int64(field.AsBlob()); break;
        case ddtBoolean: writer.Boolean(field.AsBool()); break;
        // Already UTF-16LE: written as it is.
        case ddtString: writer.String(field.AsBlob(), field.Size()); break;
        case ddtFloat: writer.Float(field.AsFloat()); break;
        default: writer.Null(); break;
      }
    }
  }
  aBlob = std::move(blob);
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
