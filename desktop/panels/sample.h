#pragma once
// The sample panel: the selected font shown in sample text, in one of two
// modes. In memo mode an editable memo shows the current text sample in the
// face under which the font cache loaded the font for this program; in
// layout features mode the font file's bytes (kept in the font stream) are
// shaped and drawn by the program's own font model. The mode switch is a
// toggle that is enabled only while there are bytes to shape: without them
// memo mode is in force, and the toggle keeps its down state for the next
// font. The panel follows the selected font handler and keeps its state in
// the settings (samplepanel, samples). GUI thread only.
#include "desktop/fontlist/glyphwarden/samples.h"
#include "foundation/fontlibrary.h"

#include <QFrame>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QListWidget;
class QMenu;
class QPrinter;
class QScrollBar;
class QSpinBox;
class QStackedWidget;
class QTextEdit;
class QToolButton;
class QLabel;
class QImage;
class QPainter;

namespace qv {
class TFontSummary;
}
namespace qv::fontengine {
class TBaseLayerInstance;
class TFontContainer;
class TGlyphRun;
class TOpenTypeFeatureSet;
class TOpenTypeFeatureTagRecList;
class TVarCoordinates;
class TVarInstance;
struct TScriptLanguagePair;
}

namespace qv::desktop {

class TGlyphwardenSelectedFontHandler;
class TGlyphwardenSettings;
class TFontLoader;
class TQvcPaintBox;
class TQvcScrollBar;
class TSpTBXColorButton;
class TVariationBox;

struct TSampleFrameContext {
  // Without settings nothing is read or stored; without the handler the
  // panel shows what SelectedFontReady is handed.
  TGlyphwardenSettings* Settings = nullptr;
  TGlyphwardenSelectedFontHandler* SelectedFont = nullptr;
  // Asked before characters of a font that is neither installed nor loaded
  // are copied (owner, caption, the font's loaded flag); true copies.
  // Without it the copy goes on.
  std::function<bool(QWidget*, const std::string&, bool)> ConfirmCopy;
  // Opens the options on their text samples page; without it the shell's
  // options are asked for that page.
  std::function<void()> EditTextSamples;
  // Asks where and how to print; true prints. Without it the print dialog
  // asks.
  std::function<bool(QPrinter&, QWidget*)> AskPrinter;
  // True while the font cache runs in safe mode: no font is loaded for the
  // layout features preview. Without it fonts are loaded.
  std::function<bool()> SafeMode;
};

class TSampleFrame : public QFrame {
public:
  // The memo's shared edit commands, in the order of the program's edit
  // command registry: bit n of a set for command n.
  enum TMemoAction : std::uint8_t { maCut, maCopy, maPaste, maDelete, maIgnore, maSelectAll, maInvertSel };
  enum TSettingsState : std::uint8_t { ssIdle, ssLoad, ssSave };
  enum TAlignment : int { taLeftJustify = 0, taRightJustify = 1, taCenter = 2 };
  enum TLoadedFontStatus : std::uint8_t {
    lfsNoFont,
    lfsSafeMode,
    lfsFontNotSupported,
    lfsFontLoading,
    lfsFontLoaded,
    lfsFontInvalid
  };
  // The status's text on the preview ("" for a loaded font).
  static const char* LoadedFontStatusText(TLoadedFontStatus aStatus);
  // Longer preview texts are shaped as their start.
  static constexpr int kMaxPreviewChars = 5000;

  static constexpr int kMinTextSize = 6;
  static constexpr int kMaxTextSize = 128;
  static constexpr int kResetTextSize = 14;
  static constexpr int kMemoMargin = 4;
  static constexpr std::uint32_t kClWindow = 0xFF000005;
  static constexpr std::uint32_t kClWindowText = 0xFF000008;
  static constexpr const char* kPrintTitle = "Glyphwarden - Samples";

  explicit TSampleFrame(TSampleFrameContext aContext = {}, QWidget* aParent = nullptr);
  ~TSampleFrame() override;

  // Reads the settings and applies the reading order.
  void Loaded();
  void StyleChanged();
  void ResetFontSize() { SetSampleTextSize(kResetTextSize); }
  void FixScrollbarIssue() {}
  // Appends aText to the preview text in layout features mode, else
  // inserts it at the end of the memo text.
  void AddToSample(const std::string& aText);

