// The integrity panel: each finding's marker gives its kind and picture and
// is cut off, lines of a marker or less disappear, an empty text shows the
// empty text (an owner's own one as an unmarked line), no summary clears
// the list; and against the real service the panel follows the selected
// font: the findings of a font with warnings, the empty text for a clean
// one, nothing once no font is selected.
#include "desktop/client/glyphwarden/changenotifier.h"
#include "desktop/client/glyphwarden/selectedfont.h"
#include "desktop/client/glyphwarden/summarygenerator.h"
#include "desktop/client/tests/fontdata/catalogue_fixture.h"
#include "desktop/client/requests.h"
#include "desktop/panels/integrity.h"
#include "protocol/tanglewood/summarygenerator/summary.h"

#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::desktop {
namespace {
namespace integrity_test {
namespace {

using Frame = TFontIntegrityFrame;

struct Shown {
  std::string text;
  int kind;
  int image;
  bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& aOut, const Shown& aLine) {
  return aOut << "{\"" << aLine.text << "\", " << aLine.kind << ", " << aLine.image << "}";
}

std::vector<Shown> Lines(const Frame& aFrame) {
  std::vector<Shown> lines;
  for (int i = 0; i < aFrame.Count(); ++i)
    lines.push_back({aFrame.Line(i), aFrame.Kind(i), aFrame.ImageIndex(i)});
  return lines;
}

// The texts the list shows, row by row.
std::vector<std::string> ListTexts(const Frame& aFrame) {
  std::vector<std::string> texts;
  const QAbstractItemModel* model = aFrame.vstIntegrity->model();
  for (int r = 0; r < model->rowCount(); ++r)
    texts.push_back(model->index(r, 0).data().toString().toStdString());
  return texts;
}

TEST(IntegrityFrame, MarkersGiveTheKindAndAreCutOff) {
  Frame frame;
  const struct {
    const char* text;
    std::vector<Shown> lines;
  } cases[] = {
      {"[E] Table length is out of range: acol", {{"Table length is out of range: acol", Frame::ikError, 109}}},
      // Every line break; H counts as information; an unknown letter is unmarked.
      {"[W] one\r\n[I] two\n[H] three\r[O] four\n[X] five\n",
       {{"one", Frame::ikWarning, 108},
        {"two", Frame::ikInformation, 107},
        {"three", Frame::ikInformation, 107},
        {"four", Frame::ikNoIssue, 106},
        {"five", Frame::ikUnmarked, 105}}},
      // A bare marker or less disappears; five characters stay.
      {"[E]\n[W] x\nabcd\n[W] ", {{"x", Frame::ikWarning, 108}}},
      // Characters, not bytes, are cut.
      {"[W] \xC3\x84rger \xC3\xBC" "ber Umlaute", {{"\xC3\x84rger \xC3\xBC" "ber Umlaute", Frame::ikWarning, 108}}},
      // Lines that all are too short: an empty list, not the empty text.
      {"[E]\r\n[W] \r\n", {}},
      {"", {{"No integrity issues found", Frame::ikNoIssue, 106}}},
  };
  for (const auto& c : cases) {
    frame.SetIntegrity(c.text);
    EXPECT_EQ(Lines(frame), c.lines) << c.text;
    std::vector<std::string> texts;
    for (const Shown& line : c.lines)
      texts.push_back(line.text);
    EXPECT_EQ(ListTexts(frame), texts) << c.text;
  }
  EXPECT_EQ(frame.ImageIndex(1), -1);
  EXPECT_EQ(frame.ImageIndex(-1), -1);

  // An owner's empty text, shown as an unmarked line.
  frame.SetEmptyIntegrityText("[-] No or multiple items selected");
  frame.SetIntegrity("");
  EXPECT_EQ(Lines(frame), (std::vector<Shown>{{"No or multiple items selected", Frame::ikUnmarked, 105}}));

  // A summary shows its findings; none clears the list.
  TFontSummary summary;
  summary.Integrity = "[I] Font has no kern table\r\n[E] Bad cmap group";
  frame.SetSummary(&summary);
  EXPECT_EQ(Lines(frame), (std::vector<Shown>{{"Font has no kern table", Frame::ikInformation, 107},
                                              {"Bad cmap group", Frame::ikError, 109}}));
  frame.SetSummary(nullptr);
  EXPECT_TRUE(Lines(frame).empty());
  EXPECT_EQ(frame.vstIntegrity->model()->rowCount(), 0);
}

// The program's pictures: one colour per image index, 16 pixels at 96 dpi.
struct ColourHost final : IIntegrityFrameHost {
  void ReinitDPIAwareness(const QWidget&, std::array<QIcon, 5>& aImages, QFont& aFont) const override {
    ++calls;
    for (std::size_t i = 0; i < aImages.size(); ++i) {
      QPixmap pixmap(16, 16);
      pixmap.fill(QColor::fromRgb(static_cast<int>(40 * i), 0, 0));
      aImages[i] = QIcon(pixmap);
    }
    aFont.setPixelSize(15);
  }
  mutable int calls = 0;
};

TEST(IntegrityFrame, EachLineShowsThePictureOfItsKind) {
  ColourHost host;
  TIntegrityFrameContext context;
  context.Host = &host;
  Frame frame(context);
  frame.SetIntegrity("[O] fine\n[E] broken\n[?] odd");
  frame.resize(300, 200);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  EXPECT_GE(host.calls, 1);
  EXPECT_EQ(frame.vstIntegrity->font().pixelSize(), 15);
  const QAbstractItemModel* model = frame.vstIntegrity->model();
  const auto red = [&](int aRow) {
    const QIcon icon = model->index(aRow, 0).data(Qt::DecorationRole).value<QIcon>();
    return icon.pixmap(16, 16).toImage().pixelColor(8, 8).red();
  };
  // Image 106 is the second picture, 109 the fifth, 105 the first.
  EXPECT_EQ(red(0), 40);
  EXPECT_EQ(red(1), 160);
  EXPECT_EQ(red(2), 0);
  EXPECT_EQ(frame.vstIntegrity->sizeHintForRow(0), Frame::kNodeHeight);
}

// The real service's summaries reach the panel through the selected font.
TEST(IntegrityFrame, FollowsTheSelectedFontsFindings) {
  using namespace testing;
  const CorpusFont timrom{"fonts-povray", "usr/share/fonts/truetype/povray/timrom.ttf"};
  FontCatalogue catalogue({kDejaVuSans, timrom});
  QV_REQUIRE_CATALOGUE_CORPUS(catalogue);
  TGuiSynchronizeHook hook;
  Units units;
  ASSERT_TRUE(catalogue.Start());
  TGlyphwardenClientModuleList modules;
  auto* summaries = modules.Add(std::make_unique<TGlyphwardenSummaryGenerator>());
  auto* notifier = modules.Add(std::make_unique<TGlyphwardenChangeNotifier>());
  auto* selected = modules.Add(std::make_unique<TGlyphwardenSelectedFontHandler>(nullptr, summaries, notifier));
  ClientHost host(modules);
  ASSERT_TRUE(host.Connect());

  TIntegrityFrameContext context;
  context.SelectedFont = selected;
  auto frame = std::make_unique<Frame>(context);
  const auto fontOf = [](const char* aFile) {
    return static_cast<std::int32_t>(CatalogueCount(
        "SELECT F.id FROM fonts AS F, resources AS R WHERE R.collection_id = F.collection_id AND R.parent_id = -1 "
        "AND R.file_name || R.file_extension = '" +
        std::string(aFile) + "'"));
  };
  const auto summaryOf = [&](std::int32_t aFont) {
    return SpinUntil([&] {
      return selected->SelectedSummary() != nullptr && selected->SelectedSummary()->FontId() == aFont;
    });
  };

  // A font with warnings: each finding without its marker.
  const std::int32_t warned = fontOf("timrom.ttf");
  ASSERT_GT(warned, 0);
  selected->SetFontId(warned);
  ASSERT_TRUE(summaryOf(warned));
  const std::string findings = selected->SelectedSummary()->Integrity;
  ASSERT_NE(findings.find("[W] Table checksum for OS/2 failed"), std::string::npos) << findings;
  ASSERT_GT(frame->Count(), 0);
  bool checksum = false;
  for (int i = 0; i < frame->Count(); ++i) {
    EXPECT_NE(frame->Line(i).substr(0, 1), "[") << frame->Line(i);
    EXPECT_NE(findings.find(frame->Line(i)), std::string::npos) << frame->Line(i);
    checksum |= frame->Line(i) == "Table checksum for OS/2 failed. 0x259B054F expected but 0x0550259B found" &&
                frame->Kind(i) == Frame::ikWarning && frame->ImageIndex(i) == 108;
  }
  EXPECT_TRUE(checksum) << findings;

  // A clean font: the empty text.
  const std::int32_t clean = fontOf("DejaVuSans.ttf");
  ASSERT_GT(clean, 0);
  selected->SetFontId(clean);
  ASSERT_TRUE(summaryOf(clean));
  EXPECT_EQ(selected->SelectedSummary()->Integrity, "");
  EXPECT_EQ(Lines(*frame), (std::vector<Shown>{{"No integrity issues found", Frame::ikNoIssue, 106}}));

  // No font selected: an empty list.
  selected->SetFontId(-2);
  ASSERT_TRUE(SpinUntil([&] { return selected->SelectedSummary() == nullptr; }));
  EXPECT_TRUE(Lines(*frame).empty());

  // The panel leaves the selected font when the program clears its handlers.
  frame->SetIntegrity("[E] kept");
  TGlobalRequestManager::Instance().ClearRequestsAndNotifiers();
  selected->SetFontId(clean);
  ASSERT_TRUE(summaryOf(clean));
  EXPECT_EQ(Lines(*frame), (std::vector<Shown>{{"kept", Frame::ikError, 109}}));
  frame.reset();
}

} // namespace
} // namespace integrity_test
} // namespace
} // namespace qv::desktop
