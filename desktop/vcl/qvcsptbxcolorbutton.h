#pragma once
// TSpTBXColorButton: the colour picker button of the desktop's forms. It
// shows a swatch of the active colour and drops down a menu: the default
// colour, a palette and "More Colors..." (the colour dialog, sharing its
// custom colours with every colour dialog of the program).
//
// Colours are the runtime's colour values: 0x00BBGGRR, or a system colour
// (high byte 0xFF, the low byte its index in the system colour table).
#include <QToolButton>

#include <cstdint>
#include <functional>

class QAction;
class QMenu;

namespace qv::vcl {

using TColor = std::uint32_t;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
// The system's window background.
inline constexpr TColor clWindow = 0xFF000005;
inline constexpr TColor clBtnFace = 0xFF00000F;

// The colour a value stands for; system colours come from the
// application's palette where it has the role, else from the system colour
// table's classic values.
QColor ColorToQColor(TColor aColor);
// The plain value (0x00BBGGRR) of a colour.
TColor QColorToColor(const QColor& aColor);

class TSpTBXColorButton : public QToolButton {
  Q_OBJECT

public:
  explicit TSpTBXColorButton(QWidget* aOwner = nullptr);
  ~TSpTBXColorButton() override;

  TColor ColorActive() const { return FColorActive; }
  // An equal value changes nothing; otherwise it is shown and, unless the
  // form is still being read, OnChange fires.
  void SetColorActive(TColor aValue);
  TColor ColorDefault() const { return FColorDefault; }
  void SetColorDefault(TColor aValue);

  // While the form is read, set values neither repaint nor fire OnChange.
  bool Loading() const { return fLoading; }
  void SetLoading(bool aValue) { fLoading = aValue; }

  // The swatch inside a content rectangle at aPpi pixels per inch.
  static QRect SwatchRect(const QRect& aContent, int aPpi);
  // The swatch's fill: the active colour, or for a disabled button each
  // channel (colour * 96 + button face * 160) / 256.
  static QColor SwatchColor(TColor aColor, bool aEnabled);

  std::function<void()> OnChange;

  QMenu* pmColor = nullptr;
  QAction* btnColorDefault = nullptr;
  QWidget* btnColorPalette = nullptr;
  QAction* btnColorMore = nullptr;

protected:
  void paintEvent(QPaintEvent* aEvent) override;

private:
  void UpdateDefaultItem();
  void MoreColors();

  TColor FColorDefault = clBlack;
  TColor FColorActive = clBlack;
  bool fLoading = false;
};

} // namespace qv::vcl