  int SampleTextSize() const { return fSampleTextSize; }
  // Clamped to 6..128; not stored.
  virtual void SetSampleTextSize(int aValue);
  TAlignment SampleAlignment() const;
  virtual void SetSampleAlignment(TAlignment aValue);
  std::uint32_t SampleFGColor() const;
  void SetSampleFGColor(std::uint32_t aValue);
  std::uint32_t SampleBGColor() const;
  void SetSampleBGColor(std::uint32_t aValue);
  int PreviewQuality() const { return fPreviewQuality; }
  void SetPreviewQuality(int aValue);

  virtual void LoadSamples();
  virtual void SaveSamples();
  virtual void UpdateSampleFont();
  // Also the settings-changed handler.
  virtual void LoadSettings();
  virtual void SaveSettings();
  virtual void SetCurrentFont(const std::u16string& aFullFontName, int aWeight, const std::u16string& aFullNameLoad,
                              bool aItalic);
  // From the selected font handler (and tests).
  virtual void SelectedFontReady(const TFontSummary* aSummary, std::int32_t aCollectionId, TFontUsageStatus aStatus,
                                 const std::u16string& aFullNameLoad);
  virtual void SetFontStatus(TFontUsageStatus aStatus);

  // Switches the mode the toggle and the font bytes allow, and in layout
  // features mode starts the loader for the font bytes.
  void CheckFontLoading();
  // Draws the layout features preview (or the loaded-font status text).
  void UpdatePreview();
  void UpdateModeControls();
  void ApplyReadingOrder();
  // True while layout features mode is in force.
  bool OpenTypeMode() const;

  // The shared edit commands: the set the memo offers now, and carrying
  // one out; true when the panel handled it (only copy, the others are the
  // shared command's own).
  std::uint8_t GetMemoActions() const;
  bool DoMemoAction(TMemoAction aAction);
  // The command as the memo's menu runs it: copy as above, the others on
  // the memo's text.
  void PerformMemoAction(TMemoAction aAction);

  // Runs the print dialog and prints the memo text.
  void acPrintExecute();
  void acAddToTextSamplesExecute();

  TFontUsageStatus FontStatus() const { return fFontStatus; }
  // The selected font's file bytes, waiting for the layout loader.
  const std::string& FontStream() const { return fFontStream; }
  const std::u16string& FullNameLoad() const { return fFullNameLoad; }
  const TSampleList& Samples() const { return *fSamples; }
  TLoadedFontStatus LoadedFontStatus() const { return fLoadedFontStatus; }
  fontengine::TFontContainer* FontContainer() const { return fFontContainer.get(); }
  const fontengine::TOpenTypeFeatureTagRecList& FeatureTags() const { return *fFeatureTags; }
  bool OpenTypeDesignerLayoutMode() const { return fOpenTypeDesignerLayoutMode; }
  // The current loader (its thread may have ended), or none.
  TFontLoader* FontLoader() const { return fFontLoader.get(); }
  // The horizontal and vertical margins of the preview at a text size.
  static std::pair<int, int> PreviewMargins(int aTextSize, int aPPI);
  // The preview's run as last shaped and laid out (a test's view), or none.
  const fontengine::TGlyphRun* LastRun() const { return fLastRun.get(); }
  // The variation box of the layout features card.
  TVariationBox* VariationBox() const { return fVariationBox; }
  // The location the preview is shaped and drawn at.
  const fontengine::TBaseLayerInstance& BaseLayerInstance() const { return *fBaseLayerInstance; }
  // The title the sample box shows (its placeholder while no sample is
  // chosen).
  QString ShownSampleTitle() const;

  QWidget* pnlPreviewTop = nullptr;
  QToolButton* btnOpenTypeToggle = nullptr;
  QComboBox* cmbSampleText = nullptr;
  QComboBox* cmbPreviewSize = nullptr;
  TSpTBXColorButton* btnColorForeground = nullptr;
  TSpTBXColorButton* btnColorBackground = nullptr;
  QToolButton* btnSwapColors = nullptr;
  QStackedWidget* CardPanel1 = nullptr;
  QWidget* CardMemo = nullptr;
  QWidget* CardOpenType = nullptr;
  QWidget* pnlSample = nullptr;
  QLabel* lblSampleInfo = nullptr;
  QTextEdit* mmoSample = nullptr;
  QMenu* pmSample = nullptr;
  // The layout features controls of the caption bar and card.
  QComboBox* edPreviewText = nullptr;
  QComboBox* cbOTLFScripts = nullptr;
  QComboBox* cbOTLFLanguages = nullptr;
  QComboBox* cbFeatures = nullptr;
  QSpinBox* seAlternates = nullptr;
  QWidget* pnlVariations = nullptr;
  QWidget* pnlNamedInstances = nullptr;
  QComboBox* cbNamedInstances = nullptr;
  QWidget* pnlLocation = nullptr;
  QListWidget* clbFeatures = nullptr;
  QWidget* pnlImage = nullptr;
  TQvcPaintBox* pbPreview = nullptr;
  TQvcScrollBar* sbPreview = nullptr;

