#pragma once
// TExportHTMLForm: the three-step wizard "Generate Web-based Collection of
// Fonts Wizard" that collects the options of an HTML export (which fonts,
// template and output folders, fonts per page, overwriting, how each
// font's preview image is drawn) and keeps them in the settings section
// "export.html". The caller reads the properties after a modal OK.
//
// ShowHTMLExport is the font list's command around it: the wizard, then
// the generator over the chosen fonts under the progress dialog.
#include "desktop/vcl/forms/qvbase.h"
#include "desktop/panels/colorbutton.h"
#include "foundation/utils/exceptions.h"

#include <QSpinBox>

#include <cstdint>
#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;

namespace qv::desktop {
class TBasicFontList;
class TGlyphwardenFontGrabber;
class TGlyphwardenSettings;
}
namespace qv::gui {
class TApplicationProgress;
}

namespace qv::forms {

QV_DECLARE_EXCEPTION(EExportHTMLFormException, Exception);

// A spin edit without limits whose text may be anything; the reader of
// its number decides what a text that is none stands for.
class TSpinEdit : public QSpinBox {
public:
  explicit TSpinEdit(QWidget* aParent = nullptr);
  // The text as a number, aDefault when it is none.
  int ValueOr(int aDefault) const;

protected:
  QValidator::State validate(QString& aInput, int& aPos) const override;
  int valueFromText(const QString& aText) const override;
  void fixup(QString& aInput) const override;
};

class TExportHTMLForm : public vcl::forms::TQVBaseForm {
  Q_OBJECT

public:
  static constexpr const char* kSection = "export.html";
  static constexpr int kClientWidth = 555;
  static constexpr int kClientHeight = 286;
  static constexpr int kHelpContext = 257;
  // Colour values: black, white and the system's window colour.
  static constexpr std::uint32_t kColorBlack = 0x000000;
  static constexpr std::uint32_t kColorWhite = 0xFFFFFF;
  static constexpr std::uint32_t kColorWindow = 0xFF000005;

  // aSettings (borrowed) may be null: defaults are shown and nothing is
  // stored.
  explicit TExportHTMLForm(desktop::TGlyphwardenSettings* aSettings, QWidget* aOwner = nullptr);
  ~TExportHTMLForm() override;

  void Initialize();
  void Finalize();
  // A fixed state for the help pictures: 1, 2 or 3.
  void PrepareScreenshot(int aIndex);

  bool IncludeAllFonts() const;
  int MaxNoFonts() const;
  bool UseDefaultTemplate() const;
  std::string FolderInput() const;
  // The default template folder with "&Use default template" on, else
  // FolderInput.
  std::string FolderInputUsed() const;
  std::string FolderOutput() const;
  bool OverwriteFiles() const;
  bool OpenMainPage() const;
  int PreviewImageDimensionWidth() const;
  int PreviewImageDimensionHeight() const;
  std::string PreviewImageText() const;
  int PreviewImageFontSize() const;
  int PreviewImageLeftMargin() const;
  bool PreviewImageTransparent() const;
  std::uint32_t PreviewImageForeground() const;
  std::uint32_t PreviewImageBackground() const;

  // The program's default template folder: "Glyphwarden/template" in the
  // common application data folder.
  static std::string DefaultTemplateFolder();
  // The default output folder: "Glyphwarden/Web Export" in the documents.
  static std::string DefaultOutputFolder();

  // The checks of "&Finish" in their order; the first failure's text, or
  // empty when the options are valid.
  std::string ValidationError() const;

  // How a refusal is shown (an information box with OK); tests replace it.
  std::function<void(const std::string& aText)> ShowInformation;

  void btnNextClick();
  void btnBackClick();
  void btnHelpClick();
  void BrowseFolder(QLineEdit* aEdit);
  // The enabled states of the template folder and the background colour.
  void UpdateControls();

  QLabel* imgWizard = nullptr;
  QStackedWidget* CardPanel1 = nullptr;
  QWidget* CardStep1 = nullptr;
  QWidget* CardWeb = nullptr;
  QWidget* CardImage = nullptr;
  QPushButton* btnBack = nullptr;
  QPushButton* btnNext = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnHelp = nullptr;
  QRadioButton* rbRangeAllFonts = nullptr;
  QRadioButton* rbRangeSelectedFonts = nullptr;
  QLineEdit* edFolderOutput = nullptr;
  QPushButton* btnFolderOutput = nullptr;
  QComboBox* cbMaxNoFonts = nullptr;
  QCheckBox* cbOverwriteFiles = nullptr;
  QCheckBox* cbUseDefaultTemplate = nullptr;
  QLineEdit* edFolderInput = nullptr;
  QPushButton* btnFolderInput = nullptr;
  QLineEdit* edPreviewImageText = nullptr;
  TSpinEdit* sePreviewImageWidth = nullptr;
  TSpinEdit* sePreviewImageHeight = nullptr;
  TSpinEdit* sePreviewFontSize = nullptr;
  TSpinEdit* sePreviewLeftMargin = nullptr;
  QCheckBox* cbPreviewImageTransparent = nullptr;
  desktop::TSpTBXColorButton* btnColorF = nullptr;
  desktop::TSpTBXColorButton* btnColorB = nullptr;
  QCheckBox* cbOpenMainPage = nullptr;

private:
  void BuildStep1();
  void BuildWeb();
  void BuildImage();
  void ShowCard(QWidget* aCard);

  desktop::TGlyphwardenSettings* fSettings;
};

// What the HTML export command works with; all borrowed.
struct THTMLExportContext {
  desktop::TGlyphwardenSettings* Settings = nullptr;
  desktop::TGlyphwardenFontGrabber* FontGrabber = nullptr;
  gui::TApplicationProgress* ApplicationProgress = nullptr;
  QWidget* Owner = nullptr;
  // Replaces the wizard's modal run (tests): returns whether it ended OK.
  std::function<bool(TExportHTMLForm& aWizard)> RunWizard;
  // Replaces the progress dialog's modal run (tests): its modal result.
  std::function<int(QDialog& aDialog)> RunProgress;
  // How the error of an empty font list is shown; tests replace it.
  std::function<void(const std::string& aText)> ShowError;
};

// The font list's HTML export: the wizard with its "Selected Fonts" range
// disabled for no selection and chosen for more than one selected row;
// on OK the fonts (all or the selection, catalogue fonts only, by family
// name) from aFonts, the error "No fonts available. Please select one or
// more fonts and try again." when there are none, else the generator in a
// progress dialog titled "Export Progress". The default template is
// written into its folder first where files of it are missing.
void ShowHTMLExport(const THTMLExportContext& aContext, int aSelectedRows,
                    const std::function<void(bool aAll, desktop::TBasicFontList& aFonts)>& aFonts);

} // namespace qv::forms
