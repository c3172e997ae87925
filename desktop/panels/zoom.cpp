/*
 * Draws the selected character enlarged in a paint box, with captions around it, under a toolbar
 * holding a size box and two colour buttons. The zoom is kept as a factor of the paint box's
 * diagonal, so the character grows and shrinks with the panel. UpdateZoomSize turns the factor
 * into a size and ApplyZoomFont builds the font from it; painting then uses the cached font and
 * foreground colour. Settings changes and font selection arrive through notifiers held from
 * constructor to destructor, and typed sizes and changed colours go back into the settings. The
 * stored values are first read in Loaded, not in the constructor.
 */
#include "desktop/panels/zoom.h"

#include "desktop/client/fontlibrary.h"
#include "desktop/client/glyphwarden/selectedfont.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/panels/qvcpaintbox.h"
#include "desktop/panels/utils/centredglyph.h"
#include "fontengine/base/unicodenames.h"
#include "foundation/utils/colors.h"
#include "protocol/tanglewood/fontinformation.h"
#include "protocol/tanglewood/summarygenerator/summary.h"

#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QRawFont>
#include <QScreen>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

namespace qv::desktop {

namespace {

// Red sits in the lowest byte and blue in the third, the reverse of the usual RRGGBB notation, and
// FromQColor packs in the same order. ResolveColor must run first, because the channels are split
// from its result.
QColor ToQColor(std::uint32_t aColor) {
  const std::uint32_t rgb = ResolveColor(aColor);
  return QColor(ColorRed(rgb), ColorGreen(rgb), ColorBlue(rgb));
}

// The top byte stays zero and alpha is dropped: red 255, green 128, blue 0 gives 0x000080FF.
std::uint32_t FromQColor(const QColor& aColor) {
  return static_cast<std::uint32_t>(aColor.red()) | static_cast<std::uint32_t>(aColor.green()) << 8 |
         static_cast<std::uint32_t>(aColor.blue()) << 16;
}

// Halves to the even neighbour, as the runtime's Round does: 312.5 is 312.
int RoundEven(double aValue) { return static_cast<int>(std::nearbyint(aValue)); }

// Multiplies in double, so the product cannot overflow an int, and rounds halves away from zero,
// unlike RoundEven. 32 scaled from 96 to 120 dpi is 40. The denominator must not be zero.
int MulDiv(int aValue, int aNumerator, int aDenominator) {
  return static_cast<int>(std::lround(static_cast<double>(aValue) * aNumerator / aDenominator));
}

enum TCaptionAlignment { caLeft, caRight, caCenter };

// One line of text at the top or the bottom of the rectangle shrunk by the
// margins, on a transparent background.
void DrawCaptionInRect(QPainter& aCanvas, const QRect& aRect, bool aBottom, TCaptionAlignment aAlignment,
                       const QString& aText, int aVerticalMargin = 1, int aHorizontalMargin = 2) {
  const QRect r = aRect.adjusted(aHorizontalMargin, aVerticalMargin, -aHorizontalMargin, -aVerticalMargin);
  int flags = Qt::TextSingleLine | (aBottom ? Qt::AlignBottom : Qt::AlignTop);
  flags |= aAlignment == caLeft ? Qt::AlignLeft : aAlignment == caRight ? Qt::AlignRight : Qt::AlignHCenter;
  // The background mode is changed only between save and restore, so the caller's painter keeps
  // its own state.
  aCanvas.save();
  aCanvas.setBackgroundMode(Qt::TransparentMode);
  aCanvas.drawText(r, flags, aText);
  aCanvas.restore();
}

// Suggestions only: the box is editable, so sizes between these can be typed.
constexpr const char* kSizes[] = {"6", "12", "20", "40", "60", "100", "200", "300", "400", "500", "700", "1024"};

} // namespace

void TZoomColorButton::paintEvent(QPaintEvent* aEvent) {
  // The base class paints the button first; the swatch goes on top and would be covered in the
  // other order.
  QToolButton::paintEvent(aEvent);
  QPainter painter(this);
  DrawColorSwatch(painter, rect(), ColorActive(), PPI(), isEnabled());
}

// Both pointers in the context may be null, and the frame then works without stored settings or
// font notifications. Where they are set, their objects must outlive the frame, since the
// destructor calls them to unregister.
TZoomFrame::TZoomFrame(TZoomFrameContext aContext, QWidget* aParent) : QWidget(aParent), fContext(aContext) {
  setObjectName("ZoomFrame");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  tbZoomPanel = new QToolBar(this);
  tbZoomPanel->setObjectName("tbZoomPanel");
  tbZoomPanel->setMovable(false);
  tbZoomPanel->addAction(QString())->setObjectName("SpTBXItem1");
  auto* spacer = new QWidget(tbZoomPanel);
  // The expanding spacer takes the free width and pushes the size box and colour buttons to the
  // far end of the toolbar.
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  tbZoomPanel->addWidget(spacer);
  cmbPreviewSize = new QComboBox(tbZoomPanel);
  cmbPreviewSize->setObjectName("cmbPreviewSize");
  cmbPreviewSize->setEditable(true);
  // A typed size is used but not added to the list.
  cmbPreviewSize->setInsertPolicy(QComboBox::NoInsert);
  cmbPreviewSize->setFixedWidth(66);
  cmbPreviewSize->setMaxVisibleItems(20);
  cmbPreviewSize->setToolTip("Character size");
  for (const char* size : kSizes)
    cmbPreviewSize->addItem(size);
  cmbPreviewSize->lineEdit()->installEventFilter(this);
  // The signal comes from a choice by the user, not from text set in code. The chosen item is
  // copied into the edit first, because cmbPreviewSizeSelect reads the size from there.
  connect(cmbPreviewSize, &QComboBox::activated, this, [this](int aIndex) {
    cmbPreviewSize->setEditText(cmbPreviewSize->itemText(aIndex));
    cmbPreviewSizeSelect();
  });
  tbZoomPanel->addWidget(cmbPreviewSize);
  btnZoomForegroundColor = new TZoomColorButton(tbZoomPanel);
  btnZoomForegroundColor->setObjectName("btnZoomForegroundColor");
  btnZoomForegroundColor->setToolTip("Foreground color");
  btnZoomForegroundColor->SetColorDefault(0x00000000);  // clBlack until the style is known
  btnZoomForegroundColor->OnChange = [this](QObject*) { FGColorChanged(); };
  tbZoomPanel->addWidget(btnZoomForegroundColor);
  btnZoomBackgroundColor = new TZoomColorButton(tbZoomPanel);
  btnZoomBackgroundColor->setObjectName("btnZoomBackgroundColor");
  btnZoomBackgroundColor->setToolTip("Background color");
  btnZoomBackgroundColor->OnChange = [this](QObject*) { BGColorChanged(); };
  tbZoomPanel->addWidget(btnZoomBackgroundColor);
  layout->addWidget(tbZoomPanel);

  Bevel2 = new QFrame(this);
  Bevel2->setObjectName("Bevel2");
  Bevel2->setFrameShape(QFrame::HLine);
  Bevel2->setFrameShadow(QFrame::Sunken);
  layout->addWidget(Bevel2);

  pbCharacterPreview = new TQvcPaintBox(this);
  pbCharacterPreview->setObjectName("pbCharacterPreview");
  pbCharacterPreview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // Lets the panel shrink almost to nothing; SetZoomSizeFromBox refuses to derive a factor from
  // such a small box.
  pbCharacterPreview->setMinimumSize(1, 1);
  pbCharacterPreview->OnPaint = [this](TQvcPaintBox&, QPainter& aCanvas) { pbCharacterPreviewPaint(aCanvas); };
  pbCharacterPreview->OnMouseDown = [this](TQvcPaintBox&, QMouseEvent&) { setFocus(Qt::MouseFocusReason); };
  // The wheel over the character is the frame's wheel.
  pbCharacterPreview->OnMouseWheelUp = [this](TQvcPaintBox&, Qt::KeyboardModifiers aShift, const QPoint&,
                                              bool& aHandled) {
    FrameMouseWheel(aShift, 1);
    aHandled = true;
  };
  pbCharacterPreview->OnMouseWheelDown = [this](TQvcPaintBox&, Qt::KeyboardModifiers aShift, const QPoint&,
                                                bool& aHandled) {
    FrameMouseWheel(aShift, -1);
    aHandled = true;
  };
  layout->addWidget(pbCharacterPreview, 1);
  setFocusPolicy(Qt::ClickFocus);

  // The style's colours as the first defaults, quietly: the stored colours
  // are read later and must not be overwritten by these.
  btnZoomForegroundColor->SetLoading(true);
  btnZoomBackgroundColor->SetLoading(true);
  StyleChanged();
  btnZoomForegroundColor->SetLoading(false);
  btnZoomBackgroundColor->SetLoading(false);
  ReinitDPIAwareness();
  // Registered last, once the widgets exist, because both callbacks use the buttons, the size box
  // and the paint box.
  if (fContext.Settings != nullptr)
    fContext.Settings->RegisterNotifier(TOnSettingsChange::Of<&TZoomFrame::LoadZoomSettings>(this));
  if (fContext.SelectedFont != nullptr)
    fContext.SelectedFont->RegisterSelectedFontReadyEvent(TOnSelectedFontReady::Of<&TZoomFrame::ZoomFontReady>(this));
}

// Each callback is unregistered with the same method and object it was registered with; otherwise
// a later notification would call into a destroyed frame.
TZoomFrame::~TZoomFrame() {
  if (fContext.SelectedFont != nullptr)
    fContext.SelectedFont->UnRegisterSelectedFontReadyEvent(
        TOnSelectedFontReady::Of<&TZoomFrame::ZoomFontReady>(this));
  if (fContext.Settings != nullptr)
    fContext.Settings->UnRegisterNotifier(TOnSettingsChange::Of<&TZoomFrame::LoadZoomSettings>(this));
}

void TZoomFrame::Loaded() { LoadZoomSettings(); }

// Falls back to 96 when there is no screen, so the divisions by this value keep a usable divisor.
int TZoomFrame::PPI() const {
  const QScreen* shown = screen();
  return shown != nullptr ? static_cast<int>(std::lround(shown->logicalDotsPerInchY())) : 96;
}

// The paint box's diagonal, scaled to 96 dpi: 300 by 400 pixels give 500 at 96 dpi and 250 at 192
// dpi. The lower bound of 1 keeps the division in SetZoomSizeFromBox from dividing by zero.
double TZoomFrame::Diagonal() const {
  const double w = pbCharacterPreview->width(), h = pbCharacterPreview->height();
  return std::max(1.0, std::sqrt(w * w + h * h) * 96.0 / PPI());
}

void TZoomFrame::SetGlyphIndexAndCharMapping(const TGlyphIndexAndCharMapping& aValue) {
  fGlyphIndexAndCharMapping = aValue;
  pbCharacterPreview->update();
}

// Recomputes the size from the factor: a diagonal of 500 and a factor of 0.4 give 200. Pass false
// when the size came from the box, so that the text the user entered is not rewritten.
void TZoomFrame::UpdateZoomSize(bool aWriteBox) {
  fZoomNewSize = Diagonal() * fZoomNewFactor;
  if (aWriteBox) {
    const QSignalBlocker quiet(cmbPreviewSize);
    cmbPreviewSize->setEditText(QString::number(RoundEven(fZoomNewSize)));
  }
  ApplyZoomFont();
}

// Stores the ratio to the diagonal, not the size itself: 200 in a panel with a diagonal of 500 is
// kept as 0.4. A size or a panel side below 8 leaves the factor and the setting as they were. The
// font is not rebuilt here; the caller follows with UpdateZoomSize.
void TZoomFrame::SetZoomSizeFromBox(int aSize) {
  if (aSize < 8)
    return;
  if (pbCharacterPreview->width() < 8 || pbCharacterPreview->height() < 8)
    return;
  fZoomNewFactor = aSize / Diagonal();
  if (fContext.Settings != nullptr)
    fContext.Settings->WriteFloat(kSection, "zoomsize4", fZoomNewFactor);
}

void TZoomFrame::cmbPreviewSizeSelect() {
  bool ok = false;
  // Text can also reach the edit without a key press, for instance pasted from its menu, so the
  // number is checked here as well as in eventFilter.
  const int size = cmbPreviewSize->currentText().trimmed().toInt(&ok);
  if (!ok)
    return;
  SetZoomSizeFromBox(size);
  UpdateZoomSize(false);
}

bool TZoomFrame::eventFilter(QObject* aWatched, QEvent* aEvent) {
  if (aWatched == cmbPreviewSize->lineEdit() && aEvent->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(aEvent);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      // Return is consumed here, so the combo box does not handle it a second time.
      cmbPreviewSizeSelect();
      return true;
    }
    // Only digits are typed; editing and moving keys carry no text.
    const QString text = key->text();
    // Returning true swallows the key. Control characters such as Backspace are not printable and
    // pass through to the edit.
    if (!text.isEmpty() && text.at(0).isPrint() && !(text.size() == 1 && text.at(0).isDigit()))
      return true;
  }
  return QWidget::eventFilter(aWatched, aEvent);
}

