/*
 * Checks looking up embedded resources by type and name, listing the names of a type, and
 * registering records at run time. The QVTEST and QVTEXT resources are expected to be there before
 * a test starts, while QVLOCAL exists only inside the last test, through its own registrations.
 * Two small helpers look at the raw bytes, so text is compared as stored UTF-16 units and not
 * after a conversion.
 */
#include "platform/resources.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
namespace resources_test {

using namespace qv::platform;

// Joins byte pairs, low byte first: FC 00 becomes 0x00FC, the letter ü. A last odd byte is dropped
// silently, so the caller checks for an even size itself.
std::u16string Utf16Units(ResourceBytes bytes) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    units.push_back(static_cast<char16_t>(std::to_integer<unsigned>(bytes[i]) |
                                          std::to_integer<unsigned>(bytes[i + 1]) << 8));
  return units;
}

bool StartsWithUtf16Bom(ResourceBytes bytes) {
  return bytes.size() >= 2 && bytes[0] == std::byte{0xFF} && bytes[1] == std::byte{0xFE};
}

// Every byte value survives the trip through the generated source, including
// NUL, quotes, backslashes and question marks (trigraph-like sequences).
TEST(Resources, BinaryFileKeepsEveryByte) {
  auto bytes = FindResource("QVTEST", "Bytes");
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), 256u);
  for (unsigned i = 0; i < 256; ++i)
    ASSERT_EQ(std::to_integer<unsigned>((*bytes)[i]), i) << "byte " << i;

  auto empty = FindResource("QVTEST", "empty");
  ASSERT_TRUE(empty) << "an empty file is still a resource";
  EXPECT_EQ(empty->size(), 0u);
}

TEST(Resources, LookupIgnoresAsciiCaseAndKeepsTypesApart) {
  EXPECT_TRUE(FindResource("qvtest", "BYTES"));
  EXPECT_TRUE(FindResource("QvTeSt", "bytes"));
  EXPECT_FALSE(FindResource("QVTEST", "greeting")) << "the name exists under another type only";
  // Joined without a separator, "QVTES" and "TBytes" spell the same as "QVTEST" and "Bytes".
  EXPECT_FALSE(FindResource("QVTES", "TBytes")) << "type and name must not run together";
  EXPECT_FALSE(FindResource("NOSUCHTYPE", "Bytes"));
  EXPECT_FALSE(FindResource("QVTEST", "Byte"));
}

TEST(Resources, NamesOfOneTypeSorted) {
  EXPECT_EQ(ResourceNames("qvtest"), (std::vector<std::string>{"Bytes", "empty"}));
  EXPECT_EQ(ResourceNames("QVTEXT"), (std::vector<std::string>{"greeting"}));
  EXPECT_TRUE(ResourceNames("NOSUCHTYPE").empty());
}

// Text stored as UTF-16LE carries the byte-order mark; a raw file does not,
// which is how a reader tells a script that is not UTF-16.
TEST(Resources, Utf16TextHasByteOrderMarkAndRawDataHasNot) {
  auto text = FindResource("QVTEXT", "greeting");
  ASSERT_TRUE(text);
  ASSERT_TRUE(StartsWithUtf16Bom(*text));
  EXPECT_EQ(text->size() % 2, 0u);
  // The mark is cut off first. U+1D11E lies beyond 16 bits and takes two units, D834 DD1E.
  EXPECT_EQ(Utf16Units(text->subspan(2)), u"Grüße\n\U0001D11E #13#10\n");

  EXPECT_FALSE(StartsWithUtf16Bom(*FindResource("QVTEST", "Bytes")));
}

TEST(Resources, RegistrationLastsAsLongAsItsObjectAndFirstOneWins) {
  static const char kMine[] = "mine";
  static const char kOther[] = "other";
  static const ResourceRecord kFirst[] = {{"QVLOCAL", "Item", kMine, 4}};
  // Differs from kFirst in case only, so it counts as a duplicate; its length of 5 shows which
  // record was found.
  static const ResourceRecord kSecond[] = {{"qvlocal", "ITEM", kOther, 5}};
  {
    ResourceRegistration first(kFirst);
    {
      ResourceRegistration second(kSecond);
      auto bytes = FindResource("QVLOCAL", "item");
      ASSERT_TRUE(bytes);
      EXPECT_EQ(bytes->size(), 4u);
      EXPECT_EQ(std::memcmp(bytes->data(), "mine", 4), 0);
    }
    EXPECT_TRUE(FindResource("QVLOCAL", "Item")) << "the duplicate's end must not remove the first";
  }
  EXPECT_FALSE(FindResource("QVLOCAL", "Item"));
}

} // namespace resources_test
} // namespace
