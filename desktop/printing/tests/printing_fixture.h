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

#include "desktop/client/utils/guisync.h"
#include "desktop/printing/forms/printprogress.h"
#include "desktop/printing/forms/printpreview/renderers.h"
#include "desktop/printing/forms/printsettings.h"
#include "desktop/printing/preview.h"
#include "testing/temp_root.h"

#include <QPageSize>

namespace qv::desktop::printing_testing {

// The service on a library folder of the given fonts, the modules connected,
// and a print preview component whose printer writes PDF files into a
// folder of the test's own.
class PrintingFixture {
public:
  explicit PrintingFixture(const std::vector<CorpusFont>& aFonts) : fCatalogue(aFonts) {}
  ~PrintingFixture() {
    fPreview.reset();
    if (fHost)
      fHost->Disconnect();
  }

  bool HaveCorpus() const { return fCatalogue.HaveCorpus(); }

  // Starts and indexes; false (with a failure) when it cannot.
  bool Start() {
    if (!fCatalogue.Start())
      return false;
    fHost = std::make_unique<ClientHost>(fModules.list);
    if (!fHost->Connect() || !fModules.list.TakeFailures().empty())
      return false;
    if (!SpinUntil([&] { return fModules.settings->SettingsLoaded(); }))
      return false;
    fFonts = CatalogueFonts();
    fOutput = qv::testing::ScratchDir("printed");
    QPrinter& printer = preview::Printer();
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString((fOutput / "out.pdf").string()));
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setCopyCount(1);
    fPreview = std::make_unique<preview::TPrintPreview>();
    fPreview->GetPrinterOptions();
    return true;
  }

  forms::TPrintingContext Context() const {
    forms::TPrintingContext context;
    context.Settings = fModules.settings;
    context.FontGrabber = fModules.grabber;
    return context;
  }

  // The content rectangle of the default margins.
  QRect ContentBounds(double aMargin = 20.0) const {
    QRect bounds = fPreview->PageBounds();
    const int m = static_cast<int>(aMargin * 100);
    return bounds.adjusted(m, m, -m, -m);
  }

  struct TPrintResult {
    bool Finished = false;
    std::string Error;
    int Total = 0;
    int Printed = 0;
  };

  // Prints the renderer's pages through the print thread, as the progress
  // window does, and waits for its end.
  TPrintResult Print(forms::TPreviewFonts& aRenderer, int aMaxPages, int aStart = -1, int aEnd = -1, int aCopies = 1,
                     bool aCollate = true) {
    TPrintResult result;
    bool ended = false;
    forms::TPrintProgressThread thread(*fPreview, aMaxPages, aCollate, aCopies, aEnd, aStart, aRenderer);
    thread.OnFinished = [&](TObjectEx*) {
      result.Finished = true;
      ended = true;
    };
    thread.OnPrintError = [&](TObjectEx*, const std::string& aMessage) {
      result.Error = aMessage;
      ended = true;
    };
    thread.OnPagePrinted = [&](TObjectEx*, int, int aPrinted, int aTotal) {
      result.Printed = aPrinted;
      result.Total = aTotal;
    };
    thread.Start();
    EXPECT_TRUE(SpinUntil([&] { return ended; }, std::chrono::seconds(120)));
    thread.WaitFor(60000);
    return result;
  }

  // The PDF files printed, by name.
  std::vector<std::filesystem::path> Printed() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(fOutput))
      if (entry.path().extension() == ".pdf")
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
  }

  TGuiSynchronizeHook fHook;
  Units fUnits;
  FontCatalogue fCatalogue;
  PrintModules fModules;
  std::unique_ptr<ClientHost> fHost;
  TBasicFontList fFonts;
  std::filesystem::path fOutput;
  std::unique_ptr<preview::TPrintPreview> fPreview;
};

} // namespace qv::desktop::printing_testing
