// Hostile bytes for the readers of the preview and summary lists that the
// client reads from the service's answers: every outcome must be a list
// read or the reader's own error; never a crash, an out-of-range read (each
// input sits in a block of exactly its size for the AddressSanitizer build)
// or a runaway allocation. QV_FUZZ_ITERATIONS sets the mutants per seed.
#include "foundation/utils/serialization.h"
#include "protocol/tanglewood/previewgenerator.h"
#include "protocol/tanglewood/summarygenerator/summary.h"
#include "service/fuzz/hostile_bytes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

namespace {
namespace previews_fuzz {

using namespace qv;
using namespace qv::fuzz;

// The bytes the tagged form is made of, which mutants favour.
constexpr char kSpecialBytes[] = {'|', 'i', 'c', 'U', 'x', 'r', 'S', 'b', 'w', 'm', 'C', '\xFF', '\0', '\x7F', '\x78'};
constexpr std::string_view kSpecial(kSpecialBytes, sizeof kSpecialBytes);

TEST(PreviewsFuzz, PreviewAndSummaryListReadersRefuseHostileBytesCleanly) {
  TFontPreviewList previews;
  for (int i = 0; i < 3; ++i) {
    auto p = std::make_unique<TFontPreview>();
    p->SetCollectionId(i + 5);
    p->SetByPath(i == 1);
    if (i == 1)
      p->SetResPath("/fonts/a.ttf");
    else
      p->SetResBlob(std::string(static_cast<std::size_t>(i * 7), 'f'));
    previews.push_back(std::move(p));
  }
  TSummaryBlocks all;
  for (int b = 0; b < kSummaryBlockCount; ++b)
    all.Include(static_cast<TSummaryBlock>(b));
  TFontSummaryList summaries;
  auto full = std::make_unique<TFontSummary>(3, all);
  auto info = std::make_unique<TFontInformation>();
  info->fFamily = "Family";
  info->fFeatures = {1, 2, 3};
  info->fCMAPData = "cmap";
  full->SetFontInfo(std::move(info));
  full->Resources().push_back({1, "/a|/b", true});
  full->Groups().push_back({2, "G", "W > G"});
  full->ResBlob1 = "blob";
  summaries.push_back(std::move(full));
  summaries.push_back(std::make_unique<TFontSummary>(4, TSummaryBlocks(0x0003)));
  Hammer({previews.Serialize(), summaries.Serialize()}, kSpecial, 7654321, [](const uint8_t* aData, std::size_t aSize) {
    try {
      TFontPreviewList list;
      list.DeSerialize(aData, aSize);
    } catch (const Exception&) {
    }
    TFontSummaryList list;
    list.DeSerialize(aData, aSize);
    // What reads whole writes a form that reads back to the same form, and
    // its resources can be checked against the disk.
    const std::string written = list.Serialize();
    TFontSummaryList again;
    again.DeSerialize(written);
    EXPECT_EQ(again.Serialize(), written);
    list.ValidateResources();
  });
}

} // namespace previews_fuzz
} // namespace
