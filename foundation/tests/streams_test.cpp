/*
 * Checks pointer, memory, window and file streams against the exact bytes, positions and error
 * texts they give. Blocks from Sequence hold value i at offset i, so a byte read back tells which
 * offset it came from. Each stream's position carries over from one check to the next within a
 * test, so reordering or removing a call changes what later lines see.
 */
#include "foundation/rtl/stream.h"
#include "foundation/streams/pointerstream.h"
#include "foundation/streams/substream.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {
namespace streams_test {

using namespace qv;

// Folds class name and message into one string, so one comparison covers both. A body that raises
// nothing gives "no error"; an exception not derived from Exception passes through.
template <class F>
std::string ErrorOf(F aBody) {
  try {
    aBody();
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "no error";
}

// Values wrap to 0 after 255; the tests ask for 200 bytes at most, so each value stays unique
// within its block.
std::vector<uint8_t> Sequence(size_t n) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), 0);
  return v;
}

TEST(PointerStream, ShortDataIsReportedNotRaised) {
  const auto block = Sequence(10);
  TPointerStream s(block.data(), 10);
  s.SetPosition(8);
  uint32_t c = 77;
  // Two bytes remain and four are needed: the call fails and leaves both the output and the
  // position as they were.
  EXPECT_FALSE(s.ReadCardinal(c));
  EXPECT_EQ(c, 77u);
  EXPECT_EQ(s.Position(), 8);
  uint16_t w = 0;
  EXPECT_TRUE(s.PeekWord(w));
  // Bytes 8 and 9 are read low byte first, giving 0x0908.
  EXPECT_EQ(w, 0x0908);
  EXPECT_EQ(s.Position(), 8);
  uint8_t buf[4] = {};
  // Unlike the typed reads, Read hands over the part that is there.
  EXPECT_EQ(s.Read(buf, 4), 2u);
  EXPECT_EQ(buf[1], 9);
  EXPECT_EQ(s.Position(), 10);
  EXPECT_EQ(s.MemoryAtPosition(), nullptr);
  EXPECT_FALSE(s.TryRead(buf, 1));
  EXPECT_EQ(s.Peek(buf, 1), 0u);

  s.Rewind();
  EXPECT_EQ(s.MemoryAtPosition(), block.data());
  int64_t i64 = 0;
  EXPECT_TRUE(s.ReadInt64(i64));
  EXPECT_EQ(i64, 0x0706050403020100);
  int16_t sm = 0;
  EXPECT_TRUE(s.ReadSmallInt(sm));
  EXPECT_EQ(sm, 0x0908);
  // Eight bytes and then two bring the position to 10, the end, where a request for zero bytes
  // still fits.
  EXPECT_TRUE(s.TestSize(0));
  EXPECT_FALSE(s.TestSize(1));
}

TEST(PointerStream, SeekStaysInsideTheBlock) {
  const auto block = Sequence(10);
  TPointerStream s(block.data(), 10);
  s.SetPosition(3);
  // A refused Seek returns the unchanged position, 3, while TrySeek reports the refusal as false.
  EXPECT_EQ(s.Seek(11, soBeginning), 3);
  EXPECT_FALSE(s.TrySeek(11, soBeginning));
  EXPECT_FALSE(s.TrySeek(-4, soCurrent));
  // The offset is added to the end here: 10 - 1 = 9.
  EXPECT_EQ(s.Seek(-1, soEnd), 9);
  EXPECT_TRUE(s.TrySeek(-9, soCurrent));
  EXPECT_EQ(s.Position(), 0);
  EXPECT_TRUE(s.TrySeek(10, soBeginning));
  EXPECT_EQ(ErrorOf([&] { s.Seek(0, static_cast<TSeekOrigin>(3)); }),
            "Exception: Murphy says: Unknown seek origin ?!");
  EXPECT_EQ(ErrorOf([] { TPointerStream(nullptr, 0); }),
            "EPointerStreamException: Trying to create a pointerstream on a nil pointer");
}

TEST(PointerStream, Strings) {
  // Two single-byte characters, then the little-endian UTF-16 units 0041, D83D and DE00, then one
  // odd byte.
  const uint8_t text[] = {'h', 'i', 0x41, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0x42};
  TPointerStream s(text, sizeof text);
  std::string a;
  EXPECT_TRUE(s.ReadAnsiString(a, 2));
  EXPECT_EQ(a, "hi");
  std::string u;
  // The count is in UTF-16 units: three units become two characters, the last two being a
  // surrogate pair.
  EXPECT_TRUE(s.ReadString(u, 3));
  EXPECT_EQ(u, "A\U0001F600");
  s.SetPosition(2);
  std::u16string w;
  // Two units cut the pair in half, and the wide string keeps the lone high surrogate.
  EXPECT_TRUE(s.ReadWideString(w, 2));
  EXPECT_EQ(w, u"A\xD83D");
  EXPECT_FALSE(s.PeekAnsiString(a, 1));
  // Three characters need six bytes; four are left.
  s.SetPosition(5);
  u = "old";
  EXPECT_FALSE(s.ReadString(u, 3));
  EXPECT_EQ(u, "");
  EXPECT_EQ(s.Position(), 5);
  // Doubled in 32 bits, this count would wrap to 2 and seem to fit the four bytes left.
  EXPECT_FALSE(s.ReadWideString(w, 0x80000001u));
}

