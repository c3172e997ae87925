// The bracket markup as the viewer receives it (paragraphs, headings,
// bullets, rules, links with their ids, controls placed in the text), the
// formatted document in the global text styles, the rich-text window's
// height fitted to its content and its link clicks (a "$" command to the
// window, https and mail to the desktop's opener as one argument, and
// files, paths and programs to nothing), and the welcome window with its
// box stored in the settings.
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/fontlist/tests/memory_settings.h"
#include "desktop/shell/datamodule/resources.h"
#include "desktop/shell/forms/welcome.h"
#include "desktop/shell/gui/richview.h"
#include "desktop/shell/tests/recording_opener.h"
#include "desktop/shell/utils/richviewubb.h"
#include "desktop/shell/utils/weblinks.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qv::dialogs {
namespace {
namespace richview_test {
namespace {

using glyphwarden::testing::RecordingOpener;

// The global text styles as the program has them.
const datamodule::TRichViewStyle& GlobalStyle() {
  // Built on the first call, not at program start, and kept until exit, so the references and
  // pointers the tests hand to viewers and windows stay valid.
  static const std::unique_ptr<datamodule::TResourceModule> resources = std::make_unique<datamodule::TResourceModule>();
  return resources->rvStyleGlobal;
}

// The viewer's items as paragraphs: runs "style|text" ("style@id|text" for
// a link, "[control]", "---" for a rule) joined by "+".
std::vector<std::string> Paragraphs(const gui::TRichView& aView) {
  std::vector<std::string> paragraphs;
  for (const gui::TRichViewItem& item : aView.Items()) {
    std::string run;
    // A link is told from plain text by JumpNo: zero or more puts "@id" after the style, a
    // negative one leaves it out.
    switch (item.Kind) {
      case gui::TRichViewItemKind::Text:
        run = std::to_string(item.Style) + (item.JumpNo >= 0 ? "@" + std::to_string(item.JumpNo) : "") + "|" +
              item.Text;
        break;
      case gui::TRichViewItemKind::Rule: run = "---"; break;
      case gui::TRichViewItemKind::Control: run = "[control]"; break;
    }
    // A rule opens a paragraph of its own, and whatever follows a rule opens another even when it
    // isn't marked as new. So "above[hr]below" gives three entries. The first item opens a
    // paragraph whatever its mark, because back() needs an entry. Text can't be mistaken for a
    // rule here, as its run starts with the style number.
    if (item.NewParagraph || paragraphs.empty() || item.Kind == gui::TRichViewItemKind::Rule ||
        paragraphs.back() == "---")
      paragraphs.push_back(run);
    else
      paragraphs.back() += "+" + run;
  }
  return paragraphs;
}

// What one parse leaves behind: the viewer's paragraphs in the notation of Paragraphs, and the
// link ids with their targets in the order the parser reported them.
struct Parsed {
  std::vector<std::string> paragraphs;
  std::vector<std::pair<int, std::string>> targets;
};

Parsed Parse(gui::TRichView& aView, const std::string& aMarkup) {
  Parsed parsed;
  // The link ids count on from Tag. The viewer is used again for case after case, so without this
  // reset the first link of a later case would not get id 0.
  aView.Tag = 0;
  utils::TRichUBBParser parser(aView);
  // Must be set before Parse, which reports the links as it meets them. The handler writes into
  // the local result, which outlives the parser's run.
  parser.OnRegisterURL = [&](utils::TRichUBBParser&, int aId, const std::string& aTarget) {
    parsed.targets.emplace_back(aId, aTarget);
  };
  parser.LoadFromString(aMarkup);
  parser.Parse();
  parsed.paragraphs = Paragraphs(aView);
  return parsed;
}

using Targets = std::vector<std::pair<int, std::string>>;

TEST(RichUBBParser, MarkupGivesItsParagraphsHeadingsBulletsAndLinks) {
  struct Case {
    const char* markup;
    std::vector<std::string> paragraphs;
    Targets targets;
  };
  // The number before "|" is the text style: 0 plain, 1 and 2 the two headings, 4 a link. An empty
  // paragraph shows as a single space: in "[h2]Title[/h2][br][br]Text" the first break ends the
  // heading's line and the second leaves "0| " before the text. "\r\n" counts as one break, not
  // two. A bullet is an item of its own, followed by its text with the blanks kept.
  const Case cases[] = {
      {"[h2]Title[/h2][br][br]Text", {"2|Title", "0| ", "0|Text"}, {}},
      {"one\r\ntwo", {"0|one", "0|two"}, {}},
      {"one\ntwo", {"0|one", "0|two"}, {}},
      {"one\r\n\r\ntwo", {"0|one", "0| ", "0|two"}, {}},
      {"[br]first", {"0| ", "0|first"}, {}},
      {"[li] first [li] second", {"0|\u2022 +0| first ", "0|\u2022 +0| second"}, {}},
      {"[h1]Big[/h1] and small", {"1|Big+0| and small"}, {}},
      // A heading without a new line before it goes on in the paragraph.
      {"Intro [h2]Head[/h2]", {"0|Intro +2|Head"}, {}},
      {"above[hr]below", {"0|above", "---", "0|below"}, {}},
      // Unknown elements and names in capitals drop their text.
      {"[b]bold[/b]", {}, {}},
      {"[H2]Title[/H2]", {}, {}},
      {"[a=x]go[/A] after", {"0| after"}, {}},
      // The link prefixes match in any letter case; ids count the links.
      {"[A=x]go[/a]", {"4@0|go"}, {{0, "x"}}},
      {"see [a=u]one[/a] and [J=pdf]two[/j].", {"0|see +4@0|one+0| and +4@1|two+0|."}, {{0, "u"}, {1, "$pdf"}}},
      // Elements do not nest: the text before an inner tag is lost.
      {"go [a=x]lost[br]kept[/a]", {"0|go ", "4@0|kept"}, {{0, "x"}}},
      // A blank rest and a tag that never closes add nothing.
      {"text[br]   ", {"0|text"}, {}},
      {"text [a=x", {"0|text "}, {}},
      {"", {}, {}},
  };
  gui::TRichView view;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markup);
    const Parsed parsed = Parse(view, c.markup);
    EXPECT_EQ(parsed.paragraphs, c.paragraphs);
    EXPECT_EQ(parsed.targets, c.targets);
    // Tag started at 0, so after parsing it equals the number of links registered, and is 0 for
    // markup without a complete link.
    EXPECT_EQ(view.Tag, static_cast<int>(c.targets.size()));
  }
}

TEST(RichUBBParser, TheFormattedDocumentShowsTheGlobalStylesAndLinksReportTheirJump) {
  gui::TRichView view;
  // The items carry only style numbers. Format needs this table to turn 2 into the bold dark blue
  // and 4 into the underlined blue checked below, so it is set before Format.
  view.TextStyles = GlobalStyle().TextStyles;
  Parse(view, "[h2]Head[/h2][br]plain [a=x]link[/a][hr]end");
  view.Format();
  QTextDocument& doc = *view.document();
  // Four blocks: the heading, the line with the link, the rule and "end". The test stops here on
  // another count, since the lookups below would reach invalid blocks.
  ASSERT_EQ(doc.blockCount(), 4);
  EXPECT_EQ(doc.findBlockByNumber(0).text().toStdString(), "Head");
  EXPECT_EQ(doc.findBlockByNumber(1).text().toStdString(), "plain link");
  // The rule is a block marked by this property, with no text to compare.
  EXPECT_TRUE(doc.findBlockByNumber(2).blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth));
  EXPECT_EQ(doc.findBlockByNumber(3).text().toStdString(), "end");

