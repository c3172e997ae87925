#pragma once
// The paint box of the panels that draw a font: a focusable, transparent
// control whose whole drawing is its OnPaint handler (the parent shows
// through wherever the handler does not paint). It takes the keys a dialog
// would keep (Tab, Enter, Escape, the arrows) and the focus on a press.
//
// Beside it the helpers of a stand-alone scroll bar, whose range is kept as
// a system scroll bar keeps it (the maximum includes the page, the last
// position is maximum + 1 - page), and the colour swatch of the colour
// menu buttons.
#include <QScrollBar>
#include <QWidget>

#include <cstdint>
#include <functional>

class QPainter;

namespace qv::desktop {

class TQvcPaintBox : public QWidget {
public:
  explicit TQvcPaintBox(QWidget* aOwner = nullptr);

  std::function<void(TQvcPaintBox& aSender, QPainter& aCanvas)> OnPaint;
  std::function<void(TQvcPaintBox& aSender)> OnClick;
  std::function<void(TQvcPaintBox& aSender)> OnDblClick;
  std::function<void(TQvcPaintBox& aSender, QMouseEvent& aEvent)> OnMouseDown;
  // aHandled starts false; true stops the wheel there.
  std::function<void(TQvcPaintBox& aSender, Qt::KeyboardModifiers aShift, const QPoint& aPos, bool& aHandled)>
      OnMouseWheelUp, OnMouseWheelDown;
  std::function<void(TQvcPaintBox& aSender, QKeyEvent& aEvent)> OnKeyDown;

protected:
  void paintEvent(QPaintEvent* aEvent) override;
  void mousePressEvent(QMouseEvent* aEvent) override;
  void mouseReleaseEvent(QMouseEvent* aEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* aEvent) override;
  void wheelEvent(QWheelEvent* aEvent) override;
  void keyPressEvent(QKeyEvent* aEvent) override;
  // Tab moves no focus away: it is a key of the box.
  bool focusNextPrevChild(bool aNext) override;

private:
  bool fPressed = false;
};

// A stand-alone scroll bar: a Qt scroll bar with the range kept in system
// scroll bar terms. The Qt range is minimum .. maximum + 1 - page, the Qt
// page step is the page.
class TQvcScrollBar : public QScrollBar {
public:
  explicit TQvcScrollBar(Qt::Orientation aOrientation, QWidget* aParent = nullptr);

  int Min() const { return fMin; }
  int Max() const { return fMax; }
  int PageSize() const { return fPage; }
  int SmallChange() const { return fSmallChange; }
  int LargeChange() const { return fLargeChange; }

private:
  friend void SetScrollBarParams(TQvcScrollBar&, int, int, int, int, int);
  int fMin = 0, fMax = 100, fPage = 0, fSmallChange = 1, fLargeChange = 1;
};

// The bar's range, steps and page at once; the range 0..1 disables the bar
// (nothing to scroll), any other enables it. The position is clamped to the
// new range.
void SetScrollBarParams(TQvcScrollBar& aScrollBar, int aMinimum, int aMaximum, int aLargeChange, int aSmallChange,
                        int aPage);
// With upper = aMaximum + 1 - aPage: below the minimum gives the minimum,
// above upper gives upper, anything else itself.
int ClampScrollPos(int aMinimum, int aMaximum, int aPage, int aPosition);
int ClampScrollBarPos(const TQvcScrollBar& aScrollBar, int aPosition);

// The face of a colour menu button: inside aRect inset by 6 and 5 pixels at
// 96 PPI (and 10 more on the right, room for the arrow) a grey frame filled
// with aColor (a colour value 0x00BBGGRR or a system colour), or with the
// frame's grey when disabled.
void DrawColorSwatch(QPainter& aCanvas, const QRect& aRect, std::uint32_t aColor, int aPPI, bool aEnabled);

} // namespace qv::desktop
