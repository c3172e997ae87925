// The notification bar in a form: its width and place, the order and widths
// of its buttons, its height for the message, and the clicks it reports to
// the notification manager.
#include "desktop/shell/frames/notificationbar.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qv::frames {
namespace {
namespace notificationbar_test {

using desktop::ButtonBit;
using desktop::TAppNotification;
using desktop::TAppNotificationButton;
using desktop::TAppNotificationButtons;

// The bar's expected y in the width test is this value, because the fixture's dock strip starts at
// y 0 and the bar sits directly under it.
constexpr int kDockHeight = 40;

// Bound as a notification's OnClick. It keeps the reported buttons in order, so a test can compare
// the whole sequence and also notice a click reported twice or not at all.
struct ClickRecorder {
  std::vector<TAppNotificationButton> clicks;
  // Copied into aClose on each click: false leaves the notification open after the click, true has
  // it closed and the next one shown.
  bool close = false;
  void Clicked(TAppNotification*, TAppNotificationButton aButton, bool& aClose) {
    clicks.push_back(aButton);
    aClose = close;
  }
};

// A shown form with a dock strip along its top and the bar under it.
struct BarFixture {
  explicit BarFixture(int aFormWidth = 1300) {
    form.resize(aFormWidth, 700);
    // Window and Highlight get fixed, clearly different colours, so that BandInGrab can tell the
    // bar from the form behind it whatever the desktop theme is.
    QPalette palette = form.palette();
    palette.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
    palette.setColor(QPalette::Highlight, QColor(0x30, 0x60, 0xC0));
    form.setPalette(palette);
    form.setAutoFillBackground(true);
    dock = new QWidget(&form);
    dock->setGeometry(0, 0, aFormWidth, kDockHeight);
    bar = std::make_unique<TAppNotificationBar>(dock, &form);
    // Connects the two halves under test: when the manager's active notification changes, the bar
    // is told through SetActiveNotification. It must be bound before the first Show, or the bar
    // would miss that notification.
    manager.SetOnActiveChange(
        desktop::TAppNotificationActiveChange::Of<&TAppNotificationBar::SetActiveNotification>(bar.get()));
    form.show();
    // The bar click test needs the form's native window, and the grabs need a laid-out form, so no
    // test goes on before the window is exposed.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
  }

  // Fills in every field before the notification's own Show, since the bar lays itself out from
  // them at that moment. aRawEvent defaults to true, which keeps nbDefault from making the whole
  // bar clickable in tests that are not about that.
  TAppNotification* Show(TAppNotificationButtons aButtons, const std::string& aMessage = "Fonts were added.",
                         bool aRawEvent = true) {
    TAppNotification* notification = manager.CreateNotification();
    notification->Buttons = aButtons;
    notification->Message = aMessage;
    notification->RawEvent = aRawEvent;
    notification->OnClick = desktop::TAppNotificationClick::Of<&ClickRecorder::Clicked>(&recorder);
    notification->Show();
    return notification;
  }

