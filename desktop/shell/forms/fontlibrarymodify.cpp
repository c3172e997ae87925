/*
 * Edits one font folder entry in a modal dialog, for a new folder or an existing one.
 * EditLibraryEntry drives the steps: Initialize loads the widgets from the entry or from stored
 * defaults, the user works until OK or Cancel, and Finalize stores widget states as defaults for
 * the next new folder. btnOkClick writes the entry only after its checks have passed, so a
 * cancelled dialog leaves the entry alone. The folder last browsed is shared by all instances of
 * the dialog behind a mutex.
 */
#include "desktop/shell/forms/fontlibrarymodify.h"

#include "desktop/client/glyphwarden/librarymanager.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/filesystem/selectfolder.h"
#include "foundation/debug/logging.h"
#include "foundation/ncl/languagemanager.h"
#include "foundation/ncl/system.h"
#include "foundation/rtl/sysutils.h"
#include "foundation/utils/filehelpers.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <filesystem>
#include <mutex>

namespace qv::forms {

namespace {

namespace fs = std::filesystem;

const TSnippetRec kCaptionModify{"LibraryEntryFormModify", "Modify Font Folder"};
const TSnippetRec kCaptionAdd{"LibraryEntryFormAdd", "Add Font Folder"};

// Registers both captions from its constructor, which runs during static initialisation through
// the object below. It must stay after the captions, since objects in one source file are
// initialised in the order they are defined.
struct TRegisterLibraryEntrySnippets {
  TRegisterLibraryEntrySnippets() {
    CollectSnippet(kCaptionModify);
    CollectSnippet(kCaptionAdd);
  }
};
const TRegisterLibraryEntrySnippets kRegisterLibraryEntrySnippets;

constexpr const char* kLibraryEntryInfoText =
    "If you have grouped your fonts on your file system, you can maintain exactly the same folder structure within "
    "Glyphwarden. If you want to have virtual groups which will not be connected to the real folder, then use the "
    "\"Create groups\" check box. If you want Glyphwarden to continuously show the same folder structure, then select "
    "the \"Keep in sync\" option.\n\nUse the \"Automatically install all fonts\" option carefully, as it will install "
    "all fonts (up to 1000 fonts) at once after each synchronization interval. It is an easy way to automatically "
    "install new fonts on several computers. Click the Help button for more information.";

// The mutex and the folder it guards are function statics, created on first use, so they work even
// when called during static initialisation. Touch the folder only with the lock held.
std::mutex& LibraryBrowseLock() {
  static std::mutex lock;
  return lock;
}
std::string& LibraryBrowseFolder() {
  static std::string folder;
  return folder;
}

// "//server/share/...": a share, reached through the user's session.
bool IsShareFolderPath(const std::string& aPath) {
  // "//server/share" passes; "///x" and a bare "//" do not.
  return aPath.size() > 2 && aPath.compare(0, 2, "//") == 0 && aPath[2] != '/';
}

// An absolute path naming a folder that this user can open (a symbolic link
// counts as the folder it points to). The service opens it again with the
// same identity; a relative path would name another folder there.
bool FolderUsable(const std::string& aPath) {
  // A share is accepted without a look at the disk, so a mistyped share name is not noticed here.
  if (IsShareFolderPath(aPath))
    return true;
  const fs::path path(aPath);
  std::error_code ec;
  if (!path.is_absolute() || !fs::is_directory(path, ec))
    return false;
  // Being a directory does not mean it can be read, so the listing is opened as well. The
  // error_code overloads report a missing folder or denied access as a plain false instead of
  // throwing.
  const fs::directory_iterator listing(path, ec);
  return !ec;
}

// Gives both sides of a comparison the same ending, so "/a" and "/a/" are equal. An empty path
// becomes "/".
std::string FolderWithDelimiter(std::string aPath) {
  if (aPath.empty() || aPath.back() != '/')
    aPath += '/';
  return aPath;
}

bool IsSystemFontsFolder(const std::string& aPath) {
  const std::string fonts = TSystemUtils::FontsFolderEx();
  // Without this test an unknown fonts folder would turn into "/" below and the root would be
  // taken for it.
  if (fonts.empty())
    return false;
  const QString path = QString::fromStdString(FolderWithDelimiter(aPath));
  return path.compare(QString::fromStdString(FolderWithDelimiter(fonts)), Qt::CaseInsensitive) == 0;
}

void SetEntryFlag(desktop::TFontLibraryEntry& aEntry, std::uint16_t aFlag, bool aSet) {
  // Changes the given bits and leaves the others alone: clearing 0x4 in 0x5 leaves 0x1. The cast
  // is needed because the bit operators work in int.
  aEntry.Flags = static_cast<std::uint16_t>(aSet ? aEntry.Flags | aFlag : aEntry.Flags & ~aFlag);
}

} // namespace

// Returns a copy made under the lock, so the caller holds no reference into the shared string.
std::string TLibraryEntryForm::BrowseFolder() {
  std::lock_guard guard(LibraryBrowseLock());
  return LibraryBrowseFolder();
}

void TLibraryEntryForm::SetBrowseFolder(const std::string& aFolder) {
  std::lock_guard guard(LibraryBrowseLock());
  LibraryBrowseFolder() = aFolder;
}

// Builds and connects the widgets only. Initialize must follow before the dialog is shown, as it
// supplies the entry that OK writes to.
TLibraryEntryForm::TLibraryEntryForm(desktop::TGlyphwardenSettings* aSettings, QWidget* aOwner)
    : TQVBaseForm(aOwner), fSettings(aSettings) {
  setObjectName("LibraryEntryForm");
  setWindowTitle("Add/Modify Font Folder");
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  setFixedSize(kClientWidth, kClientHeight);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);

