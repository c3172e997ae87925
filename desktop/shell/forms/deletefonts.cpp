/*
 * Offers up to three ways to delete the selected fonts and turns the checked radio button into a
 * font operation. Initialize sorts the view into one of three kinds, disables what does not fit
 * and checks the option remembered for that kind. GetSelectedOP and Finalize then read the buttons
 * together with the group data and kind that Initialize stored, so it has to run first. Initialize
 * disables options but does not enable them again, so one dialog serves one view.
 */
#include "desktop/shell/forms/deletefonts.h"

#include "desktop/client/glyphwarden/settings.h"
#include "foundation/utils/exceptions.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace qv::forms {

namespace {

// The parent owns the label; the indent sets the text in from the radio button it explains.
QLabel* Explanation(const char* aText, QWidget* aParent) {
  auto* label = new QLabel(aText, aParent);
  label->setWordWrap(true);
  label->setIndent(20);
  return label;
}

} // namespace

TRemoveFontsForm::TRemoveFontsForm(desktop::TGlyphwardenSettings* aSettings, QWidget* aOwner)
    : TQVBaseForm(aOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      fSettings(aSettings) {
  setObjectName("RemoveFontsForm");
  setWindowTitle("Delete Fonts");
  auto* layout = new QVBoxLayout(this);
  gbDeleteOptions = new QGroupBox(" Delete Options ", this);
  gbDeleteOptions->setObjectName("gbDeleteOptions");
  auto* options = new QVBoxLayout(gbDeleteOptions);
  // The three radio buttons share the group box as parent, which makes them exclusive: checking
  // one clears the others. GetSelectedOP and Finalize rely on this.
  rbDelOptionDeleteFull = new QRadioButton(
      "Delete the selected font(s) from all known file system locations and from your Glyphwarden library",
      gbDeleteOptions);
  rbDelOptionDeleteFull->setObjectName("rbDelOptionDeleteFull");
  rbDelOptionDeleteFull->setChecked(true);
  lblDeleteFull = Explanation("The font(s) will no longer be available.", gbDeleteOptions);
  rbDelOptionDeleteSelectedFS =
      new QRadioButton("Delete the selected font(s) from the file system folder and all sub folders", gbDeleteOptions);
  rbDelOptionDeleteSelectedFS->setObjectName("rbDelOptionDeleteSelectedFS");
  lblDeleteSelectedFS =
      Explanation("The font(s) will remain available within your Glyphwarden library.", gbDeleteOptions);
  rbDelOptionDeleteFromGroup =
      new QRadioButton("Remove the selected font(s) from the virtual group and all sub groups", gbDeleteOptions);
  rbDelOptionDeleteFromGroup->setObjectName("rbDelOptionDeleteFromGroup");
  lblDeleteFromGroup = Explanation("The font(s) will not be deleted from your file system, and will also remain "
                                   "available within your Glyphwarden library.",
                                   gbDeleteOptions);
  lblNote = new QLabel(
      "The first option is always available. The second option is available if you have selected a keep-in-sync "
      "font folder in the groups panel. The third option is available if you have selected a virtual group in the "
      "groups panel.\n\nNote: if deleting an active font fails, do uninstall it and try again.",
      gbDeleteOptions);
  lblNote->setObjectName("lblNote");
  lblNote->setWordWrap(true);
  // The casts give the braced list a single element type, without which the loop does not compile.
  // The order here is the order on screen, each explanation under its option.
  for (QWidget* widget : {static_cast<QWidget*>(rbDelOptionDeleteFull), static_cast<QWidget*>(lblDeleteFull),
                          static_cast<QWidget*>(rbDelOptionDeleteSelectedFS), static_cast<QWidget*>(lblDeleteSelectedFS),
                          static_cast<QWidget*>(rbDelOptionDeleteFromGroup), static_cast<QWidget*>(lblDeleteFromGroup),
                          static_cast<QWidget*>(lblNote)})
    options->addWidget(widget);
  layout->addWidget(gbDeleteOptions);

  auto* buttons = new QHBoxLayout;
  btnHelp = new QPushButton("&Help", this);
  btnHelp->setObjectName("btnHelp");
  // Help and Cancel give up auto-default so that Enter stays with OK even when one of them has the
  // focus.
  btnHelp->setAutoDefault(false);
  btnOk = new QPushButton("OK", this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setAutoDefault(false);
  buttons->addWidget(btnHelp);
  buttons->addStretch(1);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnHelp, &QPushButton::clicked, this, [] {
    TObjectEx::LogText("Help requested for context %d", {static_cast<std::int64_t>(kHelpContext)});
  });
  // The height is asked for only now, when the layouts hold all their controls.
  resize(520, sizeHint().height());
  AfterConstruction();
}

// Each kind of view has its own key, so a choice made in a virtual group leaves the one for
// folders alone. Any unknown style shares the key of the plain view. Changing a key loses the
// choices stored under it.
const char* TRemoveFontsForm::StyleKey(int aStyle) {
  switch (aStyle) {
    case kStyleKeepInSync: return "lastopt2kis";
    case kStyleGroup: return "lastopt2group";
    default: return "lastopt2view";
  }
}

// Options are numbered 0 for deleting everywhere, 1 for the folder and 2 for the group; Finalize
// writes the same numbers. The group ID is tested first, so with ID 0 the KeepInSync flag has no
// effect.
void TRemoveFontsForm::Initialize(const desktop::TGroupViewData& aGroupData) {
  fGroupData = aGroupData;
  // Holds the default for the kind of view: 0 here, 1 for a synced folder and 2 for a virtual
  // group, so the narrower option is proposed where there is one.
  int remembered = 0;
  if (aGroupData.GroupId == 0) {
    fStyle = kStyleView;
    gbDeleteOptions->setTitle("Delete Fonts from Selected View");
    for (QWidget* widget : {static_cast<QWidget*>(rbDelOptionDeleteSelectedFS),
                            static_cast<QWidget*>(lblDeleteSelectedFS),
                            static_cast<QWidget*>(rbDelOptionDeleteFromGroup),
                            static_cast<QWidget*>(lblDeleteFromGroup)})
      widget->setEnabled(false);
  } else if (aGroupData.KeepInSync) {
    fStyle = kStyleKeepInSync;
    remembered = 1;
    gbDeleteOptions->setTitle("Delete Fonts from Selected Keep-In-Sync Folder");
    rbDelOptionDeleteFromGroup->setEnabled(false);
    lblDeleteFromGroup->setEnabled(false);
    // The wording follows the same Recursive flag that GetSelectedOP uses, so the label tells
    // whether sub folders are included.
    rbDelOptionDeleteSelectedFS->setText(aGroupData.Recursive
                                             ? "Delete the selected font(s) from the file system folder and all sub folders"
                                             : "Delete the selected font(s) from the file system folder");
  } else {
    fStyle = kStyleGroup;
    remembered = 2;
    gbDeleteOptions->setTitle("Delete Fonts from Selected Virtual Group");
    rbDelOptionDeleteSelectedFS->setEnabled(false);
    lblDeleteSelectedFS->setEnabled(false);
    rbDelOptionDeleteFromGroup->setText(aGroupData.Recursive
                                            ? "Remove the selected font(s) from the virtual group and all sub groups"
                                            : "Remove the selected font(s) from the virtual group");
  }
  // Without settings the default stands. A stored 2 read for a synced folder finds the group
  // option disabled and ends at the first option.
  if (fSettings != nullptr)
    remembered = fSettings->ReadInteger(kSection, StyleKey(fStyle), remembered);
  // A remembered option this kind of view does not offer gives the first,
  // which is always there.
  if (remembered == 1 && rbDelOptionDeleteSelectedFS->isEnabled())
    rbDelOptionDeleteSelectedFS->setChecked(true);
  else if (remembered == 2 && rbDelOptionDeleteFromGroup->isEnabled())
    rbDelOptionDeleteFromGroup->setChecked(true);
  else
    rbDelOptionDeleteFull->setChecked(true);
}

// Recursive matters only for the folder and group options: a checked group option gives
// foRemoveFromGroupRec with it and foRemoveFromGroup without. Deleting everywhere has a single
// operation.
TFontOperation TRemoveFontsForm::GetSelectedOP() const {
  if (rbDelOptionDeleteSelectedFS->isChecked())
    return fGroupData.Recursive ? foDeleteSelResRec : foDeleteSelRes;
  if (rbDelOptionDeleteFromGroup->isChecked())
    return fGroupData.Recursive ? foRemoveFromGroupRec : foRemoveFromGroup;
  return foDeleteFromAll;
}

void TRemoveFontsForm::Finalize() {
  if (fSettings == nullptr)
    return;
  // Must mirror the numbers Initialize reads. The group option checked in a virtual group stores 2
  // under "lastopt2group"; the next Initialize for such a group checks it again.
  const int value = rbDelOptionDeleteFromGroup->isChecked() ? 2 : rbDelOptionDeleteSelectedFS->isChecked() ? 1 : 0;
  fSettings->WriteInteger(kSection, StyleKey(fStyle), value);
}

void TRemoveFontsForm::PrepareScreenshot() { btnOk->setFocus(); }

} // namespace qv::forms