  // The order of these members matters, as they are destroyed in reverse. The bar goes first and
  // leaves its Qt parent; if the form went first, it would delete the bar as its child and the
  // unique_ptr would delete it again. The recorder outlives the manager, whose notifications point
  // to it.
  ClickRecorder recorder;
  // First in, first out: a notification shown while another is active waits until that one is
  // closed.
  desktop::TAppNotificationManager manager{desktop::nqtFirstInFirstOut};
  QWidget form;
  // Owned by the form as its child, so it is not deleted here.
  QWidget* dock;
  std::unique_ptr<TAppNotificationBar> bar;
};

// The run of bar-coloured pixels across the form, just below the strip.
std::pair<int, int> BandInGrab(BarFixture& aFixture) {
  // The grab is in device pixels while widget geometry is in logical ones. The row is therefore
  // multiplied by the ratio, and the found columns are divided by it.
  const QImage image = aFixture.form.grab().toImage();
  const qreal ratio = image.devicePixelRatio();
  const QColor band = aFixture.form.palette().color(QPalette::Highlight);
  const int y = static_cast<int>((aFixture.bar->y() + TAppNotificationBar::kStripHeight + 3) * ratio);
  int first = -1, last = -1;
  // Keeps the first and last matching columns, so pixels of another colour between them, such as
  // an icon or text, do not split the band.
  for (int x = 0; x < image.width(); ++x)
    if (image.pixelColor(x, y) == band) {
      if (first < 0)
        first = x;
      last = x;
    }
  // The right end is exclusive, so right minus left is the width: columns 90 to 1209 give 90 and
  // 1210, a width of 1120. With no match at ratio 1 the result is -1 and 0, which fits none of the
  // expected widths.
  return {static_cast<int>(first / ratio), static_cast<int>((last + 1) / ratio)};
}

TEST(AppNotificationBar, WidthFollowsTheFormAndTheBarIsCentredBelowTheDocks) {
  struct Case {
    int formWidth;
    int barWidth;
  };
  // The widths follow the smaller of the form's width less 180 and 1200. 1379 gives 1199 and 1380
  // gives 1200, the two sides of the point where the cap takes over.
  for (const Case c : {Case{1300, 1120}, Case{1600, 1200}, Case{1379, 1199}, Case{1380, 1200}, Case{800, 620}}) {
    SCOPED_TRACE(c.formWidth);
    BarFixture fixture(c.formWidth);
    fixture.Show(ButtonBit(desktop::nbDefault) | ButtonBit(desktop::nbCancel));
    ASSERT_TRUE(fixture.bar->isVisible());
    // The height is taken from the bar itself, so this checks x, y and width;
    // HeightFollowsTheWrappedMessage covers the height.
    EXPECT_EQ(fixture.bar->geometry(),
              QRect((c.formWidth - c.barWidth) / 2, kDockHeight, c.barWidth, fixture.bar->height()));
    // What the form shows: one band of the bar's colour, centred.
    const auto [left, right] = BandInGrab(fixture);
    EXPECT_EQ(right - left, c.barWidth);
    EXPECT_EQ(left, (c.formWidth - c.barWidth) / 2);
  }
}

TEST(AppNotificationBar, FollowsTheFormsResizeWhileShown) {
  BarFixture fixture(1600);
  fixture.Show(ButtonBit(desktop::nbClose));
  // No events are processed between the resize and the checks, so the bar has to follow within the
  // resize call. At 1300 it is 1120 wide with x 90; at 1700 it is capped at 1200 with x 250.
  fixture.form.resize(1300, 700);
  EXPECT_EQ(fixture.bar->geometry().x(), 90);
  EXPECT_EQ(fixture.bar->width(), 1120);
  fixture.form.resize(1700, 700);
  EXPECT_EQ(fixture.bar->geometry().x(), 250);
  EXPECT_EQ(fixture.bar->width(), 1200);
}

TEST(AppNotificationBar, ButtonsRunFromTheRightAndTheMessageTakesTheRest) {
  struct Case {
    const char* name;
    TAppNotificationButtons buttons;
    std::string settingText;
    std::vector<std::string> rightToLeft;  // object names of the shown controls
  };
  const TAppNotificationButtons all = ButtonBit(desktop::nbDefault) | ButtonBit(desktop::nbSettings) |
                                      ButtonBit(desktop::nbCancel) | ButtonBit(desktop::nbClose);
  const Case cases[] = {
      {"default and cancel", ButtonBit(desktop::nbDefault) | ButtonBit(desktop::nbCancel), "Settings",
       {"btnCancel", "btnDefault"}},
      {"all", all, "Settings", {"sbBarClose", "btnCancel", "btnSettings", "btnDefault"}},
      {"long caption", all, "Open the font folder settings now", {"sbBarClose", "btnCancel", "btnSettings", "btnDefault"}},
      {"close only", ButtonBit(desktop::nbClose), "Settings", {"sbBarClose"}},
      {"none", 0, "Settings", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BarFixture fixture;
    // Built by hand because SettingText must be set before Show and the fixture's helper does not
    // take it.
    TAppNotification* notification = fixture.manager.CreateNotification();
    notification->Buttons = c.buttons;
    notification->Message = "Fonts were added.";
    notification->SettingText = c.settingText;
    notification->Show();
    TAppNotificationBar& bar = *fixture.bar;

    std::vector<std::string> shown;
    // Visibility is collected in a fixed right-to-left order, so this comparison tells which
    // controls are shown; the loop below proves where they stand.
    for (QWidget* control : {static_cast<QWidget*>(bar.sbBarClose), static_cast<QWidget*>(bar.btnCancel),
                             static_cast<QWidget*>(bar.btnSettings), static_cast<QWidget*>(bar.btnDefault)})
      if (control->isVisible())
        shown.push_back(control->objectName().toStdString());
    EXPECT_EQ(shown, c.rightToLeft);

    // Walks leftwards from 6 pixels inside the bar. In a bar 1120 wide the first control ends at
    // 1114; if it is 72 wide it starts at 1042, and the next must end at 1036.
    int rightEdge = bar.width() - 6;
    for (const std::string& name : c.rightToLeft) {
      auto* control = bar.findChild<QWidget*>(QString::fromStdString(name));
      // QRect::right() is x + width - 1, hence the added 1 here and in the checks below.
      EXPECT_EQ(control->geometry().right() + 1, rightEdge) << name;
      EXPECT_EQ(control->y(), bar.height() - control->height() - 6) << name;
      // The caption rule applies to push buttons: the text's width plus 16, but at least 72. A
      // control of another class skips it.
      if (auto* button = qobject_cast<QPushButton*>(control)) {
        EXPECT_EQ(button->width(), std::max(72, button->fontMetrics().horizontalAdvance(button->text()) + 16))
            << name;
      }
      rightEdge = control->x() - 6;
    }
    EXPECT_EQ(bar.lblMessage->x(), 40);
    // After the loop rightEdge lies 6 pixels left of the leftmost shown button, or 6 inside the
    // bar when there is none, and the message must reach exactly that far.
    EXPECT_EQ(bar.lblMessage->geometry().right() + 1, rightEdge);
    // Makes sure the long caption really exceeds the minimum, so that the text-width side of the
    // rule above is exercised.
    if (c.settingText != "Settings") {
      EXPECT_GT(bar.btnSettings->width(), 72);
    }
    EXPECT_TRUE(bar.btnDefault->font().bold());
    if ((c.buttons & ButtonBit(desktop::nbCancel)) != 0) {
      EXPECT_EQ(bar.btnCancel->text().toStdString(), "Cancel");
    }
  }
}

TEST(AppNotificationBar, HeightFollowsTheWrappedMessage) {
  BarFixture fixture;
  TAppNotificationBar& bar = *fixture.bar;
  const TAppNotificationButtons buttons = ButtonBit(desktop::nbDefault) | ButtonBit(desktop::nbCancel);

  // One line keeps the minimum text height.
  TAppNotification* shortOne = fixture.Show(buttons, "Done.");
  // The minimum text height of 30 plus 22 gives 52. The label is 2 pixels higher than the text
  // height, so 32.
  EXPECT_EQ(bar.height(), 30 + 2 * 6 + 10);
  EXPECT_EQ(bar.lblMessage->height(), 32);
  // The queue is first in, first out, so the long message would not be shown while this one is
  // still active.
  fixture.manager.CloseNotification(shortOne);
  EXPECT_FALSE(bar.isVisible());

  std::string longText;
  for (int i = 0; i < 60; ++i)
    longText += "The font folder was scanned again. ";
  fixture.Show(buttons, longText);
  // Measured with the label's own font and width, so the expectation holds for whatever font the
  // machine has. The height of 100000 just leaves room for the wrapped lines.
  const int textHeight =
      bar.lblMessage->fontMetrics()
          .boundingRect(QRect(0, 0, bar.lblMessage->width(), 100000), Qt::AlignLeft | Qt::TextWordWrap,
                        bar.lblMessage->text())
          .height();
  // Guards the next two checks: at 30 or less they would not tell a grown bar from the minimum
  // one.
  EXPECT_GT(textHeight, 30);
  EXPECT_EQ(bar.height(), textHeight + 22);
  EXPECT_EQ(bar.lblMessage->height(), textHeight + 2);
  // The buttons stay at the bottom of the grown bar.
  EXPECT_EQ(bar.btnCancel->geometry().bottom() + 1, bar.height() - 6);
}

TEST(AppNotificationBar, ButtonsReportTheirClicks) {
  struct Case {
    const char* control;
    TAppNotificationButton reported;
  };
  const TAppNotificationButtons all = ButtonBit(desktop::nbDefault) | ButtonBit(desktop::nbSettings) |
                                      ButtonBit(desktop::nbCancel) | ButtonBit(desktop::nbClose);
  for (const Case c : {Case{"btnDefault", desktop::nbDefault}, Case{"btnSettings", desktop::nbSettings},
                       Case{"btnCancel", desktop::nbCancel}, Case{"sbBarClose", desktop::nbClose}}) {
    SCOPED_TRACE(c.control);
    BarFixture fixture;
    fixture.Show(all);
    auto* control = fixture.bar->findChild<QWidget*>(c.control);
    QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
    // Comparing the whole list also fails if the click is reported a second time, for example by
    // the bar under the button.
    EXPECT_EQ(fixture.recorder.clicks, std::vector<TAppNotificationButton>{c.reported});
  }
}

TEST(AppNotificationBar, ABarClickNeedsPressAndReleaseOnTheBar) {
  struct Case {
    const char* name;
    const char* pressOn;  // object name inside the bar; empty for the bar
    bool releaseInside;
    TAppNotificationButtons buttons;
    bool rawEvent;
    // Empty when the press and release must not count as a click.
    std::vector<TAppNotificationButton> reported;
  };
  const TAppNotificationButtons withBar = ButtonBit(desktop::nbBar) | ButtonBit(desktop::nbCancel);
  const TAppNotificationButtons withDefault = ButtonBit(desktop::nbDefault) | ButtonBit(desktop::nbCancel);
  const Case cases[] = {
      {"message, released inside", "lblMessage", true, withBar, true, {desktop::nbBar}},
      {"message, released outside", "lblMessage", false, withBar, true, {}},
      {"strip", "shapeHighlightbar", true, withBar, true, {desktop::nbBar}},
      {"icon", "imgIcon", true, withBar, true, {desktop::nbBar}},
      {"frame, released outside", "", false, withBar, true, {}},
      // Without nbBar the default button's flag makes the bar clickable,
      // except for raw events; the manager reads it as the default button.
      {"default, not raw", "lblMessage", true, withDefault, false, {desktop::nbDefault}},
      {"default, raw", "lblMessage", true, withDefault, true, {}},
      {"neither", "lblMessage", true, ButtonBit(desktop::nbCancel), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BarFixture fixture;
    fixture.Show(c.buttons, "Fonts were added.", c.rawEvent);
    TAppNotificationBar& bar = *fixture.bar;
    // An empty name selects the bar itself, which findChild would not return because it searches
    // the descendants.
    QWidget* target = *c.pressOn ? bar.findChild<QWidget*>(c.pressOn) : static_cast<QWidget*>(&bar);
    ASSERT_NE(target, nullptr);
    // The frame is pressed where no child sits: between the icon and the message.
    const QPoint pressAt = *c.pressOn ? target->rect().center() : QPoint(34, bar.height() / 2);
    // Through the window, as the platform delivers them: the release goes
    // to the widget that took the press, wherever it happens.
    QWindow* window = fixture.form.windowHandle();
    QTest::mousePress(window, Qt::LeftButton, {}, target->mapTo(&fixture.form, pressAt));
    // The inside point, x 20, lies left of the message label, which starts at 40. A press on the
    // message thus ends off the label but still on the bar, and must count. The outside point is
    // 100 pixels below the bar.
    const QPoint releaseAt = c.releaseInside ? bar.mapTo(&fixture.form, QPoint(20, bar.height() / 2))
                                             : QPoint(10, bar.y() + bar.height() + 100);
    QTest::mouseRelease(window, Qt::LeftButton, {}, releaseAt);
    EXPECT_EQ(fixture.recorder.clicks, c.reported);
  }
}

TEST(AppNotificationBar, AClosingClickShowsTheNextNotification) {
  BarFixture fixture;
  // Each click now closes its notification, so the manager moves on to the next one.
  fixture.recorder.close = true;
  const TAppNotificationButtons buttons = ButtonBit(desktop::nbDefault) | ButtonBit(desktop::nbCancel);
  TAppNotification* first = fixture.Show(buttons, "First");
  TAppNotification* second = fixture.Show(buttons, "Second");
  // Showing the second did not displace the first, which stays active until its Cancel click
  // closes it.
  EXPECT_EQ(fixture.bar->Active(), first);
  fixture.bar->btnCancel->click();
  EXPECT_EQ(fixture.bar->Active(), second);
  EXPECT_EQ(fixture.bar->lblMessage->text().toStdString(), "Second");
  fixture.bar->btnDefault->click();
  // With the queue empty the bar is handed no notification and hides itself.
  EXPECT_EQ(fixture.bar->Active(), nullptr);
  EXPECT_FALSE(fixture.bar->isVisible());
  EXPECT_EQ(fixture.manager.Count(), 0u);
  EXPECT_EQ(fixture.recorder.clicks, (std::vector<TAppNotificationButton>{desktop::nbCancel, desktop::nbDefault}));
}

TEST(AppNotificationBar, StylePicturesComeFromTheIconListByStyle) {
  std::vector<int> asked;
  QWidget form;
  form.resize(1300, 600);
  // This picture source stands in for the icon list and notes each index asked for. The picture is
  // made in the requested size, so the 24 by 24 check below also proves which size the bar asks
  // for.
  TAppNotificationBar bar(nullptr, &form, [&](int aIndex, int aSize, qreal) {
    asked.push_back(aIndex);
    QPixmap picture(aSize, aSize);
    picture.fill(Qt::red);
    return picture;
  });
  desktop::TAppNotificationManager manager{desktop::nqtFirstInFirstOut};
  manager.SetOnActiveChange(
      desktop::TAppNotificationActiveChange::Of<&TAppNotificationBar::SetActiveNotification>(&bar));
  for (const auto style : {desktop::nsInfo, desktop::nsSuccess, desktop::nsWarning, desktop::nsError}) {
    TAppNotification* notification = manager.CreateNotification();
    notification->Style = style;
    notification->Show();
    EXPECT_EQ(bar.imgIcon->pixmap().size(), QSize(24, 24));
    // Closed before the next round, since otherwise the next notification would wait in the queue
    // and its style would never be asked for.
    manager.CloseNotification(notification);
  }
  // Exactly four entries: one request for each notification shown, in the order of the styles, and
  // none when one is closed.
  EXPECT_EQ(asked, (std::vector<int>{116, 117, 118, 119}));
  // The stand-in set has a picture for each style and none beyond.
  for (int index = 116; index <= 119; ++index)
    EXPECT_FALSE(StandardNotificationIcon(index, 24, 1.0).isNull()) << index;
  EXPECT_TRUE(StandardNotificationIcon(120, 24, 1.0).isNull());
  // Without a dock control the bar sits at the top.
  EXPECT_EQ(bar.y(), 0);
}

} // namespace notificationbar_test
} // namespace
} // namespace qv::frames