  QAction* acAlignmentLeft = nullptr;
  QAction* acAlignmentCenter = nullptr;
  QAction* acAlignmentRight = nullptr;
  QAction* acAddToTextSamples = nullptr;
  QAction* acEditTextSamples = nullptr;
  QAction* acPrint = nullptr;
  QAction* acRightToLeftReadingOrder = nullptr;
  QAction* acSwapColors = nullptr;

  // Handlers of the controls (the controls call them; tests may too).
  void cmbPreviewSizeSelect();
  void cmbSampleTextChange();
  void mmoSampleChange();
  void btnOpenTypeToggleClick();
  void OnFontLoaded(TFontLoader& aLoader);
  void SelectNamedInstance(const fontengine::TVarInstance& aInstance);
  void VariationCoordinatesChanged(QObject* aSender, const fontengine::TVarCoordinates& aCoordinates);
  void FillScriptList(fontengine::TOpenTypeFeatureSet* aFeatureSet, const QString& aScript, const QString& aLanguage);
  void FillLanguageList(fontengine::TOpenTypeFeatureSet* aFeatureSet, const QString& aLanguage);
  void FillFeatureList(fontengine::TOpenTypeFeatureSet* aFeatureSet);
  void UpdateFeatureColumns(int aWidth);
  fontengine::TScriptLanguagePair GetScriptLanguagePair(fontengine::TOpenTypeFeatureSet* aFeatureSet) const;
  void ShapeSampleText(fontengine::TGlyphRun& aRun, const fontengine::TScriptLanguagePair& aPair);
  void cbNamedInstancesChange();
  void cbOTLFScriptsChange();
  void cbFeaturesChange();
  void clbFeaturesClickCheck();

protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;
  void wheelEvent(QWheelEvent* aEvent) override;
  void resizeEvent(QResizeEvent* aEvent) override;

private:
  void CreateCaptionBar();
  void CreateMemoCard();
  void CreateOpenTypeCard();
  void CreateActions();
  void LayoutCaptionBar();
  void FillSampleTexts();
  void ShowSampleInfo(const QString& aText);
  void CenterSampleInfo();
  void SetMemoMargins();
  void ApplyColors();
  void SettingsChanged() { LoadSettings(); }
  // A wheel turn with Ctrl held changes the size; true when it did.
  bool FrameMouseWheel(QWheelEvent* aEvent);
  int PPI() const;
  void DetachFontLoader();
  // Chooses the instance in the instance box without applying it.
  void ShowNamedInstance(const fontengine::TVarInstance& aInstance);
  void PaintPreview(QPainter& aCanvas);
  void DrawPreview(QImage& aImage);

  TSampleFrameContext fContext;
  TVariationBox* fVariationBox = nullptr;
  int fSampleTextSize = 20;
  int fPreviewQuality = 0;
  std::unique_ptr<TSampleList> fSamples;
  TFontUsageStatus fFontStatus = fsNoFontSelected;
  std::u16string fFullNameLoad;
  std::u16string fCurrentFontFullFontName;
  int fCurrentFontWeight = 0;
  bool fCurrentFontItalic = false;
  std::string fCurrentFontFamily;
  std::string fCurrentFontSubFamily;
  bool fCurrentIsSymbol = false;
  std::uint8_t fCurrentFontStyle = 0;
  bool fCurrentFontStatusLoaded = false;
  std::string fFontStream;
  TSettingsState fSettingsState = ssIdle;
  bool fFrameLoaded = false;
  // Set while the panel itself fills the sample box or the memo.
  bool fFilling = false;
  std::unique_ptr<TFontLoader> fFontLoader;
  TLoadedFontStatus fLoadedFontStatus = lfsNoFont;
  std::unique_ptr<fontengine::TFontContainer> fFontContainer;
  fontengine::TOpenTypeFeatureSet* fFeatureSet = nullptr;
  std::unique_ptr<fontengine::TOpenTypeFeatureTagRecList> fFeatureTags;
  bool fOpenTypeDesignerLayoutMode = true;
  std::unique_ptr<fontengine::TBaseLayerInstance> fBaseLayerInstance;
  bool fUpdatingUI = false;
  bool fDestroying = false;
  std::unique_ptr<fontengine::TGlyphRun> fLastRun;
};

} // namespace qv::desktop
