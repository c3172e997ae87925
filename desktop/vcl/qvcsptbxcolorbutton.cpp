/*
 * Draws a tool button with a colour swatch and runs the menu that changes it. A pick from the
 * default item, the palette grid or the colour dialog ends in SetColorActive, which stores the
 * value, moves the check marks, then repaints and fires OnChange unless the form is loading.
 * Colours are kept and compared as TColor values and turn into QColor for painting and for the
 * dialog, so a system colour and a plain colour that look alike still count as different.
 */
#include "desktop/vcl/qvcsptbxcolorbutton.h"

#include "desktop/ncl/languagemanager.h"

#include <QApplication>
#include <QColorDialog>
#include <QGridLayout>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QWidgetAction>

#include <array>
#include <cmath>

namespace qv::vcl {

namespace {

// The classic values of the system colour table (0x00BBGGRR), by index.
constexpr std::array<TColor, 31> kSystemColors{
    0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000, 0x000000, 0x000000,
    0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xD77800, 0xFFFFFF, 0xF0F0F0, 0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000,
    0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000, 0xE1FFFF, 0x000000, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xFF9933,
    0xF0F0F0};

// Red sits in the low byte, so 0x003399 gives red 0x99, green 0x33 and blue 0. The high byte is
// ignored.
QColor FromBGR(TColor aColor) {
  return QColor(static_cast<int>(aColor & 0xFF), static_cast<int>((aColor >> 8) & 0xFF),
                static_cast<int>((aColor >> 16) & 0xFF));
}

// The palette's 40 colours, row by row.
constexpr std::array<TColor, 40> kPalette{
    0x000000, 0x003399, 0x003333, 0x003300, 0x663300, 0x800000, 0x993333, 0x333333,
    0x000080, 0x0066FF, 0x008080, 0x008000, 0x808000, 0xFF0000, 0x996666, 0x808080,
    0x0000FF, 0x0099FF, 0x00CC99, 0x669933, 0xCCCC33, 0xFF6633, 0x800080, 0x999999,
    0xFF00FF, 0x00CCFF, 0x00FFFF, 0x00FF00, 0xFFFF00, 0xFFCC00, 0x663399, 0xC0C0C0,
    0xCC99FF, 0x99CCFF, 0x99FFFF, 0xCCFFCC, 0xFFFFCC, 0xFFCC99, 0xFF99CC, 0xFFFFFF};

QIcon SwatchIcon(TColor aColor) {
  QPixmap picture(16, 16);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setPen(QColor(172, 168, 153));
  painter.setBrush(ColorToQColor(aColor));
  // With a one pixel pen this covers pixels 1 to 14 in both directions, which leaves a transparent
  // margin of one pixel around the 16 by 16 picture.
  painter.drawRect(1, 1, 13, 13);
  return QIcon(picture);
}

// The palette item: a grid of colour cells; a click chooses the cell's
// colour and closes the menu.
class TColorPalette : public QWidget {
public:
  // The grid holds no active colour of its own. It hands the clicked value to aChosen, and the
  // owner calls SetColor to move the mark.
  TColorPalette(QWidget* aParent, std::function<void(TColor)> aChosen) : QWidget(aParent) {
    setObjectName("btnColorPalette");
    auto* grid = new QGridLayout(this);
    grid->setSpacing(2);
    grid->setContentsMargins(4, 2, 4, 2);
    for (std::size_t i = 0; i < kPalette.size(); ++i) {
      auto* cell = new QToolButton(this);
      cell->setObjectName(QString("cell%1").arg(i));
      cell->setAutoRaise(true);
      cell->setCheckable(true);
      cell->setIcon(SwatchIcon(kPalette[i]));
      cell->setFixedSize(20, 20);
      const TColor color = kPalette[i];
      // The colour and the callback are captured by value because both locals are gone by the time
      // a cell is clicked.
      connect(cell, &QToolButton::clicked, this, [aChosen, color] { aChosen(color); });
      // Eight cells make a row: index 10 goes to row 1, column 2.
      grid->addWidget(cell, static_cast<int>(i / 8), static_cast<int>(i % 8));
      fCells[i] = cell;
    }
  }
  // Marks the cell of the colour, if the palette has it.
  void SetColor(TColor aColor) {
    // Raw values are compared, so a colour outside the palette, or a system colour whatever it
    // looks like, clears the marks of all cells.
    for (std::size_t i = 0; i < kPalette.size(); ++i)
      fCells[i]->setChecked(kPalette[i] == aColor);
  }

private:
  std::array<QToolButton*, kPalette.size()> fCells{};
};

// Lengths are given for 96 pixels per inch and rounded to the nearest pixel: 6 becomes 9 at 144,
// and 5 becomes 6 at 120.
int Scaled(int aValue, int aPpi) { return static_cast<int>(std::lround(aValue * aPpi / 96.0)); }

} // namespace

QColor ColorToQColor(TColor aColor) {
  // Only a high byte of exactly 0xFF marks a system colour; with another high byte the value is
  // read as plain BGR.
  if ((aColor & 0xFF000000u) != 0xFF000000u)
    return FromBGR(aColor);
  const std::uint32_t index = aColor & 0xFF;
  // The palette is fetched on each call, so system colours follow a later change of the
  // application's palette.
  const QPalette palette = QApplication::palette();
  switch (index) {
    case 4: return palette.color(QPalette::Window);                     // menu
    case 5: return palette.color(QPalette::Base);                       // window
    case 7: return palette.color(QPalette::WindowText);                 // menu text
    case 8: return palette.color(QPalette::Text);                       // window text
    case 13: return palette.color(QPalette::Highlight);
    case 14: return palette.color(QPalette::HighlightedText);
    case 15: return palette.color(QPalette::Button);                    // button face
    case 17: return palette.color(QPalette::Disabled, QPalette::Text);  // grey text
    case 18: return palette.color(QPalette::ButtonText);
    case 23: return palette.color(QPalette::ToolTipText);
    case 24: return palette.color(QPalette::ToolTipBase);
    default: break;
  }
  // Indexes without a palette role use the table, and those past its end (31 and up) give black.
  return FromBGR(index < kSystemColors.size() ? kSystemColors[index] : 0);
}

// The colour is converted to RGB first, since a QColor may hold another colour model. Alpha is
// dropped and the high byte stays 0, so the result is never a system colour.
TColor QColorToColor(const QColor& aColor) {
  const QColor rgb = aColor.toRgb();
  return static_cast<TColor>(rgb.red()) | static_cast<TColor>(rgb.green()) << 8 |
         static_cast<TColor>(rgb.blue()) << 16;
}

TSpTBXColorButton::TSpTBXColorButton(QWidget* aOwner) : QToolButton(aOwner) {
  setFixedSize(43, 21);
  setPopupMode(QToolButton::InstantPopup);
  setToolButtonStyle(Qt::ToolButtonIconOnly);
  pmColor = new QMenu(this);
  pmColor->setObjectName("pmColor");
  btnColorDefault = pmColor->addAction("Default");
  btnColorDefault->setObjectName("btnColorDefault");
  btnColorDefault->setCheckable(true);
  connect(btnColorDefault, &QAction::triggered, this, [this] {
    SetColorActive(FColorDefault);
    // Triggering a checkable action toggles its mark, and SetColorActive returns early when the
    // default is already active. The mark is therefore set again here; otherwise a second click
    // would clear it.
    UpdateDefaultItem();
  });
  pmColor->addSeparator();
  auto* palette = new TColorPalette(pmColor, [this](TColor aColor) {
    SetColorActive(aColor);
    // The click lands in the embedded widget and not on a menu item, so the menu has to be closed
    // by hand.
    pmColor->close();
  });
  btnColorPalette = palette;
  auto* paletteItem = new QWidgetAction(pmColor);
  // The action takes ownership of the palette widget, which lives as long as the menu that owns
  // the action.
  paletteItem->setDefaultWidget(palette);
  pmColor->addAction(paletteItem);
  pmColor->addSeparator();
  btnColorMore = pmColor->addAction("More Colors...");
  btnColorMore->setObjectName("btnColorMore");
  connect(btnColorMore, &QAction::triggered, this, [this] { MoreColors(); });
  setMenu(pmColor);
  // Needs btnColorDefault to exist, as it sets that item's icon and mark.
  SetColorDefault(FColorDefault);
  // Both colours start out equal, so SetColorActive would return without marking a cell; the
  // palette is told directly.
  palette->SetColor(FColorActive);
}

TSpTBXColorButton::~TSpTBXColorButton() = default;

void TSpTBXColorButton::SetColorActive(TColor aValue) {
  if (aValue == FColorActive)
    return;
  FColorActive = aValue;
  // The marks are updated before the loading test, so the menu is right even for values set while
  // the form is read.
  btnColorDefault->setChecked(FColorActive == FColorDefault);
  // The cast relies on btnColorPalette still being the TColorPalette the constructor put there.
  static_cast<TColorPalette*>(btnColorPalette)->SetColor(FColorActive);
  if (fLoading)
    return;
  update();
  if (OnChange)
    OnChange();
}

// Changes what the default item offers and whether it is marked; the active colour stays as it is
// and OnChange does not fire.
void TSpTBXColorButton::SetColorDefault(TColor aValue) {
  FColorDefault = aValue;
  btnColorDefault->setIcon(SwatchIcon(FColorDefault));
  UpdateDefaultItem();
}

void TSpTBXColorButton::UpdateDefaultItem() { btnColorDefault->setChecked(FColorDefault == FColorActive); }

void TSpTBXColorButton::MoreColors() {
  QColorDialog dialog(this);
  dialog.setOption(QColorDialog::DontUseNativeDialog);
  QColor color = ColorToQColor(FColorActive);
  // An accepted colour comes back as a plain value. If a system colour was active, accepting the
  // same shade still replaces it and fires OnChange.
  if (ExecuteColorDialog(dialog, color))
    SetColorActive(QColorToColor(color));
}

QRect TSpTBXColorButton::SwatchRect(const QRect& aContent, int aPpi) {
  const int dx = Scaled(6, aPpi), dy = Scaled(5, aPpi);
  QRect swatch = aContent.adjusted(dx, dy, -dx, -dy);
  // Takes a further 10 scaled pixels off the right side only. At 96 pixels per inch a 43 by 21
  // content rectangle gives a swatch of 21 by 11 at (6, 5).
  swatch.setRight(swatch.right() - Scaled(10, aPpi));
  return swatch;
}

QColor TSpTBXColorButton::SwatchColor(TColor aColor, bool aEnabled) {
  const QColor color = ColorToQColor(aColor);
  if (aEnabled)
    return color;
  const QColor face = ColorToQColor(clBtnFace);
  // The weights add up to 256, so a channel equal to the face stays unchanged; black on a face of
  // 240 becomes 150.
  const auto blend = [](int aColor, int aFace) { return (aColor * 96 + aFace * 160) / 256; };
  return QColor(blend(color.red(), face.red()), blend(color.green(), face.green()), blend(color.blue(), face.blue()));
}

void TSpTBXColorButton::paintEvent(QPaintEvent* aEvent) {
  // The base class paints first, because it would otherwise cover the swatch.
  QToolButton::paintEvent(aEvent);
  QPainter painter(this);
  const QRect swatch = SwatchRect(contentsRect(), logicalDpiY());
  painter.setPen(QColor(172, 168, 153));
  painter.setBrush(Qt::NoBrush);
  // An outline drawn with this pen reaches one pixel beyond the rectangle's width and height,
  // hence the -1. The fill below has no such extra pixel and stays inside the frame.
  painter.drawRect(swatch.adjusted(0, 0, -1, -1));
  painter.fillRect(swatch.adjusted(1, 1, -1, -1), SwatchColor(FColorActive, isEnabled()));
}

} // namespace qv::vcl
