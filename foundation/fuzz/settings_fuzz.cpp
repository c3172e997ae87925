// Settings blobs from a peer (a client's changes, the service's whole
// store) truncated and mutated: the section scan and the readers fail only
// with their own exceptions, and a blob the scan accepts applies whole.
// Run under AddressSanitizer by scripts/test.sh.
#include "foundation/utils/settings.h"

#include <gtest/gtest.h>

#include <random>

namespace {
namespace settings_fuzz {

using namespace qv;

class Store : public TCustomSettings {
public:
  int saves = 0;

protected:
  void SaveChanges() override { ++saves; }
};

std::string ChangeBlob(std::mt19937& aRng) {
  Store store;
  for (int s = 0, sections = static_cast<int>(aRng() % 4) + 1; s < sections; ++s) {
    const std::string section = "s" + std::to_string(aRng() % 5);
    for (int v = 0, values = static_cast<int>(aRng() % 4); v < values; ++v)
      store.WriteString(section, "v" + std::to_string(aRng() % 7), std::string(aRng() % 9, 'x'));
    if (aRng() % 4 == 0)
      store.DeleteSection(section);
  }
  return store.SerializeDirty();
}

TEST(SettingsFuzz, MutatedChangeBlobsAreRefusedOrAppliedWhole) {
  std::mt19937 rng(20261217);
  for (int round = 0; round < 4000; ++round) {
    std::string blob = ChangeBlob(rng);
    switch (rng() % 3) {
      case 0:
        blob.resize(rng() % (blob.size() + 1));
        break;
      case 1:
        for (int flips = static_cast<int>(rng() % 4) + 1; flips > 0 && !blob.empty(); --flips)
          blob[rng() % blob.size()] = static_cast<char>(rng());
        break;
      default:
        break;
    }
    std::vector<std::string> sections;
    const bool whole = TCustomSettings::DirtySections(blob, sections);
    Store store;
    if (whole) {
      EXPECT_NO_THROW(store.DeserializeDirty(blob)) << round;
      EXPECT_EQ(store.saves, 1) << round;
    } else {
      try {
        store.DeserializeDirty(blob);
      } catch (const Exception&) {
      }
    }
    Store whole_store;
    try {
      whole_store.Deserialize(blob);
    } catch (const Exception&) {
    }
  }
}

} // namespace settings_fuzz
} // namespace
