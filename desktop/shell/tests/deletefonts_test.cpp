// The delete fonts dialog offers the ways that fit the shown group and
// answers with their operation, remembering the choice per kind of view
// also when cancelled; the file location dialog lists a collection
// member's file; a font file is shown in the file manager by its URI and,
// without one, its folder is opened.
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/fontlist/tests/memory_settings.h"
#include "desktop/shell/datamodule/shared.h"
#include "desktop/shell/forms/deletefonts.h"
#include "desktop/shell/forms/fontfilelocation.h"
#include "desktop/shell/gui/fontviewhost.h"
#include "platform/paths.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace qv::forms {
namespace {
namespace deletefonts_test {

using desktop::TGroupViewData;

// Each test gets a new fixture, hence its own in-memory settings: a choice stored by one test
// cannot become the remembered default of another.
class DeleteFontsTest : public ::testing::Test {
protected:
  void SetUp() override { fSettings.Load(&fFeature); }
  // Unloads the settings while the feature they were loaded from still exists.
  void TearDown() override { fSettings.Unload(); }

  // Declared before fSettings, so it is destroyed after it; fSettings holds on to its address from
  // SetUp on.
  qv::testing::MemorySettingsFeature fFeature;
  desktop::TGlyphwardenSettings fSettings;
};

// The three values that decide what the dialog offers; the other fields keep what TGroupViewData
// gives them.
TGroupViewData Group(std::uint32_t aId, bool aRecursive, bool aKeepInSync) {
  TGroupViewData group;
  group.GroupId = aId;
  group.Recursive = aRecursive;
  group.KeepInSync = aKeepInSync;
  return group;
}

TEST_F(DeleteFontsTest, TheOptionsFitTheShownGroupAndAnswerWithTheirOperation) {
  struct Case {
    const char* name;
    TGroupViewData group;
    int style;
    const char* caption;
    bool fsEnabled, groupEnabled;
    const char* fsText;
    const char* groupText;
    // A pointer to member, because the table is built before any form exists; the loop applies it
    // to the form of its own round.
    QRadioButton* TRemoveFontsForm::*checked;  // the remembered default
    TFontOperation defaultOp;
    // The operations expected once the option is checked, also where it is disabled for this kind
    // of group.
    TFontOperation fsOp, groupOp;
  };
  const char* kFsRec = "Delete the selected font(s) from the file system folder and all sub folders";
  const char* kGroupRec = "Remove the selected font(s) from the virtual group and all sub groups";
  // Id 0 is a view, a nonzero id with KeepInSync a synchronized folder, any other a virtual group.
  // Only the text of the enabled option follows Recursive: the non-recursive folder row has the
  // short file system text but keeps the group text with "all sub groups". The operations follow
  // Recursive in both options, so the view row answers foDeleteSelRes under the longer text.
  const Case cases[] = {
      {"a view", Group(0, false, false), 1, "Delete Fonts from Selected View", false, false, kFsRec, kGroupRec,
       &TRemoveFontsForm::rbDelOptionDeleteFull, foDeleteFromAll, foDeleteSelRes, foRemoveFromGroup},
      {"keep-in-sync, not recursive", Group(12, false, true), 2, "Delete Fonts from Selected Keep-In-Sync Folder", true,
       false, "Delete the selected font(s) from the file system folder", kGroupRec,
       &TRemoveFontsForm::rbDelOptionDeleteSelectedFS, foDeleteSelRes, foDeleteSelRes, foRemoveFromGroup},
      {"keep-in-sync, recursive", Group(12, true, true), 2, "Delete Fonts from Selected Keep-In-Sync Folder", true,
       false, kFsRec, kGroupRec, &TRemoveFontsForm::rbDelOptionDeleteSelectedFS, foDeleteSelResRec,
       foDeleteSelResRec, foRemoveFromGroupRec},
      {"virtual group, not recursive", Group(7, false, false), 3, "Delete Fonts from Selected Virtual Group", false,
       true, kFsRec, "Remove the selected font(s) from the virtual group",
       &TRemoveFontsForm::rbDelOptionDeleteFromGroup, foRemoveFromGroup, foDeleteSelRes, foRemoveFromGroup},
      {"virtual group, recursive", Group(7, true, false), 3, "Delete Fonts from Selected Virtual Group", false, true,
       kFsRec, kGroupRec, &TRemoveFontsForm::rbDelOptionDeleteFromGroup, foRemoveFromGroupRec, foDeleteSelResRec,
       foRemoveFromGroupRec},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new form for each row, with nothing stored yet under the fixture's settings, so Initialize
    // has to pick the default of the kind.
    TRemoveFontsForm form(&fSettings);
    EXPECT_EQ(form.windowTitle(), "Delete Fonts");
    form.Initialize(c.group);
    EXPECT_EQ(form.Style(), c.style);
    EXPECT_EQ(form.gbDeleteOptions->title().toStdString(), c.caption);
    EXPECT_TRUE(form.rbDelOptionDeleteFull->isEnabled());
    EXPECT_EQ(form.rbDelOptionDeleteSelectedFS->isEnabled(), c.fsEnabled);
    EXPECT_EQ(form.lblDeleteSelectedFS->isEnabled(), c.fsEnabled);
    EXPECT_EQ(form.rbDelOptionDeleteFromGroup->isEnabled(), c.groupEnabled);
    EXPECT_EQ(form.lblDeleteFromGroup->isEnabled(), c.groupEnabled);
    EXPECT_EQ(form.rbDelOptionDeleteSelectedFS->text().toStdString(), c.fsText);
    EXPECT_EQ(form.rbDelOptionDeleteFromGroup->text().toStdString(), c.groupText);
    EXPECT_TRUE((form.*c.checked)->isChecked());
    EXPECT_EQ(form.GetSelectedOP(), c.defaultOp);
    // setChecked works on disabled radio buttons too, which lets the loop ask for all three
    // operations in every row. Deleting in full gives foDeleteFromAll whatever the group or its
    // Recursive flag.
    form.rbDelOptionDeleteFull->setChecked(true);
    EXPECT_EQ(form.GetSelectedOP(), foDeleteFromAll);
    form.rbDelOptionDeleteSelectedFS->setChecked(true);
    EXPECT_EQ(form.GetSelectedOP(), c.fsOp);
    form.rbDelOptionDeleteFromGroup->setChecked(true);
    EXPECT_EQ(form.GetSelectedOP(), c.groupOp);
  }
}

// Plays the user on the next shown dialog of type D.
template <class D>
void Answer(std::function<void(D&)> aPlay) {
  // Call this before the code that opens the dialog: that call blocks in the dialog's own event
  // loop, and the zero timer fires there. The lambda copies aPlay, since Answer has returned by
  // then.
  QTimer::singleShot(0, [aPlay] {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<D*>(widget); dialog != nullptr && dialog->isVisible()) {
        aPlay(*dialog);
        // A dialog left open would keep its caller blocked for good, so it is rejected and the
        // test fails instead of hanging.
        if (dialog->isVisible()) {
          ADD_FAILURE() << "the answer did not close the dialog";
          dialog->reject();
        }
        // Leaves at the first match; the failure below is reached only when no visible dialog of
        // type D was found.
        return;
      }
    ADD_FAILURE() << "no dialog shown";
  });
}

TEST_F(DeleteFontsTest, TheChoiceIsRememberedPerKindOfViewAlsoWhenCancelled) {
  datamodule::TSharedModule shared(&fSettings);
  gui::TFontViewShellHost host(shared, &fSettings, nullptr);
  const TGroupViewData kis = Group(12, false, true);
  // No option of the dialog answers foInstall, so a changed value shows that the operation was
  // written.
  TFontOperation op = foInstall;

  // OK on the default of a keep-in-sync folder: the folder's files go.
  Answer<TRemoveFontsForm>([](TRemoveFontsForm& aForm) { QTest::mouseClick(aForm.btnOk, Qt::LeftButton); });
  ASSERT_TRUE(host.ChooseDeleteOperation(kis, op));
  EXPECT_EQ(op, foDeleteSelRes);
  // The options are stored by position: 0 deletes in full, 1 deletes from the folder, 2 removes
  // from the group. The fallback -1 stands for a key that was never written.
  EXPECT_EQ(fSettings.ReadInteger("removefonts", "lastopt2kis", -1), 1);

  // The first option, then Cancel: nothing runs, the choice is still kept.
  op = foInstall;
  Answer<TRemoveFontsForm>([](TRemoveFontsForm& aForm) {
    aForm.rbDelOptionDeleteFull->setChecked(true);
    QTest::mouseClick(aForm.btnCancel, Qt::LeftButton);
  });
  // Cancel gives false and leaves op as it was, yet the stored choice goes from 1 to 0.
  EXPECT_FALSE(host.ChooseDeleteOperation(kis, op));
  EXPECT_EQ(op, foInstall);
  EXPECT_EQ(fSettings.ReadInteger("removefonts", "lastopt2kis", -1), 0);
  // ... and checked the next time, leaving the other kinds alone.
  TRemoveFontsForm form(&fSettings);
  // Initialize prefers the stored 0 to the folder option, which is the default for this kind when
  // nothing is stored.
  form.Initialize(kis);
  EXPECT_TRUE(form.rbDelOptionDeleteFull->isChecked());
  EXPECT_EQ(fSettings.ReadInteger("removefonts", "lastopt2view", -1), -1);
  EXPECT_EQ(fSettings.ReadInteger("removefonts", "lastopt2group", -1), -1);

  // A virtual group remembers its own.
  Answer<TRemoveFontsForm>([](TRemoveFontsForm& aForm) { QTest::mouseClick(aForm.btnOk, Qt::LeftButton); });
  // Only the position 2 is stored; the recursive form of the operation comes from the group passed
  // in.
  ASSERT_TRUE(host.ChooseDeleteOperation(Group(3, true, false), op));
  EXPECT_EQ(op, foRemoveFromGroupRec);
  EXPECT_EQ(fSettings.ReadInteger("removefonts", "lastopt2group", -1), 2);
}

TEST(FontFileLocation, CollectionMembersAreListedAsTheirFileAndTheChosenOneIsKept) {
  TFontFileLocationForm form;
  EXPECT_EQ(form.windowTitle(), "Open Font File Location");
  // A single bar with a member number is cut off, so "a.ttc|2" is listed as "a.ttc". The entries
  // with two bars stay whole, even the one ending in a number.
  form.FillList({"/fonts/a.ttc|2", "/fonts/x|y|z", "/fonts/b.ttf", "/fonts/c.pfm|/fonts/c.pfb|1"});
  ASSERT_EQ(form.lbFiles->count(), 4);
  EXPECT_EQ(form.lbFiles->item(0)->text(), "/fonts/a.ttc");
  EXPECT_EQ(form.lbFiles->item(1)->text(), "/fonts/x|y|z");
  EXPECT_EQ(form.lbFiles->item(2)->text(), "/fonts/b.ttf");
  EXPECT_EQ(form.lbFiles->item(3)->text(), "/fonts/c.pfm|/fonts/c.pfb|1");
  EXPECT_EQ(form.lbFiles->currentRow(), 0);
  // Moves off the preselected first row, so that the result cannot be mistaken for the default.
  form.lbFiles->setCurrentRow(2);
  // Queued first because exec() blocks until the click on Open accepts the form.
  QTimer::singleShot(0, &form, [&form] { QTest::mouseClick(form.btnOpen, Qt::LeftButton); });
  EXPECT_EQ(form.exec(), QDialog::Accepted);
  EXPECT_EQ(form.SelectedPath(), "/fonts/b.ttf");

  // Nothing selected: Open does nothing.
  TFontFileLocationForm empty;
  empty.FillList({});
  // show() and not exec(): the click is expected to leave the form open, and exec() would then
  // never return.
  empty.show();
  QTest::mouseClick(empty.btnOpen, Qt::LeftButton);
  EXPECT_TRUE(empty.isVisible());
  EXPECT_EQ(empty.SelectedPath(), "");
}

TEST(FontFileLocation, AFileIsShownByItsUriElseItsFolderOpens) {
  const std::string fonts = platform::FontsDir().string();
  struct Case {
    std::string path;
    const char* method;
    std::string uri;
    std::string folder;
  };
  const Case cases[] = {
      {"/home/u/My Fonts/a.ttc|2", "ShowItems", "file:///home/u/My%20Fonts/a.ttc", "/home/u/My Fonts"},
      {"/home/u/b.ttf", "ShowItems", "file:///home/u/b.ttf", "/home/u"},
      {"/home/u/;rm -rf ~;.ttf", "ShowItems", "file:///home/u/;rm%20-rf%20~;.ttf", "/home/u"},
      {fonts + "/c.ttf", "ShowFolders", "file://" + fonts, fonts},
      {fonts + "/d.ttc|0", "ShowFolders", "file://" + fonts, fonts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const gui::TFileManagerRequest request = gui::FileManagerRequest(c.path);
    EXPECT_EQ(request.Method, c.method);
    EXPECT_EQ(request.Uri, c.uri);
    EXPECT_EQ(request.Folder, c.folder);
  }

  qv::testing::MemorySettingsFeature feature;
  desktop::TGlyphwardenSettings settings;
  settings.Load(&feature);
  {
    // The inner block destroys the host and the shared module before the settings they point to
    // are unloaded.
    datamodule::TSharedModule shared(&settings);
    gui::TFontViewShellHost host(shared, &settings, nullptr);
    std::vector<std::string> calls;
    bool answers = true;
    // Stands in for the file manager: it records the request and replies with answers, captured by
    // reference so that the test can switch the reply between calls.
    host.CallFileManager = [&](const gui::TFileManagerRequest& aRequest) {
      calls.push_back(aRequest.Method + " " + aRequest.Uri);
      return answers;
    };
    host.OpenFolder = [&](const std::string& aFolder) {
      calls.push_back("open " + aFolder);
      return true;
    };
    host.ShowInFileManager("/home/u/a.ttc|3");
    // From here the file manager refuses. The first file, accepted, gave one call; the second
    // gives its ShowItems request and then the fallback that opens "/home/u".
    answers = false;
    host.ShowInFileManager("/home/u/b.ttf");
    EXPECT_EQ(calls, (std::vector<std::string>{"ShowItems file:///home/u/a.ttc", "ShowItems file:///home/u/b.ttf",
                                               "open /home/u"}));
  }
  settings.Unload();
}

} // namespace deletefonts_test
} // namespace
} // namespace qv::forms
