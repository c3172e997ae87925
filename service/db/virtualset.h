#pragma once
// Result sets as tagged blobs for the pipe: column count, row count, the
// column names, then every field of every row by its type (Integer "i",
// Int64 "I", Boolean "b", String "U", Float "E", NULL "0"). Blob fields
// cannot cross, and the readers refuse floats.
//
// Two readers: DeserializeResultRows copies every field into the result
// set's rows; TVirtualResultSet keeps one copy of the blob and rows whose
// fields point into it, for grids of many thousands of rows.
#include "foundation/utils/serialization.h"
#include "service/db.h"

#include <string>
#include <vector>

namespace qv {

// The rows from the current one to the end (a fresh result set: all of them).
void SerializeResultSet(TDBResultSet& aResultSet, std::string& aBlob);
// Replaces the result set's contents with the blob's; false on any fault.
bool DeserializeResultRows(TDBResultSet& aResultSet, const void* aData, size_t aSize);

class TVirtualDeserializer : public TBinaryDeSerializer {
public:
  using TBinaryDeSerializer::TBinaryDeSerializer;
  // The address of the next aSize bytes inside the buffer, moving past them.
  void VirtRead(const uint8_t*& aPointer, uint64_t aSize);
};

// A result set read from a blob it keeps: one copy of the blob and, right
// behind it in the same block, the rows, whose fields point into the copy
// instead of holding copies of their own.
class TVirtualResultSet : public TDBResultSet {
  QV_OBJECT(TVirtualResultSet, EDBResultSetException)

public:
  TVirtualResultSet() = default;

  // Fields stay valid while the result set lives and is not cleared.
  bool DeSerialize(const void* aBuffer, size_t aSize);
};

} // namespace qv