void TZoomFrame::wheelEvent(QWheelEvent* aEvent) {
  // Accepted even without Ctrl, so the event does not travel on to the parent widget.
  aEvent->accept();
  FrameMouseWheel(aEvent->modifiers(), aEvent->angleDelta().y());
}

// Only the sign of aDelta counts, which is why the paint box can pass 1 or -1 and wheelEvent a raw
// angle.
void TZoomFrame::FrameMouseWheel(Qt::KeyboardModifiers aShift, int aDelta) {
  if ((aShift & Qt::ControlModifier) == 0 || aDelta == 0)
    return;
  // The two steps are reciprocal, so one notch up and one down cancel out: 200, 250, 200. The new
  // factor is not written to the settings, so the next LoadZoomSettings replaces it with the
  // stored one.
  fZoomNewFactor *= aDelta > 0 ? 1.25 : 0.8;
  UpdateZoomSize(true);
}

void TZoomFrame::resizeEvent(QResizeEvent* aEvent) {
  QWidget::resizeEvent(aEvent);
  ReinitDPIAwareness();
  // The factor stays and the size follows the panel: at 0.4, a diagonal growing from 500 to 1000
  // takes the size from 200 to 400.
  UpdateZoomSize(true);
}

void TZoomFrame::ResetFontSize() {
  fZoomNewFactor = kDefaultFactor;
  UpdateZoomSize(true);
}

