/*
 * Converts between a Type 1 font's registry strings and its paired path, dropping the fonts folder
 * on the way into the registry and putting it back on the way out.
 */
#include "service/postscriptfont/sections.h"

#include "foundation/ncl/system.h"

namespace qv {

bool Type1RegValueToPairedPath(const std::vector<std::string>& aStrings, std::string& aPath, bool aBoth) {
  size_t first;
  // Three strings count only when the first is "T" or "t"; then the metrics file is at index 1.
  if (aStrings.size() == 2)
    first = 0;
  else if (aStrings.size() == 3 && (aStrings[0] == "T" || aStrings[0] == "t"))
    first = 1;
  else
    return false;
  aPath = TSystemUtils::IncludeFontsFolder(aStrings[first]);
  if (aBoth)
    aPath += "|" + TSystemUtils::IncludeFontsFolder(aStrings[first + 1]);
  return true;
}

bool PairedPathToType1RegValue(const std::string& aPairedPath, std::vector<std::string>& aStrings) {
  std::string first, second;
  if (!SplitPairedPath(aPairedPath, first, second))
    return false;
  aStrings.clear();
  aStrings.push_back("T");
  aStrings.push_back(TSystemUtils::ExcludeFontsFolder(first));
  aStrings.push_back(TSystemUtils::ExcludeFontsFolder(second));
  return true;
}

} // namespace qv
