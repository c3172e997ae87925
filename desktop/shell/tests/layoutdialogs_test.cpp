// The layout dialogs over the real layout manager and settings module (its
// feature kept in memory): saving the arrangement under a chosen name, the
// overwrite question, and the manager window's renaming, shortcuts, loading
// and deleting as the stored settings show them.
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/fontlist/glyphwarden/layoutmanager.h"
#include "desktop/fontlist/tests/memory_settings.h"
#include "desktop/shell/forms/layoutmanager.h"
#include "desktop/shell/forms/savedocklayout.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv::forms {
namespace {
namespace layoutdialogs_test {

using desktop::TLayoutManager;

// Stands in for the main window behind the layout manager. A save takes whatever string Dock holds
// at that moment, and a load only appends to DockApplied, so the tests compare plain strings and
// need no docking at all.
struct TestHost : desktop::ILayoutHost {
  QWidget Form;
  std::string Dock = "dock-A";
  std::vector<std::string> DockApplied;
  bool Toolbar = true;

  QWidget* MainForm() override { return &Form; }
  std::string GetDockLayout() override { return Dock; }
  // Dock stays as it was, so loading a layout does not change what the next save stores.
  void SetDockLayout(const std::string& aLayout) override { DockApplied.push_back(aLayout); }
  bool GetMainToolbarVisible() override { return Toolbar; }
  void SetMainToolbarVisible(bool aVisible) override { Toolbar = aVisible; }
  // With no font list here, the tests look only at names, dock strings and shortcuts.
  QTreeView* FontListColumns() override { return nullptr; }
  std::int32_t FontListPreviewSize() override { return 14; }
  double FontListPreviewFactor() override { return 1.0; }
  std::int32_t SamplePanelTextSize() override { return 14; }
  void RescalePanels() override {}
};

class LayoutDialogsTest : public ::testing::Test {
protected:
  // The settings are loaded before the manager is built on them, and the form gets a fixed
  // geometry so that saved layouts do not depend on window placement.
  void SetUp() override {
    fSettings.Load(&fFeature);
    fHost.Form.setGeometry(100, 100, 600, 400);
    fManager = std::make_unique<TLayoutManager>(fSettings, fHost);
  }
  // The manager was built on fSettings, so it has to go before the settings are unloaded.
  void TearDown() override {
    fManager.reset();
    fSettings.Unload();
  }
  std::string Read(std::string_view aSection, std::string_view aName) {
    return fSettings.ReadString(aSection, aName, "<none>");
  }

  // fSettings is loaded with a pointer to this feature, and the manager is built on fSettings and
  // fHost. Members are destroyed in reverse order, so keep this sequence.
  testing::MemorySettingsFeature fFeature;
  desktop::TGlyphwardenSettings fSettings;
  TestHost fHost;
  std::unique_ptr<TLayoutManager> fManager;
};

// Plays the user on the next shown save dialog; reports whether it came.
void OnSaveDialogShown(std::function<void(TSaveDockLayout&)> aPlay, bool& aShown) {
  aShown = false;
  // A zero timer fires on the next pass of an event loop, which is the loop the modal dialog runs.
  // Arm it before the call that opens the dialog, because that call does not return until the
  // dialog closes. aShown is captured by reference and must still exist when the timer fires,
  // while aPlay is copied.
  QTimer::singleShot(0, [aPlay, &aShown] {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<TSaveDockLayout*>(widget); dialog != nullptr && dialog->isVisible()) {
        aShown = true;
        aPlay(*dialog);
        // One dialog per timer: aPlay has usually closed it by now, so the search ends here.
        return;
      }
  });
}

// Clears the field first, since typed keys are inserted into the text already there. Key events
// make the combo box react as it does to a user, which setting the text would not fully do.
void TypeName(TSaveDockLayout& aDialog, const QString& aName) {
  aDialog.cmbLayoutName->lineEdit()->clear();
  QTest::keyClicks(aDialog.cmbLayoutName->lineEdit(), aName);
}

// ---- save dialog ---------------------------------------------------------------

TEST_F(LayoutDialogsTest, TheChosenNameHasEveryBarReplacedByADash) {
  // Bars are replaced one for one and not collapsed: "||x||" gives "--x--". The stored lists use
  // the bar between their entries, as in "layout1|layout2".
  struct Case {
    const char* typed;
    const char* chosen;
  };
  const Case cases[] = {
      {"a|b", "a-b"}, {"|", "-"}, {"||x||", "--x--"}, {"plain", "plain"}, {"", ""}, {"Größe|Ω", "Größe-Ω"},
  };
  TSaveDockLayout dialog(*fManager);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // The literals are UTF-8, so they are converted explicitly; "Größe|Ω" then checks that only
    // the bar changes and the other characters come back byte for byte.
    dialog.cmbLayoutName->setEditText(QString::fromUtf8(c.typed));
    EXPECT_EQ(dialog.ChosenLayoutName(), c.chosen);
  }
}