void TZoomFrame::ReinitDPIAwareness() {
  const int width = MulDiv(32, PPI(), 96);
  btnZoomForegroundColor->setFixedWidth(width);
  btnZoomBackgroundColor->setFixedWidth(width);
}

bool TZoomFrame::event(QEvent* aEvent) {
  // A posted request to lay out the toolbar again: the cached layout sizes are dropped, and true
  // marks the event as handled.
  if (aEvent->type() == static_cast<QEvent::Type>(QEvent::User + kUpdateToolbarMessage)) {
    tbZoomPanel->updateGeometry();
    if (tbZoomPanel->layout() != nullptr)
      tbZoomPanel->layout()->invalidate();
    return true;
  }
  return QWidget::event(aEvent);
}

// Must run after a change of size, foreground colour, font, status or quality, since painting
// reads only the results cached here. While no font is available, the widget's own family stands
// in, and the painter shows the status text instead of a character.
void TZoomFrame::ApplyZoomFont() {
  fZoomFontColor = ZoomFGColor();
  const int size = RoundEven(fZoomNewSize);
  if (fFontStatus == fsAvailable)
    fZoomFont = CreateFontByPoints(fFullNameLoad, size, fCurrentFontWeight, fCurrentFontItalic, fPreviewQuality);
  else
    fZoomFont = CreateFontByPoints(font().family().toStdU16String(), size, 0, false, fPreviewQuality);
  pbCharacterPreview->update();
}

