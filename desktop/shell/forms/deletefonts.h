#pragma once
// The delete fonts dialog of the font list: how the selected fonts are to
// go, offering only the ways that fit the group or view shown, remembering
// the last choice per kind of view (section "removefonts"), answering with a
// font operation.
#include "desktop/panels/fontviews.h"
#include "desktop/vcl/forms/qvbase.h"
#include "protocol/tanglewood/fontoperator.h"

class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace qv::desktop {
class TGlyphwardenSettings;
}

namespace qv::forms {

class TRemoveFontsForm : public vcl::forms::TQVBaseForm {
  Q_OBJECT

public:
  static constexpr const char* kSection = "removefonts";
  static constexpr int kHelpContext = 256;
  // The kinds of view.
  static constexpr int kStyleView = 1;
  static constexpr int kStyleKeepInSync = 2;
  static constexpr int kStyleGroup = 3;

  // aSettings borrowed; none: nothing is remembered.
  explicit TRemoveFontsForm(desktop::TGlyphwardenSettings* aSettings, QWidget* aOwner = nullptr);

  void Initialize(const desktop::TGroupViewData& aGroupData);
  TFontOperation GetSelectedOP() const;
  // Stores the checked option as the default of this kind of view; run
  // after the dialog closed, with OK or not.
  void Finalize();
  void PrepareScreenshot();
  int Style() const { return fStyle; }
  // The settings key of a kind of view.
  static const char* StyleKey(int aStyle);

  QGroupBox* gbDeleteOptions;
  QRadioButton* rbDelOptionDeleteFull;
  QRadioButton* rbDelOptionDeleteSelectedFS;
  QRadioButton* rbDelOptionDeleteFromGroup;
  QLabel* lblDeleteFull;
  QLabel* lblDeleteSelectedFS;
  QLabel* lblDeleteFromGroup;
  QLabel* lblNote;
  QPushButton* btnOk;
  QPushButton* btnCancel;
  QPushButton* btnHelp;

private:
  desktop::TGlyphwardenSettings* fSettings;
  desktop::TGroupViewData fGroupData;
  int fStyle = kStyleView;
};

} // namespace qv::forms
