#pragma once
// The records of a vault container: the ZIP local header in front of every
// entry and the 4096-byte metadata block of the first entry "__META__". Both
// are little-endian on disk and are packed and unpacked field by field, so
// their layout never depends on the compiler.
#include <array>
#include <cstdint>

namespace qv {

inline constexpr uint32_t cZipLocalHeaderSignature = 0x04034B50;
inline constexpr uint32_t cZipEndOfDataSignature = 0x06054B50;
inline constexpr uint32_t cZipLocalHeaderSize = 30;
inline constexpr uint32_t cZipMaxNameLength = 255;
inline constexpr uint16_t cZipFlagUTF8Name = 0x0800;
inline constexpr char cZipMetaName[] = "__META__";
inline constexpr uint32_t cZipMetaSize = 4096;
// Local header and name of "__META__", its block and the end-of-data marker.
inline constexpr uint32_t cZipEmptyContainerSize = cZipLocalHeaderSize + 8 + cZipMetaSize + 4;

struct TZipLocalHeader {
  uint32_t Signature = cZipLocalHeaderSignature;
  uint16_t VersionNeeded = 1;
  uint16_t Flags = cZipFlagUTF8Name;
  uint16_t Method = 0;  // stored
  uint16_t ModTime = 0;
  uint16_t ModDate = 0;
  uint32_t CRC32 = 0;
  uint32_t StoredSize = 0;
  uint32_t OriginalSize = 0;
  uint16_t NameLength = 0;
  uint16_t ExtraLength = 0;

  void Pack(uint8_t* aOut) const;  // cZipLocalHeaderSize bytes
  static TZipLocalHeader Unpack(const uint8_t* aIn);
};

enum TZipMetaStatus : uint8_t {
  zmsActive = 0,  // open for appending
  zmsClosed = 1,  // finalised, read-only
};

struct TZipMetaHeader {
  uint16_t Version = 0;
  int64_t Created = 0;  // Unix seconds, UTC
  std::array<uint8_t, 16> GUID{};
  uint32_t DataSize = 0;
  TZipMetaStatus Status = zmsActive;
  uint32_t CloseSig = 0;
  uint32_t FileCount = 0;  // stored files, "__META__" not counted

  // Offsets of the fields in the block; the rest up to 4096 is zero.
  static constexpr uint32_t oVersion = 0, oCreated = 2, oGUID = 10, oDataSize = 26, oStatus = 30, oCloseSig = 31,
                            oFileCount = 35, oReserved = 39;

  void Pack(uint8_t* aOut) const;  // cZipMetaSize bytes
  static TZipMetaHeader Unpack(const uint8_t* aIn);
};

} // namespace qv