void TZoomFrame::ZoomFontReady(const TFontSummary* aSummary, std::int32_t, TFontUsageStatus aStatus,
                               const std::u16string& aFullNameLoad) {
  fFullNameLoad = aFullNameLoad;
  // Without a summary the weight, italic and symbol values of the previous font stay; name and
  // status are still replaced.
  if (aSummary != nullptr && aSummary->FontInfo() != nullptr) {
    const TFontInformation& info = *aSummary->FontInfo();
    fCurrentFontFullFontName = info.fFullFontName;
    fCurrentFontWeight = info.fWeight;
    fCurrentFontItalic = info.fItalic == 'Y';
    fCurrentFontSymbol = info.fSymbol == 'Y';
  }
  // Set before ApplyZoomFont, which chooses between the selected font and the fallback by this
  // status.
  fFontStatus = aStatus;
  ApplyZoomFont();
}

std::uint32_t TZoomFrame::ZoomFGColor() const { return btnZoomForegroundColor->ColorActive(); }
std::uint32_t TZoomFrame::ZoomBGColor() const { return btnZoomBackgroundColor->ColorActive(); }

void TZoomFrame::SetZoomFGColor(std::uint32_t aValue) {
  if (aValue != btnZoomForegroundColor->ColorActive())
    btnZoomForegroundColor->SetColorActive(aValue);  // runs FGColorChanged
}

