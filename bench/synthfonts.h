#pragma once
// Small, valid TrueType fonts made on the spot for the benchmarks that need
// a library folder of many thousands of fonts: each font has three glyphs
// (.notdef, space, "A"), its own family and style names, weight, width,
// italic flag and vendor, so that no two are alike.
#include <cstdint>
#include <filesystem>
#include <string>

namespace qv::bench {

// The bytes of synthetic font number aIndex (0 and up); the same index gives
// the same bytes.
std::string SyntheticFont(int aIndex);

// Writes aCount synthetic fonts below aFolder, a thousand to a subfolder;
// the number written.
int WriteSyntheticFonts(const std::filesystem::path& aFolder, int aCount);

} // namespace qv::bench
