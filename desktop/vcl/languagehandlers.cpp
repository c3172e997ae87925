/*
 * Reads the translatable texts out of Qt widgets and actions and writes translations back into
 * them, with one handler class for each family of controls. AddProperties records what an object
 * shows now and SetProperties applies a translation; both return false for an object the handler
 * does not cover. Captions and lists are written through ApplyCaptionAndHint and ApplyList, which
 * leave alone what the translation does not have. RegisterLanguageHandlers makes the classes known
 * to TLocalizationHandlers.
 */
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

namespace qv {

using enum TItemPropertyType;

// Relative to 96 dots per inch: 96 gives 1.0 and 144 gives 1.5.
float ScaleFactor(const QWidget* aWidget) { return static_cast<float>(aWidget->logicalDpiX()) / 96.0f; }

void AddCaptionAndHint(TLocalizationProperties& aProperties, const QString& aCaption, const QString& aHint) {
  aProperties.AddText(TextFromQString(aCaption));
  aProperties.AddHint(TextFromQString(aHint));
}

void ApplyCaptionAndHint(const TDetailedTranslationItem& aTranslation,
                         const std::function<void(const QString&)>& aSetCaption,
                         const std::function<void(const QString&)>& aSetHint) {
  // A property the translation lacks is skipped rather than cleared, so the object keeps the text
  // it has.
  if (aTranslation.Has(Text))
    aSetCaption(QStringFromText(aTranslation.Text()));
  if (aTranslation.Has(Hint))
    aSetHint(QStringFromText(aTranslation.Hint()));
}

// The form for plain widgets: the tool tip goes to the widget itself, and the caller supplies the
// setter of the caption alone, as its name differs from class to class.
void ApplyCaptionAndHint(QWidget* aWidget, const TDetailedTranslationItem& aTranslation,
                         const std::function<void(const QString&)>& aSetCaption) {
  ApplyCaptionAndHint(aTranslation, aSetCaption, [aWidget](const QString& aHint) { aWidget->setToolTip(aHint); });
}

void ApplyList(bool aHas, const std::vector<std::string>& aTexts, int aCount,
               const std::function<void(int, const QString&)>& aSet) {
  // Texts are matched to entries by position, so a list of another length is dropped whole: three
  // texts for four entries change nothing, as they could land on the wrong ones.
  if (aHas && aTexts.size() == static_cast<size_t>(aCount))
    for (int i = 0; i < aCount; ++i)
      aSet(i, QStringFromText(aTexts[static_cast<size_t>(i)]));
}

namespace {

// A caption narrower than this is an icon's, not a text a user reads.
constexpr int kMinCaptionWidth = 22;
// The box and gap before a check box's caption.
constexpr int kCheckBoxMark = 30;

// The tab widget and index of a tab page, or nullptr.
QTabWidget* TabOf(QObject* aBase, int& aIndex) {
  auto* page = qobject_cast<QWidget*>(aBase);
  // QTabWidget keeps its pages in a stacked widget of its own, so the tab widget is the page's
  // grandparent. A page of a stacked widget that stands alone fails the next cast and is not taken
  // for a tab.
  QWidget* stack = page ? qobject_cast<QStackedWidget*>(page->parentWidget()) : nullptr;
  auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
  // aIndex is set on every path, to -1 when there is no tab, and the caller may use it when the
  // result is not null.
  aIndex = tabs ? tabs->indexOf(page) : -1;
  return aIndex >= 0 ? tabs : nullptr;
}

QGroupBox* PlainGroupBox(QObject* aBase) {
  auto* box = qobject_cast<QGroupBox*>(aBase);
  // A TRadioGroup is a QGroupBox too; it is left out here because its own handler also covers its
  // items.
  return box && !qobject_cast<TRadioGroup*>(box) ? box : nullptr;
}

// What QAction shows as tool tip when none was set: its text without access
// keys and ellipsis.
QString StrippedText(QString aText) {
  aText.remove(QLatin1String("..."));
  // After a removal the loop steps past the character that moved into the gap, so a doubled
  // ampersand leaves one: "Fish && Chips" becomes "Fish & Chips", and "Save &As..." becomes "Save
  // As".
  for (qsizetype i = 0; i < aText.size(); ++i)
    if (aText.at(i) == QLatin1Char('&'))
      aText.remove(i, 1);
  return aText.trimmed();
}

// Gives an empty hint when the tool tip is just the one derived from the text. An action
// "&Open..." with the tip "Open" has no hint to translate, while the tip "Open a font" is returned
// as it is.
QString ActionHint(const QAction* aAction) {
  const QString tip = aAction->toolTip();
  return tip == StrippedText(aAction->text().isEmpty() ? aAction->iconText() : aAction->text()) ? QString() : tip;
}

class TControlHandlerForm : public TLocalizationHandler {
public:
  bool AddProperties(QObject* aBase, TLocalizationProperties& aProperties) override {
    // IsForm accepts widgets alone, which is what allows the static_cast below.
    if (!IsForm(aBase))
      return false;
    aProperties.AddText(TextFromQString(static_cast<QWidget*>(aBase)->windowTitle()));
    return true;
  }
  bool SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) override {
    if (!IsForm(aBase))
      return false;
    auto* form = static_cast<QWidget*>(aBase);
    // A form takes part with its title alone: no hint is recorded above, and one found in a
    // translation is ignored by the empty setter.
    ApplyCaptionAndHint(
        aTranslation, [form](const QString& aText) { form->setWindowTitle(aText); }, [](const QString&) {});
    return true;
  }
};

// Covers all buttons through QAbstractButton, but records them in three ways: a check box with the
// room left for its caption, a radio button without a size, and any other button with its full
// size and under the conditions below.
class TControlHandlerButton : public TLocalizationHandler {
public:
  bool AddProperties(QObject* aBase, TLocalizationProperties& aProperties) override {
    auto* button = qobject_cast<QAbstractButton*>(aBase);
    if (!button)
      return false;
    const float scale = ScaleFactor(button);
    if (qobject_cast<QCheckBox*>(button)) {
      // The caption cannot use the whole width: a check box 130 pixels wide is recorded with 100.
      aProperties.AddSize(scale, static_cast<float>(button->width() - kCheckBoxMark),
                          static_cast<float>(button->height()));
      AddCaptionAndHint(aProperties, button->text(), button->toolTip());
    } else if (qobject_cast<QRadioButton*>(button)) {
      AddCaptionAndHint(aProperties, button->text(), button->toolTip());
    } else {
      aProperties.AddSize(scale, static_cast<float>(button->width()), static_cast<float>(button->height()));
      auto* tool = qobject_cast<QToolButton*>(button);
      const QAction* action = tool ? tool->defaultAction() : nullptr;
      // A tool button shows its action's icon text (the text without access keys).
      if (aProperties.Width() > kMinCaptionWidth && (!action || button->text() != action->iconText()))
        aProperties.AddText(TextFromQString(button->text()));
      // Text and tool tip that the button merely takes from its default action are left out, since
      // the action is handled as an object of its own and passes its new texts on to the button.
      if (!action || button->toolTip() != action->toolTip())
        aProperties.AddHint(TextFromQString(button->toolTip()));
    }
    return true;
  }
  bool SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) override {
    auto* button = qobject_cast<QAbstractButton*>(aBase);
    if (!button)
      return false;
    ApplyCaptionAndHint(button, aTranslation, [button](const QString& aText) { button->setText(aText); });
    return true;
  }
};

