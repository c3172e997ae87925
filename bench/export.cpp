// How fast the font list's exports run against the real service: the HTML
// export of every font of the test corpus with its previews, as the wizard
// runs it (the font list's command, the generator on its progress worker
// under the progress dialog), and a listing of 1,000 fonts printed to PDF by
// the print job of the font listing pages (the print preview window
// initialised without being shown, as a direct print does, then the print
// thread under its progress window, QPrinter::PdfFormat, one print job).
// Beside each, in the same run, plain QPainter drawing the same texts in the
// same fonts: the previews into PNG files of the same size, the listing onto
// a QPdfWriter with the same page geometry; the baseline loads each font
// file itself (QFontDatabase::addApplicationFontFromData of its bytes, one
// file at a time, all removed once the clock has stopped, as the export's
// fonts stay in the private font cache until it is emptied; each removal
// makes Qt read its whole font database again at the next use). Prints both
// times of each run and their ratio, then the medians over the runs; goal
// 1.5x.
//
// The service program runs as a service (the service control stand-in, a
// machine root of its own) on one library folder: the corpus fonts (sfnt
// fonts and Type 1 pairs, as hard links) and 1,000 small synthetic TrueType
// fonts (bench/synthfonts), which make the listing. The client library and
// the client modules the exports work with (settings, tags, summaries,
// previews, the private font cache, the font grabber) are the program's.
// Every run starts with the private font cache emptied, so that each
// export loads its fonts anew.
//
//   export-bench [--runs N] [--listing N] [--only export|listing] [--keep DIR] [CORPUS_DIR]
//
// --keep copies the last run's web collection and PDF file into DIR (to
// compare the output of two builds), and the baseline's beside them.
#include "bench/synthfonts.h"
#include "bench/timedrun.h"
#include "desktop/dialogs/progress.h"
#include "desktop/export/forms/htmlexport.h"
#include "desktop/export/glyphwarden/htmlgenerator.h"
#include "desktop/printing/forms/printpreview.h"
#include "desktop/printing/forms/printpreview/renderers.h"
#include "desktop/printing/printcommands.h"
#include "desktop/printing/tests/printing_fixture.h"
#include "foundation/utils/colors.h"
#include "testing/corpus.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QImage>
#include <QLineEdit>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace qv;
using namespace qv::desktop;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point aFrom) { return std::chrono::duration<double>(Clock::now() - aFrom).count(); }

