#pragma once
// Localisation handlers of the standard controls. Captions are the texts a
// control shows (window titles, button and label texts, group box and menu
// titles, tab texts), hints are tool tips, prompts are placeholder texts.
#include "desktop/ncl/languagemanager.h"

class QWidget;

namespace qv {

// Forms: the window title.
class TControlHandlerForm : public TLocalizationHandler {
public:
  bool AddProperties(QObject* aBase, TLocalizationProperties& aProperties) override;
  bool SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) override;
};

// Push, tool (speed) and command-link buttons, check boxes, radio buttons.
class TControlHandlerButton : public TLocalizationHandler {
public:
  bool AddProperties(QObject* aBase, TLocalizationProperties& aProperties) override;
  bool SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) override;
};

class TControlHandlerLabel : public TLocalizationHandler {
public:
  bool AddProperties(QObject* aBase, TLocalizationProperties& aProperties) override;
  bool SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) override;
};

// Group boxes (radio groups excepted) and tab pages.
class TControlHandlerBasic : public TLocalizationHandler {
public:
  bool AddProperties(QObject* aBase, TLocalizationProperties& aProperties) override;
  bool SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) override;
};

// One-line edits.
class TControlHandlerEdit : public TLocalizationHandler {
public:
  bool AddProperties(QObject* aBase, TLocalizationProperties& aProperties) override;
  bool SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) override;
};

class TControlHandlerCombo : public TLocalizationHandler {
public:
  bool AddProperties(QObject* aBase, TLocalizationProperties& aProperties) override;
  bool SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) override;
};

class TControlHandlerRadioGroup : public TLocalizationHandler {
public:
  bool AddProperties(QObject* aBase, TLocalizationProperties& aProperties) override;
  bool SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) override;
};

// Actions, which are also the items of Qt's menus and tool bars; separators
// report nothing.
class TControlHandlerAction : public TLocalizationHandler {
public:
  bool AddProperties(QObject* aBase, TLocalizationProperties& aProperties) override;
  bool SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) override;
};

// Tree widgets as list views: header titles and the top-level items' texts.
class TControlHandlerListView : public TLocalizationHandler {
public:
  bool AddProperties(QObject* aBase, TLocalizationProperties& aProperties) override;
  bool SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) override;
};

// Menus and submenus: their titles.
class TControlHandlerMenu : public TLocalizationHandler {
public:
  bool AddProperties(QObject* aBase, TLocalizationProperties& aProperties) override;
  bool SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) override;
};

void RegisterLanguageHandlers();

// Shared by the handlers: a control's size at 96 dots per inch, and its
// tool tip as hint.
float ScaleFactor(const QWidget* aWidget);
void ApplyHint(QWidget* aWidget, const TDetailedTranslationItem& aTranslation);

} // namespace qv