// Replaces the collecting half of the template, to add the size and the word wrap; applying a
// translation stays with the template.
class TControlHandlerLabel : public TCaptionHintHandler<QLabel, &QLabel::text, &QLabel::setText> {
public:
  bool AddProperties(QObject* aBase, TLocalizationProperties& aProperties) override {
    auto* label = qobject_cast<QLabel*>(aBase);
    if (!label)
      return false;
    // A label sizes itself to its text unless its width is fixed; only a
    // fixed one can be too small for a translation.
    if (label->minimumWidth() == label->maximumWidth())
      aProperties.AddSize(ScaleFactor(label), static_cast<float>(label->width()), static_cast<float>(label->height()));
    // Recorded apart from the size, so it is also told for a label whose width is not fixed.
    if (label->wordWrap())
      aProperties.AddWordWrap();
    AddCaptionAndHint(aProperties, label->text(), label->toolTip());
    return true;
  }
};

// Covers two kinds of object that share nothing but a caption and a hint: plain group boxes and
// the pages of tab widgets. A page does not hold its own caption, so both directions go through
// the tab widget and the index that TabOf finds.
class TControlHandlerBasic : public TLocalizationHandler {
public:
  bool AddProperties(QObject* aBase, TLocalizationProperties& aProperties) override {
    int index = -1;
    if (QGroupBox* box = PlainGroupBox(aBase))
      AddCaptionAndHint(aProperties, box->title(), box->toolTip());
    else if (QTabWidget* tabs = TabOf(aBase, index))
      AddCaptionAndHint(aProperties, tabs->tabText(index), tabs->tabToolTip(index));
    else
      return false;
    return true;
  }
  bool SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) override {
    int index = -1;
    if (QGroupBox* box = PlainGroupBox(aBase))
      ApplyCaptionAndHint(box, aTranslation, [box](const QString& aText) { box->setTitle(aText); });
    else if (QTabWidget* tabs = TabOf(aBase, index))
      ApplyCaptionAndHint(
          aTranslation, [tabs, index](const QString& aText) { tabs->setTabText(index, aText); },
          [tabs, index](const QString& aHint) { tabs->setTabToolTip(index, aHint); });
    else
      return false;
    return true;
  }
};

