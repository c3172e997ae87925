#pragma once
// A catalogue of real fonts for the printing tests: corpus files in a
// library folder of the test's own, indexed by the real service, and the
// client modules printing works with (settings, tags, summaries, previews,
// the private font cache and the font grabber) connected to it.
#include "desktop/client/glyphwarden/changenotifier.h"
#include "desktop/client/glyphwarden/fontcache.h"
#include "desktop/client/glyphwarden/fontgrabber.h"
#include "desktop/client/glyphwarden/previewgenerator.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/glyphwarden/summarygenerator.h"
#include "desktop/client/glyphwarden/tagmanager.h"
#include "desktop/client/tests/fontdata/catalogue_fixture.h"
#include "desktop/client/types/basicfontinfo.h"
#include "foundation/rtl/unicode.h"
#include "testing/run_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qv::desktop::printing_testing {

using testing::Catalogue;
using testing::CatalogueCount;
using testing::ClientHost;
using testing::CorpusFont;
using testing::FontCatalogue;
using testing::SpinUntil;
using testing::Units;

inline CorpusFont Noto(const char* aFile) {
  static std::list<std::string> sPaths;  // stable: the entries keep their address
  sPaths.push_back(std::string("usr/share/fonts/truetype/noto/") + aFile);
  return {"fonts-noto-core", sPaths.back().c_str()};
}
inline CorpusFont DejaVu(const char* aFile) {
  static std::list<std::string> sPaths;  // stable: the entries keep their address
  sPaths.push_back(std::string("usr/share/fonts/truetype/dejavu/") + aFile);
  return {"fonts-dejavu-core", sPaths.back().c_str()};
}
inline const CorpusFont kWqyTtc{"fonts-wqy-microhei", "usr/share/fonts/truetype/wqy/wqy-microhei.ttc"};
inline const CorpusFont kInter{"fonts-inter-variable", "usr/share/fonts/truetype/inter-vf/Inter.var.ttf"};

// 25 fonts: DejaVu, Noto core, a collection of two faces, a Type 1 pair and
// two variable fonts.
inline std::vector<CorpusFont> TwentyFiveFonts() {
  std::vector<CorpusFont> fonts;
  for (const char* file : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf",
                           "DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf"})
    fonts.push_back(DejaVu(file));
  for (const char* file : {"NotoSans-Regular.ttf", "NotoSans-Bold.ttf", "NotoSans-Italic.ttf", "NotoSans-BoldItalic.ttf",
                           "NotoSerif-Regular.ttf", "NotoSerif-Bold.ttf", "NotoSerif-Italic.ttf",
                           "NotoSerif-BoldItalic.ttf", "NotoSansArmenian-Regular.ttf", "NotoSansArmenian-Bold.ttf",
                           "NotoSansGeorgian-Regular.ttf", "NotoSansGeorgian-Bold.ttf", "NotoSansHebrew-Regular.ttf",
                           "NotoSansHebrew-Bold.ttf"})
    fonts.push_back(Noto(file));
  fonts.push_back(kWqyTtc);
  fonts.push_back(testing::kTimesPfb);
  fonts.push_back(testing::kTimesPfm);
  fonts.push_back(testing::kKarla);
  fonts.push_back(kInter);
  return fonts;
}

// Small character sets, so that every page of them can be printed quickly.
inline std::vector<CorpusFont> TwelveSmallFonts() {
  std::vector<CorpusFont> fonts;
  for (const char* file :
       {"NotoSansAvestan-Regular.ttf", "NotoSansBassaVah-Regular.ttf", "NotoSansBatak-Regular.ttf",
        "NotoSansBuginese-Regular.ttf", "NotoSansBuhid-Regular.ttf", "NotoSansCarian-Regular.ttf",
        "NotoSansCypriot-Regular.ttf", "NotoSansElymaic-Regular.ttf", "NotoSansGothic-Regular.ttf",
        "NotoSansHanunoo-Regular.ttf", "NotoSansHatran-Regular.ttf", "NotoSansKayahLi-Regular.ttf"})
    fonts.push_back(Noto(file));
  return fonts;
}

struct PrintModules {
  TGlyphwardenClientModuleList list;
  TGlyphwardenSettings* settings = list.Add(std::make_unique<TGlyphwardenSettings>());
  TGlyphwardenChangeNotifier* notifier = list.Add(std::make_unique<TGlyphwardenChangeNotifier>());
  TGlyphwardenTagManager* tags = list.Add(std::make_unique<TGlyphwardenTagManager>(*notifier));
  TGlyphwardenPreviewGenerator* previews = list.Add(std::make_unique<TGlyphwardenPreviewGenerator>());
  TGlyphwardenSummaryGenerator* summaries = list.Add(std::make_unique<TGlyphwardenSummaryGenerator>());
  TGlyphwardenFontCache* cache = list.Add(std::make_unique<TGlyphwardenFontCache>(previews));
  TGlyphwardenFontGrabber* grabber = list.Add(std::make_unique<TGlyphwardenFontGrabber>(cache, summaries));
};

// The catalogue's available fonts as the font list hands them over, sorted
// by family and full name (the print order).
inline TBasicFontList CatalogueFonts() {
  const std::string rows = Catalogue(
      "SELECT F.id, F.collection_id, D.fonttype_id, D.weight, D.italic, IFNULL(A.name, ''), D.fullfontname "
      "FROM fonts AS F JOIN fonts_data AS D ON D.font_id = F.id LEFT JOIN families AS A ON A.id = D.family_id "
      "WHERE F.available = 'Y' ORDER BY A.name, D.fullfontname");
  TBasicFontList fonts;
  std::istringstream lines(rows);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cells;
    std::size_t from = 0;
    for (std::size_t bar; (bar = line.find('|', from)) != std::string::npos; from = bar + 1)
      cells.push_back(line.substr(from, bar - from));
    cells.push_back(line.substr(from));
    if (cells.size() < 7)
      continue;
    auto font = std::make_unique<TBasicFontInfo>();
    font->fFontId = std::stoi(cells[0]);
    font->fCollectionId = std::stoi(cells[1]);
    font->fFontType = static_cast<TFontType>(std::stoi(cells[2]) % 128);
    font->fWeight = cells[3].empty() ? 400 : std::stoi(cells[3]);
    font->fIsItalic = cells[4] == "Y";
    font->fFamilyName = Utf8ToUtf16(cells[5]);
    font->fFullFontName = Utf8ToUtf16(cells[6]);
    fonts.push_back(std::move(font));
  }
  return fonts;
}

inline TBasicFontList FirstFonts(const TBasicFontList& aFonts, std::size_t aCount) {
  TBasicFontList fonts;
  for (std::size_t i = 0; i < aFonts.size() && i < aCount; ++i)
    fonts.push_back(std::make_unique<TBasicFontInfo>(*aFonts[i]));
  return fonts;
}

// pdfinfo's value of one field ("Pages", "Title").
inline std::string PdfInfo(const std::filesystem::path& aFile, const std::string& aField) {
  const std::string info = qv::testing::RunProgram({"pdfinfo", aFile.string()});
  std::istringstream lines(info);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(aField + ":", 0) == 0) {
      std::string value = line.substr(aField.size() + 1);
      value.erase(0, value.find_first_not_of(' '));
      return value;
    }
  return {};
}

inline std::string PdfText(const std::filesystem::path& aFile) {
  return qv::testing::RunProgram({"pdftotext", "-layout", aFile.string(), "-"});
}

} // namespace qv::desktop::printing_testing
