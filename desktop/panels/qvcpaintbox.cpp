/*
 * Turns Qt events into calls of the paint box's handlers, keeps a scroll bar's range in system
 * terms beside the Qt range, and paints the colour swatch. A left press is remembered until the
 * release, which decides whether it was a click; a double click forgets it, so the release after
 * it gives no second click. SetScrollBarParams stores the limits in the bar, and ClampScrollBarPos
 * reads them back, so a caller must set them before it steps the position.
 */
#include "desktop/panels/qvcpaintbox.h"

#include "foundation/utils/colors.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace qv::desktop {

namespace {

constexpr std::uint32_t kSwatchGrey = 0x0099A8AC;  // RGB(172, 168, 153)

// The value is resolved first, because the channels can be split only from a plain colour, not
// from a system colour's number.
QColor ToQColor(std::uint32_t aColor) {
  const std::uint32_t rgb = ResolveColor(aColor);
  return QColor(ColorRed(rgb), ColorGreen(rgb), ColorBlue(rgb));
}

// Rounds to the nearest pixel, halves away from zero: 5 at 144 PPI is 7.5 and gives 8.
int ScaledBy(int aValue, int aPPI) { return static_cast<int>(std::lround(aValue * aPPI / 96.0)); }

} // namespace

// ---------------------------------------------------------------------------
// TQvcPaintBox

TQvcPaintBox::TQvcPaintBox(QWidget* aOwner) : QWidget(aOwner) {
  // Nothing is erased: what the handler leaves unpainted shows the parent.
  setAutoFillBackground(false);
  setAttribute(Qt::WA_NoSystemBackground, false);
  setFocusPolicy(Qt::StrongFocus);
}

void TQvcPaintBox::paintEvent(QPaintEvent* aEvent) {
  QWidget::paintEvent(aEvent);
  QPainter canvas(this);
  canvas.setFont(font());
  // The handler starts with the box's own font and background brush and need not set them itself.
  canvas.setBrush(palette().color(backgroundRole()));
  if (OnPaint)
    OnPaint(*this, canvas);
}

void TQvcPaintBox::mousePressEvent(QMouseEvent* aEvent) {
  // The focus is taken before the handler runs, so OnMouseDown already sees a focused box.
  if (!hasFocus() && focusPolicy() != Qt::NoFocus && isEnabled())
    setFocus(Qt::MouseFocusReason);
  // A press of another button also ends a pending left click.
  fPressed = aEvent->button() == Qt::LeftButton;
  if (OnMouseDown)
    OnMouseDown(*this, *aEvent);
}

void TQvcPaintBox::mouseReleaseEvent(QMouseEvent* aEvent) {
  const bool click = fPressed && aEvent->button() == Qt::LeftButton && rect().contains(aEvent->position().toPoint());
  fPressed = false;
  if (click && OnClick)
    OnClick(*this);
}

void TQvcPaintBox::mouseDoubleClickEvent(QMouseEvent* aEvent) {
  fPressed = false;
  if (aEvent->button() == Qt::LeftButton && OnDblClick)
    OnDblClick(*this);
}

void TQvcPaintBox::wheelEvent(QWheelEvent* aEvent) {
  // A purely horizontal wheel gives 0 here and calls neither handler.
  const int delta = aEvent->angleDelta().y();
  bool handled = false;
  const QPoint pos = aEvent->position().toPoint();
  if (delta > 0 && OnMouseWheelUp)
    OnMouseWheelUp(*this, aEvent->modifiers(), pos, handled);
  else if (delta < 0 && OnMouseWheelDown)
    OnMouseWheelDown(*this, aEvent->modifiers(), pos, handled);
  // An ignored wheel event goes on to the parent widget.
  if (handled)
    aEvent->accept();
  else
    aEvent->ignore();
}

void TQvcPaintBox::keyPressEvent(QKeyEvent* aEvent) {
  if (OnKeyDown) {
    // Accepted before the call, so the handler can still ignore the key and let the parent have
    // it.
    aEvent->accept();
    OnKeyDown(*this, *aEvent);
    return;
  }
  QWidget::keyPressEvent(aEvent);
}

// False makes QWidget pass Tab and Shift+Tab on to keyPressEvent instead of moving the focus.
bool TQvcPaintBox::focusNextPrevChild(bool) { return false; }