// Collects the placeholder and the tool tip but not the content, which is the user's input and not
// a text of the program.
class TControlHandlerEdit : public TLocalizationHandler {
public:
  bool AddProperties(QObject* aBase, TLocalizationProperties& aProperties) override {
    auto* edit = qobject_cast<QLineEdit*>(aBase);
    if (!edit)
      return false;
    aProperties.AddTextPrompt(TextFromQString(edit->placeholderText()));
    aProperties.AddHint(TextFromQString(edit->toolTip()));
    return true;
  }
  bool SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) override {
    auto* edit = qobject_cast<QLineEdit*>(aBase);
    if (!edit)
      return false;
    // The content changes only if the translation carries a text, which AddProperties does not
    // record for an edit.
    ApplyCaptionAndHint(edit, aTranslation, [edit](const QString& aText) { edit->setText(aText); });
    if (aTranslation.Has(TextPrompt))
      edit->setPlaceholderText(QStringFromText(aTranslation.TextPrompt()));
    return true;
  }
};

// Handles the tool tip, the placeholder and the entries of the list. The entries are collected in
// order, because the order is what ties a translated text to its entry later.
class TControlHandlerCombo : public TLocalizationHandler {
public:
  bool AddProperties(QObject* aBase, TLocalizationProperties& aProperties) override {
    auto* combo = qobject_cast<QComboBox*>(aBase);
    if (!combo)
      return false;
    aProperties.AddHint(TextFromQString(combo->toolTip()));
    aProperties.AddTextPrompt(TextFromQString(combo->placeholderText()));
    for (int i = 0; i < combo->count(); ++i)
      aProperties.AddItem(TextFromQString(combo->itemText(i)));
    return true;
  }
  bool SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) override {
    auto* combo = qobject_cast<QComboBox*>(aBase);
    if (!combo)
      return false;
    if (aTranslation.Has(TextPrompt))
      combo->setPlaceholderText(QStringFromText(aTranslation.TextPrompt()));
    if (aTranslation.Has(Hint))
      combo->setToolTip(QStringFromText(aTranslation.Hint()));
    // Entries are renamed in place, so the current index and the data attached to the entries
    // stay. A combo box that now holds another number of entries than the translation keeps them
    // all as they are.
    ApplyList(aTranslation.Has(Items), aTranslation.Items(), combo->count(),
              [combo](int aIndex, const QString& aText) { combo->setItemText(aIndex, aText); });
    return true;
  }
};

