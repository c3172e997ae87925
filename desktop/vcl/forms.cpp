/*
 * Tells forms, frames and data modules apart from other Qt objects and lists the components that
 * belong to them. The Is functions classify an object by its class and window type, and AddBelow
 * walks the object tree with their help, stopping at each nested owner. Data modules enter and
 * leave a shared list as they are built and destroyed.
 */
#include "desktop/vcl/forms.h"

#include <QDockWidget>
#include <QMenu>
#include <QWidget>

#include <algorithm>

namespace qv {

namespace {

std::vector<TDataModule*>& Modules() {
  // Built at the first call, so a data module can register however early it is constructed.
  static std::vector<TDataModule*> modules;
  return modules;
}

void AddBelow(const QObject* aParent, std::vector<QObject*>& aOut) {
  for (QObject* child : aParent->children()) {
    const QString name = child->objectName();
    // An owner is listed even without a name, and the walk does not go below it, since what lies
    // there belongs to it.
    if (IsOwner(child)) {
      aOut.push_back(child);
      continue;
    }
    if (!name.isEmpty() && !name.startsWith(QLatin1String("qt_")))
      aOut.push_back(child);
    AddBelow(child, aOut);
  }
}

} // namespace

TDataModule::TDataModule(QObject* aParent) : QObject(aParent) { Modules().push_back(this); }

TDataModule::~TDataModule() { std::erase(Modules(), this); }

const std::vector<TDataModule*>& TDataModule::DataModules() { return Modules(); }

bool IsFrame(const QObject* aObject) { return qobject_cast<const TFrame*>(aObject) != nullptr; }

bool IsDataModule(const QObject* aObject) { return qobject_cast<const TDataModule*>(aObject) != nullptr; }

bool IsForm(const QObject* aObject) {
  const QWidget* widget = qobject_cast<const QWidget*>(aObject);
  if (!widget || !widget->isWindow() || IsFrame(widget) || qobject_cast<const QMenu*>(widget) ||
      qobject_cast<const QDockWidget*>(widget))
    return false;
  const Qt::WindowType type = widget->windowType();
  return type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen && type != Qt::Desktop;
}

std::string ClassNameWithoutT(const QObject* aObject) {
  std::string name = aObject->metaObject()->className();
  // "qv::TMainForm" loses everything through the last "::" and then its "T", which leaves
  // "MainForm".
  const size_t scope = name.rfind("::");
  if (scope != std::string::npos)
    name.erase(0, scope + 2);
  if (!name.empty() && name[0] == 'T')
    name.erase(0, 1);
  return name;
}

std::vector<QObject*> OwnedComponents(QObject* aOwner) {
  std::vector<QObject*> owned;
  if (IsOwner(aOwner))
    AddBelow(aOwner, owned);
  return owned;
}

std::vector<QObject*> ContainedComponents(QObject* aBase) {
  std::vector<QObject*> contained;
  AddBelow(aBase, contained);
  return contained;
}

} // namespace qv
