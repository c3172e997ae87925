/*
 * Implements a button that shows its active colour as a swatch and opens a menu to pick another. A
 * menu choice, a palette cell or the colour dialog all end in SetColorActive, which keeps the
 * menu's check and the palette in step before it repaints and notifies. Colours travel as Windows
 * values with red in the low byte and become QColor only for drawing and for the dialog. The
 * palette reports a click through its own OnChange, which the button's constructor wires up.
 */
#include "desktop/panels/colorbutton.h"

#include "desktop/ncl/languagemanager.h"
#include "foundation/utils/colors.h"

#include <QColorDialog>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QWidgetAction>

#include <cmath>

namespace qv::desktop {

namespace {

constexpr std::uint32_t kClBtnFace = 0xFF00000F;

// Resolving first lets system colours be drawn too; kFrameColor, 0x0099A8AC, becomes red 172,
// green 168, blue 153.
QColor ToQColor(std::uint32_t aColor) {
  const std::uint32_t rgb = ResolveColor(aColor);
  return QColor(ColorRed(rgb), ColorGreen(rgb), ColorBlue(rgb));
}

// Alpha is dropped and the top byte stays 0: red 255, green 128, blue 0 gives 0x000080FF.
std::uint32_t FromQColor(const QColor& aColor) {
  return static_cast<std::uint32_t>(aColor.red()) | static_cast<std::uint32_t>(aColor.green()) << 8 |
         static_cast<std::uint32_t>(aColor.blue()) << 16;
}

// n × PPI / 96, to the nearest integer, halves away from zero.
int Scaled(int aValue, int aPPI) { return static_cast<int>(std::lround(aValue * aPPI / 96.0)); }

QIcon ColorIcon(std::uint32_t aColor) {
  QPixmap pixmap(16, 16);
  pixmap.fill(ToQColor(aColor));
  QPainter painter(&pixmap);
  painter.setPen(ToQColor(TSpTBXColorButton::kFrameColor));
  // A one-pixel pen covers one pixel more than the size given, so 15 reaches the last row and
  // column of the 16.
  painter.drawRect(0, 0, 15, 15);
  return QIcon(pixmap);
}

} // namespace

// The palette's colours in rows of eight, as Windows colour values.
const std::array<std::uint32_t, 40> TSpTBXColorPalette::kColors = {
    0x000000, 0x003399, 0x003333, 0x003300, 0x663300, 0x800000, 0x993333, 0x333333,
    0x000080, 0x0066FF, 0x008080, 0x008000, 0x808000, 0xFF0000, 0x996666, 0x808080,
    0x0000FF, 0x0099FF, 0x00CC99, 0x669933, 0xCCCC33, 0xFF6633, 0x800080, 0x999999,
    0xFF00FF, 0x00CCFF, 0x00FFFF, 0x00FF00, 0xFFFF00, 0xFFCC00, 0x663399, 0xC0C0C0,
    0xCC99FF, 0x99CCFF, 0x99FFFF, 0xCCFFCC, 0xFFFFCC, 0xFFCC99, 0xFF99CC, 0xFFFFFF,
};

TSpTBXColorPalette::TSpTBXColorPalette(QWidget* aParent) : QWidget(aParent) {
  setObjectName("btnColorPalette");
  setMouseTracking(false);
}

// Index 10 is column 2 of row 1, so its cell starts at x 2 + 36 = 38, y 2 + 18 = 20.
QRect TSpTBXColorPalette::CellRect(int aIndex) {
  return QRect(2 + (aIndex % kColumns) * kCellSize, 2 + (aIndex / kColumns) * kCellSize, kCellSize, kCellSize);
}

// Five rows of eight, with the two-pixel margin on both sides, give 148 by 94.
QSize TSpTBXColorPalette::sizeHint() const {
  const int rows = static_cast<int>(kColors.size()) / kColumns;
  return QSize(4 + kColumns * kCellSize, 4 + rows * kCellSize);
}

// Does not fire OnChange, so the button can pass its colour down without being called back.
void TSpTBXColorPalette::SetColor(std::uint32_t aColor) {
  if (fColor == aColor)
    return;
  fColor = aColor;
  update();
}

void TSpTBXColorPalette::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  for (int i = 0; i < static_cast<int>(kColors.size()); ++i) {
    const QRect cell = CellRect(i).adjusted(2, 2, -2, -2);
    painter.fillRect(cell, ToQColor(kColors[static_cast<std::size_t>(i)]));
    painter.setPen(ToQColor(TSpTBXColorButton::kFrameColor));
    painter.drawRect(cell.adjusted(0, 0, -1, -1));
    // Values are compared unresolved, so a system colour frames no cell.
    if (kColors[static_cast<std::size_t>(i)] == fColor) {
      painter.setPen(palette().color(QPalette::Highlight));
      painter.drawRect(CellRect(i).adjusted(0, 0, -1, -1));
    }
  }
}

void TSpTBXColorPalette::mouseReleaseEvent(QMouseEvent* aEvent) {
  for (int i = 0; i < static_cast<int>(kColors.size()); ++i)
    if (CellRect(i).contains(aEvent->position().toPoint())) {
      // Stored before OnChange because the handler reads it through Color(). Choosing the framed
      // cell again still notifies, which lets the menu close.
      fColor = kColors[static_cast<std::size_t>(i)];
      update();
      if (OnChange)
        OnChange();
      return;
    }
}

