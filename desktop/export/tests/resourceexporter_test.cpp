// The font file export. Its naming on files of the test's own: cleaned
// names, extensions by type, numbered names that never replace a file or
// write through a link, a PostScript pair that moves on together. Then the
// font list panel's export command against the real service on DejaVu, a
// TrueType collection and a Type 1 pair: each font file is written once and
// equal to its source (a collection once for its faces, the pair under one
// base name), taken names move on to "name1", nothing is replaced, and a
// second export into the same folder numbers every file anew.
#include "desktop/client/tests/client_host.h"
#include "desktop/client/glyphwarden/changenotifier.h"
#include "desktop/client/glyphwarden/fontcache.h"
#include "desktop/client/glyphwarden/fontgrabber.h"
#include "desktop/client/glyphwarden/librarymanager.h"
#include "desktop/client/glyphwarden/previewgenerator.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/glyphwarden/summarygenerator.h"
#include "desktop/client/utils/guisync.h"
#include "desktop/export/glyphwarden/resourceexporter.h"
#include "desktop/filesystem/selectfolder.h"
#include "desktop/fontlist/fonttreeview.h"
#include "desktop/panels/fontviews.h"
#include "platform/font_resources.h"
#include "platform/paths.h"
#include "platform/session.h"
#include "testing/corpus.h"
#include "testing/fontconfig.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <QItemSelectionModel>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace qv::desktop {
namespace {
namespace resourceexporter_test {
namespace {

namespace fs = std::filesystem;
using testing::Catalogue;
using testing::ClientHost;
using testing::ServiceProgram;
using testing::SpinUntil;
using testing::Units;

std::string ReadAll(const fs::path& aFile) {
  std::ifstream in(aFile, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteAll(const fs::path& aFile, const std::string& aText) { std::ofstream(aFile, std::ios::binary) << aText; }

std::set<std::string> Names(const fs::path& aFolder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(aFolder))
    names.insert(entry.path().filename().string());
  return names;
}

// cmp's verdict on two files.
bool SameBytes(const fs::path& a, const fs::path& b) {
  int code = -1;
  qv::testing::RunProgram({"cmp", "-s", a.string(), b.string()}, &code);
  return code == 0;
}

TEST(ResourceExporterNames, CleanedNamesAndExtensions) {
  const std::pair<std::string, std::string> names[] = {
      {"  DejaVu Sans Book ", "DejaVu Sans Book"}, {"A/B:C", "ABC"},       {"..", ".."},
      {"../../etc/passwd", "....etcpasswd"},       {"/:\\*?", "file"},     {" \" <>| ", "file"},
      {"", "file"},                                {std::string("a\0b", 3), "ab"},
      {"x \"y\" ", "x y"},
  };
  for (const auto& [name, cleaned] : names)
    EXPECT_EQ(CleanFileName(name), cleaned) << name;
  const std::pair<TFontType, const char*> types[] = {
      {ftUnknown, ".ttf"},       {ftTrueType_Obsolete, ".ttf"},           {ftOpenTypeTT, ".ttf"},
      {ftOpenTypeCFF, ".otf"},   {ftTrueTypeCollection_Obsolete, ".ttc"}, {ftPostScript, ".pfm"},
      {ftOpenTypeCollectionTT, ".ttc"}, {ftOpenTypeCollectionCFF, ".otc"},
  };
  for (const auto& [type, extension] : types)
    EXPECT_EQ(FontTypeFileExtension(type), extension) << type;
}

TEST(ResourceExporterNames, NumberedNamesNeverReplaceAndThePairMovesOnTogether) {
  const fs::path dir = qv::testing::ScratchDir("numbered");
  const std::string folder = dir.string() + "/";
  // Free: the name itself; taken: the next number.
  EXPECT_EQ(WriteNumberedFiles(folder, "Face", ".ttf", "one"), folder + "Face.ttf");
  EXPECT_EQ(WriteNumberedFiles(folder, "Face", ".ttf", "two"), folder + "Face1.ttf");
  EXPECT_EQ(ReadAll(dir / "Face.ttf"), "one");
  EXPECT_EQ(ReadAll(dir / "Face1.ttf"), "two");
  // A link at the name, even one that points nowhere, is never written
  // through.
  fs::create_symlink(dir / "elsewhere", dir / "Linked.ttf");
  EXPECT_EQ(WriteNumberedFiles(folder, "Linked", ".ttf", "data"), folder + "Linked1.ttf");
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
  // Either file of a pair taken: both move on.
  WriteAll(dir / "Times.pfb", "kept");
  WriteAll(dir / "Times1.pfm", "kept");
  EXPECT_EQ(WriteNumberedFiles(folder, "Times", ".pfm", "metrics", ".pfb", "outlines"), folder + "Times2.pfm");
  EXPECT_EQ(ReadAll(dir / "Times2.pfm"), "metrics");
  EXPECT_EQ(ReadAll(dir / "Times2.pfb"), "outlines");
  EXPECT_EQ(ReadAll(dir / "Times.pfb"), "kept");
  EXPECT_EQ(ReadAll(dir / "Times1.pfm"), "kept");
  EXPECT_FALSE(fs::exists(dir / "Times.pfm"));
  EXPECT_FALSE(fs::exists(dir / "Times1.pfb"));
  // Names from fonts stay in the folder.
  EXPECT_EQ(WriteNumberedFiles(folder, CleanFileName("../x"), ".ttf", "x"), folder + "..x.ttf");
  EXPECT_EQ(WriteNumberedFiles(folder, CleanFileName(".."), ".ttf", "x"), folder + "...ttf");
  EXPECT_EQ(Names(dir), (std::set<std::string>{"Face.ttf", "Face1.ttf", "Linked.ttf", "Linked1.ttf", "Times.pfb",
                                              "Times1.pfm", "Times2.pfm", "Times2.pfb", "..x.ttf", "...ttf"}));
  // A file that cannot be made is an error, not a silent skip.
  EXPECT_THROW(WriteNumberedFiles(folder + "missing/", "Face", ".ttf", "x"), EResourceExporterException);
}

class ResourceExportTest : public ::testing::Test {
protected:
  void SetUp() override {
    QV_CORPUS_FILE(sans, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    QV_CORPUS_FILE(ttc, "fonts-wqy-microhei", "usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
    QV_CORPUS_FILE(times, "texlive-fonts-recommended",
                   "usr/share/texlive/texmf-dist/fonts/type1/urw/times/utmr8a.pfb");
    fSources = qv::testing::ScratchDir("sources");
    fs::create_directories(fSources / "dejavu");
    fs::copy_file(sans, fSources / "dejavu" / "DejaVuSans.ttf");
    fs::copy_file(fs::path(sans).replace_filename("DejaVuSans-Bold.ttf"), fSources / "dejavu" / "DejaVuSans-Bold.ttf");
    fs::create_directories(fSources / "collection");
    fs::copy_file(ttc, fSources / "collection" / "wqy-microhei.ttc");
    fs::create_directories(fSources / "type1");
    fs::copy_file(times, fSources / "type1" / "utmr8a.pfb");
    fs::copy_file(fs::path(times).replace_extension(".pfm"), fSources / "type1" / "utmr8a.pfm");
    const fs::path sessionFonts = platform::SessionFontsDir(platform::CurrentSessionId());
    fs::create_directories(sessionFonts);
    qv::testing::UseFontconfigFolders({platform::FontsDir(), sessionFonts});

    ASSERT_TRUE(fService.Start());
    fSettings = fModules.Add(std::make_unique<TGlyphwardenSettings>());
    fLibrary = fModules.Add(std::make_unique<TGlyphwardenLibraryManager>());
    fNotifier = fModules.Add(std::make_unique<TGlyphwardenChangeNotifier>());
    fViews = fModules.Add(std::make_unique<TGlyphwardenViewGenerator>(fSettings));
    fPreviews = fModules.Add(std::make_unique<TGlyphwardenPreviewGenerator>());
    fSummaries = fModules.Add(std::make_unique<TGlyphwardenSummaryGenerator>());
    fCache = fModules.Add(std::make_unique<TGlyphwardenFontCache>(fPreviews));
    fGrabber = fModules.Add(std::make_unique<TGlyphwardenFontGrabber>(fCache, fSummaries));
    fHost = std::make_unique<ClientHost>(fModules);
    ASSERT_TRUE(fHost->Connect());
    ASSERT_TRUE(fModules.TakeFailures().empty());
    ASSERT_TRUE(SpinUntil([&] { return fSettings->SettingsLoaded(); }));

    fLibrary->AddFolder(fSources.string());
    // Two DejaVu faces, the collection's two and the one Type 1 font.
    ASSERT_TRUE(SpinUntil([&] { return Catalogue("select count(*) from fonts where available = 'Y'") == "5\n"; },
                          std::chrono::seconds(120)))
        << Catalogue("select count(*) from fonts where available = 'Y'");

    TFontViewFrameContext context;
    context.ViewGenerator = fViews;
    context.Settings = fSettings;
    context.ChangeNotifier = fNotifier;
    context.FontCache = fCache;
    context.FontGrabber = fGrabber;
    fFrame = std::make_unique<TFontViewFrame>(context);
    fFrame->resize(800, 600);
    fFrame->Loaded();
    fFrame->SetNamedView("Library", "%library%", true);
    ASSERT_TRUE(SpinUntil([&] { return fFrame->Treeview().FontCount() == 5; }));

    fTarget = qv::testing::ScratchDir("exported");
    fPreviousPicker = filesystem::TSelectFolderEx::SetPicker(
        [this](const std::string& aStart, const std::string&, std::string& aChosen) {
          fPickerStarts.push_back(aStart);
          aChosen = fTarget.string();
          return true;
        });
  }
  void TearDown() override {
    filesystem::TSelectFolderEx::SetPicker(fPreviousPicker);
    fFrame.reset();
    if (fHost)
      fHost->Disconnect();
  }

  // Selects every font row of the list.
  void SelectAll() {
    TVirtualFontTreeView& list = fFrame->Treeview();
    QAbstractItemModel* model = list.model();
    std::vector<QModelIndex> parents{QModelIndex()};
    while (!parents.empty()) {
      const QModelIndex parent = parents.back();
      parents.pop_back();
      for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        list.selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        if (model->hasChildren(index))
          parents.push_back(index);
      }
    }
  }

  // The exported files equal to aSource.
  std::set<std::string> CopiesOf(const fs::path& aSource) const {
    std::set<std::string> copies;
    for (const auto& entry : fs::directory_iterator(fTarget))
      if (SameBytes(aSource, entry.path()))
        copies.insert(entry.path().filename().string());
    return copies;
  }

  fs::path fSources, fTarget;
  TGuiSynchronizeHook fHook;
  Units fUnits;
  ServiceProgram fService;
  TGlyphwardenClientModuleList fModules;
  TGlyphwardenSettings* fSettings = nullptr;
  TGlyphwardenLibraryManager* fLibrary = nullptr;
  TGlyphwardenChangeNotifier* fNotifier = nullptr;
  TGlyphwardenViewGenerator* fViews = nullptr;
  TGlyphwardenPreviewGenerator* fPreviews = nullptr;
  TGlyphwardenSummaryGenerator* fSummaries = nullptr;
  TGlyphwardenFontCache* fCache = nullptr;
  TGlyphwardenFontGrabber* fGrabber = nullptr;
  std::unique_ptr<ClientHost> fHost;
  std::unique_ptr<TFontViewFrame> fFrame;
  filesystem::TSelectFolderEx::TPicker fPreviousPicker;
  std::vector<std::string> fPickerStarts;
};

TEST_F(ResourceExportTest, EachFileIsWrittenOnceEqualToItsSourceAndNothingIsReplaced) {
  // Taken before the export: DejaVu Sans's name and the Type 1 outline
  // file's name.
  WriteAll(fTarget / "DejaVu Sans Book.ttf", "mine");
  const std::string type1Base = "NimbusRomNo9L Regular";
  WriteAll(fTarget / (type1Base + ".pfb"), "mine too");

  fFrame->Treeview().selectionModel()->clearSelection();
  fFrame->ActionUpdate();
  EXPECT_FALSE(fFrame->Action("acExportToFileSystem")->isEnabled());
  SelectAll();
  fFrame->ActionUpdate();
  EXPECT_TRUE(fFrame->Action("acExportToFileSystem")->isEnabled());
  fFrame->Action("acExportToFileSystem")->trigger();

  EXPECT_EQ(fPickerStarts, std::vector<std::string>{""});
  EXPECT_EQ(fSettings->ReadString("exportresources", "folder", ""), fTarget.string());
  EXPECT_EQ(ReadAll(fTarget / "DejaVu Sans Book.ttf"), "mine");
  EXPECT_EQ(ReadAll(fTarget / (type1Base + ".pfb")), "mine too");
  EXPECT_EQ(CopiesOf(fSources / "dejavu" / "DejaVuSans.ttf"), std::set<std::string>{"DejaVu Sans Book1.ttf"});
  EXPECT_EQ(CopiesOf(fSources / "dejavu" / "DejaVuSans-Bold.ttf"), std::set<std::string>{"DejaVu Sans Bold.ttf"});
  // One file for both faces of the collection, named after one of them.
  const std::set<std::string> collection = CopiesOf(fSources / "collection" / "wqy-microhei.ttc");
  ASSERT_EQ(collection.size(), 1u);
  EXPECT_TRUE(*collection.begin() == "WenQuanYi Micro Hei Regular.ttc" ||
              *collection.begin() == "WenQuanYi Micro Hei Mono Regular.ttc")
      << *collection.begin();
  // The pair under one base name, moved on together.
  EXPECT_EQ(CopiesOf(fSources / "type1" / "utmr8a.pfm"), std::set<std::string>{type1Base + "1.pfm"});
  EXPECT_EQ(CopiesOf(fSources / "type1" / "utmr8a.pfb"), std::set<std::string>{type1Base + "1.pfb"});
  EXPECT_EQ(Names(fTarget).size(), 7u);

  // Again into the same folder, which the picker now starts in: every file
  // under the next free number, none replaced.
  fFrame->ExportToFileSystem();
  EXPECT_EQ(fPickerStarts.back(), fTarget.string());
  EXPECT_EQ(CopiesOf(fSources / "dejavu" / "DejaVuSans.ttf"),
            (std::set<std::string>{"DejaVu Sans Book1.ttf", "DejaVu Sans Book2.ttf"}));
  EXPECT_EQ(CopiesOf(fSources / "dejavu" / "DejaVuSans-Bold.ttf"),
            (std::set<std::string>{"DejaVu Sans Bold.ttf", "DejaVu Sans Bold1.ttf"}));
  EXPECT_EQ(CopiesOf(fSources / "collection" / "wqy-microhei.ttc").size(), 2u);
  EXPECT_EQ(CopiesOf(fSources / "type1" / "utmr8a.pfm"),
            (std::set<std::string>{type1Base + "1.pfm", type1Base + "2.pfm"}));
  EXPECT_EQ(CopiesOf(fSources / "type1" / "utmr8a.pfb"),
            (std::set<std::string>{type1Base + "1.pfb", type1Base + "2.pfb"}));
  EXPECT_EQ(ReadAll(fTarget / "DejaVu Sans Book.ttf"), "mine");
  EXPECT_EQ(Names(fTarget).size(), 12u);
  // Every font the export collected is released again.
  EXPECT_EQ(fGrabber->Count(), 0u);
}

TEST_F(ResourceExportTest, ACancelledPickerOrAnEmptySelectionWritesNothing) {
  filesystem::TSelectFolderEx::SetPicker([](const std::string&, const std::string&, std::string&) { return false; });
  SelectAll();
  fFrame->ExportToFileSystem();
  fFrame->Treeview().selectionModel()->clearSelection();
  filesystem::TSelectFolderEx::SetPicker([this](const std::string&, const std::string&, std::string& aChosen) {
    aChosen = fTarget.string();
    return true;
  });
  fFrame->ExportToFileSystem();
  EXPECT_TRUE(Names(fTarget).empty());
  EXPECT_EQ(fGrabber->Count(), 0u);
}

} // namespace
} // namespace resourceexporter_test
} // namespace
} // namespace qv::desktop
