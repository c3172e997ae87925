#pragma once
// The fixed header in front of every packet that crosses the service pipe,
// and the four-character signatures that name nodes and commands.
//
// On the wire every header field is an unsigned 32-bit little-endian value;
// the record below is the decoded form, read and written field by field.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qv {

// Only the sending socket looks at it: ppHigh and above jump the send queue.
enum TQVLMXPacketPriority : std::uint32_t {
  ppNormal = 0,
  ppUltraLow = 1,
  ppLow = 2,
  ppHigh = 3,
  ppUltraHigh = 4,
  ppEmergency = 5,
};

// Four 8-bit characters in memory order.
struct TQVLMXCommandTag {
  char Chars[4];
};

// A signature as a 32-bit value and as its characters: the first character
// is the lowest byte, so "PGEN" is 0x4E454750.
struct TQVLMXCommandSignature {
  std::uint32_t Signature = 0;

  constexpr TQVLMXCommandSignature() = default;
  constexpr explicit TQVLMXCommandSignature(std::uint32_t aSignature) : Signature(aSignature) {}
  TQVLMXCommandTag Tag() const;
  static TQVLMXCommandSignature FromTag(const TQVLMXCommandTag& aTag);
};

// The 32-bit value of a four-character signature: QVLMXSig("PREQ").
consteval std::uint32_t QVLMXSig(const char (&aText)[5]) {
  return std::uint32_t(std::uint8_t(aText[0])) | std::uint32_t(std::uint8_t(aText[1])) << 8 |
         std::uint32_t(std::uint8_t(aText[2])) << 16 | std::uint32_t(std::uint8_t(aText[3])) << 24;
}
// The four characters of a signature value, one per byte in memory order.
std::string SignatureAsString(std::uint32_t aSignature);

inline constexpr std::uint32_t kQVLMXBroadcastCID = 0xFFFFFFFFu;  // every active connection
inline constexpr std::uint32_t kQVLMXRouterNID = 0;               // the router itself
inline constexpr std::uint32_t kQVLMXEveryNID = 0xFFFFFFFFu;      // every node (unsupported)

using TQVLMXPacketTags = std::uint32_t[4];  // index range 0..3

struct TQVLMXPacketHeader {
  std::uint32_t Version = 0;   // always 0
  std::uint32_t Size = 0;      // always 0
  std::uint32_t SourceCID = 0;
  std::uint32_t DestCID = 0;
  std::uint32_t SourceNID = 0;
  std::uint32_t DestNID = 0;
  std::uint32_t SourcePID = 0;
  std::uint32_t DestPID = 0;
  std::uint32_t Priority = ppNormal;
  std::uint32_t Command = 0;
  TQVLMXPacketTags Tags = {0, 0, 0, 0};
  std::uint32_t DataSize = 0;
  std::uint32_t DataSum = 0;   // always 0
  std::uint32_t Checksum = 0;  // always 0

  static constexpr std::size_t kWireSize = 68;

  // The 68 wire bytes; aIn must hold at least kWireSize bytes.
  static TQVLMXPacketHeader Decode(const std::uint8_t* aIn);
  void Encode(std::uint8_t* aOut) const;
  bool operator==(const TQVLMXPacketHeader&) const = default;
};

// Byte offsets of the header fields on the wire.
enum TQVLMXHeaderOffset : std::size_t {
  hoVersion = 0,
  hoSize = 4,
  hoSourceCID = 8,
  hoDestCID = 12,
  hoSourceNID = 16,
  hoDestNID = 20,
  hoSourcePID = 24,
  hoDestPID = 28,
  hoPriority = 32,
  hoCommand = 36,
  hoTags = 40,
  hoDataSize = 56,
  hoDataSum = 60,
  hoChecksum = 64,
};

// A block of bytes owned by whoever holds it: what a pipe read delivers and
// what a received packet takes over without copying. Capacity may exceed the
// bytes in use.
struct TQVLMXPacketBlock {
  std::unique_ptr<std::uint8_t[]> Data;
  std::size_t Capacity = 0;

  // Uninitialised bytes; throws std::bad_alloc when memory is short.
  static TQVLMXPacketBlock Allocate(std::size_t aCapacity);
  // Keeps the first aKeep bytes.
  void Grow(std::size_t aCapacity, std::size_t aKeep);
};

} // namespace qv
