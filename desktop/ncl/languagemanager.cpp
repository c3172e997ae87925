/*
 * Localises windows by walking their components, and supplies a translated message box, a colour
 * dialog helper and a text measurer. For a form, frame or data module the walk builds dotted keys,
 * collects the component's properties if the manager wants them, looks up the translation and lets
 * the first handler that recognises the object apply it. TWindowLocalization registers itself as
 * the manager's host, and the free PerformLocalization functions forward to one process-wide
 * instance. The handler list and the custom colours are shared statics without locking.
 */
#include "desktop/ncl/languagemanager.h"

#include "desktop/vcl/forms.h"
#include "desktop/vcl/languageextended.h"
#include "desktop/vcl/languagehandlers.h"

#include <QApplication>
#include <QColorDialog>
#include <QFontMetrics>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <vector>

namespace qv {

QString QStringFromText(const std::string& aText) {
  QString text = QString::fromStdString(aText);
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  return text;
}

std::string TextFromQString(const QString& aText) {
  QString text = aText;
  // Existing CR LF pairs are reduced to LF first; otherwise the second replacement would turn them
  // into CR CR LF.
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
  return text.toStdString();
}

// --- handlers -----------------------------------------------------------------------

bool TLocalizationHandler::AddProperties(QObject*, TLocalizationProperties&) { return false; }

// The base class recognises nothing, so a handler that overrides just one of the two methods is
// passed over for the other.
bool TLocalizationHandler::SetProperties(QObject*, const TDetailedTranslationItem&) { return false; }

namespace {

// The handlers, with the control handlers of this library registered first,
// in the order their units register them. GUI thread only.
std::vector<std::unique_ptr<TLocalizationHandler>>& Handlers() {
  static std::vector<std::unique_ptr<TLocalizationHandler>> handlers;
  static bool builtIns = false;
  if (!builtIns) {
    builtIns = true;  // first: the registrations below come back here
    RegisterLanguageHandlers();
    RegisterLanguageExtended();
  }
  return handlers;
}

} // namespace

void TLocalizationHandlers::AddHandler(TLocalizationHandlerClass aHandlerClass) {
  // Handlers() runs the built-in registrations before it returns, so even a handler added before
  // any other use of the list lands behind them.
  Handlers().push_back(aHandlerClass());
}

bool TLocalizationHandlers::AddProperties(QObject* aBase, TLocalizationProperties& aProperties) {
  // Registration order decides: a handler for a general class placed ahead of one for a derived
  // class would claim the derived objects too.
  for (const auto& handler : Handlers())
    if (handler->AddProperties(aBase, aProperties))
      return true;
  return false;
}

bool TLocalizationHandlers::SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) {
  for (const auto& handler : Handlers())
    if (handler->SetProperties(aBase, aTranslation))
      return true;
  return false;
}

// --- the walk -------------------------------------------------------------------------

TWindowLocalization::TWindowLocalization(TLanguageManager& aManager) : fManager(aManager) {
  fManager.SetHost(this);
}

TWindowLocalization::~TWindowLocalization() {
  // The host is cleared only while it is still this object, so the destructor does not unhook
  // another host set in the meantime.
  if (fManager.Host() == this)
    fManager.SetHost(nullptr);
}

void TWindowLocalization::LocalizeMain(const char* aPrefix, QObject* aMain) {
  // A control the manager does not accept as new ends here, which also stops a frame reached
  // through several routes from being walked again.
  if (!fManager.AddMainControl(aMain))
    return;
  // A destroyed form leaves the list, so that a new one at the same address
  // is localised again.
  if (fWatched.insert(aMain).second)
    connect(aMain, &QObject::destroyed, this, [this, aMain] {
      // fWatched keeps a form that is localised repeatedly from being connected twice. Its entry
      // must go with the form, or a new object at the same address would never be connected. Only
      // the address is used here, since the object is already being destroyed.
      fWatched.erase(aMain);
      fManager.CancelLocalization(aMain);
    });
  PerformLocalization(aPrefix, aMain);
}

void TWindowLocalization::PerformLocalization(QWidget* aForm) {
  // A frame handed over as a plain widget must get the "Frames" prefix, or its keys would be
  // looked up under "Forms".
  if (IsFrame(aForm))
    PerformLocalization(static_cast<TFrame*>(aForm));
  else
    LocalizeMain("Forms", aForm);
}

void TWindowLocalization::PerformLocalization(TFrame* aFrame) { LocalizeMain("Frames", aFrame); }

void TWindowLocalization::PerformLocalization(TDataModule* aDataModule) { LocalizeMain("DataModules", aDataModule); }

