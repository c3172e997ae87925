#pragma once
// Item variation stores whose counts ask for far more than their bytes can
// hold, for the unit tests and the fuzz program.
#include "fontengine/base/streams.h"

#include <string>
#include <utility>
#include <vector>

namespace qv::fontengine::vartest {

inline std::vector<std::pair<const char*, std::string>> HostileItemVariationStores() {
  auto header = [](TMemoryStream& s, uint16_t aCount) {
    WriteUInt16BE(s, 1);
    WriteUInt32BE(s, 8 + 4 * uint32_t{aCount});
    WriteUInt16BE(s, aCount);
  };
  auto bytes = [](TMemoryStream& s) {
    return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size()));
  };
  TMemoryStream huge;
  header(huge, 1);
  WriteUInt32BE(huge, 16);
  WriteUInt16BE(huge, 1);  // region list: one axis, no regions
  WriteUInt16BE(huge, 0);
  for (int i = 0; i < 3; ++i)
    WriteUInt16BE(huge, 0xFFFF);
  TMemoryStream sharedRows;
  header(sharedRows, 0xFFFF);
  const uint32_t data = 8 + 4 * 0xFFFF + 4;
  for (int i = 0; i < 0xFFFF; ++i)
    WriteUInt32BE(sharedRows, data);
  WriteUInt16BE(sharedRows, 1);
  WriteUInt16BE(sharedRows, 0);
  WriteUInt16BE(sharedRows, 0xFFFF);
  WriteUInt16BE(sharedRows, 0);
  WriteUInt16BE(sharedRows, 0);
  TMemoryStream regions;
  header(regions, 0);
  WriteUInt16BE(regions, 1);
  WriteUInt16BE(regions, 0xFFFF);
  TMemoryStream offsets;
  header(offsets, 0xFFFF);
  return {
      {"65535 x 65535 deltas declared in 22 bytes", bytes(huge)},
      {"every data offset at one subtable of 65535 rows without columns", bytes(sharedRows)},
      {"65535 regions declared in 4 bytes", bytes(regions)},
      {"more data offsets than bytes", bytes(offsets)},
  };
}

} // namespace qv::fontengine::vartest