  auto* add = new QGroupBox(" Add Fonts to Glyphwarden ", this);
  add->setObjectName("gbAdd");
  auto* addLayout = new QGridLayout(add);
  auto* prompt = new QLabel(
      "Select a folder on your file system or network to add fonts to your Glyphwarden font library:", add);
  addLayout->addWidget(prompt, 0, 0, 1, 2);
  edPath = new QLineEdit(add);
  edPath->setObjectName("edPath");
  addLayout->addWidget(edPath, 1, 0);
  btnBrowse = new QPushButton("Browse...", add);
  btnBrowse->setObjectName("btnBrowse");
  btnBrowse->setAutoDefault(false);
  addLayout->addWidget(btnBrowse, 1, 1);
  cbRecursively = new QCheckBox("Index recursively (all sub folders are also processed)", add);
  cbRecursively->setObjectName("cbRecursively");
  addLayout->addWidget(cbRecursively, 2, 0, 1, 2);
  cbToGroups = new QCheckBox("Create groups after indexing (only available when adding a font folder)", add);
  cbToGroups->setObjectName("cbToGroups");
  addLayout->addWidget(cbToGroups, 3, 0, 1, 2);
  cbUserAccess = new QCheckBox("User Access", add);
  cbUserAccess->setObjectName("cbUserAccess");
  addLayout->addWidget(cbUserAccess, 4, 0, 1, 2);
  layout->addWidget(add);

  auto* sync = new QGroupBox(" Synchronize with File System ", this);
  sync->setObjectName("gbSync");
  auto* syncLayout = new QVBoxLayout(sync);
  cbFileSystem = new QCheckBox("Keep in sync", sync);
  cbFileSystem->setObjectName("cbFileSystem");
  syncLayout->addWidget(cbFileSystem);
  auto* intervalRow = new QHBoxLayout();
  intervalRow->addWidget(new QLabel("Synchronization interval (0 = manual)", sync));
  seInterval = new QSpinBox(sync);
  seInterval->setObjectName("seInterval");
  // The lower bound of 0 is what lets btnOkClick cast the value to unsigned without a check.
  seInterval->setRange(0, kMaxInterval);
  intervalRow->addWidget(seInterval);
  intervalRow->addWidget(new QLabel("minute(s)", sync));
  intervalRow->addStretch(1);
  syncLayout->addLayout(intervalRow);
  cbInstallAfterSync = new QCheckBox("Automatically install all fonts from folder after synchronization", sync);
  cbInstallAfterSync->setObjectName("cbInstallAfterSync");
  syncLayout->addWidget(cbInstallAfterSync);
  cbSmartInstall =
      new QCheckBox("Smart install (if a similar font is already installed, it will be uninstalled)", sync);
  cbSmartInstall->setObjectName("cbSmartInstall");
  syncLayout->addWidget(cbSmartInstall);
  layout->addWidget(sync);

  auto* info = new QLabel(kLibraryEntryInfoText, this);
  info->setObjectName("lblInfo");
  info->setWordWrap(true);
  info->setFrameShape(QFrame::StyledPanel);
  info->setMargin(6);
  layout->addWidget(info, 1);