TEST_F(LayoutDialogsTest, TheDialogListsTheSavedLayoutsAndIsOfItsDesignedSize) {
  fManager->SaveLayout("", "Work");
  fManager->SaveLayout("", "Evening");
  // This one has an id of its own and an empty name. It is saved like the others but must not be
  // offered, hence the count of two below.
  fManager->SaveLayout("default", "");
  TSaveDockLayout dialog(*fManager);
  EXPECT_EQ(dialog.windowTitle(), "Save docking layout");
  ASSERT_EQ(dialog.cmbLayoutName->count(), 2);
  EXPECT_EQ(dialog.cmbLayoutName->itemText(0), "Work");
  EXPECT_EQ(dialog.cmbLayoutName->itemText(1), "Evening");
  // Qt makes the first item current when an empty combo box is filled, so the dialog has to clear
  // the field for this to hold.
  EXPECT_EQ(dialog.cmbLayoutName->currentText(), "");
  EXPECT_TRUE(dialog.btnOk->isDefault());
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ(dialog.size(), QSize(332, 103));
}

TEST_F(LayoutDialogsTest, SavingANewNameStoresItWithBarsAsDashesOnTheFirstFreeShortcut) {
  bool shown = false;
  int asked = 0;
  OnSaveDialogShown(
      [&asked](TSaveDockLayout& aDialog) {
        // The comma operator counts the question and then answers yes. A question asked by mistake
        // would still let the save succeed, so only the counter reveals it.
        aDialog.AskOverwrite = [&asked](const std::string&) { return ++asked, mrYes; };
        TypeName(aDialog, "a|b");
        QTest::mouseClick(aDialog.btnOk, Qt::LeftButton);
      },
      shown);
  EXPECT_TRUE(ExecuteSaveDockLayout(*fManager, nullptr));
  EXPECT_TRUE(shown);
  EXPECT_EQ(asked, 0);  // a new name is not asked about
  EXPECT_EQ(Read("layouts", "list"), "layout1");
  EXPECT_EQ(Read("layout.layout1", "name"), "a-b");
  EXPECT_EQ(Read("layout.layout1", "dockpositions"), "dock-A");
  // Five shortcut slots separated by four bars; the first holds the new layout and the other four
  // are empty.
  EXPECT_EQ(Read("layouts", "shortcuts"), "layout1||||");
  std::string name;
  // Slots are counted from zero here, so 0 is the one shown as CTRL+1.
  ASSERT_TRUE(fManager->GetShortCutName(0, name));
  EXPECT_EQ(name, "a-b");
}