double Median(std::vector<double> aValues) {
  if (aValues.empty())
    return 0;
  std::sort(aValues.begin(), aValues.end());
  const std::size_t n = aValues.size();
  return n % 2 == 1 ? aValues[n / 2] : (aValues[n / 2 - 1] + aValues[n / 2]) / 2;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Every corpus font linked into aFolder (package folders kept, so that a
// Type 1 font's metrics and outlines stay together); the number linked.
int LinkCorpus(const fs::path& aCorpus, const fs::path& aFolder) {
  const std::vector<qv::bench::Font> fonts = qv::bench::CorpusFonts(aCorpus);
  const auto link = [&](const fs::path& aSource) {
    const fs::path target = aFolder / fs::relative(aSource, aCorpus);
    fs::create_directories(target.parent_path());
    std::error_code ec;
    fs::create_hard_link(aSource, target, ec);
    if (ec)
      fs::copy_file(aSource, target, fs::copy_options::overwrite_existing);
  };
  for (const qv::bench::Font& font : fonts) {
    link(font.main);
    if (!font.outline.empty())
      link(font.outline);
  }
  return static_cast<int>(fonts.size());
}

// One catalogued font: what the font list hands over, and what the
// baseline needs to draw it itself.
struct TBenchFont {
  TBasicFontInfo Info;
  std::string GeneratedName;  // family and style, as "{Font_Name}" gives it
  std::string Style;
  int Glyphs = 0;
  int FileIndex = 0;
  fs::path File;  // the outline file for a Type 1 font
};

fs::path CataloguePath() { return platform::CommonAppDataDir() / "Quorvane Lettermill" / "data" / "fonts.db3"; }

std::string Query(const std::string& aSQL) {
  int code = 0;
  const std::string rows = qv::testing::RunProgram(
      {"sqlite3", "-separator", "\x1f", "-cmd", ".timeout 30000", CataloguePath().string(), aSQL}, &code);
  return code == 0 ? rows : std::string();
}

// The catalogue's available fonts in print order (family, then full name;
// fonts of one name by file and face, so that two runs list them alike).
std::vector<TBenchFont> CatalogueFonts() {
  const std::string rows = Query(
      "SELECT F.id, F.collection_id, D.fonttype_id, D.weight, D.italic, IFNULL(A.name, ''), D.fullfontname, "
      "D.style, D.glyphs, D.file_index, P.path, R.file_name || R.file_extension FROM fonts AS F JOIN fonts_data AS D ON D.font_id = "
      "F.id LEFT JOIN families AS A ON A.id = D.family_id JOIN resources AS R ON R.collection_id = F.collection_id "
      "AND R.parent_id = -1 JOIN resource_paths AS P ON P.id = R.file_path_id WHERE F.available = 'Y' "
      "ORDER BY A.name, D.fullfontname, P.path, R.file_name, R.file_extension, D.file_index");
  std::vector<TBenchFont> fonts;
  std::istringstream lines(rows);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cells;
    std::size_t from = 0;
    for (std::size_t bar; (bar = line.find('\x1f', from)) != std::string::npos; from = bar + 1)
      cells.push_back(line.substr(from, bar - from));
    cells.push_back(line.substr(from));
    if (cells.size() < 12)
      continue;
    TBenchFont font;
    font.Info.fFontId = std::stoi(cells[0]);
    font.Info.fCollectionId = std::stoi(cells[1]);
    font.Info.fFontType = static_cast<TFontType>(std::stoi(cells[2]) % 128);
    font.Info.fWeight = cells[3].empty() ? 400 : std::stoi(cells[3]);
    font.Info.fIsItalic = cells[4] == "Y";
    font.Info.fFamilyName = Utf8ToUtf16(cells[5]);
    font.Info.fFullFontName = Utf8ToUtf16(cells[6]);
    font.GeneratedName = cells[5] + " " + cells[7];
    font.Style = cells[7];
    font.Glyphs = std::stoi(cells[8]);
    font.FileIndex = std::stoi(cells[9]);
    font.File = fs::path(cells[10]) / cells[11];
    std::string ext = font.File.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".pfm")
      font.File.replace_extension(".pfb");
    fonts.push_back(std::move(font));
  }
  return fonts;
}

TBasicFontList FontList(const std::vector<TBenchFont>& aFonts) {
  TBasicFontList list;
  for (const TBenchFont& font : aFonts)
    list.push_back(std::make_unique<TBasicFontInfo>(font.Info));
  return list;
}

// The fonts of aFonts grouped by file, in the order the files first come.
std::vector<std::vector<const TBenchFont*>> ByFile(const std::vector<TBenchFont>& aFonts) {
  std::vector<std::vector<const TBenchFont*>> groups;
  std::map<fs::path, std::size_t> index;
  for (const TBenchFont& font : aFonts) {
    const auto [at, added] = index.emplace(font.File, groups.size());
    if (added)
      groups.emplace_back();
    groups[at->second].push_back(&font);
  }
  return groups;
}

QByteArray FileBytes(const fs::path& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string data = bytes.str();
  return QByteArray(data.data(), static_cast<qsizetype>(data.size()));
}

