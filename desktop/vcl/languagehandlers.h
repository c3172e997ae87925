#pragma once
// Localisation handlers of the standard controls, registered in this order:
//   TControlHandlerForm        forms: the window title
//   TControlHandlerButton      push, tool (speed) and command-link buttons, check boxes, radio buttons
//   TControlHandlerLabel       labels
//   TControlHandlerBasic       group boxes (radio groups excepted) and tab pages
//   TControlHandlerEdit        one-line edits
//   TControlHandlerCombo       combo boxes
//   TControlHandlerRadioGroup  radio groups
//   TControlHandlerAction      actions, which are also the items of Qt's menus and tool bars
//   TControlHandlerListView    tree widgets as list views: header titles, top-level items
//   TControlHandlerMenu        menus and submenus: their titles
// Captions are the texts a control shows, hints are tool tips, prompts are
// placeholder texts.
#include "desktop/ncl/languagemanager.h"

#include <QWidget>

#include <functional>

namespace qv {

void RegisterLanguageHandlers();

// Shared by the handlers.
float ScaleFactor(const QWidget* aWidget);
void AddCaptionAndHint(TLocalizationProperties& aProperties, const QString& aCaption, const QString& aHint);
// Sets what the translation has of the caption and the hint.
void ApplyCaptionAndHint(const TDetailedTranslationItem& aTranslation,
                         const std::function<void(const QString&)>& aSetCaption,
                         const std::function<void(const QString&)>& aSetHint);
void ApplyCaptionAndHint(QWidget* aWidget, const TDetailedTranslationItem& aTranslation,
                         const std::function<void(const QString&)>& aSetCaption);
// Renames the entries of a list in place (so the chosen one stays chosen),
// only when the translation has as many as the list.
void ApplyList(bool aHas, const std::vector<std::string>& aTexts, int aCount,
               const std::function<void(int, const QString&)>& aSet);

// A control of class C whose texts are a caption (read by Get, set by Set)
// and its tool tip.
template <class C, auto Get, auto Set>
class TCaptionHintHandler : public TLocalizationHandler {
public:
  bool AddProperties(QObject* aBase, TLocalizationProperties& aProperties) override {
    C* control = qobject_cast<C*>(aBase);
    if (!control)
      return false;
    AddCaptionAndHint(aProperties, (control->*Get)(), control->toolTip());
    return true;
  }
  bool SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) override {
    C* control = qobject_cast<C*>(aBase);
    if (!control)
      return false;
    ApplyCaptionAndHint(control, aTranslation, [control](const QString& aText) { (control->*Set)(aText); });
    return true;
  }
};

} // namespace qv
