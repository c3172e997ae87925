#pragma once
// The about window's frame: the product's name, version and copyright, the
// maker's web address, the operating system and the physical memory, and a
// credits picture drawn without font smoothing. Typing the two digits 4
// and 2 in a row shows a "Crash" button that raises an error through the
// program's error reports.
#include "desktop/vcl/forms/qvbase.h"
#include "foundation/utils/exceptions.h"

#include <memory>
#include <string>

class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;

namespace qv::dialogs {

QV_DECLARE_EXCEPTION(EAboutDialogException, Exception);

class TAbstractAboutDialog : public vcl::forms::TQVBaseForm, public TObjectEx {
  Q_OBJECT
  QV_OBJECT(TAbstractAboutDialog, EAboutDialogException)

public:
  explicit TAbstractAboutDialog(QWidget* aOwner = nullptr);
  ~TAbstractAboutDialog() override;

  // Stores the credits, shows aDialog modally and frees it; its result.
  static int ShowModalEx(std::unique_ptr<TAbstractAboutDialog> aDialog, const std::string& aCredits);

  void SetCredits(const std::string& aCredits);
  const std::string& Credits() const { return fCredits; }
  // Label fonts from the window's, the centred labels, the credits picture.
  void ApplyFonts();
  void CentreLabels();
  void DrawCredits();
  // Raises the crash button's error; the click reports and shows it.
  [[noreturn]] void Crash();

  // "Version 12.0.0.0 (64-bit)": the file version and the build's width.
  static std::string VersionText();
  // The operating system as its release names it, with the kernel.
  static std::string OperatingSystemText();

  QWidget* pnlMain;
  QLabel* imgHeader;
  QLabel* lblAppName;
  QLabel* lblVersion;
  QLabel* lblCopyright;
  QLabel* llblDomainName;
  QLabel* lblWinVersion;
  QLabel* lblMemoryCaption;
  QLabel* lblMemory;
  QFrame* pnlCredits;
  QScrollArea* sbCredits;
  QLabel* imgCredits;
  QPushButton* sbCrash;
  QPushButton* btnClose;

  static constexpr int kClientWidth = 556;
  static constexpr int kClientHeight = 468;
  static constexpr int kHeaderHeight = 64;
  static constexpr Qt::Key kCrashKeys[2] = {Qt::Key_4, Qt::Key_2};

protected:
  void keyPressEvent(QKeyEvent* aEvent) override;
  void mousePressEvent(QMouseEvent* aEvent) override;
  void showEvent(QShowEvent* aEvent) override;

private:
  int fCrashCount = 0;
  std::string fCredits;
  bool fShown = false;
};

} // namespace qv::dialogs