// The face of a font of a loaded file: the family Qt found for its index
// in the file, its style by name (the faces of one family loaded together
// are told apart by it), weight and slant.
QFont LoadedFace(const QStringList& aFamilies, const TBenchFont& aFont, int aPixels, bool aAntialiased) {
  const QString family =
      aFamilies.isEmpty() ? QString() : aFamilies[std::min<qsizetype>(aFont.FileIndex, aFamilies.size() - 1)];
  QFont face(family);
  face.setStyleName(QString::fromStdString(aFont.Style));
  face.setPixelSize(std::max(1, aPixels));
  face.setWeight(static_cast<QFont::Weight>(std::clamp(aFont.Info.fWeight > 0 ? aFont.Info.fWeight : 400, 1, 1000)));
  face.setItalic(aFont.Info.fIsItalic);
  face.setStyleStrategy(aAntialiased ? QFont::StyleStrategy(QFont::PreferAntialias | QFont::NoFontMerging)
                                     : QFont::NoFontMerging);
  return face;
}

// ---- the HTML export ------------------------------------------------------

struct TExportOutcome {
  double Seconds = 0;
  bool Completed = false;
  std::string Failure;
  std::size_t Previews = 0;
};

// The wizard's choices a user makes here: the output folder, no browser;
// everything else as the wizard has it.
TExportOutcome RealExport(TGlyphwardenSettings* aSettings, TGlyphwardenFontGrabber* aGrabber,
                          const std::vector<TBenchFont>& aFonts, const fs::path& aOutput) {
  TExportOutcome outcome;
  forms::THTMLExportContext context;
  context.Settings = aSettings;
  context.FontGrabber = aGrabber;
  context.RunWizard = [&](forms::TExportHTMLForm& aWizard) {
    aWizard.rbRangeAllFonts->setChecked(true);
    aWizard.edFolderOutput->setText(QString::fromStdString(aOutput.string()));
    aWizard.cbUseDefaultTemplate->setChecked(true);
    aWizard.cbOverwriteFiles->setChecked(true);
    aWizard.cbOpenMainPage->setChecked(false);
    return aWizard.ValidationError().empty();
  };
  context.RunProgress = [&](QDialog& aDialog) {
    auto& dialog = static_cast<dialogs::TProgressDialog&>(aDialog);
    // A failed worker leaves the dialog open with its text: taken, closed.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &dialog, [&] {
      threading::TProgressThreadEx* worker = dialog.Thread();
      if (worker->FinishedState() == threading::tfError && outcome.Failure.empty()) {
        outcome.Failure = worker->FinishedText();
        dialog.btnCancel->click();
      }
    });
    watch.start(50);
    const int result = dialog.exec();
    outcome.Completed = result == QDialog::Accepted && dialog.Thread()->FinishedState() == threading::tfCompleted;
    return result;
  };
  context.ShowError = [&](const std::string& aText) { outcome.Failure = aText; };
  const auto start = Clock::now();
  forms::ShowHTMLExport(context, 0, [&](bool, TBasicFontList& aList) { aList = FontList(aFonts); });
  outcome.Seconds = Seconds(start);
  std::error_code ec;
  for (auto it = fs::directory_iterator(aOutput / "images" / "fonts", ec); it != fs::directory_iterator(); ++it)
    ++outcome.Previews;
  return outcome;
}

