// The tags, tag search and note panels against the real service on a copy
// of DejaVu: the tag editor line and the state icons change exactly the
// tags they name on the selected fonts (tags_fonts before and after); the
// tag search compiles its marks into the tag view's source and narrows its
// list to the found fonts' tags with the catalogue's counts; a pasted note
// is cut to the catalogue's bound; a hundred fonts or more ask first (a
// list of synthetic fonts the catalogue does not have).
#include "desktop/client/tests/client_host.h"
#include "desktop/client/glyphwarden/changenotifier.h"
#include "desktop/client/glyphwarden/librarymanager.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/glyphwarden/tagmanager.h"
#include "desktop/client/requests.h"
#include "desktop/client/utils/guisync.h"
#include "desktop/fontlist/fonttreeview.h"
#include "desktop/panels/categorization.h"
#include "desktop/panels/fontviews.h"
#include "desktop/panels/note.h"
#include "desktop/panels/renametag.h"
#include "desktop/panels/tags.h"
#include "desktop/panels/tagtree.h"
#include "foundation/rtl/sysutils.h"
#include "foundation/utils/serialization.h"
#include "protocol/tanglewood/summarygenerator/summary.h"
#include "service/db/virtualset.h"
#include "testing/corpus.h"
#include "testing/temp_root.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

