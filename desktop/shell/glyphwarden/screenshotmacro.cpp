/*
 * Takes pictures of the main window, its panels and its dialogs by operating the running program.
 * CreateDeveloperToolsMenu ties each menu entry to an index, and RunScreenshotMacro sets up the
 * output folder and the shot method for it and runs the macro with the menu hidden. RunMacro
 * checks the selected font and picks one of three sequences. These put the window into a known
 * state where they need one, open each form as a local object, let it draw through Settle and take
 * the shot. Everything runs on the GUI thread, with events processed in between.
 */
#include "desktop/shell/glyphwarden/screenshotmacro.h"

#include "desktop/client/glyphwarden/selectedfont.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/export/forms/htmlexport.h"
#include "desktop/filesystem/selectfolder.h"
#include "desktop/fontlist/glyphwarden/layoutmanager.h"
#include "desktop/ncl/languagemanager.h"
#include "desktop/panels/categorization.h"
#include "desktop/panels/fontviews.h"
#include "desktop/panels/vieweditor.h"
#include "desktop/printing/forms/printsettings.h"
#include "desktop/shell/datamodule/shared.h"
#include "desktop/shell/forms/deletefonts.h"
#include "desktop/shell/forms/fontlibrary.h"
#include "desktop/shell/forms/fontlibrarymodify.h"
#include "desktop/shell/forms/ignoredfonts.h"
#include "desktop/shell/forms/invalidresview.h"
#include "desktop/shell/forms/layoutmanager.h"
#include "desktop/shell/forms/main.h"
#include "desktop/shell/forms/operationstatus.h"
#include "desktop/shell/forms/options.h"
#include "desktop/shell/forms/plugins.h"
#include "desktop/shell/forms/registryfixer.h"
#include "desktop/shell/forms/tagmanager.h"
#include "desktop/shell/glyphwarden/version.h"
#include "desktop/client/glyphwarden/librarymanager.h"
#include "desktop/vcl/forms/qvbase.h"
#include "foundation/rtl/format.h"
#include "protocol/tanglewood/fontinformation.h"
#include "protocol/tanglewood/summarygenerator/summary.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTreeWidget>

#include <filesystem>
#include <memory>

