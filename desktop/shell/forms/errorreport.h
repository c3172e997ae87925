#pragma once
// The fatal-error window: shown when the connection to the font service
// fails for good. Its Close button ends the program and, with "Restart
// Glyphwarden" ticked, asks the program block to start it again.
#include "desktop/client/fontlibapi/loader.h"
#include "desktop/vcl/forms/qvbase.h"

#include <atomic>
#include <string>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;

namespace qv::forms {

// Set only by the fatal-error window's Close button; read by the program
// block after its message loop.
extern std::atomic<bool> RestartRequested;

class TErrorReport : public vcl::forms::TQVBaseForm {
  Q_OBJECT

public:
  explicit TErrorReport(QWidget* aOwner = nullptr);

  // Shows the window modally for the error and frees it afterwards.
  static void Report(desktop::TQVLMXErrorCode aCode, const std::string& aMessage);
  static void Report(const std::string& aMessage) { Report(desktop::TQVLMXErrorCode::ecUnknown, aMessage); }

  // Fills the window for an error (what Report shows).
  void Prepare(desktop::TQVLMXErrorCode aCode, const std::string& aMessage);

  QPlainTextEdit* mmoErrorMsg;
  QCheckBox* cbRestartGlyphwarden;
  QPushButton* btnClose;
  QPushButton* btnHelp;

  static constexpr int kHelpContext = 293;

protected:
  void closeEvent(QCloseEvent* aEvent) override;
  void reject() override;

private:
  void CloseClick();
  void HelpClick();

  desktop::TQVLMXErrorCode fErrorCode = desktop::TQVLMXErrorCode::ecUnknown;
  bool fClosing = false;
};

} // namespace qv::forms