void TWindowLocalization::PerformLocalization(const std::string& aPrefix, QObject* aBase) {
  // Owners are keyed by class, so instances of one form class share their translations; other
  // components are keyed by object name. An empty name ends the walk for the component and for
  // what it owns.
  const std::string name = IsOwner(aBase) ? ClassNameWithoutT(aBase) : aBase->objectName().toStdString();
  if (name.empty())
    return;
  // The path grows with each level of ownership: prefix "Forms" and name "Main" give "Forms.Main",
  // and an owned component "Ok" is then found as "Forms.Main.Ok".
  const std::string path = aPrefix + "." + name;
  // Collecting comes before SetProperties, so the texts read are not yet those this call is about
  // to write.
  if (fManager.Collect()) {
    TLocalizationProperties properties;
    if (TLocalizationHandlers::AddProperties(aBase, properties))
      fManager.CollectElement(path, properties);
  }
  // A component without a translation keeps its texts, but what it owns is still visited.
  if (const TDetailedTranslationItem* item = fManager.FindElement(aPrefix, name))
    TLocalizationHandlers::SetProperties(aBase, *item);
  // Frames restart under their own "Frames" prefix. Forms and data modules are left out, because
  // they are localised as roots of their own.
  for (QObject* component : OwnedComponents(aBase)) {
    if (IsFrame(component))
      PerformLocalization(static_cast<TFrame*>(component));
    else if (!IsForm(component) && !IsDataModule(component))
      PerformLocalization(path, component);
  }
}

// Unlike the walk by ownership, this one keeps the form's prefix for what aBase contains: in form
// "Main", an "Edit" inside a late "Panel" is looked up as "Forms.Main.Edit", not
// "Forms.Main.Panel.Edit".
void TWindowLocalization::PerformLocalization(QWidget* aForm, QObject* aBase) {
  const std::string prefix = "Forms." + ClassNameWithoutT(aForm);
  if (IsFrame(aBase)) {
    PerformLocalization(static_cast<TFrame*>(aBase));
    return;
  }
  PerformLocalization(prefix, aBase);
  // Components inside an unnamed base are not visited.
  if (aBase->objectName().isEmpty())
    return;
  for (QObject* component : ContainedComponents(aBase)) {
    if (IsFrame(component))
      PerformLocalization(static_cast<TFrame*>(component));
    else if (!IsForm(component) && !IsDataModule(component))
      PerformLocalization(prefix, component);
  }
}

void TWindowLocalization::CancelLocalization(QObject* aFormOrFrame) { fManager.CancelLocalization(aFormOrFrame); }

