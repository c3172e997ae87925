/*
 * Frames a screenshot run: Run confirms, prepares, calls the virtual RunMacro and cleans up.
 * RunMacro does nothing here; a derived class supplies the steps and can call TakeShot for each
 * picture. TakeShot checks the window's font and hands the widget to fShotMethod, which decides
 * whether and where a picture is written.
 */
#include "desktop/shell/help/screenshotmacro.h"

#include "desktop/ncl/languagemanager.h"
#include "desktop/vcl/forms/qvbase.h"
#include "foundation/ncl/system.h"
#include "foundation/rtl/format.h"

#include <QCursor>
#include <QDockWidget>
#include <QPixmap>
#include <QToolBar>
#include <QWidget>

#include <filesystem>

namespace qv::help {

namespace {

namespace fs = std::filesystem;

// "shots" becomes "shots/", while "shots/" stays as it is, so file names can simply be appended.
std::string WithSeparator(std::string aPath) {
  if (aPath.empty() || aPath.back() != '/')
    aPath += '/';
  return aPath;
}

} // namespace

std::function<std::string()> TScreenshotMacro::ProgramFolder = [] { return TSystemUtils::AppPath(); };

// A callable that does nothing, not an empty function, so TakeShot's check for a missing method
// passes.
TScreenshotMethod DefaultScreenshotMethod() {
  return [](QWidget&, const std::string&) {};
}

TScreenshotMethod GrabPngShotMethod(std::string aFolder) {
  return [folder = WithSeparator(std::move(aFolder))](QWidget& aControl, const std::string& aPictureName) {
    const std::string file = folder + aPictureName + ".png";
    if (!aControl.grab().save(QString::fromStdString(file), "PNG"))
      throw EScreenshotMacroException("The picture \"" + file + "\" could not be written");
  };
}

TScreenshotMacro::TScreenshotMacro(const std::string& aOutputPath) : fShotMethod(DefaultScreenshotMethod()) {
  // Paths keep the separators of this system; the relative form lies beside
  // the program's folder.
  const fs::path given(aOutputPath);
  // With the program in "/opt/app/bin/", the first parent_path only drops the trailing separator
  // and the second yields "/opt/app"; "shots" then becomes "/opt/app/shots/".
  if (given.is_absolute())
    fOutputPath = WithSeparator(aOutputPath);
  else
    fOutputPath = WithSeparator((fs::path(ProgramFolder()).parent_path().parent_path() / given).lexically_normal().string());
}

TScreenshotMacro::~TScreenshotMacro() = default;

bool TScreenshotMacro::Ask(const std::string& aText, bool aConfirmation) {
  return LocalizedMessageDlg(aText, aConfirmation ? mtConfirmation : mtInformation, TMsgDlgButtons{mbOK, mbCancel},
                             0) == mrOk;
}

void TScreenshotMacro::Tell(const std::string& aText, bool aError) {
  LocalizedMessageDlg(aText, aError ? mtError : mtInformation, TMsgDlgButtons{mbOK}, 0);
}

void TScreenshotMacro::Run(int aIndex) {
  if (!Ask("The screenshot macro will now begin. Do not touch your mouse and/or keyboard while in progress. Wait for "
           "the finished dialog!!",
           false))
    return;
  QCursor::setPos(0, 0);
  // Checked before BeforeRun, so a missing folder raises while there is nothing for AfterRun to
  // undo.
  CheckOutputPath();
  BeforeRun();
  try {
    RunMacro(aIndex);
  } catch (...) {
    // AfterRun also follows a failed RunMacro; the exception then travels on and "Finished!" is
    // not shown.
    AfterRun();
    throw;
  }
  AfterRun();
  Tell("Finished!");
}

void TScreenshotMacro::CheckOutputPath() {
  // With the error code, an unreadable path counts as no directory instead of raising a filesystem
  // exception.
  std::error_code error;
  if (!fs::is_directory(fOutputPath, error))
    throw EScreenshotMacroException(Format("Output path (%s) does not exist!", {fOutputPath}));
}

void TScreenshotMacro::TakeShot(QWidget& aControl, const std::string& aPictureName) {
  // SetShotMethod accepts an empty function, which would otherwise fail at the call below.
  if (!fShotMethod)
    throw EScreenshotMacroException("You failed to set a proper screenshot method");
  // Floating panels and toolbars keep the docking's own font; the program's
  // forms carry the font their base form gives every form. Any other window
  // must show the main window's font.
  const bool floatingTool = qobject_cast<QDockWidget*>(&aControl) != nullptr || qobject_cast<QToolBar*>(&aControl);
  const bool programForm = qobject_cast<vcl::forms::TQVBaseForm*>(&aControl) != nullptr;
  // Only top-level windows are compared; a widget inside a window passes unchecked, as does
  // everything when MainForm returns null.
  if (aControl.isWindow() && !floatingTool && !programForm && MainForm() != nullptr &&
      aControl.font().family() != MainForm()->font().family())
    throw EScreenshotMacroException("Create or initialze of calling form requires a call to UpdateFormThemeType!");
  fShotMethod(aControl, aPictureName);
}

} // namespace qv::help
