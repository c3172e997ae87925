// The HTML export against the real service, client library and font cache,
// from the font list's command through the wizard and the progress dialog:
// 41 Noto fonts at 20 a page make fonts-n-1 to fonts-n-3 (UTF-8 with a
// byte-order mark, CR LF), tidy finds no error, every preview passes
// pngcheck and shows its font, a font whose names carry markup and a script
// address gets neither a script link nor markup, the recording xdg-open gets
// the index page as its one argument from a folder with a blank and quotes;
// with overwriting off a second export leaves every file as it was. A font
// whose grab record never comes is skipped after the wait setting's bound;
// a cancelled export ends at once and opens nothing. The wizard keeps its
// options in export.html.
#include "desktop/client/tests/fontdata/catalogue_fixture.h"
#include "desktop/client/glyphwarden/fontcache.h"
#include "desktop/client/glyphwarden/fontgrabber.h"
#include "desktop/client/glyphwarden/previewgenerator.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/glyphwarden/summarygenerator.h"
#include "desktop/dialogs/progress.h"
#include "desktop/export/forms/htmlexport.h"
#include "desktop/export/glyphwarden/htmlgenerator.h"
#include "desktop/fontlist/glyphwarden/viewgenerator.h"
#include "desktop/fontlist/fonttreeview.h"
#include "desktop/panels/fontviews.h"
#include "desktop/ncl/languagemanager.h"
#include "desktop/threading/keepawake.h"
#include "desktop/threading/progressthread.h"
#include "platform/service_state.h"
#include "testing/run_program.h"