// Each case starts with "Work" as layout1 and "a-b" as layout2, both holding "old", then tries to
// save "new" under one of those names. The dock string left in the section shows whether the
// overwrite took place.
TEST_F(LayoutDialogsTest, AnExistingNameIsAskedAboutAndTheAnswerDecides) {
  struct Case {
    const char* name;
    int answer;
    bool picked;  // chosen from the list rather than typed
    const char* typed;
    bool saved;
  };
  const Case cases[] = {
      {"yes overwrites", mrYes, true, nullptr, true},
      {"no closes without saving", mrNo, true, nullptr, false},
      {"cancel keeps the dialog open", mrCancel, true, nullptr, false},
      {"typed as listed", mrYes, false, "Work", true},
      {"typed with a bar that becomes the listed name", mrNo, false, "a|b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old manager goes before its sections are deleted, and a new one starts on the emptied
    // settings so that ids begin at layout1 again. layout3 is cleared too, in case an earlier case
    // wrongly added a layout.
    fManager.reset();
    for (const char* section : {"layouts", "layout.layout1", "layout.layout2", "layout.layout3"})
      fSettings.DeleteSection(section);
    fManager = std::make_unique<TLayoutManager>(fSettings, fHost);
    fHost.Dock = "old";
    fManager->SaveLayout("", "Work");
    fManager->SaveLayout("", "a-b");
    fHost.Dock = "new";
    // "a|b" turns into "a-b", which was saved second and is therefore layout2; the other cases all
    // aim at "Work", layout1. The null check comes first because a std::string must not be built
    // from a null pointer.
    const std::string id = c.typed != nullptr && std::string(c.typed) == "a|b" ? "layout.layout2" : "layout.layout1";
    std::vector<std::string> questions;
    bool openAfterCancel = false;
    bool shown = false;
    OnSaveDialogShown(
        [&](TSaveDockLayout& aDialog) {
          aDialog.AskOverwrite = [&](const std::string& aMessage) {
            questions.push_back(aMessage);
            return c.answer;
          };
          if (c.picked)
            aDialog.cmbLayoutName->setCurrentIndex(0);
          else
            TypeName(aDialog, c.typed);
          QTest::mouseClick(aDialog.btnOk, Qt::LeftButton);
          // After the cancel answer the dialog is expected to be still open, so it is closed with
          // its own button; otherwise ExecuteSaveDockLayout would not return.
          if (c.answer == mrCancel) {
            openAfterCancel = aDialog.isVisible();
            QTest::mouseClick(aDialog.btnCancel, Qt::LeftButton);
          }
        },
        shown);
    EXPECT_EQ(ExecuteSaveDockLayout(*fManager, nullptr), c.saved);
    EXPECT_TRUE(shown);
    EXPECT_EQ(questions,
              std::vector<std::string>{"This layout name already exists. Are you sure you want to overwite it?"});
    EXPECT_EQ(Read(id, "dockpositions"), c.saved ? "new" : "old");
    EXPECT_EQ(Read("layouts", "list"), "layout1|layout2");  // never a second layout of that name
    if (c.answer == mrCancel) {
      EXPECT_TRUE(openAfterCancel);
    }
  }
}

TEST_F(LayoutDialogsTest, CancelSavesNothing) {
  bool shown = false;
  OnSaveDialogShown(
      [](TSaveDockLayout& aDialog) {
        TypeName(aDialog, "Unsaved");
        QTest::mouseClick(aDialog.btnCancel, Qt::LeftButton);
      },
      shown);
  EXPECT_FALSE(ExecuteSaveDockLayout(*fManager, nullptr));
  EXPECT_TRUE(shown);
  // The sentinel rather than an empty string: the list was not written at all.
  EXPECT_EQ(Read("layouts", "list"), "<none>");
}

// ---- layout manager window -----------------------------------------------------

class LayoutManagerFormTest : public LayoutDialogsTest {
protected:
  // "A" and "B" are saved before the form is built, so it opens on layout1 and layout2, which hold
  // the first two shortcut slots.
  void SetUp() override {
    LayoutDialogsTest::SetUp();
    fManager->SaveLayout("", "A");
    fManager->SaveLayout("", "B");
    fForm = std::make_unique<TLayoutManagerForm>(*fManager, fSettings);
    fForm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fForm.get()));
  }
  // The form uses the manager and the settings, so it is destroyed before the base class releases
  // them.
  void TearDown() override {
    fForm.reset();
    LayoutDialogsTest::TearDown();
  }
  // visualItemRect is in viewport coordinates, so the click goes to the viewport and not to the
  // list widget itself.
  void Select(int aRow) {
    QListWidget* list = fForm->lbLayouts;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(aRow)).center());
  }
  // Picks a shortcut entry with the keyboard, as the user does.
  void ChooseShortcut(int aIndex) {
    // Needs a selected row, since the box is disabled without one, and an index from 0 to 5: the
    // loops end only when that index is reached. If the box already stands there no key is sent,
    // and the form sees no choice being made.
    QComboBox* box = fForm->cmbShortcut;
    box->setFocus();
    while (box->currentIndex() < aIndex)
      QTest::keyClick(box, Qt::Key_Down);
    while (box->currentIndex() > aIndex)
      QTest::keyClick(box, Qt::Key_Up);
  }
  // The order is load, save, delete, shortcut, name; the five flags are compared as a whole with
  // kAllOff and kAllOn.
  std::vector<bool> PropertiesEnabled() const {
    return {fForm->btnLoad->isEnabled(), fForm->btnSave->isEnabled(), fForm->btnDelete->isEnabled(),
            fForm->cmbShortcut->isEnabled(), fForm->edName->isEnabled()};
  }
  std::vector<std::string> ListTexts() const {
    std::vector<std::string> texts;
    for (int i = 0; i < fForm->lbLayouts->count(); ++i)
      texts.push_back(fForm->lbLayouts->item(i)->text().toStdString());
    return texts;
  }

  std::unique_ptr<TLayoutManagerForm> fForm;
};

// The parentheses select the constructor that takes a count and a value, giving five equal flags.
const std::vector<bool> kAllOff(5, false);
const std::vector<bool> kAllOn(5, true);

