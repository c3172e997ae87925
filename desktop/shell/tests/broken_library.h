#pragma once
// The real service on two library folders of the test's own: a copy of the
// corpus's DejaVu folder and a folder of files the service rejects (an
// empty font, text named as a font, a metrics file without its outline
// file and the malformed fonts of fonts-dclfonts). It is left running once
// both folders are indexed.
#include "desktop/client/tests/client_host.h"
#include "testing/corpus.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qv::glyphwarden::testing {

class BrokenLibrary {
public:
  static constexpr const char* kDejaVu = "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  static constexpr const char* kDclFonts = "usr/share/fonts/truetype/dclfonts/DCLMarker-Bold.ttf";
  static constexpr const char* kTimesPfm = "usr/share/texlive/texmf-dist/fonts/type1/urw/times/utmb8a.pfm";

  BrokenLibrary() {
    namespace fs = std::filesystem;
    const fs::path root = qv::testing::ScratchDir("brokenlibrary");
    fGood = root / "dejavu";
    fBroken = root / "broken";
    const fs::path dejavu = qv::testing::CorpusFile("fonts-dejavu-core", kDejaVu);
    const fs::path dcl = qv::testing::CorpusFile("fonts-dclfonts", kDclFonts);
    const fs::path pfm = qv::testing::CorpusFile("texlive-fonts-recommended", kTimesPfm);
    if (dejavu.empty() || dcl.empty() || pfm.empty())
      return;
    // The corpus's folders, whole.
    fs::copy(dejavu.parent_path(), fGood, fs::copy_options::recursive);
    fs::create_directories(fBroken);
    fs::copy(dcl.parent_path(), fBroken, fs::copy_options::recursive);
    fs::copy_file(pfm, fBroken / "lonely.pfm");
    std::ofstream(fBroken / "empty.ttf").close();
    std::ofstream(fBroken / "words.ttf") << "this is no font at all, only words";
    fHaveCorpus = true;
  }

  bool HaveCorpus() const { return fHaveCorpus; }
  const std::filesystem::path& GoodFolder() const { return fGood; }
  const std::filesystem::path& BrokenFolder() const { return fBroken; }
  // The broken folder's files, by name.
  std::vector<std::string> BrokenFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(fBroken))
      names.push_back(entry.path().filename().string());
    return names;
  }

  // The first start makes the databases; the folders are recorded while the
  // service is stopped, then indexed at the next start.
  bool Start() {
    using desktop::testing::Catalogue;
    using desktop::testing::SpinUntil;
    if (!fService.Start())
      return false;
    if (!SpinUntil([] { return std::filesystem::exists(CataloguePath()); }))
      return false;
    if (!fService.Stop())
      return false;
    for (const std::filesystem::path& folder : {fGood, fBroken})
      Catalogue("INSERT INTO library (path, flags, provider, forcerefresh, interval) VALUES ('" + folder.string() +
                "/', 2, 'F', 'Y', 0)");
    if (!fService.Start())
      return false;
    return SpinUntil(
        [] {
          return Catalogue("SELECT COUNT(*) FROM library WHERE forcerefresh = 'N' AND (flags & 7680) = 0 AND "
                           "refreshed > 0") == "2\n";
        },
        std::chrono::seconds(120));
  }

  static std::filesystem::path CataloguePath() {
    return platform::CommonAppDataDir() / "Quorvane Lettermill" / "data" / "fonts.db3";
  }

private:
  std::filesystem::path fGood, fBroken;
  bool fHaveCorpus = false;
  desktop::testing::ServiceProgram fService;
};

} // namespace qv::glyphwarden::testing

// Skips the test (fails it when the corpus is required) without the corpus.
#define QV_REQUIRE_BROKEN_LIBRARY(aLibrary) \
  if (!(aLibrary).HaveCorpus())             \
  QV_CORPUS_MISSING("the broken library's fonts")
