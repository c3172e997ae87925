#include "desktop/vcl/languageextended.h"

#include "desktop/vcl/languagehandlers.h"

#include <QAbstractItemModel>
#include <QDockWidget>
#include <QTreeView>

namespace qv {

bool TControlHandlerDockPanel::AddProperties(QObject* aBase, TLocalizationProperties& aProperties) {
  auto* panel = qobject_cast<QDockWidget*>(aBase);
  if (!panel)
    return false;
  aProperties.AddText(TextFromQString(panel->windowTitle()));
  aProperties.AddHint(TextFromQString(panel->toolTip()));
  return true;
}

bool TControlHandlerDockPanel::SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) {
  auto* panel = qobject_cast<QDockWidget*>(aBase);
  if (!panel)
    return false;
  if (aTranslation.Has(TItemPropertyType::Text))
    panel->setWindowTitle(QStringFromText(aTranslation.Text()));
  ApplyHint(panel, aTranslation);
  return true;
}

bool TControlHandlerVirtualTree::AddProperties(QObject* aBase, TLocalizationProperties& aProperties) {
  auto* tree = qobject_cast<QTreeView*>(aBase);
  if (!tree)
    return false;
  aProperties.AddHint(TextFromQString(tree->toolTip()));
  if (QAbstractItemModel* model = tree->model(); model && !tree->isHeaderHidden())
    for (int i = 0; i < model->columnCount(); ++i)
      aProperties.AddColumn(TextFromQString(model->headerData(i, Qt::Horizontal).toString()));
  return true;
}

bool TControlHandlerVirtualTree::SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) {
  auto* tree = qobject_cast<QTreeView*>(aBase);
  if (!tree)
    return false;
  ApplyHint(tree, aTranslation);
  QAbstractItemModel* model = tree->model();
  const std::vector<std::string>& columns = aTranslation.Columns();
  if (model && aTranslation.Has(TItemPropertyType::Columns) && !tree->isHeaderHidden() &&
      static_cast<size_t>(model->columnCount()) >= columns.size())
    for (size_t i = 0; i < columns.size(); ++i)
      model->setHeaderData(static_cast<int>(i), Qt::Horizontal, QStringFromText(columns[i]));
  return true;
}

void RegisterLanguageExtended() {
  TLocalizationHandlers::AddHandler<TControlHandlerDockPanel>();
  TLocalizationHandlers::AddHandler<TControlHandlerVirtualTree>();
}

} // namespace qv