TEST_F(LayoutManagerFormTest, OpensWithTheLayoutsListedAndNothingSelected) {
  EXPECT_EQ(fForm->windowTitle(), "Layout Manager");
  EXPECT_EQ(fForm->size(), QSize(541, 341));
  EXPECT_EQ(ListTexts(), (std::vector<std::string>{"A", "B"}));
  // The ids run parallel to the list rows, so a row number indexes both.
  EXPECT_EQ(fForm->IDList(), (std::vector<std::string>{"layout1", "layout2"}));
  EXPECT_EQ(PropertiesEnabled(), kAllOff);
  std::vector<std::string> items;
  for (int i = 0; i < fForm->cmbShortcut->count(); ++i)
    items.push_back(fForm->cmbShortcut->itemText(i).toStdString());
  // "(none)" takes index 0, so a combo index is the shortcut slot plus one: CTRL+1 is index 1 but
  // slot 0.
  EXPECT_EQ(items, (std::vector<std::string>{"(none)", "CTRL+1", "CTRL+2", "CTRL+3", "CTRL+4", "CTRL+5"}));
  EXPECT_TRUE(fForm->btnClose->isDefault());
}

TEST_F(LayoutManagerFormTest, SelectingShowsTheLayoutsNameAndShortcut) {
  // Changed while the form is already open, so row 1 must not show a slot remembered from when the
  // list was filled. -1 means no shortcut.
  fManager->SetLayoutShortcut("layout2", -1);
  struct Case {
    int row;
    const char* name;
    const char* shortcut;
  };
  for (const Case& c : {Case{0, "A", "CTRL+1"}, Case{1, "B", "(none)"}}) {
    SCOPED_TRACE(c.name);
    Select(c.row);
    // SelectedId gives the row number, not the stored id string.
    EXPECT_EQ(fForm->SelectedId(), c.row);
    EXPECT_EQ(fForm->edName->text().toStdString(), c.name);
    EXPECT_EQ(fForm->cmbShortcut->currentText().toStdString(), c.shortcut);
    EXPECT_EQ(PropertiesEnabled(), kAllOn);
  }
}

// The cases build on each other and must stay in order. The slots start as "layout1|layout2|||";
// moving "Bee" to combo index 4 puts layout2 in slot 3, "(none)" then empties slot 0, and the last
// case takes slot 3 over from layout2.
TEST_F(LayoutManagerFormTest, SaveRenamesRebindsAndStoresTheCurrentArrangement) {
  struct Case {
    int row;
    const char* name;
    int shortcut;  // combo index: 0 is "(none)"
    const char* shortcuts;
    const char* list0;
    const char* list1;
  };
  const Case cases[] = {
      {1, "Bee", 4, "layout1|||layout2|", "A", "Bee"},
      {0, "Aye", 0, "|||layout2|", "Aye", "Bee"},
      // A slot taken by another layout passes to this one.
      {0, "Aye", 4, "|||layout1|", "Aye", "Bee"},
  };
  int step = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(step++);
    // A different dock string per case proves that this very save stored the arrangement, not an
    // earlier one.
    fHost.Dock = "dock-" + std::to_string(step);
    Select(c.row);
    fForm->edName->clear();
    QTest::keyClicks(fForm->edName, c.name);
    ChooseShortcut(c.shortcut);
    QTest::mouseClick(fForm->btnSave, Qt::LeftButton);
    const std::string section = "layout." + fForm->IDList()[static_cast<std::size_t>(c.row)];
    EXPECT_EQ(Read(section, "name"), c.name);
    EXPECT_EQ(Read(section, "dockpositions"), fHost.Dock);
    EXPECT_EQ(Read("layouts", "shortcuts"), c.shortcuts);
    EXPECT_EQ(ListTexts(), (std::vector<std::string>{c.list0, c.list1}));
    EXPECT_FALSE(fForm->btnSave->isEnabled());
  }
  // Choosing a shortcut makes the row savable again; showing one does not.
  ChooseShortcut(2);
  EXPECT_TRUE(fForm->btnSave->isEnabled());
}

TEST_F(LayoutManagerFormTest, LoadAppliesTheSelectedLayout) {
  fHost.Dock = "dock-B";
  // An existing id with an empty name saves over that layout, so layout2 now differs from layout1,
  // which still holds "dock-A".
  fManager->SaveLayout("layout2", "");
  Select(1);
  QTest::mouseClick(fForm->btnLoad, Qt::LeftButton);
  EXPECT_EQ(fHost.DockApplied, std::vector<std::string>{"dock-B"});
}

