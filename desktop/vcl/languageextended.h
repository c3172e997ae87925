#pragma once
// Localisation handlers of the dock panels and the lazy tree views. The
// toolbar pack's items need none of their own: on Qt they are actions, menus
// and labels, which the standard handlers cover.
#include "desktop/ncl/languagemanager.h"

namespace qv {

// Dock panels: the title and the tool tip.
class TControlHandlerDockPanel : public TLocalizationHandler {
public:
  bool AddProperties(QObject* aBase, TLocalizationProperties& aProperties) override;
  bool SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) override;
};

// Tree views over a model: the column titles of a visible header, set from
// the first column on when the view has at least the translation's columns.
class TControlHandlerVirtualTree : public TLocalizationHandler {
public:
  bool AddProperties(QObject* aBase, TLocalizationProperties& aProperties) override;
  bool SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) override;
};

void RegisterLanguageExtended();

} // namespace qv
