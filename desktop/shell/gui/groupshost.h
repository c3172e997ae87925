#pragma once
// What the groups panel asks of the program: the group dialog, its
// questions, the file manager and the shared "add folder" command.
#include "desktop/panels/groups.h"

#include <functional>

class QWidget;

namespace qv::datamodule {
class IScaledIcons;
class TSharedModule;
}

namespace qv::gui {

class TGroupsShellHost final : public desktop::IGroupsHost {
public:
  // All borrowed; aShared and aIcons may be null; aOwner parents the dialogs.
  TGroupsShellHost(datamodule::TSharedModule* aShared, const datamodule::IScaledIcons* aIcons, QWidget* aOwner);

  bool EditGroupItem(TGroupItem& aItem, bool aNew) override;
  bool ConfirmYesNo(const std::string& aText) override;
  bool ErrorOkCancel(const std::string& aText) override;
  void OpenFolder(const std::string& aPath) override;
  void AddFolder() override;

  // Opens a folder with the desktop's opener (one argument, no shell).
  // Tests replace it.
  std::function<bool(const std::string& aFolder)> LaunchFolder;

private:
  datamodule::TSharedModule* fShared;
  const datamodule::IScaledIcons* fIcons;
  QWidget* fOwner;
};

} // namespace qv::gui
