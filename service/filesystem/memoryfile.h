#pragma once
// A whole file in one block of memory, for readers that parse a file by
// offsets. Either the block and its size are both set, or there is no block
// and the size is 0.
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qv {

class TStream;

class TMemoryFile : public TObjectEx {
  QV_OBJECT(TMemoryFile, Exception)

public:
  TMemoryFile() = default;
  ~TMemoryFile() override { Clear(); }

  // False for a file that cannot be opened or read whole, is empty or is
  // 4 GiB or larger; the object is then empty.
  bool LoadFromFile(const std::string& aFileName);
  // Copies the whole stream from its start.
  bool LoadFromStream(TStream& aStream);
  [[noreturn]] void SaveToFile(const std::string& aFileName);
  void Clear();

  const uint8_t* Memory() const { return fMemory.get(); }
  uint32_t Size() const { return fSize; }

private:
  std::unique_ptr<uint8_t[]> fMemory;
  uint32_t fSize = 0;
};

} // namespace qv
