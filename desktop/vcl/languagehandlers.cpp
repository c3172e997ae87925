#include "desktop/vcl/languagehandlers.h"

#include "desktop/vcl/extctrls.h"
#include "desktop/vcl/forms.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>

namespace qv {

namespace {

using enum TItemPropertyType;

// A caption narrower than this is an icon's, not a text a user reads.
constexpr int kMinCaptionWidth = 22;
// The box and gap before a check box's caption.
constexpr int kCheckBoxMark = 30;

void ApplyText(const TDetailedTranslationItem& aTranslation, const std::function<void(const QString&)>& aSet) {
  if (aTranslation.Has(Text))
    aSet(QStringFromText(aTranslation.Text()));
}

// The tab widget and index of a tab page, or nullptr.
QTabWidget* TabOf(QWidget* aPage, int& aIndex) {
  QWidget* stack = qobject_cast<QStackedWidget*>(aPage->parentWidget());
  auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
  aIndex = tabs ? tabs->indexOf(aPage) : -1;
  return aIndex >= 0 ? tabs : nullptr;
}

// What QAction shows as tool tip when none was set: its text without access
// keys and ellipsis.
QString StrippedText(QString aText) {
  aText.remove(QLatin1String("..."));
  for (qsizetype i = 0; i < aText.size(); ++i)
    if (aText.at(i) == QLatin1Char('&'))
      aText.remove(i, 1);
  return aText.trimmed();
}

QString ActionHint(const QAction* aAction) {
  const QString tip = aAction->toolTip();
  return tip == StrippedText(aAction->text().isEmpty() ? aAction->iconText() : aAction->text()) ? QString() : tip;
}

std::vector<std::string> TextsOf(const QStringList& aList) {
  std::vector<std::string> texts;
  for (const QString& text : aList)
    texts.push_back(TextFromQString(text));
  return texts;
}

} // namespace

float ScaleFactor(const QWidget* aWidget) { return static_cast<float>(aWidget->logicalDpiX()) / 96.0f; }

void ApplyHint(QWidget* aWidget, const TDetailedTranslationItem& aTranslation) {
  if (aTranslation.Has(Hint))
    aWidget->setToolTip(QStringFromText(aTranslation.Hint()));
}

// --- forms -------------------------------------------------------------------------

bool TControlHandlerForm::AddProperties(QObject* aBase, TLocalizationProperties& aProperties) {
  if (!IsForm(aBase))
    return false;
  aProperties.AddText(TextFromQString(static_cast<QWidget*>(aBase)->windowTitle()));
  return true;
}

bool TControlHandlerForm::SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) {
  if (!IsForm(aBase))
    return false;
  auto* form = static_cast<QWidget*>(aBase);
  ApplyText(aTranslation, [form](const QString& aText) { form->setWindowTitle(aText); });
  return true;
}

// --- buttons -----------------------------------------------------------------------

bool TControlHandlerButton::AddProperties(QObject* aBase, TLocalizationProperties& aProperties) {
  auto* button = qobject_cast<QAbstractButton*>(aBase);
  if (!button)
    return false;
  const float scale = ScaleFactor(button);
  const std::string caption = TextFromQString(button->text());
  const std::string hint = TextFromQString(button->toolTip());
  if (qobject_cast<QCheckBox*>(button)) {
    aProperties.AddSize(scale, static_cast<float>(button->width() - kCheckBoxMark), static_cast<float>(button->height()));
    aProperties.AddText(caption);
    aProperties.AddHint(hint);
  } else if (qobject_cast<QRadioButton*>(button)) {
    aProperties.AddText(caption);
    aProperties.AddHint(hint);
  } else {
    aProperties.AddSize(scale, static_cast<float>(button->width()), static_cast<float>(button->height()));
    auto* tool = qobject_cast<QToolButton*>(button);
    const QAction* action = tool ? tool->defaultAction() : nullptr;
    // A tool button shows its action's icon text (the text without access keys).
    if (aProperties.Width() > kMinCaptionWidth && (!action || caption != TextFromQString(action->iconText())))
      aProperties.AddText(caption);
    if (!action || hint != TextFromQString(action->toolTip()))
      aProperties.AddHint(hint);
  }
  return true;
}

bool TControlHandlerButton::SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) {
  auto* button = qobject_cast<QAbstractButton*>(aBase);
  if (!button)
    return false;
  ApplyText(aTranslation, [button](const QString& aText) { button->setText(aText); });
  ApplyHint(button, aTranslation);
  return true;
}

// --- labels ------------------------------------------------------------------------

