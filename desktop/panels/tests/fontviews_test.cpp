// The font list panel over the real settings module kept in memory: the
// stored preview text and display flags reach the list at Loaded, a typed
// preview text is stored as typed text and survives the settings change its
// own write causes with the cursor where the user left it, and a category
// chosen in the toolbar is applied, ticked and stored.
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/fontlist/fonttreeview.h"
#include "desktop/fontlist/tests/memory_settings.h"
#include "desktop/panels/fontviews.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace qv::desktop {
namespace {

class FontViewFrameTest : public ::testing::Test {
protected:
  void SetUp() override { fSettings.Load(&fFeature); }
  void TearDown() override { fSettings.Unload(); }

  testing::MemorySettingsFeature fFeature;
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

} // namespace
} // namespace qv::desktop