  auto* buttons = new QHBoxLayout();
  btnHelp = new QPushButton("&Help", this);
  btnHelp->setObjectName("btnHelp");
  btnHelp->setAutoDefault(false);
  buttons->addWidget(btnHelp);
  buttons->addStretch(1);
  btnOk = new QPushButton("OK", this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setAutoDefault(false);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);

  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnBrowse, &QPushButton::clicked, this, [this] { Browse(); });
  connect(btnHelp, &QPushButton::clicked, this,
          [] { TObjectEx::LogText("Help requested for context %d", {static_cast<std::int64_t>(kHelpContext)}); });
  // These signals also fire when code changes a box, but not when setChecked keeps its state, so
  // Initialize calls UpdateEnabled itself as well.
  connect(cbFileSystem, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
  connect(cbInstallAfterSync, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });

  // The result tells whether to go on: errors and warnings have a single button and give true, a
  // confirmation gives true for Yes alone. No is its default button, so pressing Enter does not
  // approve.
  ShowMessage = [this](const std::string& aText, TLibraryEntryMessage aKind) {
    const QString text = QString::fromStdString(aText);
    switch (aKind) {
      case TLibraryEntryMessage::lemError:
        QMessageBox::critical(this, "Error", text, QMessageBox::Ok);
        return true;
      case TLibraryEntryMessage::lemConfirm:
        return QMessageBox::warning(this, "Warning", text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
               QMessageBox::Yes;
      case TLibraryEntryMessage::lemWarning:
        QMessageBox::warning(this, "Warning", text, QMessageBox::Ok);
        return true;
    }
    return false;
  };
  CenterOnScreen();
  AfterConstruction();
}

TLibraryEntryForm::~TLibraryEntryForm() = default;

bool TLibraryEntryForm::Message(const std::string& aText, TLibraryEntryMessage aKind) {
  // Without a handler a confirmation counts as declined, while the other kinds count as seen.
  return ShowMessage ? ShowMessage(aText, aKind) : aKind != TLibraryEntryMessage::lemConfirm;
}

// Keeps a pointer to aItem, which must outlive the dialog. A nonzero ID means an existing folder,
// whose own flags are shown; with ID 0 the stored defaults fill the boxes and only the path comes
// from the entry.
void TLibraryEntryForm::Initialize(desktop::TFontLibraryEntry& aItem) {
  fItem = &aItem;
  edPath->setText(QString::fromStdString(aItem.Path));
  if (aItem.ID != 0) {
    setWindowTitle(QString::fromStdString(SnippetText(kCaptionModify)));
    cbRecursively->setChecked((aItem.Flags & desktop::kLibRecursive) != 0);
    cbFileSystem->setChecked((aItem.Flags & desktop::kLibKeepInSync) != 0);
    cbUserAccess->setChecked((aItem.Flags & desktop::kLibUserAccess) != 0);
    cbInstallAfterSync->setChecked((aItem.Flags & desktop::kLibInstallAfterSync) != 0);
    cbSmartInstall->setChecked((aItem.Flags & desktop::kLibSmartInstall) != 0);
    // Limited while still unsigned, as a very large interval could turn negative in the cast to
    // int. An interval above kMaxInterval shows as kMaxInterval, and OK stores that value if the
    // folder is kept in sync.
    seInterval->setValue(static_cast<int>(std::min<std::uint32_t>(aItem.Interval, kMaxInterval)));
    cbToGroups->setEnabled(false);
    // Makes the next Browse start from this folder.
    SetBrowseFolder(aItem.Path);
  } else {
    setWindowTitle(QString::fromStdString(SnippetText(kCaptionAdd)));
    // Without settings the given default applies. The four keys read here are the ones Finalize
    // writes, so a key must be changed in both places or the stored value is no longer found.
    const auto readBool = [this](const char* aName, bool aDefault) {
      return fSettings != nullptr ? fSettings->ReadBool(kDefaultsSection, aName, aDefault) : aDefault;
    };
    cbRecursively->setChecked(readBool("indexrecursivly", true));
    cbToGroups->setChecked(readBool("creategroups", false));
    cbFileSystem->setChecked(readBool("keepinsync", true));
    // The spin box pulls a stored value outside 0 to kMaxInterval back into that range.
    seInterval->setValue(fSettings != nullptr ? fSettings->ReadInteger(kDefaultsSection, "syncinterval", 60) : 60);
  }
  UpdateEnabled();
}

// A disabled widget keeps its value, so switching a box off and on again brings back the earlier
// interval or smart install choice. btnOkClick still stores the smart install box while it is
// disabled.
void TLibraryEntryForm::UpdateEnabled() {
  seInterval->setEnabled(cbFileSystem->isChecked());
  cbSmartInstall->setEnabled(cbInstallAfterSync->isChecked());
}

void TLibraryEntryForm::Finalize() {
  if (fSettings == nullptr)
    return;
  // A named object, so it lives to the end of the function and spans all four writes.
  desktop::TSettingsBatch batch(*fSettings);
  fSettings->WriteBool(kDefaultsSection, "indexrecursivly", cbRecursively->isChecked());
  fSettings->WriteBool(kDefaultsSection, "creategroups", cbToGroups->isChecked());
  fSettings->WriteBool(kDefaultsSection, "keepinsync", cbFileSystem->isChecked());
  fSettings->WriteInteger(kDefaultsSection, "syncinterval", seInterval->value());
}

