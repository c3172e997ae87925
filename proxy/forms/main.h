#pragma once
// The proxy's main window: a plain dialog-like window with no controls,
// hidden unless the program runs with "/qvdebug" first. It owns the
// application-message hook and the connection thread; closing it stops the
// thread and ends the program's event loop.
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

namespace qv::qvapi {
class TQVAppMessageHook;
}

namespace qv::relaydesk {
class TRelaydesk;
}

namespace qv::forms {

inline constexpr const char* kMainFormCaption = "Quorvane Lmx Service Proxy";
inline constexpr int kMainFormWidth = 321;
inline constexpr int kMainFormHeight = 85;

// Whether the program's arguments ask for the window: the first argument is
// "/qvdebug" exactly.
bool ShowMainForm(int argc, const char* const* argv);

class TMainForm : public QWidget {
public:
  // Hooks the application's window and starts the connection thread, which
  // loads aLibraryPath (empty: the library beside the program).
  explicit TMainForm(std::string aLibraryPath = {});
  // Under the watchdog: the hook goes first, then the thread.
  ~TMainForm() override;

  // The application-message commands (WParam addressee, LParam command).
  void OnQVAppMessage(std::uint32_t aWParam, std::uint32_t aLParam);
  // Stops the thread; a second call does nothing.
  void FreeProxy();

protected:
  void closeEvent(QCloseEvent* aEvent) override;

private:
  void Shutdown();

  std::unique_ptr<qvapi::TQVAppMessageHook> fQVAppMsgHook;
  std::unique_ptr<relaydesk::TRelaydesk> fProxy;
};

} // namespace qv::forms
