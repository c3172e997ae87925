/*
 * Converts the two container records to bytes and back, each field at a fixed offset. Pack and
 * Unpack of a record must change together, since nothing but matching offsets and widths ties
 * them. Neither checks lengths or values: the caller supplies a buffer of the full 30 or 4096
 * bytes and judges the signature, version and status it gets back.
 */
#include "service/zip/meta.h"

#include "platform/byteorder.h"

#include <cstring>

namespace qv {

using platform::GetLE;
using platform::PutLE;

void TZipLocalHeader::Pack(uint8_t* aOut) const {
  PutLE<uint32_t>(aOut + 0, Signature);
  PutLE<uint16_t>(aOut + 4, VersionNeeded);
  PutLE<uint16_t>(aOut + 6, Flags);
  PutLE<uint16_t>(aOut + 8, Method);
  PutLE<uint16_t>(aOut + 10, ModTime);
  PutLE<uint16_t>(aOut + 12, ModDate);
  PutLE<uint32_t>(aOut + 14, CRC32);
  PutLE<uint32_t>(aOut + 18, StoredSize);
  PutLE<uint32_t>(aOut + 22, OriginalSize);
  // The name length ends at 28 and the extra length at 30, which is cZipLocalHeaderSize.
  PutLE<uint16_t>(aOut + 26, NameLength);
  PutLE<uint16_t>(aOut + 28, ExtraLength);
}

TZipLocalHeader TZipLocalHeader::Unpack(const uint8_t* aIn) {
  TZipLocalHeader h;
  h.Signature = GetLE<uint32_t>(aIn + 0);
  h.VersionNeeded = GetLE<uint16_t>(aIn + 4);
  h.Flags = GetLE<uint16_t>(aIn + 6);
  h.Method = GetLE<uint16_t>(aIn + 8);
  h.ModTime = GetLE<uint16_t>(aIn + 10);
  h.ModDate = GetLE<uint16_t>(aIn + 12);
  h.CRC32 = GetLE<uint32_t>(aIn + 14);
  h.StoredSize = GetLE<uint32_t>(aIn + 18);
  h.OriginalSize = GetLE<uint32_t>(aIn + 22);
  h.NameLength = GetLE<uint16_t>(aIn + 26);
  h.ExtraLength = GetLE<uint16_t>(aIn + 28);
  return h;
}

void TZipMetaHeader::Pack(uint8_t* aOut) const {
  // Must come before the fields: it zeroes bytes 39 to 4095, which no field covers, whatever the
  // buffer held.
  std::memset(aOut, 0, cZipMetaSize);
  PutLE<uint16_t>(aOut + oVersion, Version);
  PutLE<uint64_t>(aOut + oCreated, static_cast<uint64_t>(Created));
  std::memcpy(aOut + oGUID, GUID.data(), GUID.size());
  PutLE<uint32_t>(aOut + oDataSize, DataSize);
  aOut[oStatus] = Status;
  // The one-byte status at 30 puts this field at the odd offset 31 and the file count at 35.
  PutLE<uint32_t>(aOut + oCloseSig, CloseSig);
  PutLE<uint32_t>(aOut + oFileCount, FileCount);
}

TZipMetaHeader TZipMetaHeader::Unpack(const uint8_t* aIn) {
  TZipMetaHeader m;
  m.Version = GetLE<uint16_t>(aIn + oVersion);
  m.Created = static_cast<int64_t>(GetLE<uint64_t>(aIn + oCreated));
  std::memcpy(m.GUID.data(), aIn + oGUID, m.GUID.size());
  m.DataSize = GetLE<uint32_t>(aIn + oDataSize);
  m.Status = static_cast<TZipMetaStatus>(aIn[oStatus]);
  m.CloseSig = GetLE<uint32_t>(aIn + oCloseSig);
  m.FileCount = GetLE<uint32_t>(aIn + oFileCount);
  return m;
}

} // namespace qv
