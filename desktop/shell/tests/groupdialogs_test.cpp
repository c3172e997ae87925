// The group dialog: OK only for a name that is more than blanks, the name
// stored as typed, the icon picker's cell for an icon index and back, and
// a cancelled pick that keeps the icon. The groups panel's host opens a
// folder with the desktop's opener.
#include "desktop/shell/forms/groupaddedit.h"
#include "desktop/shell/forms/groupselecticon.h"
#include "desktop/shell/gui/groupshost.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace qv::forms {
namespace {
namespace groupdialogs_test {

TEST(GroupDialog, OkNeedsANameAndTheNameIsKeptAsTyped) {
  TNewGroupForm form(0, nullptr);
  EXPECT_EQ(form.windowTitle(), "New Group");
  form.show();
  EXPECT_FALSE(form.btnOk->isEnabled());
  const struct {
    const char* Name;
    bool Ok;
  } cases[] = {{"", false}, {"   ", false}, {"\t ", false}, {" Fonts ", true}, {"x", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    form.edGroupName->setText(c.Name);
    EXPECT_EQ(form.btnOk->isEnabled(), c.Ok);
  }
  form.edGroupName->setText(" Fonts ");
  form.mmoDescription->setPlainText("Mine");
  TGroupItem item;
  item.GroupID = 7;
  form.ToGroupItem(item);
  EXPECT_EQ(item.Name, " Fonts ");
  EXPECT_EQ(item.Comment, "Mine");
  EXPECT_EQ(item.IconIndex, 0);
  EXPECT_EQ(item.GroupID, 7u);

  TNewGroupForm edit(1, nullptr);
  EXPECT_EQ(edit.windowTitle(), "Edit Group");
  TGroupItem blank;
  blank.Name = "  ";
  edit.FromGroupItem(blank);
  EXPECT_FALSE(edit.btnOk->isEnabled());
}

TEST(GroupDialog, IconPickerCellsFollowTheIndex) {
  TSelectIconForm picker(nullptr);
  EXPECT_EQ(picker.IconIndex(), 0);
  picker.SetIconIndex(29);
  EXPECT_EQ(picker.vstIcons->currentRow(), 4);
  EXPECT_EQ(picker.vstIcons->currentColumn(), 5);
  EXPECT_EQ(picker.IconIndex(), 29);
  picker.vstIcons->setCurrentCell(0, 0);
  EXPECT_EQ(picker.IconIndex(), 0);
  EXPECT_EQ(TSelectIconForm::CellImage(4, 5), 153);
  EXPECT_EQ(TSelectIconForm::CellImage(0, 0), 124);

  // The dialog takes the picker's index on OK only.
  TNewGroupForm form(1, nullptr);
  TGroupItem item;
  item.Name = "G";
  item.IconIndex = 29;
  form.FromGroupItem(item);
  int offered = -1;
  form.RunIconPicker = [&](int& aIndex) {
    offered = aIndex;
    aIndex = 3;
    return false;
  };
  form.SelectIcon();
  EXPECT_EQ(offered, 29);
  EXPECT_EQ(form.IconIndex(), 29);
  form.RunIconPicker = [](int& aIndex) {
    aIndex = 0;
    return true;
  };
  form.SelectIcon();
  EXPECT_EQ(form.IconIndex(), 0);
}

TEST(GroupsHost, FoldersOpenWithTheDesktopOpener) {
  gui::TGroupsShellHost host(nullptr, nullptr, nullptr);
  std::vector<std::string> opened;
  host.LaunchFolder = [&](const std::string& aFolder) {
    opened.push_back(aFolder);
    return true;
  };
  host.OpenFolder("/tmp/a folder; with 'quotes'");
  EXPECT_EQ(opened, std::vector<std::string>{"/tmp/a folder; with 'quotes'"});
}

} // namespace groupdialogs_test
} // namespace
} // namespace qv::forms
