#pragma once
// Small texts the font list's neighbours show: durations, dotted version
// comparisons and texts cut with an ellipsis.
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::desktop {

// "1 day and 2 hours", "3 minutes and 0 seconds", "59 seconds"; empty for 0 or less.
std::string SecondsToDurationText(std::int64_t aSeconds);
// Part by part as numbers over the shorter list of parts (a part that is no
// number counts as -1): -1, 0 or 1.
int CompareVersionStrings(std::string_view aA, std::string_view aB);
// Texts longer than aMaxLength characters (UTF-16 units) keep their first
// aMaxLength - 3, less trailing blanks and control characters, then "...".
std::string TruncateWithEllipsis(std::string_view aText, int aMaxLength);

} // namespace qv::desktop
