// The colour drop-down button: its swatch at several densities (a table,
// then the button painted on this program's 96 and 144 PPI screens), the
// disabled blend, the menu's items, and which settings notify: an equal
// value, "Default" on the default colour and values set while the form is
// read fire nothing.
#include "desktop/panels/colorbutton.h"
#include "foundation/utils/colors.h"

#include <QAction>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <vector>

namespace qv::desktop {
namespace {
namespace colorbutton_test {
namespace {

using TSwatch = TSpTBXColorButton::TSwatchRect;

QScreen* ScreenNamed(const QString& aName) {
  for (QScreen* screen : QGuiApplication::screens())
    if (screen->name() == aName)
      return screen;
  return nullptr;
}

TEST(ColorButton, TheSwatchInsetsScaleWithTheDensityRoundedHalfAwayFromZero) {
  struct Case {
    int ppi, dx, dy, gap;
  };
  // 6, 5 and 10 pixels at 96 PPI; 7.5 rounds to 8, 12.5 to 13, 17.5 to 18.
  const Case cases[] = {{96, 6, 5, 10},   {120, 8, 6, 13},  {144, 9, 8, 15},
                        {168, 11, 9, 18}, {192, 12, 10, 20}, {288, 18, 15, 30}};
  const QRect content(3, 4, 100, 40);
  for (const Case& c : cases) {
    const TSwatch r = TSpTBXColorButton::SwatchRect(content, c.ppi);
    EXPECT_EQ(r, (TSwatch{3 + c.dx, 4 + c.dy, 103 - c.dx - c.gap, 44 - c.dy})) << c.ppi;
  }
}

TEST(ColorButton, DisabledTheSwatchBlendsWithTheButtonFace) {
  // The button face of the colour table is RGB(240,240,240).
  const std::uint32_t face = ResolveColor(0xFF00000F);
  ASSERT_EQ(face, 0x00F0F0F0u);
  EXPECT_EQ(TSpTBXColorButton::SwatchColor(0x000000FF, true), 0x000000FFu);
  // Red: (255 × 96 + 240 × 160) / 256 = 245, the others 240 × 160 / 256 = 150.
  EXPECT_EQ(TSpTBXColorButton::SwatchColor(0x000000FF, false), 0x009696F5u);
  // A system colour is resolved first: the window text is black.
  EXPECT_EQ(TSpTBXColorButton::SwatchColor(0xFF000008, true), 0u);
}

TEST(ColorButton, PaintedAtEachScreensDensity) {
  for (const char* name : {"left", "right"}) {
    QScreen* screen = ScreenNamed(name);
    ASSERT_NE(screen, nullptr) << name;
    QWidget window;
    window.setScreen(screen);
    window.move(screen->geometry().topLeft() + QPoint(20, 20));
    window.resize(200, 100);
    auto* button = new TSpTBXColorButton(&window);
    const int ppi = button->PPI();
    EXPECT_EQ(ppi, std::string(name) == "left" ? 96 : 144);
    // 43 × 21 at 96 PPI.
    EXPECT_EQ(button->size(), std::string(name) == "left" ? QSize(43, 21) : QSize(65, 32));
    button->SetColorActive(0x0000FF00);  // green
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QImage shot = button->grab().toImage();
    const int dx = ppi == 96 ? 6 : 9, dy = ppi == 96 ? 5 : 8, gap = ppi == 96 ? 10 : 15;
    const int right = button->width() - dx - gap - 1, bottom = button->height() - dy - 1;
    // The frame on the swatch's edges, the colour inside, the button outside.
    for (const QPoint frame : {QPoint(dx, dy), QPoint(right, dy), QPoint(dx, bottom), QPoint(right, bottom)})
      EXPECT_EQ(shot.pixelColor(frame), QColor(172, 168, 153)) << name << " " << frame.x() << "," << frame.y();
    EXPECT_EQ(shot.pixelColor(dx + 1, dy + 1), QColor(0, 255, 0)) << name;
    EXPECT_EQ(shot.pixelColor(right - 1, bottom - 1), QColor(0, 255, 0)) << name;
    EXPECT_NE(shot.pixelColor(right + 1, dy + 1), QColor(0, 255, 0)) << name;
    EXPECT_NE(shot.pixelColor(dx - 1, dy + 1), QColor(172, 168, 153)) << name;
    EXPECT_NE(shot.pixelColor(dx + 1, dy - 1), QColor(172, 168, 153)) << name;
    // Disabled, the blend fills it.
    button->setEnabled(false);
    EXPECT_EQ(button->grab().toImage().pixelColor(dx + 1, dy + 1), QColor(150, 245, 150)) << name;
  }
}

TEST(ColorButton, TheMenuAndWhatNotifies) {
  TSpTBXColorButton button;
  EXPECT_EQ(button.ColorActive(), 0u);
  EXPECT_EQ(button.ColorDefault(), 0u);
  EXPECT_TRUE(button.text().isEmpty());
  ASSERT_EQ(button.menu(), button.pmColor);
  const QList<QAction*> items = button.pmColor->actions();
  ASSERT_EQ(items.size(), 5);
  EXPECT_EQ(items[0], button.btnColorDefault);
  EXPECT_EQ(items[0]->text().toStdString(), "Default");
  EXPECT_TRUE(items[1]->isSeparator());
  EXPECT_EQ(items[2], button.btnColorPaletteItem);
  EXPECT_TRUE(items[3]->isSeparator());
  EXPECT_EQ(items[4]->text().toStdString(), "More Colors...");
  // Both black: the default is checked.
  EXPECT_TRUE(button.btnColorDefault->isChecked());

  std::vector<std::uint32_t> changes;
  button.OnChange = [&](QObject* aSender) {
    EXPECT_EQ(aSender, &button);
    changes.push_back(button.ColorActive());
  };
  button.SetColorActive(0);
  EXPECT_TRUE(changes.empty());
  // "Default" on the default colour: nothing, and it stays checked.
  button.btnColorDefault->trigger();
  EXPECT_TRUE(changes.empty());
  EXPECT_TRUE(button.btnColorDefault->isChecked());

  button.SetColorActive(0x0000FF);
  EXPECT_EQ(changes, std::vector<std::uint32_t>{0x0000FF});
  EXPECT_FALSE(button.btnColorDefault->isChecked());
  EXPECT_EQ(button.btnColorPalette->Color(), 0x0000FFu);
  // A palette cell: that colour.
  button.btnColorPalette->resize(button.btnColorPalette->sizeHint());
  const int yellow = 26;
  ASSERT_EQ(TSpTBXColorPalette::kColors[yellow], 0x00FFFFu);
  QTest::mouseClick(button.btnColorPalette, Qt::LeftButton, {}, TSpTBXColorPalette::CellRect(yellow).center());
  EXPECT_EQ(button.ColorActive(), 0x00FFFFu);
  EXPECT_EQ(changes.back(), 0x00FFFFu);
  // "Default" now: back to the default colour, checked.
  button.btnColorDefault->trigger();
  EXPECT_EQ(changes, (std::vector<std::uint32_t>{0x0000FF, 0x00FFFF, 0}));
  EXPECT_TRUE(button.btnColorDefault->isChecked());
  // A new default checks the item exactly when it is the active colour.
  button.SetColorDefault(0xFFFFFF);
  EXPECT_FALSE(button.btnColorDefault->isChecked());
  button.SetColorActive(0xFFFFFF);
  EXPECT_TRUE(button.btnColorDefault->isChecked());
  changes.clear();

  // While the form is read: stored, followed by the items, not notified.
  button.SetLoading(true);
  button.SetColorActive(0x123456);
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(button.ColorActive(), 0x123456u);
  EXPECT_EQ(button.btnColorPalette->Color(), 0x123456u);
  EXPECT_FALSE(button.btnColorDefault->isChecked());
  button.SetLoading(false);
  button.SetColorActive(0x654321);
  EXPECT_EQ(changes, std::vector<std::uint32_t>{0x654321});
}

} // namespace
} // namespace colorbutton_test
} // namespace
} // namespace qv::desktop
