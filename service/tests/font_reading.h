#pragma once
// Reads font bytes the way the indexer does: format by content, load (both
// files of a Type 1 font), extraction; an error ends the reading and the
// findings stay with the format object.
#include "foundation/streams/pointerstream.h"
#include "service/fontformatinformation.h"
#include "service/fontformats.h"
#include "service/fontformats/postscript.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace qv::fixtures {

// LC_ALL for one scope: the language of the names the readers pick.
class ScopedLocale {
public:
  explicit ScopedLocale(const char* aName) {
    if (const char* old = std::getenv("LC_ALL")) {
      fOld = old;
      fHad = true;
    }
    setenv("LC_ALL", aName, 1);
  }
  ~ScopedLocale() {
    if (fHad)
      setenv("LC_ALL", fOld.c_str(), 1);
    else
      unsetenv("LC_ALL");
  }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

private:
  std::string fOld;
  bool fHad = false;
};

// The findings as "[W] text" lines.
inline std::vector<std::string> Findings(const TFontIntegrity& aIntegrity) {
  std::vector<std::string> lines;
  for (const auto& item : aIntegrity.Items())
    lines.push_back(item->IssueToString());
  return lines;
}

struct ReadResult {
  std::unique_ptr<TFontFormat> font;
  std::unique_ptr<TFontFormatInformation> info;
  std::string error;  // the text of the error that ended the reading

  std::vector<std::string> Findings() const { return fixtures::Findings(font->Integrity()); }
  template <class T>
  T& Info() const {
    return dynamic_cast<T&>(*info);
  }
};

inline ReadResult ReadFont(const std::string& aBytes, TFontFormatClassRef aFormat = nullptr,
                           const std::string& aSecondFile = {}, TFontFormatLoadFlags aFlags = {lfCharacterCount},
                           bool aNormalize = true) {
  ReadResult r;
  const uint8_t none = 0;
  TPointerStream stream(aBytes.empty() ? &none : reinterpret_cast<const uint8_t*>(aBytes.data()),
                        static_cast<uint32_t>(aBytes.size()));
  if (!aFormat)
    aFormat = TFontFormats::FindSuitableFormat(stream);
  if (!aFormat)
    return r;
  r.font = aFormat->Create();
  try {
    r.info = TFontFormatInformationFactory::CreateInstance(aFormat->ClassName);
    r.font->LoadFromStream(stream, 0, aFlags);
    if (aFormat == &TPostScriptFont::Class)
      r.font->LoadFromMemory(aSecondFile.data(), static_cast<uint32_t>(aSecondFile.size()), 1, aFlags);
    r.info->ExtractFromFont(*r.font);
    if (aNormalize)
      r.info->Normalize();
  } catch (const EFontIntegrityException& e) {
    r.error = e.Message();
  }
  return r;
}

} // namespace qv::fixtures
