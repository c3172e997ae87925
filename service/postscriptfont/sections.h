#pragma once
// A PostScript Type 1 font's two files travel inside the service as one
// paired path: the metrics (PFM) file, "|", the outline (PFB) file. These
// convert between that form and the Type 1 Fonts registry value.
#include <string>
#include <vector>

namespace qv {

bool SplitPairedPath(const std::string& aPairedPath, std::string& aFirst, std::string& aSecond);

// Registry multi-string ("T", metrics, outline; or just the two files) to a
// paired path (or only the metrics file without `aBoth`).
bool Type1RegValueToPairedPath(const std::vector<std::string>& aStrings, std::string& aPath, bool aBoth);

bool PairedPathToType1RegValue(const std::string& aPairedPath, std::vector<std::string>& aStrings);

} // namespace qv