bool TControlHandlerLabel::AddProperties(QObject* aBase, TLocalizationProperties& aProperties) {
  auto* label = qobject_cast<QLabel*>(aBase);
  if (!label)
    return false;
  // A label sizes itself to its text unless its width is fixed; only a fixed
  // one can be too small for a translation.
  if (label->minimumWidth() == label->maximumWidth())
    aProperties.AddSize(ScaleFactor(label), static_cast<float>(label->width()), static_cast<float>(label->height()));
  if (label->wordWrap())
    aProperties.AddWordWrap();
  aProperties.AddText(TextFromQString(label->text()));
  aProperties.AddHint(TextFromQString(label->toolTip()));
  return true;
}

bool TControlHandlerLabel::SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) {
  auto* label = qobject_cast<QLabel*>(aBase);
  if (!label)
    return false;
  ApplyText(aTranslation, [label](const QString& aText) { label->setText(aText); });
  ApplyHint(label, aTranslation);
  return true;
}

// --- group boxes and tab pages ------------------------------------------------------

bool TControlHandlerBasic::AddProperties(QObject* aBase, TLocalizationProperties& aProperties) {
  auto* box = qobject_cast<QGroupBox*>(aBase);
  if (box && !qobject_cast<TRadioGroup*>(box)) {
    aProperties.AddText(TextFromQString(box->title()));
    aProperties.AddHint(TextFromQString(box->toolTip()));
    return true;
  }
  auto* page = qobject_cast<QWidget*>(aBase);
  int index = -1;
  QTabWidget* tabs = page ? TabOf(page, index) : nullptr;
  if (!tabs)
    return false;
  aProperties.AddText(TextFromQString(tabs->tabText(index)));
  aProperties.AddHint(TextFromQString(tabs->tabToolTip(index)));
  return true;
}

bool TControlHandlerBasic::SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) {
  auto* box = qobject_cast<QGroupBox*>(aBase);
  if (box && !qobject_cast<TRadioGroup*>(box)) {
    ApplyText(aTranslation, [box](const QString& aText) { box->setTitle(aText); });
    ApplyHint(box, aTranslation);
    return true;
  }
  auto* page = qobject_cast<QWidget*>(aBase);
  int index = -1;
  QTabWidget* tabs = page ? TabOf(page, index) : nullptr;
  if (!tabs)
    return false;
  ApplyText(aTranslation, [tabs, index](const QString& aText) { tabs->setTabText(index, aText); });
  if (aTranslation.Has(Hint))
    tabs->setTabToolTip(index, QStringFromText(aTranslation.Hint()));
  return true;
}

// --- edits and combo boxes -------------------------------------------------------------

bool TControlHandlerEdit::AddProperties(QObject* aBase, TLocalizationProperties& aProperties) {
  auto* edit = qobject_cast<QLineEdit*>(aBase);
  if (!edit)
    return false;
  aProperties.AddTextPrompt(TextFromQString(edit->placeholderText()));
  aProperties.AddHint(TextFromQString(edit->toolTip()));
  return true;
}

bool TControlHandlerEdit::SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) {
  auto* edit = qobject_cast<QLineEdit*>(aBase);
  if (!edit)
    return false;
  ApplyText(aTranslation, [edit](const QString& aText) { edit->setText(aText); });
  if (aTranslation.Has(TextPrompt))
    edit->setPlaceholderText(QStringFromText(aTranslation.TextPrompt()));
  ApplyHint(edit, aTranslation);
  return true;
}

bool TControlHandlerCombo::AddProperties(QObject* aBase, TLocalizationProperties& aProperties) {
  auto* combo = qobject_cast<QComboBox*>(aBase);
  if (!combo)
    return false;
  aProperties.AddHint(TextFromQString(combo->toolTip()));
  aProperties.AddTextPrompt(TextFromQString(combo->placeholderText()));
  for (int i = 0; i < combo->count(); ++i)
    aProperties.AddItem(TextFromQString(combo->itemText(i)));
  return true;
}

bool TControlHandlerCombo::SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) {
  auto* combo = qobject_cast<QComboBox*>(aBase);
  if (!combo)
    return false;
  if (aTranslation.Has(TextPrompt))
    combo->setPlaceholderText(QStringFromText(aTranslation.TextPrompt()));
  ApplyHint(combo, aTranslation);
  // Renamed in place, so the chosen item stays chosen.
  if (aTranslation.Has(Items) && aTranslation.Items().size() == static_cast<size_t>(combo->count()))
    for (int i = 0; i < combo->count(); ++i)
      combo->setItemText(i, QStringFromText(aTranslation.Items()[static_cast<size_t>(i)]));
  return true;
}

// --- radio groups ----------------------------------------------------------------------

