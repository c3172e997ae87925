/*
 * Supplies the welcome window's text, carries out the commands named in it and stores the startup
 * box in the settings. The constructor ticks the box and then calls AfterConstruction, and the
 * destructor writes the box's state back. The names in the [j=...] tags that GetContent writes
 * must match the ones RunCommand compares.
 */
#include "desktop/shell/forms/welcome.h"

#include "desktop/client/glyphwarden/settings.h"
#include "desktop/shell/datamodule/shared.h"
#include "desktop/shell/glyphwarden/version.h"
#include "desktop/shell/utils/weblinks.h"
#include "foundation/ncl/system.h"

#include <QCheckBox>

namespace qv::forms {

namespace {

constexpr const char* kFaqPage = "https://www.quorvane.com/support/faq/";

} // namespace

TWelcomeForm::TWelcomeForm(desktop::TGlyphwardenSettings* aSettings, QWidget* aOwner,
                           const datamodule::TRichViewStyle* aGlobalStyle)
    : TAbstractWelcomeDialog(aOwner, aGlobalStyle), fSettings(aSettings) {
  setObjectName("WelcomeForm");
  // Starts ticked whatever the settings hold, so a window destroyed with the box untouched stores
  // true.
  cbShowStartup->setChecked(true);
  // Called from this constructor's body, when fSettings is set and virtual calls reach this
  // class's overrides; during the base constructor they would not.
  AfterConstruction();
}

TWelcomeForm::~TWelcomeForm() {
  if (fSettings == nullptr)
    return;
  // A batch of its own: the value reaches the service at once.
  fSettings->BeginUpdate();
  // The box can still be read here, because the base class parts are destroyed only after this
  // body has run.
  fSettings->WriteBool("startup", "showwelcome", cbShowStartup->isChecked());
  fSettings->EndUpdate();
}

void TWelcomeForm::RunCommand(const std::string& aCommand) {
  if (aCommand == "pdf") {
    TSystemUtils::OpenUserManualPDF();
  } else if (aCommand == "help") {
    // OnHelpContents takes precedence; with neither it nor a shared module the command does
    // nothing, and an unknown command name is ignored too.
    if (OnHelpContents)
      OnHelpContents();
    else if (datamodule::TSharedModule* shared = datamodule::SharedModule())
      shared->ShowHelpContents();
  }
}

void TWelcomeForm::GetContent(std::string& aContent) {
  const std::string product = glyphwarden::kAppName;
  aContent = "Thank you for choosing " + product +
             "! We hope it makes finding, comparing and organising your fonts a pleasure. When you want a hand, "
             "this is where to find it.[br][br]"
             "[h2]User Manual and Tutorials[/h2][br]"
             "The [j=help]help system[/j] explains every window and command of " + product +
             ", and the [j=pdf]printable user manual (PDF)[/j] takes you through it step by step.[br][br]"
             "[h2]FAQ[/h2][br]"
             "Answers to the questions asked most often are in our [a=" + std::string(kFaqPage) +
             "]frequently asked questions[/a]; more help waits on our [a=" +
             utils::WebLinkTarget(utils::wlSupport, false) + "]online support pages[/a].[br][br]"
             "[h2]Forum[/h2][br]"
             "Share tips and ideas with other users in the [a=" + utils::WebLinkTarget(utils::wlForum, false) +
             "]" + product + " user forum[/a].[br][br]"
             "[h2]Email Support[/h2][br]"
             "Still stuck? [a=" + utils::WebLinkTarget(utils::wlSupportMail, false) +
             "]Write to our customer support[/a] and we will gladly help.";
}

} // namespace qv::forms