void TZoomFrame::SetZoomBGColor(std::uint32_t aValue) {
  if (aValue != btnZoomBackgroundColor->ColorActive())
    btnZoomBackgroundColor->SetColorActive(aValue);  // runs BGColorChanged
}

void TZoomFrame::FGColorChanged() {
  // The colour is stored as a signed integer with the same bits, and LoadZoomSettings casts it
  // back.
  if (fContext.Settings != nullptr)
    fContext.Settings->WriteInteger(kSection, "fgcolor", static_cast<std::int32_t>(ZoomFGColor()));
  ApplyZoomFont();
  btnZoomForegroundColor->update();
}

void TZoomFrame::BGColorChanged() {
  if (fContext.Settings != nullptr)
    fContext.Settings->WriteInteger(kSection, "bgcolor", static_cast<std::int32_t>(ZoomBGColor()));
  ApplyZoomFont();
  btnZoomBackgroundColor->update();
}

void TZoomFrame::StyleChanged() {
  const std::uint32_t foreground = FromQColor(palette().color(QPalette::WindowText));
  const std::uint32_t background = FromQColor(palette().color(QPalette::Base));
  const auto follow = [](TSpTBXColorButton& aButton, std::uint32_t aDefault) {
    // Compared before the default changes, as afterwards the old default is gone. With black as
    // default and active, a new default of white turns the button white, while a red one stays
    // red.
    const bool onDefault = aButton.ColorActive() == aButton.ColorDefault();
    aButton.SetColorDefault(aDefault);
    if (onDefault)
      aButton.SetColorActive(aDefault);
  };
  follow(*btnZoomForegroundColor, foreground);
  follow(*btnZoomBackgroundColor, background);
}

void TZoomFrame::LoadZoomSettings() {
  if (fContext.Settings != nullptr) {
    TGlyphwardenSettings& s = *fContext.Settings;
    fPreviewQuality = s.ReadQualityValue("appearance", "previewquality", 0);
    // Holds the setting as read, without negation, and is passed on in that form to
    // SymbolCodeToText.
    fOptionsShowValuesInHexNot = s.ReadBool("appearance", "valuesinhex", true);
    fOptionsShowCharacterCodePoint = s.ReadBool(kSection, "showcharcodepoint", true);
    fOptionsShowASCIICharacter = s.ReadBool(kSection, "showasciichar", true);
    fOptionsShowCharacterName = s.ReadBool(kSection, "showcharname", true);
    fZoomNewFactor = s.ReadFloat(kSection, "zoomsize4", kDefaultFactor);
    const auto colorDefault = [](QPalette::ColorRole aRole, const QWidget& aWidget) {
      return static_cast<std::int32_t>(FromQColor(aWidget.palette().color(aRole)));
    };
    SetZoomFGColor(static_cast<std::uint32_t>(s.ReadInteger(kSection, "fgcolor", colorDefault(QPalette::WindowText, *this))));
    SetZoomBGColor(static_cast<std::uint32_t>(s.ReadInteger(kSection, "bgcolor", colorDefault(QPalette::Base, *this))));
  }
  // The setters skip an unchanged colour, so both handlers are run here in any case. They must
  // follow the reads above, because they write the active colours to the settings.
  FGColorChanged();
  BGColorChanged();
  // Comes last, so that the font is built from the factor and quality just read; the handlers
  // above still used the previous size.
  UpdateZoomSize(true);
  update();
}