bool TControlHandlerRadioGroup::AddProperties(QObject* aBase, TLocalizationProperties& aProperties) {
  auto* group = qobject_cast<TRadioGroup*>(aBase);
  if (!group)
    return false;
  aProperties.AddText(TextFromQString(group->title()));
  aProperties.AddHint(TextFromQString(group->toolTip()));
  aProperties.AddItems(TextsOf(group->Items()));
  return true;
}

bool TControlHandlerRadioGroup::SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) {
  auto* group = qobject_cast<TRadioGroup*>(aBase);
  if (!group)
    return false;
  ApplyText(aTranslation, [group](const QString& aText) { group->setTitle(aText); });
  ApplyHint(group, aTranslation);
  if (aTranslation.Has(Items) && aTranslation.Items().size() == static_cast<size_t>(group->Count()))
    for (int i = 0; i < group->Count(); ++i)
      group->SetItemText(i, QStringFromText(aTranslation.Items()[static_cast<size_t>(i)]));
  return true;
}

// --- actions and menus -------------------------------------------------------------------

bool TControlHandlerAction::AddProperties(QObject* aBase, TLocalizationProperties& aProperties) {
  auto* action = qobject_cast<QAction*>(aBase);
  if (!action)
    return false;
  if (!action->isSeparator()) {
    aProperties.AddText(TextFromQString(action->text()));
    aProperties.AddHint(TextFromQString(ActionHint(action)));
  }
  return true;
}

bool TControlHandlerAction::SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) {
  auto* action = qobject_cast<QAction*>(aBase);
  if (!action)
    return false;
  ApplyText(aTranslation, [action](const QString& aText) { action->setText(aText); });
  if (aTranslation.Has(Hint))
    action->setToolTip(QStringFromText(aTranslation.Hint()));
  return true;
}

bool TControlHandlerMenu::AddProperties(QObject* aBase, TLocalizationProperties& aProperties) {
  auto* menu = qobject_cast<QMenu*>(aBase);
  if (!menu)
    return false;
  aProperties.AddText(TextFromQString(menu->title()));
  aProperties.AddHint(TextFromQString(menu->toolTip()));
  return true;
}

bool TControlHandlerMenu::SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) {
  auto* menu = qobject_cast<QMenu*>(aBase);
  if (!menu)
    return false;
  ApplyText(aTranslation, [menu](const QString& aText) { menu->setTitle(aText); });
  ApplyHint(menu, aTranslation);
  return true;
}

// --- list views ------------------------------------------------------------------------

bool TControlHandlerListView::AddProperties(QObject* aBase, TLocalizationProperties& aProperties) {
  auto* view = qobject_cast<QTreeWidget*>(aBase);
  if (!view)
    return false;
  aProperties.AddHint(TextFromQString(view->toolTip()));
  if (!view->isHeaderHidden())
    for (int i = 0; i < view->columnCount(); ++i)
      aProperties.AddColumn(TextFromQString(view->headerItem()->text(i)));
  for (int i = 0; i < view->topLevelItemCount(); ++i)
    aProperties.AddItem(TextFromQString(view->topLevelItem(i)->text(0)));
  return true;
}

bool TControlHandlerListView::SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) {
  auto* view = qobject_cast<QTreeWidget*>(aBase);
  if (!view)
    return false;
  ApplyHint(view, aTranslation);
  const std::vector<std::string>& columns = aTranslation.Columns();
  if (aTranslation.Has(Columns) && !view->isHeaderHidden() && columns.size() == static_cast<size_t>(view->columnCount()))
    for (int i = 0; i < view->columnCount(); ++i)
      view->headerItem()->setText(i, QStringFromText(columns[static_cast<size_t>(i)]));
  const std::vector<std::string>& items = aTranslation.Items();
  if (aTranslation.Has(Items) && items.size() == static_cast<size_t>(view->topLevelItemCount()))
    for (int i = 0; i < view->topLevelItemCount(); ++i)
      view->topLevelItem(i)->setText(0, QStringFromText(items[static_cast<size_t>(i)]));
  return true;
}

void RegisterLanguageHandlers() {
  TLocalizationHandlers::AddHandler<TControlHandlerForm>();
  TLocalizationHandlers::AddHandler<TControlHandlerButton>();
  TLocalizationHandlers::AddHandler<TControlHandlerLabel>();
  TLocalizationHandlers::AddHandler<TControlHandlerBasic>();
  TLocalizationHandlers::AddHandler<TControlHandlerEdit>();
  TLocalizationHandlers::AddHandler<TControlHandlerCombo>();
  TLocalizationHandlers::AddHandler<TControlHandlerRadioGroup>();
  TLocalizationHandlers::AddHandler<TControlHandlerAction>();
  TLocalizationHandlers::AddHandler<TControlHandlerListView>();
  TLocalizationHandlers::AddHandler<TControlHandlerMenu>();
}

} // namespace qv
