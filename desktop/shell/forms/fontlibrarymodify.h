#pragma once
// The dialog that edits one library folder: its path (typed, or picked with
// the folder picker), how the service indexes it and whether it keeps it in
// sync with the file system. OK checks the folder before it fills the
// entry; a failed check keeps the dialog open. A new folder starts from the
// choices of the last dialog, which every dialog stores when it ends.
//
// The path goes to the service as typed: the service opens it with the
// requester's own identity, so the dialog accepts only an absolute path to
// a folder this user can open (a share's path, "//server/share/...", is
// reached through the user's session and is not looked at here).
#include "desktop/vcl/forms/qvbase.h"

#include <functional>
#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace qv::desktop {
class TFontLibraryEntry;
class TGlyphwardenLibraryManager;
class TGlyphwardenSettings;
} // namespace qv::desktop

namespace qv::forms {

// How a message of the dialog is shown: an error with OK, a warning asking
// Yes or No, a warning with OK.
enum class TLibraryEntryMessage { lemError, lemConfirm, lemWarning };

class TLibraryEntryForm : public vcl::forms::TQVBaseForm {
  Q_OBJECT

public:
  static constexpr int kClientWidth = 671;
  static constexpr int kClientHeight = 432;
  static constexpr int kHelpContext = 271;
  static constexpr const char* kDefaultsSection = "newfontfolder";
  static constexpr int kMaxInterval = 1440;

  // aSettings (borrowed) keeps the defaults of a new folder; none: the
  // built-in ones, nothing stored.
  explicit TLibraryEntryForm(desktop::TGlyphwardenSettings* aSettings, QWidget* aOwner = nullptr);
  ~TLibraryEntryForm() override;

  // The entry the dialog edits (borrowed until the dialog ends); OK alone
  // writes to it.
  void Initialize(desktop::TFontLibraryEntry& aItem);
  // Stores the choices as the defaults of the next new folder.
  void Finalize();
  // The fixed state the screenshot macro shows.
  void PrepareScreenshot();
  // OK: the checks, then the entry filled and the dialog accepted.
  void btnOkClick();

  // Every message of the dialog goes here; true for Yes. A message box by
  // default; tests answer.
  std::function<bool(const std::string& aText, TLibraryEntryMessage aKind)> ShowMessage;

  // The folder "Browse..." starts in, kept for the process.
  static std::string BrowseFolder();
  static void SetBrowseFolder(const std::string& aFolder);

  QLineEdit* edPath;
  QPushButton* btnBrowse;
  QCheckBox* cbRecursively;
  QCheckBox* cbToGroups;
  QCheckBox* cbUserAccess;
  QCheckBox* cbFileSystem;
  QSpinBox* seInterval;
  QCheckBox* cbInstallAfterSync;
  QCheckBox* cbSmartInstall;
  QPushButton* btnOk;
  QPushButton* btnCancel;
  QPushButton* btnHelp;

private:
  void UpdateEnabled();
  void Browse();
  bool Message(const std::string& aText, TLibraryEntryMessage aKind);

  desktop::TGlyphwardenSettings* fSettings;
  desktop::TFontLibraryEntry* fItem = nullptr;
};

// The dialog on aEntry, shown modally and finalised whatever the answer;
// true on OK, with the entry filled.
bool EditLibraryEntry(desktop::TFontLibraryEntry& aEntry, desktop::TGlyphwardenSettings* aSettings,
                      QWidget* aOwner);

// "Add Font Folder" of the shared actions: the dialog on a new entry with
// aFolder as its path; on OK the entry goes to the library manager, with
// no reply wanted.
void AddFontFolder(desktop::TGlyphwardenLibraryManager& aLibrary, desktop::TGlyphwardenSettings* aSettings,
                   const std::string& aFolder, QWidget* aOwner);

} // namespace qv::forms
