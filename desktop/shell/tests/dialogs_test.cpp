// The warning dialog's size for its message, its buttons and the "Don't
// show this warning again" box; the resizable base of the list windows.
#include "desktop/shell/dialogs/sizedialog.h"
#include "desktop/shell/dialogs/warning.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace qv::dialogs {
namespace {
namespace dialogs_test {

// Repeats a 33-character sentence 40 times, 1320 characters without a line break, so the label can
// only grow by wrapping between words.
std::string LongMessage() {
  std::string text;
  for (int i = 0; i < 40; ++i)
    text += "The font could not be activated. ";
  return text;
}

// Plays the user on the next shown warning dialog.
void OnWarningShown(std::function<void(TWarningDialog&)> aPlay) {
  // A zero timer fires when an event loop next runs, so this must be armed before the call that
  // shows the dialog and waits for its answer. aPlay is captured by copy because the function
  // returns before the timer fires.
  QTimer::singleShot(0, [aPlay] {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<TWarningDialog*>(widget); dialog != nullptr && dialog->isVisible()) {
        aPlay(*dialog);
        return;
      }
    ADD_FAILURE() << "no warning dialog shown";
  });
}

TEST(WarningDialog, HeightFollowsTheMessageFromAFloorOf150) {
  struct Case {
    const char* name;
    std::string message;
    bool grows;
  };
  for (const Case& c : {Case{"one line", "Delete the font?", false}, Case{"empty", "", false},
                        Case{"long", LongMessage(), true}}) {
    SCOPED_TRACE(c.name);
    TWarningDialog dialog;
    EXPECT_EQ(dialog.MessageString, "Warning message");
    EXPECT_EQ(dialog.DlgType, mtWarning);
    // Taken with the default message before FitMessage runs; it is the baseline that the growth of
    // a long message is measured against.
    const int oneLine = dialog.lblMessage->height();
    dialog.MessageString = c.message;
    dialog.FitMessage();
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.width(), 468);
    // The client area as drawn.
    const QPixmap shot = dialog.grab();
    // grab() returns a pixmap in device pixels, so its size is divided by the screen's scale
    // before it is compared with the dialog's.
    EXPECT_EQ(shot.deviceIndependentSize().toSize(), dialog.size());
    if (!c.grows) {
      EXPECT_EQ(dialog.height(), 150);
    } else {
      const int extra = dialog.lblMessage->height() - oneLine;
      EXPECT_GT(extra, 0);
      // The dialog grows by exactly what the label gained: a label 100 pixels taller needs a
      // dialog 250 high.
      EXPECT_EQ(dialog.height(), 150 + extra);
      // The buttons stay at the bottom, below the whole message.
      EXPECT_GT(dialog.pnlBottom->y(), dialog.lblMessage->geometry().bottom());
      // QRect::bottom() is the last row inside the rectangle, top + height - 1, hence the + 1 to
      // compare it with a height.
      EXPECT_EQ(dialog.pnlBottom->geometry().bottom() + 1, dialog.height());
    }
    // Fitting again changes nothing.
    const int height = dialog.height();
    // Would fail if FitMessage added the label's growth to the current height instead of working
    // it out from the floor.
    dialog.FitMessage();
    EXPECT_EQ(dialog.height(), height);
  }
}

