#pragma once
// Result sets as tagged blobs for the pipe: column count, row count, the
// column names, then every field of every row by its type (Integer "i",
// Int64 "I", Boolean "b", String "U", Float "E", NULL "0"). Blob fields
// cannot cross, and the readers refuse floats.
//
// Two readers: DeserializeResultRows copies every field; TVirtualResultSet
// keeps one copy of the blob and one block of fields that point into it,
// for grids of many thousands of rows.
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

// A field whose bytes lie in its result set's copy of the blob; it owns
// nothing and lives in the result set's field block.
class TVirtualDBField : public TDBField {
  QV_OBJECT(TVirtualDBField, EDBFieldException)

public:
  TVirtualDBField() : TDBField(TNoInit{}) {}
  void SetData(const void* aData, TDBDataType aType, uint32_t aSize) override {
    SetRaw(static_cast<const uint8_t*>(aData), aSize, aType);
  }
};

class TVirtualResultSet : public TDBResultSet {
  QV_OBJECT(TVirtualResultSet, EDBResultSetException)

public:
  TVirtualResultSet() = default;
  ~TVirtualResultSet() override;

  // Fields stay valid while the result set lives and is not cleared.
  bool DeSerialize(const void* aBuffer, size_t aSize);
  void Clear() override;

private:
  std::string fBuffer;
  std::unique_ptr<TVirtualDBField[]> fFieldBlock;  // columns x rows fields, one allocation
};

} // namespace qv
