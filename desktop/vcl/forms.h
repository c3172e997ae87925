#pragma once
// The runtime's forms, frames and data modules on Qt, and who owns what.
//
// A form is a top-level window: a QMainWindow, a QDialog or any QWidget shown
// as a window (menus, tool tips and floating dock panels are not forms). A
// frame is a reusable panel of controls (TFrame), a data module a holder of
// components without a window (TDataModule). Their names are their classes:
// each subclass declares Q_OBJECT, so qv::TMainForm is known as "MainForm".
//
// As with the runtime's owners, a form, frame or data module owns every
// object below it up to the next form, frame or data module, whatever layout
// widgets lie between; other objects own nothing. So a control's key stays
// "Forms.MainForm.btnOK" when it moves into another group box.
#include <QFrame>
#include <QObject>

#include <string>
#include <vector>

namespace qv {

class TFrame : public QFrame {
  Q_OBJECT

public:
  explicit TFrame(QWidget* aParent = nullptr) : QFrame(aParent) {}
};

class TDataModule : public QObject {
  Q_OBJECT

public:
  explicit TDataModule(QObject* aParent = nullptr);
  ~TDataModule() override;

  // Every data module that exists, in creation order.
  static const std::vector<TDataModule*>& DataModules();
};

bool IsFrame(const QObject* aObject);
bool IsDataModule(const QObject* aObject);
bool IsForm(const QObject* aObject);
// A form, frame or data module.
inline bool IsOwner(const QObject* aObject) { return IsForm(aObject) || IsFrame(aObject) || IsDataModule(aObject); }

// The class name without namespace and leading "T" ("MainForm").
std::string ClassNameWithoutT(const QObject* aObject);

// The components aOwner owns (nothing unless it is a form, frame or data
// module), in creation order. Objects without a name and Qt's own parts
// ("qt_" names) are not components, but what lies below them is.
std::vector<QObject*> OwnedComponents(QObject* aOwner);
// The components below aBase that aBase's owner owns, for a component made
// after its form was localised; nested forms, frames and data modules are
// listed themselves, not what they own.
std::vector<QObject*> ContainedComponents(QObject* aBase);

} // namespace qv