TEST(WarningDialog, ButtonsEitherSideOfTheMiddleOrOneCentredOk) {
  struct Case {
    bool yesNo;
    const char* yesText;
  };
  for (const Case c : {Case{true, "&Yes"}, Case{false, "OK"}}) {
    SCOPED_TRACE(c.yesNo);
    TWarningDialog dialog;
    dialog.SetYesNo(c.yesNo);
    dialog.FitMessage();
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const int middle = dialog.width() / 2;
    // A widget's own geometry is relative to its parent, so the corner is mapped into the dialog's
    // coordinates before it is compared with the middle.
    const QRect yes(dialog.btnYes->mapTo(&dialog, QPoint(0, 0)), dialog.btnYes->size());
    EXPECT_EQ(dialog.btnYes->text().toStdString(), c.yesText);
    EXPECT_TRUE(dialog.btnYes->isDefault());
    // isVisible() is also false for a child of a window not yet shown, so this is asked only after
    // the dialog is exposed.
    EXPECT_EQ(dialog.btnNo->isVisible(), c.yesNo);
    // The OK-only form keeps the check box.
    EXPECT_TRUE(dialog.cbDontShowAgain->isVisible());
    EXPECT_EQ(dialog.cbDontShowAgain->text().toStdString(), "Don't show this warning again");
    if (c.yesNo) {
      // Four pixels on each side of the middle: at a width of 468 the middle is 234, Yes ends at
      // 230 and No starts at 238.
      EXPECT_EQ(yes.right() + 1, middle - 4);
      EXPECT_EQ(dialog.btnNo->mapTo(&dialog, QPoint(0, 0)).x(), middle + 4);
      EXPECT_EQ(dialog.btnNo->text().toStdString(), "&No");
    } else {
      // Compares the margins left and right of the button. One pixel of difference is allowed
      // because an odd remainder cannot be halved: 393 free pixels split into 196 and 197.
      EXPECT_LE(std::abs(yes.left() - (dialog.width() - yes.right() - 1)), 1);
    }
  }
}

TEST(WarningDialog, TickingTheBoxTakesAwayNo) {
  TWarningDialog dialog;
  dialog.FitMessage();
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  // The box starts unticked and each click toggles it. The sequence shows that No comes back on
  // unticking, and it must end ticked for the Escape check below.
  for (const bool ticked : {true, false, true}) {
    // A check box reacts to clicks on its indicator and text, not on empty space after them, so
    // the click goes near the left edge instead of the widget's centre.
    QTest::mouseClick(dialog.cbDontShowAgain, Qt::LeftButton, {}, QPoint(6, dialog.cbDontShowAgain->height() / 2));
    ASSERT_EQ(dialog.cbDontShowAgain->isChecked(), ticked);
    EXPECT_EQ(dialog.btnNo->isEnabled(), !ticked);
  }
  // Ticked, Escape does not answer No either.
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.ModalResult(), mrNone);
}

