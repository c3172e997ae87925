#pragma once
// Records of the font operations that other modules hand around.
#include <cstdint>
#include <memory>
#include <string>

namespace qv {

// What a TResourceData holds.
enum TResourceState : uint8_t {
  rsInvalid = 0,   // nothing found
  rsCached = 1,    // a temporary copy from the cache
  rsResource = 2,  // the font's own file on disk
  rsSaved = 3,     // a copy written from the vault just now
  rsBlobs = 4,     // bytes in memory
};

// Where a catalogued font's bytes can be had: a path, two paths for a
// two-file font, or blobs in memory.
struct TResourceData {
  TResourceState State = rsInvalid;
  int32_t ResourceId = 0;
  int32_t VaultId = 0;
  std::unique_ptr<uint8_t[]> Blob1;
  std::unique_ptr<uint8_t[]> Blob2;  // second part of a two-file font
  uint32_t Size1 = 0;
  uint32_t Size2 = 0;
  std::string Path1;  // files written from the vault
  std::string Path2;
  // The path to hand to a font reader; a two-file font's paths joined by "|".
  std::string AbsolutePath;

  void FreeBlobs() {
    Blob1.reset();
    Blob2.reset();
  }
};

} // namespace qv
