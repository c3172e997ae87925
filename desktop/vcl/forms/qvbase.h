#pragma once
// The base of every window of the desktop program: the window is localised
// once it is built and follows later language changes. A subclass's
// constructor calls AfterConstruction as its last step (the runtime's
// AfterConstruction comes after the most derived constructor).
#include <QDialog>

#include <string>

namespace qv::vcl::forms {

class TQVBaseForm : public QDialog {
  Q_OBJECT

public:
  explicit TQVBaseForm(QWidget* aOwner = nullptr, Qt::WindowFlags aFlags = {});
  ~TQVBaseForm() override;

  // Redraws translated texts; nothing in the base.
  virtual void LanguageChange(const std::string& aLanguage);

protected:
  void AfterConstruction();
  // Centres the window's frame on the work area of its owner's screen (the
  // primary screen without an owner), as a dialog placed at the screen's
  // centre is shown.
  void CenterOnScreen();

private:
  void OnLanguageChange(const std::string& aLanguage) { LanguageChange(aLanguage); }
  bool fSubscribed = false;
};

// Application.Terminate: ends every modal window's loop and the main loop.
// Tells ApplicationTerminated from then on.
void TerminateApplication();
bool ApplicationTerminated();
// For tests that start the program's windows again in one process.
void ResetTerminatedForTesting();

} // namespace qv::vcl::forms
