#pragma once
// TSpTBXColorButton: the colour picker button of the program's forms (the
// sample panel's colours, the HTML export's colours). It shows a swatch of
// the chosen colour and drops down a menu: the default colour, a palette
// and "More Colors...", which opens the shared colour dialog. Colours are
// Windows colour values (0x00BBGGRR, or a system colour with the top byte
// 0xFF).
#include <QToolButton>

#include <array>
#include <cstdint>
#include <functional>

class QAction;
class QMenu;
class QWidgetAction;

namespace qv::desktop {

// The palette of the drop-down menu: a grid of the usual 40 colours; the
// one equal to Color is framed.
class TSpTBXColorPalette : public QWidget {
public:
  static constexpr int kColumns = 8;
  static constexpr int kCellSize = 18;
  static const std::array<std::uint32_t, 40> kColors;

  explicit TSpTBXColorPalette(QWidget* aParent = nullptr);

  std::uint32_t Color() const { return fColor; }
  void SetColor(std::uint32_t aColor);
  // A cell was chosen; Color holds it.
  std::function<void()> OnChange;
  // The cell's rectangle of colour aIndex.
  static QRect CellRect(int aIndex);

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* aEvent) override;
  void mouseReleaseEvent(QMouseEvent* aEvent) override;

private:
  std::uint32_t fColor = 0;
};

class TSpTBXColorButton : public QToolButton {
public:
  static constexpr int kWidth = 43;
  static constexpr int kHeight = 21;
  static constexpr std::uint32_t kFrameColor = 0x0099A8AC;  // RGB(172,168,153)

  explicit TSpTBXColorButton(QWidget* aOwner = nullptr);
  ~TSpTBXColorButton() override;

  std::uint32_t ColorActive() const { return FColorActive; }
  // An equal value changes nothing; otherwise the "Default" item is checked
  // exactly when the value is the default colour, the palette follows, and
  // (unless the form is still being read) the button repaints and OnChange
  // fires.
  void SetColorActive(std::uint32_t aValue);
  std::uint32_t ColorDefault() const { return FColorDefault; }
  void SetColorDefault(std::uint32_t aValue);

  // While its form is read, set values neither repaint nor notify.
  void SetLoading(bool aLoading) { fLoading = aLoading; }
  bool Loading() const { return fLoading; }

  std::function<void(QObject* aSender)> OnChange;

  // The swatch inside the button's content rectangle at aPPI pixels per
  // inch: inset by 6 and 5 pixels at 96 PPI, its right edge moved in by a
  // further 10 (room for the arrow), each scaled and rounded to the nearest
  // integer, halves away from zero. Left, top, right and bottom as the
  // runtime's rectangles keep them: right and bottom are outside.
  struct TSwatchRect {
    int Left, Top, Right, Bottom;
    bool operator==(const TSwatchRect&) const = default;
  };
  static TSwatchRect SwatchRect(const QRect& aContent, int aPPI);
  // The swatch's fill: the active colour, or disabled its blend with the
  // button face, (colour × 96 + face × 160) / 256 a channel; as 0x00BBGGRR.
  static std::uint32_t SwatchColor(std::uint32_t aColorActive, bool aEnabled);
  int PPI() const;

  // Opens the shared colour dialog on ColorActive; OK takes its colour.
  void MoreColors();

  QMenu* pmColor = nullptr;
  QAction* btnColorDefault = nullptr;
  QWidgetAction* btnColorPaletteItem = nullptr;
  TSpTBXColorPalette* btnColorPalette = nullptr;
  QAction* btnColorMore = nullptr;

protected:
  void paintEvent(QPaintEvent* aEvent) override;

private:
  void UpdateDefaultItem();

  std::uint32_t FColorDefault = 0;
  std::uint32_t FColorActive = 0;
  bool fLoading = false;
};

} // namespace qv::desktop