TEST(WarningDialog, ShowWarningDialogAnswers) {
  struct Case {
    const char* name;
    bool yesNo;
    bool tick;
    const char* press;  // "yes", "no" or "escape"
    int modalResult;
    bool showAgain;
  };
  // The tick changes only ShowAgain, never the answer. OK is the Yes button under another text and
  // so gives mrYes. There is no "ticked no" row because ticking disables No.
  const Case cases[] = {
      {"yes", true, false, "yes", mrYes, true},
      {"ticked yes", true, true, "yes", mrYes, false},
      {"no", true, false, "no", mrNo, true},
      {"escape", true, false, "escape", mrNo, true},
      {"ok", false, false, "yes", mrYes, true},
      {"ticked ok", false, true, "yes", mrYes, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Armed before ShowWarningDialog, which returns only once the dialog is answered. Capturing c
    // by reference is fine because the handler runs within this iteration.
    OnWarningShown([&c](TWarningDialog& aDialog) {
      EXPECT_EQ(aDialog.windowTitle().toStdString(), "Delete fonts");
      // The call below passes "\r\n" and the label must hold "\n"; the tags must arrive as typed,
      // which the plain text format keeps from being rendered.
      EXPECT_EQ(aDialog.lblMessage->text().toStdString(), "Delete <b>3</b> fonts?\nThey go to the trash.");
      EXPECT_EQ(aDialog.lblMessage->textFormat(), Qt::PlainText);
      if (c.tick)
        aDialog.cbDontShowAgain->setChecked(true);
      if (std::string(c.press) == "yes")
        QTest::mouseClick(aDialog.btnYes, Qt::LeftButton);
      else if (std::string(c.press) == "no")
        QTest::mouseClick(aDialog.btnNo, Qt::LeftButton);
      else
        QTest::keyClick(&aDialog, Qt::Key_Escape);
    });
    TWarningDialogResult result;
    ShowWarningDialog(nullptr, "Delete fonts", "Delete <b>3</b> fonts?\r\nThey go to the trash.", mtConfirmation,
                      -1, c.yesNo, result);
    EXPECT_EQ(result.ModalResult, c.modalResult);
    EXPECT_EQ(result.ShowAgain, c.showAgain);
  }
}

TEST(WarningDialog, IconAndBeepFollowTheTypes) {
  struct Case {
    TMsgDlgType type;
    bool icon;
    int beep;
  };
  // The beep value decides independently of the type: -1 is silent, while 0 is a beep like the
  // other values from 0 up. mtCustom is the one type here without an icon.
  for (const Case c : {Case{mtWarning, true, 0x30}, Case{mtError, true, -1}, Case{mtInformation, true, 0},
                       Case{mtConfirmation, true, -1}, Case{mtCustom, false, 0x10}}) {
    SCOPED_TRACE(static_cast<int>(c.type));
    // The counter runs on from case to case, so only the difference across showing the dialog
    // counts.
    const int beepsBefore = WarningBeepsForTesting();
    TWarningDialog dialog;
    dialog.DlgType = c.type;
    dialog.MessageBeepType = c.beep;
    dialog.FitMessage();
    EXPECT_EQ(!dialog.imIcon->pixmap().isNull(), c.icon);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(WarningBeepsForTesting() - beepsBefore, c.beep >= 0 ? 1 : 0);
  }
}

// Takes over the base's constructors and makes ClientArea callable from the test.
class ListWindow : public TAbstractSizeDialog {
public:
  using TAbstractSizeDialog::TAbstractSizeDialog;
  using TAbstractSizeDialog::ClientArea;
};

TEST(AbstractSizeDialog, ResizableWithAFloorAStatusTextAndNoIcon) {
  QMainWindow main;
  main.setGeometry(100, 80, 1000, 700);
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  ListWindow window(&main);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(window.size(), QSize(684, 362));
  EXPECT_EQ(window.minimumSize(), QSize(684, 362));
  // QWIDGETSIZE_MAX is Qt's value for no upper limit, so the window can be enlarged freely.
  EXPECT_EQ(window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
  EXPECT_EQ(window.sbStatusBarLabel->text().toStdString(), "...");
  EXPECT_EQ(window.sbStatusBar->geometry().bottom() + 1, window.height());
  EXPECT_EQ(window.ClientArea()->geometry().bottom() + 1, window.sbStatusBar->y());
  const Qt::WindowFlags flags = window.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  // No picture: the window's icon is fully transparent.
  const QImage icon = window.windowIcon().pixmap(16, 16).toImage();
  // A null image has no pixels, and the loop below would then pass without checking anything.
  ASSERT_FALSE(icon.isNull());
  bool transparent = true;
  for (int y = 0; y < icon.height(); ++y)
    for (int x = 0; x < icon.width(); ++x)
      transparent = transparent && qAlpha(icon.pixel(x, y)) == 0;
  EXPECT_TRUE(transparent);
  EXPECT_EQ(window.font().family().toStdString(), "Tahoma");
  // pointSize() is -1 for a font sized in pixels, so this also pins that the size was set in
  // points.
  EXPECT_EQ(window.font().pointSize(), 8);
  // Centred on the main window.
  EXPECT_LE((window.geometry().center() - main.geometry().center()).manhattanLength(), 2);
  window.resize(900, 500);
  EXPECT_EQ(window.size(), QSize(900, 500));
  // Qt clamps a resize to the minimum size, so 300 by 200 ends at 684 by 362.
  window.resize(300, 200);
  EXPECT_EQ(window.size(), QSize(684, 362));
}

} // namespace dialogs_test
} // namespace
} // namespace qv::dialogs