void TLibraryEntryForm::Browse() {
  // SelectFolder gets the remembered folder and puts the choice in the same variable. When it
  // returns false, neither the path field nor the remembered folder changes.
  std::string folder = BrowseFolder();
  if (!filesystem::SelectFolder(folder, {}, this))
    return;
  edPath->setText(QString::fromStdString(folder));
  SetBrowseFolder(folder);
}

// Runs its checks before touching the entry, so each early return leaves the entry unchanged and
// the dialog open for another try.
void TLibraryEntryForm::btnOkClick() {
  if (fItem == nullptr)
    return;
  const std::string path(Trim(edPath->text().toStdString()));
  if (!FolderUsable(path)) {
    Message("The selected folder does not exist.", TLibraryEntryMessage::lemError);
    return;
  }
  // Windows numbers the drive types from 0 for unknown and 1 for no root directory to 6 for a RAM
  // disk; the check below accepts 2, removable, to 6. The value is read here because the warning
  // at the end needs it for the fonts folder too.
  const int drive = qv::GetDriveTypeEx(path);
  // The system fonts folder skips the drive check. It needs a confirmation only when it is to be
  // kept in sync.
  if (IsSystemFontsFolder(path)) {
    if (cbFileSystem->isChecked() &&
        !Message("It is highly discouraged to add the Windows fonts folder as \"Keep in sync\", because this folder is "
                 "managed by windows. Are you really sure you want to add it?",
                 TLibraryEntryMessage::lemConfirm))
      return;
  } else if (drive < DRIVE_REMOVABLE || drive > DRIVE_RAMDISK) {
    Message("The selected path is not located on a supported drive.", TLibraryEntryMessage::lemError);
    return;
  }
  fItem->Path = path;
  SetEntryFlag(*fItem, desktop::kLibRecursive, cbRecursively->isChecked());
  SetEntryFlag(*fItem, desktop::kLibCreateGroups, cbToGroups->isChecked());
  SetEntryFlag(*fItem, desktop::kLibInstallAfterSync, cbInstallAfterSync->isChecked());
  SetEntryFlag(*fItem, desktop::kLibSmartInstall, cbSmartInstall->isChecked());
  SetEntryFlag(*fItem, desktop::kLibUserAccess, cbUserAccess->isChecked());
  if (cbFileSystem->isChecked()) {
    SetEntryFlag(*fItem, desktop::kLibKeepInSync, true);
    fItem->Interval = static_cast<std::uint32_t>(seInterval->value());
    // The warning does not stop anything: the flag and the interval are already stored, and the
    // dialog accepts afterwards.
    if (drive == DRIVE_REMOVABLE || drive == DRIVE_CDROM || drive == DRIVE_RAMDISK)
      Message("Please be aware the keep in sync feature is not suitable for this drive.",
              TLibraryEntryMessage::lemWarning);
  } else {
    // The interval keeps its old value; the folder list shows an empty Sync cell as long as the
    // flag is off.
    SetEntryFlag(*fItem, desktop::kLibKeepInSync, false);
  }
  // Zero counts as never refreshed, so the folder list shows "--" as the last refresh of an entry
  // just added or modified.
  fItem->Refreshed = 0;
  accept();
}

void TLibraryEntryForm::PrepareScreenshot() {
  edPath->setText("H:\\Fonts");
  // If this changes the box, its signal enables the interval field, so the picture shows the field
  // active.
  cbFileSystem->setChecked(true);
  seInterval->setValue(120);
  btnOk->setFocus();
}

// Returns true on OK, and aEntry is changed in that case alone. Finalize runs for either answer
// and has to come before the form is destroyed, because it reads the widgets.
bool EditLibraryEntry(desktop::TFontLibraryEntry& aEntry, desktop::TGlyphwardenSettings* aSettings,
                      QWidget* aOwner) {
  TLibraryEntryForm form(aSettings, aOwner);
  form.Initialize(aEntry);
  const bool ok = form.exec() == QDialog::Accepted;
  form.Finalize();
  return ok;
}

void AddFontFolder(desktop::TGlyphwardenLibraryManager& aLibrary, desktop::TGlyphwardenSettings* aSettings,
                   const std::string& aFolder, QWidget* aOwner) {
  // The given folder is only a proposal, which the user can still change before OK. AddEntry gets
  // an empty callback, so the manager's answer is not handled here.
  desktop::TFontLibraryEntry entry;
  entry.Path = aFolder;
  if (EditLibraryEntry(entry, aSettings, aOwner))
    aLibrary.AddEntry(entry, {});
}

} // namespace qv::forms