  const QTextCharFormat head = doc.findBlockByNumber(0).begin().fragment().charFormat();
  EXPECT_EQ(head.property(gui::TRichView::kStyleProperty).toInt(), 2);
  EXPECT_EQ(head.foreground().color(), QColor(0, 0, 0x80));
  EXPECT_EQ(head.fontWeight(), QFont::Bold);
  QTextBlock::iterator it = doc.findBlockByNumber(1).begin();
  // A block splits into fragments where the character format changes: the first is "plain ", the
  // second the link.
  ++it;
  const QTextCharFormat link = it.fragment().charFormat();
  EXPECT_EQ(it.fragment().text().toStdString(), "link");
  EXPECT_TRUE(link.isAnchor());
  EXPECT_EQ(link.foreground().color(), QColor(0, 0, 0xFF));
  EXPECT_TRUE(link.fontUnderline());

  std::vector<int> jumps;
  QObject::connect(&view, &gui::TRichView::Jump, [&](int aJump) { jumps.push_back(aJump); });
  // The address goes back just as the document holds it, so this covers both directions: Format
  // writing the id into the anchor and the viewer reading it from a click. The next click has an
  // address that isn't a jump and must add nothing to the list.
  emit view.anchorClicked(QUrl(link.anchorHref()));
  emit view.anchorClicked(QUrl("file:///etc/passwd"));
  EXPECT_EQ(jumps, std::vector<int>{0});
}

