// The preview list's serialised form, byte for byte where the two ends must
// agree, and its reading of short or lying blobs.
#include "foundation/utils/readerwriter.h"
#include "protocol/tanglewood/previewgenerator.h"

#include <gtest/gtest.h>

namespace qv {
namespace {
namespace previewrecords_test {

// aPayload is a path or raw bytes depending on aByPath; the other field keeps its initial value.
std::unique_ptr<TFontPreview> Preview(std::int32_t aId, bool aByPath, std::string aPayload) {
  auto preview = std::make_unique<TFontPreview>();
  preview->SetCollectionId(aId);
  preview->SetByPath(aByPath);
  if (aByPath)
    preview->SetResPath(std::move(aPayload));
  else
    preview->SetResBlob(std::move(aPayload));
  return preview;
}

TEST(FontPreviewRecords, LayoutOfPathAndBytesPreviews) {
  TFontPreviewList empty;
  // The lengths are given explicitly because the expected bytes contain zeros, which would end a
  // plain C string. An empty list is just its count: tag, four bytes, bar.
  EXPECT_EQ(empty.Serialize(), std::string("i\0\0\0\0|", 6));

  TFontPreviewList paths;
  paths.push_back(Preview(12, true, "/f/a.ttf"));
  const std::string bytes = paths.Serialize();
  // 6 for the count, 6 for the id, 3 for the flag, 5 for the tag and size of the path, 16 for its
  // text and 1 for the closing bar.
  ASSERT_EQ(bytes.size(), 37u);
  EXPECT_EQ(bytes.substr(0, 15), std::string("i\1\0\0\0|i\x0c\0\0\0|b\1|", 15));
  // The size counts bytes, not characters: 8 characters in UTF-16 are 16, or 0x10.
  EXPECT_EQ(bytes.substr(15, 5), std::string("U\x10\0\0\0", 5));
  EXPECT_EQ(bytes.substr(20, 4), std::string("/\0f\0", 4));

  TFontPreviewList blobs;
  blobs.push_back(Preview(7, false, std::string(1000, 'x')));
  const std::string blobBytes = blobs.Serialize();
  // 1000 is 0x03E8, low byte first. It is written twice, as a field of its own and as the size of
  // the block.
  EXPECT_EQ(blobBytes.substr(6, 20), std::string("i\7\0\0\0|b\0|i\xe8\3\0\0|x\xe8\3\0\0", 20));
  EXPECT_EQ(blobBytes.size(), 6u + 6 + 3 + 6 + 5 + 1000 + 1);
}

TEST(FontPreviewRecords, RoundTripKeepsOrderAndFields) {
  TFontPreviewList list;
  list.push_back(Preview(7, true, "/fonts/ünï.otf"));
  // Starts with a zero byte and repeats the id before it, so neither may cut the bytes short or
  // merge two entries.
  list.push_back(Preview(7, false, std::string("\0\1\2\3", 4)));
  list.push_back(Preview(5, true, ""));
  list.push_back(Preview(9, false, ""));
  TFontPreviewList back;
  back.DeSerialize(list.Serialize());
  ASSERT_EQ(back.size(), list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(back[i]->CollectionId(), list[i]->CollectionId());
    EXPECT_EQ(back[i]->ByPath(), list[i]->ByPath());
    EXPECT_EQ(back[i]->ResPath(), list[i]->ResPath());
    EXPECT_EQ(back[i]->ResBlob(), list[i]->ResBlob());
  }
}

TEST(FontPreviewRecords, ShortOrLyingBlobsRaise) {
  TFontPreviewList list;
  list.push_back(Preview(3, false, "abcd"));
  const std::string good = list.Serialize();
  // Tries the proper prefixes from the empty string on; the full length is left out because it
  // reads well.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    TFontPreviewList back;
    EXPECT_ANY_THROW(back.DeSerialize(good.substr(0, cut))) << cut;
  }
  // The size field says 5, the block holds 4.
  std::string lying = good;
  // Skips count, id, flag and the size field's tag, 16 bytes in all, to reach the low byte of the
  // size.
  lying[6 + 6 + 3 + 1] = 5;
  TFontPreviewList back;
  EXPECT_THROW(back.DeSerialize(lying), EFontPreviewException);
  // A count that the bytes cannot hold allocates nothing and raises.
  TFontPreviewList huge;
  // The count is 0x7FFFFFFF with nothing behind it.
  EXPECT_THROW(huge.DeSerialize(std::string("i\xff\xff\xff\x7f|", 6)), EReadException);
}

// The form written into a block of its own size is the same, byte for byte;
// a block of another size is refused.
TEST(FontPreviewRecords, WrittenIntoABlockAsSerialized) {
  TFontPreviewList empty, mixed;
  // The two UTF-8 bytes of the accented letter become one UTF-16 unit, so a size reckoned from the
  // UTF-8 length would be wrong.
  mixed.push_back(Preview(12, true, "/f/\xc3\xa4.ttf"));
  mixed.push_back(Preview(7, false, std::string(300000, 'x')));
  mixed.push_back(Preview(9, false, ""));
  mixed.push_back(Preview(3, true, ""));
  for (const TFontPreviewList* list : {&empty, &mixed}) {
    const std::string expected = list->Serialize();
    ASSERT_EQ(list->SerializedSize(), expected.size());
    // Filled with a value other than zero, so that a zero byte left unwritten shows in the
    // comparison.
    std::string block(expected.size(), '\xee');
    list->SerializeInto(block.data(), block.size());
    EXPECT_TRUE(block == expected);
    std::string longer(expected.size() + 1, '\0');
    EXPECT_THROW(list->SerializeInto(longer.data(), longer.size()), Exception);
    EXPECT_THROW(list->SerializeInto(longer.data(), expected.size() - 1), Exception);
  }
}

TEST(FontPreviewRecords, PacketHeadAndPad) {
  // -2 is FE FF FF FF with the low byte first. The length field says 3 and leaves out the final
  // zero, which brings 4 + 4 + 3 = 11 bytes to 12.
  const std::string payload = TPreviewGeneratorPacket::Build(-2, "abc");
  EXPECT_EQ(payload, std::string("\xfe\xff\xff\xff\3\0\0\0abc\0", 12));
}

} // namespace previewrecords_test
} // namespace
} // namespace qv