#include <csignal>

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace qv::desktop {
namespace {
namespace htmlexport_service_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CorpusFont;
using testing::FontCatalogue;
using testing::SpinUntil;

constexpr const char* kNotoPackage = "fonts-noto-core";
constexpr const char* kNotoFolder = "usr/share/fonts/truetype/noto";

// The first 41 Noto core fonts by file name.
std::vector<CorpusFont> NotoFonts() {
  static std::vector<std::string> paths;
  if (paths.empty()) {
    const fs::path folder = qv::testing::CorpusDir() / kNotoPackage / kNotoFolder;
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
      if (entry.path().extension() == ".ttf")
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    for (std::size_t i = 0; i < std::min<std::size_t>(41, names.size()); ++i)
      paths.push_back(std::string(kNotoFolder) + "/" + names[i]);
  }
  std::vector<CorpusFont> fonts;
  for (const std::string& path : paths)
    fonts.push_back({kNotoPackage, path.c_str()});
  if (fonts.size() < 41)  // no corpus: the catalogue reports it missing
    fonts.push_back({kNotoPackage, "missing.ttf"});
  return fonts;
}

std::string ReadAll(const fs::path& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::size_t Count(const std::string& aText, const std::string& aWhat) {
  std::size_t count = 0;
  for (std::size_t at = aText.find(aWhat); at != std::string::npos; at = aText.find(aWhat, at + 1))
    ++count;
  return count;
}

// What the independent tools say of a file.
int Tidy(const fs::path& aPage, std::string& aErrors) {
  const fs::path errors = aPage.string() + ".tidy";
  int code = 0;
  qv::testing::RunProgram({"tidy", "-q", "-e", "-f", errors.string(), aPage.string()}, &code);
  aErrors = ReadAll(errors);
  fs::remove(errors);
  return code;
}
std::string XPath(const fs::path& aPage, const std::string& aExpression) {
  int code = 0;
  std::string said =
      qv::testing::RunProgram({"xmllint", "--html", "--nowarning", "--xpath", aExpression, aPage.string()}, &code);
  while (!said.empty() && said.back() == '\n')
    said.pop_back();
  return said;
}

// The program's side of the font list: only the export.
struct ExportHost final : IFontViewHost {
  std::function<void(int, const std::function<void(bool, TBasicFontList&)>&)> Export;
  bool ConfirmAction(const std::string&, const std::string&, const std::string&) override { return true; }
  bool VerifyFontOperation(std::int32_t, TFontOperation) override { return true; }
  bool ChooseDeleteOperation(const TGroupViewData&, TFontOperation&) override { return false; }
  bool ChooseFontFile(const std::vector<std::string>&, std::string&) override { return false; }
  void ShowInFileManager(const std::string&) override {}
  void CopyGroupFonts(const TCardinalList&) override {}
  void CutGroupFonts(const TCardinalList&, const TGroupViewData&) override {}
  void PasteGetGroupFonts(TCardinalList&, std::uint8_t&, TGroupViewData&) override {}
  bool HasGroupFonts() override { return false; }
  void ShowHTMLExport(int aSelectedRows, const std::function<void(bool, TBasicFontList&)>& aFonts) override {
    Export(aSelectedRows, aFonts);
  }
};

// What the user chooses in the wizard.
struct Choices {
  // Else the selection, which the command chose for more than one
  // selected row.
  bool AllFonts = true;
  fs::path Output;
  fs::path Template;  // empty: the default template
  int PerPage = 20;
  bool Overwrite = true;
  bool OpenMainPage = true;
  std::string Text = "{Font_Name}";
  bool Transparent = true;
  std::uint32_t Foreground = forms::TExportHTMLForm::kColorBlack;
  std::uint32_t Background = forms::TExportHTMLForm::kColorWhite;
  // Cancel this long after the progress dialog showed; negative: never.
  int CancelAfterMs = -1;
};

// How an export ended.
struct Outcome {
  int Result = -1;  // the progress dialog's modal result; -1 not shown
  threading::TProgressThreadState State = threading::tfBusy;
  std::string Failure;
  std::vector<std::string> Errors;
  std::vector<std::int32_t> Skipped;
  double Seconds = 0;
};

class HTMLExportService : public ::testing::Test {
protected:
  ~HTMLExportService() override {
    if (fFrame)
      fFrame.reset();
    if (fClient)
      fClient->Disconnect();
    if (!fOldPath.empty())
      ::setenv("PATH", fOldPath.c_str(), 1);
  }

  // The service on the fonts (and the hostile font), the client modules,
  // and a recording xdg-open first on PATH.
  void Start(const std::vector<CorpusFont>& aFonts, bool aHostile) {
    fCatalogue = std::make_unique<FontCatalogue>(aFonts);
    if (!fCatalogue->HaveCorpus())
      QV_CORPUS_MISSING("the export's fonts");
    fFontCount = static_cast<int>(aFonts.size());
    if (aHostile) {
      qv::testing::RunProgram({"/usr/bin/python3", std::string(QV_EXPORT_TESTS_DIR) + "/make_hostile_font.py",
                               (fCatalogue->Folder() / "HostileTest-Regular.ttf").string()});
      ++fFontCount;
    }
    ASSERT_TRUE(fCatalogue->Start());
    fSettings = fModules.Add(std::make_unique<TGlyphwardenSettings>());
    fViews = fModules.Add(std::make_unique<TGlyphwardenViewGenerator>(fSettings));
    fPreviews = fModules.Add(std::make_unique<TGlyphwardenPreviewGenerator>());
    fSummaries = fModules.Add(std::make_unique<TGlyphwardenSummaryGenerator>());
    fCache = fModules.Add(std::make_unique<TGlyphwardenFontCache>(fPreviews));
    fGrabber = fModules.Add(std::make_unique<TGlyphwardenFontGrabber>(fCache, fSummaries));
    fClient = std::make_unique<testing::ClientHost>(fModules);
    ASSERT_TRUE(fClient->Connect());
    ASSERT_TRUE(fModules.TakeFailures().empty());
    ASSERT_TRUE(SpinUntil([&] { return fSettings->SettingsLoaded(); }));

    fDir = qv::testing::ScratchDir("htmlexport");
    fs::create_directories(fDir / "bin");
    fOpened = fDir / "opened";
    std::ofstream(fDir / "bin" / "xdg-open")
        << "#!/bin/sh\n{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> '"
        << fOpened.string() << "'\n";
    fs::permissions(fDir / "bin" / "xdg-open", fs::perms::owner_all);
    fOldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", ((fDir / "bin").string() + ":" + fOldPath).c_str(), 1);
  }

  // The font list panel on the library view, which the command exports.
  void ShowLibrary() {
    TFontViewFrameContext context;
    context.ViewGenerator = fViews;
    context.Settings = fSettings;
    context.FontCache = fCache;
    context.Host = &fHost;
    fFrame = std::make_unique<TFontViewFrame>(context);
    fFrame->resize(800, 600);
    fFrame->Loaded();
    fFrame->SetNamedView("Library", "%library%", true);
    ASSERT_TRUE(SpinUntil([&] { return fFrame->Treeview().FontCount() == fFontCount; }, 120s))
        << fFrame->Treeview().FontCount() << " of " << fFontCount;
  }

  forms::THTMLExportContext Context(const Choices& aChoices, Outcome& aOutcome) {
    forms::THTMLExportContext context;
    context.Settings = fSettings;
    context.FontGrabber = fGrabber;
    context.RunWizard = [&aChoices](forms::TExportHTMLForm& aWizard) {
      if (aChoices.AllFonts) {
        aWizard.rbRangeAllFonts->setChecked(true);
      } else {
        EXPECT_TRUE(aWizard.rbRangeSelectedFonts->isEnabled());
        EXPECT_TRUE(aWizard.rbRangeSelectedFonts->isChecked());
      }
      aWizard.edFolderOutput->setText(QString::fromStdString(aChoices.Output.string()));
      aWizard.cbUseDefaultTemplate->setChecked(aChoices.Template.empty());
      aWizard.edFolderInput->setText(QString::fromStdString(aChoices.Template.string()));
      aWizard.cbMaxNoFonts->setEditText(QString::number(aChoices.PerPage));
      aWizard.cbOverwriteFiles->setChecked(aChoices.Overwrite);
      aWizard.cbOpenMainPage->setChecked(aChoices.OpenMainPage);
      aWizard.edPreviewImageText->setText(QString::fromStdString(aChoices.Text));
      aWizard.cbPreviewImageTransparent->setChecked(aChoices.Transparent);
      aWizard.btnColorF->SetColorActive(aChoices.Foreground);
      aWizard.btnColorB->SetColorActive(aChoices.Background);
      // As Finish would: only valid choices go on.
      EXPECT_EQ(aWizard.ValidationError(), "");
      return aWizard.ValidationError().empty();
    };
    context.RunProgress = [&aChoices, &aOutcome](QDialog& aDialog) {
      auto& dialog = static_cast<dialogs::TProgressDialog&>(aDialog);
      QTimer watch;
      QElapsedTimer shown;
      shown.start();
      // A failed worker leaves the dialog open with its text: taken and
      // closed. A run longer than the test may wait is cancelled.
      QObject::connect(&watch, &QTimer::timeout, &dialog, [&] {
        threading::TProgressThreadEx* worker = dialog.Thread();
        if (worker->FinishedState() == threading::tfError && aOutcome.Failure.empty()) {
          aOutcome.Failure = worker->FinishedText();
          dialog.btnCancel->click();
        }
        const bool cancel = aChoices.CancelAfterMs >= 0 && shown.elapsed() >= aChoices.CancelAfterMs;
        if ((cancel || shown.elapsed() > 200000) && dialog.btnCancel->isEnabled() && aOutcome.Failure.empty())
          dialog.btnCancel->click();
      });
      watch.start(20);
      aOutcome.Result = dialog.exec();
      aOutcome.State = dialog.Thread()->FinishedState();
      aOutcome.Skipped = static_cast<THTMLGenerator*>(dialog.Thread())->SkippedFonts();
      aOutcome.Seconds = static_cast<double>(shown.elapsed()) / 1000;
      return aOutcome.Result;
    };
    context.ShowError = [&aOutcome](const std::string& aText) { aOutcome.Errors.push_back(aText); };
    return context;
  }

  // The font list's HTML export command with these choices.
  Outcome Export(const Choices& aChoices) {
    Outcome outcome;
    const forms::THTMLExportContext context = Context(aChoices, outcome);
    fHost.Export = [&](int aRows, const std::function<void(bool, TBasicFontList&)>& aFonts) {
      forms::ShowHTMLExport(context, aRows, aFonts);
    };
    fFrame->ShowHTMLExport();
    return outcome;
  }

  // The files of a folder by their path in it, with their bytes.
  static std::map<std::string, std::string> Files(const fs::path& aFolder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(aFolder))
      if (entry.is_regular_file())
        files[fs::relative(entry.path(), aFolder).string()] = ReadAll(entry.path());
    return files;
  }

  std::vector<std::string> OpenedLines() {
    std::vector<std::string> lines;
    std::istringstream in(ReadAll(fOpened));
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  TGuiSynchronizeHook fHook;
  testing::Units fUnits;
  std::unique_ptr<FontCatalogue> fCatalogue;
  int fFontCount = 0;
  TGlyphwardenClientModuleList fModules;
  TGlyphwardenSettings* fSettings = nullptr;
  TGlyphwardenViewGenerator* fViews = nullptr;
  TGlyphwardenPreviewGenerator* fPreviews = nullptr;
  TGlyphwardenSummaryGenerator* fSummaries = nullptr;
  TGlyphwardenFontCache* fCache = nullptr;
  TGlyphwardenFontGrabber* fGrabber = nullptr;
  std::unique_ptr<testing::ClientHost> fClient;
  ExportHost fHost;
  std::unique_ptr<TFontViewFrame> fFrame;
  fs::path fDir;
  fs::path fOpened;
  std::string fOldPath;
};

TEST_F(HTMLExportService, FortyOneNotoFontsAndAHostileOneMakeAValidSite) {
  Start(NotoFonts(), true);
  if (HasFatalFailure() || IsSkipped())
    return;
  ShowLibrary();
  if (HasFatalFailure())
    return;

  Choices choices;
  choices.Output = fDir / "Web \"Export\" 1";
  const Outcome outcome = Export(choices);
  ASSERT_EQ(outcome.Failure, "");
  ASSERT_EQ(outcome.Result, QDialog::Accepted);
  EXPECT_EQ(outcome.State, threading::tfCompleted);
  EXPECT_TRUE(outcome.Errors.empty());
  EXPECT_TRUE(outcome.Skipped.empty());
  // The default template went where the installation puts it.
  EXPECT_TRUE(fs::exists(fs::path(forms::TExportHTMLForm::DefaultTemplateFolder()) / "fontitem.htf"));

  const fs::path out = choices.Output;
  // One bucket of 41 at 20 a page: three pages, the last with one font.
  const std::vector<std::pair<std::string, std::size_t>> pages{
      {"fonts-n-1.html", 20}, {"fonts-n-2.html", 20}, {"fonts-n-3.html", 1}, {"fonts-h-1.html", 1}};
  EXPECT_FALSE(fs::exists(out / "fonts-n-4.html"));
  std::vector<std::string> all{"index.html"};
  for (const auto& [page, items] : pages) {
    all.push_back(page);
    EXPECT_EQ(Count(ReadAll(out / page), "<section class=\"font\""), items) << page;
  }
  std::set<std::string> written;
  for (const auto& entry : fs::directory_iterator(out))
    if (entry.path().extension() == ".html")
      written.insert(entry.path().filename().string());
  EXPECT_EQ(written, std::set<std::string>(all.begin(), all.end()));
  for (const std::string& page : all) {
    const std::string bytes = ReadAll(out / page);
    EXPECT_TRUE(bytes.starts_with("\xEF\xBB\xBF<!DOCTYPE html>\r\n")) << page;
    EXPECT_TRUE(bytes.ends_with("</html>\r\n")) << page;
    EXPECT_EQ(Count(bytes, "\n"), Count(bytes, "\r\n")) << page;
    EXPECT_EQ(Count(bytes, "{"), 0u) << page;  // every placeholder replaced
    // Neither errors nor warnings.
    std::string errors;
    EXPECT_EQ(Tidy(out / page, errors), 0) << page << ":\n" << errors;
  }
  const std::string index = ReadAll(out / "index.html");
  EXPECT_NE(index.find("This collection holds 42 font(s)."), std::string::npos);
  EXPECT_NE(index.find("<a href=\"./fonts-n-1.html\" title=\"41 fonts\">N</a>"), std::string::npos);
  EXPECT_NE(index.find("<a href=\"./fonts-h-1.html\" title=\"1 font\">H</a>"), std::string::npos);
  const std::string second = ReadAll(out / "fonts-n-2.html");
  EXPECT_NE(second.find("<a href=\"./fonts-n-1.html\">Prev</a> <a href=\"./fonts-n-1.html\">1</a> "
                        "<span class=\"hot\">2</span> <a href=\"./fonts-n-3.html\">3</a>  "
                        "<a href=\"./fonts-n-3.html\">Next</a>"),
            std::string::npos);
  EXPECT_NE(second.find("<span class=\"hot\">N</span>"), std::string::npos);

  // Every preview is a sound PNG of the chosen size in which its font drew.
  std::size_t previews = 0;
  for (const auto& entry : fs::directory_iterator(out / "images" / "fonts")) {
    ++previews;
    int code = 0;
    const std::string said = qv::testing::RunProgram({"pngcheck", "-q", entry.path().string()}, &code);
    EXPECT_EQ(code, 0) << entry.path() << ": " << said;
    const QImage image(QString::fromStdString(entry.path().string()));
    EXPECT_EQ(image.size(), QSize(740, 80)) << entry.path();
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        drawn += qAlpha(image.pixel(x, y)) > 128;
    EXPECT_GT(drawn, 100) << entry.path();
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << entry.path();  // the background is transparent
  }
  EXPECT_EQ(previews, 42u);
  // The hostile font's letters are solid boxes: drawn with its own face,
  // its preview is mostly ink, where any other face's would not be.
  const QImage boxes(QString::fromStdString((out / "images" / "fonts" / "hostile_test_regular.png").string()));
  int ink = 0;
  for (int y = 0; y < boxes.height(); ++y)
    for (int x = 0; x < boxes.width(); ++x)
      ink += qAlpha(boxes.pixel(x, y)) > 128 && qGray(boxes.pixel(x, y)) < 64;
  EXPECT_GT(ink, 5000);
  for (const std::string& file : TemplateStaticFiles())
    EXPECT_TRUE(fs::exists(out / file)) << file;

  // The hostile font: its script address is no link, its names no markup.
  const fs::path hostile = out / "fonts-h-1.html";
  EXPECT_EQ(XPath(hostile, "count(//a[contains(translate(@href,'JAVSCRIPT','javscript'),'javascript')])"), "0");
  EXPECT_EQ(XPath(hostile, "count(//b)"), "0");
  EXPECT_EQ(XPath(hostile, "count(//i)"), "0");
  EXPECT_EQ(XPath(hostile, "count(//script)"), "0");
  EXPECT_EQ(XPath(hostile, "count(//td[.='<b>x</b>'])"), "1");
  EXPECT_EQ(XPath(hostile, "count(//td[.='Quill & <i>Co</i>'])"), "1");
  // A real font's vendor address is a link.
  EXPECT_NE(ReadAll(out / "fonts-n-1.html").find("<a href=\"http"), std::string::npos);

  // The main page, opened once: one argument, the index page's path.
  ASSERT_TRUE(SpinUntil([&] { return OpenedLines().size() >= 2; }, 20s));
  EXPECT_EQ(OpenedLines(), (std::vector<std::string>{"1", (out / "index.html").string()}));

  // Overwriting off: a second export with another template, other previews
  // and other options changes no file, and still opens the main page.
  const std::map<std::string, std::string> before = Files(out);
  const fs::path snapshot = fDir / "snapshot";
  fs::copy(out, snapshot, fs::copy_options::recursive);
  const fs::path changed = fDir / "changed template";
  fs::copy(forms::TExportHTMLForm::DefaultTemplateFolder(), changed, fs::copy_options::recursive);
  for (const char* file : {"mainpage.htf", "fontpage.htf", "fontitem.htf", "screen.css", "print.css"})
    std::ofstream(changed / file, std::ios::app) << "<!-- changed -->\n";
  std::ofstream(changed / "favicon.ico", std::ios::app) << "x";
  fs::remove(fOpened);
  Choices again = choices;
  again.Template = changed;
  again.Overwrite = false;
  again.PerPage = 10;
  again.Text = "Other {FONT_FAMILY}";
  again.Transparent = false;
  again.Background = 0x00FFFF;
  const Outcome rerun = Export(again);
  ASSERT_EQ(rerun.Failure, "");
  EXPECT_EQ(rerun.Result, QDialog::Accepted);
  const std::map<std::string, std::string> after = Files(out);
  // fonts-n-4 and -5 are new at 10 a page; everything else is as it was.
  std::set<std::string> added;
  for (const auto& [file, bytes] : after) {
    const auto old = before.find(file);
    if (old == before.end())
      added.insert(file);
    else
      EXPECT_TRUE(old->second == bytes) << file << " changed";
  }
  EXPECT_EQ(added, (std::set<std::string>{"fonts-n-4.html", "fonts-n-5.html"}));
  for (const auto& [file, bytes] : before) {
    int code = 0;
    qv::testing::RunProgram({"cmp", (snapshot / file).string(), (out / file).string()}, &code);
    EXPECT_EQ(code, 0) << file;
  }
  ASSERT_TRUE(SpinUntil([&] { return OpenedLines().size() >= 2; }, 20s));
  EXPECT_EQ(OpenedLines(), (std::vector<std::string>{"1", (out / "index.html").string()}));
}

// The generator alone on its worker, without a dialog or a window (the
// part of the export that ThreadSanitizer checks): the catalogue's fonts,
// a variable one among them, collected and drawn while the GUI thread
// delivers them.
class HTMLExportWorker : public HTMLExportService {
protected:
  // The catalogue's fonts by family name, as the font list hands them over.
  static void CatalogueFonts(TBasicFontList& fonts) {
    std::istringstream rows(testing::Catalogue(
      "SELECT F.id, F.collection_id, D.fonttype_id, D.weight, D.italic, M.name, D.fullfontname FROM fonts AS F, "
        "fonts_data AS D, families AS M WHERE D.font_id = F.id AND M.id = D.family_id ORDER BY M.name"));
    for (std::string row; std::getline(rows, row);) {
      std::vector<std::string> field;
      std::stringstream cells(row);
      for (std::string cell; std::getline(cells, cell, '|');)
        field.push_back(cell);
      ASSERT_EQ(field.size(), 7u) << row;
      fonts.push_back(std::make_unique<TBasicFontInfo>(
          std::stoi(field[0]), false, std::stoi(field[3]), field[4] == "Y", static_cast<TFontType>(std::stoi(field[2])),
          QString::fromStdString(field[5]).toStdU16String(), QString::fromStdString(field[6]).toStdU16String(),
          std::stoi(field[1])));
    }
  }
};

TEST_F(HTMLExportWorker, TheGeneratorCollectsAndDrawsOnItsWorker) {
  Start({testing::kDejaVuSans, testing::kKarla}, true);
  if (HasFatalFailure() || IsSkipped())
    return;
  threading::TKeepAwake::SetAcquireForTesting([] { return -1; });
  TBasicFontList fonts;
  CatalogueFonts(fonts);
  if (HasFatalFailure())
    return;
  // Karla's six named instances are fonts of their own.
  ASSERT_EQ(fonts.size(), 8u);
  const fs::path templ = fDir / "template";
  ASSERT_TRUE(InstallDefaultTemplate(templ.string()));
  const fs::path out = fDir / "worker";
  THTMLGenerator generator(&fonts, templ.string(), out.string(), 20, true, false, 500, 60, "Hamburgefonstiv", 30, 8,
                           true, forms::TExportHTMLForm::kColorBlack, forms::TExportHTMLForm::kColorWhite);
  generator.FontGrabber = fGrabber;
  std::atomic<bool> finished{false};
  generator.OnFinished = [&](TObjectEx*, threading::TProgressThreadState, const std::string&) { finished = true; };
  generator.Start();
  ASSERT_TRUE(SpinUntil([&] { return finished.load(); }, 120s));
  threading::TKeepAwake::SetAcquireForTesting(nullptr);
  EXPECT_EQ(generator.FinishedState(), threading::tfCompleted) << generator.FinishedText();
  for (const auto& [page, items] : {std::pair{"fonts-d-1.html", 1u}, {"fonts-h-1.html", 1u}, {"fonts-k-1.html", 6u}})
    EXPECT_EQ(Count(ReadAll(out / page), "<section class=\"font\""), items) << page;
  EXPECT_NE(ReadAll(out / "fonts-k-1.html").find("src=\"images/ft-ot-ttf-var.png\""), std::string::npos);
  std::size_t previews = 0;
  for (const auto& entry : fs::directory_iterator(out / "images" / "fonts")) {
    ++previews;
    const QImage image(QString::fromStdString(entry.path().string()));
    EXPECT_EQ(image.size(), QSize(500, 60));
  }
  EXPECT_EQ(previews, 8u);
  EXPECT_EQ(fGrabber->Count(), 0u);
}

// Cancelled while it waits for the first font, which never comes (no such
// font), the generator has already asked for fonts after it; none of them
// stays with the grabber.
TEST_F(HTMLExportWorker, ACancelledGeneratorLeavesNothingItAskedForAhead) {
  Start({testing::kDejaVuSans, testing::kKarla}, true);
  if (HasFatalFailure() || IsSkipped())
    return;
  threading::TKeepAwake::SetAcquireForTesting([] { return -1; });
  TBasicFontList fonts;
  fonts.push_back(std::make_unique<TBasicFontInfo>(999999, false, 400, false, ftOpenTypeTT, u"0 Missing",
                                                   u"0 Missing Regular", 999999));
  CatalogueFonts(fonts);
  if (HasFatalFailure())
    return;
  const fs::path templ = fDir / "template";
  ASSERT_TRUE(InstallDefaultTemplate(templ.string()));
  THTMLGenerator generator(&fonts, templ.string(), (fDir / "cancelled").string(), 20, true, false, 500, 60,
                           "{Font_Name}", 30, 8, true, forms::TExportHTMLForm::kColorBlack,
                           forms::TExportHTMLForm::kColorWhite);
  generator.FontGrabber = fGrabber;
  generator.FontWaitMs = 120000;
  std::atomic<bool> finished{false};
  generator.OnFinished = [&](TObjectEx*, threading::TProgressThreadState, const std::string&) { finished = true; };
  generator.Start();
  // The missing font, DejaVu Sans and the first of the Karla family (the
  // others wait for it: they share its family name).
  EXPECT_TRUE(SpinUntil([&] { return fGrabber->Count() >= 3; }, 60s)) << fGrabber->Count();
  generator.Terminate();
  ASSERT_TRUE(SpinUntil([&] { return finished.load(); }, 60s));
  threading::TKeepAwake::SetAcquireForTesting(nullptr);
  EXPECT_EQ(generator.FinishedState(), threading::tfAbortedByUser) << generator.FinishedText();
  EXPECT_EQ(fGrabber->Count(), 0u);
}

// Selects the list's first aCount font rows.
void SelectFontRows(TVirtualFontTreeView& aList, int aCount) {
  QAbstractItemModel* model = aList.model();
  aList.selectionModel()->clearSelection();
  std::vector<QModelIndex> parents{QModelIndex()};
  int selected = 0;
  while (!parents.empty() && selected < aCount) {
    const QModelIndex parent = parents.front();
    parents.erase(parents.begin());
    for (int row = 0; row < model->rowCount(parent) && selected < aCount; ++row) {
      const QModelIndex index = model->index(row, 0, parent);
      const TNodeInfo* node = aList.NodeData(index);
      if (node != nullptr && node->Kind == nkFont) {
        aList.selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        ++selected;
      }
      if (model->hasChildren(index))
        parents.push_back(index);
    }
  }
}

TEST_F(HTMLExportService, ThirtySelectedFontsAtOneAPageMakeThirtyPagesWithTheirNavigation) {
  Start(NotoFonts(), false);
  if (HasFatalFailure() || IsSkipped())
    return;
  ShowLibrary();
  if (HasFatalFailure())
    return;
  for (int i = 0; i < fFrame->Treeview().model()->rowCount(); ++i)
    fFrame->Treeview().expandRecursively(fFrame->Treeview().model()->index(i, 0));
  SelectFontRows(fFrame->Treeview(), 30);
  ASSERT_EQ(fFrame->Treeview().selectionModel()->selectedRows().size(), 30);
  Choices choices;
  choices.AllFonts = false;
  choices.PerPage = 1;
  choices.OpenMainPage = false;
  choices.Output = fDir / "thirty";
  const Outcome outcome = Export(choices);
  ASSERT_EQ(outcome.Failure, "");
  ASSERT_EQ(outcome.Result, QDialog::Accepted);
  const fs::path out = choices.Output;
  for (int page = 1; page <= 30; ++page)
    EXPECT_EQ(Count(ReadAll(out / BucketPageName(14, page)), "<section class=\"font\""), 1u) << page;
  EXPECT_FALSE(fs::exists(out / "fonts-n-31.html"));
  EXPECT_NE(ReadAll(out / "index.html").find("title=\"30 fonts\">N</a>"), std::string::npos);
  // Page 1 of 30: pages 1 to 10, "... " and 30, and "Next"; page 11 every page.
  const std::string first = ReadAll(out / "fonts-n-1.html");
  EXPECT_NE(first.find("<nav class=\"pages\">" + BuildSubPageNavigation(14, 1, 30) + "</nav>"), std::string::npos);
  EXPECT_NE(first.find("<span class=\"hot\">1</span> <a href=\"./fonts-n-2.html\">2</a> "), std::string::npos);
  EXPECT_NE(first.find("<a href=\"./fonts-n-10.html\">10</a> ... <a href=\"./fonts-n-30.html\">30</a> "
                       "<a href=\"./fonts-n-2.html\">Next</a></nav>"),
            std::string::npos);
  EXPECT_EQ(first.find("./fonts-n-11.html"), std::string::npos);
  const std::string eleventh = ReadAll(out / "fonts-n-11.html");
  for (int page = 1; page <= 30; ++page) {
    const std::string link = "<a href=\"./fonts-n-" + std::to_string(page) + ".html\">" + std::to_string(page) + "</a>";
    EXPECT_EQ(eleventh.find(link) != std::string::npos, page != 11) << page;
  }
  std::string errors;
  EXPECT_EQ(Tidy(out / "fonts-n-1.html", errors), 0) << errors;
  EXPECT_FALSE(fs::exists(fOpened));
}

// A catalogue of one real font whose service stops answering (SIGSTOP)
// while the export waits for the font.
class HTMLExportWaits : public HTMLExportService {
protected:
  void SetUp() override {
    Start({testing::kDejaVuSans}, false);
    if (HasFatalFailure() || IsSkipped())
      return;
    ShowLibrary();
  }
  void TearDown() override { Answer(); }
  // The service stops answering until Answer.
  void Hang() {
    fService = platform::ReadServiceState(testing::kServiceName).status.dwProcessId;
    ASSERT_GT(fService, 0);
    ::kill(static_cast<pid_t>(fService), SIGSTOP);
  }
  void Answer() {
    if (fService > 0)
      ::kill(static_cast<pid_t>(fService), SIGCONT);
    fService = 0;
  }
  std::uint32_t fService = 0;
};

TEST_F(HTMLExportWaits, AFontThatNeverComesIsSkippedAfterTheWaitSetting) {
  if (IsSkipped())
    return;
  fSettings->WriteInteger("export.html", THTMLGenerator::kFontWaitSetting, 700);
  Choices choices;
  choices.Output = fDir / "out";
  Hang();
  const Outcome outcome = Export(choices);
  Answer();
  ASSERT_EQ(outcome.Failure, "");
  EXPECT_EQ(outcome.Result, QDialog::Accepted);
  ASSERT_EQ(outcome.Skipped.size(), 1u);
  EXPECT_GE(outcome.Seconds, 0.7);
  EXPECT_LT(outcome.Seconds, 30.0);
  // Counted, but without an item or a preview.
  EXPECT_EQ(Count(ReadAll(choices.Output / "fonts-d-1.html"), "<section class=\"font\""), 0u);
  EXPECT_NE(ReadAll(choices.Output / "index.html").find("This collection holds 1 font(s)."), std::string::npos);
  EXPECT_TRUE(fs::is_empty(choices.Output / "images" / "fonts"));
  // The grabber holds nothing of the export afterwards.
  EXPECT_EQ(fGrabber->Count(), 0u);
  EXPECT_TRUE(SpinUntil([&] { return OpenedLines().size() >= 2; }, 20s));

  // Answering again, the same export gets its item.
  const Outcome again = Export(choices);
  EXPECT_EQ(again.Result, QDialog::Accepted);
  EXPECT_TRUE(again.Skipped.empty());
  EXPECT_EQ(Count(ReadAll(choices.Output / "fonts-d-1.html"), "<section class=\"font\""), 1u);
}

TEST_F(HTMLExportWaits, ACancelledExportEndsAtOnceAndOpensNothing) {
  if (IsSkipped())
    return;
  // The worker waits for the font when Cancel is clicked.
  fSettings->WriteInteger("export.html", THTMLGenerator::kFontWaitSetting, 120000);
  Choices choices;
  choices.Output = fDir / "out";
  choices.CancelAfterMs = 300;
  Hang();
  const Outcome outcome = Export(choices);
  Answer();
  EXPECT_EQ(outcome.Failure, "");
  EXPECT_EQ(outcome.Result, mrCancel);
  EXPECT_EQ(outcome.State, threading::tfAbortedByUser);
  EXPECT_LT(outcome.Seconds, 20.0);
  EXPECT_FALSE(fs::exists(choices.Output / "fonts-d-1.html"));
  EXPECT_EQ(fGrabber->Count(), 0u);
  QTest::qWait(500);
  EXPECT_FALSE(fs::exists(fOpened));
}

TEST_F(HTMLExportWaits, TheWizardKeepsItsOptionsInTheSettings) {
  if (IsSkipped())
    return;
  const fs::path templ = fDir / "my template";
  fs::create_directories(templ);
  {
    forms::TExportHTMLForm wizard(fSettings);
    wizard.Initialize();
    // Nothing stored: the defaults, the output folder in the documents.
    EXPECT_EQ(wizard.FolderOutput(), forms::TExportHTMLForm::DefaultOutputFolder());
    EXPECT_EQ(wizard.cbMaxNoFonts->currentText(), "50");
    EXPECT_TRUE(wizard.UseDefaultTemplate());
    wizard.cbMaxNoFonts->setEditText("many");
    wizard.cbUseDefaultTemplate->setChecked(false);
    wizard.edFolderInput->setText(QString::fromStdString(templ.string()));
    wizard.edFolderOutput->setText("");
    wizard.cbOverwriteFiles->setChecked(false);
    wizard.cbOpenMainPage->setChecked(false);
    wizard.sePreviewImageWidth->setValue(300);
    wizard.edPreviewImageText->setText("{FONT_FAMILY}!");
    wizard.cbPreviewImageTransparent->setChecked(false);
    wizard.btnColorF->SetColorActive(0x0000FF);
    wizard.btnColorB->SetColorActive(0x00FF00);
    wizard.Finalize();
  }
  const auto readInt = [&](const char* aName) { return fSettings->ReadInteger("export.html", aName, -1); };
  EXPECT_EQ(readInt("max.fonts.per.page"), 50);
  EXPECT_EQ(readInt("preview.image.width"), 300);
  EXPECT_EQ(readInt("preview.image.height"), 80);
  EXPECT_EQ(readInt("preview.fgcolor"), 0x0000FF);
  EXPECT_FALSE(fSettings->ReadBool("export.html", "defaulttemplate", true));
  {
    forms::TExportHTMLForm wizard(fSettings);
    wizard.Initialize();
    // An empty stored output folder stays empty: the default is only for none.
    EXPECT_EQ(wizard.FolderOutput(), "");
    EXPECT_FALSE(wizard.UseDefaultTemplate());
    EXPECT_EQ(wizard.FolderInput(), templ.string());
    EXPECT_FALSE(wizard.OverwriteFiles());
    EXPECT_FALSE(wizard.OpenMainPage());
    EXPECT_FALSE(wizard.PreviewImageTransparent());
    EXPECT_TRUE(wizard.btnColorB->isEnabled());
    EXPECT_EQ(wizard.PreviewImageText(), "{FONT_FAMILY}!");
    EXPECT_EQ(wizard.PreviewImageDimensionWidth(), 300);
    EXPECT_EQ(wizard.PreviewImageForeground(), 0x0000FFu);
    EXPECT_EQ(wizard.PreviewImageBackground(), 0x00FF00u);
  }
  // The stored template folder went away: the default template again.
  fs::remove(templ);
  forms::TExportHTMLForm wizard(fSettings);
  wizard.Initialize();
  EXPECT_TRUE(wizard.UseDefaultTemplate());
  EXPECT_EQ(wizard.FolderInput(), templ.string());
}

} // namespace
} // namespace htmlexport_service_test
} // namespace
} // namespace qv::desktop