TEST_F(LayoutManagerFormTest, DeleteRemovesTheLayoutAndFreesItsShortcut) {
  Select(0);
  QTest::mouseClick(fForm->btnDelete, Qt::LeftButton);
  EXPECT_EQ(Read("layouts", "list"), "layout2");
  // The first slot is emptied without moving the others up: layout2 keeps the second one, and so
  // its key.
  EXPECT_EQ(Read("layouts", "shortcuts"), "|layout2|||");
  EXPECT_FALSE(fSettings.SectionExists("layout.layout1"));
  EXPECT_EQ(ListTexts(), std::vector<std::string>{"B"});
  EXPECT_EQ(fForm->IDList(), std::vector<std::string>{"layout2"});
  EXPECT_TRUE(fForm->lbLayouts->selectedItems().isEmpty());
  EXPECT_EQ(fForm->edName->text(), "");
  EXPECT_EQ(PropertiesEnabled(), kAllOff);
  // The freed slot goes to the next new layout.
  fManager->SaveLayout("", "C");
  // The new layout is layout3, so the id of the deleted one is not used again even though its slot
  // is.
  EXPECT_EQ(fManager->GetShortcutIndex("layout3"), 0);
}

TEST_F(LayoutManagerFormTest, SaveCurrentLayoutRunsTheSaveDialogAndRefillsTheList) {
  bool shown = false;
  OnSaveDialogShown(
      [](TSaveDockLayout& aDialog) {
        TypeName(aDialog, "Night|Work");
        QTest::mouseClick(aDialog.btnOk, Qt::LeftButton);
      },
      shown);
  // A row is selected first so that the disabled controls checked below show that refilling the
  // list drops the selection.
  Select(0);
  QTest::mouseClick(fForm->btnSaveCurrent, Qt::LeftButton);
  EXPECT_TRUE(shown);
  EXPECT_EQ(ListTexts(), (std::vector<std::string>{"A", "B", "Night-Work"}));
  EXPECT_EQ(fForm->IDList(), (std::vector<std::string>{"layout1", "layout2", "layout3"}));
  EXPECT_EQ(PropertiesEnabled(), kAllOff);
  // The program's own command when one is set.
  int runs = 0;
  // Once set, this function replaces the dialog, but the form still refills its list afterwards.
  // No timer is armed for a dialog here, so one that opened would wait for an answer.
  fForm->SaveCurrentLayout = [&] {
    ++runs;
    fManager->SaveLayout("", "Evening");
  };
  QTest::mouseClick(fForm->btnSaveCurrent, Qt::LeftButton);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ListTexts(), (std::vector<std::string>{"A", "B", "Night-Work", "Evening"}));
}

TEST_F(LayoutManagerFormTest, CloseSendsTheChangesAtOnce) {
  // SetUp may already have caused saves, so only the difference from this count matters.
  const int saves = fFeature.Saves;
  // A change outside a batch waits for the next save.
  fManager->SetLayoutShortcut("layout2", 4);
  EXPECT_EQ(fFeature.Saves, saves);
  QTest::mouseClick(fForm->btnClose, Qt::LeftButton);
  EXPECT_EQ(fFeature.Saves, saves + 1);
  EXPECT_FALSE(fForm->isVisible());
  EXPECT_EQ(fForm->result(), QDialog::Accepted);
}

TEST_F(LayoutManagerFormTest, TheScreenshotStateIsFixed) {
  fForm->PrepareScreenshot();
  EXPECT_EQ(ListTexts(), (std::vector<std::string>{"Horizontal Layout", "Vertical Layout", "Minimal Layout"}));
  EXPECT_EQ(fForm->lbLayouts->currentRow(), 0);
  EXPECT_EQ(fForm->edName->text(), "Horizontal Layout");
  EXPECT_EQ(fForm->cmbShortcut->currentText(), "CTRL+1");
  EXPECT_TRUE(fForm->btnLoad->isEnabled());
  EXPECT_TRUE(fForm->btnDelete->isEnabled());
  EXPECT_TRUE(fForm->btnClose->hasFocus() || QApplication::focusWidget() == fForm->btnClose);
  // Its entries stand for no stored layout: the buttons act on nothing.
  QTest::mouseClick(fForm->btnDelete, Qt::LeftButton);
  // The selected entry is row 0, the same position as layout1. Deleting by position would have
  // removed that stored layout.
  EXPECT_EQ(Read("layouts", "list"), "layout1|layout2");
}

} // namespace layoutdialogs_test
} // namespace
} // namespace qv::forms
