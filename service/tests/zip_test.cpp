// Vault container files on real files: the layout byte by byte, loading
// against the index's used size and count, finalising, the repair of an
// uncommitted append, and the integrity walk over healthy, damaged and cut
// containers.
#include "foundation/hashing/crc32.h"
#include "platform/byteorder.h"
#include "service/tests/db_fixture.h"
#include "service/tests/vault_fixture.h"
#include "service/zip.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace qv {
namespace {
namespace zip_test {

using testing::ReadAll;

// Overwrites bytes in place: the file is opened without O_CREAT or O_TRUNC, so it must exist and
// everything outside the written range stays as it was. The ASSERT macros need a void function,
// and a failed one returns from this helper only.
void WriteBytes(const std::string& aPath, uint64_t aOffset, const std::string& aBytes) {
  const int fd = ::open(aPath.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, aBytes.data(), aBytes.size(), static_cast<off_t>(aOffset)), static_cast<ssize_t>(aBytes.size()));
  ::close(fd);
}

// Lowest byte first, so LE32(0x06054B50) gives the bytes 50 4B 05 06 as they lie in the file.
std::string LE32(uint32_t aValue) {
  std::string out(4, '\0');
  platform::PutLE32(reinterpret_cast<uint8_t*>(out.data()), aValue);
  return out;
}

// There is no range check here: aOffset + 4 must lie within aBytes, which is why the layout test
// asserts the file's size before it reads fields.
uint32_t At32(const std::string& aBytes, std::size_t aOffset) {
  return platform::GetLE32(reinterpret_cast<const uint8_t*>(aBytes.data() + aOffset));
}

// Byte i is aSeed + 7 * i, cut to eight bits: Pattern(3, 1) gives 1, 8, 15. The result is the same
// on each run, so stored data can be compared with a second call.
std::string Pattern(std::size_t aSize, uint8_t aSeed) {
  std::string out(aSize, '\0');
  for (std::size_t i = 0; i < aSize; ++i)
    out[i] = static_cast<char>(aSeed + i * 7);
  return out;
}

class VaultDataFile : public ::testing::Test {
protected:
  std::string NewPath(const char* aName = "vault000.vlt") {
    // Each call takes the next number as its directory, so containers within a test do not meet
    // although they share the name vault000.vlt, which the expected error texts contain.
    static int counter = 0;
    const fs::path dir = testing::ScratchDir("zip") / std::to_string(++counter);
    fs::create_directories(dir);
    return (dir / aName).string();
  }

