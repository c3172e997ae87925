#pragma once
// The "Zoom" panel: the character (or glyph) selected in the character grid
// as large as the panel allows, in the selected font, with its code point,
// its Latin-1 character and its Unicode name in the corners. The zoom size
// follows the panel: the panel keeps a factor in points per
// device-independent pixel of its diagonal, stored only when a size is
// typed or chosen in the size box.
#include "desktop/client/types/mapping.h"
#include "desktop/panels/colorbutton.h"
#include "foundation/fontlibrary.h"

#include <QFont>
#include <QWidget>

#include <cstdint>
#include <string>

class QComboBox;
class QFrame;
class QToolBar;

namespace qv {
class TFontSummary;
}

namespace qv::desktop {

class TGlyphwardenSelectedFontHandler;
class TGlyphwardenSettings;
class TQvcPaintBox;

struct TZoomFrameContext {
  TGlyphwardenSettings* Settings = nullptr;
  TGlyphwardenSelectedFontHandler* SelectedFont = nullptr;
};

// A colour menu button whose face is the zoom panel's swatch.
class TZoomColorButton : public TSpTBXColorButton {
public:
  using TSpTBXColorButton::TSpTBXColorButton;

protected:
  void paintEvent(QPaintEvent* aEvent) override;
};

class TZoomFrame : public QWidget {
public:
  static constexpr const char* kSection = "zoompanel";
  static constexpr double kDefaultFactor = 0.5;
  // Posted to the frame: the toolbar lays its items out again.
  static constexpr int kUpdateToolbarMessage = 0x1637;
  static constexpr const char* kMeasureText = "1!_{]bdpqXHQPDByYjWgq\\|~',./";

  explicit TZoomFrame(TZoomFrameContext aContext, QWidget* aParent = nullptr);
  ~TZoomFrame() override;

  // After construction: reads the settings.
  void Loaded();
  void StyleChanged();
  // Factor 0.5 in memory; nothing is stored.
  void ResetFontSize();
  void ReinitDPIAwareness();

  const TGlyphIndexAndCharMapping& GlyphIndexAndCharMapping() const { return fGlyphIndexAndCharMapping; }
  void SetGlyphIndexAndCharMapping(const TGlyphIndexAndCharMapping& aValue);

  // From the selected font handler (and tests).
  void ZoomFontReady(const TFontSummary* aSummary, std::int32_t aCollectionId, TFontUsageStatus aStatus,
                     const std::u16string& aFullNameLoad);
  void LoadZoomSettings();

  std::uint32_t ZoomFGColor() const;
  std::uint32_t ZoomBGColor() const;
  void SetZoomFGColor(std::uint32_t aValue);
  void SetZoomBGColor(std::uint32_t aValue);

  // Points, as the size box takes them; sizes below 8 and a paint box
  // narrower or lower than 8 pixels are ignored.
  void SetZoomSizeFromBox(int aSize);
  // The size box's text applied (a chosen item or Enter).
  void cmbPreviewSizeSelect();
  void UpdateZoomSize(bool aWriteBox);

  double ZoomNewFactor() const { return fZoomNewFactor; }
  double ZoomNewSize() const { return fZoomNewSize; }
  const QFont& ZoomFont() const { return fZoomFont; }
  // The paint box's diagonal in device-independent pixels, at least 1.
  double Diagonal() const;

  // The texts the last painting drew, for the checks of the tests.
  struct TCaptions {
    std::string Status, CodePoint, Latin1, Name;
    bool Character = false;
    bool ByGlyphIndex = false;
  };
  const TCaptions& LastCaptions() const { return fLastCaptions; }

  TQvcPaintBox* pbCharacterPreview = nullptr;
  QFrame* Bevel2 = nullptr;
  QToolBar* tbZoomPanel = nullptr;
  QComboBox* cmbPreviewSize = nullptr;
  TZoomColorButton* btnZoomForegroundColor = nullptr;
  TZoomColorButton* btnZoomBackgroundColor = nullptr;

protected:
  void resizeEvent(QResizeEvent* aEvent) override;
  void wheelEvent(QWheelEvent* aEvent) override;
  bool event(QEvent* aEvent) override;
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
  int PPI() const;
  // Ctrl with the wheel zooms in (aDelta > 0) or out; nothing is stored.
  void FrameMouseWheel(Qt::KeyboardModifiers aShift, int aDelta);
  void ApplyZoomFont();
  void FGColorChanged();
  void BGColorChanged();
  void pbCharacterPreviewPaint(QPainter& aCanvas);

  TZoomFrameContext fContext;
  TGlyphIndexAndCharMapping fGlyphIndexAndCharMapping{-1, -1};
  double fZoomNewFactor = kDefaultFactor;
  double fZoomNewSize = 0;
  QFont fZoomFont;
  std::uint32_t fZoomFontColor = 0;
  std::u16string fFullNameLoad;
  std::string fCurrentFontFullFontName;
  int fCurrentFontWeight = 0;
  bool fCurrentFontItalic = false;
  bool fCurrentFontSymbol = false;
  TFontUsageStatus fFontStatus = fsNoFontSelected;
  int fPreviewQuality = 0;
  bool fOptionsShowValuesInHexNot = true;
  bool fOptionsShowCharacterCodePoint = true;
  bool fOptionsShowASCIICharacter = true;
  bool fOptionsShowCharacterName = true;
  TCaptions fLastCaptions;
};

} // namespace qv::desktop
