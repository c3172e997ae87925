// The colour button: OnChange only for a new value and never while the form
// is read, the Default item checked exactly for the default colour, the
// palette and the colour dialog choosing the active colour, the swatch's
// insets at 96 and 144 pixels per inch and its disabled blend, and the
// runtime's colour values with system colours among them.
#include "desktop/vcl/qvcsptbxcolorbutton.h"

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QMenu>
#include <QPalette>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace qv::vcl {
namespace {

TEST(ColorButton, ChangesFireOnlyForNewValuesOutsideTheFormsReading) {
  TSpTBXColorButton button;
  int changes = 0;
  button.OnChange = [&] { ++changes; };
  EXPECT_EQ(button.ColorActive(), clBlack);
  EXPECT_EQ(button.size(), QSize(43, 21));
  EXPECT_TRUE(button.btnColorDefault->isChecked());

  button.SetColorActive(clBlack);
  EXPECT_EQ(changes, 0);
  button.SetColorActive(0x0000FF);
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(button.btnColorDefault->isChecked());

  // "Default" when the default is active already: nothing.
  button.SetColorDefault(0x0000FF);
  EXPECT_TRUE(button.btnColorDefault->isChecked());
  button.btnColorDefault->trigger();
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(button.btnColorDefault->isChecked());
  // "Default" after another colour: back to it.
  button.SetColorActive(0x00FF00);
  button.btnColorDefault->trigger();
  EXPECT_EQ(button.ColorActive(), 0x0000FFu);
  EXPECT_EQ(changes, 3);

  // While the form is read: stored, no event.
  button.SetLoading(true);
  button.SetColorActive(clWindow);
  button.SetLoading(false);
  EXPECT_EQ(button.ColorActive(), clWindow);
  EXPECT_EQ(changes, 3);

  // A palette cell chooses its colour.
  auto* white = button.btnColorPalette->findChild<QToolButton*>("cell39");
  ASSERT_NE(white, nullptr);
  white->click();
  EXPECT_EQ(button.ColorActive(), clWhite);
  EXPECT_EQ(changes, 4);
  EXPECT_TRUE(white->isChecked());
}

TEST(ColorButton, MoreColorsTakesTheDialogsColour) {
  TSpTBXColorButton button;
  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    dialog->setCurrentColor(QColor(0x12, 0x34, 0x56));
    dialog->accept();
  });
  button.btnColorMore->trigger();
  EXPECT_EQ(button.ColorActive(), 0x563412u);
}

TEST(ColorButton, SwatchAndColourValues) {
  const QRect content(0, 0, 43, 21);
  EXPECT_EQ(TSpTBXColorButton::SwatchRect(content, 96), QRect(QPoint(6, 5), QPoint(42 - 6 - 10, 20 - 5)));
  // 144 pixels per inch: 9 and 7.5 rounded away from zero, the gap 15.
  EXPECT_EQ(TSpTBXColorButton::SwatchRect(content, 144), QRect(QPoint(9, 8), QPoint(42 - 9 - 15, 20 - 8)));

  EXPECT_EQ(TSpTBXColorButton::SwatchColor(0x0000FF, true), QColor(255, 0, 0));
  const QColor face = QApplication::palette().color(QPalette::Button);
  const QColor disabled = TSpTBXColorButton::SwatchColor(0x0000FF, false);
  EXPECT_EQ(disabled.red(), (255 * 96 + face.red() * 160) / 256);
  EXPECT_EQ(disabled.green(), face.green() * 160 / 256);

  EXPECT_EQ(ColorToQColor(0x00563412), QColor(0x12, 0x34, 0x56));
  EXPECT_EQ(QColorToColor(QColor(0x12, 0x34, 0x56)), 0x00563412u);
  EXPECT_EQ(ColorToQColor(clWindow), QApplication::palette().color(QPalette::Base));
  EXPECT_EQ(ColorToQColor(clBtnFace), face);
  // A system colour the palette has no role for: the classic table.
  EXPECT_EQ(ColorToQColor(0xFF000001), QColor(0, 0, 0));
}

} // namespace
} // namespace qv::vcl
