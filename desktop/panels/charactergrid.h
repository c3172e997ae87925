#pragma once
// The "Characters" panel: the character grid of the selected font with a
// toolbar (character or glyph mode, the Unicode block box with previous and
// next block, the character size), a search bar (by code point, character
// or Unicode name), a notification bar for fonts that cannot be shown,
// copying the selected character as text or as an image, adding it to the
// sample panel or typing it into the window behind the program, and a
// magnifier shown while a cell is pressed. Every selection is shown in the
// zoom panel.
#include "foundation/fontlibrary.h"
#include "foundation/utils/exceptions.h"

#include <QFrame>
#include <QIcon>
#include <QImage>

#include <cstdint>
#include <functional>
#include <string>

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QToolBar;
class QToolButton;

namespace qv {
class TFontSummary;
}

namespace qv::desktop {

class TCharacterListView;
class TComboBoxAdv;
class TGlyphwardenSelectedFontHandler;
class TGlyphwardenSettings;
class TSampleFrame;
class TZoomFrame;

QV_DECLARE_EXCEPTION(ECharacterGridException, Exception);

// The magnifier: always, never, or only while the Zoom panel is hidden.
enum TZoomPopupMode : int { zpmAlways = 0, zpmNever = 1, zpmHybrid = 2 };

struct TCharacterGridFrameContext {
  // Without settings nothing is read or stored; without the handler the
  // panel shows what GridFontReady is handed.
  TGlyphwardenSettings* Settings = nullptr;
  TGlyphwardenSelectedFontHandler* SelectedFont = nullptr;
  // Shows every selected cell; may be absent.
  TZoomFrame* Zoom = nullptr;
  // Takes "Add to Sample"; may be absent.
  TSampleFrame* Sample = nullptr;
  // True while the Zoom panel is shown (the hybrid magnifier stays away then).
  std::function<bool()> ZoomShown;
  // The dock panel's caption.
  std::function<void(const std::string&)> SetCaption;
  // Asked before a character of a font that is neither installed nor loaded
  // leaves the program (owner, caption, the font's loaded flag); true goes
  // on. Without it the character goes.
  std::function<bool(QWidget*, const std::string&, bool)> ConfirmCopy;
  // The options on their characters page.
  std::function<void()> EditSettings;
  // The shared edit actions look at the grid again.
  std::function<void()> RefreshActions;
  // An information message; a Yes/No question (aError: in error style),
  // true for Yes; an error message. Without them message boxes ask.
  std::function<void(const std::string&)> ShowInformation;
  std::function<bool(const std::string&, bool aError)> Confirm;
  std::function<void(const std::string&)> ShowError;
  // Brought back to the front after typing into the window behind.
  std::function<void()> ActivateMainWindow;
  // The program's icon of that index in its icon list (the toolbar's and
  // the notification bar's); without it the toolbar shows captions.
  std::function<QIcon(int)> Icon;
};

// The magnifier: a frameless tool window on top that never takes the focus.
class TCharacterMagnifier : public QWidget {
public:
  explicit TCharacterMagnifier(QWidget* aParent = nullptr);

  QImage imCharacterPreview;
  std::function<void()> OnResize;

protected:
  void paintEvent(QPaintEvent* aEvent) override;
  void resizeEvent(QResizeEvent* aEvent) override;
};

class TCharacterGridFrame : public QFrame {
public:
  static constexpr const char* kSection = "charactergrid";
  static constexpr int kMagnifierWidth = 360;
  static constexpr int kMagnifierHeight = 420;
  // Posted to the frame: the first toolbar lays its items out again.
  static constexpr int kUpdateToolbarMessage = 0x1637;
  // Posted to the frame on a press: the magnifier shows once the press is handled.
  static constexpr int kShowMagnifierMessage = 0x1638;
  static constexpr int kMaxImageDimension = 10000;
  // Indexes in the program's icon list.
  static constexpr int kIconFind = 2, kIconAdd = 3, kIconSettings = 13, kIconPrevious = 21, kIconNext = 22,
                       kIconCopy = 54, kIconUnicode = 92, kIconError = 119;
  enum TSearchBy : int { sbCodepoint, sbCharacter, sbName };

  explicit TCharacterGridFrame(TCharacterGridFrameContext aContext, QWidget* aParent = nullptr);
  ~TCharacterGridFrame() override;

