/*
 * Decodes the blob in one forward pass: both counts, the column names, then each field, whose type
 * token picks the reader call that consumes it.
 */
#include "desktop/client/utils/resultrows.h"

#include "foundation/utils/serialization.h"

namespace qv::desktop {

namespace {
// The fewest bytes of a column name and of a field.
constexpr std::uint64_t kMinNameSize = 6;
} // namespace

TResultRows ReadResultRows(const void* aData, std::size_t aSize) {
  TResultRows result;
  TBinaryDeSerializer reader(aData, aSize);
  const std::uint32_t columns = reader.ReadCount(kMinNameSize);
  std::uint32_t rows = reader.ReadCount(0);
  // Without columns a row takes no bytes, so the data could not bound the row count and it is
  // dropped. Dividing the bytes left, instead of multiplying the counts, avoids overflow.
  if (columns == 0)
    rows = 0;
  else if (rows > reader.Remaining() / TBinaryDeSerializer::kMinValueSize / columns)
    throw EReadException("ReadResultRows: Insufficient data available");
  for (std::uint32_t c = 0; c < columns; ++c)
    result.Columns.push_back(reader.ReadString());
  result.Rows.reserve(rows);
  for (std::uint32_t r = 0; r < rows; ++r) {
    auto& row = result.Rows.emplace_back(columns);
    for (auto& field : row) {
      switch (reader.NextTokenType()) {
        case valuetype::Null: {
          char letter = 0;
          std::uint64_t length = 0;
          // A null has no value to read, but its header and footer must be consumed to reach the
          // next field.
          reader.ReadHeader(letter, length);
          reader.ReadFooter(letter);
          field.IsNull = true;
          break;
        }
        case valuetype::String:
        case valuetype::WideString:
        case valuetype::WideChar: field.Text = reader.ReadString(); break;
        case valuetype::Int64: field.Int = reader.ReadInt64(); break;
        case valuetype::Boolean: field.Int = reader.ReadBoolean() ? 1 : 0; break;
        default: field.Int = reader.ReadInteger(); break;
      }
    }
  }
  return result;
}

} // namespace qv::desktop
