// The sample panel against the real service and its catalogue of corpus
// fonts: the memo draws the selected font's own file (its first line
// matches the same text drawn from the file, and is wider than the regular
// face's), the font bytes waiting for the layout loader are the file's, a
// collection member, a Type 1 font or no font leave none and disable the
// mode toggle (which stays down); a font outside the catalogue shows under
// its full name with the system file's bytes; the usage states show their
// texts; the rich-text copy names the family, bold and the size in half
// points; the printout carries its title. Sizes are clamped as typed, an
// edited sample is marked and keeps its stored text, damaged stored samples
// give the built-in ones, and a layout's text size written to the settings
// reaches the panel.
#include "desktop/client/glyphwarden/changenotifier.h"
#include "desktop/client/glyphwarden/fontcache.h"
#include "desktop/client/glyphwarden/previewgenerator.h"
#include "desktop/client/glyphwarden/selectedfont.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/glyphwarden/summarygenerator.h"
#include "desktop/client/tests/fontdata/catalogue_fixture.h"
#include "desktop/panels/fontloader.h"
#include "desktop/panels/sample.h"
#include "desktop/panels/utils/rtf.h"
#include "testing/run_program.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPrinter>
#include <QRawFont>
#include <QStackedWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <fstream>

namespace qv::desktop {
namespace {
namespace sample_test {

using testing::Catalogue;
using testing::CatalogueCount;
using testing::ClientHost;
using testing::CorpusFont;
using testing::FontCatalogue;
using testing::SpinUntil;

const CorpusFont kDejaVuSansBold{"fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};
const CorpusFont kNotoCjk{"fonts-noto-cjk", "usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"};

// The selected font's bytes: waiting in the panel, or handed to the layout
// loader in layout features mode.
std::string FontBytes(const TSampleFrame& aFrame) {
  if (!aFrame.FontStream().empty() || aFrame.FontLoader() == nullptr)
    return aFrame.FontStream();
  return std::string(aFrame.FontLoader()->Bytes());
}

std::string ReadFile(const std::filesystem::path& aFile) {
  std::ifstream in(aFile, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A grey picture's ink: the box of pixels darker than the paper.
struct Ink {
  QRect box;
  explicit Ink(const QImage& aGrey) {
    int left = aGrey.width(), top = aGrey.height(), right = -1, bottom = -1;
    for (int y = 0; y < aGrey.height(); ++y) {
      const uchar* row = aGrey.constScanLine(y);
      for (int x = 0; x < aGrey.width(); ++x)
        if (row[x] < 160) {
          left = std::min(left, x), right = std::max(right, x);
          top = std::min(top, y), bottom = std::max(bottom, y);
        }
    }
    box = right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
  }
};

// Mean grey difference of two pictures with their ink boxes laid on each
// other.
double MeanDifference(const QImage& aA, const QRect& aBoxA, const QImage& aB, const QRect& aBoxB) {
  const int width = std::max(aBoxA.width(), aBoxB.width()) + 2, height = std::max(aBoxA.height(), aBoxB.height()) + 2;
  double sum = 0;
  for (int y = -1; y < height - 1; ++y)
    for (int x = -1; x < width - 1; ++x) {
      const auto grey = [](const QImage& aImage, int aX, int aY) {
        return aImage.rect().contains(aX, aY) ? aImage.constScanLine(aY)[aX] : 255;
      };
      sum += std::abs(grey(aA, aBoxA.left() + x, aBoxA.top() + y) - grey(aB, aBoxB.left() + x, aBoxB.top() + y));
    }
  return sum / (width * height);
}

// The text drawn black on white with the file's own outlines, as a line of
// the memo places its glyphs (advances of the file, kerning included).
QImage DrawWithFile(const std::string& aFontFile, int aPixelSize, const QString& aText) {
  QRawFont raw(QByteArray::fromStdString(aFontFile), aPixelSize);
  EXPECT_TRUE(raw.isValid());
  QImage image(aPixelSize * (aText.size() + 2), aPixelSize * 3, QImage::Format_Grayscale8);
  image.fill(Qt::white);
  QList<quint32> glyphs = raw.glyphIndexesForString(aText);
  QList<QPointF> advances = raw.advancesForGlyphIndexes(glyphs, QRawFont::KernedAdvances);
  QList<QPointF> positions;
  QPointF at(aPixelSize, aPixelSize * 2);
  for (const QPointF& advance : advances) {
    positions.push_back(at);
    at += advance;
  }
  QGlyphRun run;
  run.setRawFont(raw);
  run.setGlyphIndexes(glyphs);
  run.setPositions(positions);
  QPainter painter(&image);
  painter.setPen(Qt::black);
  painter.drawGlyphRun(QPointF(0, 0), run);
  return image;
}

// The modules the panel works with, in the shell's order.
struct Modules {
  TGlyphwardenClientModuleList list;
  TGlyphwardenSettings* settings = list.Add(std::make_unique<TGlyphwardenSettings>());
  TGlyphwardenPreviewGenerator* previews = list.Add(std::make_unique<TGlyphwardenPreviewGenerator>());
  TGlyphwardenSummaryGenerator* summaries = list.Add(std::make_unique<TGlyphwardenSummaryGenerator>());
  TGlyphwardenChangeNotifier* notifier = list.Add(std::make_unique<TGlyphwardenChangeNotifier>());
  TGlyphwardenFontCache* cache = list.Add(std::make_unique<TGlyphwardenFontCache>(previews));
  TGlyphwardenSelectedFontHandler* selected =
      list.Add(std::make_unique<TGlyphwardenSelectedFontHandler>(cache, summaries, notifier));
};

std::int32_t FontWhere(const std::string& aWhere) {
  return static_cast<std::int32_t>(CatalogueCount("SELECT font_id FROM fonts_data WHERE " + aWhere + " LIMIT 1"));
}

// The events of the selected font handler, seen after the panel's.
struct Listener {
  std::vector<std::pair<std::int32_t, TFontUsageStatus>> events;  // font id (0: none), status
  void FontReady(const TFontSummary* aSummary, std::int32_t, TFontUsageStatus aStatus, const std::u16string&) {
    events.emplace_back(aSummary != nullptr ? aSummary->FontId() : 0, aStatus);
  }
};

class SampleFrameTest : public ::testing::Test {
protected:
  void Listen() {
    fModules->selected->RegisterSelectedFontReadyEvent(TOnSelectedFontReady::Of<&Listener::FontReady>(&fListener));
  }
  // Selects the font and waits until the panel has had its event.
  bool Select(std::int32_t aFontId, TFontUsageStatus aStatus) {
    fListener.events.clear();
    fModules->selected->SetFontId(aFontId);
    return SpinUntil([&] {
      return !fListener.events.empty() &&
             fListener.events.back() == std::make_pair(aFontId < 0 ? 0 : aFontId, aStatus);
    });
  }

  Listener fListener;
  TGuiSynchronizeHook fHook;
  testing::Units fUnits;
  std::unique_ptr<Modules> fModules = std::make_unique<Modules>();
};

TEST_F(SampleFrameTest, TheMemoDrawsTheSelectedFileAndTheToggleFollowsItsBytes) {
  FontCatalogue catalogue({testing::kDejaVuSans, kDejaVuSansBold, kNotoCjk, testing::kTimesPfb, testing::kTimesPfm});
  QV_REQUIRE_CATALOGUE_CORPUS(catalogue);
  ASSERT_TRUE(catalogue.Start());
  ClientHost host(fModules->list);
  ASSERT_TRUE(host.Connect());
  ASSERT_TRUE(SpinUntil([&] { return fModules->settings->SettingsLoaded(); }));

  bool allowCopy = true;
  std::filesystem::path pdf = qv::testing::ScratchDir("samplepdf") / "samples.pdf";
  TSampleFrameContext context;
  context.Settings = fModules->settings;
  context.SelectedFont = fModules->selected;
  context.ConfirmCopy = [&](QWidget*, const std::string& aCaption, bool) {
    EXPECT_EQ(aCaption, "Confirm copy text to clipboard");
    return allowCopy;
  };
  context.AskPrinter = [&](QPrinter& aPrinter, QWidget*) {
    aPrinter.setOutputFormat(QPrinter::PdfFormat);
    aPrinter.setOutputFileName(QString::fromStdString(pdf.string()));
    return true;
  };
  TSampleFrame frame(context);
  Listen();
  frame.resize(1100, 300);
  frame.Loaded();
  frame.show();

  // Nothing selected: memo mode with the status text; the toggle is down
  // but disabled.
  EXPECT_EQ(frame.lblSampleInfo->text().toStdString(), "No font selected.");
  EXPECT_TRUE(frame.btnOpenTypeToggle->isChecked());
  EXPECT_FALSE(frame.btnOpenTypeToggle->isEnabled());
  EXPECT_EQ(frame.CardPanel1->currentWidget(), frame.CardMemo);

  const std::int32_t bold = FontWhere("fullfontname = 'DejaVu Sans Bold'");
  const std::int32_t member = FontWhere("fonttype_id IN (6, 7)");
  const std::int32_t type1 = FontWhere("fonttype_id = 5");
  ASSERT_GT(bold, 0);
  ASSERT_GT(member, 0);
  ASSERT_GT(type1, 0);

  // The bytes waiting for the layout loader are the file's; the toggle is
  // down and enabled, so layout features mode is in force.
  ASSERT_TRUE(Select(bold, fsAvailable));
  const std::filesystem::path boldFile = catalogue.Folder() / "DejaVuSans-Bold.ttf";
  const std::filesystem::path stream = qv::testing::ScratchDir("samplestream") / "stream.bin";
  std::ofstream(stream, std::ios::binary) << FontBytes(frame);
  int code = -1;
  qv::testing::RunProgram({"cmp", stream.string(), boldFile.string()}, &code);
  EXPECT_EQ(code, 0) << "the font stream is not the file";
  EXPECT_TRUE(frame.btnOpenTypeToggle->isEnabled());
  EXPECT_TRUE(frame.OpenTypeMode());
  EXPECT_EQ(frame.CardPanel1->currentWidget(), frame.CardOpenType);
  EXPECT_TRUE(frame.cmbSampleText->isHidden());
  EXPECT_FALSE(frame.edPreviewText->isHidden());

  // A collection member and a Type 1 font give no bytes: memo mode, the
  // font shown, the toggle disabled and still down.
  for (const std::int32_t font : {member, type1}) {
    SCOPED_TRACE(font);
    ASSERT_TRUE(Select(font, fsAvailable));
    EXPECT_TRUE(frame.FontStream().empty());
    EXPECT_FALSE(frame.btnOpenTypeToggle->isEnabled());
    EXPECT_TRUE(frame.btnOpenTypeToggle->isChecked());
    EXPECT_EQ(frame.CardPanel1->currentWidget(), frame.CardMemo);
    EXPECT_FALSE(frame.mmoSample->isHidden());
    EXPECT_TRUE(frame.lblSampleInfo->isHidden());
    EXPECT_FALSE(frame.cmbSampleText->isHidden());
  }
  // No font: its text in place of the memo.
  ASSERT_TRUE(Select(-2, fsNoFontSelected));
  fListener.events.clear();
  EXPECT_TRUE(frame.FontStream().empty());
  EXPECT_FALSE(frame.btnOpenTypeToggle->isEnabled());
  EXPECT_TRUE(frame.btnOpenTypeToggle->isChecked());
  EXPECT_TRUE(frame.mmoSample->isHidden());
  EXPECT_EQ(frame.lblSampleInfo->text().toStdString(), "No font selected.");
  // A font outside the catalogue, as the system hands it out: shown under
  // its full name, its bytes the system's file.
  fModules->selected->SetFont(std::make_unique<TBasicFontInfo>(-5, true, 400, false, ftOpenTypeTT, u"DejaVu Sans",
                                                                 u"DejaVu Sans", -1));
  ASSERT_TRUE(SpinUntil([&] { return !fListener.events.empty() && fListener.events.back().second == fsUnknownFont; }));
  EXPECT_EQ(frame.FontStatus(), fsUnknownFont);
  EXPECT_EQ(frame.FullNameLoad(), u"DejaVu Sans");
  EXPECT_FALSE(frame.mmoSample->isHidden());
  EXPECT_EQ(frame.mmoSample->font().family().toStdString(), "DejaVu Sans");
  EXPECT_EQ(FontBytes(frame).substr(0, 4), std::string("\0\1\0\0", 4));
  EXPECT_TRUE(frame.btnOpenTypeToggle->isEnabled());
  // A font the cache could not load.
  frame.SelectedFontReady(nullptr, -1, fsFailed, u"");
  EXPECT_TRUE(frame.mmoSample->isHidden());
  EXPECT_FALSE(frame.lblSampleInfo->isHidden());
  EXPECT_EQ(frame.lblSampleInfo->text().toStdString(), "Font not available.");

  // DejaVu Sans Bold again: layout mode returns; the toggle pressed up
  // shows the memo and is stored.
  ASSERT_TRUE(Select(bold, fsAvailable));
  EXPECT_TRUE(frame.OpenTypeMode());
  frame.btnOpenTypeToggle->click();
  EXPECT_FALSE(frame.OpenTypeMode());
  EXPECT_EQ(frame.CardPanel1->currentWidget(), frame.CardMemo);
  EXPECT_FALSE(fModules->settings->ReadBool("samplepanel", "otlfmode", true));

  // The memo's first line is the file's drawing, not a substitute's.
  frame.SetSampleTextSize(20);
  frame.SetSampleFGColor(0x000000);
  frame.SetSampleBGColor(0xFFFFFF);
  QApplication::processEvents();
  const QTextBlock first = frame.mmoSample->document()->begin();
  ASSERT_TRUE(first.isValid() && first.layout()->lineCount() > 0);
  const QTextLine line = first.layout()->lineAt(0);
  const QString lineText = first.text().mid(line.textStart(), line.textLength()).trimmed();
  ASSERT_FALSE(lineText.isEmpty());
  const QImage memo = frame.mmoSample->viewport()->grab().toImage().convertToFormat(QImage::Format_Grayscale8);
  const QRectF lineBox = line.naturalTextRect().translated(first.layout()->position());
  const QImage memoLine =
      memo.copy(QRect(0, static_cast<int>(lineBox.top()), memo.width(), static_cast<int>(std::ceil(lineBox.height()))));
  const int pixelSize = frame.mmoSample->font().pixelSize();
  EXPECT_EQ(pixelSize, 27);  // 20 points at 96 pixels per inch
  const QImage reference = DrawWithFile(ReadFile(boldFile), pixelSize, lineText);
  const QImage regular = DrawWithFile(ReadFile(catalogue.Folder() / "DejaVuSans.ttf"), pixelSize, lineText);
  const Ink memoInk(memoLine), referenceInk(reference), regularInk(regular);
  ASSERT_TRUE(memoInk.box.isValid());
  EXPECT_LE(std::abs(memoInk.box.width() - referenceInk.box.width()), 1) << lineText.toStdString();
  EXPECT_LE(std::abs(memoInk.box.height() - referenceInk.box.height()), 1);
  EXPECT_LT(MeanDifference(memoLine, memoInk.box, reference, referenceInk.box), 12.0);
  EXPECT_GT(memoInk.box.width(), regularInk.box.width() + 10);

  // Copying "é": the family, bold, 20 points as 40 half points, and the
  // text.
  frame.mmoSample->setPlainText(QString::fromUtf8("\u00e9"));
  frame.mmoSample->selectAll();
  EXPECT_EQ(frame.GetMemoActions() & (1u << TSampleFrame::maCopy), 1u << TSampleFrame::maCopy);
  // The memo's copy key copies as the shared command does.
  QTest::keySequence(frame.mmoSample, QKeySequence::Copy);
  const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(copied, nullptr);
  const std::string rtf = copied->data(kRtfMimeType).toStdString();
  EXPECT_NE(rtf.find("DejaVu Sans;"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("\\b\\f0\\fs40 \\'e9"), std::string::npos) << rtf;
  EXPECT_EQ(copied->text().toStdString(), "\u00e9");
  // A refused copy leaves the clipboard alone.
  QGuiApplication::clipboard()->setText("before");
  allowCopy = false;
  EXPECT_TRUE(frame.DoMemoAction(TSampleFrame::maCopy));
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "before");
  EXPECT_FALSE(frame.DoMemoAction(TSampleFrame::maPaste));

  // The printout's title.
  frame.mmoSample->setPlainText("Printed sample");
  frame.acPrintExecute();
  ASSERT_TRUE(std::filesystem::exists(pdf));
  const std::string info = qv::testing::RunProgram({"pdfinfo", pdf.string()});
  const std::size_t title = info.find("Title:");
  ASSERT_NE(title, std::string::npos) << info;
  const std::string titleLine = info.substr(title, info.find('\n', title) - title);
  EXPECT_EQ(QString::fromStdString(titleLine.substr(6)).trimmed().toStdString(), TSampleFrame::kPrintTitle);
}

class SampleSettingsTest : public SampleFrameTest {
protected:
  void SetUp() override {
    ASSERT_TRUE(fService.Start());
    fHost = std::make_unique<ClientHost>(fModules->list);
    ASSERT_TRUE(fHost->Connect());
    ASSERT_TRUE(SpinUntil([&] { return fModules->settings->SettingsLoaded(); }));
  }
  std::unique_ptr<TSampleFrame> MakeFrame() {
    TSampleFrameContext context;
    context.Settings = fModules->settings;
    auto frame = std::make_unique<TSampleFrame>(context);
    frame->resize(700, 300);
    frame->Loaded();
    return frame;
  }
  // The stored samples, read afresh.
  std::unique_ptr<TSampleList> Stored() {
    auto list = std::make_unique<TSampleList>();
    list->LoadFromSettings(*fModules->settings, TSampleList::kSection);
    return list;
  }

  testing::ServiceProgram fService;
  std::unique_ptr<ClientHost> fHost;
};

TEST_F(SampleSettingsTest, TypedSizesAreClampedAndStored) {
  auto frame = MakeFrame();
  QLineEdit* edit = frame->cmbPreviewSize->lineEdit();
  struct TCase {
    const char* Typed;
    int Size;
  };
  // Letters never reach the box; an empty box keeps the size.
  const TCase cases[] = {{"200", 128}, {"3", 6}, {"", 6}, {"1a2", 12}, {"99999999999999", 128}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Typed);
    edit->clear();
    QTest::keyClicks(edit, c.Typed);
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(frame->SampleTextSize(), c.Size);
    EXPECT_EQ(frame->cmbPreviewSize->currentText().toStdString(), std::to_string(c.Size));
    EXPECT_EQ(fModules->settings->ReadInteger("samplepanel", "textsize", 0), c.Size);
  }
  // Ctrl + wheel on the memo at the largest size stays there, and one step
  // down is 127; without Ctrl the size stays.
  const auto wheel = [&](int aDelta, Qt::KeyboardModifiers aModifiers) {
    QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, aDelta), Qt::NoButton, aModifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(frame->mmoSample->viewport(), &event);
  };
  wheel(120, Qt::ControlModifier);
  EXPECT_EQ(frame->SampleTextSize(), 128);
  wheel(-120, Qt::ControlModifier);
  EXPECT_EQ(frame->SampleTextSize(), 127);
  wheel(-120, Qt::NoModifier);
  EXPECT_EQ(frame->SampleTextSize(), 127);
}

TEST_F(SampleSettingsTest, AnEditedSampleIsMarkedAndKeepsItsStoredText) {
  auto frame = MakeFrame();
  ASSERT_GT(frame->cmbSampleText->count(), 2);
  frame->cmbSampleText->setCurrentIndex(1);
  const std::string title = frame->Samples().GetTextSample(1).Title();
  const std::string text = frame->Samples().GetTextSample(1).Text();
  EXPECT_EQ(frame->mmoSample->toPlainText().replace('\n', "\r\n").toStdString(), text);
  EXPECT_EQ(Stored()->ItemIndex(), 1);

  frame->mmoSample->moveCursor(QTextCursor::End);
  frame->mmoSample->insertPlainText("!");
  EXPECT_EQ(frame->ShownSampleTitle().toStdString(), title + " *");
  EXPECT_EQ(frame->cmbSampleText->currentIndex(), -1);
  std::unique_ptr<TSampleList> stored = Stored();
  EXPECT_EQ(stored->ItemIndex(), -1);
  EXPECT_EQ(stored->CurrentTitle(), title + " *");
  EXPECT_EQ(stored->CurrentText(), text + "!");
  EXPECT_EQ(stored->GetTextSample(1).Text(), text);

  // The sample chosen again shows its stored text.
  frame->cmbSampleText->setCurrentIndex(1);
  EXPECT_EQ(frame->mmoSample->toPlainText().replace('\n', "\r\n").toStdString(), text);
  EXPECT_EQ(frame->ShownSampleTitle().toStdString(), title);

  // A new sample from the memo: its title is its first 20 characters
  // without the blanks around them.
  frame->mmoSample->setPlainText("   Hello sample world, and more");
  frame->acAddToTextSamplesExecute();
  stored = Stored();
  ASSERT_EQ(stored->ItemIndex(), stored->Count() - 1);
  EXPECT_EQ(stored->GetTextSample(stored->Count() - 1).Title(), "Hello sample worl");
  EXPECT_EQ(frame->ShownSampleTitle().toStdString(), "Hello sample worl");

  // A character added from elsewhere: to the preview text while the toggle
  // is down, else at the memo's end.
  frame->btnOpenTypeToggle->setChecked(true);
  const QString preview = frame->edPreviewText->currentText();
  frame->AddToSample("\u00e9");
  EXPECT_EQ(frame->edPreviewText->currentText(), preview + QString::fromUtf8("\u00e9"));
  frame->btnOpenTypeToggle->setChecked(false);
  frame->mmoSample->moveCursor(QTextCursor::Start);
  frame->AddToSample("Z");
  EXPECT_TRUE(frame->mmoSample->toPlainText().endsWith("Z"));
  EXPECT_EQ(Stored()->CurrentText(), "   Hello sample world, and moreZ");
}

TEST_F(SampleSettingsTest, DamagedSamplesGiveTheBuiltInOnesAndALayoutsSizeArrives) {
  fModules->settings->WriteString("samples", "data2", "%%not base64 at all, nor a record%%");
  auto frame = MakeFrame();
  TSampleList builtIn;
  builtIn.RestoreDefaults();
  ASSERT_GT(builtIn.Count(), 0);
  ASSERT_EQ(frame->cmbSampleText->count(), builtIn.Count());
  for (int i = 0; i < builtIn.Count(); ++i)
    EXPECT_EQ(frame->cmbSampleText->itemText(i).toStdString(), builtIn.GetTextSample(i).Title());

  // A stored layout writes its size in one batch; the panel follows.
  EXPECT_EQ(frame->SampleTextSize(), 20);
  fModules->settings->BeginUpdate();
  fModules->settings->WriteInteger("samplepanel", "textsize", 36);
  fModules->settings->WriteBool("samplepanel", "otlfmode", false);
  fModules->settings->EndUpdate();
  EXPECT_TRUE(SpinUntil([&] { return frame->SampleTextSize() == 36; }));
  EXPECT_FALSE(frame->btnOpenTypeToggle->isChecked());
  EXPECT_EQ(frame->cmbPreviewSize->currentText().toStdString(), "36");
}

} // namespace sample_test
} // namespace
} // namespace qv::desktop