void TZoomFrame::pbCharacterPreviewPaint(QPainter& aCanvas) {
  // Cleared first, so that after a paint it describes only what that paint drew, including the
  // early returns below.
  fLastCaptions = {};
  const QRect r = pbCharacterPreview->rect();
  aCanvas.fillRect(r, ToQColor(ZoomBGColor()));
  aCanvas.setFont(pbCharacterPreview->font());
  aCanvas.setPen(pbCharacterPreview->palette().color(QPalette::WindowText));
  const TGlyphIndexAndCharMapping& mapping = fGlyphIndexAndCharMapping;

  if (fFontStatus != fsAvailable) {
    fLastCaptions.Status = std::string(FontUsageText(fFontStatus));
    DrawCaptionInRect(aCanvas, r, false, caCenter, QString::fromStdString(fLastCaptions.Status));
    return;
  }
  // A negative value means unset. With one of the two set there is still something to draw.
  if (mapping.GlyphIndex < 0 && mapping.CharMapping < 0) {
    fLastCaptions.Status = "No character selected.";
    DrawCaptionInRect(aCanvas, r, false, caCenter, QString::fromStdString(fLastCaptions.Status));
    return;
  }

  {
    // The zoom font, its colour and the clip apply to the character only; restore brings back the
    // font and pen the captions need.
    aCanvas.save();
    aCanvas.setFont(fZoomFont);
    aCanvas.setPen(ToQColor(fZoomFontColor));
    aCanvas.setClipRect(r);
    const QFontMetrics metrics(fZoomFont);
    int h = metrics.height();
    // If the font reports no height, it is estimated from the size in points: 200 at 96 pixels per
    // inch gives 267.
    if (h <= 0)
      h = MulDiv(RoundEven(fZoomNewSize), InitScreenPixelsPerInch(), 72);
    const int x = (r.left() + r.left() + r.width()) / 2;
    // The top of the text line, a little above the middle: a height of 400 and a line of 267 give
    // 60 + 4 = 64. A line taller than the panel makes this negative, and the clip cuts off what
    // sticks out.
    const int y = r.top() + RoundEven((r.height() - h) * 0.45) + 4;
    std::u16string text;
    std::uint32_t flags = 0;
    DisplayText(mapping, false, text, flags);
    fLastCaptions.Character = true;
    if ((flags & kTextOutGlyphIndex) != 0) {
      // Drawn by glyph index: the font's own glyph, whatever it maps.
      fLastCaptions.ByGlyphIndex = true;
      // In this mode the first UTF-16 unit of the text is a glyph index, not a character; an empty
      // text draws glyph 0.
      DrawCentredGlyph(aCanvas, fZoomFont, text.empty() ? 0 : text.front(), x, y);
    } else {
      const QString character = QString::fromStdU16String(text);
      const int advance = metrics.horizontalAdvance(character);
      // This drawText overload takes the baseline, so the ascent is added to the line's top; half
      // the advance centres the character on x.
      aCanvas.drawText(QPointF(x - advance / 2, y + metrics.ascent()), character);
    }
    aCanvas.restore();
  }

  aCanvas.setFont(pbCharacterPreview->font());
  std::string caption;
  if (mapping.CharMapping >= 0) {
    if (fOptionsShowCharacterCodePoint) {
      SymbolCodeToText(fCurrentFontSymbol, fOptionsShowValuesInHexNot, caption, mapping.CharMapping);
      fLastCaptions.CodePoint = caption;
      DrawCaptionInRect(aCanvas, r, false, caLeft, QString::fromStdString(caption));
    }
    if (fOptionsShowASCIICharacter) {
      SymbolCodeToLatin1Text(fCurrentFontSymbol, caption, mapping.CharMapping);
      fLastCaptions.Latin1 = caption;
      DrawCaptionInRect(aCanvas, r, false, caRight, QString::fromStdString(caption));
    }
    if (fOptionsShowCharacterName) {
      caption = fontengine::UnicodeNames().GetCharacterDescription(fCurrentFontSymbol, mapping.CharMapping);
      fLastCaptions.Name = caption;
      DrawCaptionInRect(aCanvas, r, true, caLeft, QString::fromStdString(caption));
    }
  } else if (fOptionsShowCharacterCodePoint) {
    // Reached only with a glyph index of zero or more, since both values negative returned
    // earlier. The index is shown in place of a code point, and false is passed because it is not
    // a symbol code.
    SymbolCodeToText(false, fOptionsShowValuesInHexNot, caption, mapping.GlyphIndex);
    fLastCaptions.CodePoint = caption;
    DrawCaptionInRect(aCanvas, r, false, caLeft, QString::fromStdString(caption));
  }
}

} // namespace qv::desktop
