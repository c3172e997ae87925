#pragma once
// The loop the readers' fuzz tests share: seeds cut at every length and
// mutated many times, each input in a heap block of exactly its size so that
// the AddressSanitizer build catches any read past it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fuzz {

// Mutants per seed: QV_FUZZ_ITERATIONS, or aDefault.
int Iterations(int aDefault = 3000);

// The bytes in a heap block of exactly their size.
struct ExactBlock {
  explicit ExactBlock(const std::string& aBytes);
  std::size_t size;
  std::unique_ptr<uint8_t[]> data;
};

// Flips, extreme values, cuts, repeats and insertions of aSeed's bytes,
// favouring aSpecial: the characters the reader under test cares about.
std::string Mutate(const std::string& aSeed, std::mt19937& aRandom, std::string_view aSpecial);

// Runs aRead over every prefix of every seed and over mutants (random
// numbers seeded with aRandomSeed, so a run repeats); only the suite's own
// errors may leave aRead.
void Hammer(const std::vector<std::string>& aSeeds, std::string_view aSpecial, std::uint32_t aRandomSeed,
            const std::function<void(const uint8_t*, std::size_t)>& aRead);

} // namespace qv::fuzz
