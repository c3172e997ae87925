#pragma once
// A catalogue of real fonts for the font data tests: corpus files copied
// into a library folder of the test's own, the service started on it and
// left running once the folder is indexed, and a client host connected with
// the test's modules.
#include "../client_host.h"
#include "desktop/client/utils/guisync.h"
#include "testing/corpus.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qv::desktop::testing {

struct CorpusFont {
  const char* package;
  const char* path;
};

inline const CorpusFont kDejaVuSans{"fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};
inline const CorpusFont kKarla{"fonts-karla", "usr/share/fonts/truetype/karla-variable/Karla[wght].ttf"};
inline const CorpusFont kCantarell{"pango1.0-tests", "usr/libexec/installed-tests/pango/fonts/Cantarell-VF.otf"};
inline const CorpusFont kTimesPfb{"texlive-fonts-recommended",
                                  "usr/share/texlive/texmf-dist/fonts/type1/urw/times/utmr8a.pfb"};
inline const CorpusFont kTimesPfm{"texlive-fonts-recommended",
                                  "usr/share/texlive/texmf-dist/fonts/type1/urw/times/utmr8a.pfm"};

inline std::int64_t CatalogueCount(const std::string& aSQL) {
  const std::string rows = Catalogue(aSQL);
  return rows.empty() ? -1 : std::stoll(rows);
}

// The collection of a file of the library folder (by file name).
inline std::int32_t CollectionOf(const std::string& aFileName) {
  return static_cast<std::int32_t>(CatalogueCount(
      "SELECT collection_id FROM resources WHERE parent_id = -1 AND file_name || file_extension = '" + aFileName +
      "'"));
}

// The service on a library folder of the given corpus fonts. Missing corpus
// files leave Ready() false (the test skips).
class FontCatalogue {
public:
  explicit FontCatalogue(const std::vector<CorpusFont>& aFonts) {
    fFolder = qv::testing::ScratchDir("fontcatalogue") / "fonts";
    std::filesystem::create_directories(fFolder);
    for (const CorpusFont& font : aFonts) {
      const std::filesystem::path source = qv::testing::CorpusFile(font.package, font.path);
      if (source.empty())
        return;
      std::filesystem::copy_file(source, fFolder / source.filename(),
                                 std::filesystem::copy_options::overwrite_existing);
    }
    fHaveCorpus = true;
  }

  bool HaveCorpus() const { return fHaveCorpus; }
  const std::filesystem::path& Folder() const { return fFolder; }

  // The first start makes the databases; the folder is recorded while the
  // service is stopped, then indexed at the next start.
  bool Start() {
    if (!fService.Start())
      return false;
    if (!SpinUntil([] { return std::filesystem::exists(CataloguePath()); }))
      return false;
    if (!fService.Stop())
      return false;
    Catalogue("INSERT INTO library (path, flags, provider, forcerefresh, interval) VALUES ('" + fFolder.string() +
              "/', 2, 'F', 'Y', 0)");
    if (!fService.Start())
      return false;
    return SpinUntil(
        [] {
          return CatalogueCount("SELECT COUNT(*) FROM library WHERE forcerefresh = 'N' AND (flags & 7680) = 0 AND "
                                "refreshed > 0") == 1;
        },
        std::chrono::seconds(120));
  }

  static std::filesystem::path CataloguePath() {
    return platform::CommonAppDataDir() / "Quorvane Lettermill" / "data" / "fonts.db3";
  }

private:
  std::filesystem::path fFolder;
  bool fHaveCorpus = false;
  ServiceProgram fService;
};

} // namespace qv::desktop::testing

// Skips the test (fails it when the corpus is required) without the corpus.
#define QV_REQUIRE_CATALOGUE_CORPUS(aCatalogue) \
  if (!(aCatalogue).HaveCorpus())               \
  QV_CORPUS_MISSING("the catalogue's fonts")
