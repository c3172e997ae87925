// The zoom panel: its size follows the paint box's diagonal, a typed size is
// stored as a factor in the real service's settings while the wheel and bad
// input store nothing; DejaVu Sans's "A" is drawn as hb-view draws it at the
// same pixel size and where the panel places it, a glyph without a
// character as FreeType renders that index, with their captions; without a
// font or a character the panel says so.
#include "desktop/panels/zoom.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/tests/client_host.h"
#include "desktop/client/utils/simpletruetypefont.h"
#include "desktop/fontlist/tests/memory_settings.h"
#include "desktop/panels/qvcpaintbox.h"
#include "desktop/panels/tests/ink_compare.h"
#include "desktop/panels/tests/private_font.h"
#include "testing/corpus.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QLineEdit>
#include <QRawFont>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>

namespace qv::desktop {
namespace {
namespace zoom_test {

// Mean grey difference (0..255) allowed between a glyph drawn here and the
// oracle's drawing of it, over the oracle's ink box.
constexpr double kMeanGreyBound = 2.0;
constexpr int kPixelSize = 333;  // 250 points at 96 PPI

// Resizes the frame until its paint box is aWidth × aHeight.
void SizePaintBox(TZoomFrame& aFrame, int aWidth, int aHeight) {
  for (int i = 0; i < 4 && aFrame.pbCharacterPreview->size() != QSize(aWidth, aHeight); ++i) {
    const QSize extra = aFrame.size() - aFrame.pbCharacterPreview->size();
    aFrame.resize(aWidth + extra.width(), aHeight + extra.height());
  }
  ASSERT_EQ(aFrame.pbCharacterPreview->size(), QSize(aWidth, aHeight));
}

void SendWheel(QWidget& aTarget, int aDelta, Qt::KeyboardModifiers aModifiers) {
  const QPointF pos(10, 10);
  QWheelEvent wheel(pos, aTarget.mapToGlobal(pos), QPoint(), QPoint(0, aDelta), Qt::NoButton, aModifiers,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(&aTarget, &wheel);
}

void TypeSize(TZoomFrame& aFrame, const QString& aText) {
  QLineEdit* edit = aFrame.cmbPreviewSize->lineEdit();
  edit->selectAll();
  QTest::keyClicks(edit, aText);
  QTest::keyClick(edit, Qt::Key_Return);
}

TEST(ZoomPanel, TheSizeFollowsTheDiagonalAndOnlyATypedSizeIsStored) {
  testing::Units units;
  testing::ServiceProgram service;
  ASSERT_TRUE(service.Start());
  TGlyphwardenClientModuleList modules;
  auto* settings = modules.Add(std::make_unique<TGlyphwardenSettings>());
  {
    testing::ClientHost host(modules);
    ASSERT_TRUE(host.Connect());
    ASSERT_TRUE(testing::SpinUntil([&] { return settings->SettingsLoaded(); }));

    TZoomFrameContext context;
    context.Settings = settings;
    TZoomFrame frame(context);
    frame.show();
    frame.Loaded();
    SizePaintBox(frame, 400, 300);
    EXPECT_DOUBLE_EQ(frame.Diagonal(), 500);
    EXPECT_DOUBLE_EQ(frame.ZoomNewSize(), 250);
    EXPECT_EQ(frame.cmbPreviewSize->currentText(), "250");
    EXPECT_EQ(frame.ZoomFont().pixelSize(), kPixelSize);

    // Ctrl+wheel up and down again; a plain wheel does nothing. None of it is stored.
    SendWheel(*frame.pbCharacterPreview, 120, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(frame.ZoomNewSize(), 312.5);
    EXPECT_EQ(frame.cmbPreviewSize->currentText(), "312");
    SendWheel(*frame.pbCharacterPreview, 120, Qt::NoModifier);
    EXPECT_DOUBLE_EQ(frame.ZoomNewSize(), 312.5);
    SendWheel(*frame.pbCharacterPreview, -120, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(frame.ZoomNewSize(), 250);
    EXPECT_EQ(frame.cmbPreviewSize->currentText(), "250");
    double stored = 0;
    EXPECT_FALSE(settings->ReadFloatEx("zoompanel", "zoomsize4", stored));

    // Letters are not typed; text that is no number and sizes below 8 change nothing.
    frame.cmbPreviewSize->lineEdit()->selectAll();
    QTest::keyClicks(frame.cmbPreviewSize->lineEdit(), "abc");
    EXPECT_EQ(frame.cmbPreviewSize->currentText(), "250");
    frame.cmbPreviewSize->setEditText("abc");
    QTest::keyClick(frame.cmbPreviewSize->lineEdit(), Qt::Key_Return);
    TypeSize(frame, "7");
    EXPECT_DOUBLE_EQ(frame.ZoomNewFactor(), 0.5);
    EXPECT_DOUBLE_EQ(frame.ZoomNewSize(), 250);
    EXPECT_FALSE(settings->ReadFloatEx("zoompanel", "zoomsize4", stored));

    TypeSize(frame, "100");
    EXPECT_DOUBLE_EQ(frame.ZoomNewFactor(), 0.2);
    EXPECT_DOUBLE_EQ(frame.ZoomNewSize(), 100);
    EXPECT_EQ(frame.ZoomFont().pixelSize(), 133);
    // A larger panel, a larger character; the factor stays.
    SizePaintBox(frame, 800, 600);
    EXPECT_DOUBLE_EQ(frame.ZoomNewSize(), 200);
    EXPECT_EQ(frame.cmbPreviewSize->currentText(), "200");
    EXPECT_DOUBLE_EQ(frame.ZoomNewFactor(), 0.2);
    // A size chosen from the list is stored as well.
    frame.cmbPreviewSize->activated(frame.cmbPreviewSize->findText("400"));
    EXPECT_DOUBLE_EQ(frame.ZoomNewFactor(), 0.4);
    EXPECT_DOUBLE_EQ(frame.ZoomNewSize(), 400);
    SizePaintBox(frame, 400, 300);
    TypeSize(frame, "100");
    EXPECT_DOUBLE_EQ(frame.ZoomNewFactor(), 0.2);
    // The reset is not stored.
    frame.ResetFontSize();
    EXPECT_DOUBLE_EQ(frame.ZoomNewSize(), 250);
    EXPECT_DOUBLE_EQ(settings->ReadFloat("zoompanel", "zoomsize4", 0), 0.2);
    settings->SaveChanges();
    host.Disconnect();
  }
  ASSERT_TRUE(service.Stop());
  EXPECT_EQ(testing::Catalogue("select value from settings where section = 'zoompanel' and name = 'zoomsize4'"),
            "0.2\n");
}

using ::qv::desktop::testing::TPrivateFont;

using ::qv::desktop::testing::InkBox;
using ::qv::desktop::testing::HbViewGrey;
using ::qv::desktop::testing::MeanGreyDifference;

// Draws with the fonts' colours black on white and no captions unless asked.
class ZoomDrawing : public ::testing::Test {
protected:
  ZoomDrawing() {
    fSettings.Load(&fFeature);
    for (const char* name : {"showcharcodepoint", "showasciichar", "showcharname"})
      fSettings.WriteBool("zoompanel", name, false);
    fSettings.WriteInteger("zoompanel", "fgcolor", 0x000000);
    fSettings.WriteInteger("zoompanel", "bgcolor", 0xFFFFFF);
  }
  ~ZoomDrawing() override { fSettings.Unload(); }

  std::unique_ptr<TZoomFrame> Frame() {
    TZoomFrameContext context;
    context.Settings = &fSettings;
    auto frame = std::make_unique<TZoomFrame>(context);
    frame->show();
    frame->Loaded();
    SizePaintBox(*frame, 400, 300);
    return frame;
  }
  static QImage Shot(TZoomFrame& aFrame) {
    return aFrame.pbCharacterPreview->grab().toImage().convertToFormat(QImage::Format_Grayscale8);
  }
  // The reference point of the character: the top centre of its line.
  static QPoint Reference(const TZoomFrame& aFrame) {
    const int h = QFontMetrics(aFrame.ZoomFont()).height();
    return {200, static_cast<int>(std::nearbyint((300 - h) * 0.45)) + 4};
  }

  qv::testing::MemorySettingsFeature fFeature;
  TGlyphwardenSettings fSettings;
};

TEST_F(ZoomDrawing, DejaVuSansCapitalAMatchesHbViewAtItsPlaceWithItsCaptions) {
  QV_CORPUS_FILE(file, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  TPrivateFont font(file, u"TMPZoomTestR1");
  auto frame = Frame();
  frame->ZoomFontReady(nullptr, 1, fsAvailable, u"TMPZoomTestR1");
  frame->SetGlyphIndexAndCharMapping({36, 0x41});
  const QImage shot = Shot(*frame);
  EXPECT_TRUE(frame->LastCaptions().Character);
  EXPECT_FALSE(frame->LastCaptions().ByGlyphIndex);

  const std::filesystem::path png = qv::testing::ScratchDir("zoom") / "A.png";
  const QImage oracle = HbViewGrey(file, kPixelSize, "A", png);
  ASSERT_FALSE(oracle.isNull());
  const QRect box = InkBox(shot), oracleBox = InkBox(oracle);
  ASSERT_FALSE(box.isEmpty());
  EXPECT_LE(std::abs(box.width() - oracleBox.width()), 1);
  EXPECT_LE(std::abs(box.height() - oracleBox.height()), 1);
  EXPECT_LT(MeanGreyDifference(shot, box, oracle, oracleBox), kMeanGreyBound);
  // hb-view puts the pen at the left edge on the line's ascender
  // (1901/2048 of the size); here the pen starts half the advance left of
  // the reference point, on the zoom font's ascent below it.
  const QPoint ref = Reference(*frame);
  const QFontMetrics metrics(frame->ZoomFont());
  const double hbAscent = 1901.0 * kPixelSize / 2048;
  const QPointF pen(ref.x() - metrics.horizontalAdvance("A") / 2, ref.y() + metrics.ascent());
  EXPECT_NEAR(box.left(), pen.x() + oracleBox.left(), 1);
  EXPECT_NEAR(box.top(), pen.y() + (oracleBox.top() - hbAscent), 1);

  // The captions: hex code point, the character and its name; decimal without hex.
  for (const char* name : {"showcharcodepoint", "showasciichar", "showcharname"})
    fSettings.WriteBool("zoompanel", name, true);
  frame->LoadZoomSettings();
  const QImage captioned = Shot(*frame);
  EXPECT_EQ(frame->LastCaptions().CodePoint, "0x41");
  EXPECT_EQ(frame->LastCaptions().Latin1, "A");
  EXPECT_EQ(frame->LastCaptions().Name, "Latin capital letter A");
  // Each caption has ink in its corner, where the character has none.
  EXPECT_FALSE(InkBox(captioned.copy(0, 0, 60, 20)).isEmpty());
  EXPECT_TRUE(InkBox(shot.copy(0, 0, 60, 20)).isEmpty());
  EXPECT_FALSE(InkBox(captioned.copy(370, 0, 30, 20)).isEmpty());
  EXPECT_FALSE(InkBox(captioned.copy(0, 280, 150, 20)).isEmpty());
  EXPECT_TRUE(InkBox(shot.copy(0, 280, 150, 20)).isEmpty());
  fSettings.WriteBool("appearance", "valuesinhex", false);
  frame->LoadZoomSettings();
  Shot(*frame);
  EXPECT_EQ(frame->LastCaptions().CodePoint, "65");
}

// Finds the first glyph of the font without a character that is large at
// the size, renders it unhinted into a PGM file and prints its index and
// its bitmap's offsets.
constexpr const char* kFreeTypeScript = R"(
import sys, freetype
face = freetype.Face(sys.argv[1])
face.set_pixel_sizes(0, int(sys.argv[2]))
mapped = set(g for c, g in face.get_chars())
for index in range(face.num_glyphs):
    if index in mapped:
        continue
    face.load_glyph(index, freetype.FT_LOAD_NO_HINTING | freetype.FT_LOAD_RENDER)
    bitmap = face.glyph.bitmap
    if bitmap.width > 100 and bitmap.rows > 150:
        break
with open(sys.argv[3], 'wb') as out:
    out.write(b'P5 %d %d 255\n' % (bitmap.width, bitmap.rows))
    for row in range(bitmap.rows):
        out.write(bytes(255 - v for v in bitmap.buffer[row * bitmap.pitch:row * bitmap.pitch + bitmap.width]))
print(index, face.glyph.bitmap_left, face.glyph.bitmap_top)
)";

TEST_F(ZoomDrawing, AGlyphWithoutCharacterIsDrawnByIndexAsFreeTypeRendersIt) {
  QV_CORPUS_FILE(file, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  TPrivateFont font(file, u"TMPZoomTestR2");
  const std::filesystem::path pgm = qv::testing::ScratchDir("zoom") / "glyph.pgm";
  std::istringstream printed(qv::testing::RunProgram(
      {"/usr/bin/python3", "-c", kFreeTypeScript, file.string(), std::to_string(kPixelSize), pgm.string()}));
  int index = -1, left = 0, top = 0;
  printed >> index >> left >> top;
  ASSERT_GT(index, 255);
  QImage oracle(QString::fromStdString(pgm.string()));
  ASSERT_FALSE(oracle.isNull());
  oracle = oracle.convertToFormat(QImage::Format_Grayscale8);

  for (const char* name : {"showcharcodepoint", "showasciichar", "showcharname"})
    fSettings.WriteBool("zoompanel", name, true);
  auto frame = Frame();
  frame->ZoomFontReady(nullptr, 1, fsAvailable, u"TMPZoomTestR2");
  frame->SetGlyphIndexAndCharMapping({index, -1});
  const QImage shot = Shot(*frame);
  EXPECT_TRUE(frame->LastCaptions().ByGlyphIndex);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%.4x", static_cast<unsigned>(index));
  EXPECT_EQ(frame->LastCaptions().CodePoint, hex);
  EXPECT_EQ(frame->LastCaptions().Latin1, "");
  EXPECT_EQ(frame->LastCaptions().Name, "");

  // The glyph alone: the caption's corner left out.
  QImage glyph = shot.copy();
  for (int y = 0; y < 20; ++y)
    std::fill_n(glyph.scanLine(y), 80, uchar(255));
  const QRect box = InkBox(glyph), oracleBox = InkBox(oracle);
  ASSERT_FALSE(box.isEmpty());
  EXPECT_LE(std::abs(box.width() - oracleBox.width()), 1);
  EXPECT_LE(std::abs(box.height() - oracleBox.height()), 1);
  EXPECT_LT(MeanGreyDifference(glyph, box, oracle, oracleBox), kMeanGreyBound);
  const QRawFont raw = QRawFont::fromFont(frame->ZoomFont());
  const int advance = qRound(raw.advancesForGlyphIndexes(QList<quint32>{static_cast<quint32>(index)}).front().x());
  const QPoint ref = Reference(*frame);
  EXPECT_NEAR(box.left(), ref.x() - advance / 2 + left + oracleBox.left(), 1);
  EXPECT_NEAR(box.top(), ref.y() + qRound(raw.ascent()) - top + oracleBox.top(), 1);
}

TEST_F(ZoomDrawing, WithoutAFontOrACharacterThePanelSaysSo) {
  QV_CORPUS_FILE(file, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  TPrivateFont font(file, u"TMPZoomTestR3");
  auto frame = Frame();
  Shot(*frame);
  EXPECT_EQ(frame->LastCaptions().Status, "No font selected.");
  // A character without a usable font is not drawn either.
  frame->SetGlyphIndexAndCharMapping({36, 0x41});
  frame->ZoomFontReady(nullptr, 1, fsFailed, u"TMPZoomTestR3");
  QImage shot = Shot(*frame);
  EXPECT_EQ(frame->LastCaptions().Status, "Font not available.");
  EXPECT_FALSE(frame->LastCaptions().Character);
  EXPECT_TRUE(InkBox(shot.copy(0, 30, 400, 270)).isEmpty());
  frame->ZoomFontReady(nullptr, 1, fsAvailable, u"TMPZoomTestR3");
  frame->SetGlyphIndexAndCharMapping({-1, -1});
  shot = Shot(*frame);
  EXPECT_EQ(frame->LastCaptions().Status, "No character selected.");
  EXPECT_FALSE(InkBox(shot.copy(0, 0, 400, 20)).isEmpty());
  EXPECT_TRUE(InkBox(shot.copy(0, 30, 400, 270)).isEmpty());
  // The character again.
  frame->SetGlyphIndexAndCharMapping({36, 0x41});
  shot = Shot(*frame);
  EXPECT_EQ(frame->LastCaptions().Status, "");
  EXPECT_FALSE(InkBox(shot.copy(0, 30, 400, 270)).isEmpty());
}

TEST_F(ZoomDrawing, TheColoursComeFromTheSettingsAndAPickIsStored) {
  QV_CORPUS_FILE(file, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  TPrivateFont font(file, u"TMPZoomTestR4");
  fSettings.WriteInteger("zoompanel", "fgcolor", 0x0000FF);  // red
  fSettings.WriteInteger("zoompanel", "bgcolor", 0x00FFFF);  // yellow
  auto frame = Frame();
  frame->ZoomFontReady(nullptr, 1, fsAvailable, u"TMPZoomTestR4");
  frame->SetGlyphIndexAndCharMapping({36, 0x41});
  const auto colourShot = [&] { return frame->pbCharacterPreview->grab().toImage(); };
  QImage shot = colourShot();
  EXPECT_EQ(shot.pixel(5, 150), qRgb(255, 255, 0));
  // The middle of the A's left leg, at half its height.
  QRect ink;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x)
      if (shot.pixel(x, y) != qRgb(255, 255, 0))
        ink |= QRect(x, y, 1, 1);
  ASSERT_FALSE(ink.isEmpty());
  int inkX = -1;
  for (int x = ink.left(); x <= ink.right() && inkX < 0; ++x)
    if (shot.pixel(x, ink.center().y()) == qRgb(255, 0, 0))
      inkX = x;
  EXPECT_GE(inkX, 0);

  // A colour picked from the palette is stored and drawn.
  TSpTBXColorPalette& palette = *frame->btnZoomForegroundColor->btnColorPalette;
  palette.SetColor(0x00FF0000);  // blue
  palette.OnChange();
  EXPECT_EQ(frame->ZoomFGColor(), 0x00FF0000u);
  EXPECT_EQ(fSettings.ReadInteger("zoompanel", "fgcolor", -1), 0x00FF0000);
  EXPECT_EQ(colourShot().pixel(inkX, ink.center().y()), qRgb(0, 0, 255));
  // "Default" is the style's window text; the background default follows a new style.
  frame->btnZoomForegroundColor->btnColorDefault->trigger();
  EXPECT_EQ(frame->ZoomFGColor(), frame->btnZoomForegroundColor->ColorDefault());
  EXPECT_EQ(fSettings.ReadInteger("zoompanel", "fgcolor", -1),
            static_cast<std::int32_t>(frame->btnZoomForegroundColor->ColorDefault()));
  frame->btnZoomBackgroundColor->btnColorDefault->trigger();
  QPalette dark = frame->palette();
  dark.setColor(QPalette::Base, QColor(10, 20, 30));
  frame->setPalette(dark);
  frame->StyleChanged();
  EXPECT_EQ(frame->ZoomBGColor(), 0x001E140Au);
  EXPECT_EQ(colourShot().pixel(5, 150), qRgb(10, 20, 30));
}

} // namespace zoom_test
} // namespace
} // namespace qv::desktop