TEST(RichUBBParser, AControlTheHostGivesStandsInTheTextAndAnUnknownOneIsLeftOut) {
  gui::TRichView view;
  view.resize(400, 200);
  QWidget elsewhere;
  // The label starts under another parent to show that the viewer takes it over. Were it still a
  // child of "elsewhere", it would be deleted with that widget.
  auto* picture = new QLabel(&elsewhere);
  picture->resize(40, 20);
  std::vector<std::string> asked;
  utils::TRichUBBParser parser(view);
  // For "none" the handler leaves aControl untouched. The parser then adds no item, but still asks
  // for each name in text order.
  parser.OnNeedControl = [&](utils::TRichUBBParser&, const std::string& aName, QWidget*& aControl) {
    asked.push_back(aName);
    if (aName == "image")
      aControl = picture;
  };
  parser.LoadFromString("Look: [control=image] there[control=none]");
  parser.Parse();
  EXPECT_EQ(asked, (std::vector<std::string>{"image", "none"}));
  EXPECT_EQ(Paragraphs(view), (std::vector<std::string>{"0|Look: +[control]+0| there"}));
  // The move to the viewport happens while parsing, before Format gives the label its place.
  EXPECT_EQ(picture->parentWidget(), view.viewport());
  view.show();
  // A child widget counts as visible only when its parents are shown, so the viewer must be on
  // screen before the label is checked.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  view.Format();
  EXPECT_TRUE(picture->isVisible());
  // After "Look: ", on the first line.
  EXPECT_GT(picture->x(), 10);
  EXPECT_LT(picture->y(), 40);
  // The label is 20 high, so the content can't be lower than that.
  EXPECT_GE(view.ContentHeight(view.width()), 20);
  // Another content hides it and keeps it.
  parser.LoadFromString("gone");
  parser.Parse();
  view.Format();
  // Hidden but not deleted: the viewport remains its parent, which is why the pointer can still be
  // used here.
  EXPECT_FALSE(picture->isVisible());
  EXPECT_EQ(picture->parentWidget(), view.viewport());
}

// A rich-text window with a content of the test's.
class TestRichViewDialog : public TRichViewDialog {
public:
  explicit TestRichViewDialog(std::string aContent)
      : TRichViewDialog(nullptr, &GlobalStyle()), fContent(std::move(aContent)) {
    // Called here and not from the base constructor, where fContent and the overrides of this
    // class would not exist yet.
    AfterConstruction();
  }
  void GetContent(std::string& aContent) override { aContent = fContent; }
  void RunCommand(const std::string& aCommand) override { Commands.push_back(aCommand); }
  // Replaces the text first, then rebuilds, as the rebuild fetches it through GetContent.
  void SetContent(std::string aContent) {
    fContent = std::move(aContent);
    BuildContent();
  }
  std::vector<std::string> Commands;

private:
  std::string fContent;
};

