// The categorisation panel's tag states for a selection of 100,000 fonts
// over a catalogue of 2,000 tags (each font with 0 to 8 tags, ids as the
// catalogue hands them out): the time of TTagList::SetSelectionStates beside
// counting the same ids in a plain std::unordered_map in the same run (the
// best of several rounds each). Goal: within 3x of the map and under 50 ms.
//
//   tagstates-bench [fonts [tags]]
#include "desktop/client/glyphwarden/tagmanager/taglist.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <unordered_map>
#include <vector>

using namespace qv;
using namespace qv::desktop;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point aFrom) { return std::chrono::duration<double, std::milli>(Clock::now() - aFrom).count(); }

} // namespace

int main(int argc, char** argv) {
  const int fonts = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int tags = argc > 2 ? std::atoi(argv[2]) : 2000;
  std::mt19937 random(11);
  TTagList list;
  for (int i = 0; i < tags; ++i)
    list.Add(std::make_unique<TTagListEntry>(static_cast<std::uint32_t>(i + 1), "Tag " + std::to_string(i + 1), 0));
  std::vector<TCardinalList> fontTags(static_cast<std::size_t>(fonts));
  std::size_t links = 0;
  for (TCardinalList& t : fontTags) {
    const unsigned n = random() % 9;
    for (unsigned k = 0; k < n; ++k)
      t.AddUnique(static_cast<std::uint32_t>(1 + random() % static_cast<unsigned>(tags)));
    links += t.size();
  }
  std::vector<const TCardinalList*> selection;
  for (const TCardinalList& t : fontTags)
    selection.push_back(&t);

  constexpr int kRounds = 7;
  double ours = 1e9, map = 1e9;
  std::size_t check = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    list.SetSelectionStates(selection);
    ours = std::min(ours, Ms(start));

    const auto mapStart = Clock::now();
    std::unordered_map<std::uint32_t, std::int32_t> counts;
    for (const TCardinalList* t : selection)
      for (std::uint32_t id : *t)
        ++counts[id];
    map = std::min(map, Ms(mapStart));
    check += counts.size();
  }
  // The two agree on every tag.
  std::unordered_map<std::uint32_t, std::int32_t> counts;
  for (const TCardinalList& t : fontTags)
    for (std::uint32_t id : t)
      ++counts[id];
  bool agree = true;
  for (std::size_t i = 0; i < list.Count(); ++i) {
    const std::int32_t c = counts.count(list.Items(i).TagId) ? counts[list.Items(i).TagId] : 0;
    const TTagState expected = c == 0 ? tsNormal : c == fonts ? tsIncluded : tsExcluded;
    agree = agree && list.Items(i).State == expected;
  }
  std::printf("tag states of %d selected fonts (%zu tag links), %d tags\n", fonts, links, tags);
  std::printf("  SetSelectionStates  %8.2f ms\n", ours);
  std::printf("  unordered_map count %8.2f ms   (%zu)\n", map, check / kRounds);
  std::printf("  ratio %.2f (goal <= 3), %s 50 ms, states %s\n", ours / map, ours < 50 ? "under" : "OVER",
              agree ? "agree" : "DIFFER");
  return agree && ours < 50 && ours <= 3 * map ? 0 : 1;
}
