// The font-operation readers over mutated and truncated blobs: the session
// work list, the name list and the PERF packet end in a clean answer or in
// their own read error, never in a crash, an out-of-range read or a huge
// allocation. Runs under AddressSanitizer in a sanitizer build
// (ctest -R FontOperatorRecordsFuzz in build-asan).
#include "protocol/qvlmxapi/nodes/fontoperator.h"

#include "foundation/utils/serialization.h"

#include <gtest/gtest.h>

#include <random>

namespace {
namespace fontoperator_fuzz_test {

using namespace qv;

std::string SampleList() {
  TBinarySerializer writer;
  writer.WriteInteger(3);
  WriteRemoteFontOpItem(writer, 1, 0, TFontOperationFlags{fifLoad}, "/a.ttf", "/b.ttf", "", "", "", "");
  WriteRemoteFontOpItem(writer, 2, 0, TFontOperationFlags{fifSaveResource}, "", "", "/c.pfm", "PFMDATA", "/c.pfb",
                        "PFBDATAPFBDATA");
  WriteRemoteFontOpItem(writer, 3, 0, TFontOperationFlags{fifSaveResource}, "", "", "/d.ttf", "TTF", "", "");
  return writer.AsRawByteString();
}

void Mutate(std::string& aBlob, std::mt19937& aRng) {
  std::uniform_int_distribution<int> kind(0, 3);
  std::uniform_int_distribution<std::size_t> at(0, aBlob.empty() ? 0 : aBlob.size() - 1);
  switch (kind(aRng)) {
    case 0: aBlob[at(aRng)] = static_cast<char>(aRng()); break;
    case 1: aBlob.resize(at(aRng)); break;
    case 2: {
      // A length or count field made huge.
      const std::size_t p = at(aRng);
      for (std::size_t i = p; i < std::min(aBlob.size(), p + 4); ++i)
        aBlob[i] = '\xFF';
      break;
    }
    default: aBlob.insert(at(aRng), 1, static_cast<char>(aRng())); break;
  }
}

TEST(FontOperatorRecordsFuzz, MutatedListsNamesAndPackets) {
  std::mt19937 rng(18);
  const std::string list = SampleList();
  const std::string names = SerializeStringList({"One", "Two-Bold", ""});
  const std::string packet = TFontOperatorPacket::Build(1, 2, foInstall, dtPostScriptNames, names);
  for (int round = 0; round < 20000; ++round) {
    std::string a = list, b = names, c = packet;
    for (int m = 0, n = 1 + round % 4; m < n; ++m) {
      Mutate(a, rng);
      Mutate(b, rng);
      Mutate(c, rng);
    }
    TRemoteFontOpList items;
    items.DeSerialize(a);
    EXPECT_LE(items.Items.size(), 3u + a.size());
    std::vector<std::string> read;
    try {
      DeSerializeStringList(b.data(), b.size(), read);
    } catch (const Exception&) {
    }
    TFontOperatorPacket p;
    if (TFontOperatorPacket::Read({reinterpret_cast<const std::uint8_t*>(c.data()), c.size()}, p)) {
      EXPECT_LE(p.Data.size() + TFontOperatorPacket::kHeaderSize, c.size());
    }
  }
}

} // namespace fontoperator_fuzz_test
} // namespace