  // After construction: reads the settings and shows the mode.
  void Loaded();
  void StyleChanged();
  void ResetFontSize();
  void ReinitDPIAwareness();

  TCharacterListView& CharacterListView() const { return *fCharacterListView; }

  // From the selected font handler (and tests).
  void GridFontReady(const TFontSummary* aSummary, std::int32_t aCollectionId, TFontUsageStatus aStatus,
                     const std::u16string& aFullNameLoad);
  // Also the settings-changed handler.
  void LoadGridSettings();

  void SwitchViewMode(bool aGlyphs);
  void SetSearchBy(TSearchBy aMode);
  TSearchBy SearchBy() const { return fSearchBy; }
  void acSearchFindExecute();
  void SearchByName(const std::string& aText, bool aBackward);
  void CopyCharacter();
  void acCopyAsImageToClipboardExecute();
  void acAddToSampleExecute();
  void acAddToBackgroundApplicationExecute();
  void ShowMagnifier();
  void HideMagnifier();
  // The shared edit commands: copy while a cell is selected.
  std::uint8_t GetGridActions() const;
  void DoGridAction(std::uint8_t aAction);
  void UpdateActionStates();

  int ZoomPopupMode() const { return fZoomPopupMode; }
  bool MagnifierRequested() const { return fShowZoomPopup; }
  // The caption set last.
  const std::string& Caption() const { return fCaption; }

  QToolBar* tbCharacterGridPanel = nullptr;
  QToolBar* tbCharacterSearch = nullptr;
  TComboBoxAdv* cmbUnicodeBlocks = nullptr;
  QComboBox* cmbPreviewSize = nullptr;
  QToolButton* miSearchBy = nullptr;
  QComboBox* edSearch = nullptr;
  QFrame* pnlNotificationBar = nullptr;
  QLabel* Image1 = nullptr;
  QLabel* lblNotification = nullptr;
  QPushButton* btnShowAnyway = nullptr;
  TCharacterMagnifier* twCharacterPreview = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction *acGlyphToggle = nullptr, *acPreviousBlock = nullptr, *acNextBlock = nullptr,
          *acCopyToClipboard = nullptr, *acCopyAsImageToClipboard = nullptr, *acAddToSample = nullptr,
          *acAddToBackgroundApplication = nullptr, *acEditSettings = nullptr, *acGoToCodepoint = nullptr,
          *acSearchFind = nullptr, *acSearchNext = nullptr, *acSearchPrevious = nullptr;
  QAction *miSearchCodepoint = nullptr, *miSearchCharacter = nullptr, *miSearchName = nullptr;

protected:
  bool event(QEvent* aEvent) override;
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
  void CreateActions();
  void CreateToolbars();
  void CreateNotificationBar();
  void BindListView();
  void ViewModeChanged();
  void FillBlockList();
  void UpdateEnabledActions();
  void ApplySizeBox();
  void SelectionChanged();
  void SelectFound(std::int64_t aCodePoint);
  bool SwitchToCharacters(const char* aQuestion);
  bool ConfirmLeaving(const std::string& aCaption);
  void Information(const std::string& aText);
  bool Ask(const std::string& aText, bool aError);
  void Error(const std::string& aText);
  void PaintMagnifier(QImage& aImage);
  void PlaceNotificationButton();
  // Bold and italic as the rich-text copy names them.
  std::uint8_t CurrentFontStyle() const;

  TCharacterGridFrameContext fContext;
  TCharacterListView* fCharacterListView = nullptr;
  int fZoomPopupMode = zpmAlways;
  bool fShowZoomPopup = false;
  bool CopyCharIncludeRTF = true;
  int CopyCharImageDimensionWidth = 400;
  int CopyCharImageDimensionHeight = 300;
  bool InsertCharAsPlain = false;
  TSearchBy fSearchBy = sbCodepoint;
  bool fLoadingSettings = false;
  std::string fCaption;

  std::u16string fFullNameLoad;
  std::string fCurrentFontFamily;
  std::string fCurrentFontFullFontName;
  bool fCurrentFontStatusLoaded = false;
  int fCurrentFontWeight = 0;
  bool fCurrentFontItalic = false;
};

} // namespace qv::desktop