namespace qv::glyphwarden {

namespace {

// Lets a window that was just shown or changed draw itself.
void Settle(int aMs) {
  // Events are processed at least once, even for 0 ms, and then until the time is up, in rounds of
  // at most 20 ms. User input is delivered as well, so a click during a macro takes effect.
  QElapsedTimer timer;
  timer.start();
  do
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  while (timer.elapsed() < aMs);
}

constexpr int kSettleMs = 150;

} // namespace

TGlyphwardenScreenShotMacro::TGlyphwardenScreenShotMacro(forms::TMainFormGlyphwarden& aMain,
                                                         const std::string& aOutputPath)
    : TScreenshotMacro(aOutputPath), fMain(aMain) {}

QWidget* TGlyphwardenScreenShotMacro::MainForm() const { return &fMain; }

// The result of the lookup is used directly, so aName has to be the name of an existing shared
// action. The trigger is synchronous: the action's handlers have run when this returns.
void TGlyphwardenScreenShotMacro::RunAction(const char* aName) { fMain.Shared().Action(aName)->trigger(); }

void TGlyphwardenScreenShotMacro::NormalSize(int aWidth, int aHeight) {
  // Leaves the maximized or minimized state first, so that the size given next applies to the
  // window as it is shown.
  fMain.showNormal();
  fMain.resize(aWidth, aHeight);
  Settle(kSettleMs);
}

// Shows the window without a modal loop, so the macro goes on by itself. Calling this for a window
// that is already visible does no harm, which lets callers show and prepare a form beforehand. The
// window stays open; the caller's scope ends it.
void TGlyphwardenScreenShotMacro::ShowAndShoot(QWidget& aWindow, const std::string& aPictureName) {
  aWindow.show();
  aWindow.raise();
  aWindow.activateWindow();
  Settle(kSettleMs);
  TakeShot(aWindow, aPictureName);
}

void TGlyphwardenScreenShotMacro::FloatAndShoot(QDockWidget& aPanel, int aWidth, int aHeight,
                                                const std::string& aPictureName) {
  // Floating comes first: while the panel is docked, the main window's layout decides its place
  // and size.
  aPanel.setFloating(true);
  aPanel.move(300, 300);
  aPanel.resize(aWidth, aHeight);
  aPanel.show();
  aPanel.raise();
  aPanel.activateWindow();
  aPanel.setFocus();
  Settle(kSettleMs);
  TakeShot(aPanel, aPictureName);
  // Takes the panel out of the later pictures. It stays floating; nothing here docks it again.
  aPanel.hide();
}

void TGlyphwardenScreenShotMacro::RunMacro(int aIndex) {
  const desktop::TGlyphwardenSelectedFontHandler* selected = fMain.Context().SelectedFont;
  const TFontSummary* summary = selected != nullptr ? selected->SelectedSummary() : nullptr;
  // Holds for all three macros, since the pictures and the title below name this font. The full
  // name must match exactly, so "Arial Bold" is turned down as well.
  if (summary == nullptr || summary->FontInfo() == nullptr || summary->FontInfo()->fFullFontName != "Arial") {
    Tell("Please make sure Arial is your selected font!");
    return;
  }
  // A fixed title, so that the pictures do not depend on what the window showed before.
  fMain.setWindowTitle(QString::fromStdString(Format("%s - Arial", {std::string(kAppName)})));
  switch (aIndex) {
    case 1: Macro1(); break;
    case 2: Macro2(); break;
    case 3: Macro3(); break;
    default: break;
  }
}

void TGlyphwardenScreenShotMacro::Macro1() {
  if (!Ask("Make all notifications are closed. Then click OK to begin screenshot macro", true))
    return;
  // The factory layout and font sizes make the pictures independent of how the user has arranged
  // the program.
  RunAction("acFactoryLayout");
  RunAction("acResetFontSizes");
  NormalSize(980, 720);
  const forms::TMainFormContext& context = fMain.Context();
  // Parent of the forms below. Each form is a local object whose destructor takes it off the main
  // window's list of children, so it is gone before the next section begins.
  QWidget* owner = &fMain;

  // 1: the main window.
  TakeShot(fMain, "Glyphwarden_001_Mainform");

  // 2: the panels, each floated on its own.
  struct TPanelShot {
    // The name under which the main window finds the panel.
    const char* Panel;
    int Width, Height;
    const char* Picture;
  };
  static const TPanelShot kPanelShots[] = {
      {"dpViews", 400, 230, "Glyphwarden_002_Views"},
      {"dpGroups", 400, 200, "Glyphwarden_004_Groups"},
      {"dpInformation", 700, 300, "Glyphwarden_005_FontInformation"},
      {"dpIntegrity", 700, 300, "Glyphwarden_006_Integrity"},
      {"dpCharacters", 700, 600, "Glyphwarden_007_Characters"},
      {"dpSample", 500, 200, "Glyphwarden_008_Characters"},
      {"dpZoom", 250, 250, "Glyphwarden_009_Zoom"},
      {"dpTagsSearch", 450, 350, "Glyphwarden_024_TagSearch"},
      {"dpFontTags", 250, 250, "Glyphwarden_025_FontTags"},
  };
  // A panel that the main window does not have is skipped, and its picture is simply not taken.
  for (const TPanelShot& shot : kPanelShots)
    if (QDockWidget* panel = fMain.Panel(shot.Panel))
      FloatAndShoot(*panel, shot.Width, shot.Height, shot.Picture);
  // Switches the tags panel to its other view for a second, larger picture. This has to come after
  // the loop, which takes the first picture in the view found at the start.
  if (desktop::TCategorizationFrame* tags = fMain.CategorizationFrame())
    if (QAction* toggle = tags->Action("acToggleView"))
      toggle->trigger();
  if (QDockWidget* panel = fMain.Panel("dpFontTags"))
    FloatAndShoot(*panel, 400, 350, "Glyphwarden_025_FontTags_2");

  // 3: the options on each page, the warnings without a selection.
  if (context.Settings != nullptr) {
    // This form needs an actual settings object, hence the check before it; several forms further
    // down are given the pointer itself. One form serves all pages, with ShowTab switching between
    // the shots.
    forms::TOptionsForm options(*context.Settings, owner);
    const std::pair<forms::TOptionsFormTab, const char*> kPages[] = {
        {forms::ofAppearance, "Glyphwarden_100_Options_Appearance"},
        {forms::ofFontViews, "Glyphwarden_101_Options_FontLists"},
        {forms::ofPreviewTexts, "Glyphwarden_102_Options_PreviewTexts"},
        {forms::ofTextSample, "Glyphwarden_103_Options_TextSamples"},
        {forms::ofCharacter, "Glyphwarden_104_Options_Character"},
        {forms::ofWarningsAndNotifications, "Glyphwarden_105_Options_Warnings"},
    };
    for (const auto& [tab, picture] : kPages) {
      options.ShowTab(tab);
      if (tab == forms::ofWarningsAndNotifications) {
        // Clearing the selection leaves the current item in place, and a style may still mark that
        // one, so both are reset.
        options.lvWarnings->clearSelection();
        options.lvWarnings->setCurrentItem(nullptr);
      }
      ShowAndShoot(options, picture);
    }
  }

  // 4: the layout manager.
  if (context.Settings != nullptr) {
    forms::TLayoutManagerForm layouts(fMain.LayoutManager(), *context.Settings, owner);
    // Shown before the preparation, so that PrepareScreenshot works on a visible window. The forms
    // below with the same three steps follow this order too.
    layouts.show();
    layouts.PrepareScreenshot();
    ShowAndShoot(layouts, "Glyphwarden_011_LayoutManager");
  }

  // 5: the tag manager.
  if (context.TagManager != nullptr) {
    forms::TTagManagerForm tags(*context.TagManager, context.Settings, owner);
    tags.Initialize(-1);
    ShowAndShoot(tags, "Glyphwarden_025_TagManager");
  }

  // 6: the font operation status, a window of its own with the sample
  // issues (the program's window keeps its real ones).
  {
    forms::TOperationStatusContext status;
    status.Settings = context.Settings;
    forms::TOperationStatusForm form(status, owner);
    form.show();
    form.PrepareScreenShot();
    ShowAndShoot(form, "Glyphwarden_013_OperationStatus");
  }

  // 7: deleting fonts of a view.
  {
    forms::TRemoveFontsForm remove(context.Settings, owner);
    // Empty view data: no view of the user's is handed to the delete form.
    remove.Initialize(desktop::TGroupViewData{});
    remove.show();
    remove.PrepareScreenshot();
    ShowAndShoot(remove, "Glyphwarden_012_DeleteFont");
  }

  // 8: the font folders, then the folder entry.
  {
    forms::TFontLibraryContext library;
    library.LibraryManager = context.LibraryManager;
    library.ChangeNotifier = context.ChangeNotifier;
    library.Settings = context.Settings;
    forms::TFontLibraryForm folders(std::move(library), owner);
    folders.show();
    folders.PrepareScreenShot();
    ShowAndShoot(folders, "Glyphwarden_014_FontFolderPaths");
    desktop::TFontLibraryEntry entry;
    // The entry form is a child of the folders form. Being declared later it is destroyed first,
    // so the folders form never tries to delete a child that lives on the stack.
    forms::TLibraryEntryForm edit(context.Settings, &folders);
    edit.Initialize(entry);
    edit.show();
    edit.PrepareScreenshot();
    ShowAndShoot(edit, "Glyphwarden_026_FontFolderPaths");
  }

  // 9: the view editor.
  if (fMain.FontViewFrame() != nullptr) {
    // The callback answers a question from the editor with No and opens no message box, so the
    // macro does not stop to wait for the user.
    desktop::TViewEditorForm editor(context.ViewGenerator, fMain.FontViewFrame(),
                                    [](const QString&, int) { return static_cast<int>(mrNo); }, owner);
    ShowAndShoot(editor, "Glyphwarden_003_ViewEditor");
  }

  // 10: the plug-ins.
  {
    forms::TPluginForm plugins(forms::ProgramPluginFormContext(), owner);
    plugins.show();
    plugins.PrepareScreenShot();
    ShowAndShoot(plugins, "Glyphwarden_015_PluginManager");
  }

  // 11 and 12: the HTML export's three pages and the print settings.
  for (int page = 1; page <= 3; ++page) {
    // A new wizard for each page, so no page carries over the state of the one before.
    forms::TExportHTMLForm wizard(context.Settings, owner);
    wizard.Initialize();
    wizard.show();
    wizard.PrepareScreenshot(page);
    // The number continues the series of the pictures: page 1 gives "Glyphwarden_018_GenWeb_1" and
    // page 3 gives "Glyphwarden_020_GenWeb_3".
    ShowAndShoot(wizard, Format("Glyphwarden_0%d_GenWeb_%d", {17 + page, page}));
  }
  {
    forms::TPrintingContext printing;
    printing.Settings = context.Settings;
    forms::TPrintSettingsForm print(printing, owner);
    // Here the preparation comes before the window is shown; ShowAndShoot shows it for the first
    // time.
    print.Initialize();
    print.PrepareScreenshot();
    ShowAndShoot(print, "Glyphwarden_016_PrintOptions_General");
  }

  // 13 to 15: the ignored fonts, the registry fixer, the invalid resources.
  {
    forms::TIgnoredFontsContext ignored;
    ignored.IgnoredFonts = context.IgnoredFonts;
    ignored.ChangeNotifier = context.ChangeNotifier;
    ignored.Settings = context.Settings;
    forms::TIgnoredFontsForm form(std::move(ignored), owner);
    form.show();
    form.PrepareScreenShot();
    ShowAndShoot(form, "Glyphwarden_021_IgnoredFonts");
  }
  {
    forms::TRegistryFixerForm form(forms::ProgramRegistryFixerContext(), owner);
    form.show();
    form.PrepareScreenshot();
    ShowAndShoot(form, "Glyphwarden_022_Registry_Fixer");
  }
  {
    forms::TInvalidFontResourcesContext errors;
    errors.Settings = context.Settings;
    errors.ViewGenerator = context.ViewGenerator;
    errors.FontOperator = context.FontOperator;
    forms::TInvalidFontResourcesForm form(errors, owner);
    form.show();
    form.PrepareScreenshot();
    ShowAndShoot(form, "Glyphwarden_023_InvalidFonts");
  }
}

void TGlyphwardenScreenShotMacro::Macro2() {
  // The comparison is set up by hand, so this macro changes neither the layout nor the size of the
  // main window before its single picture.
  if (!Ask("Make sure you have the comparision window set to compare Arial and Arial Italic", true))
    return;
  if (QDockWidget* panel = fMain.Panel("dpInformation"))
    FloatAndShoot(*panel, 700, 300, "Glyphwarden_010_FontComparison");
}

void TGlyphwardenScreenShotMacro::Macro3() {
  // Replaces the shot method for this run; RunScreenshotMacro sets none for index 3.
  SetShotMethod(help::DefaultScreenshotMethod());
  std::error_code error;
  // A folder that already exists is not an error, and this overload reports failures in error
  // instead of throwing, so the macro goes on either way.
  std::filesystem::create_directories(fOutputPath, error);
  NormalSize(1200, 800);
  RunAction("acFactoryLayout");
  RunAction("acResetFontSizes");
  TakeShot(fMain, "glyphwarden-1");
  desktop::TFontViewFrame* views = fMain.FontViewFrame();
  if (views == nullptr)
    return;
  // This action flips the grouping, so it is triggered in pairs: once for the picture and once
  // after it to return to the earlier state. The category is set to none afterwards, whatever it
  // was before.
  views->Action("acFamilyToggleGrouping")->trigger();
  views->Action("acCatFoundry")->trigger();
  Settle(kSettleMs);
  TakeShot(fMain, "glyphwarden-2");
  views->Action("acFamilyToggleGrouping")->trigger();
  views->Action("acCatNone")->trigger();

  const forms::TMainFormContext& context = fMain.Context();
  desktop::TViewEditorForm editor(context.ViewGenerator, views,
                                  [](const QString&, int) { return static_cast<int>(mrNo); }, &fMain);
  // The editor is shown without a modal loop and stays open to the end, since it is set up here
  // and then photographed on its own after the main window.
  editor.show();
  // The texts must match the entries exactly: findText gives -1 for an unknown one, and that index
  // would leave the box without a selection.
  editor.cmbRegular->setCurrentIndex(editor.cmbRegular->findText("No"));
  editor.cmbWeight->setCurrentIndex(editor.cmbWeight->findText("BETWEEN"));
  // Indexes count from 0, so the bounds are the seventh and the ninth entry of their lists.
  editor.cmbWeightLeft->setCurrentIndex(6);
  editor.cmbWeightRight->setCurrentIndex(8);
  editor.ShowResults();
  // Four seconds of event processing in all, instead of the usual 150 ms, to leave time for the
  // results to be drawn.
  Settle(2000);
  Settle(2000);
  // Replaces the title that RunMacro set; the picture shows the program's name followed by "12 -
  // Varur".
  fMain.setWindowTitle(
      QString::fromStdString(Format("%s %u - Varur", {std::string(kAppName), static_cast<std::uint32_t>(12)})));
  TakeShot(fMain, "glyphwarden-5");
  TakeShot(editor, "glyphwarden-5-1");
}

void RunScreenshotMacro(forms::TMainFormGlyphwarden& aMain, int aIndex) {
  QMenu* menu = aMain.findChild<QMenu*>("mDeveloperTools");
  // The state is read before the menu is hidden, so the last step restores what was there, even a
  // menu that was hidden already. Exceptions derived from std::exception are caught below, so that
  // step is reached after a failed macro too.
  const bool visible = menu != nullptr && menu->menuAction()->isVisible();
  if (menu != nullptr)
    menu->menuAction()->setVisible(false);
  try {
    // Nothing is put between the desktop folder and "screenshots/", so the folder's path has to
    // end with a separator.
    const std::string output =
        aIndex == 3 ? filesystem::ShellFolder(filesystem::TShellFolder::sfDesktopDirectory) + "screenshots/"
                    : std::string(TGlyphwardenScreenShotMacro::kHelpScreenshots);
    TGlyphwardenScreenShotMacro macro(aMain, output);
    // Has to happen before Run. Macro3 chooses its own method, so index 3 is left out.
    if (aIndex != 3)
      macro.SetShotMethod(help::GrabPngShotMethod(macro.OutputPath()));
    macro.Run(aIndex);
  } catch (const std::exception& e) {
    // The program's own exceptions carry their text in Message(); for others what() is shown.
    const auto* own = dynamic_cast<const Exception*>(&e);
    LocalizedMessageDlg(own != nullptr ? own->Message() : std::string(e.what()), mtError, TMsgDlgButtons{mbOK}, 0);
  }
  if (menu != nullptr)
    menu->menuAction()->setVisible(visible);
}

void CreateDeveloperToolsMenu(forms::TMainFormGlyphwarden& aMain, QMenuBar& aBar) {
  QMenu* menu = aBar.addMenu("Developer Tools");
  // RunScreenshotMacro finds the menu by this name to hide it, so the two must stay the same.
  menu->setObjectName("mDeveloperTools");
  const std::pair<const char*, const char*> kEntries[] = {{"acScreenshotMacro", "Screenshot Macro"},
                                                          {"acScreenshotMacro2", "Screenshot Macro2"},
                                                          {"acWebsiteScreenshots", "Website screenshots"}};
  // The position in the table is the macro's index, so the order of the entries matters: the third
  // runs Macro3.
  int index = 0;
  for (const auto& [name, caption] : kEntries) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(name);
    // A copy for each entry, captured by value; a reference to index would give all three actions
    // the final value. Passing the main window as context ends the connection when the window is
    // destroyed.
    const int macro = ++index;
    QObject::connect(action, &QAction::triggered, &aMain, [&aMain, macro] { RunScreenshotMacro(aMain, macro); });
  }
  menu->menuAction()->setVisible(false);
}

} // namespace qv::glyphwarden
