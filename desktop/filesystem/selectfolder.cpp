/*
 * Lets the user choose a folder, checks the choice on disk and supplies the standard folders.
 * SelectFolder drives a TSelectFolderEx, which asks the installed picker or, without one, the Qt
 * dialog. The picker and the error display are process-wide function objects behind one mutex;
 * they are copied under the lock and called after it is released.
 */
#include "desktop/filesystem/selectfolder.h"

#include "desktop/ncl/languagemanager.h"
#include "foundation/ncl/system.h"

#include <QFileDialog>
#include <QStandardPaths>

#include <filesystem>
#include <mutex>

namespace qv::filesystem {

const TSnippetRec kSelectFolderInvalid{"SelectFolderInvalid", "The selected folder is not valid. Please try again."};

namespace {

struct TRegisterSelectFolderSnippets {
  TRegisterSelectFolderSnippets() { CollectSnippet(kSelectFolderInvalid); }
};
// Its constructor registers the snippet during static initialisation; kSelectFolderInvalid stands
// above it because objects of one source file are initialised in order.
const TRegisterSelectFolderSnippets kRegisterSelectFolderSnippets;

std::mutex& HookLock() {
  static std::mutex lock;
  return lock;
}
TSelectFolderEx::TPicker& Picker() {
  static TSelectFolderEx::TPicker picker;
  return picker;
}
TShowFolderError& ShowError() {
  static TShowFolderError show;
  return show;
}

// An empty path stays empty, so an unknown location does not turn into the root "/".
std::string WithDelimiter(std::string aPath) {
  if (!aPath.empty() && aPath.back() != '/')
    aPath += '/';
  return aPath;
}

std::string StandardLocation(QStandardPaths::StandardLocation aLocation) {
  return WithDelimiter(TextFromQString(QStandardPaths::writableLocation(aLocation)));
}

} // namespace

TSelectFolderEx::TPicker TSelectFolderEx::SetPicker(TPicker aPicker) {
  std::lock_guard guard(HookLock());
  // After the swap aPicker holds the previous picker, which a caller can pass back later to
  // restore it.
  std::swap(Picker(), aPicker);
  return aPicker;
}

TShowFolderError SetShowFolderError(TShowFolderError aShow) {
  std::lock_guard guard(HookLock());
  std::swap(ShowError(), aShow);
  return aShow;
}

bool TSelectFolderEx::SelectSingleDirectory(const std::string& aPath, const std::string& aTitle) {
  TPicker picker;
  {
    // Calling the copy outside the lock lets a picker call SetPicker itself; the mutex is not
    // recursive and would deadlock.
    std::lock_guard guard(HookLock());
    picker = Picker();
  }
  std::string chosen;
  if (picker) {
    if (!picker(aPath, aTitle, chosen))
      return false;
  } else {
    const QString folder = QFileDialog::getExistingDirectory(
        fOwner, aTitle.empty() ? QString() : QStringFromText(aTitle), QStringFromText(aPath),
        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (folder.isEmpty())
      return false;
    chosen = TextFromQString(folder);
  }
  fFolder = chosen;
  return true;
}

bool SelectFolder(std::string& aFolder, const std::string& aTitle, QWidget* aOwner) {
  TSelectFolderEx dialog(aOwner);
  if (!dialog.SelectSingleDirectory(aFolder, aTitle))
    return false;
  // aFolder is replaced before the check, so after an invalid choice the caller gets false
  // together with the rejected path.
  aFolder = dialog.Folder();
  // With an error code, is_directory reports failures as false instead of throwing.
  std::error_code ec;
  if (!aFolder.empty() && std::filesystem::is_directory(aFolder, ec))
    return true;
  TShowFolderError show;
  {
    std::lock_guard guard(HookLock());
    show = ShowError();
  }
  const std::string text = SnippetText(kSelectFolderInvalid);
  if (show)
    show(text);
  else
    LocalizedMessageDlg(text, mtError, {mbOK}, 0);
  return false;
}

const std::string& ShellFolder(TShellFolder aFolder) {
  struct TFolders {
    std::string commonAppData, program, desktop, personal;
  };
  // Built once, so the returned references stay valid until static destruction.
  static const TFolders folders = [] {
    TFolders f;
    f.commonAppData = WithDelimiter(TSystemUtils::GetPublicPath());
    f.program = WithDelimiter(TSystemUtils::AppPath());
    f.desktop = StandardLocation(QStandardPaths::DesktopLocation);
    f.personal = StandardLocation(QStandardPaths::DocumentsLocation);
    return f;
  }();
  switch (aFolder) {
    case TShellFolder::sfCommonAppData: return folders.commonAppData;
    case TShellFolder::sfDesktopDirectory: return folders.desktop;
    case TShellFolder::sfPersonal: return folders.personal;
    case TShellFolder::sfSystem:
    case TShellFolder::sfProgramFiles: break;
  }
  return folders.program;
}

} // namespace qv::filesystem
