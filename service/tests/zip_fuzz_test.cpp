// Container parsing over truncated and mutated containers: loading and the
// integrity walk must end in one of the container's own exceptions or in a
// clean answer, never in a crash, an out-of-range read, a huge allocation or
// a walk that does not end. Runs under AddressSanitizer in a sanitizer build.
#include "service/tests/vault_fixture.h"
#include "service/zip.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace qv {
namespace {
namespace zip_fuzz_test {

using testing::ReadAll;
using testing::WriteAll;

// Loads a container and walks it to its end; false when anything refused it.
bool LoadAndWalk(const std::string& aPath, uint32_t aDataSize, uint32_t aCount, std::size_t aFileSize) {
  TVaultDataFile file;
  try {
    file.QuickLoadFromFile(aPath, aDataSize, aCount, true);
  } catch (const EVaultDataFileException&) {
    return false;
  }
  std::atomic<bool> abort{false};
  uint32_t offset = 0;
  bool eod = false;
  // Every entry takes at least 30 bytes: more slices than that is a walk that does not end.
  const std::size_t limit = aFileSize / 30 / 7 + 2;
  try {
    for (std::size_t slice = 0; !eod; ++slice) {
      EXPECT_LT(slice, limit) << "the walk does not end";
      if (slice >= limit || !file.CheckIntegrity(abort, offset, eod, 7))
        return false;
      EXPECT_LE(offset, aDataSize);
    }
  } catch (const EVaultDataIntegrity&) {
    return false;
  }
  return true;
}

TEST(VaultContainerFuzz, TruncatedAndMutatedContainers) {
  const fs::path dir = testing::ScratchDir("zipfuzz");
  const std::string source = (dir / "source.vlt").string();
  const std::string victim = (dir / "victim.vlt").string();
  std::mt19937 rng(20240611);
  uint32_t dataSize = 0;
  uint32_t count = 0;
  {
    TVaultDataFile file;
    file.CreateNew(source);
    for (int i = 0; i < 12; ++i) {
      std::string data(rng() % 300, '\0');
      for (char& c : data)
        c = static_cast<char>(rng());
      TVaultFileInfo info;
      file.AddFile(i % 3 ? "%stream%a" : "%stream%b", data.data(), info, static_cast<uint32_t>(data.size()));
    }
    dataSize = file.DataSize();
    count = file.FileCount();
  }
  const std::string original = ReadAll(source);
  ASSERT_TRUE(LoadAndWalk(source, dataSize, count, original.size()));

  int loaded = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = original;
    switch (round % 4) {
      case 0:  // cut anywhere
        bytes.resize(rng() % bytes.size());
        break;
      case 1:  // a few random bytes anywhere
        for (int n = 1 + static_cast<int>(rng() % 4); n > 0; --n)
          bytes[rng() % bytes.size()] = static_cast<char>(rng());
        break;
      case 2: {  // hostile values in one entry header field
        static const std::size_t fields[] = {0, 14, 18, 22, 26, 28};
        const std::size_t entry = rng() % 2 ? 0 : 4134;
        const std::size_t at = entry + fields[rng() % 6];
        const uint32_t value = rng() % 2 ? 0xFFFFFFFFu : rng();
        for (int b = 0; b < 4 && at + b < bytes.size(); ++b)
          bytes[at + b] = static_cast<char>(value >> (8 * b));
        break;
      }
      default:  // random bytes past the metadata
        for (std::size_t i = 4134 + rng() % (bytes.size() - 4134); i < bytes.size() && rng() % 8; ++i)
          bytes[i] = static_cast<char>(rng());
        break;
    }
    WriteAll(victim, bytes);
    // The index's used size is sometimes wrong as well.
    const uint32_t claimed = rng() % 5 == 0 ? rng() % (dataSize + 100) : dataSize;
    if (LoadAndWalk(victim, claimed, count, bytes.size()))
      ++loaded;
    if (::testing::Test::HasFailure())
      FAIL() << "round " << round;
  }
  // Damage past the walked structure (inside stored data) goes unnoticed by design.
  EXPECT_GT(loaded, 0);
}

} // namespace zip_fuzz_test
} // namespace
} // namespace qv