void TWindowLocalization::SetBiDiMode(bool aRightToLeft) {
  // This is the direction of the whole application, not of a single window.
  QGuiApplication::setLayoutDirection(aRightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
}

void TWindowLocalization::LocalizeOpenForms() {
  // Data modules are no widgets and do not appear among the top-level widgets, so they get a loop
  // of their own.
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (IsForm(widget))
      PerformLocalization(widget);
  // A copy: localising may create or free data modules.
  const std::vector<TDataModule*> modules = TDataModule::DataModules();
  for (TDataModule* module : modules)
    PerformLocalization(module);
}

void TWindowLocalization::RunInGuiThread(std::function<void()> aProc) {
  // Queued on this object: when it is gone before the event loop gets there,
  // the call is dropped instead of reaching a freed manager.
  QMetaObject::invokeMethod(this, std::move(aProc), Qt::QueuedConnection);
}

TWindowLocalization& WindowLocalization() {
  // The object belongs to the thread of the first call, and RunInGuiThread queues its calls to
  // that thread, so the first use has to come from the GUI thread.
  static TWindowLocalization localization(LanguageManager());
  return localization;
}

void PerformLocalization(QWidget* aForm) { WindowLocalization().PerformLocalization(aForm); }
void PerformLocalization(TFrame* aFrame) { WindowLocalization().PerformLocalization(aFrame); }
void PerformLocalization(TDataModule* aDataModule) { WindowLocalization().PerformLocalization(aDataModule); }
void PerformLocalization(QWidget* aForm, QObject* aBase) { WindowLocalization().PerformLocalization(aForm, aBase); }
void CancelLocalization(QObject* aFormOrFrame) { WindowLocalization().CancelLocalization(aFormOrFrame); }

// --- dialogs ------------------------------------------------------------------------

namespace {

// Ties a button flag to the Qt role that governs its placement and to the result returned for it.
struct TButtonInfo {
  TMsgDlgBtn Button;
  QMessageBox::ButtonRole Role;
  TModalResult Result;
};

// In the order the captions are handed out.
constexpr TButtonInfo kButtons[] = {
    {mbYes, QMessageBox::YesRole, mrYes},           {mbNo, QMessageBox::NoRole, mrNo},
    {mbOK, QMessageBox::AcceptRole, mrOk},          {mbCancel, QMessageBox::RejectRole, mrCancel},
    {mbAbort, QMessageBox::RejectRole, mrAbort},    {mbRetry, QMessageBox::AcceptRole, mrRetry},
    {mbIgnore, QMessageBox::AcceptRole, mrIgnore},  {mbAll, QMessageBox::YesRole, mrAll},
    {mbNoToAll, QMessageBox::NoRole, mrNoToAll},    {mbYesToAll, QMessageBox::YesRole, mrYesToAll},
    {mbHelp, QMessageBox::HelpRole, mrHelp},        {mbClose, QMessageBox::RejectRole, mrClose},
};

QMessageBox::Icon DialogIcon(TMsgDlgType aType) {
  switch (aType) {
  case mtWarning: return QMessageBox::Warning;
  case mtError: return QMessageBox::Critical;
  case mtInformation: return QMessageBox::Information;
  case mtConfirmation: return QMessageBox::Question;
  case mtCustom: break;
  }
  return QMessageBox::NoIcon;
}

const char* DialogTitle(TMsgDlgType aType) {
  switch (aType) {
  case mtWarning: return "Warning";
  case mtError: return "Error";
  case mtInformation: return "Information";
  case mtConfirmation: return "Confirm";
  // LocalizedMessageDlg uses the application's name for this type, so the empty title is just a
  // fallback.
  case mtCustom: break;
  }
  return "";
}

// The colours of the last confirmed colour dialog; empty until one has been confirmed.
QList<QColor>& CustomColors() {
  static QList<QColor> colors;
  return colors;
}

} // namespace

int LocalizedMessageDlg(const std::string& aMsg, TMsgDlgType aDlgType, TMsgDlgButtons aButtons, int /*aHelpCtx*/) {
  QMessageBox box(DialogIcon(aDlgType),
                  aDlgType == mtCustom ? QApplication::applicationName() : QString::fromLatin1(DialogTitle(aDlgType)),
                  QStringFromText(aMsg), QMessageBox::NoButton, QApplication::activeWindow());
  const TButtonCaptions captions = LanguageManager().GetCustomButtonCaptions(aButtons);
  std::vector<std::pair<QAbstractButton*, TModalResult>> results;
  QPushButton* defaultButton = nullptr;
  QPushButton* escapeButton = nullptr;
  size_t caption = 0;
  for (const TButtonInfo& info : kButtons) {
    if (!aButtons.Contains(info.Button))
      continue;
    // The caption index advances only for requested buttons: Yes, No and Cancel take captions 0, 1
    // and 2. The order of kButtons therefore has to match the order in which
    // GetCustomButtonCaptions returns its texts.
    QPushButton* button = box.addButton(QStringFromText(captions[caption++]), info.Role);
    results.emplace_back(button, info.Result);
    // Each fallback checks that the preferred buttons are absent, so the choice does not depend on
    // the table's order: with Yes and Retry but no OK, Yes becomes the default.
    if (info.Button == mbOK || (info.Button == mbYes && !aButtons.Contains(mbOK)) ||
        (info.Button == mbRetry && !aButtons.Contains(mbOK) && !aButtons.Contains(mbYes)))
      defaultButton = button;
    // Escape and the window's close button act as Cancel, or as No when there is no Cancel;
    // closing a Yes/No box thus returns mrNo through the loop below.
    if (info.Button == mbCancel || (info.Button == mbNo && !aButtons.Contains(mbCancel)))
      escapeButton = button;
  }
  if (defaultButton)
    box.setDefaultButton(defaultButton);
  if (escapeButton)
    box.setEscapeButton(escapeButton);
  box.exec();
  for (const auto& [button, result] : results)
    if (box.clickedButton() == button)
      return result;
  // Reached when none of the added buttons was reported as clicked.
  return escapeButton ? mrCancel : mrNone;
}

bool ExecuteColorDialog(QColorDialog& aDialog, QColor& aColor) {
  QList<QColor>& custom = CustomColors();
  // Qt keeps the custom colours for the whole process, so each slot is rewritten; otherwise
  // changes made in a cancelled dialog would show up in the next one. Slots beyond the stored list
  // become white.
  for (int i = 0; i < QColorDialog::customCount(); ++i)
    QColorDialog::setCustomColor(i, i < custom.size() ? custom[i] : QColor(Qt::white));
  aDialog.setCurrentColor(aColor);
  if (aDialog.exec() != QDialog::Accepted)
    return false;
  // Replaced only after confirmation; cancelling leaves both the stored colours and aColor as they
  // were.
  custom.clear();
  for (int i = 0; i < QColorDialog::customCount(); ++i)
    custom.push_back(QColorDialog::customColor(i));
  aColor = aDialog.selectedColor();
  return true;
}

TTextExtent TQtTextMeasurer::Measure(const std::string& aText, int aWidth, int aHeight, bool aWordWrap) {
  // Built once and used as the reference device, so the measured sizes follow its resolution and
  // not that of the user's screen.
  static QImage bitmap = [] {
    QImage image(1200, 200, QImage::Format_ARGB32);
    // 96 dots per inch divided by 0.0254 metres per inch is 3779.5, rounded up.
    constexpr int kDotsPerMeterAt96Dpi = 3780;
    image.setDotsPerMeterX(kDotsPerMeterAt96Dpi);
    image.setDotsPerMeterY(kDotsPerMeterAt96Dpi);
    return image;
  }();
  const QFontMetrics metrics(QApplication::font(), &bitmap);
  // With the mnemonic flag a single "&" marks a shortcut and adds no width. Without word wrap line
  // breaks count as spaces, so a text of several lines is measured as one.
  const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic |
                    (aWordWrap ? Qt::TextWordWrap : Qt::TextSingleLine);
  const QRect rect = metrics.boundingRect(QRect(0, 0, aWidth, aHeight), flags, QStringFromText(aText));
  return {rect.width(), rect.height()};
}

} // namespace qv
