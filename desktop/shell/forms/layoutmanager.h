#pragma once
// The "Layout Manager" window: the user's saved layouts listed by name, each
// one renamed, bound to a shortcut (Ctrl+1 to Ctrl+5), overwritten with the
// current arrangement, loaded or deleted through the layout manager.
#include "desktop/vcl/forms/qvbase.h"

#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QWidget;

namespace qv::desktop {
class TGlyphwardenSettings;
class TLayoutManager;
} // namespace qv::desktop

namespace qv::forms {

class TLayoutManagerForm : public vcl::forms::TQVBaseForm {
  Q_OBJECT

public:
  static constexpr int kClientWidth = 541;
  static constexpr int kClientHeight = 341;

  // Both borrowed; they outlive the window.
  TLayoutManagerForm(desktop::TLayoutManager& aLayouts, desktop::TGlyphwardenSettings& aSettings,
                     QWidget* aOwner = nullptr);
  ~TLayoutManagerForm() override;

  // Creates the window, shows it modally and frees it.
  static void ShowModalEx(desktop::TLayoutManager& aLayouts, desktop::TGlyphwardenSettings& aSettings,
                          QWidget* aOwner);

  // The fixed state the help pictures show.
  void PrepareScreenshot();

  // "Save Current Layout" runs the program's save-layout command; the save
  // dialog itself when none is set.
  std::function<void()> SaveCurrentLayout;

  // The layout ids, parallel to the list's entries.
  const std::vector<std::string>& IDList() const { return fIDList; }
  // The index of the selected layout; -1 before one was selected.
  int SelectedId() const { return fSelectedId; }

  QListWidget* lbLayouts;
  QGroupBox* gbProperties;
  QLineEdit* edName;
  QComboBox* cmbShortcut;
  QPushButton* btnSave;
  QPushButton* btnLoad;
  QPushButton* btnDelete;
  QPushButton* btnSaveCurrent;
  QPushButton* btnClose;
  QLabel* lblInfo;

protected:
  void showEvent(QShowEvent* aEvent) override;

private:
  void FillList();
  void lbLayoutsClick();
  void btnLoadClick();
  void btnSaveClick();
  void cmbShortcutChange();
  void btnDeleteClick();
  void btnSaveCurrentClick();
  void btnCloseClick();
  void EnableProperties(bool aEnabled);
  // The id of the selected entry; empty when none is selected.
  std::string SelectedLayout() const;

  desktop::TLayoutManager& fLayouts;
  desktop::TGlyphwardenSettings& fSettings;
  std::vector<std::string> fIDList;
  int fSelectedId = -1;
};

} // namespace qv::forms
