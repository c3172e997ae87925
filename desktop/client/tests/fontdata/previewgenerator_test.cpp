// The preview generator client against the real service: a font's bytes,
// a PostScript font's temporary path, the negated id on the wire, abandoned
// requests and previews a receiver does not take.
#include "catalogue_fixture.h"
#include "desktop/client/glyphwarden/previewgenerator.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace qv::desktop {
namespace {
namespace previewgenerator_test {

using namespace testing;

std::string ReadAll(const std::filesystem::path& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct Receiver {
  int replies = 0;
  bool accept = false;
  std::vector<std::unique_ptr<TFontPreview>> kept;
  void Ready(TGlyphwardenPreviewGeneratorReadyParms& aParms, bool& aAccepted) {
    ++replies;
    for (auto& preview : aParms.Previews())
      if (accept)
        kept.push_back(std::move(preview));
    aAccepted = accept;
  }
};

TEST(PreviewGeneratorModule, BytesPathsAndAbandonedRequests) {
  FontCatalogue catalogue({kDejaVuSans, kTimesPfb, kTimesPfm});
  QV_REQUIRE_CATALOGUE_CORPUS(catalogue);
  TGuiSynchronizeHook hook;
  Units units;
  ASSERT_TRUE(catalogue.Start());
  TGlyphwardenClientModuleList modules;
  auto* previews = modules.Add(std::make_unique<TGlyphwardenPreviewGenerator>());
  ClientHost host(modules);
  ASSERT_TRUE(host.Connect());
  ASSERT_TRUE(modules.TakeFailures().empty());

  const std::int32_t dejavu = CollectionOf("DejaVuSans.ttf");
  const std::int32_t times = CollectionOf("utmr8a.pfm");
  ASSERT_GT(dejavu, 0);
  ASSERT_GT(times, 0);

  Receiver receiver;
  receiver.accept = true;
  const auto handler = TGlyphwardenPreviewGeneratorReadyCallback::Of<&Receiver::Ready>(&receiver);
  EXPECT_GT(previews->RequestPreview(dejavu, handler), 0u);
  EXPECT_GT(previews->RequestPreview(times, true, handler), 0u);
  ASSERT_TRUE(SpinUntil([&] { return receiver.replies == 2 && previews->PendingRequests() == 0; }));
  ASSERT_EQ(receiver.kept.size(), 2u);
  // Replies come back in any order.
  if (receiver.kept[0]->CollectionId() != dejavu)
    std::swap(receiver.kept[0], receiver.kept[1]);
  const TFontPreview& bytes = *receiver.kept[0];
  EXPECT_EQ(bytes.CollectionId(), dejavu);
  EXPECT_FALSE(bytes.ByPath());
  EXPECT_TRUE(bytes.ResBlob() == ReadAll(catalogue.Folder() / "DejaVuSans.ttf"));
  const TFontPreview& path = *receiver.kept[1];
  EXPECT_EQ(path.CollectionId(), times);
  ASSERT_TRUE(path.ByPath());
  // A Type 1 font's path names its metrics and outline files: "<pfm>|<pfb>".
  const std::string& files = path.ResPath();
  ASSERT_NE(files.find('|'), std::string::npos) << files;
  EXPECT_EQ(ReadAll(files.substr(files.find('|') + 1)), ReadAll(catalogue.Folder() / "utmr8a.pfb"));

  // Not taken: the previews go right after the callback (ASan sees a leak
  // or a use after free otherwise).
  Receiver declining;
  const auto declineHandler = TGlyphwardenPreviewGeneratorReadyCallback::Of<&Receiver::Ready>(&declining);
  previews->RequestPreview(dejavu, declineHandler);
  ASSERT_TRUE(SpinUntil([&] { return declining.replies == 1 && previews->PendingRequests() == 0; }));

  // Abandoned before the reply: the reply is read and dropped.
  Receiver abandoned;
  const auto abandonedHandler = TGlyphwardenPreviewGeneratorReadyCallback::Of<&Receiver::Ready>(&abandoned);
  previews->RequestPreview(dejavu, abandonedHandler);
  previews->RequestPreview(times, true, abandonedHandler);
  previews->AbortRequests(abandonedHandler);
  ASSERT_TRUE(SpinUntil([&] { return previews->PendingRequests() == 0; }));
  EXPECT_EQ(abandoned.replies, 0);

  EXPECT_THROW(previews->RequestPreview(0, handler), EGlyphwardenPreviewGeneratorException);
  EXPECT_THROW(previews->RequestPreview(0, true, handler), EGlyphwardenPreviewGeneratorException);
}

} // namespace previewgenerator_test
} // namespace
} // namespace qv::desktop