// Each font file loaded, its fonts' previews drawn as the generator draws
// them (the same size, margins, colours and transparency), saved as PNG;
// the fonts are removed after the clock stops.
TExportOutcome BaselineExport(const std::vector<TBenchFont>& aFonts, const fs::path& aOutput) {
  constexpr int kWidth = 740, kHeight = 80, kFontSize = 36, kLeftMargin = 12;
  TExportOutcome outcome;
  fs::create_directories(aOutput);
  const std::uint32_t background = ResolveColor(forms::TExportHTMLForm::kColorWindow);
  const QColor paper(ColorRed(background), ColorGreen(background), ColorBlue(background));
  const QColor ink(Qt::black);
  std::vector<int> loaded;
  const auto start = Clock::now();
  int number = 0;
  for (const auto& file : ByFile(aFonts)) {
    const int id = QFontDatabase::addApplicationFontFromData(FileBytes(file.front()->File));
    if (id >= 0)
      loaded.push_back(id);
    const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
    for (const TBenchFont* font : file) {
      QImage bitmap(kWidth, kHeight, QImage::Format_ARGB32);
      bitmap.fill(paper);
      QRect text(2, 1, kWidth - 4, kHeight - 2);
      text.setLeft(text.left() + kLeftMargin);
      text.setTop(text.top() - static_cast<int>(std::lround(kFontSize * 0.2)));
      {
        QPainter canvas(&bitmap);
        canvas.setFont(LoadedFace(families, *font, kFontSize, true));
        canvas.setPen(ink);
        canvas.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                        QString::fromStdString(font->GeneratedName));
      }
      const QRgb clear = paper.rgb();
      const int width = bitmap.width(), height = bitmap.height();
      for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(bitmap.scanLine(y));
        for (int x = 0; x < width; ++x)
          if (row[x] == clear)
            row[x] = qRgba(0, 0, 0, 0);
      }
      if (bitmap.save(QString::fromStdString((aOutput / ("font" + std::to_string(number++) + ".png")).string()),
                      "PNG"))
        ++outcome.Previews;
    }
  }
  outcome.Seconds = Seconds(start);
  for (int id : loaded)
    QFontDatabase::removeApplicationFont(id);
  outcome.Completed = true;
  return outcome;
}

// ---- the font listing ---------------------------------------------------------

struct TListingOutcome {
  double Seconds = 0;
  bool Finished = false;
  int Pages = 0;
};

void UsePdfPrinter(const fs::path& aFile) {
  QPrinter& printer = preview::Printer();
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(aFile.string()));
  printer.setPageSize(QPageSize(QPageSize::A4));
  printer.setPageOrientation(QPageLayout::Portrait);
  printer.setCopyCount(1);
}

int PdfPages(const fs::path& aFile) {
  const std::string pages = qv::desktop::printing_testing::PdfInfo(aFile, "Pages");
  return pages.empty() ? 0 : std::atoi(pages.c_str());
}

// As the font list's Print command runs the font listing: the preview
// window initialised, not shown, then the print job with its progress
// window until it closes.
TListingOutcome RealListing(const forms::TPrintingContext& aContext, const std::vector<TBenchFont>& aFonts,
                            const fs::path& aFile) {
  TListingOutcome outcome;
  UsePdfPrinter(aFile);
  TBasicFontList fonts = FontList(aFonts);
  const auto start = Clock::now();
  {
    forms::TPreviewForm preview(aContext, nullptr);
    preview.fIds = &fonts;
    preview.PrintOptions = forms::poFontListing;
    preview.Initialize();
    preview.Finalize();
    forms::StartPrinting(aContext, nullptr, preview.PrintPreview(), *preview.PreviewFonts(), preview.PrintPageStart,
                         preview.PrintPageEnd, preview.Copies, preview.Collate);
  }
  outcome.Seconds = Seconds(start);
  outcome.Pages = PdfPages(aFile);
  outcome.Finished = outcome.Pages > 0;
  return outcome;
}