namespace qv::desktop {
namespace {
namespace userdata_panels_test {

namespace fs = std::filesystem;
using testing::Catalogue;
using testing::ClientHost;
using testing::ServiceProgram;
using testing::SpinUntil;
using testing::Units;

// Stands in for the program's main window so the panels can ask questions without a dialog. Only
// ConfirmAction and VerifyFontOperation ever answer yes; the choosers report that nothing was
// chosen and the clipboard calls do nothing.
struct TestHost final : IFontViewHost {
  std::vector<std::string> Asked;  // "key|caption|question"
  // The answer given to every question until a test changes it. Tests that want a refusal set it
  // to false just before the step that should ask.
  bool AnswerYes = true;
  // Records the question before answering, so a test can check both that a question came and its
  // exact wording, whatever the answer. An empty Asked therefore proves that no question was put.
  bool ConfirmAction(const std::string& aKey, const std::string& aCaption, const std::string& aQuestion) override {
    Asked.push_back(aKey + "|" + aCaption + "|" + aQuestion);
    return AnswerYes;
  }
  bool VerifyFontOperation(std::int32_t, TFontOperation) override { return true; }
  bool ChooseDeleteOperation(const TGroupViewData&, TFontOperation&) override { return false; }
  bool ChooseFontFile(const std::vector<std::string>&, std::string&) override { return false; }
  void ShowInFileManager(const std::string&) override {}
  void CopyGroupFonts(const TCardinalList&) override {}
  void CutGroupFonts(const TCardinalList&, const TGroupViewData&) override {}
  void PasteGetGroupFonts(TCardinalList&, std::uint8_t&, TGroupViewData&) override {}
  bool HasGroupFonts() override { return false; }
};

// The frame marks a pending view only by this caption suffix. Callers that wait for a certain view
// also compare the current and requested view ids, so that an older view still on show does not
// pass for the new one.
bool Loading(const TFontViewFrame& aFrame) { return aFrame.Caption().endsWith(" (loading...)"); }

// Selects the list's font rows that aPick chooses, in list order; their ids.
std::vector<std::uint32_t> SelectFonts(TVirtualFontTreeView& aList,
                                       const std::function<bool(const TNodeInfo&)>& aPick) {
  // The old selection is dropped first, so the result is exactly what aPick chose and not an
  // addition to it. When nothing matches, the list is left with no selection and the returned ids
  // are empty.
  QAbstractItemModel* model = aList.model();
  aList.selectionModel()->clearSelection();
  std::vector<std::uint32_t> ids;
  std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& aParent) {
    for (int row = 0; row < model->rowCount(aParent); ++row) {
      const QModelIndex index = model->index(row, 0, aParent);
      const TNodeInfo* node = aList.NodeData(index);
      // The kind and Info tests come before aPick on purpose: the callers' predicates read
      // Info->FontId without a check, and those that count their calls must count font rows only.
      if (node != nullptr && node->Kind == nkFont && node->Info != nullptr && aPick(*node)) {
        aList.selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        ids.push_back(static_cast<std::uint32_t>(node->Info->FontId));
      }
      // Font rows can sit under other rows, so the walk goes down after handling the row itself.
      // That gives the ids in the order in which the rows appear from top to bottom.
      if (model->hasChildren(index))
        walk(index);
    }
  };
  walk(QModelIndex());
  return ids;
}

// Builds the text that a catalogue query ordered by font_id gives for these ids, so the two
// compare as plain strings: {7, 3} becomes "3\n7\n", and no ids become an empty text. The vector
// is taken by value because sorting must not disturb the caller's order.
std::string Lines(std::vector<std::uint32_t> aIds) {
  std::sort(aIds.begin(), aIds.end());
  std::string text;
  for (std::uint32_t id : aIds)
    text += std::to_string(id) + "\n";
  return text;
}

// Writes the ids as the right side of an SQL "in": {7, 3} becomes "(7,3)". The order is kept,
// since it makes no difference to the query.
std::string InList(const std::vector<std::uint32_t>& aIds) {
  std::string text;
  for (std::uint32_t id : aIds)
    text += (text.empty() ? "" : ",") + std::to_string(id);
  return "(" + text + ")";
}

// A view of aFonts synthetic fonts (ids from 1000001, each its own family)
// in the view generator's wire form, for the counts the catalogue lacks.
void ShowSyntheticFonts(TVirtualFontTreeView& aList, int aFonts) {
  // Two separate sets are built, as the list takes them: s holds the font's fixed data, d what can
  // change for it, such as availability, tags and comment. Each starts with its column count and
  // row count, then the column names, then the values row by row.
  TBinarySerializer s, d;
  // This number must equal the count of names below and of values written per row. The format used
  // here has no row separators, so one value too many or too few shifts everything after it. The
  // same holds for the 11 columns of d.
  s.WriteInteger(26);
  s.WriteInteger(aFonts);
  for (const char* c : {"font_id", "fonttype_id", "fullfontname", "family_id", "family", "style", "regular", "italic",
                        "symbol", "monospaced", "embedding", "glyphs", "chars", "width", "weight", "version",
                        "created", "inserted", "modified", "original_size", "variation", "kerning", "features",
                        "classification", "color", "sampletext"})
    s.WriteString(std::string_view(c));
  d.WriteInteger(11);
  d.WriteInteger(aFonts);
  for (const char* c : {"font_id", "collection_id", "available", "installed", "loaded", "foundry_id", "foundry",
                        "rating", "grouped", "tags", "comment"})
    d.WriteString(std::string_view(c));
  for (int i = 0; i < aFonts; ++i) {
    // The id serves as font id, family id and collection id. With a family of its own for each
    // font, no two synthetic fonts share a family; for i = 119 the id is 1000120.
    const int id = 1000001 + i;
    const std::string family = "Synthetic " + std::to_string(i);
    s.WriteInteger(id);
    s.WriteInteger(1);
    s.WriteString(std::string_view(family + " Regular"));
    s.WriteInteger(id);
    s.WriteString(std::string_view(family));
    s.WriteString(std::string_view("Regular"));
    for (const char* flag : {"Y", "N", "N", "N"})
      s.WriteString(std::string_view(flag));
    // Ten integers in column order from embedding to original_size: 100 glyphs, 100 chars, width
    // 5, weight 400, version 1000, then the three times. Adding a column in this range means
    // adding a value at the same position here.
    for (int value : {0, 100, 100, 5, 400, 1000, 1500000000, 1600000000, 1550000000, 10000})
      s.WriteInteger(value);
    for (const char* flag : {"N", "H", "Y"})
      s.WriteString(std::string_view(flag));
    s.WriteInteger(1);
    s.WriteNull();
    s.WriteString(std::string_view(""));
    // Starts the matching row of the second set. Both sets get the same font ids in the same
    // order.
    d.WriteInteger(id);
    d.WriteInteger(id);
    for (const char* flag : {"Y", "N", "N"})
      d.WriteString(std::string_view(flag));
    d.WriteInteger(0);
    d.WriteString(std::string_view(""));
    d.WriteInteger(0);
    for (const char* text : {"N", "", ""})
      d.WriteString(std::string_view(text));
  }
  const std::string staticBlob = s.AsRawByteString(), dynamicBlob = d.AsRawByteString();
  auto rows = std::make_unique<TVirtualResultSet>();
  ASSERT_TRUE(rows->DeSerialize(staticBlob.data(), staticBlob.size()));
  auto info = std::make_unique<TFontInfoSet>();
  ASSERT_TRUE(info->DeSerialize(dynamicBlob.data(), dynamicBlob.size()));
  // The list takes ownership of both sets. This goes to the list directly, not through the frame,
  // so the frame's view ids and view source still describe the last real view.
  aList.SetViewData(std::move(rows), std::move(info));
}

// Selects the first aCount synthetic fonts.
void SelectSynthetic(TVirtualFontTreeView& aList, int aCount) {
  int picked = 0;
  // The id test must stand first: picked is raised only for synthetic rows, so real fonts in the
  // list would not use up the count. Once aCount rows are taken, the comparison fails for all
  // later ones.
  const auto ids = SelectFonts(aList, [&](const TNodeInfo& aNode) { return aNode.Info->FontId > 1000000 && picked++ < aCount; });
  // A list with fewer synthetic fonts than asked for fails here. A fatal assertion leaves only
  // this helper, not the test that called it.
  ASSERT_EQ(static_cast<int>(ids.size()), aCount);
}

// Runs the real service and the client modules over a scratch folder and shows the whole library
// in a font view frame, which the panels under test then work on. Changes go through the tag
// manager, and the tests read the outcome back from the catalogue.
class UserDataPanelsTest : public ::testing::Test {
protected:
  void SetUp() override {
    QV_CORPUS_FILE(sans, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    fFolder = qv::testing::ScratchDir("userdata");
    fs::copy(sans.parent_path(), fFolder / "dejavu", fs::copy_options::recursive);
    ASSERT_TRUE(fService.Start());
    // The module list owns the modules; the members keep plain pointers that are valid as long as
    // fModules lives. Settings come before the view generator and the notifier before the tag
    // manager, because each is passed to the other's constructor.
    fSettings = fModules.Add(std::make_unique<TGlyphwardenSettings>());
    fLibrary = fModules.Add(std::make_unique<TGlyphwardenLibraryManager>());
    fNotifier = fModules.Add(std::make_unique<TGlyphwardenChangeNotifier>());
    fViews = fModules.Add(std::make_unique<TGlyphwardenViewGenerator>(fSettings));
    fTags = fModules.Add(std::make_unique<TGlyphwardenTagManager>(*fNotifier));
    fHost = std::make_unique<ClientHost>(fModules);
    ASSERT_TRUE(fHost->Connect());
    ASSERT_TRUE(SpinUntil([&] { return fSettings->SettingsLoaded() && fTags->TagsReady(); }));
    // Counts the entries of the copied folder as the number of fonts to expect. This relies on
    // every entry being a file that gives exactly one font; anything else in there would keep the
    // wait below from ending until its two minutes are up.
    const auto files = std::distance(fs::directory_iterator(fFolder / "dejavu"), fs::directory_iterator());
    fLibrary->AddFolder(fFolder.string());
    ASSERT_TRUE(SpinUntil(
        [&] { return Catalogue("select count(*) from fonts where available = 'Y'") == std::to_string(files) + "\n"; },
        std::chrono::seconds(120)));
    TFontViewFrameContext context;
    context.ViewGenerator = fViews;
    context.Settings = fSettings;
    context.ChangeNotifier = fNotifier;
    context.TagManager = fTags;
    context.Host = &fTestHost;
    fFrame = std::make_unique<TFontViewFrame>(context);
    fFrame->resize(800, 600);
    fFrame->Loaded();
    fFrame->SetNamedView("Library", "%library%", true);
    ASSERT_TRUE(SpinUntil([&] { return !Loading(*fFrame) && fFrame->Treeview().FontCount() > 0; }));
  }
  // Runs after a failed SetUp too, when the frame or the host may not exist yet. The frame goes
  // first, so that it is gone before the connection is closed.
  void TearDown() override {
    fFrame.reset();
    if (fHost)
      fHost->Disconnect();
  }

  // Creating a tag is asynchronous: the id is known only when the manager's list contains the new
  // name. If that does not happen in time, the test is marked as failed and 0 is returned; a fatal
  // assertion cannot be used in a function that returns a value.
  std::uint32_t AddTag(const char* aName) {
    fTags->TagAddNew(aName);
    EXPECT_TRUE(SpinUntil([&] { return fTags->TagList().FindByName(aName) != nullptr; }));
    const TTagListEntry* entry = fTags->TagList().FindByName(aName);
    return entry != nullptr ? entry->TagId : 0;
  }
  // Waits until the catalogue holds a row for each font, so later steps start from a settled
  // state. It does not wait for the counts in the manager's tag list, which a test must await by
  // itself if it needs them.
  void Tag(std::uint32_t aTag, const std::vector<std::uint32_t>& aFonts) {
    TCardinalList fonts, tags{aTag};
    for (std::uint32_t id : aFonts)
      fonts.Add(id);
    fTags->TagFontsAdd(fonts, tags);
    EXPECT_TRUE(SpinUntil([&] {
      return Catalogue("select count(*) from tags_fonts where tag_id = " + std::to_string(aTag) + " and font_id in " +
                       InList(aFonts)) == std::to_string(aFonts.size()) + "\n";
    }));
  }
  // Limited to the fonts in aAmong, so the tag on other fonts does not show up. The order by
  // font_id makes the answer comparable with Lines; if none of the fonts carries the tag, the text
  // is empty.
  std::string FontsOf(std::uint32_t aTag, const std::vector<std::uint32_t>& aAmong) {
    return Catalogue("select font_id from tags_fonts where tag_id = " + std::to_string(aTag) + " and font_id in " +
                     InList(aAmong) + " order by font_id");
  }
  // The rows learn their tags and notes from the view shown again.
  void RefreshRows() {
    fFrame->Refresh();
    ASSERT_TRUE(SpinUntil([&] { return !Loading(*fFrame) && fFrame->CurrentViewId() == fFrame->RequestedViewId(); }));
  }
  // Selects the fonts as well as returning their ids. A shorter list gives fewer ids, which is why
  // the callers check the size before they index into the result.
  std::vector<std::uint32_t> FirstFonts(std::size_t aCount) {
    std::size_t picked = 0;
    return SelectFonts(fFrame->Treeview(), [&](const TNodeInfo&) { return picked++ < aCount; });
  }
  // Finds the fonts by id, so it works after the view has been loaded again and the earlier rows
  // are gone. An id that is no longer in the list is skipped silently.
  void Reselect(const std::vector<std::uint32_t>& aIds) {
    SelectFonts(fFrame->Treeview(), [&](const TNodeInfo& aNode) {
      return std::find(aIds.begin(), aIds.end(), static_cast<std::uint32_t>(aNode.Info->FontId)) != aIds.end();
    });
  }

  fs::path fFolder;
  TGuiSynchronizeHook fHook;
  Units fUnits;
  ServiceProgram fService;
  TGlyphwardenClientModuleList fModules;
  TGlyphwardenSettings* fSettings = nullptr;
  TGlyphwardenLibraryManager* fLibrary = nullptr;
  TGlyphwardenChangeNotifier* fNotifier = nullptr;
  TGlyphwardenViewGenerator* fViews = nullptr;
  TGlyphwardenTagManager* fTags = nullptr;
  std::unique_ptr<ClientHost> fHost;
  TestHost fTestHost;
  std::unique_ptr<TFontViewFrame> fFrame;
  TFontSummary fSummary;
};

// Returns an invalid index if the tag has no row. Only top-level rows are searched.
QModelIndex RowOf(const TTagTreeView& aTree, std::uint32_t aTagId) {
  for (int row = 0; row < aTree.model()->rowCount(); ++row) {
    const QModelIndex index = aTree.model()->index(row, 0);
    if (index.data(TTagListModel::kTagIdRole).toULongLong() == aTagId)
      return index;
  }
  return {};
}

TEST_F(UserDataPanelsTest, TagsPanelEditorLineAndStateIconsChangeTheNamedTagsOnTheSelection) {
  const std::uint32_t serif = AddTag("Serif"), old = AddTag("Old"), sans = AddTag("Sans"), bold = AddTag("Bold");
  const std::vector<std::uint32_t> three = FirstFonts(3);
  ASSERT_EQ(three.size(), 3u);
  const std::uint32_t a = three[0], b = three[1], c = three[2];
  // The starting state is a: Serif and Sans, b: Old, c: Sans. So three tags are each carried by
  // some but not all of the fonts, and Bold by none, which gives the states checked below.
  Tag(serif, {a});
  Tag(old, {b});
  Tag(sans, {a, c});
  RefreshRows();
  Reselect(three);

  TCategorizationFrameContext context;
  context.TagManager = fTags;
  context.Settings = fSettings;
  // Draws a plain coloured square instead of loading an icon. The hue is three times the index, so
  // indexes 0 to 119 get different colours and 120 looks like 0 again.
  context.Icon16 = [](int aIndex) {
    QPixmap pixmap(16, 16);
    pixmap.fill(QColor::fromHsv(aIndex * 3 % 360, 200, 200));
    return QIcon(pixmap);
  };
  TCategorizationFrame panel(context, *fFrame);
  panel.resize(300, 400);
  panel.show();
  panel.Loaded();
  // The fonts are already selected in the list at this point. Editing is enabled only when
  // SelectedFontReady reports a font, so a test has to make that call after each new selection.
  EXPECT_FALSE(panel.EditingEnabled());
  panel.SelectedFontReady(&fSummary, 1, fsAvailable, u"");
  ASSERT_TRUE(panel.EditingEnabled());
  const auto stateOf = [&](std::uint32_t aTag) { return panel.TagList().GetItemByTagId(aTag)->State; };
  EXPECT_EQ(stateOf(serif), tsExcluded);  // some
  EXPECT_EQ(stateOf(old), tsExcluded);
  EXPECT_EQ(stateOf(sans), tsExcluded);
  EXPECT_EQ(stateOf(bold), tsNormal);
  EXPECT_EQ(panel.Editor()->toPlainText().toStdString(), panel.TagList().GetTagsStateString());

  // "Serif, *Old": Serif on all three, Old as it was, Sans off.
  EXPECT_EQ(FontsOf(old, three), Lines({b}));
  panel.Action("acToggleView")->trigger();
  // This check needs the show() above, because Qt reports a child as visible only if its window is
  // shown.
  ASSERT_TRUE(panel.Editor()->isVisible());
  panel.Editor()->setPlainText("Serif, *Old");
  QTest::keyClick(panel.Editor(), Qt::Key_Return);
  EXPECT_EQ(panel.Editor()->toPlainText(), "Serif, *Old");  // no line break
  // Serif has to reach b and c, and Sans has to leave a and c. Both are awaited before the checks
  // on Old and Bold, as "nothing changed" would mean little while the edit is still on its way.
  EXPECT_TRUE(SpinUntil([&] { return FontsOf(serif, three) == Lines(three) && FontsOf(sans, three).empty(); }))
      << FontsOf(serif, three) << "/" << FontsOf(sans, three);
  EXPECT_EQ(FontsOf(old, three), Lines({b}));
  EXPECT_TRUE(FontsOf(bold, three).empty());
  EXPECT_TRUE(fTestHost.Asked.empty());

  // The icon of a tag all of them carry: a click removes it from them.
  RefreshRows();
  Reselect(three);
  panel.SelectedFontReady(&fSummary, 1, fsAvailable, u"");
  // All three fonts now carry Serif, so its state has moved from tsExcluded to tsIncluded. The
  // click below depends on that: it is this state that makes it remove the tag.
  ASSERT_EQ(stateOf(serif), tsIncluded);
  const QModelIndex serifRow = RowOf(*panel.Tree(), serif);
  ASSERT_TRUE(serifRow.isValid());
  // The row must be scrolled into view first, since the click is sent to a position inside the
  // viewport and would miss a row outside it.
  panel.Tree()->scrollTo(serifRow);
  QTest::mouseClick(panel.Tree()->viewport(), Qt::LeftButton, {}, panel.Tree()->IconRect(serifRow).center());
  EXPECT_TRUE(SpinUntil([&] { return FontsOf(serif, three).empty(); })) << FontsOf(serif, three);
  EXPECT_EQ(FontsOf(old, three), Lines({b}));

  // Fonts dropped on a tag get it.
  panel.DropFontsOn(bold);
  EXPECT_TRUE(SpinUntil([&] { return FontsOf(bold, three) == Lines(three); })) << FontsOf(bold, three);

  // 99 fonts ask nothing, 100 ask; No sends nothing.
  ShowSyntheticFonts(fFrame->Treeview(), 120);
  SelectSynthetic(fFrame->Treeview(), 99);
  panel.Tree()->SelectTagIds({bold});
  ASSERT_TRUE(panel.Action("acAdd")->isEnabled());
  panel.Action("acAdd")->trigger();
  EXPECT_TRUE(fTestHost.Asked.empty());
  SelectSynthetic(fFrame->Treeview(), 100);
  fTestHost.AnswerYes = false;
  panel.Action("acRemove")->trigger();
  ASSERT_EQ(fTestHost.Asked.size(), 1u);
  EXPECT_EQ(fTestHost.Asked[0],
            "tagmanyfonts|Confirm tagging 100 fonts|You are about to change tags on more than 100 fonts. Continue?");

  // No selection: no states, no editing.
  panel.SelectedFontReady(nullptr, -1, fsNoFontSelected, u"");
  EXPECT_FALSE(panel.EditingEnabled());
  EXPECT_FALSE(panel.TagList().HasStateItems());

  // Detached at the program's end, tag changes reach it no more.
  AddTag("Late");
  // AddTag waits for the manager's list only; the panel's own list is checked straight afterwards,
  // with no further wait.
  EXPECT_NE(panel.TagList().FindByName("Late"), nullptr);
  // The manager must still learn of "Later" after this, or AddTag itself would fail. So the
  // missing entry shows that the panel was cut off, not that the tag was never created.
  TGlobalRequestManager::Instance().ClearRequestsAndNotifiers();
  AddTag("Later");
  EXPECT_EQ(panel.TagList().FindByName("Later"), nullptr);
}

TEST_F(UserDataPanelsTest, TagSearchCompilesItsMarksAndNarrowsToTheFoundFontsTags) {
  const std::uint32_t serif = AddTag("Serif"), old = AddTag("Old"), sans = AddTag("Sans");
  const std::vector<std::uint32_t> fonts = FirstFonts(4);
  ASSERT_EQ(fonts.size(), 4u);
  Tag(serif, {fonts[0], fonts[1], fonts[2]});
  Tag(old, {fonts[1]});
  Tag(sans, {fonts[0], fonts[3]});
  // Sans is the last tag assigned, and its count of 2 in the manager's list shows that the list
  // has caught up with the catalogue. The panel takes its counts from there when it loads.
  ASSERT_TRUE(SpinUntil([&] {
    const TTagListEntry* e = fTags->TagList().GetItemByTagId(sans);
    return e != nullptr && e->Count == 2;
  }));

  TTagFrameContext context;
  context.TagManager = fTags;
  context.Settings = fSettings;
  TTagFrame panel(context, *fFrame);
  panel.Loaded();
  ASSERT_EQ(panel.View().Count(), 3u);
  // isVisibleTo asks whether the label would show if the panel did. The panel is never shown in
  // this test, so isVisible would be false in any case.
  EXPECT_FALSE(panel.NoTagsLabel()->isVisibleTo(&panel));
  const auto catalogueCount = [](std::uint32_t aTag) {
    return std::stoi(Catalogue("select count(*) from tags_fonts where tag_id = " + std::to_string(aTag)));
  };
  for (std::uint32_t tag : {serif, old, sans})
    EXPECT_EQ(panel.View().GetItemByTagId(tag)->Count, catalogueCount(tag));

  const auto viewShown = [&] {
    return SpinUntil([&] { return !Loading(*fFrame) && fFrame->CurrentViewId() == fFrame->RequestedViewId(); });
  };
  // Setting a mark starts the search by itself; no call to ApplySearch is needed. An included tag
  // is written by its name, an excluded one with a minus sign before it.
  panel.SetMark(serif, tsIncluded);
  EXPECT_EQ(panel.CompileData(), "[fields]\r\ntags=Serif");
  ASSERT_TRUE(viewShown());
  panel.SetMark(old, tsExcluded);
  EXPECT_EQ(panel.CompileData(), "[fields]\r\ntags=Serif,-Old");
  // The frame has the new source as soon as the mark is set, so this is checked before waiting for
  // the fonts.
  EXPECT_EQ(fFrame->ViewSource(), "[fields]\r\ntags=Serif,-Old");
  EXPECT_EQ(fFrame->ViewStyle(), cvsTag);
  ASSERT_TRUE(viewShown());
  // The found fonts: Serif and not Old.
  const std::string found = "select font_id from tags_fonts where tag_id = " + std::to_string(serif) +
                            " and font_id not in (select font_id from tags_fonts where tag_id = " +
                            std::to_string(old) + ")";
  // Of the fonts with Serif (0, 1 and 2), font 1 also has Old, so fonts 0 and 2 remain. Among
  // these two, Serif counts 2 and Sans 1, which are the counts compared below.
  EXPECT_EQ(fFrame->Treeview().FontCount(), std::stoi(Catalogue("select count(*) from (" + found + ")")));
  const std::string counts = Catalogue("select tag_id || '=' || count(*) from tags_fonts where font_id in (" + found +
                                       ") group by tag_id order by tag_id");
  std::string shown;
  std::vector<std::pair<std::uint32_t, std::int32_t>> entries;
  for (std::size_t i = 0; i < panel.View().Count(); ++i)
    if (panel.View().Items(i).Count != -1)
      entries.emplace_back(panel.View().Items(i).TagId, panel.View().Items(i).Count);
  // The query orders by tag id, while the panel keeps an order of its own; without the sort the
  // comparison would depend on how the panel lists its tags.
  std::sort(entries.begin(), entries.end());
  for (const auto& [id, count] : entries)
    shown += std::to_string(id) + "=" + std::to_string(count) + "\n";
  EXPECT_EQ(shown, counts);
  // Old stays, marked, without a count.
  const TTagListEntry* oldEntry = panel.View().GetItemByTagId(old);
  ASSERT_NE(oldEntry, nullptr);
  EXPECT_EQ(oldEntry->Count, -1);
  EXPECT_EQ(oldEntry->State, tsExcluded);
  EXPECT_EQ(panel.View().GetItemByTagId(serif)->State, tsIncluded);
  EXPECT_EQ(RowOf(*panel.Tree(), old).data(TTagListModel::kCountRole).toString(), "");

  // Entering the panel with the tag view shown and nothing changed sends nothing. Every tag-list answer marks
  // the search dirty, and one may still be on its way from the tagging above: the first entry may send, the
  // second, with no event between them, may not.
  panel.ApplySearch();
  const std::int32_t requested = fFrame->RequestedViewId();
  panel.ApplySearch();
  EXPECT_EQ(fFrame->RequestedViewId(), requested);

  // Only the exclusion, then no mark: the catalogue-wide used tags.
  panel.SetMark(serif, tsNormal);
  EXPECT_EQ(panel.CompileData(), "[fields]\r\ntags=-Old");
  ASSERT_TRUE(viewShown());
  // With the last mark gone the search is still sent, with an empty tag list, and all three tags
  // return with their counts over the whole catalogue: Serif 3, Old 1, Sans 2.
  panel.SetMark(old, tsNormal);
  EXPECT_EQ(panel.CompileData(), "[fields]\r\ntags=");
  EXPECT_EQ(fFrame->ViewSource(), "[fields]\r\ntags=");
  ASSERT_TRUE(viewShown());
  ASSERT_EQ(panel.View().Count(), 3u);
  for (std::uint32_t tag : {serif, old, sans})
    EXPECT_EQ(panel.View().GetItemByTagId(tag)->Count, catalogueCount(tag));
}

TEST_F(UserDataPanelsTest, NotePanelShowsTheFirstNoteAndWritesEveryChangeCut) {
  const std::vector<std::uint32_t> two = FirstFonts(2);
  ASSERT_EQ(two.size(), 2u);
  // Only the second font gets a note. The panel must therefore pass over the first selected font,
  // which has none, and show the first note it finds.
  fTags->NoteFonts(TCardinalList{two[1]}, "Second's note");
  ASSERT_TRUE(SpinUntil([&] {
    return Catalogue("select comment from fonts_userdata where font_id = " + std::to_string(two[1])) ==
           "Second's note\n";
  }));
  RefreshRows();
  Reselect(two);
  TNoteFrameContext context;
  context.TagManager = fTags;
  // This panel takes a function instead of a host. Passing it on to fTestHost keeps all questions
  // in the same Asked list.
  context.ConfirmAction = [&](const std::string& aKey, const std::string& aCaption, const std::string& aQuestion) {
    return fTestHost.ConfirmAction(aKey, aCaption, aQuestion);
  };
  TNoteFrame panel(context, *fFrame);
  panel.Loaded();
  EXPECT_FALSE(panel.mmoUserNote->isEnabled());
  panel.SelectedFontReady(&fSummary, 1, fsAvailable, u"");
  EXPECT_TRUE(panel.mmoUserNote->isEnabled());
  EXPECT_EQ(panel.mmoUserNote->toPlainText(), "Second's note");

  // A 5000-character paste: both fonts get the first 4096.
  panel.mmoUserNote->setPlainText(QString(5000, QChar('n')));
  // No order is given, as both lengths must be the same. The expected text has two lines, so it
  // also proves that the first font, which had no note before, has a row with one now.
  const std::string lengths = "select length(comment) from fonts_userdata where font_id in " + InList(two);
  EXPECT_TRUE(SpinUntil([&] { return Catalogue(lengths) == "4096\n4096\n"; })) << Catalogue(lengths);
  EXPECT_TRUE(fTestHost.Asked.empty());

  // 150 fonts ask at every change; No writes nothing.
  ShowSyntheticFonts(fFrame->Treeview(), 150);
  SelectSynthetic(fFrame->Treeview(), 150);
  fTestHost.AnswerYes = false;
  // Each setPlainText counts as a change of its own. Two changes must give two questions: a No is
  // not remembered for the next one.
  panel.mmoUserNote->setPlainText("a");
  panel.mmoUserNote->setPlainText("ab");
  ASSERT_EQ(fTestHost.Asked.size(), 2u);
  EXPECT_EQ(fTestHost.Asked[0], "notemanyfonts|Confirm add note to 150 fonts|You are about to change the Note field "
                                "on more than 100 fonts. Continue?");
  EXPECT_EQ(fTestHost.Asked[1], fTestHost.Asked[0]);

  // No selection: disabled and empty.
  fFrame->Treeview().selectionModel()->clearSelection();
  panel.SelectedFontReady(nullptr, -1, fsNoFontSelected, u"");
  EXPECT_FALSE(panel.mmoUserNote->isEnabled());
  EXPECT_TRUE(panel.mmoUserNote->toPlainText().isEmpty());
}

// Runs without the service: the form gets its name check as a function, and each row below uses a
// fresh form, so no result carries over.
TEST(RenameTagForm, UnchangedNamesCloseWithoutTheCheckOthersOnlyWhenItAccepts) {
  const struct {
    const char* Typed;
    bool CheckAnswer;
    bool Accepted;
    bool Checked;
  } cases[] = {
      {"Serif", false, true, false},      // the same name
      {"SERIF ", false, true, false},     // a change of letter case
      {"Sans", false, false, true},       // the check refuses
      {"Sans", true, true, true},         // the check accepts
      {"   ", false, false, true},        // blanks: the check gets an empty name
  };
  for (const auto& c : cases) {
    TRenameTagForm form;
    form.Initialize("Serif", "Tag");
    EXPECT_EQ(form.windowTitle(), "Rename Tag");
    std::vector<std::string> checked;
    // Notes every name it is given, so the test can tell "accepted without asking" from "asked and
    // accepted".
    form.IsValidNameCheck = [&](const std::string& aName) {
      checked.push_back(aName);
      return c.CheckAnswer;
    };
    form.edTag->setText(c.Typed);
    form.btnOkClick();
    EXPECT_EQ(form.result() == QDialog::Accepted, c.Accepted) << c.Typed;
    EXPECT_EQ(!checked.empty(), c.Checked) << c.Typed;
    if (!checked.empty()) {
      // The check receives the trimmed name, not the text as typed. For the row of three blanks
      // that is an empty string, so refusing empty names is left to the check.
      EXPECT_EQ(checked[0], std::string(Trim(c.Typed)));
    }
  }
  TRenameTagForm form;
  form.Initialize("Mine", "View");
  EXPECT_EQ(form.windowTitle(), "Rename View");
  form.edTag->setText("Other");
  form.btnNo->click();
  EXPECT_EQ(form.result(), QDialog::Rejected);
}

} // namespace userdata_panels_test
} // namespace
} // namespace qv::desktop
