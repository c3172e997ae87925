/*
 * Adds localisation handlers for dock panels and for tree views that show a model. The dock panel
 * handler is the caption and hint template applied to the window title; the tree handler reads and
 * writes the tool tip itself and the column titles through the view's model.
 */
#include "desktop/vcl/languageextended.h"

#include "desktop/vcl/languagehandlers.h"

#include <QAbstractItemModel>
#include <QDockWidget>
#include <QTreeView>

namespace qv {

namespace {

class TControlHandlerDockPanel
    : public TCaptionHintHandler<QDockWidget, &QWidget::windowTitle, &QWidget::setWindowTitle> {};

class TControlHandlerVirtualTree : public TLocalizationHandler {
public:
  bool AddProperties(QObject* aBase, TLocalizationProperties& aProperties) override {
    // A QTreeWidget passes this cast as well, because it derives from QTreeView.
    auto* tree = qobject_cast<QTreeView*>(aBase);
    if (!tree)
      return false;
    aProperties.AddHint(TextFromQString(tree->toolTip()));
    if (QAbstractItemModel* model = tree->model(); model && !tree->isHeaderHidden())
      for (int i = 0; i < model->columnCount(); ++i)
        aProperties.AddColumn(TextFromQString(model->headerData(i, Qt::Horizontal).toString()));
    return true;
  }
  bool SetProperties(QObject* aBase, const TDetailedTranslationItem& aTranslation) override {
    auto* tree = qobject_cast<QTreeView*>(aBase);
    if (!tree)
      return false;
    if (aTranslation.Has(TItemPropertyType::Hint))
      tree->setToolTip(QStringFromText(aTranslation.Hint()));
    QAbstractItemModel* model = tree->model();
    const std::vector<std::string>& columns = aTranslation.Columns();
    // A translation may name fewer columns than the model has: three texts for five columns set
    // the first three. Three texts for two columns set none. A model that does not implement
    // setHeaderData keeps its titles.
    if (model && aTranslation.Has(TItemPropertyType::Columns) && !tree->isHeaderHidden() &&
        static_cast<size_t>(model->columnCount()) >= columns.size())
      for (size_t i = 0; i < columns.size(); ++i)
        model->setHeaderData(static_cast<int>(i), Qt::Horizontal, QStringFromText(columns[i]));
    return true;
  }
};

} // namespace

void RegisterLanguageExtended() {
  TLocalizationHandlers::AddHandler<TControlHandlerDockPanel>();
  TLocalizationHandlers::AddHandler<TControlHandlerVirtualTree>();
}

} // namespace qv
