/*
 * Feeds damaged input to a reader and swallows the errors it is allowed to raise. Hammer takes
 * each seed, passes every prefix and then the mutants through a fresh ExactBlock, and calls the
 * reader on it. One generator runs through all seeds in order, so a change to an earlier seed or
 * to the iteration count also changes the mutants of later seeds.
 */
#include "service/fuzz/hostile_bytes.h"

#include "foundation/rtl/exception.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qv::fuzz {

int Iterations(int aDefault) {
  const char* text = std::getenv("QV_FUZZ_ITERATIONS");
  return text && std::atoi(text) > 0 ? std::atoi(text) : aDefault;
}

ExactBlock::ExactBlock(const std::string& aBytes)
    : size(aBytes.size()), data(std::make_unique<uint8_t[]>(aBytes.size() + !aBytes.size())) {
  std::memcpy(data.get(), aBytes.data(), aBytes.size());
}

std::string Mutate(const std::string& aSeed, std::mt19937& aRandom, std::string_view aSpecial) {
  std::string s = aSeed;
  const int edits = 1 + static_cast<int>(aRandom() % 4);
  // A cut at position 0 empties the string; the loop must then stop, as the modulo below would
  // divide by zero.
  for (int e = 0; e < edits && !s.empty(); ++e) {
    const std::size_t at = aRandom() % s.size();
    switch (aRandom() % 6) {
      case 0: s[at] = static_cast<char>(aRandom()); break;
      case 1: s[at] = aSpecial[aRandom() % aSpecial.size()]; break;
      case 2: s.resize(at); break;
      case 3: s.insert(at, 1, aSpecial[aRandom() % aSpecial.size()]); break;
      case 4: s.insert(at, s.substr(at, aRandom() % 16)); break;
      case 5:
        for (std::size_t i = at; i < std::min(s.size(), at + 4); ++i)
          s[i] = (aRandom() & 1) ? '\xFF' : '\x7F';
        break;
    }
  }
  return s;
}

void Hammer(const std::vector<std::string>& aSeeds, std::string_view aSpecial, std::uint32_t aRandomSeed,
            const std::function<void(const uint8_t*, std::size_t)>& aRead) {
  std::mt19937 random(aRandomSeed);
  auto once = [&](const std::string& aBytes) {
    const ExactBlock block(aBytes);
    try {
      aRead(block.data.get(), block.size);
    } catch (const Exception&) {
    }
  };
  for (const std::string& seed : aSeeds) {
    // The bound is inclusive: a seed of 3 bytes gives lengths 0, 1, 2 and 3, so the whole seed is
    // read too.
    for (std::size_t n = 0; n <= seed.size(); ++n)
      once(seed.substr(0, n));
    for (int i = 0; i < Iterations(); ++i)
      once(Mutate(seed, random, aSpecial));
  }
}

} // namespace qv::fuzz
