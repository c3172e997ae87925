// The font-operation records on the pipe: the PERF payload, the one-column
// name list, the session work list and its framing, each against a
// hand-built byte image, and the reader's behaviour on cut and hostile blobs.
#include "protocol/qvlmxapi/nodes/fontoperator.h"

#include "foundation/lists/cardinallist.h"
#include "foundation/utils/serialization.h"
#include "protocol/tests/tagged_bytes.h"

#include <gtest/gtest.h>

namespace {
namespace fontoperator_records_test {

using namespace qv;
using namespace qv::testing;

// The span borrows aText's bytes. A temporary string lives until the end of the full expression,
// which is long enough for the Read call it is passed to.
std::span<const std::uint8_t> Bytes(const std::string& aText) {
  return {reinterpret_cast<const std::uint8_t*>(aText.data()), aText.size()};
}

TEST(FontOperatorPacket, BuildsAndReadsTheFixedLayout) {
  const std::string data = TagI(5);
  const std::string payload = TFontOperatorPacket::Build(7, 3, foUninstall, dtPostScriptNames, data);
  // Request id at 0, session id at 4, operation at 8, data type byte at 12, data size at 13, data
  // from 17, then one pad byte. The tagged integer takes 6 bytes, so the whole payload is 17 + 6 +
  // 1 = 24.
  const std::string expected = LE32(7) + LE32(3) + LE32(4) + std::string(1, '\x01') + LE32(6) + data + '\0';
  EXPECT_EQ(payload, expected);

  TFontOperatorPacket packet;
  ASSERT_TRUE(TFontOperatorPacket::Read(Bytes(payload), packet));
  EXPECT_EQ(packet.RequestId, 7);
  EXPECT_EQ(packet.SessionId, 3);
  EXPECT_EQ(packet.Operation, foUninstall);
  EXPECT_EQ(packet.DataType, dtPostScriptNames);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet.Data.data()), packet.Data.size()), data);

  // Shorter than the header, or than the data it announces: no packet.
  for (std::size_t cut : {0u, 16u, 17u + 5u})
    EXPECT_FALSE(TFontOperatorPacket::Read(Bytes(payload.substr(0, cut)), packet)) << cut;
  // The pad byte is not needed.
  EXPECT_TRUE(TFontOperatorPacket::Read(Bytes(payload.substr(0, 17 + 6)), packet));
}

TEST(FontOperatorStringList, OneColumnOfNamesInOrder) {
  const std::string blob = SerializeStringList({"DejaVuSans", "Times-Roman"});
  // The column count comes first, then the row count, one empty text ahead of the rows, and the
  // names in order.
  EXPECT_EQ(blob, TagS(1) + TagI(2) + TagU("") + TagU("DejaVuSans") + TagU("Times-Roman"));
  // Starting with a name already in the list shows that reading appends and does not clear.
  std::vector<std::string> names{"first"};
  DeSerializeStringList(blob.data(), blob.size(), names);
  EXPECT_EQ(names, (std::vector<std::string>{"first", "DejaVuSans", "Times-Roman"}));

  // Two columns and no rows, so it is the column count alone that raises. It is written with TagI
  // here where the writer used TagS, so the reader has to take both integer forms.
  const std::string twoColumns = TagI(2) + TagI(0) + TagU("");
  try {
    DeSerializeStringList(twoColumns.data(), twoColumns.size(), names);
    FAIL() << "two columns read";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TStringList can have only 1 column");
  }
  // A row count the blob cannot hold is refused before anything is read.
  const std::string huge = TagI(1) + TagI(0x7FFFFFFF) + TagU("");
  EXPECT_THROW(DeSerializeStringList(huge.data(), huge.size(), names), Exception);
  // Still the three names from the first read: neither refused blob added anything.
  EXPECT_EQ(names.size(), 3u);
}

TEST(RemoteFontOpList, WritesTheBaseFieldsAndReadsThemBack) {
  TRemoteFontOpList list;
  list.Items.push_back(std::make_unique<TRemoteFontOpItem>(12, ifsLoadFailed, TFontOperationFlags{fifLoad, fifUnload},
                                                           "/old/a.ttf", "/new/a.ttf"));
  // Files are never written by the list itself.
  list.Items.push_back(std::make_unique<TRemoteFontOpItem>(-1, ifsProcessing, TFontOperationFlags{fifSaveResource},
                                                           "", "x"));
  list.Items.back()->fPath1 = "p";
  list.Items.back()->fBlob1 = "abc";
  const std::string blob = list.Serialize();
  // Each item is its id, status, flags, old path and new path. The flags are a bit mask: load and
  // unload together are bits 5 and 6, 32 + 64 = 96, and the save flag is bit 14. The "p" and "abc"
  // set above must not appear.
  const std::string expected = TagI(2) + TagI(12) + TagI(4) + TagI((1 << 5) | (1 << 6)) + TagU("/old/a.ttf") +
                               TagU("/new/a.ttf") + TagI(-1) + TagI(0) + TagI(1 << 14) + TagU("") + TagU("x");
  EXPECT_EQ(blob, expected);

  // Without the file part, an item that asks for a save cannot be read whole.
  TRemoteFontOpList back;
  EXPECT_FALSE(back.DeSerialize(blob));
  // The first item is complete and stays. The second ends after its new path, where a save item
  // must go on with its number of files, so it is dropped.
  ASSERT_EQ(back.Items.size(), 1u);
  EXPECT_EQ(back.Items[0]->fFontOpId, 12);
  EXPECT_EQ(back.Items[0]->fStatus, ifsLoadFailed);
  EXPECT_EQ(back.Items[0]->fOpFlags, (TFontOperationFlags{fifLoad, fifUnload}));
  EXPECT_EQ(back.Items[0]->fOldPath, "/old/a.ttf");
  EXPECT_EQ(back.Items[0]->fNewPath, "/new/a.ttf");
}

