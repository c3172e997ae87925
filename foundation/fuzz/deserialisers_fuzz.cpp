// Deserialisers over truncated, mutated and random input: every failure must
// be one of the reader's own exceptions, never a crash, an out-of-range read
// or a huge allocation. Run under AddressSanitizer by scripts/test.sh.
#include "foundation/lists/cardinallist.h"
#include "foundation/rtl/stream.h"
#include "foundation/rtl/unicode.h"
#include "foundation/streams/pointerstream.h"
#include "foundation/streams/substream.h"
#include "foundation/utils/serialization.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

namespace {
namespace deserialisers_fuzz {

using namespace qv;

// One letter for each kind of value. WriteRandom and ReadAs must give a letter the same meaning,
// or blobs that are intact would fail to read back.
constexpr char kKinds[] = "0aAbBcxEiIrSfswUmC";

// A copy in a heap block of exactly its size, so that any read past the end
// is caught by the sanitizer.
struct ExactBlock {
  // An empty input still gets one byte of storage, since size + !size is 1 when size is 0.
  explicit ExactBlock(const std::string& bytes) : size(bytes.size()), data(std::make_unique<uint8_t[]>(size + !size)) {
    std::memcpy(data.get(), bytes.data(), size);
  }
  // Declared before data because members are initialised in declaration order and the allocation
  // of data reads size.
  size_t size;
  std::unique_ptr<uint8_t[]> data;
};

std::string RandomBytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (auto& c : s)
    c = static_cast<char>(rng());
  return s;
}

std::string RandomText(std::mt19937& rng) {
  // UTF-8 sequences of one to four bytes, so the text stays valid; the four-byte one needs a
  // surrogate pair in UTF-16.
  static const char* fragments[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "", "xyz"};
  std::string s;
  for (size_t n = rng() % 6; n > 0; --n)
    s += fragments[rng() % 6];
  return s;
}

void WriteRandom(TBinaryWriter& w, char kind, std::mt19937& rng) {
  // The generator yields 32 bits a call, so two draws fill v; the numeric cases then narrow it to
  // their own width.
  const uint64_t v = (uint64_t{rng()} << 32) | rng();
  switch (kind) {
  case '0': w.WriteNull(); break;
  case 'a': w.WriteAnsiChar(static_cast<char>(v)); break;
  case 'A': w.WriteAnsiString(RandomText(rng)); break;
  case 'b': w.WriteBoolean(v & 1); break;
  case 'B': w.WriteByte(static_cast<uint8_t>(v)); break;
  case 'c': w.WriteCardinal(static_cast<uint32_t>(v)); break;
  // Sizes run from 0 to 16 bytes, the most that the buffer in ReadAs can take.
  case 'x': { const std::string b = RandomBytes(rng, v % 17); w.WriteData(b.data(), b.size()); break; }
  case 'E': w.WriteExtended(static_cast<long double>(static_cast<int64_t>(v)) / 3); break;
  case 'i': w.WriteInteger(static_cast<int32_t>(v)); break;
  case 'I': w.WriteInt64(static_cast<int64_t>(v)); break;
  case 'r': w.WriteRawByteString(RandomBytes(rng, v % 9)); break;
  case 'S': w.WriteShortInt(static_cast<int8_t>(v)); break;
  case 'f': w.WriteSingle(static_cast<float>(static_cast<int32_t>(v))); break;
  case 's': w.WriteSmallInt(static_cast<int16_t>(v)); break;
  case 'w': w.WriteWideChar(static_cast<char16_t>(v)); break;
  case 'U': w.WriteString(RandomText(rng)); break;
  case 'm': w.WriteWord(static_cast<uint16_t>(v)); break;
  case 'C': w.WriteUInt64(v); break;
  }
}

// Values read are thrown away; only how the read ends matters. The function returns void because
// ASSERT_LE requires it, and a failed assertion leaves this function alone, not the calling test.
void ReadAs(TBinaryDeSerializer& r, char kind) {
  switch (kind) {
  case '0': r.ReadNull(); break;
  case 'a': r.ReadAnsiChar(); break;
  case 'A': r.ReadAnsiString(); break;
  case 'b': r.ReadBoolean(); break;
  case 'B': r.ReadByte(); break;
  case 'c': r.ReadCardinal(); break;
  case 'x': { uint8_t buf[16]; uint64_t size = sizeof buf; r.Read(buf, size); ASSERT_LE(size, sizeof buf); break; }
  case 'X': r.ReadDataBlock(); break;
  case 'E': r.ReadExtended(); break;
  case 'i': r.ReadInteger(); break;
  case 'I': r.ReadInt64(); break;
  case 'r': r.ReadRawByteString(); break;
  case 'S': r.ReadShortInt(); break;
  case 'f': r.ReadSingle(); break;
  case 's': r.ReadSmallInt(); break;
  case 'w': r.ReadWideChar(); break;
  case 'U': r.ReadString(); break;
  case 'W': r.ReadWideString(); break;
  case 'm': r.ReadWord(); break;
  case 'C': r.ReadUInt64(); break;
  case 'n': r.ReadCount(TBinaryDeSerializer::kMinValueSize); break;
  case 't': r.NextTokenType(); break;
  }
}

// Reads the kinds in order; returns how the read ended.
enum class Outcome { Complete, ReadError };
// Only EReadException counts as an expected failure; an exception of another type passes through
// and fails the test.
Outcome ReadAll(const ExactBlock& block, const std::string& kinds) {
  TBinaryDeSerializer r(block.data.get(), block.size);
  try {
    for (char k : kinds)
      ReadAs(r, k);
  } catch (const EReadException&) {
    return Outcome::ReadError;
  }
  // Bytes left over would mean that the writer and the reader disagree about the size of some
  // value.
  EXPECT_EQ(r.Remaining(), 0u);
  return Outcome::Complete;
}

// Writes 1 to 12 random values, checks that the whole blob reads back, then cuts it at every
// shorter length. The same kinds are requested each time, so a missing byte has to surface as a
// read error. The fixed seed repeats the same generator sequence on each run.
TEST(SerializationFuzz, TruncatedBlobsFailWithTheReadersError) {
  std::mt19937 rng(1201);
  for (int round = 0; round < 1000; ++round) {
    std::string kinds;
    TBinarySerializer w;
    for (size_t n = 1 + rng() % 12; n > 0; --n) {
      // The - 1 leaves out the terminating zero of the array.
      kinds += kKinds[rng() % (sizeof kKinds - 1)];
      WriteRandom(w, kinds.back(), rng);
    }
    const std::string blob = w.AsRawByteString();
    ASSERT_EQ(ReadAll(ExactBlock(blob), kinds), Outcome::Complete);
    // The full length is excluded because it must succeed: a blob of 5 bytes is tried at lengths 0
    // to 4.
    for (size_t cut = 0; cut < blob.size(); ++cut)
      ASSERT_EQ(ReadAll(ExactBlock(blob.substr(0, cut)), kinds), Outcome::ReadError) << cut;
  }
}

// Every fourth round uses pure noise of up to 63 bytes; the others damage a valid blob in one to
// four places, which gets deeper into the reader than noise does.
TEST(SerializationFuzz, MutatedAndRandomBlobsNeverEscapeTheReader) {
  std::mt19937 rng(1202);
  // Adds the four kinds that ReadAs knows but WriteRandom does not produce.
  const std::string readKinds = std::string(kKinds) + "XWnt";
  for (int round = 0; round < 20000; ++round) {
    std::string blob;
    if (round % 4 == 0) {
      blob = RandomBytes(rng, rng() % 64);
    } else {
      TBinarySerializer w;
      for (size_t n = 1 + rng() % 8; n > 0; --n)
        WriteRandom(w, kKinds[rng() % (sizeof kKinds - 1)], rng);
      blob = w.AsRawByteString();
      for (size_t flips = 1 + rng() % 4; flips > 0; --flips) {
        const size_t at = rng() % blob.size();
        // The overwrite covers the four bytes after at, so at + 4 must still be an index: with 10
        // bytes, at = 5 changes bytes 6 to 9 and at = 6 is refused. Setting the top bit makes the
        // number at least 2147483648.
        if (rng() % 3 == 0 && at + 4 < blob.size()) {
          const uint32_t huge = rng() | 0x80000000u;  // a hostile length
          std::memcpy(&blob[at + 1], &huge, 4);
        } else {
          blob[at] = rng() % 2 ? kKinds[rng() % (sizeof kKinds - 1)] : static_cast<char>(rng());
        }
      }
    }
    const ExactBlock block(blob);
    TBinaryDeSerializer r(block.data.get(), block.size);
    try {
      // The kinds requested are unrelated to those written, so type mismatches are tested too. The
      // fixed count ends the loop even if a call does not advance the reader.
      for (int reads = 0; reads < 32; ++reads)
        ReadAs(r, readKinds[rng() % readKinds.size()]);
    } catch (const EReadException&) {
    } catch (const Exception& e) {
      // The id list's column check is the only other error of a reader.
      FAIL() << e.ClassName() << ": " << e.Message();
    }
    // Holds after an exception as well: a failed read may not leave the position beyond the end.
    ASSERT_LE(r.Position(), r.Size());
  }
}

// Bad input must be reported through the return value, so there is no handler here and an escaping
// exception fails the test.
TEST(CardinalListFuzz, DeSerializeNeverRaises) {
  std::mt19937 rng(1203);
  for (int round = 0; round < 5000; ++round) {
    TCardinalList ids;
    for (size_t n = rng() % 10; n > 0; --n)
      ids.push_back(rng());
    std::string blob = ids.Serialize();
    switch (round % 3) {
    // The + 1 allows the full length too, so some blobs stay intact.
    case 0: blob.resize(rng() % (blob.size() + 1)); break;
    case 1: blob[rng() % blob.size()] = static_cast<char>(rng()); break;
    case 2: blob = RandomBytes(rng, rng() % 40); break;
    }
    const ExactBlock block(blob);
    TCardinalList back;
    const bool ok = back.DeSerialize(block.data.get(), block.size);
    if (ok) {
      // Relies on an id taking at least three serialised bytes: a block of 12 bytes may yield 4
      // ids at most.
      ASSERT_LE(back.size() * 3, block.size);
    }
    // About half of the noise is replaced by digits, separators, quotes and signs, so the parser
    // meets partly plausible lists. The result is not checked, only that nothing is raised.
    std::string text = RandomBytes(rng, rng() % 24);
    for (auto& c : text)
      if (rng() % 2)
        c = "0123456789, \"-+"[rng() % 15];
    back.FromCommaSeparated(text);
  }
}

// Runs 40 random operations on a block of 0 to 47 bytes. After each one the position must lie
// between 0 and the block's size, whether the operation succeeded or not.
TEST(PointerStreamFuzz, RandomOperationsStayInsideTheBlock) {
  std::mt19937 rng(1204);
  for (int round = 0; round < 2000; ++round) {
    const ExactBlock block(RandomBytes(rng, rng() % 48));
    TPointerStream s(block.data.get(), static_cast<uint32_t>(block.size));
    uint8_t buf[64];
    for (int op = 0; op < 40; ++op) {
      // Two draws in three ask for fewer than 20 bytes, the rest for any 32-bit count. Reads into
      // buf are capped at its size; the string reads get the count uncapped.
      const uint32_t n = rng() % 3 ? rng() % 20 : rng();
      // Kept because a failed TryRead, ReadUInt64 or ReadAnsiString must leave the position where
      // it was.
      const int64_t before = s.Position();
      switch (rng() % 10) {
      case 0: ASSERT_LE(s.Read(buf, std::min<uint64_t>(n, sizeof buf)), sizeof buf); break;
      case 1: s.Peek(buf, std::min<uint64_t>(n, sizeof buf)); break;
      case 2: if (!s.TryRead(buf, std::min<uint64_t>(n, sizeof buf))) { ASSERT_EQ(s.Position(), before); } break;
      case 3: { uint64_t v; if (!s.ReadUInt64(v)) { ASSERT_EQ(s.Position(), before); } break; }
      case 4: { uint32_t v; s.ReadCardinal(v); int16_t w; s.PeekSmallInt(w); bool b; s.ReadBool(b); break; }
      case 5: { std::string a; if (!s.ReadAnsiString(a, n)) { ASSERT_EQ(s.Position(), before); } break; }
      case 6: { std::u16string w; s.ReadWideString(w, n); break; }
      case 7: { std::string u; if (!s.ReadString(u, n)) { ASSERT_TRUE(u.empty()); } break; }
      // Small offsets from -63 to 63 land in or near the block; TrySeek below gets the whole
      // signed 32-bit range.
      case 8: s.Seek(static_cast<int32_t>(rng()) % 64, static_cast<TSeekOrigin>(rng() % 3)); break;
      case 9: s.TrySeek(static_cast<int64_t>(rng()) - (1ll << 31), static_cast<TSeekOrigin>(rng() % 3)); break;
      }
      ASSERT_GE(s.Position(), 0);
      ASSERT_LE(s.Position(), static_cast<int64_t>(block.size));
      // A pointer that is not null must address the byte at the current position. At the end the
      // block has no such byte, so null is expected there.
      if (s.MemoryAtPosition()) {
        ASSERT_EQ(*s.MemoryAtPosition(), block.data[static_cast<size_t>(s.Position())]);
      }
    }
  }
}

TEST(SubStreamFuzz, WindowsReadExactlyTheirRange) {
  std::mt19937 rng(1205);
  for (int round = 0; round < 2000; ++round) {
    const std::string bytes = RandomBytes(rng, rng() % 64);
    TMemoryStream parent;
    parent.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    const uint32_t offset = rng() % 80, size = rng() % 80;
    // Both numbers are below 80, so the sum cannot wrap. With 50 parent bytes, offset 40 and size
    // 10 fit, while size 11 must be refused by the constructor.
    if (offset + size > bytes.size()) {
      EXPECT_THROW(TSubStream(parent, offset, size), Exception);
      continue;
    }
    TSubStream sub(parent, offset, size);
    uint8_t buf[100];
    for (int op = 0; op < 20; ++op) {
      if (rng() % 2) {
        // Targets reach from -100 to 99, often outside the window; the position checks below must
        // hold all the same.
        sub.Seek(static_cast<int64_t>(rng() % 200) - 100, static_cast<TSeekOrigin>(rng() % 3));
      } else {
        const int64_t at = sub.Position();
        // May ask for up to 99 bytes, more than a window can hold here, so reads across its end
        // are common.
        const int64_t got = sub.Read(buf, rng() % 100);
        ASSERT_LE(at + got, int64_t{size});
        // Position at in the window is byte offset + at of the parent.
        ASSERT_EQ(std::memcmp(buf, bytes.data() + offset + at, static_cast<size_t>(got)), 0);
      }
      ASSERT_GE(sub.Position(), 0);
      ASSERT_LE(sub.Position(), int64_t{size});
    }
  }
}

TEST(UnicodeFuzz, ConversionsOfArbitraryInputAreStable) {
  std::mt19937 rng(1206);
  for (int round = 0; round < 20000; ++round) {
    const ExactBlock block(RandomBytes(rng, rng() % 24));
    const std::string_view bytes(reinterpret_cast<const char*>(block.data.get()), block.size);
    // Whatever comes in, what comes out is valid and converts back unchanged.
    const std::string utf8 = Utf16ToUtf8(Utf8ToUtf16(bytes));
    ASSERT_EQ(Utf16ToUtf8(Utf8ToUtf16(utf8)), utf8);
    // Halving the size gives whole two-byte units, so an odd last byte is left out.
    const std::string fromLE = Utf16LEToUtf8(block.data.get(), block.size / 2);
    ASSERT_EQ(Utf16ToUtf8(Utf8ToUtf16(fromLE)), fromLE);
    // The length function must agree with the real conversion for malformed input too.
    ASSERT_EQ(Utf16Length(bytes), Utf8ToUtf16(bytes).size());
  }
}

} // namespace deserialisers_fuzz
} // namespace
