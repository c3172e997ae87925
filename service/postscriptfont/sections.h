#pragma once
// The sections of a PostScript Type 1 font's metrics file, and the paired
// path: a Type 1 font's two files travel inside the service as the metrics
// (PFM) file, "|", the outline (PFB) file. The paired-path operations
// convert between that form and the Type 1 Fonts registry value.
#include "protocol/tanglewood/pairedpath.h"

#include <string>
#include <vector>

namespace qv {

class TFontIntegrity;
class TPointerStream;

// One section of a metrics file, read into the font's findings list.
class TPostScriptFontSection {
public:
  explicit TPostScriptFontSection(TFontIntegrity& aIntegrity) : fIntegrity(aIntegrity) {}
  virtual ~TPostScriptFontSection() = default;
  TPostScriptFontSection(const TPostScriptFontSection&) = delete;
  TPostScriptFontSection& operator=(const TPostScriptFontSection&) = delete;

  virtual void LoadFromStream(TPointerStream& aStream) = 0;

protected:
  TFontIntegrity& fIntegrity;
};

// Registry multi-string ("T", metrics, outline; or just the two files) to a
// paired path (or only the metrics file without `aBoth`).
bool Type1RegValueToPairedPath(const std::vector<std::string>& aStrings, std::string& aPath, bool aBoth);

bool PairedPathToType1RegValue(const std::string& aPairedPath, std::vector<std::string>& aStrings);

} // namespace qv
