#pragma once
// The bar across the top of the main window's work area, just below the
// docks, that shows the notification manager's active notification: its
// message, its style's icon and up to three buttons and a close button.
// Every click goes back to the manager, which decides what it means.
#include "desktop/client/utils/appnotifications.h"

#include <QFrame>

#include <array>
#include <functional>

class QLabel;
class QPushButton;
class QToolButton;

namespace qv::frames {

// A picture of the program's icon list by image index, aSize logical
// pixels square, for a device pixel ratio.
using TNotificationIconSource = std::function<QPixmap(int aImageIndex, int aSize, qreal aDevicePixelRatio)>;

// The style's own message icons for the four style pictures (info, success,
// warning, error); a null picture for any other index.
QPixmap StandardNotificationIcon(int aImageIndex, int aSize, qreal aDevicePixelRatio);

struct TNotificationBarTheme {
  // The icon list's image per notification style, by style.
  std::array<int, 4> IconIndex{116, 117, 118, 119};
};

class TAppNotificationBar : public QFrame {
  Q_OBJECT

public:
  // Parents the bar on aForm, below aDockControl (a control of the form or
  // none), and follows the form's size from then on.
  TAppNotificationBar(QWidget* aDockControl, QWidget* aForm,
                      TNotificationIconSource aIcons = StandardNotificationIcon);
  ~TAppNotificationBar() override;

  // None hides the bar; a notification is shown, laid out and placed.
  void SetActiveNotification(desktop::TAppNotification* aNotification);
  desktop::TAppNotification* Active() const { return fActive; }
  // Places the bar below the dock control, centred in the form.
  void Place();
  // The bar's width in a form that wide.
  static int WidthFor(int aFormWidth);

  QWidget* shapeHighlightbar;
  QLabel* imgIcon;
  QLabel* lblMessage;
  QToolButton* sbBarClose;
  QPushButton* btnDefault;
  QPushButton* btnSettings;
  QPushButton* btnCancel;

  static constexpr int kIconSize = 24;
  static constexpr int kMessageLeft = 40;
  static constexpr int kStripHeight = 7;
  static constexpr int kMinTextHeight = 30;

protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;
  void paintEvent(QPaintEvent* aEvent) override;
  void mousePressEvent(QMouseEvent* aEvent) override;
  void mouseReleaseEvent(QMouseEvent* aEvent) override;
  void enterEvent(QEnterEvent* aEvent) override;
  void leaveEvent(QEvent* aEvent) override;

private:
  void LayoutContents();
  void UpdateColors();
  void Report(desktop::TAppNotificationButton aButton);
  void BarClicked();

  QWidget* fForm;
  QWidget* fDockControl;
  desktop::TAppNotification* fActive = nullptr;
  bool fMouseIsDown = false;
  bool fHover = false;
  TNotificationBarTheme fTheme;
  TNotificationIconSource fIcons;
};

} // namespace qv::frames