TSpTBXColorButton::TSpTBXColorButton(QWidget* aOwner) : QToolButton(aOwner) {
  setObjectName("SpTBXColorButton");
  const int ppi = PPI();
  resize(Scaled(kWidth, ppi), Scaled(kHeight, ppi));
  setText({});
  setPopupMode(QToolButton::InstantPopup);
  setToolButtonStyle(Qt::ToolButtonIconOnly);

  pmColor = new QMenu(this);
  pmColor->setObjectName("pmColor");
  btnColorDefault = pmColor->addAction("Default");
  btnColorDefault->setObjectName("btnColorDefault");
  btnColorDefault->setCheckable(true);
  btnColorDefault->setIcon(ColorIcon(FColorDefault));
  // SetColorActive returns early when the default is already active, so the check has to be
  // restored before that call.
  connect(btnColorDefault, &QAction::triggered, this, [this] {
    UpdateDefaultItem();  // a click toggles the check; the colour decides it
    SetColorActive(FColorDefault);
  });
  pmColor->addSeparator();
  btnColorPalette = new TSpTBXColorPalette(pmColor);
  btnColorPalette->SetColor(FColorActive);
  btnColorPalette->OnChange = [this] {
    pmColor->close();
    SetColorActive(btnColorPalette->Color());
  };
  btnColorPaletteItem = new QWidgetAction(pmColor);
  // The action takes ownership of the palette; btnColorPalette remains a plain pointer to it.
  btnColorPaletteItem->setDefaultWidget(btnColorPalette);
  pmColor->addAction(btnColorPaletteItem);
  pmColor->addSeparator();
  btnColorMore = pmColor->addAction("More Colors...");
  btnColorMore->setObjectName("btnColorMore");
  connect(btnColorMore, &QAction::triggered, this, [this] { MoreColors(); });
  setMenu(pmColor);
  UpdateDefaultItem();
}

TSpTBXColorButton::~TSpTBXColorButton() = default;

int TSpTBXColorButton::PPI() const {
  const QScreen* shown = screen();
  return shown != nullptr ? static_cast<int>(std::lround(shown->logicalDotsPerInchY())) : 96;
}

// setChecked does not emit triggered, so this cannot re-enter the item's click handler.
void TSpTBXColorButton::UpdateDefaultItem() { btnColorDefault->setChecked(FColorDefault == FColorActive); }

void TSpTBXColorButton::SetColorActive(std::uint32_t aValue) {
  if (aValue == FColorActive)
    return;
  FColorActive = aValue;
  UpdateDefaultItem();
  btnColorPalette->SetColor(aValue);
  // The check and the palette are already updated here, so loading skips only the repaint and the
  // notification.
  if (fLoading)
    return;
  update();
  if (OnChange)
    OnChange(this);
}

// Leaves the active colour alone and does not notify; only the icon and the check can change.
void TSpTBXColorButton::SetColorDefault(std::uint32_t aValue) {
  FColorDefault = aValue;
  btnColorDefault->setIcon(ColorIcon(aValue));
  UpdateDefaultItem();
}

// An accepted colour comes back as plain RGB, so accepting an active system colour unchanged still
// counts as a change.
void TSpTBXColorButton::MoreColors() {
  QColorDialog dialog(this);
  QColor color = ToQColor(FColorActive);
  if (ExecuteColorDialog(dialog, color))
    SetColorActive(FromQColor(color));
}

// A 43 by 21 button at 96 PPI gives left 6, top 5, right 43 - 6 - 10 = 27, bottom 16. Left plus
// width is used because QRect::right() lies one pixel further in.
TSpTBXColorButton::TSwatchRect TSpTBXColorButton::SwatchRect(const QRect& aContent, int aPPI) {
  const int dx = Scaled(6, aPPI), dy = Scaled(5, aPPI), gap = Scaled(10, aPPI);
  return {aContent.left() + dx, aContent.top() + dy, aContent.left() + aContent.width() - dx - gap,
          aContent.top() + aContent.height() - dy};
}

std::uint32_t TSpTBXColorButton::SwatchColor(std::uint32_t aColorActive, bool aEnabled) {
  const std::uint32_t color = ResolveColor(aColorActive);
  if (aEnabled)
    return color & 0x00FFFFFF;
  const std::uint32_t face = ResolveColor(kClBtnFace);
  // The weights add up to 256, so a channel stays within its byte: colour 255 on face 240 gives
  // 62880 / 256 = 245.
  const auto blend = [](int aColor, int aFace) { return static_cast<std::uint32_t>((aColor * 96 + aFace * 160) / 256); };
  return blend(ColorRed(color), ColorRed(face)) | blend(ColorGreen(color), ColorGreen(face)) << 8 |
         blend(ColorBlue(color), ColorBlue(face)) << 16;
}

void TSpTBXColorButton::paintEvent(QPaintEvent* aEvent) {
  // The base class paints first, so that the swatch lies on top of the button.
  QToolButton::paintEvent(aEvent);
  const TSwatchRect r = SwatchRect(rect(), PPI());
  // Below two pixels either way the fill inside the frame would have a negative size.
  if (r.Right - r.Left < 2 || r.Bottom - r.Top < 2)
    return;
  QPainter painter(this);
  painter.setPen(ToQColor(kFrameColor));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(r.Left, r.Top, r.Right - r.Left - 1, r.Bottom - r.Top - 1);
  painter.fillRect(QRect(r.Left + 1, r.Top + 1, r.Right - r.Left - 2, r.Bottom - r.Top - 2),
                   ToQColor(SwatchColor(FColorActive, isEnabled())));
}

} // namespace qv::desktop
