#pragma once
// TScreenshotMacro: the run frame of the developer tool that walks the
// program's windows through fixed states and takes a picture of each under a
// fixed name, for the help and the web site. The picture itself is taken by
// a replaceable shot operation; the default one does nothing, so a build
// that wants pictures plugs in its own (GrabPngShotMethod writes PNG files).
#include "foundation/utils/exceptions.h"

#include <functional>
#include <string>

class QWidget;

namespace qv::help {

QV_DECLARE_EXCEPTION(EScreenshotMacroException, Exception);

// Takes the picture of aControl under aPictureName.
using TScreenshotMethod = std::function<void(QWidget& aControl, const std::string& aPictureName)>;

// What does nothing.
TScreenshotMethod DefaultScreenshotMethod();
// The control's own drawing (QWidget::grab) written as
// aFolder + aPictureName + ".png"; a picture that cannot be written raises.
TScreenshotMethod GrabPngShotMethod(std::string aFolder);

class TScreenshotMacro : public TObjectEx {
  QV_OBJECT(TScreenshotMacro, EScreenshotMacroException)

public:
  // A relative aOutputPath lies below the parent folder of the program's
  // folder; an absolute one is taken as it is. Kept with a trailing
  // separator.
  explicit TScreenshotMacro(const std::string& aOutputPath);
  ~TScreenshotMacro() override;

  // Asks first (Cancel ends), moves the pointer out of the way, checks the
  // output folder, then BeforeRun, RunMacro and AfterRun (also after a
  // failure), and tells "Finished!".
  void Run(int aIndex);
  // Raises when no shot method is set, and for a window whose font differs
  // from the main window's (a floating panel or toolbar excepted); else
  // calls the shot method.
  void TakeShot(QWidget& aControl, const std::string& aPictureName);

  const std::string& OutputPath() const { return fOutputPath; }
  const TScreenshotMethod& ShotMethod() const { return fShotMethod; }
  void SetShotMethod(TScreenshotMethod aMethod) { fShotMethod = std::move(aMethod); }

  // The program's folder with a trailing separator; tests put it elsewhere.
  static std::function<std::string()> ProgramFolder;

protected:
  virtual void RunMacro(int /*aIndex*/) {}
  virtual void BeforeRun() {}
  virtual void AfterRun() {}
  virtual void CheckOutputPath();
  // The window whose font every shot window shares; none: not checked.
  virtual QWidget* MainForm() const { return nullptr; }

  // A message box with OK and Cancel; true for OK.
  static bool Ask(const std::string& aText, bool aConfirmation);
  static void Tell(const std::string& aText, bool aError = false);

  std::string fOutputPath;
  TScreenshotMethod fShotMethod;
};

} // namespace qv::help