TEST(SubStream, AWindowOntoItsParent) {
  TMemoryStream small;
  const auto bytes = Sequence(150);
  small.WriteBuffer(bytes.data(), 120);
  EXPECT_EQ(ErrorOf([&] { TSubStream(small, 100, 50); }), "Exception: Substream offset is out of range");
  EXPECT_EQ(ErrorOf([&] { TSubStream(small, 121, 0); }), "Exception: Substream offset is out of range");
  // The sum is 0x100000010; wrapped to 32 bits it would be 0x10 and pass as inside the 120 bytes.
  EXPECT_EQ(ErrorOf([&] { TSubStream(small, 0xFFFFFFF0u, 0x20); }), "Exception: Substream offset is out of range");

  TMemoryStream parent;
  parent.WriteBuffer(bytes.data(), 150);
  TSubStream sub(parent, 100, 50);
  EXPECT_EQ(sub.Size(), 50);
  EXPECT_EQ(sub.Position(), 0);
  uint8_t buf[64] = {};
  EXPECT_EQ(sub.Read(buf, 64), 50);
  EXPECT_EQ(buf[0], 100);
  EXPECT_EQ(buf[49], 149);
  // Reading through the window moves the parent too: 100 + 50 = 150.
  EXPECT_EQ(parent.Position(), 150);
  EXPECT_EQ(sub.Read(buf, 1), 0);

  // From the end, the window subtracts the offset: 50 - 10 = 40. The next call reaches 60 and is
  // clamped to 50.
  EXPECT_EQ(sub.Seek(10, soEnd), 40);
  EXPECT_EQ(sub.Seek(-10, soEnd), 50);
  EXPECT_EQ(sub.Seek(-5, soBeginning), 0);
  EXPECT_EQ(sub.Seek(7, soCurrent), 7);
  EXPECT_EQ(sub.Seek(100, soCurrent), 50);
  sub.SetPosition(48);
  EXPECT_EQ(sub.Read(buf, 10), 2);
  EXPECT_EQ(buf[0], 148);
  EXPECT_EQ(ErrorOf([&] { sub.Write(buf, 1); }), "Exception: Substream writing is not supported");

  // A window can be copied out like a whole stream.
  TMemoryStream copy;
  // A count of 0 copies the whole source, even though the window's position is at its end here.
  copy.CopyFrom(sub, 0);
  ASSERT_EQ(copy.Size(), 50);
  EXPECT_EQ(copy.Memory()[0], 100);

  // A parent cut short after the window was made gives what it still has.
  parent.SetSize(120);
  sub.SetPosition(0);
  // The window still claims 50 bytes from offset 100, but the parent ends at 120, so 20 arrive.
  EXPECT_EQ(sub.Read(buf, 50), 20);
  EXPECT_EQ(buf[19], 119);

  // A parent of a derived class is read through its own Read.
  struct TCountingStream : TMemoryStream {
    int Reads = 0;
    int64_t Read(void* aBuffer, int64_t aCount) override {
      ++Reads;
      return TMemoryStream::Read(aBuffer, aCount);
    }
  } counting;
  counting.WriteBuffer(bytes.data(), 150);
  TSubStream countedSub(counting, 10, 20);
  EXPECT_EQ(countedSub.Read(buf, 5), 5);
  EXPECT_EQ(buf[0], 10);
  EXPECT_EQ(counting.Reads, 1);
}

TEST(Streams, MemoryAndFileStreams) {
  const std::string path = (qv::testing::ScratchDir("streams") / "data.bin").string();
  TMemoryStream m;
  const auto bytes = Sequence(200);
  m.WriteBuffer(bytes.data(), 200);
  // Writing past the end fills the gap with zeros: 200 bytes, 50 zeros and the "z" make 251.
  m.SetPosition(250);
  m.WriteBuffer("z", 1);
  EXPECT_EQ(m.Size(), 251);
  EXPECT_EQ(m.Memory()[220], 0);
  m.SaveToFile(path);

  {
    TFileStream f(path, fmOpenReadWrite);
    EXPECT_EQ(f.Size(), 251);
    f.Seek(-1, soEnd);
    char z = 0;
    f.ReadBuffer(&z, 1);
    EXPECT_EQ(z, 'z');
    EXPECT_EQ(ErrorOf([&] { f.ReadBuffer(&z, 1); }), "EReadError: Stream read error");
    // The position was 251, so shrinking the file pulls it back to the new end.
    f.SetSize(100);
    EXPECT_EQ(f.Position(), 100);
  }
  TMemoryStream back;
  back.LoadFromFile(path);
  ASSERT_EQ(back.Size(), 100);
  EXPECT_EQ(back.Memory()[99], 99);
  EXPECT_EQ(back.Position(), 0);

  const std::string missing = path + ".missing";
  EXPECT_EQ(ErrorOf([&] { TFileStream(missing, fmOpenRead); }),
            "EFOpenError: Cannot open file \"" + missing + "\". No such file or directory");
  // The parent of this path is a regular file, so creation must fail. Only the start of the
  // message is compared.
  const std::string noDir = path + "/sub";
  EXPECT_EQ(ErrorOf([&] { TFileStream(noDir, fmCreate); }).rfind("EFCreateError: Cannot create file", 0), 0u);
}

} // namespace streams_test
} // namespace
