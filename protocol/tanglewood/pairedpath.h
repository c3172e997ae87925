#pragma once
// A font made of two files (a PostScript Type 1 font's metrics and outline
// files) is named by one path: the two full paths joined by "|".
#include <string>

namespace qv {

// Splits a path with exactly one "|" into its two files (true); any other
// path is the first file alone and the second is empty (false).
bool SplitPairedPath(const std::string& aPairedPath, std::string& aFirst, std::string& aSecond);

} // namespace qv
