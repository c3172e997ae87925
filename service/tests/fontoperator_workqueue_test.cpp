// The font operator's work queue: its three byte forms against hand-built
// images (empty queue, a save item carrying two files, feedback with and
// without rows, the completion record), filling items from catalogue rows,
// and the count of fonts a queue of collections holds.
#include "service/lettermill/fontoperator/workqueue.h"

#include "foundation/rtl/unicode.h"
#include "protocol/tests/tagged_bytes.h"
#include "service/db.h"

#include <gtest/gtest.h>

#include <cstring>
#include <variant>

namespace qv {
namespace {
namespace fontoperator_workqueue_test {

using namespace qv::testing;

using TValue = std::variant<std::monostate, int32_t, std::string>;

// A row of loose fields: NULL, Integer or String.
std::unique_ptr<TDBRow> MakeRow(std::initializer_list<TValue> aValues) {
  // Static, so the result set that the rows point to outlives the rows handed back to the callers.
  static TDBResultSet owner;
  auto row = std::make_unique<TDBRow>(&owner);
  for (const TValue& value : aValues) {
    if (const auto* i = std::get_if<int32_t>(&value)) {
      row->AddField(NewField(i, 4, ddtInteger));
    } else if (const auto* s = std::get_if<std::string>(&value)) {
      // String fields hold UTF-16 and their length counts bytes, not characters: "One" gives three
      // units and a length of 6.
      const std::u16string text = Utf8ToUtf16(*s);
      row->AddField(NewField(text.data(), static_cast<uint32_t>(text.size() * 2), ddtString));
    } else {
      row->AddField(NewField(nullptr, 0, ddtNull));
    }
  }
  return row;
}

// The install query's columns: font id, collection, type, win type, name,
// version, resource id, available, path, outline path, last.
std::unique_ptr<TDBRow> InstallRow(int32_t aFontId, TValue aResource, const std::string& aName,
                                   const std::string& aPath) {
  // The two trailing {} become monostate and so NULL fields. Passing {} as aResource does the same
  // for the resource id, which is how the row without a resource is made further down.
  return MakeRow({aFontId, 40, 4, 4, aName, 3, aResource, std::string("Y"), aPath, {}, {}});
}

// An empty feedback set still names its columns: four columns, zero rows, then the four names. The
// plain form shrinks to its item count alone.
TEST(FontOperatorWorkQueue, EmptyQueueImages) {
  TFontOperatorWorkQueue queue;
  EXPECT_EQ(queue.Serialize(), TagI(0));
  EXPECT_EQ(queue.SerializeForFeedback(),
            TagS(4) + TagI(0) + TagU("font_id") + TagU("status") + TagU("font_name") + TagU("operation"));
  // No failure: 1, not 0.
  EXPECT_EQ(CompletionRecord(77, queue), LE32(77) + LE32(1));
}

TEST(FontOperatorWorkQueue, SessionRequestCarriesFilesOnlyForSaves) {
  TFontOperatorWorkQueue queue;
  auto& save = queue.Add(std::make_unique<TFontOperatorWorkQueueItem>(5, foCopyFonts));
  save.fToPerformFlags.Include(fifSaveResource);
  save.fOldRegistryPath = "/lib/a.pfm|/lib/a.pfb";
  save.fNewRegistryPath = "/dest/";
  TResourceData data;
  // The blobs are bare arrays, so Size1 and Size2 are their only record of length. They count
  // exactly the bytes copied, without a terminating zero: 3 for "PFM", 2 for "PB".
  data.State = rsBlobs;
  data.Blob1 = std::make_unique<uint8_t[]>(3);
  std::memcpy(data.Blob1.get(), "PFM", 3);
  data.Size1 = 3;
  data.Blob2 = std::make_unique<uint8_t[]>(2);
  std::memcpy(data.Blob2.get(), "PB", 2);
  data.Size2 = 2;
  data.Path1 = "/dest/a.pfm";
  data.Path2 = "/dest/a.pfb";
  save.SetResourceData(data);
  EXPECT_FALSE(data.Blob1);  // taken over

  auto& load = queue.Add(std::make_unique<TFontOperatorWorkQueueItem>(6, foLoad));
  load.fToPerformFlags.Include(fifLoad);
  load.fNewRegistryPath = "/lib/b.ttf";
  // Path1 is filled on purpose although only fifLoad is set; the expected bytes of item 6 end
  // after its new registry path, so file data without the save flag must stay out.
  load.fResourceData.Path1 = "/never/sent";

  // After the count, each item gives its id, a zero, the flag mask, and the old and new registry
  // paths. The mask has one bit per flag: 1 << 14 for fifSaveResource, 1 << 5 for fifLoad. The
  // save item alone goes on with a file count of 2 and then path, size and bytes for each file.
  EXPECT_EQ(queue.Serialize(),
            TagI(2) + TagI(5) + TagI(0) + TagI(1 << 14) + TagU("/lib/a.pfm|/lib/a.pfb") + TagU("/dest/") + TagS(2) +
                TagU("/dest/a.pfm") + TagC(3) + TagX("PFM") + TagU("/dest/a.pfb") + TagC(2) + TagX("PB") + TagI(6) +
                TagI(0) + TagI(1 << 5) + TagU("") + TagU("/lib/b.ttf"));
}

TEST(FontOperatorWorkQueue, FeedbackAndCompletionNameTheFailures) {
  TFontOperatorWorkQueue main;
  // Built with false, this queue only refers to items that main owns. It is declared after main
  // and so is destroyed first, while the items still exist.
  TFontOperatorWorkQueue errors(false);
  auto& a = main.Add(std::make_unique<TFontOperatorWorkQueueItem>(3, foInstall));
  a.fFontName = "DejaVu Sans";
  a.fStatus = ifsSimilarLoaded;
  // An id of -1 and an empty name are written as they stand; the row is not dropped from the
  // feedback.
  auto& b = main.Add(std::make_unique<TFontOperatorWorkQueueItem>(-1, foInstall));
  b.fStatus = ifsNotFound;
  errors.Add(a);
  errors.Add(b);
  EXPECT_EQ(errors.SerializeForFeedback(), TagS(4) + TagI(2) + TagU("font_id") + TagU("status") + TagU("font_name") +
                                               TagU("operation") + TagI(3) + TagC(15) + TagU("DejaVu Sans") + TagC(0) +
                                               TagI(-1) + TagC(10) + TagU("") + TagC(0));
  // The queue holds the statuses 15 and 10 in that order, and the record carries 15, a single
  // value for the whole queue.
  EXPECT_EQ(CompletionRecord(4, errors), LE32(4) + LE32(15));
  errors.Clear();  // refers only: the items live on
  EXPECT_EQ(main.Count(), 2u);
}

TEST(FontOperatorWorkQueue, ItemsFromRowsAndCollections) {
  TFontOperatorWorkQueue queue;
  auto& item = queue.Add(std::make_unique<TFontOperatorWorkQueueItem>(11, foInstall));
  // The queue holds its items by pointer, so the reference to the first item is still used after
  // this second Add.
  auto& member = queue.Add(std::make_unique<TFontOperatorWorkQueueItem>(12, foInstall));
  // A collection of three: the rows come in collection order.
  EXPECT_FALSE(item.GetDataFromRowTTC(*InstallRow(10, 1, "Zero", "/c.ttc")));
  // The result tells whether the row was the item's own: 11 matches and fills the item's fields,
  // while 10 and 12 become its two sub-items, in row order.
  EXPECT_TRUE(item.GetDataFromRowTTC(*InstallRow(11, 1, "One", "/c.ttc")));
  EXPECT_FALSE(item.GetDataFromRowTTC(*InstallRow(12, 1, "Two", "/c.ttc")));
  // Font 12 is now known twice, as a sub-item of 11 and as a queue item with a parent. The count
  // below must still be 3, for fonts 10, 11 and 12.
  member.fParent = &item;
  EXPECT_EQ(item.fFontName, "One");
  EXPECT_EQ(item.fAbsolutePath, "/c.ttc");
  EXPECT_EQ(item.fResourceId, 1);
  EXPECT_EQ(item.fCollectionId, 40);
  EXPECT_EQ(item.fTypeLmx, 4);
  ASSERT_EQ(item.fSubItems.size(), 2u);
  EXPECT_EQ(item.fSubItems[1]->fName, "Two");
  EXPECT_EQ(queue.GetAbsoluteCount(), 3);
  TFontOperatorWorkQueueItem* found = nullptr;
  // The second argument acts as the index to start from: item 12 sits at index 1 and is found,
  // item 11 sits at index 0 and is passed over.
  EXPECT_TRUE(queue.FindItemByFontId(12, 1, found));
  EXPECT_EQ(found, &member);
  EXPECT_FALSE(queue.FindItemByFontId(11, 1, found));
  // Font 10 exists only as a sub-item, and the lookup by id does not see those.
  EXPECT_FALSE(queue.Contains(10));

  // No resource: the path stays as it was.
  TFontOperatorWorkQueueItem loose(7, foUninstall);
  // Set beforehand so that taking "/ignored" from the row would show.
  loose.fAbsolutePath = "/kept";
  loose.GetDataFromInstallRow(*InstallRow(7, {}, "Loose", "/ignored"));
  EXPECT_EQ(loose.fResourceId, -1);
  EXPECT_EQ(loose.fAbsolutePath, "/kept");
  EXPECT_EQ(loose.fNewRegistryName, "Loose");
  try {
    // The item is for font 7 and the row for font 8, so the call must throw. If it returns, FAIL
    // ends the test there and the registry checks below do not run.
    loose.GetDataFromInstallRow(*InstallRow(8, 1, "Other", "/x"));
    FAIL() << "a row of another font was taken";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "FontId does not match row contents!");
  }

  TFontOperatorWorkQueueItem fix(-1, foRegistryFix);
  // The leading 9 is no font id here: it lands in fExtraId, and the item's own -1 raises no
  // mismatch. The name goes to the old registry name but the path to the new one. No column holds
  // 1, so the expected type is not a plain copy from the row.
  fix.GetDataFromRegFixRow(*MakeRow({9, 3, 40, 2, std::string("A (TrueType)"), std::string("a.ttf")}));
  EXPECT_EQ(fix.fExtraId, 9);
  EXPECT_EQ(fix.fRegIssueType, 3);
  EXPECT_EQ(fix.fTypeLmx, 1);
  EXPECT_EQ(fix.fOldRegistryName, "A (TrueType)");
  EXPECT_EQ(fix.fNewRegistryPath, "a.ttf");
}

} // namespace fontoperator_workqueue_test
} // namespace
} // namespace qv
