// The font list panel over the real settings module kept in memory: the
// stored preview text and display flags reach the list at Loaded, a typed
// preview text is stored as typed text and survives the settings change its
// own write causes with the cursor where the user left it, and a category
// chosen in the toolbar is applied, ticked and stored.
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/fontlist/fonttreeview.h"
#include "desktop/fontlist/tests/memory_settings.h"
#include "desktop/client/utils/shellservices.h"
#include "desktop/panels/fontviews.h"
#include "protocol/tanglewood/summarygenerator/summary.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace qv::desktop {
namespace {
namespace fontviews_test {

class FontViewFrameTest : public ::testing::Test {
protected:
  void SetUp() override { fSettings.Load(&fFeature); }
  void TearDown() override { fSettings.Unload(); }

  ::qv::testing::MemorySettingsFeature fFeature;
  TGlyphwardenSettings fSettings;
};

TEST_F(FontViewFrameTest, StoredPreviewTextAndFlagsReachTheListAndTypedTextIsStoredAsTyped) {
  TPreviewList stored;
  stored.RestoreDefaults();
  stored.SetItemIndex(-1);
  stored.SetCurrentText("Aa \u4e00");
  stored.SaveToSettings(fSettings, TPreviewList::kSection);
  fSettings.WriteBool("fontlist", "display.missinginred", true);
  fSettings.WriteInteger("fontlist", "preview.size", 20);

  TFontViewFrameContext context;
  context.Settings = &fSettings;
  TFontViewFrame frame(context);
  frame.Loaded();
  EXPECT_TRUE(frame.Treeview().MissingInRed());
  EXPECT_EQ(frame.Treeview().PreviewCustomText(), "Aa \u4e00");
  EXPECT_EQ(frame.Treeview().PreviewSize(), 20);
  EXPECT_EQ(frame.PreviewTextBox()->currentText().toStdString(), "Aa \u4e00");
  EXPECT_EQ(frame.PreviewSizeBox()->currentText(), "20");
  EXPECT_GT(frame.PreviewTextBox()->count(), 0);

  // Typed text: the list's current text, stored with no entry chosen.
  QLineEdit* edit = frame.PreviewTextBox()->lineEdit();
  edit->clear();
  QTest::keyClicks(edit, "Hamburgefonstiv");
  EXPECT_EQ(frame.Treeview().PreviewCustomText(), "Hamburgefonstiv");
  TPreviewList read;
  read.LoadFromSettings(fSettings, TPreviewList::kSection);
  EXPECT_EQ(read.ItemIndex(), -1);
  EXPECT_EQ(read.CurrentText(), "Hamburgefonstiv");
  // The settings change of that write: the box keeps its text and cursor.
  edit->setCursorPosition(3);
  frame.ApplySettings();
  EXPECT_EQ(edit->text().toStdString(), "Hamburgefonstiv");
  EXPECT_EQ(edit->cursorPosition(), 3);

  // Choosing an entry makes its text current; typing after it, the typed
  // text, kept through the settings change as well.
  frame.PreviewTextBox()->setCurrentIndex(0);
  emit frame.PreviewTextBox()->activated(0);
  read.LoadFromSettings(fSettings, TPreviewList::kSection);
  EXPECT_EQ(read.ItemIndex(), 0);
  EXPECT_EQ(frame.Treeview().PreviewCustomText(), read.CurrentText());
  QTest::keyClicks(edit, "x");
  const std::string typed = edit->text().toStdString();
  EXPECT_EQ(frame.Treeview().PreviewCustomText(), typed);
  edit->setCursorPosition(1);
  frame.ApplySettings();
  EXPECT_EQ(edit->text().toStdString(), typed);
  EXPECT_EQ(edit->cursorPosition(), 1);
}

TEST_F(FontViewFrameTest, ACategoryChosenInTheToolbarIsAppliedTickedAndStored) {
  TFontViewFrameContext context;
  context.Settings = &fSettings;
  TFontViewFrame frame(context);
  frame.Loaded();
  EXPECT_EQ(frame.Caption().toStdString(), "(No view selected)");
  EXPECT_FALSE(frame.Treeview().Categorization());
  EXPECT_FALSE(frame.Action("acCatExpand")->isEnabled());
  const struct {
    const char* action;
    int category;
  } cases[] = {{"acCatFontType", 0}, {"acCatWidthClass", 1}, {"acCatEmbedding", 2},
               {"acCatWeightClass", 3}, {"acCatFoundry", 4}, {"acCatRating", 5}};
  for (const auto& c : cases) {
    frame.Action(c.action)->trigger();
    EXPECT_EQ(frame.Treeview().Category(), c.category) << c.action;
    EXPECT_EQ(fSettings.ReadInteger("fontlist", "category", -7), c.category) << c.action;
    EXPECT_TRUE(frame.Action(c.action)->isChecked()) << c.action;
    EXPECT_TRUE(frame.Action("acCatNone")->isChecked()) << c.action;
    EXPECT_TRUE(frame.Action("acCatExpand")->isEnabled()) << c.action;
  }
  frame.Action("acCatNone")->trigger();
  EXPECT_FALSE(frame.Treeview().Categorization());
  EXPECT_EQ(fSettings.ReadInteger("fontlist", "category", -7), -1);
  EXPECT_FALSE(frame.Action("acCatNone")->isChecked());
}

// Records what the folder command asks of the program.
struct FolderHost final : IFontViewHost, IShellServices {
  FolderHost() { SetShellServices(this); }
  ~FolderHost() { SetShellServices(nullptr); }
  std::vector<std::string> Calls;
  std::string Chosen;
  bool ChooseOk = true;
  bool ConfirmAction(const std::string&, const std::string&, const std::string&) override { return true; }
  bool VerifyFontOperation(std::int32_t, TFontOperation) override { return true; }
  bool ChooseDeleteOperation(const TGroupViewData&, TFontOperation&) override { return false; }
  bool ChooseFontFile(const std::vector<std::string>& aPaths, std::string& aPath) override {
    std::string call = "choose";
    for (const std::string& path : aPaths)
      call += " " + path;
    Calls.push_back(call);
    aPath = Chosen;
    return ChooseOk;
  }
  void ShowInFileManager(const std::string& aPath) override { Calls.push_back("show " + aPath); }
  void CopyGroupFonts(const TCardinalList&) override {}
  void CutGroupFonts(const TCardinalList&, const TGroupViewData&) override {}
  void PasteGetGroupFonts(TCardinalList&, std::uint8_t&, TGroupViewData&) override {}
  bool HasGroupFonts() override { return false; }
  void ShowMessageBox(const std::string& aText, TMessageIcon aIcon) override {
    Calls.push_back((aIcon == TMessageIcon::Warning ? "warning " : "information ") + aText);
  }
  void RunAction(const std::string&) override {}
  void ShowOptions(const std::string&) override {}
};

TEST_F(FontViewFrameTest, OpenContainingFolderShowsTheFontsOnlyFileOrTheOneChosen) {
  FolderHost host;
  TFontViewFrameContext context;
  context.Settings = &fSettings;
  context.Host = &host;
  TFontViewFrame frame(context);
  frame.Loaded();
  const auto summaryOf = [](std::vector<std::string> aPaths) {
    auto summary = std::make_unique<TFontSummary>();
    for (const std::string& path : aPaths) {
      TFontSummaryResource resource;
      resource.Path = path;
      resource.Available = true;
      summary->Resources().push_back(resource);
    }
    return summary;
  };
  frame.OpenContainingFolderOf(nullptr);
  frame.OpenContainingFolderOf(summaryOf({}).get());
  // One file, however often listed: a collection member's file.
  frame.OpenContainingFolderOf(summaryOf({"/f/a.ttc|2", "/f/a.ttc|2"}).get());
  // Several: the one chosen; none chosen, nothing shown.
  host.Chosen = "/g/b.ttf";
  frame.OpenContainingFolderOf(summaryOf({"/g/b.ttf", "/f/b.ttf"}).get());
  host.ChooseOk = false;
  frame.OpenContainingFolderOf(summaryOf({"/g/b.ttf", "/f/b.ttf"}).get());
  EXPECT_EQ(host.Calls, (std::vector<std::string>{
                            "warning Cannot locate folder information right now. Please try again.",
                            "information The font has no known file locations. If you wish to inspect the font file, "
                            "right click the font to export it.",
                            "show /f/a.ttc",
                            "choose /f/b.ttf /g/b.ttf",
                            "show /g/b.ttf",
                            "choose /f/b.ttf /g/b.ttf",
                        }));
  // Nothing selected: the command and the ratings are off.
  frame.PopupUpdate();
  EXPECT_FALSE(frame.Action("acOpenInExplorer")->isEnabled());
  EXPECT_FALSE(frame.Action("acRateAverage")->isEnabled());
  EXPECT_FALSE(frame.Action("acExportToFileSystem")->isEnabled());
  EXPECT_EQ(frame.SupportedEditActions(), EditActionBit(feSelectAll) | EditActionBit(feInvertSel));
}

} // namespace fontviews_test
} // namespace
} // namespace qv::desktop
