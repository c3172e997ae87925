/*
 * Converts packet headers between the decoded record and their little-endian wire bytes,
 * signatures between value and characters, and manages the buffers that hold packets. Decode and
 * Encode use the same offsets, so a field changed in one must change in the other. Neither checks
 * a length; the caller provides kWireSize bytes.
 */
#include "protocol/qvlmxapi/packets.h"

#include "platform/byteorder.h"

#include <algorithm>
#include <cstring>

namespace qv {

using platform::GetLE32;
using platform::PutLE32;

TQVLMXCommandTag TQVLMXCommandSignature::Tag() const {
  TQVLMXCommandTag tag{};
  // The lowest byte comes out first whatever the host's byte order: 0x4E454750 gives 50 47 45 4E,
  // "PGEN".
  for (int i = 0; i < 4; ++i)
    tag.Chars[i] = static_cast<char>(Signature >> (8 * i));
  return tag;
}

TQVLMXCommandSignature TQVLMXCommandSignature::FromTag(const TQVLMXCommandTag& aTag) {
  return TQVLMXCommandSignature(GetLE32(reinterpret_cast<const std::uint8_t*>(aTag.Chars)));
}

std::string SignatureAsString(std::uint32_t aSignature) {
  TQVLMXCommandTag tag = TQVLMXCommandSignature(aSignature).Tag();
  // The tag has no terminating zero, so the length must be given.
  return std::string(tag.Chars, 4);
}

TQVLMXPacketHeader TQVLMXPacketHeader::Decode(const std::uint8_t* aIn) {
  TQVLMXPacketHeader h;
  h.Version = GetLE32(aIn + hoVersion);
  h.Size = GetLE32(aIn + hoSize);
  h.SourceCID = GetLE32(aIn + hoSourceCID);
  h.DestCID = GetLE32(aIn + hoDestCID);
  h.SourceNID = GetLE32(aIn + hoSourceNID);
  h.DestNID = GetLE32(aIn + hoDestNID);
  h.SourcePID = GetLE32(aIn + hoSourcePID);
  h.DestPID = GetLE32(aIn + hoDestPID);
  h.Priority = GetLE32(aIn + hoPriority);
  h.Command = GetLE32(aIn + hoCommand);
  // The tags lie at 40, 44, 48 and 52, ending where hoDataSize starts.
  for (std::size_t i = 0; i < 4; ++i)
    h.Tags[i] = GetLE32(aIn + hoTags + 4 * i);
  h.DataSize = GetLE32(aIn + hoDataSize);
  h.DataSum = GetLE32(aIn + hoDataSum);
  h.Checksum = GetLE32(aIn + hoChecksum);
  return h;
}

void TQVLMXPacketHeader::Encode(std::uint8_t* aOut) const {
  PutLE32(aOut + hoVersion, Version);
  PutLE32(aOut + hoSize, Size);
  PutLE32(aOut + hoSourceCID, SourceCID);
  PutLE32(aOut + hoDestCID, DestCID);
  PutLE32(aOut + hoSourceNID, SourceNID);
  PutLE32(aOut + hoDestNID, DestNID);
  PutLE32(aOut + hoSourcePID, SourcePID);
  PutLE32(aOut + hoDestPID, DestPID);
  PutLE32(aOut + hoPriority, Priority);
  PutLE32(aOut + hoCommand, Command);
  for (std::size_t i = 0; i < 4; ++i)
    PutLE32(aOut + hoTags + 4 * i, Tags[i]);
  PutLE32(aOut + hoDataSize, DataSize);
  PutLE32(aOut + hoDataSum, DataSum);
  PutLE32(aOut + hoChecksum, Checksum);
}

TQVLMXPacketBlock TQVLMXPacketBlock::Allocate(std::size_t aCapacity) {
  TQVLMXPacketBlock block;
  block.Data = std::make_unique_for_overwrite<std::uint8_t[]>(aCapacity);
  block.Capacity = aCapacity;
  return block;
}

void TQVLMXPacketBlock::Grow(std::size_t aCapacity, std::size_t aKeep) {
  if (aCapacity <= Capacity)
    return;
  // Allocated before the old block is released, so std::bad_alloc leaves Data and Capacity as they
  // were.
  auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(aCapacity);
  // Growing 100 bytes to 300 with aKeep 150 copies 100; the other 200 stay uninitialised.
  if (aKeep > 0)
    std::memcpy(bigger.get(), Data.get(), std::min(aKeep, Capacity));
  Data = std::move(bigger);
  Capacity = aCapacity;
}

} // namespace qv