// The same pages drawn plainly: A4, content 20 mm inside the paper, the
// header and footer lines and texts in Arial 8, each entry's name row and
// its two sample lines in the font at 18 points, ten entries a page; each
// page's font files loaded before it is drawn, all removed at the end.
TListingOutcome BaselineListing(const std::vector<TBenchFont>& aFonts, const fs::path& aFile) {
  TListingOutcome outcome;
  const forms::TPrintSettingsRecords settings = forms::DefaultPrintSettings();
  const auto hm = [](double aMillimetres) { return static_cast<int>(std::lround(aMillimetres * 100)); };
  const auto points = [](double aPoints) { return static_cast<int>(std::lround(aPoints * 2540.0 / 72.0)); };
  const int size = settings.Texts.FontSize;
  const int entry = size * 2500 / 18;
  const QRect content(QPoint(hm(20), hm(20)), QPoint(hm(210) - hm(20) - 1, hm(297) - hm(20) - 1));
  const int perPage = std::max(1, (content.height() + hm(2)) / entry);
  const int pages = (static_cast<int>(aFonts.size()) - 1) / perPage + 1;
  QFont arial8(QStringLiteral("Arial"));
  arial8.setPixelSize(points(8));
  const QString line1 = QString::fromStdString(settings.Texts.Line1);
  const QString line2 = QString::fromStdString(settings.Texts.Line2);
  const QString footerLeft = QString::fromStdString(settings.HeadersAndFooters.FooterLeft);
  std::vector<int> loaded;
  const auto start = Clock::now();
  {
    QPdfWriter writer(QString::fromStdString(aFile.string()));
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(1200);
    writer.setTitle(QStringLiteral("Glyphwarden - Font Listing"));
    QPainter c(&writer);
    for (int page = 1; page <= pages; ++page) {
      if (page > 1)
        writer.newPage();
      c.resetTransform();
      c.scale(writer.resolution() / 2540.0, writer.resolution() / 2540.0);
      const std::size_t first = static_cast<std::size_t>((page - 1) * perPage);
      const std::size_t last = std::min(aFonts.size(), first + static_cast<std::size_t>(perPage));
      std::map<fs::path, QStringList> families;
      for (std::size_t i = first; i < last; ++i)
        if (families.count(aFonts[i].File) == 0) {
          const int id = QFontDatabase::addApplicationFontFromData(FileBytes(aFonts[i].File));
          if (id >= 0)
            loaded.push_back(id);
          families[aFonts[i].File] = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        }
      QPen rule(Qt::black);
      rule.setWidth(hm(0.30));
      rule.setCapStyle(Qt::FlatCap);
      c.setPen(rule);
      c.drawLine(content.left(), content.top(), content.right() + 1, content.top());
      c.drawLine(content.left(), content.bottom(), content.right() + 1, content.bottom());
      c.setPen(Qt::black);
      c.setFont(arial8);
      const QRect header(content.left(), 0, content.width(), content.top() - hm(0.30));
      c.drawText(header, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, QStringLiteral("Font Listing"));
      c.drawText(header, Qt::AlignRight | Qt::AlignBottom | Qt::TextSingleLine,
                 QDateTime::currentDateTime().toString());
      const QRect footer(content.left(), content.bottom() + hm(0.20), content.width(), hm(20));
      c.drawText(footer, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, footerLeft);
      c.drawText(footer, Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine,
                 QStringLiteral("Page %1 of %2").arg(page).arg(pages));
      int top = content.top() + hm(2);
      for (std::size_t i = first; i < last; ++i, top += entry) {
        const TBenchFont& font = aFonts[i];
        c.setFont(arial8);
        const QRect row(content.left(), top, content.width(), entry);
        c.drawText(row, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                   QString::fromStdU16String(font.Info.fFullFontName));
        c.drawText(row, Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine,
                   QString::number(font.Glyphs) + QStringLiteral(" glyphs"));
        c.setFont(LoadedFace(families[font.File], font, points(size), false));
        QRect band(content.left(), top + size * 300 / 18, content.width(), size * 1100 / 18);
        for (const QString& text : {line1, line2}) {
          c.save();
          c.setClipRect(band);
          c.drawText(band, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
          c.restore();
          band = QRect(band.left(), band.top() + size * 1000 / 18, band.width(), size * 1000 / 18);
        }
      }
    }
    c.end();
  }
  outcome.Seconds = Seconds(start);
  for (int id : loaded)
    QFontDatabase::removeApplicationFont(id);
  outcome.Pages = PdfPages(aFile);
  outcome.Finished = outcome.Pages > 0;
  return outcome;
}

void CopyTree(const fs::path& aFrom, const fs::path& aTo) {
  std::error_code ec;
  fs::remove_all(aTo, ec);
  fs::create_directories(aTo.parent_path());
  fs::copy(aFrom, aTo, fs::copy_options::recursive, ec);
}

} // namespace

