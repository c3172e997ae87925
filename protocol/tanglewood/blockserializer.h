#pragma once
// Serializers for replies that carry font files: one counts the bytes a
// serialised form takes, the other writes the form into a block of exactly
// that size (the payload of the reply), so that megabytes of file bytes are
// not first gathered in a growing buffer and then copied.
#include "foundation/utils/serialization.h"

#include <cstddef>
#include <cstdint>

namespace qv {

class TCountingSerializer : public TBinarySerializer {
public:
  void InternalWrite(const void* aData, std::uint64_t aLength) override;
  std::uint64_t Counted() const { return fCounted; }

private:
  std::uint64_t fCounted = 0;
};

class TBlockSerializer : public TBinarySerializer {
public:
  TBlockSerializer(void* aBuffer, std::size_t aSize) : fAt(static_cast<std::uint8_t*>(aBuffer)), fLeft(aSize) {}
  // Raises when a write would pass the end of the block.
  void InternalWrite(const void* aData, std::uint64_t aLength) override;
  // Raises unless every byte of the block was written.
  void Finish() const;

private:
  std::uint8_t* fAt;
  std::size_t fLeft;
};

} // namespace qv
