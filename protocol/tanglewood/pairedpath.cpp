/*
 * Cuts a path at its bar if it has exactly one: "a|b" gives "a" and "b", while "a|b|c" stays whole
 * in aFirst.
 */
#include "protocol/tanglewood/pairedpath.h"

namespace qv {

bool SplitPairedPath(const std::string& aPairedPath, std::string& aFirst, std::string& aSecond) {
  size_t bar = aPairedPath.find('|');
  if (bar != std::string::npos && aPairedPath.find('|', bar + 1) == std::string::npos) {
    // aPairedPath is read again for the second half, so aFirst must not be the same string.
    aFirst = aPairedPath.substr(0, bar);
    aSecond = aPairedPath.substr(bar + 1);
    return true;
  }
  aFirst = aPairedPath;
  aSecond.clear();
  return false;
}

} // namespace qv
