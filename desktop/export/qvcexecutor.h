#pragma once
// TqvcExecutor: starts a program, or opens a document with the program the
// desktop associates with it (xdg-open, found on PATH), optionally waiting
// for it to end while the owning window is hidden.
//
// Programs are started from argument vectors, never through a shell: a
// document's name is always one argument, whatever blanks or quotes it
// holds, and the arguments of CommandLine are split by the fixed rules of
// platform/spawn.h, nothing expanded.
#include <string>

class QWidget;

namespace qv::desktop {

// How the started program's window is shown. The desktop decides that for
// the programs it starts; the value is kept for callers that set it.
enum TMyVisibility {
  HIDE,
  SHOWNORMAL,
  NORMAL,
  SHOWMINIMIZED,
  SHOWMAXIMIZED,
  MAXIMIZE,
  SHOWNOACTIVATE,
  SHOW,
  MINIMIZE,
  SHOWMINNOACTIVE,
  SHOWNA,
  RESTORE,
  SHOWDEFAULT,
  MAX
};

class TqvcExecutor {
public:
  // aOwner (borrowed, may be null) is the window hidden while waiting.
  explicit TqvcExecutor(QWidget* aOwner = nullptr) : fOwner(aOwner) {}

  std::string FileName;
  std::string CommandLine;
  TMyVisibility Visibility = NORMAL;
  bool Wait = true;
  bool HideOwner = true;
  // The system's text of the last failure (at most 512 characters).
  const std::string& ErrorMessage() const { return fErrorMessage; }
  // The exit code of the program waited for; -1 otherwise.
  int ExitCode() const { return fExitCode; }

  // Starts FileName; true when it could not be started (an empty FileName
  // starts nothing and counts as such).
  bool Execute();

  // The program the desktop opens documents with: "xdg-open" on PATH;
  // empty when there is none.
  static std::string FindAssociatedProgram();

private:
  QWidget* fOwner;
  std::string fErrorMessage;
  int fExitCode = -1;
};

} // namespace qv::desktop