TEST(RemoteFontOpList, ReadsSaveItemsWithOneOrTwoFiles) {
  TBinarySerializer writer;
  writer.WriteInteger(2);
  // The raw writer is used here because it takes the file parts that the list's own Serialize
  // leaves out.
  WriteRemoteFontOpItem(writer, 3, 0, TFontOperationFlags{fifSaveResource}, "o", "n", "/f/a.pfm", "PFM", "/f/a.pfb",
                        "PFBPFB");
  WriteRemoteFontOpItem(writer, 4, 0, TFontOperationFlags{fifSaveResource}, "", "", "/f/b.ttf", "TTF", "", "");
  const std::string blob = writer.AsRawByteString();
  // After the paths a save item carries its number of files, then a path, a size and the bytes for
  // each. The second item has an empty second path, so its number is 1 and nothing is written for
  // the missing file.
  const std::string expected = TagI(2) + TagI(3) + TagI(0) + TagI(1 << 14) + TagU("o") + TagU("n") + TagS(2) +
                               TagU("/f/a.pfm") + TagC(3) + TagX("PFM") + TagU("/f/a.pfb") + TagC(6) + TagX("PFBPFB") +
                               TagI(4) + TagI(0) + TagI(1 << 14) + TagU("") + TagU("") + TagS(1) + TagU("/f/b.ttf") +
                               TagC(3) + TagX("TTF");
  ASSERT_EQ(blob, expected);

  TRemoteFontOpList list;
  ASSERT_TRUE(list.DeSerialize(blob));
  ASSERT_EQ(list.Items.size(), 2u);
  EXPECT_EQ(list.Items[0]->fPath2, "/f/a.pfb");
  EXPECT_EQ(list.Items[0]->fBlob2, "PFBPFB");
  EXPECT_EQ(list.Items[1]->fPath1, "/f/b.ttf");
  EXPECT_EQ(list.Items[1]->fBlob1, "TTF");
  EXPECT_TRUE(list.Items[1]->fPath2.empty());

  // A size that differs from the block after it, and every cut, is a read
  // error that keeps the complete items before it.
  std::string lying = blob;
  // The first match is the size of "PFM" in the first item. Only that tagged size changes, to 2
  // with 3 bytes still behind it, so not even one item is complete and the list stays empty.
  lying.replace(lying.find(TagC(3)), 6, TagC(2));
  TRemoteFontOpList bad;
  EXPECT_FALSE(bad.DeSerialize(lying));
  EXPECT_TRUE(bad.Items.empty());
  // Each proper prefix loses at least the last byte of the second item, so at best the first one
  // survives. Cut 0 covers the empty blob, which is an error and not an empty list.
  for (std::size_t cut = 0; cut < blob.size(); ++cut) {
    TRemoteFontOpList part;
    EXPECT_FALSE(part.DeSerialize(blob.data(), cut)) << cut;
    EXPECT_LE(part.Items.size(), 1u);
  }
  // A count far beyond the bytes allocates nothing.
  const std::string huge = TagI(0x7FFFFFFF);
  TRemoteFontOpList none;
  // The blob ends right after its count, so there is no item to read and the answer must be false.
  EXPECT_FALSE(none.DeSerialize(huge));
}

TEST(SessionWorkPacket, FramesTheListWithItsIdAndLength) {
  // An empty list is still one tagged count of 6 bytes, so the payload is 4 + 4 + 6 + 1 = 15
  // bytes.
  const std::string list = TagI(0);
  TQVLMXCommandRef packet = BuildSessionWorkPacket(9, list);
  const std::string payload(reinterpret_cast<const char*>(packet->Payload().data()), packet->PayloadSize());
  // The length field covers the list alone, without the pad byte after it, so the view read back
  // below equals the list exactly.
  EXPECT_EQ(payload, LE32(9) + LE32(static_cast<std::uint32_t>(list.size())) + list + '\0');
  std::uint32_t id = 0;
  std::string_view read;
  // The view in read owns no bytes, so packet has to outlive the comparison.
  ASSERT_TRUE(ReadSessionWorkPacket(*packet, id, read));
  EXPECT_EQ(id, 9u);
  EXPECT_EQ(read, list);

  // The length says 100 where only 3 bytes follow; the reader must go by what arrived.
  const std::string claimsMore = LE32(1) + LE32(100) + "abc";
  TQVLMXCommandRef shortPacket(
      TQVLMXCommand::CreateCopyBuffer(claimsMore.data(), static_cast<std::uint32_t>(claimsMore.size())));
  EXPECT_FALSE(ReadSessionWorkPacket(*shortPacket, id, read));
}

TEST(WorkItemStatus, TextsAndReportNames) {
  EXPECT_EQ(WorkItemStatusText(ifsSucceeded), "Succeeded");
  EXPECT_EQ(WorkItemStatusText(ifsNoClientAvailable), "No client available");
  // A status without a text of its own gives "Unknown", whereas an operation without a report
  // name, as in the last check, gives an empty text.
  EXPECT_EQ(WorkItemStatusText(22), "Unknown");
  // The smart install is reported under the plain name "install".
  EXPECT_EQ(FontOperationReportName(foInstallSmart), "install");
  EXPECT_EQ(FontOperationReportName(foRegistryFix), "fix registry issue");
  EXPECT_EQ(FontOperationReportName(foRemoveFromGroup), "");
}

} // namespace fontoperator_records_test
} // namespace
