/*
 * Shows one notification at a time as a bar laid over the form and passes clicks on it to the
 * notification's manager. SetActiveNotification stores the notification, fills in text and icon,
 * then has Place set position and width and LayoutContents arrange the buttons, wrap the message
 * and derive the height. An event filter on the form repeats the placing when the form is resized
 * and the colouring when its palette or style changes. Button clicks go straight to Report, while
 * clicks on the bar itself first pass the test in BarClicked. The notification is borrowed, and
 * fActive is null while there is none.
 */
#include "desktop/shell/frames/notificationbar.h"

#include <QApplication>
#include <QEnterEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

#include <algorithm>
#include <climits>
#include <utility>

namespace qv::frames {

using desktop::ButtonBit;
using desktop::TAppNotificationButton;

namespace {

// Sizes in logical pixels at 96 dots per inch; Qt scales them for the screen.
constexpr int kGap = 6;
constexpr int kIconLeft = 8;
constexpr int kMinButtonWidth = 72;
constexpr int kButtonPadding = 16;
constexpr int kCloseSize = 22;
// These three belong together: 1380 - 180 = 1200, so the width does not jump where the narrow rule
// gives way to the fixed width.
constexpr int kNarrowForm = 1380;
constexpr int kNarrowMargin = 180;
constexpr int kWideBar = 1200;

} // namespace

// The indexes are the defaults of TNotificationBarTheme::IconIndex, so a theme with other numbers
// needs an icon source of its own. The size is logical: 24 at a ratio of 2 asks for 48 device
// pixels.
QPixmap StandardNotificationIcon(int aImageIndex, int aSize, qreal aDevicePixelRatio) {
  QStyle::StandardPixmap which;
  switch (aImageIndex) {
    case 116: which = QStyle::SP_MessageBoxInformation; break;
    case 117: which = QStyle::SP_DialogApplyButton; break;
    case 118: which = QStyle::SP_MessageBoxWarning; break;
    case 119: which = QStyle::SP_MessageBoxCritical; break;
    default: return {};
  }
  return QApplication::style()->standardIcon(which).pixmap(QSize(aSize, aSize), aDevicePixelRatio);
}

// Builds the child controls once and leaves the bar hidden until a notification is set. aForm must
// not be null, as its events are filtered from here on.
TAppNotificationBar::TAppNotificationBar(QWidget* aDockControl, QWidget* aForm, TNotificationIconSource aIcons)
    : QFrame(aForm), fForm(aForm), fDockControl(aDockControl), fIcons(std::move(aIcons)) {
  setObjectName("AppNotificationBar");
  // Without this the Window colour that UpdateColors sets would not be painted as the background;
  // the strip needs it for the same reason.
  setAutoFillBackground(true);
  setCursor(Qt::PointingHandCursor);
  resize(width(), 70);

  shapeHighlightbar = new QWidget(this);
  shapeHighlightbar->setObjectName("shapeHighlightbar");
  shapeHighlightbar->setAutoFillBackground(true);

  imgIcon = new QLabel(this);
  imgIcon->setObjectName("imgIcon");
  imgIcon->setGeometry(kIconLeft, 0, kIconSize, kIconSize);

  lblMessage = new QLabel(this);
  lblMessage->setObjectName("lblMessage");
  // Notification texts name fonts and files: shown as they are, never as markup.
  lblMessage->setTextFormat(Qt::PlainText);
  lblMessage->setWordWrap(true);
  lblMessage->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QFont messageFont = QApplication::font("QMessageBox");
  // pointSizeF is -1 for a font whose size was given in pixels, so such a font is enlarged by one
  // pixel instead of one point.
  if (messageFont.pointSizeF() > 0)
    messageFont.setPointSizeF(messageFont.pointSizeF() + 1);
  else
    messageFont.setPixelSize(messageFont.pixelSize() + 1);
  lblMessage->setFont(messageFont);

  sbBarClose = new QToolButton(this);
  sbBarClose->setObjectName("sbBarClose");
  sbBarClose->setText("X");
  sbBarClose->setAutoRaise(true);
  QFont bold = sbBarClose->font();
  bold.setBold(true);
  sbBarClose->setFont(bold);
  sbBarClose->resize(kCloseSize, kCloseSize);

  btnDefault = new QPushButton(this);
  btnDefault->setObjectName("btnDefault");
  QFont boldDefault = btnDefault->font();
  boldDefault.setBold(true);
  btnDefault->setFont(boldDefault);
  btnSettings = new QPushButton(this);
  btnSettings->setObjectName("btnSettings");
  btnCancel = new QPushButton(this);
  btnCancel->setObjectName("btnCancel");
  for (QWidget* button : {static_cast<QWidget*>(sbBarClose), static_cast<QWidget*>(btnDefault),
                          static_cast<QWidget*>(btnSettings), static_cast<QWidget*>(btnCancel)}) {
    // Child widgets inherit the bar's hand cursor unless they set their own. With TabFocus the
    // buttons are reached by keyboard, but a mouse click does not move the focus to them.
    button->setCursor(Qt::ArrowCursor);
    button->setFocusPolicy(Qt::TabFocus);
  }

  connect(btnDefault, &QPushButton::clicked, this, [this] { Report(desktop::nbDefault); });
  connect(btnSettings, &QPushButton::clicked, this, [this] { Report(desktop::nbSettings); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { Report(desktop::nbCancel); });
  connect(sbBarClose, &QToolButton::clicked, this, [this] { Report(desktop::nbClose); });

  fForm->installEventFilter(this);
  UpdateColors();
  hide();
}

TAppNotificationBar::~TAppNotificationBar() {
  if (fForm != nullptr)
    fForm->removeEventFilter(this);
}

// A form 1000 wide gets a bar of 820; from 1380 upwards the bar stays at 1200.
int TAppNotificationBar::WidthFor(int aFormWidth) {
  return aFormWidth < kNarrowForm ? aFormWidth - kNarrowMargin : kWideBar;
}

void TAppNotificationBar::SetActiveNotification(desktop::TAppNotification* aNotification) {
  fActive = aNotification;
  // A press begun on the previous notification must not count as a click on this one.
  fMouseIsDown = false;
  if (aNotification == nullptr) {
    hide();
    return;
  }
  QString text = QString::fromStdString(aNotification->Message);
  text.replace("\r\n", "\n");
  lblMessage->setText(text);
  // An out-of-range style takes the nearest valid one, which keeps the IconIndex lookup within its
  // bounds.
  const int style = std::clamp<int>(aNotification->Style, desktop::nsInfo, desktop::nsError);
  imgIcon->setPixmap(fIcons ? fIcons(fTheme.IconIndex[style], kIconSize, devicePixelRatioF()) : QPixmap());
  UpdateColors();
  // Placed while still hidden, so the bar first appears with its final size; raise then puts it
  // above its sibling widgets.
  Place();
  show();
  raise();
}

void TAppNotificationBar::Place() {
  int top = 0;
  // mapTo requires the form to be an ancestor of the dock control, so other controls use their own
  // geometry. QRect::bottom is the last row inside: a control at y 60 and 40 high has bottom 99,
  // and the bar starts at 100.
  if (fDockControl != nullptr)
    top = fDockControl == fForm || !fForm->isAncestorOf(fDockControl)
              ? fDockControl->geometry().bottom() + 1
              : fDockControl->mapTo(fForm, QPoint(0, fDockControl->height())).y();
  const int barWidth = WidthFor(fForm->width());
  // A form 1600 wide puts the 1200 wide bar at x 200. The height passed here is provisional, since
  // LayoutContents replaces it.
  setGeometry((fForm->width() - barWidth) / 2, top, barWidth, height());
  LayoutContents();
}

// Works from right to left, with offset holding the width already used up at the right edge. The
// order matters: the buttons decide the message width, that decides the wrapped text height, and
// that decides the bar height on which the vertical positions rest.
void TAppNotificationBar::LayoutContents() {
  if (fActive == nullptr)
    return;
  const desktop::TAppNotificationButtons buttons = fActive->Buttons;
  const int barWidth = width();
  int offset = kGap;

  sbBarClose->setVisible((buttons & ButtonBit(desktop::nbClose)) != 0);
  // isVisible would be false while the bar itself is hidden, as it is during the first layout;
  // isVisibleTo asks just about the button's own state.
  if (sbBarClose->isVisibleTo(this)) {
    sbBarClose->move(barWidth - offset - sbBarClose->width(), sbBarClose->y());
    offset += kGap + sbBarClose->width();
  }

  // Right to left: Cancel, Settings, Default.
  struct Slot {
    QPushButton* button;
    TAppNotificationButton flag;
    const std::string& caption;
  };
  const Slot order[] = {{btnCancel, desktop::nbCancel, fActive->CancelText},
                        {btnSettings, desktop::nbSettings, fActive->SettingText},
                        {btnDefault, desktop::nbDefault, fActive->DefaultText}};
  for (const Slot& slot : order) {
    if ((buttons & ButtonBit(slot.flag)) == 0) {
      slot.button->hide();
      continue;
    }
    const QString caption = QString::fromStdString(slot.caption);
    slot.button->setText(caption);
    const int buttonWidth =
        std::max(kMinButtonWidth, slot.button->fontMetrics().horizontalAdvance(caption) + kButtonPadding);
    // In a bar 1200 wide with the close button shown, offset is 34 here, so a 72 wide Cancel goes
    // to x 1094 and offset grows to 112. That leaves the message 1200 - 112 - 40 = 1048.
    slot.button->setGeometry(barWidth - offset - buttonWidth, slot.button->y(), buttonWidth,
                             slot.button->sizeHint().height());
    slot.button->show();
    offset += kGap + buttonWidth;
  }

  // Stays at least 1 even when the buttons fill the bar, so the text is never measured against a
  // zero or negative width.
  const int messageWidth = std::max(1, barWidth - offset - kMessageLeft);
  const int textHeight = std::max(
      kMinTextHeight, lblMessage->fontMetrics()
                          .boundingRect(QRect(0, 0, messageWidth, INT_MAX), Qt::AlignLeft | Qt::TextWordWrap,
                                        lblMessage->text())
                          .height());
  // The shortest text area, 30, gives a bar 52 high: the label runs from 13 to 45 and the icon
  // sits at 17.
  const int barHeight = textHeight + 2 * kGap + 10;
  resize(barWidth, barHeight);
  shapeHighlightbar->setGeometry(0, 0, barWidth, kStripHeight);
  // The label in the middle of what the strip leaves, the icon beside it.
  const int labelTop = kStripHeight + kGap;
  lblMessage->setGeometry(kMessageLeft, labelTop, messageWidth, textHeight + 2);
  imgIcon->move(kIconLeft, labelTop + (textHeight + 2 - kIconSize) / 2);
  for (QWidget* button : {static_cast<QWidget*>(sbBarClose), static_cast<QWidget*>(btnDefault),
                          static_cast<QWidget*>(btnSettings), static_cast<QWidget*>(btnCancel)})
    button->move(button->x(), barHeight - button->height() - kGap);
}

void TAppNotificationBar::UpdateColors() {
  // Read from the form, because the bar's own palette is overwritten here and no longer holds the
  // original colours.
  const QPalette source = fForm != nullptr ? fForm->palette() : QApplication::palette();
  QPalette bar = palette();
  bar.setColor(QPalette::Window, source.color(QPalette::Highlight));
  setPalette(bar);
  QPalette text = lblMessage->palette();
  text.setColor(QPalette::WindowText, source.color(QPalette::HighlightedText));
  lblMessage->setPalette(text);
  QPalette strip = shapeHighlightbar->palette();
  strip.setColor(QPalette::Window, source.color(fHover ? QPalette::Light : QPalette::Button));
  shapeHighlightbar->setPalette(strip);
  update();
}

void TAppNotificationBar::Report(TAppNotificationButton aButton) {
  // The manager may close the notification and show the next one: nothing
  // of the old one is touched afterwards.
  if (desktop::TAppNotification* notification = fActive; notification != nullptr)
    notification->Manager().NotificationClicked(notification, aButton);
}

// A click beside the buttons counts if the notification offers nbBar, or if it has a default
// button and no RawEvent. Both cases are reported as nbBar, not as nbDefault.
void TAppNotificationBar::BarClicked() {
  if (fActive == nullptr)
    return;
  const desktop::TAppNotificationButtons buttons = fActive->Buttons;
  if ((buttons & ButtonBit(desktop::nbBar)) != 0 ||
      ((buttons & ButtonBit(desktop::nbDefault)) != 0 && !fActive->RawEvent))
    Report(desktop::nbBar);
}

bool TAppNotificationBar::eventFilter(QObject* aWatched, QEvent* aEvent) {
  if (aWatched == fForm) {
    switch (aEvent->type()) {
      case QEvent::Resize:
        // A hidden bar with an active notification is placed too, so its geometry already fits
        // when it is shown again.
        if (isVisible() || fActive != nullptr)
          Place();
        break;
      case QEvent::PaletteChange:
      case QEvent::StyleChange: UpdateColors(); break;
      default: break;
    }
  }
  // The form's events are only observed; the form still handles them itself.
  return QFrame::eventFilter(aWatched, aEvent);
}

void TAppNotificationBar::paintEvent(QPaintEvent* aEvent) {
  QFrame::paintEvent(aEvent);
  // The frame shape over the whole bar, in the bar's own colour.
  QPainter painter(this);
  // A pen 2 wide is centred on its line, so the rectangle is drawn 1 inside the edge to keep the
  // outline from being cut off.
  QPen pen(palette().color(QPalette::Window));
  pen.setWidth(2);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(rect().adjusted(1, 1, -1, -1));
}

void TAppNotificationBar::mousePressEvent(QMouseEvent* aEvent) {
  if (aEvent->button() == Qt::LeftButton)
    fMouseIsDown = true;
  // Accepted for the other mouse buttons as well, so that the press does not travel on to the
  // form.
  aEvent->accept();
}

void TAppNotificationBar::mouseReleaseEvent(QMouseEvent* aEvent) {
  // Cleared on release of whichever button, so a click needs a left press and a left release
  // inside the bar with no other release between them. BarClicked comes last because it may change
  // the active notification.
  const bool wasDown = std::exchange(fMouseIsDown, false);
  aEvent->accept();
  if (wasDown && aEvent->button() == Qt::LeftButton && rect().contains(aEvent->position().toPoint()))
    BarClicked();
}

void TAppNotificationBar::enterEvent(QEnterEvent* aEvent) {
  QFrame::enterEvent(aEvent);
  fHover = true;
  UpdateColors();
}

void TAppNotificationBar::leaveEvent(QEvent* aEvent) {
  QFrame::leaveEvent(aEvent);
  fHover = false;
  // Leaving the bar also drops a pending press, so a later release does not complete it.
  fMouseIsDown = false;
  UpdateColors();
}

} // namespace qv::frames
