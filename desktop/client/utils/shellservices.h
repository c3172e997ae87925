#pragma once
// What the client modules ask of the application shell: message boxes and
// the like. The shell installs its implementation; until it does (and in
// tests that install none) a call is only logged.
#include <string>

namespace qv::desktop {

enum class TMessageIcon { Information, Warning, Error };

class IShellServices {
public:
  // A modal box with an OK button.
  virtual void ShowMessageBox(const std::string& aText, TMessageIcon aIcon) = 0;
  // Runs one of the shell's shared actions by name ("PluginManager": the
  // plug-in dialog).
  virtual void RunAction(const std::string& aAction) = 0;
  // The options dialog, modal, on a page by name
  // ("WarningsAndNotifications").
  virtual void ShowOptions(const std::string& aPage) = 0;

protected:
  ~IShellServices() = default;
};

// Borrowed; nullptr uninstalls.
void SetShellServices(IShellServices* aServices);
IShellServices* ShellServices();
// Through the installed services, or logged.
void ShowMessageBox(const std::string& aText, TMessageIcon aIcon);
void RunShellAction(const std::string& aAction);
void ShowShellOptions(const std::string& aPage);

} // namespace qv::desktop
