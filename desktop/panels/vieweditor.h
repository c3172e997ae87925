#pragma once
// The view editor and the save view dialog. A saved view is kept as its
// source: an INI text whose [fields] section holds the conditions that
// must all hold and whose [ident] section names the view when it is saved.
// The editor reads and writes that text; the service compiles it (and
// quotes every text in it), so texts go in as the user typed them.
#include "desktop/fontlist/glyphwarden/viewgenerator.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace qv::desktop {

class TFontViewFrame;

// Asks the user a question; aButtons and the result are QMessageBox
// standard buttons. The program's message box when not given.
using TViewEditorAsk = std::function<int(const QString& aText, int aButtons)>;

class TSaveViewForm : public QDialog {
public:
  TSaveViewForm(TGlyphwardenViewGenerator* aViewGenerator, TViewEditorAsk aAsk, QWidget* aParent = nullptr);
  ~TSaveViewForm() override;

  // Modal; true when closed with Save.
  bool Execute();
  bool ExecuteAs();
  // Prepares the caption without running the dialog (for callers that
  // open it window-modal).
  void PrepareAs(bool aSaveAs);
  // "Save": closes with OK unless the name is blank or names a listed view
  // and the user declines to overwrite it.
  void Save();
  const std::string& ViewName() const { return fViewName; }
  bool ListLoaded() const { return fListLoaded; }

  QListWidget* lbViews = nullptr;
  QLineEdit* edViewName = nullptr;
  QPushButton* btnSave = nullptr;
  QProgressBar* pbLoading = nullptr;

private:
  void ListReady(TGlyphwardenViewGeneratorReadyParms& aParms, bool& aAccepted);
  void UpdateSave();

  TGlyphwardenViewGenerator* fViewGenerator;
  TViewEditorAsk fAsk;
  bool fSaveAs = false;
  bool fListLoaded = false;
  std::string fViewName;
};

class TViewEditorForm : public QDialog {
public:
  // One item of a value box: its text and value.
  struct TValueItem {
    const char* Text;
    int Value;
  };
  static const std::vector<TValueItem>& WeightItems();
  static const std::vector<TValueItem>& WidthItems();

  // aFontViews is borrowed and outlives the editor.
  TViewEditorForm(TGlyphwardenViewGenerator* aViewGenerator, TFontViewFrame* aFontViews, TViewEditorAsk aAsk,
                  QWidget* aParent = nullptr);
  ~TViewEditorForm() override;

  std::string ToIniString(bool aAddIdent) const;
  void FromIni(const std::string& aIniData);
  void SourceReady(TGlyphwardenViewGeneratorReadyParms& aParms, bool& aAccepted);
  void SetWaitState(bool aWait);
  void ClearForm();
  void BeginUpdate() { fUpdating = true; }
  void EndUpdate() { fUpdating = false; }

  void ShowResults();
  // "Save View", "Save As" and "New View".
  void SaveView();
  void SaveViewAs();
  void NewView();
  // Saves under aName at once.
  void SaveUnder(const std::string& aName);

  const std::string& EditingView() const { return fEditingView; }
  void SetEditingView(const std::string& aName) { fEditingView = aName; }
  bool IsDirty() const { return fIsDirty; }
  // The save dialog while it runs (for tests that answer it).
  TSaveViewForm* SaveForm() const { return fSaveForm; }
  // Selects the item of a value box by its value; false when none has it.
  static bool SelectValue(QComboBox* aBox, int aValue);

  QAction* acNewView = nullptr;
  QAction* acSaveView = nullptr;
  QAction* acSaveViewAs = nullptr;
  QComboBox *cmbInstalled = nullptr, *cmbLoaded = nullptr, *cmbRegular = nullptr, *cmbItalic = nullptr;
  QComboBox* cmbClassification = nullptr;
  QComboBox *cmbWeight = nullptr, *cmbWeightLeft = nullptr, *cmbWeightRight = nullptr;
  QComboBox *cmbWidth = nullptr, *cmbWidthLeft = nullptr, *cmbWidthRight = nullptr;
  QLabel *lblWeightAnd = nullptr, *lblWidthAnd = nullptr;
  QComboBox* cmbResAvail = nullptr;
  QComboBox *cmbFeature1 = nullptr, *cmbFeature2 = nullptr, *cmbFeature3 = nullptr;
  QLineEdit* edNote = nullptr;
  QPlainTextEdit* mmoTags = nullptr;
  QComboBox *cmbMono = nullptr, *cmbSymbol = nullptr, *cmbColor = nullptr, *cmbVariation = nullptr;
  QProgressBar* pbLoading = nullptr;
  QLabel* lblMessage = nullptr;
  QPushButton* btnShowResults = nullptr;
  QPushButton* btnClose = nullptr;
  QCheckBox* chkAutoUpdate = nullptr;

protected:
  void reject() override;

private:
  void Changed();
  void RangeRule(QComboBox* aOp, QComboBox* aLeft, QLabel* aAnd, QComboBox* aRight, QComboBox* aMoved);
  void UpdateActions();
  // Runs the save dialog; true with a name chosen.
  bool RunSaveForm(bool aSaveAs, std::string& aName);
  // The close question; false to stay open.
  bool MayClose();

  TGlyphwardenViewGenerator* fViewGenerator;
  TFontViewFrame* fFontViews;
  TViewEditorAsk fAsk;
  TSaveViewForm* fSaveForm = nullptr;
  bool fIsDirty = false;
  bool fUpdating = false;
  bool fClosing = false;
  std::string fEditingView;
};

} // namespace qv::desktop
