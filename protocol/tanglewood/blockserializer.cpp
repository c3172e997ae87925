/*
 * Both passes must make the same writes: the counter's total sizes the block, and Finish catches a
 * second pass that came out shorter.
 */
#include "protocol/tanglewood/blockserializer.h"

#include <cstring>

namespace qv {

void TCountingSerializer::InternalWrite(const void*, std::uint64_t aLength) { fCounted += aLength; }

void TBlockSerializer::InternalWrite(const void* aData, std::uint64_t aLength) {
  // Checked before copying, so a refused write changes nothing.
  if (aLength > fLeft)
    RaiseError("The serialised form does not fit its block");
  if (aLength)
    std::memcpy(fAt, aData, aLength);
  fAt += aLength;
  fLeft -= aLength;
}

void TBlockSerializer::Finish() const {
  if (fLeft != 0)
    RaiseError("The serialised form leaves %d bytes of its block unwritten", {static_cast<std::int64_t>(fLeft)});
}

} // namespace qv
