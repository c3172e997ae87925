/*
 * Carries the groups panel's requests to the program: the group dialog, message boxes, the folder
 * opener and the shared add-folder command. It keeps only borrowed pointers and the replaceable
 * opener, so the calls need no particular order.
 */
#include "desktop/shell/gui/groupshost.h"

#include "desktop/shell/datamodule/shared.h"
#include "desktop/shell/forms/groupaddedit.h"
#include "foundation/ncl/system.h"

#include <QAction>
#include <QMessageBox>

namespace qv::gui {

TGroupsShellHost::TGroupsShellHost(datamodule::TSharedModule* aShared, const datamodule::IScaledIcons* aIcons,
                                   QWidget* aOwner)
    : LaunchFolder(&TSystemUtils::LaunchFile), fShared(aShared), fIcons(aIcons), fOwner(aOwner) {}

bool TGroupsShellHost::EditGroupItem(TGroupItem& aItem, bool aNew) {
  forms::TNewGroupForm form(aNew ? 0 : 1, fIcons, fOwner);
  // A new group's form skips this step, so it opens without values from aItem.
  if (!aNew)
    form.FromGroupItem(aItem);
  // Cancelling leaves aItem untouched, because ToGroupItem writes only after acceptance.
  if (form.exec() != QDialog::Accepted)
    return false;
  form.ToGroupItem(aItem);
  return true;
}

bool TGroupsShellHost::ConfirmYesNo(const std::string& aText) {
  return QMessageBox::question(fOwner, "Confirm", QString::fromStdString(aText), QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

bool TGroupsShellHost::ErrorOkCancel(const std::string& aText) {
  return QMessageBox::critical(fOwner, "Error", QString::fromStdString(aText), QMessageBox::Ok | QMessageBox::Cancel) ==
         QMessageBox::Ok;
}

void TGroupsShellHost::OpenFolder(const std::string& aPath) {
  if (LaunchFolder)
    LaunchFolder(aPath);
}

void TGroupsShellHost::AddFolder() {
  if (fShared == nullptr)
    return;
  // Without an action of that name nothing happens.
  if (QAction* action = fShared->Action("acAddFolder"))
    action->trigger();
}

} // namespace qv::gui