TEST(RichViewDialog, LinksOpenOnlyHttpsAndMailAsOneArgumentAndCommandsGoToTheWindow) {
  RecordingOpener opener;
  struct Case {
    const char* target;
    bool opened;
  };
  const Case cases[] = {
      {"https://www.quorvane.com/support/?a=1&b=two", true},
      {"HTTPS://example.org/x", true},
      {"mailto:support@quorvane.com?prod=gw&ver=12.0.0.0", true},
      {"file:///etc/passwd", false},
      {"FILE:/etc/passwd", false},
      {"/usr/bin/xterm", false},
      {"xterm", false},
      {"http://example.org/", false},
      {"https://", false},
      {"javascript:alert(1)", false},
      {"--help", false},
      {"https://example.org/ --help", false},
  };
  std::string markup;
  // One link for each case in order, so a link's id is also the index of its case.
  for (const Case& c : cases)
    markup += std::string("[a=") + c.target + "]link[/a][br]";
  markup += "[j=pdf]manual[/j][br][j=unknown]x[/j][a=]empty[/a]";
  TestRichViewDialog dialog(markup);
  // Three more links follow the 12 cases: "$pdf" is id 12, "$unknown" 13 and the empty target 14.
  ASSERT_EQ(dialog.URLs().size(), std::size(cases) + 3);

  std::vector<std::vector<std::string>> expected;
  for (std::size_t id = 0; id < std::size(cases); ++id) {
    SCOPED_TRACE(cases[id].target);
    // Without clearing, the starts of earlier cases would count for this one.
    opener.Clear();
    // Goes through the viewer's click signal, so the whole way from the anchor to the opener is
    // tested, not just the window's handler.
    emit dialog.rvContent->anchorClicked(QUrl("jump:" + QString::number(id)));
    const auto starts = opener.Starts();
    // An opened target makes exactly one start with one argument, unchanged: "?" and "&" don't
    // split it and "HTTPS" keeps its capitals.
    if (cases[id].opened)
      EXPECT_EQ(starts, (std::vector<std::vector<std::string>>{{cases[id].target}}));
    else
      EXPECT_TRUE(starts.empty());
  }
  opener.Clear();
  const int commands = static_cast<int>(std::size(cases));
  // The window takes off the "$" before it runs a command, so "$pdf" arrives as "pdf". Whether a
  // command is known is left to RunCommand.
  dialog.rvContentJump(commands);
  dialog.rvContentJump(commands + 1);
  dialog.rvContentJump(commands + 2);  // empty target
  dialog.rvContentJump(commands + 3);  // beyond the registered ones
  dialog.rvContentJump(-1);
  EXPECT_EQ(dialog.Commands, (std::vector<std::string>{"pdf", "unknown"}));
  EXPECT_TRUE(opener.Starts().empty());

  // A rebuilt content numbers its links from 0 again.
  dialog.SetContent("[a=https://example.org/]again[/a]");
  EXPECT_EQ(dialog.URLs(), std::vector<std::string>{"https://example.org/"});
  EXPECT_EQ(dialog.rvContent->Items().front().JumpNo, 0);
}

TEST(RichViewDialog, TheHeightFollowsTheContentFromAFloorOf300UpToTheScreen) {
  // The height stops growing near this limit, 100 pixels short of the screen's height.
  const int limit = QGuiApplication::primaryScreen()->geometry().height() - 100;
  std::string page;
  for (int i = 0; i < 20; ++i)
    page += "A line of the page.[br]";
  std::string book;
  for (int i = 0; i < 200; ++i)
    book += "A line of the book.[br]";
  TestRichViewDialog dialog("Short.");
  EXPECT_EQ(dialog.width(), 560);
  // 472 shrinks in steps of 10 to below the floor, then 20 more.
  EXPECT_EQ(dialog.height(), 312);
  for (const std::string& content : {page, book}) {
    dialog.SetContent(content);
    // Takes off the header and the 20 pixels added at the end, which leaves the viewer height that
    // was tried for the fit.
    const int viewer = dialog.height() - TRichViewDialog::kHeaderHeight - 20;
    const bool fits = dialog.rvContent->FitsIn(QSize(dialog.rvContent->width(), viewer));
    if (content == book) {
      EXPECT_FALSE(fits);
      // Growth goes in steps of 10 and stops at the first height at or past the limit, so it
      // overshoots by 0 to 9. With the closing 20 that gives limit + 20 to limit + 29.
      EXPECT_GE(dialog.height(), limit + 20);
      EXPECT_LT(dialog.height(), limit + 30);
    } else {
      EXPECT_TRUE(fits);
      // One step less would not do, so the height found is the smallest step that fits.
      EXPECT_FALSE(dialog.rvContent->FitsIn(QSize(dialog.rvContent->width(), viewer - 10)));
      EXPECT_GT(dialog.height(), 312);
    }
  }
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  // bottom() is the last row inside the viewer, hence the 1: the viewer reaches the window's lower
  // edge without a gap.
  EXPECT_EQ(dialog.rvContent->geometry().bottom(), dialog.height() - 1);
}