int main(int argc, char** argv) {
  int runs = 5, listingCount = 1000;
  bool doExport = true, doListing = true;
  fs::path keep;
  fs::path corpus = qv::testing::CorpusDir();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--listing" && i + 1 < argc)
      listingCount = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--only" && i + 1 < argc) {
      const std::string only = argv[++i];
      doExport = only == "export";
      doListing = only == "listing";
    } else if (arg == "--keep" && i + 1 < argc)
      keep = fs::absolute(argv[++i]);
    else if (!arg.empty() && arg[0] != '-')
      corpus = arg;
    else {
      std::fprintf(stderr, "usage: %s [--runs N] [--listing N] [--only export|listing] [--keep DIR] [CORPUS_DIR]\n",
                   argv[0]);
      return 2;
    }
  }
  if (qgetenv("QT_QPA_PLATFORM").isEmpty())
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  qv::testing::TempRoot root;
  std::printf("load average at the start: %s (%ld processors)\n", LoadAverage().c_str(), sysconf(_SC_NPROCESSORS_ONLN));
  std::fflush(stdout);

  // The library folder: the corpus and the synthetic fonts.
  const fs::path library = root.Path() / "library";
  const int linked = LinkCorpus(corpus, library / "corpus");
  if (linked == 0) {
    std::fprintf(stderr, "no fonts below %s (run scripts/corpus.sh)\n", corpus.string().c_str());
    return 1;
  }
  qv::bench::WriteSyntheticFonts(library / "synthetic", listingCount);

  int status = 0;
  {
    desktop::testing::Units units;
    TGuiSynchronizeHook hook;
    desktop::testing::ServiceProgram service;
    // The first start makes the databases; the folder is recorded while the
    // service is stopped and indexed at the next start.
    const auto indexStart = Clock::now();
    if (!service.Start() || !desktop::testing::SpinUntil([] { return fs::exists(CataloguePath()); }) ||
        !service.Stop()) {
      std::fprintf(stderr, "the service did not start\n");
      return 1;
    }
    Query("INSERT INTO library (path, flags, provider, forcerefresh, interval) VALUES ('" + library.string() +
          "/', 2, 'F', 'Y', 0)");
    if (!service.Start() ||
        !desktop::testing::SpinUntil(
            [] {
              return Query("SELECT COUNT(*) FROM library WHERE forcerefresh = 'N' AND (flags & 7680) = 0 AND "
                           "refreshed > 0") == "1\n";
            },
            std::chrono::seconds(900))) {
      std::fprintf(stderr, "the library folder was not indexed\n");
      return 1;
    }
    const std::vector<TBenchFont> all = CatalogueFonts();
    std::vector<TBenchFont> corpusFonts, listingFonts;
    const std::string synthetic = (library / "synthetic").string();
    for (const TBenchFont& font : all)
      (font.File.string().rfind(synthetic, 0) == 0 ? listingFonts : corpusFonts).push_back(font);
    std::printf("catalogue: %zu corpus fonts (%d files), %zu synthetic fonts, indexed in %.1f s\n",
                corpusFonts.size(), linked, listingFonts.size(), Seconds(indexStart));
    std::fflush(stdout);

    desktop::printing_testing::PrintModules modules;
    desktop::testing::ClientHost host(modules.list);
    if (!host.Connect() || !modules.list.TakeFailures().empty() ||
        !desktop::testing::SpinUntil([&] { return modules.settings->SettingsLoaded(); })) {
      std::fprintf(stderr, "the client modules did not start\n");
      return 1;
    }
    // One print job for the whole listing (one PDF file, as the baseline
    // writes).
    modules.settings->WriteInteger(forms::kPrintingSection, "maxpages", 1000000);
    forms::TPrintingContext printing;
    printing.Settings = modules.settings;
    printing.FontGrabber = modules.grabber;

    const fs::path out = root.Path() / "out";
    std::vector<double> exportReal, exportBase, exportRatio, listReal, listBase, listRatio;
    for (int run = 1; run <= runs; ++run) {
      if (doExport) {
        modules.cache->Flush();
        const fs::path real = out / ("export-" + std::to_string(run));
        const TExportOutcome r = RealExport(modules.settings, modules.grabber, corpusFonts, real);
        modules.cache->Flush();  // the baseline starts with as few fonts loaded
        const TExportOutcome b = BaselineExport(corpusFonts, out / ("baseline-" + std::to_string(run)));
        if (!r.Completed || !r.Failure.empty()) {
          std::fprintf(stderr, "the export did not complete: %s\n", r.Failure.c_str());
          status = 1;
          break;
        }
        std::printf("run %d export: %zu previews in %.3f s, baseline %zu previews in %.3f s, ratio %.2f\n", run,
                    r.Previews, r.Seconds, b.Previews, b.Seconds, r.Seconds / b.Seconds);
        exportReal.push_back(r.Seconds);
        exportBase.push_back(b.Seconds);
        exportRatio.push_back(r.Seconds / b.Seconds);
        if (!keep.empty() && run == runs) {
          CopyTree(real, keep / "export");
          CopyTree(out / ("baseline-" + std::to_string(run)), keep / "baseline-previews");
        }
        std::error_code ec;
        fs::remove_all(real, ec);
        fs::remove_all(out / ("baseline-" + std::to_string(run)), ec);
      }
      if (doListing) {
        modules.cache->Flush();
        fs::create_directories(out);
        const fs::path real = out / ("listing-" + std::to_string(run) + ".pdf");
        const fs::path base = out / ("baseline-" + std::to_string(run) + ".pdf");
        const TListingOutcome r = RealListing(printing, listingFonts, real);
        modules.cache->Flush();
        const TListingOutcome b = BaselineListing(listingFonts, base);
        if (!r.Finished) {
          std::fprintf(stderr, "the listing was not printed\n");
          status = 1;
          break;
        }
        std::printf("run %d listing: %d pages in %.3f s, baseline %d pages in %.3f s, ratio %.2f\n", run, r.Pages,
                    r.Seconds, b.Pages, b.Seconds, r.Seconds / b.Seconds);
        listReal.push_back(r.Seconds);
        listBase.push_back(b.Seconds);
        listRatio.push_back(r.Seconds / b.Seconds);
        if (!keep.empty() && run == runs) {
          fs::create_directories(keep);
          fs::copy_file(real, keep / "listing.pdf", fs::copy_options::overwrite_existing);
          fs::copy_file(base, keep / "baseline-listing.pdf", fs::copy_options::overwrite_existing);
        }
        std::error_code ec;
        fs::remove(real, ec);
        fs::remove(base, ec);
      }
      std::fflush(stdout);
    }
    if (!exportRatio.empty())
      std::printf("export of %zu corpus fonts with previews: median %.3f s, baseline median %.3f s; "
                  "median ratio export / QPainter to PNG: %.2f (goal 1.5)\n",
                  corpusFonts.size(), Median(exportReal), Median(exportBase), Median(exportRatio));
    if (!listRatio.empty())
      std::printf("listing of %zu fonts to PDF: median %.3f s, baseline median %.3f s; "
                  "median ratio print job / QPainter on QPdfWriter: %.2f (goal 1.5)\n",
                  listingFonts.size(), Median(listReal), Median(listBase), Median(listRatio));
    std::printf("load average at the end: %s\n", LoadAverage().c_str());
    host.Disconnect();
  }
  return status;
}