  // A container with aCount stored entries of small sizes.
  std::string Make(int aCount, uint32_t& aDataSize) {
    const std::string path = NewPath();
    TVaultDataFile file;
    file.CreateNew(path);
    for (int i = 0; i < aCount; ++i) {
      TVaultFileInfo info;
      // Sizes run from 0 to 16 and start over, so the first entry is empty. An entry takes 30
      // header bytes, 9 name bytes and its data: Make(2) ends at 4138 + 39 + 40 = 4217.
      const std::string data = Pattern(static_cast<std::size_t>(i % 17), static_cast<uint8_t>(i));
      file.AddFile("%stream%a", data.data(), info, static_cast<uint32_t>(data.size()));
    }
    aDataSize = file.DataSize();
    return path;
  }
};

TEST_F(VaultDataFile, ANewContainerAndItsFirstAppendLieWhereTheFormatSays) {
  const std::string path = NewPath();
  TVaultDataFile file;
  const int64_t before = std::time(nullptr);
  file.CreateNew(path);
  // 4138 is a 30-byte header, the 8-byte name, 4096 bytes of metadata and the 4-byte marker. The
  // metadata therefore starts at 38 and the marker at 4134.
  EXPECT_EQ(file.DataSize(), 4138u);
  EXPECT_EQ(file.MetaOffset(), 38u);
  EXPECT_EQ(file.FileCount(), 0u);
  EXPECT_EQ(file.MetaData().Version, 2);
  EXPECT_GE(file.MetaData().Created, before);
  EXPECT_EQ(file.MetaData().Status, zmsActive);
  EXPECT_NE(file.MetaData().GUID, (std::array<uint8_t, 16>{}));

  std::string bytes = ReadAll(path);
  ASSERT_EQ(bytes.size(), 4138u);
  EXPECT_EQ(At32(bytes, 0), 0x04034B50u);
  // The length is passed explicitly because the literal holds NUL bytes, at which a plain C string
  // would end.
  EXPECT_EQ(bytes.substr(4, 10), std::string("\x01\x00\x00\x08\x00\x00\x00\x00\x00\x00", 10));  // version, flags, method, time, date
  EXPECT_EQ(At32(bytes, 18), 4096u);
  EXPECT_EQ(At32(bytes, 22), 4096u);
  EXPECT_EQ(bytes.substr(26, 4), std::string("\x08\x00\x00\x00", 4));
  EXPECT_EQ(bytes.substr(30, 8), "__META__");
  // The header's checksum covers the whole 4096-byte metadata block, zero padding included, so a
  // change to the metadata changes this field too.
  EXPECT_EQ(At32(bytes, 14), TCRC32Hash::HashValue(bytes.data() + 38, 4096));
  // Of the 4096 metadata bytes the first 39 are skipped here; the other 4057 must be zero. Without
  // a length, substr runs to the end of the file, so this also proves that nothing follows the
  // marker.
  EXPECT_EQ(bytes.substr(38 + 39), std::string(4057, '\0').append(LE32(0x06054B50)));

  const std::string data = Pattern(1000, 3);
  TVaultFileInfo info;
  ASSERT_TRUE(file.AddFile("%stream%a", data.data(), info, 1000));
  // The append starts where the old marker stood, 4138 - 4 = 4134. Its data follows header and
  // name at 4134 + 30 + 9 = 4173, and the new marker ends at 4173 + 1000 + 4 = 5177.
  EXPECT_EQ(info.HeaderOffset, 4134u);
  EXPECT_EQ(info.FileOffset, 4173u);
  EXPECT_EQ(info.Size, 1000u);
  EXPECT_EQ(info.CRC32, TCRC32Hash::HashValue(data.data(), data.size()));
  EXPECT_EQ(file.DataSize(), 5177u);
  EXPECT_EQ(file.FileCount(), 1u);
  bytes = ReadAll(path);
  ASSERT_EQ(bytes.size(), 5177u);
  EXPECT_EQ(At32(bytes, 4134), 0x04034B50u);
  EXPECT_EQ(bytes.substr(4134 + 30, 9), "%stream%a");
  EXPECT_EQ(bytes.substr(4173, 1000), data);
  EXPECT_EQ(At32(bytes, 5173), 0x06054B50u);
}

TEST_F(VaultDataFile, CreationNeverTakesOverAnExistingFile) {
  const std::string path = NewPath();
  // The temporary stream closes at the end of this statement, so the text is on disk before
  // CreateNew meets the file.
  std::ofstream(path) << "someone else's";
  TVaultDataFile file;
  EXPECT_THROW(file.CreateNew(path), EVaultDataFileException);
  EXPECT_EQ(ReadAll(path), "someone else's");
}

// One count everywhere: a container finalised in the run that made it loads
// again with the index's count of stored files.
TEST_F(VaultDataFile, AFinalisedContainerIsReadOnlyAndLoadsWithItsStoredFileCount) {
  uint32_t dataSize = 0;
  const std::string path = NewPath();
  uint32_t closeSig = 0;
  {
    TVaultDataFile file;
    file.CreateNew(path);
    for (int i = 0; i < 3; ++i) {
      TVaultFileInfo info;
      file.AddFile("%stream%a", "abc", info, 3);
    }
    file.FinalizeArchive();
    EXPECT_TRUE(file.ReadOnly());
    EXPECT_EQ(file.MetaData().Status, zmsClosed);
    EXPECT_EQ(file.MetaData().FileCount, 3u);
    EXPECT_EQ(file.MetaData().DataSize, file.DataSize());
    // Zero is outside the range on purpose of the check: a closed container must carry a signature
    // that differs from zero, and the upper bound keeps it below 2^31 - 1.
    EXPECT_GE(file.MetaData().CloseSig, 1u);
    EXPECT_LE(file.MetaData().CloseSig, 2147483646u);
    closeSig = file.MetaData().CloseSig;
    TVaultFileInfo info;
    EXPECT_RAISES(file.AddFile("%stream%a", "x", info, 1), EVaultDataFileException, "Cannot write to a read only Vault file!");
    dataSize = file.DataSize();
  }
  {
    TVaultDataFile file;
    ASSERT_TRUE(file.QuickLoadFromFile(path, dataSize, 3, false));
    EXPECT_TRUE(file.ReadOnly());
    // An unchanged signature shows that loading a closed container does not finalise it a second
    // time.
    EXPECT_EQ(file.MetaData().CloseSig, closeSig);
  }
  TVaultDataFile file;
  // Size and marker are right here and only the count is off, 4 against the stored 3, so the
  // refusal comes from the count check.
  EXPECT_RAISES(file.QuickLoadFromFile(path, dataSize, 4, true), EVaultDataFileException,
                "Finalized vault file \"vault000.vlt\" does not contain the expected amount of files");
}

TEST_F(VaultDataFile, DamagedHeadersFailToLoadWithTheirTexts) {
  struct Case {
    const char* name;
    uint64_t offset;     // where the damage goes
    std::string bytes;   // written there
    int64_t truncate;    // or: cut the file to this length (-1: keep)
    int64_t dataSize;    // the index's used size (-1: the real one)
    const char* text;
  };
  // The case with used size 4140 looks for the marker at 4136, two bytes into the first entry's
  // header, where there is neither a marker nor the start of an entry.
  const Case cases[] = {
      {"foreign signature", 0, LE32(0x12345678), -1, -1,
       "Archive \"vault000.vlt\" is corrupted (unexpected signature \"0x12345678\") at offset 0x00000000"},
      {"name too long", 26, std::string("\x00\x01", 2), -1, -1, "Archive is corrupted (filename too long)"},
      {"cut in the header", 0, "", 20, -1, "Archive is corrupted (unexpected end of file"},
      {"cut before a signature", 0, "", 2, -1, "Archive is corrupted (unexpected end of file"},
      {"first entry not the metadata", 30, "__DATA__", -1, -1, "Archive is not a valid vault file"},
      {"metadata of another size", 18, LE32(100), -1, -1, "Archive is either corrupted or a newer version"},
      {"metadata cut short", 0, "", 1000, -1, "Archive is corrupted (unexpected end of file)"},
      {"newer version", 38, std::string("\x03\x00", 2), -1, -1, "Archive is in newer (unsupported) format)"},
      {"marker elsewhere", 0, "", -1, 4140, "Archive is corrupted (EOD marker not at expected position)"},
      {"used size past the end", 0, "", -1, 99999, "Archive is corrupted (EOD marker not at expected position)"},
      {"used size below the metadata", 0, "", -1, 12, "Archive is corrupted (EOD marker not at expected position)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t dataSize = 0;
    // A fresh container for each case keeps one case's damage out of the next. An empty bytes
    // field means that nothing is written, and its offset is then unused.
    const std::string path = Make(2, dataSize);
    if (!c.bytes.empty())
      WriteBytes(path, c.offset, c.bytes);
    if (c.truncate >= 0) {
      ASSERT_EQ(::truncate(path.c_str(), c.truncate), 0);
    }
    TVaultDataFile file;
    EXPECT_RAISES(file.QuickLoadFromFile(path, c.dataSize >= 0 ? static_cast<uint32_t>(c.dataSize) : dataSize, 2, true),
                  EVaultDataFileException, c.text);
    // A failed load must not leave the object half usable: it stays unparsed, and AddFile refuses
    // before it can write into the damaged file.
    EXPECT_FALSE(file.Parsed());
    TVaultFileInfo info;
    EXPECT_RAISES(file.AddFile("%stream%a", "x", info, 1), EVaultDataFileException,
                  "Cannot add files to an unparsed Vault Archive!");
  }
}

// A crash after the bytes were written but before the index rows were
// committed leaves a local header where the index expects the marker.
TEST_F(VaultDataFile, AnUncommittedAppendIsCutOffAtLoad) {
  const std::string path = NewPath();
  uint32_t committed = 0;
  {
    TVaultDataFile file;
    file.CreateNew(path);
    TVaultFileInfo info;
    file.AddFile("%stream%a", "kept", info, 4);
    // The used size after the first append, 4138 + 39 + 4 = 4181, stands for what the index
    // committed. The second append then puts its header at 4177, over the marker that this size
    // promises.
    committed = file.DataSize();
    file.AddFile("%stream%a", "never indexed", info, 13);
  }
  TVaultDataFile file;
  ASSERT_TRUE(file.QuickLoadFromFile(path, committed, 1, true));
  EXPECT_TRUE(file.RepairedAppend());
  EXPECT_EQ(At32(ReadAll(path), committed - 4), 0x06054B50u);
  TVaultFileInfo info;
  file.AddFile("%stream%a", "next", info, 4);
  // The next append reuses the place of the one that was cut off, so the repair has moved the
  // write position back as well as the marker.
  EXPECT_EQ(info.HeaderOffset, committed - 4);
  EXPECT_EQ(file.FileCount(), 2u);

  // A finalised container cannot have one: there it is damage.
  const std::string closed = NewPath();
  uint32_t closedSize = 0;
  {
    TVaultDataFile c;
    c.CreateNew(closed);
    c.AddFile("%stream%a", "kept", info, 4);
    closedSize = c.DataSize();
    c.AddFile("%stream%a", "more", info, 4);
    c.FinalizeArchive();
  }
  TVaultDataFile c;
  // The count of 2 matches what finalising stored, so the used size taken before the second append
  // is what makes this load fail.
  EXPECT_RAISES(c.QuickLoadFromFile(closed, closedSize, 2, true), EVaultDataFileException,
                "Archive is corrupted (EOD marker not at expected position)");
}

TEST_F(VaultDataFile, RollingBackAnAppendPutsTheMarkerBack) {
  const std::string path = NewPath();
  TVaultDataFile file;
  file.CreateNew(path);
  TVaultFileInfo info;
  file.AddFile("%stream%a", "one", info, 3);
  const uint32_t size = file.DataSize();
  file.AddFile("%stream%a", "two", info, 3);
  file.AddFile("%stream%b", "three", info, 5);
  // Two appends go in one call. The caller passes the used size and the file count noted before
  // them, here 4138 + 39 + 3 = 4180 and 1.
  file.RollbackAppend(size, 1);
  EXPECT_EQ(file.DataSize(), size);
  EXPECT_EQ(file.FileCount(), 1u);
  EXPECT_EQ(At32(ReadAll(path), size - 4), 0x06054B50u);
  TVaultDataFile again;
  EXPECT_TRUE(again.QuickLoadFromFile(path, size, 1, true));
  // A load that needs no repair shows that the rollback itself left the marker on disk in the
  // right place.
  EXPECT_FALSE(again.RepairedAppend());
}

TEST_F(VaultDataFile, AVersionOneContainerIsRaisedAndFinalisedUnlessItIsTheLast) {
  for (bool last : {false, true}) {
    SCOPED_TRACE(last ? "last" : "not last");
    uint32_t dataSize = 0;
    const std::string path = Make(2, dataSize);
    // The version is the first two bytes of the metadata, lowest byte first, so this turns a new
    // container into a version 1 one.
    WriteBytes(path, 38, std::string("\x01\x00", 2));
    TVaultDataFile file;
    ASSERT_TRUE(file.QuickLoadFromFile(path, dataSize, 2, last));
    EXPECT_EQ(file.MetaData().Version, 2);
    EXPECT_EQ(file.ReadOnly(), !last);
    // A second object reads the container from disk, which shows that the raised version and the
    // status were written and not just held in memory.
    TVaultDataFile reread;
    ASSERT_TRUE(reread.QuickLoadFromFile(path, dataSize, 2, true));
    EXPECT_EQ(reread.MetaData().Version, 2);
    EXPECT_EQ(reread.MetaData().Status, last ? zmsActive : zmsClosed);
    if (!last) {
      EXPECT_EQ(reread.MetaData().FileCount, 2u);
      EXPECT_NE(reread.MetaData().CloseSig, 0u);
    }
  }
}

TEST_F(VaultDataFile, TheIntegrityWalkGoesInSlicesToTheMarker) {
  uint32_t dataSize = 0;
  const std::string path = Make(120, dataSize);
  TVaultDataFile file;
  ASSERT_TRUE(file.QuickLoadFromFile(path, dataSize, 120, true));
  std::atomic<bool> abort{false};
  uint32_t offset = 0;
  bool eod = false;
  int calls = 0;
  // offset and eod carry the walk from call to call: each slice goes on at the offset the last one
  // left. The bound of ten calls ends the test if the marker is never reached.
  while (!eod) {
    ASSERT_LT(calls, 10);
    ASSERT_TRUE(file.CheckIntegrity(abort, offset, eod, 50));
    ++calls;
  }
  // With 120 stored entries and slices of 50, two slices are filled and the third reaches the
  // marker.
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(offset, dataSize - 4);

  // A set abort flag walks nothing.
  offset = 0;
  // eod is still true from the loop above, so the check below shows that the call clears it. An
  // aborted call also answers true, so a caller must look at eod to know whether the walk
  // finished.
  abort = true;
  EXPECT_TRUE(file.CheckIntegrity(abort, offset, eod, 50));
  EXPECT_FALSE(eod);
  EXPECT_EQ(offset, 0u);
}

TEST_F(VaultDataFile, TheIntegrityWalkStopsAtDamageAndAtACut) {
  // Entry headers of Make(3): 4134, then each 30 + 9 + i % 17 bytes on.
  const uint32_t second = 4134 + 39;
  struct Case {
    const char* name;
    uint64_t offset;
    std::string bytes;
    int64_t truncate;
    const char* text;  // nullptr: the walk answers false
  };
  // Make(3) has headers at 4134, 4173 (0x104D) and 4213, and its marker at 4213 + 39 + 2 = 4254
  // (0x109E). A size of 5000 in the second entry runs far past the used size of 4258.
  const Case cases[] = {
      {"foreign bytes for a header", second, LE32(0xDEADBEEF), -1,
       "Vault file \"vault000.vlt\" is corrupted (unexpected signature \"0xDEADBEEF\") at offset 0x0000104D"},
      {"entry past the used size", second + 18, LE32(5000), -1,
       "Vault file \"vault000.vlt\" is corrupted (entry at offset 0x0000104D runs past the used size)"},
      {"name too long", second + 26, std::string("\x00\x02", 2), -1, "Archive is corrupted (filename too long)"},
      {"marker too early", second, LE32(0x06054B50), -1,
       "Vault file \"vault000.vlt\" is corrupted (end-of-data marker at offset 0x0000104D, expected at 0x0000109E)"},
      {"not the metadata first", 30, "__NOPE__", -1, "Archive is not a valid vault file"},
      {"cut inside a header", 0, "", second + 10, "Archive is corrupted (unexpected end of file"},
      {"cut before a header", 0, "", second + 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t dataSize = 0;
    const std::string path = Make(3, dataSize);
    TVaultDataFile file;
    // The container is loaded while still whole and damaged afterwards, so it is the walk and not
    // the load that has to find the damage.
    ASSERT_TRUE(file.QuickLoadFromFile(path, dataSize, 3, true));
    if (!c.bytes.empty())
      WriteBytes(path, c.offset, c.bytes);
    if (c.truncate >= 0) {
      ASSERT_EQ(::truncate(path.c_str(), c.truncate), 0);
    }
    std::atomic<bool> abort{false};
    uint32_t offset = 0;
    bool eod = false;
    if (c.text) {
      EXPECT_RAISES(file.CheckIntegrity(abort, offset, eod, 50), EVaultDataIntegrity, c.text);
    } else {
      // Two bytes are left where a four-byte signature should start, and the walk answers false.
      // With ten bytes left the signature can be read but the header cannot, and that case raises
      // instead.
      EXPECT_FALSE(file.CheckIntegrity(abort, offset, eod, 50));
      EXPECT_FALSE(eod);
    }
  }
}

} // namespace zip_test
} // namespace
} // namespace qv