// Settings kept in memory for each test. fFeature is declared before fSettings and so outlives it.
class WelcomeFormTest : public ::testing::Test {
protected:
  void SetUp() override { fSettings.Load(&fFeature); }
  void TearDown() override { fSettings.Unload(); }

  testing::MemorySettingsFeature fFeature;
  desktop::TGlyphwardenSettings fSettings;
};

TEST_F(WelcomeFormTest, ItThanksPointsToTheHelpAndStoresItsBoxWhenClosed) {
  // The pass that leaves the box ticked comes first: it stores true, so the second window is again
  // expected to open with a ticked box.
  for (const bool untick : {false, true}) {
    SCOPED_TRACE(untick);
    // Closing deletes the window, and the QPointer then turns null, which is how the test sees
    // that it is gone.
    QPointer<forms::TWelcomeForm> form = new forms::TWelcomeForm(&fSettings, nullptr, &GlobalStyle());
    EXPECT_EQ(form->windowTitle().toStdString(), "Welcome to Glyphwarden");
    EXPECT_EQ(form->cbShowStartup->text().toStdString(), "&Show this Welcome dialog next time you start Glyphwarden");
    EXPECT_TRUE(form->cbShowStartup->isChecked());
    EXPECT_EQ(form->btnClose->text().toStdString(), "&Close");

    std::vector<std::string> headings;
    for (const gui::TRichViewItem& item : form->rvContent->Items())
      if (item.Style == 2)
        headings.push_back(item.Text);
    EXPECT_EQ(headings, (std::vector<std::string>{"User Manual and Tutorials", "FAQ", "Forum", "Email Support"}));
    const std::vector<std::string>& urls = form->URLs();
    ASSERT_EQ(urls.size(), 6u);
    EXPECT_EQ(urls[0], "$help");
    EXPECT_EQ(urls[1], "$pdf");
    // rfind from position 0 can match only at the start, so this checks the prefix.
    for (std::size_t i = 2; i < 5; ++i)
      EXPECT_EQ(urls[i].rfind("https://", 0), 0u) << urls[i];
    EXPECT_EQ(urls[5], utils::WebLinkTarget(utils::wlSupportMail, false));
    int help = 0;
    form->OnHelpContents = [&help] { ++help; };
    // Link 0 is "$help", which must reach OnHelpContents. The unknown command after it must not,
    // so the count stays 1.
    form->rvContentJump(0);
    form->RunCommand("unknown");
    EXPECT_EQ(help, 1);

    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    EXPECT_GE(form->height(), 300);
    if (untick)
      QTest::mouseClick(form->cbShowStartup, Qt::LeftButton);
    QTest::mouseClick(form->btnClose, Qt::LeftButton);
    // Closing frees the window, which stores its box.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.isNull(); }, 5000));
    // The default passed is the opposite of the value expected, so a setting that was never stored
    // fails the check instead of passing by chance.
    EXPECT_EQ(fSettings.ReadBool("startup", "showwelcome", untick), !untick);
  }
}

} // namespace
} // namespace richview_test
} // namespace
} // namespace qv::dialogs