// ---------------------------------------------------------------------------
// Scroll bar helpers

TQvcScrollBar::TQvcScrollBar(Qt::Orientation aOrientation, QWidget* aParent) : QScrollBar(aOrientation, aParent) {}

int ClampScrollPos(int aMinimum, int aMaximum, int aPage, int aPosition) {
  // For 0..99 with a page of 20 the last position is 80, where the page shows 80 to 99.
  const int upper = aMaximum + 1 - aPage;
  if (aPosition < aMinimum)
    return aMinimum;
  if (aPosition > upper)
    return upper;
  return aPosition;
}

int ClampScrollBarPos(const TQvcScrollBar& aScrollBar, int aPosition) {
  return ClampScrollPos(aScrollBar.Min(), aScrollBar.Max(), aScrollBar.PageSize(), aPosition);
}

void SetScrollBarParams(TQvcScrollBar& aScrollBar, int aMinimum, int aMaximum, int aLargeChange, int aSmallChange,
                        int aPage) {
  if (aMaximum < aMinimum)
    aMaximum = aMinimum;
  aScrollBar.fMin = aMinimum;
  aScrollBar.fPage = std::min(aPage, aMaximum);
  aScrollBar.fMax = aMaximum;
  aScrollBar.fSmallChange = aSmallChange;
  aScrollBar.fLargeChange = std::max(aLargeChange, aSmallChange);

  // No valueChanged leaves this function; a caller that sets the range while painting would
  // otherwise ask for a new paint each time.
  const QSignalBlocker quiet(aScrollBar);
  const int oldPosition = aScrollBar.value();
  int position = oldPosition;
  if (aMinimum == 0 && aMaximum == 1) {
    // Nothing to scroll: range, page and position 0, the bar disabled.
    aScrollBar.setRange(0, 0);
    aScrollBar.setPageStep(0);
    aScrollBar.setEnabled(false);
    position = 0;
  } else {
    position = ClampScrollPos(aMinimum, aMaximum, aScrollBar.fPage, oldPosition);
    aScrollBar.setSingleStep(aSmallChange);
    aScrollBar.setPageStep(std::max(aScrollBar.fPage, 1));
    // A maximum of 399 with a page of 300 gives the Qt range 0..100.
    aScrollBar.setRange(aMinimum, std::max(aMinimum, aMaximum + 1 - std::max(aScrollBar.fPage, 1)));
    aScrollBar.setEnabled(true);
  }
  // The position comes after the range, as Qt would clamp it to the old one.
  aScrollBar.setValue(position);
  aScrollBar.update();
}

// ---------------------------------------------------------------------------
// Colour swatch

void DrawColorSwatch(QPainter& aCanvas, const QRect& aRect, std::uint32_t aColor, int aPPI, bool aEnabled) {
  const QColor grey = ToQColor(kSwatchGrey);
  const QColor fill = aEnabled ? ToQColor(aColor) : grey;
  // Left, top, right and bottom as the system keeps them: right and bottom
  // outside.
  int left = aRect.left() + ScaledBy(6, aPPI);
  int top = aRect.top() + ScaledBy(5, aPPI);
  // At 96 PPI a rectangle 50 wide keeps 50 - 6 - 6 - 10 = 28 pixels for the swatch.
  int right = aRect.left() + aRect.width() - ScaledBy(6, aPPI) - ScaledBy(10, aPPI);
  int bottom = aRect.top() + aRect.height() - ScaledBy(5, aPPI);
  if (right - left < 1 || bottom - top < 1)
    return;
  aCanvas.save();
  // A framed rectangle: one pixel of grey pen round the brush, then the
  // brush once more inside the rectangle shrunk by s(1).
  aCanvas.fillRect(QRect(left, top, right - left, bottom - top), grey);
  if (right - left > 2 && bottom - top > 2)
    aCanvas.fillRect(QRect(left + 1, top + 1, right - left - 2, bottom - top - 2), fill);
  const int inset = ScaledBy(1, aPPI);
  left += inset;
  top += inset;
  right -= inset;
  bottom -= inset;
  if (right > left && bottom > top)
    aCanvas.fillRect(QRect(left, top, right - left, bottom - top), fill);
  aCanvas.restore();
}

} // namespace qv::desktop
