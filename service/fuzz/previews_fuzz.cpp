// Hostile bytes for the readers of the preview and summary lists that the
// client reads from the service's answers: every outcome must be a list
// read or the reader's own error; never a crash, an out-of-range read (each
// input sits in a block of exactly its size for the AddressSanitizer build)
// or a runaway allocation. QV_FUZZ_ITERATIONS sets the mutants per seed.
#include "foundation/utils/serialization.h"
#include "protocol/tanglewood/previewgenerator.h"
#include "protocol/tanglewood/summarygenerator/summary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

using namespace qv;

namespace {

int Iterations() {
  const char* text = std::getenv("QV_FUZZ_ITERATIONS");
  return text && std::atoi(text) > 0 ? std::atoi(text) : 3000;
}

struct ExactBlock {
  explicit ExactBlock(const std::string& aBytes)
      : size(aBytes.size()), data(std::make_unique<uint8_t[]>(aBytes.size() + !aBytes.size())) {
    std::memcpy(data.get(), aBytes.data(), aBytes.size());
  }
  std::size_t size;
  std::unique_ptr<uint8_t[]> data;
};

// Flips, extreme values, cuts, repeats and insertions of the bytes the
// tagged form is made of.
std::string Mutate(const std::string& aSeed, std::mt19937& aRandom) {
  static const char kSpecial[] = {'|', 'i', 'c', 'U', 'x', 'r', 'S', 'b', 'w', 'm', 'C', '\xFF', '\0', '\x7F', '\x78'};
  std::string s = aSeed;
  const int edits = 1 + static_cast<int>(aRandom() % 4);
  for (int e = 0; e < edits && !s.empty(); ++e) {
    const std::size_t at = aRandom() % s.size();
    switch (aRandom() % 6) {
      case 0: s[at] = static_cast<char>(aRandom()); break;
      case 1: s[at] = kSpecial[aRandom() % sizeof kSpecial]; break;
      case 2: s.resize(at); break;
      case 3: s.insert(at, 1, kSpecial[aRandom() % sizeof kSpecial]); break;
      case 4: s.insert(at, s.substr(at, aRandom() % 16)); break;
      case 5:
        for (std::size_t i = at; i < std::min(s.size(), at + 4); ++i)
          s[i] = (aRandom() & 1) ? '\xFF' : '\x7F';
        break;
    }
  }
  return s;
}

void Hammer(const std::vector<std::string>& aSeeds, const std::function<void(const uint8_t*, std::size_t)>& aRead) {
  std::mt19937 random(7654321);
  auto once = [&](const std::string& aBytes) {
    const ExactBlock block(aBytes);
    try {
      aRead(block.data.get(), block.size);
    } catch (const Exception&) {
    }
  };
  for (const std::string& seed : aSeeds) {
    for (std::size_t n = 0; n <= seed.size(); ++n)
      once(seed.substr(0, n));
    for (int i = 0; i < Iterations(); ++i)
      once(Mutate(seed, random));
  }
}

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
  Hammer({previews.Serialize(), summaries.Serialize()}, [](const uint8_t* aData, std::size_t aSize) {
    try {
      TFontPreviewList list;
      list.DeSerialize(aData, aSize);
    } catch (const Exception&) {
    }
    TFontSummaryList list;
    list.DeSerialize(aData, aSize);
  });
}

} // namespace