// Treats the group and its buttons as one object: the title and hint belong to the box, and the
// captions of the buttons travel as its items in the order of their indexes.
class TControlHandlerRadioGroup : public TLocalizationHandler {
public:
  bool AddProperties(QObject* aBase, TLocalizationProperties& aProperties) override {
    auto* group = qobject_cast<TRadioGroup*>(aBase);
    if (!group)
      return false;
    AddCaptionAndHint(aProperties, group->title(), group->toolTip());
    std::vector<std::string> items;
    for (const QString& item : group->Items())
      items.push_back(TextFromQString(item));
    aProperties.AddItems(items);
    return true;
  }
  bool SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) override {
    auto* group = qobject_cast<TRadioGroup*>(aBase);
    if (!group)
      return false;
    ApplyCaptionAndHint(group, aTranslation, [group](const QString& aText) { group->setTitle(aText); });
    // SetItemText renames the existing buttons, so the choice survives a change of language, which
    // rebuilding them with SetItems would have to restore.
    ApplyList(aTranslation.Has(Items), aTranslation.Items(), group->Count(),
              [group](int aIndex, const QString& aText) { group->SetItemText(aIndex, aText); });
    return true;
  }
};

class TControlHandlerAction : public TLocalizationHandler {
public:
  bool AddProperties(QObject* aBase, TLocalizationProperties& aProperties) override {
    auto* action = qobject_cast<QAction*>(aBase);
    if (!action)
      return false;
    // A separator has nothing to translate, yet the result is still true, since the object is one
    // this handler covers.
    if (!action->isSeparator())
      AddCaptionAndHint(aProperties, action->text(), ActionHint(action));
    return true;
  }
  bool SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) override {
    auto* action = qobject_cast<QAction*>(aBase);
    if (!action)
      return false;
    // An action without a tool tip of its own derives it from the text, so setting the text also
    // renews the tip, and no hint is needed for it.
    ApplyCaptionAndHint(
        aTranslation, [action](const QString& aText) { action->setText(aText); },
        [action](const QString& aHint) { action->setToolTip(aHint); });
    return true;
  }
};

// Covers tree widgets, which hold their items themselves. Of the rows, the top level and its first
// column take part; deeper rows and the other cells are neither collected nor changed.
class TControlHandlerListView : public TLocalizationHandler {
public:
  bool AddProperties(QObject* aBase, TLocalizationProperties& aProperties) override {
    auto* view = qobject_cast<QTreeWidget*>(aBase);
    if (!view)
      return false;
    aProperties.AddHint(TextFromQString(view->toolTip()));
    // Titles of a hidden header are not collected, as nobody sees them; SetProperties leaves them
    // alone by the same test.
    if (!view->isHeaderHidden())
      for (int i = 0; i < view->columnCount(); ++i)
        aProperties.AddColumn(TextFromQString(view->headerItem()->text(i)));
    for (int i = 0; i < view->topLevelItemCount(); ++i)
      aProperties.AddItem(TextFromQString(view->topLevelItem(i)->text(0)));
    return true;
  }
  bool SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) override {
    auto* view = qobject_cast<QTreeWidget*>(aBase);
    if (!view)
      return false;
    if (aTranslation.Has(Hint))
      view->setToolTip(QStringFromText(aTranslation.Hint()));
    // The number of titles must equal the number of columns here, because ApplyList takes no
    // partial list.
    ApplyList(aTranslation.Has(Columns) && !view->isHeaderHidden(), aTranslation.Columns(), view->columnCount(),
              [view](int aIndex, const QString& aText) { view->headerItem()->setText(aIndex, aText); });
    ApplyList(aTranslation.Has(Items), aTranslation.Items(), view->topLevelItemCount(),
              [view](int aIndex, const QString& aText) { view->topLevelItem(aIndex)->setText(0, aText); });
    return true;
  }
};

// The template does all the work for menus, with the title as the caption. IsForm turns menus down
// although they are windows, so the form handler does not take them.
class TControlHandlerMenu : public TCaptionHintHandler<QMenu, &QMenu::title, &QMenu::setTitle> {};

} // namespace

// Adds the handlers of this file to the shared registry. A new handler class has no effect until
// it is listed here.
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
