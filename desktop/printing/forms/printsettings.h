#pragma once
// The print settings: what to print (one of four page kinds), which fonts,
// the texts printed with each font, headers and footers, page margins and
// the number of pages after which a new print job starts. They are settings
// of the program under "printing" (the character set pages also read two
// of "charactergrid" and one of "appearance"); LoadPrintSettings reads them
// into the process-wide records that the page renderers copy when they are
// made. TPrintSettingsForm is the dialog the font list's print commands show
// first.
#include "desktop/vcl/forms/qvbase.h"

#include <QIcon>
#include <QPixmap>

#include <cstdint>
#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace qv {
struct TSnippetRec;
}

namespace qv::desktop {
class TGlyphwardenFontGrabber;
class TGlyphwardenSettings;
} // namespace qv::desktop

namespace qv::forms {

// What printing works with; what is left out is not used (no pictures, no
// icons).
struct TPrintingContext {
  desktop::TGlyphwardenSettings* Settings = nullptr;
  desktop::TGlyphwardenFontGrabber* FontGrabber = nullptr;
  // The resource module's pictures of the four page kinds (0 to 3).
  std::function<QPixmap(int aIndex)> PrintPreviewPicture;
  // A toolbar icon by its theme name, in the size for a scale percentage.
  std::function<QIcon(const char* aName, int aScalePercent)> Icon;
  // The animated loader picture for a scale in a label, and its animation.
  std::function<void(QLabel& aLabel, int aScalePercent)> AssignLoader;
  std::function<void(QLabel& aLabel, bool aOn)> AnimateLoader;
};

enum TPrintOptions : int { poFontInformation = 0, poCharacterSet = 1, poFontListing = 2, poFontListingCompact = 3 };

struct TPrintOptionsHeadersAndFooters {
  std::string HeaderLeft, HeaderRight;
  bool HeaderLine = true;
  std::string FooterLeft, FooterRight;
  bool FooterLine = true;
};

struct TPrintOptionsTexts {
  std::int32_t FontSize = 18;  // points
  std::string Line1, Line2, Paragraph;
};

// Millimetres.
struct TPrintMargins {
  double Left = 20.0, Top = 20.0, Right = 20.0, Bottom = 20.0;
};

struct TPrintCharacterGridOptions {
  bool ShowCharCodePoint = true;
  bool ShowAsciiChar = true;
  bool ValuesInHex = true;
};

// Everything LoadPrintSettings reads.
struct TPrintSettingsRecords {
  TPrintOptionsHeadersAndFooters HeadersAndFooters;
  TPrintOptionsTexts Texts;
  TPrintMargins Margins;
  TPrintCharacterGridOptions CharacterGrid;
  std::int32_t MaxPages = 2;
  std::int32_t Layout = poFontInformation;
  // How long a page waits for a font whose summary or cached face has not
  // arrived before it goes on without it (milliseconds).
  std::int32_t FontWaitTime = 30000;
};

inline constexpr const char* kPrintingSection = "printing";
inline constexpr const char* kDownloadAddress = "https://www.quorvane.example/download";
inline constexpr std::int32_t kDefaultMaxPages = 2;
inline constexpr std::int32_t kDefaultTextSize = 18;
inline constexpr std::int32_t kDefaultFontWaitTime = 30000;

// The defaults of the table of settings.
TPrintSettingsRecords DefaultPrintSettings();
// The process-wide records (GUI thread).
TPrintSettingsRecords& PrintSettingsRecords();
// Reads every print setting into the process-wide records; the settings
// must have arrived.
void LoadPrintSettings(desktop::TGlyphwardenSettings& aSettings);

// Translatable texts.
extern const TSnippetRec kGlobalTextPrint;
extern const TSnippetRec kGlobalTextPreview;

class TPrintSettingsForm : public vcl::forms::TQVBaseForm {
  Q_OBJECT

public:
  static constexpr int kHelpContext = 269;

  explicit TPrintSettingsForm(const TPrintingContext& aContext, QWidget* aOwner = nullptr);
  ~TPrintSettingsForm() override;

  // The first tab; every control from the settings; the description, the
  // picture and the printer's name.
  void Initialize();
  // The controls into the records and every "printing" key back.
  void Finalize();
  TPrintOptions PrintOptions() const;
  bool IncludeAllFonts() const;
  // A fixed look for help screenshots.
  void PrepareScreenshot();

  QLabel* lblPrinterName = nullptr;
  QPushButton* btnSetup = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnHelp = nullptr;
  QTabWidget* pcOptions = nullptr;
  QPlainTextEdit* memParagraph = nullptr;
  QComboBox* cmbFontSize = nullptr;
  QComboBox* cmbLine1 = nullptr;
  QComboBox* cmbLine2 = nullptr;
  QComboBox* cmbHeaderLeft = nullptr;
  QComboBox* cmbHeaderRight = nullptr;
  QCheckBox* cbHeaderLine = nullptr;
  QComboBox* cmbFooterLeft = nullptr;
  QComboBox* cmbFooterRight = nullptr;
  QCheckBox* cbFooterLine = nullptr;
  QDoubleSpinBox* seMarginTop = nullptr;
  QDoubleSpinBox* seMarginBottom = nullptr;
  QDoubleSpinBox* seMarginLeft = nullptr;
  QDoubleSpinBox* seMarginRight = nullptr;
  QRadioButton* rbAllFonts = nullptr;
  QRadioButton* rbSelectedFonts = nullptr;
  QRadioButton* rbFontInformation = nullptr;
  QRadioButton* rbCharacterSet = nullptr;
  QRadioButton* rbFontListing = nullptr;
  QRadioButton* rbFontListingCompact = nullptr;
  QLabel* imgPrintPreview = nullptr;
  QLabel* lblDescription = nullptr;
  QComboBox* cmbMaxPages = nullptr;

private:
  void UpdatePrintWhat();
  void UpdatePrinterName();
  void Setup();

  TPrintingContext fContext;
};

} // namespace qv::forms
