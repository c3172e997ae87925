#pragma once
// The folder picker of both programs, and the shell folders it starts in.
// The picker and the message it shows on a bad choice can be replaced, so
// that callers are driven without a modal loop.
#include "foundation/utils/exceptions.h"

#include <functional>
#include <string>

class QWidget;

namespace qv {
struct TSnippetRec;
}

namespace qv::filesystem {

QV_DECLARE_EXCEPTION(ESelectFolderException, Exception);

class TSelectFolderEx : public TObjectEx {
  QV_OBJECT(TSelectFolderEx, ESelectFolderException)

public:
  // Asks for a folder, starting in aStart, under aTitle; true with aChosen
  // set when the user confirmed one.
  using TPicker = std::function<bool(const std::string& aStart, const std::string& aTitle, std::string& aChosen)>;

  explicit TSelectFolderEx(QWidget* aOwner = nullptr) : fOwner(aOwner) {}

  // Picks one existing folder; an empty title or path leaves the dialog's
  // own. True with Folder set on OK.
  bool SelectSingleDirectory(const std::string& aPath, const std::string& aTitle);
  const std::string& Folder() const { return fFolder; }

  // Replaces the dialog for every picker of the process (an empty one
  // restores it); returns the one it replaced.
  static TPicker SetPicker(TPicker aPicker);

private:
  QWidget* fOwner;
  std::string fFolder;
};

// Shows the picker starting in aFolder. Cancelling gives false. A chosen
// path replaces aFolder; true when it names an existing folder, otherwise
// the error "The selected folder is not valid. Please try again." is shown
// and the result is false.
bool SelectFolder(std::string& aFolder, const std::string& aTitle, QWidget* aOwner = nullptr);

// How SelectFolder shows its error; replaceable like the picker.
using TShowFolderError = std::function<void(const std::string& aText)>;
TShowFolderError SetShowFolderError(TShowFolderError aShow);

extern const TSnippetRec kSelectFolderInvalid;

// The shell folders, fetched once on first use, each with a trailing '/':
// common application data, the suite's program folder (which stands for
// both the system and the program files folder), the desktop and the
// documents folder.
enum class TShellFolder { sfCommonAppData, sfSystem, sfDesktopDirectory, sfPersonal, sfProgramFiles };
const std::string& ShellFolder(TShellFolder aFolder);

} // namespace qv::filesystem
