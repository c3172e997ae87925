// The font list control on the offscreen platform: building a view with
// categories and families, the user's place across refreshes, filters,
// sorting by header clicks, duplicates, selection queries, previews in each
// font's own face (greyed until the font cache has it, red when a glyph is
// missing) and the column layout the layouts save.
#include "desktop/client/fontlibrary.h"
#include "desktop/fontlist/fonttreemodel.h"
#include "desktop/fontlist/fonttreeview.h"
#include "desktop/fontlist/glyphwarden/layoutmanager.h"
#include "fontlist_fixture.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QRawFont>
#include <QScreen>
#include <QScrollBar>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace qv::desktop {
namespace {
namespace fonttreeview_test {

using testing::TestFont;

// Returns null when the platform offers no screen of that name. The tests ask for "left", where
// columns have their table widths, and "right", where they are scaled.
QScreen* ScreenNamed(const QString& aName) {
  for (QScreen* screen : QGuiApplication::screens())
    if (screen->name() == aName)
      return screen;
  return nullptr;
}

// Starts a view afresh through SetViewData. The font vector is taken by value, so later edits in a
// test reach the view only through another Show or Refresh.
void Show(TVirtualFontTreeView& aView, std::vector<TestFont> aFonts) {
  aView.SetViewData(testing::StaticSet(aFonts), testing::DynamicSet(aFonts));
}

// Builds new sets just as Show does but hands them to UpdateViewData, the path that has to
// preserve the user's place.
void Refresh(TVirtualFontTreeView& aView, std::vector<TestFont> aFonts) {
  aView.UpdateViewData(testing::StaticSet(aFonts), testing::DynamicSet(aFonts));
}

// Reads the top level without descending: categories, families or fonts, depending on the grouping
// in force.
std::vector<std::string> TopTexts(TVirtualFontTreeView& aView, int aColumn = 0) {
  std::vector<std::string> texts;
  for (int row = 0; row < aView.model()->rowCount(); ++row)
    texts.push_back(aView.CellText(aView.model()->index(row, aColumn)));
  return texts;
}

// Passes -1 for no limit and false so that a selected family row does not stand for its fonts. The
// set makes comparisons independent of selection order.
std::set<std::uint32_t> SelectedIds(const TVirtualFontTreeView& aView) {
  TCardinalList ids;
  aView.GetSelectedFontIds(&ids, -1, false);
  return {ids.begin(), ids.end()};
}

// Fonts of three families with weights 400 and 700.
std::vector<TestFont> ThreeFamilies() {
  // Fonts get ids 1 to 6 in table order, and Alpha, Beta and Gamma get family ids 1, 2 and 3.
  std::vector<TestFont> fonts;
  const std::pair<const char*, int> faces[] = {{"Alpha", 400}, {"Alpha", 700}, {"Beta", 400},
                                               {"Gamma", 700}, {"Gamma", 400}, {"Gamma", 700}};
  std::map<std::string, int> ids;
  for (const auto& [family, weight] : faces) {
    TestFont f;
    f.Id = static_cast<int>(fonts.size()) + 1;
    f.Family = family;
    f.FamilyId = ids.emplace(family, static_cast<int>(ids.size()) + 1).first->second;
    f.Weight = weight;
    f.Style = weight == 700 ? "Bold" : "Regular";
    // Fonts 4 and 6 are both Gamma at weight 700; without its own style the sixth would look like
    // a duplicate of the fourth.
    if (f.Id == 6)
      f.Style = "Bold Condensed";
    // Gives 15, 30, 45, 60, 75 and 90, all different, so sorting by rating has one right answer.
    f.Rating = f.Id * 15 % 100;
    fonts.push_back(f);
  }
  return fonts;
}

// Computes the expected captions from the input fonts and compares them with the tree, so the test
// holds for whatever the corpus contains.
TEST(FontTreeView, WeightCategoriesWithFamiliesCountTheirFaces) {
  // The corpus when present, else the small view.
  std::vector<TestFont> fonts;
  for (const auto& face : testing::CorpusFaces())
    fonts.push_back(face.Font);
  if (fonts.empty()) {
    ASSERT_FALSE(qv::testing::CorpusRequired()) << "corpus missing (run scripts/corpus.sh)";
    fonts = ThreeFamilies();
  }
  // A set per weight counts a family once, however many faces it has at that weight; the second
  // map counts the faces themselves.
  std::map<int, std::set<int>> families;
  std::map<int, int> faces;
  for (const TestFont& f : fonts) {
    families[f.Weight].insert(f.FamilyId);
    ++faces[f.Weight];
  }
  TVirtualFontTreeView view;
  int counted = -1;
  // Attached before Show so that the count reported while loading is caught; -1 would mean the
  // handler did not run.
  view.OnFontCountChange = [&counted](TVirtualFontTreeView*, int aCount) { counted = aCount; };
  view.SetFamilyGrouping(true);
  view.SetCategory(ckWeight);
  Show(view, fonts);
  EXPECT_EQ(counted, static_cast<int>(fonts.size()));
  std::set<std::string> expected, shown;
  for (const auto& [weight, count] : faces) {
    // In the small view weight 700 holds fonts 2, 4 and 6 from Alpha and Gamma, which gives "Bold
    // (2 families / 3 fonts)". The singular forms apply at exactly one.
    const std::size_t familyCount = families[weight].size();
    expected.insert(WeightText(weight) + " (" +
                    (familyCount == 1 ? std::string("1 family") : std::to_string(familyCount) + " families") +
                    " / " + (count == 1 ? std::string("1 font") : std::to_string(count) + " fonts") + ")");
  }
  for (const std::string& caption : TopTexts(view))
    shown.insert(caption);
  // Comparing sets checks the captions without their order.
  EXPECT_EQ(shown, expected);
  // Categories in weight order, families inside, fonts below.
  const QModelIndex first = view.model()->index(0, 0);
  ASSERT_EQ(view.NodeData(first)->Kind, nkCategory);
  // Stops here if the category is empty, since the lookups below need a family row to descend
  // into.
  ASSERT_GT(view.model()->rowCount(first), 0);
  const QModelIndex family = view.model()->index(0, 0, first);
  EXPECT_EQ(view.NodeData(family)->Kind, nkFamily);
  EXPECT_EQ(view.NodeData(view.model()->index(0, 0, family))->Kind, nkFont);
}

// Checks that hidden fonts leave the captions and the font count as well as the rows, and that a
// family without visible fonts disappears.
TEST(FontTreeView, HidingUnavailableFontsDropsEmptyGroupsAndCountsTheRest) {
  std::vector<TestFont> fonts = ThreeFamilies();
  fonts[2].Available = "N";  // Beta's only font
  fonts[3].Available = "N";  // one of Gamma's bold fonts
  TVirtualFontTreeView view;
  view.SetFamilyGrouping(true);
  view.SetCategory(ckWeight);
  view.SetHideUnavailable(false);
  Show(view, fonts);
  // Weight 400 holds fonts 1, 3 and 5 from three families, and weight 700 holds 2, 4 and 6 from
  // two.
  EXPECT_EQ(TopTexts(view), (std::vector<std::string>{"Normal (3 families / 3 fonts)", "Bold (2 families / 3 fonts)"}));
  view.SetHideUnavailable(true);
  EXPECT_EQ(view.FontCount(), 4);
  // Fonts 3 and 4 are gone: Normal keeps 1 and 5, while Bold keeps 2 and 6 and still has both
  // families because Gamma's condensed face remains.
  EXPECT_EQ(TopTexts(view), (std::vector<std::string>{"Normal (2 families / 2 fonts)", "Bold (2 families / 2 fonts)"}));
  // Without categories: Beta's family row goes.
  view.SetCategory(ckNone);
  std::vector<std::string> familiesShown;
  for (int row = 0; row < view.model()->rowCount(); ++row)
    familiesShown.push_back(view.CellText(view.model()->index(row, ctFontFamilyName)));
  EXPECT_EQ(familiesShown, (std::vector<std::string>{"Alpha", "Gamma"}));
}

// Follows one selected font through a refresh with changed data, a refresh without that font and a
// change of grouping.
TEST(FontTreeView, RefreshKeepsSelectionExpansionFocusAndScroll) {
  std::vector<TestFont> fonts;
  // Makes 50 families of four fonts. Font 42 (i = 41), for instance, is in family 11, "Family
  // 1010", with weight 300. Starting the names at 1000 gives them equal length, so text order and
  // number order agree.
  for (int i = 0; i < 200; ++i) {
    TestFont f;
    f.Id = i + 1;
    f.FamilyId = i / 4 + 1;
    f.Family = "Family " + std::to_string(1000 + i / 4);
    f.Weight = 100 + (i % 4) * 200;
    f.Style = "Style " + std::to_string(i % 4);
    fonts.push_back(f);
  }
  TVirtualFontTreeView view;
  view.resize(600, 300);
  view.SetFamilyGrouping(true);
  Show(view, fonts);
  view.show();
  const QModelIndex family = view.model()->index(10, 0);
  view.setExpanded(family, true);
  const QModelIndex font = view.model()->index(2, 0, family);
  // The id is copied out because model indexes and node pointers must not be relied on once the
  // data is replaced.
  const std::int32_t fontId = view.NodeData(font)->Info->FontId;
  // Moves the focus and the selection together; the Rows flag extends the selection over all
  // columns.
  view.selectionModel()->setCurrentIndex(font, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  view.verticalScrollBar()->setValue(5);
  // Read back because the scroll bar limits values to its range; the check below ensures the view
  // really scrolled, as an offset of 0 would prove nothing.
  const int offset = view.verticalScrollBar()->value();
  ASSERT_GT(offset, 0);

  std::vector<TestFont> changed = fonts;
  // Changes a rating outside the selected font, so the refresh brings new data while the tree
  // keeps its shape.
  changed[0].Rating = 80;
  Refresh(view, changed);
  EXPECT_EQ(SelectedIds(view), std::set<std::uint32_t>{static_cast<std::uint32_t>(fontId)});
  // The current index is fetched anew, and the font is recognised by its id rather than by its
  // row.
  const TNodeInfo* focused = view.NodeData(view.currentIndex());
  ASSERT_NE(focused, nullptr);
  EXPECT_EQ(focused->Info->FontId, fontId);
  EXPECT_TRUE(view.isExpanded(view.currentIndex().parent()));
  EXPECT_EQ(view.verticalScrollBar()->value(), offset);

  // The selected font leaves the view: its selection goes silently.
  std::vector<TestFont> without;
  for (const TestFont& f : changed)
    if (f.Id != fontId)
      without.push_back(f);
  // A family that had four fonts now has three, so its row is still there for the steps below.
  Refresh(view, without);
  EXPECT_TRUE(SelectedIds(view).empty());

  // A selected family counts its fonts only when asked to, up to the limit.
  view.selectionModel()->select(view.model()->index(10, 0),
                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  EXPECT_TRUE(SelectedIds(view).empty());
  TCardinalList withFamilies;
  // Three fonts remain in this family, so a result of two shows that the limit cuts the list.
  view.GetSelectedFontIds(&withFamilies, 2, true);
  EXPECT_EQ(withFamilies.size(), 2u);
  // Another grouping keeps expanded families and selected fonts, at the top.
  view.selectionModel()->select(view.model()->index(1, 0, view.model()->index(10, 0)),
                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // Remembered by id, since the category level added next moves the font to another place in the
  // tree.
  const std::set<std::uint32_t> one = SelectedIds(view);
  ASSERT_EQ(one.size(), 1u);
  view.SetCategory(ckWeight);
  EXPECT_EQ(SelectedIds(view), one);
  EXPECT_EQ(view.verticalScrollBar()->value(), 0);
  EXPECT_THROW(view.GetSelectedFontIds(nullptr, -1, false), EFontTreeViewException);
}

// Clicks the real header and checks both the reported sort events and the resulting row order.
TEST(FontTreeView, HeaderClicksSortTheFontLevel) {
  std::vector<TestFont> fonts = ThreeFamilies();
  // Font 2 drops from 30 to 0, which brings an unrated font into the sort.
  fonts[1].Rating = 0;
  TVirtualFontTreeView view;
  std::vector<std::pair<int, Qt::SortOrder>> events;
  view.OnSortColumnChange = [&events](TVirtualFontTreeView*, int aColumn, Qt::SortOrder aOrder) {
    events.emplace_back(aColumn, aOrder);
  };
  Show(view, fonts);
  view.resize(900, 300);
  view.show();
  // Without grouping the top rows are fonts, so their dynamic rows can be read directly.
  const auto ratings = [&view] {
    std::vector<int> values;
    for (int row = 0; row < view.model()->rowCount(); ++row)
      values.push_back(view.NodeData(view.model()->index(row, 0))->Info->Rating);
    return values;
  };
  // Aims 5 pixels inside the section, in viewport coordinates so that horizontal scrolling is
  // allowed for.
  const auto click = [&view](int aColumn) {
    const int x = view.header()->sectionViewportPosition(aColumn) + 5;
    QTest::mouseClick(view.header()->viewport(), Qt::LeftButton, {}, QPoint(x, 5));
  };
  click(ctRating);  // from another column: best rated first
  EXPECT_EQ(ratings(), (std::vector<int>{90, 75, 60, 45, 15, 0}));
  click(ctRating);  // ascending: unrated first
  EXPECT_EQ(ratings(), (std::vector<int>{0, 15, 45, 60, 75, 90}));
  click(ctStyle);
  // Three clicks must give three events; stopping on a mismatch keeps the indexing below within
  // bounds.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], std::make_pair(static_cast<int>(ctRating), Qt::DescendingOrder));
  EXPECT_EQ(events[2], std::make_pair(static_cast<int>(ctStyle), Qt::AscendingOrder));
  // Ascending order gives Bold, Bold, Bold Condensed and then three times Regular, so the first
  // and last rows tell the direction.
  EXPECT_EQ(view.CellText(view.model()->index(0, ctStyle)), "Bold");
  EXPECT_EQ(view.CellText(view.model()->index(5, ctStyle)), "Regular");
}

// Doubles every font in the test with an earlier modification time and expects exactly the earlier
// copies to be selected.
TEST(FontTreeView, SelectDuplicatesPicksOneOfEachPair) {
  std::vector<TestFont> fonts;
  // rfind with position 0 looks at the start of the name only, which makes it a prefix test.
  for (const auto& face : testing::CorpusFaces())
    if (face.Font.Family.rfind("DejaVu", 0) == 0)
      fonts.push_back(face.Font);
  if (fonts.empty()) {
    ASSERT_FALSE(qv::testing::CorpusRequired()) << "corpus missing (run scripts/corpus.sh)";
    fonts = ThreeFamilies();
  }
  // The same faces indexed again from another folder, modified earlier.
  const std::size_t count = fonts.size();
  std::set<std::uint32_t> older;
  // Runs to the count taken beforehand, because the vector grows inside the loop. Copying the
  // element first also matters: push_back may move the storage.
  for (std::size_t i = 0; i < count; ++i) {
    TestFont copy = fonts[i];
    copy.Id = static_cast<int>(count + i + 1);
    // The modification time is what tells a copy from its original, as family, style and weight
    // stay equal.
    copy.Modified -= 1000;
    older.insert(static_cast<std::uint32_t>(copy.Id));
    fonts.push_back(copy);
  }
  TVirtualFontTreeView view;
  view.SetFamilyGrouping(true);
  Show(view, fonts);
  view.SelectDuplicates();
  EXPECT_EQ(SelectedIds(view), older);
  int selected = 0, valid = 0;
  // Fills two counts; the test checks the first, the number of selected fonts.
  view.GetSelectedFontCount(selected, valid);
  EXPECT_EQ(selected, static_cast<int>(count));
  TBasicFontList list;
  view.GetSelectedFontList(&list);
  EXPECT_EQ(list.size(), count);
}

// Sends mouse events at computed cell positions and checks which ones reach the state and rating
// handlers.
TEST(FontTreeView, StateIconClicksAndRatingDrags) {
  std::vector<TestFont> fonts = ThreeFamilies();
  fonts[0].Id = 0;  // no valid font id
  TVirtualFontTreeView view;
  view.setScreen(ScreenNamed("left"));
  view.resize(1200, 300);
  Show(view, fonts);
  view.show();
  std::vector<std::pair<std::int32_t, bool>> toggles;
  view.OnFontStateToggle = [&toggles](TVirtualFontTreeView*, std::int32_t aId, bool aLoad) {
    toggles.emplace_back(aId, aLoad);
  };
  // Finds a row by font id because the view decides the row order; gives -1 if the id is not
  // shown.
  const auto rowOf = [&view](std::int32_t aId) {
    for (int row = 0; row < view.model()->rowCount(); ++row)
      if (view.NodeData(view.model()->index(row, 0))->Info->FontId == aId)
        return row;
    return -1;
  };
  // The x offset counts from the cell's left edge, and y is the middle of the row.
  const auto point = [&view](int aRow, int aColumn, int aX) {
    const QRect cell = view.visualRect(view.model()->index(aRow, aColumn));
    return QPoint(cell.left() + aX, cell.center().y());
  };
  // The state column is centred: its icon starts at half the width less 8.
  const int iconStart = view.header()->sectionSize(ctState) / 2 - 8;
  // Four pixels into the icon counts as a hit. Font 2 is loaded, so the click asks for unloading,
  // hence the false expected below.
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, point(rowOf(2), ctState, iconStart + 4));
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, point(rowOf(3), ctState, iconStart - 6));  // too far left
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, point(rowOf(0), ctState, iconStart + 4));  // no font id
  EXPECT_EQ(toggles, (std::vector<std::pair<std::int32_t, bool>>{{2, false}}));
  EXPECT_EQ(view.WorkingStatus(), wsIdle);

  // Dragging the stars of a selected row out to a column on the right: 100.
  std::vector<std::pair<std::int32_t, int>> rated;
  // Leaves the abort flag alone, so the new rating is accepted.
  view.OnFontRateChange = [&rated](TVirtualFontTreeView*, std::int32_t aId, int aRating, bool&) {
    rated.emplace_back(aId, aRating);
  };
  // Font 4 starts at 60, so the 100 expected after the drag is a real change.
  const int row = rowOf(4);
  view.selectionModel()->select(view.model()->index(row, 0),
                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  QTest::mousePress(view.viewport(), Qt::LeftButton, {}, point(row, ctRating, 10));
  QTest::mouseMove(view.viewport(), point(row, ctNote, 10));
  QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, point(row, ctNote, 10));
  // One drag gives one report, and a release far beyond the stars stops at 100.
  EXPECT_EQ(rated, (std::vector<std::pair<std::int32_t, int>>{{4, 100}}));
  EXPECT_EQ(view.NodeData(view.model()->index(row, 0))->Info->Rating, 100);
  // An aborting handler keeps the old rating.
  view.OnFontRateChange = [](TVirtualFontTreeView*, std::int32_t, int, bool& aAbort) { aAbort = true; };
  QTest::mousePress(view.viewport(), Qt::LeftButton, {}, point(row, ctRating, 10));
  QTest::mouseMove(view.viewport(), point(row, ctState, 10));
  QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, point(row, ctState, 10));
  EXPECT_EQ(view.NodeData(view.model()->index(row, 0))->Info->Rating, 100);
}

// Covers the step and lower limit of the preview size, the coupled zoom with Shift and the reset.
TEST(FontTreeView, ControlWheelZoomsThePreviews) {
  TVirtualFontTreeView view;
  Show(view, ThreeFamilies());
  // Leaves the pixel delta empty and sets the angle delta, where 120 is one notch of an ordinary
  // wheel. sendEvent returns after handling, so results can be checked at once.
  const auto wheel = [&view](int aDelta, Qt::KeyboardModifiers aModifiers) {
    QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, aDelta), Qt::NoButton, aModifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &event);
  };
  int zooms = 0;
  view.OnZoomChange = [&zooms](TVirtualFontTreeView*) { ++zooms; };
  view.SetPreviewSize(6);
  // Clears what setting the size may have counted, leaving the wheel's own events.
  zooms = 0;
  // A notch changes the size by 2, so 6 would become 4 and is held at the minimum of 5. The next
  // notch changes nothing and must not raise an event, which is why the count stays at 1.
  wheel(-120, Qt::ControlModifier);
  EXPECT_EQ(view.PreviewSize(), 5);
  wheel(-120, Qt::ControlModifier);
  EXPECT_EQ(view.PreviewSize(), 5);
  EXPECT_EQ(zooms, 1);
  wheel(120, Qt::ControlModifier);
  EXPECT_EQ(view.PreviewSize(), 7);
  // With Shift the product of size and factor stays while the factor may follow.
  view.SetPreviewSize(20);
  // The size goes from 20 to 22 and the factor from 1 to about 0.909, so their product remains 20.
  wheel(120, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(view.PreviewSize(), 22);
  EXPECT_NEAR(view.SizeFactor() * view.PreviewSize(), 20.0, 1e-9);
  view.SetPreviewSize(5);
  view.SetSizeFactor(0.2);
  // Going from 5 to 7 would need a factor of 0.2 * 5 / 7, about 0.143, so both values stay as they
  // are.
  wheel(120, Qt::ControlModifier | Qt::ShiftModifier);  // the factor would fall below 0.2
  EXPECT_EQ(view.PreviewSize(), 5);
  EXPECT_DOUBLE_EQ(view.SizeFactor(), 0.2);
  view.ResetFontSize();
  EXPECT_EQ(view.PreviewSize(), 14);
  EXPECT_DOUBLE_EQ(view.SizeFactor(), 1.0);
}

// Types lower-case text across the space between family and style. The hit lies inside a family,
// which must be expanded for the user to see it.
TEST(FontTreeView, IncrementalSearchFindsFontRowsByFamilyAndStyle) {
  TVirtualFontTreeView view;
  view.SetFamilyGrouping(true);
  Show(view, ThreeFamilies());
  view.keyboardSearch(QStringLiteral("gamma b"));
  const TNodeInfo* found = view.NodeData(view.currentIndex());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Kind, nkFont);
  EXPECT_EQ(StaticText(*found->Data, scFamily), "Gamma");
  // Compares four letters because both "Bold" and "Bold Condensed" in Gamma match what was typed.
  EXPECT_EQ(StaticText(*found->Data, scStyle).substr(0, 4), "Bold");
  EXPECT_TRUE(view.isExpanded(view.currentIndex().parent()));
}

// Patches rows of the live dynamic set in place, then announces the change through InfoSetChanged;
// the patch by itself does not update the visible count.
TEST(FontTreeView, PatchedRowsAndHiddenInactiveFonts) {
  std::vector<TestFont> fonts = ThreeFamilies();
  TVirtualFontTreeView view;
  Show(view, fonts);
  EXPECT_EQ(view.FontCount(), 6);
  // Hiding inactive fonts waits for the next visibility pass.
  view.InfoSet()->Items(0)->Loaded = false;
  // Setting the option leaves the count at 6; the call below with true as its second argument
  // applies it and brings 5.
  view.SetHideNotActive(true);
  EXPECT_EQ(view.FontCount(), 6);
  view.InfoSetChanged(false, true);
  EXPECT_EQ(view.FontCount(), 5);
  EXPECT_EQ(view.model()->rowCount(), 5);
  // Availability patched in: hidden at once while unavailable fonts are hidden.
  view.InfoSet()->Items(1)->Available = false;
  // Here the first argument announces the change. The test does not switch on the hiding of
  // unavailable fonts, so the drop to 4 relies on the view's default.
  view.InfoSetChanged(true, false);
  EXPECT_EQ(view.FontCount(), 4);

  // Every visible font for printing, sorted by a column; ids below 0 on request.
  fonts[5].Id = -1;
  // Show builds fresh sets from the vector, which the patches did not touch, so all fonts are
  // loaded and available again.
  view.SetHideNotActive(false);
  Show(view, fonts);
  TBasicFontList all;
  // The false in third place leaves out the font with id -1, giving five entries; the call further
  // down passes true there and gets six.
  view.GetSortedFontList(&all, true, false, true, ctRating);
  ASSERT_EQ(all.size(), 5u);
  std::vector<std::int32_t> ids;
  for (const auto& font : all)
    ids.push_back(font->FontId());
  EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 2, 3, 4, 5}));  // ratings 15, 30, 45, 60, 75 ascending
  TBasicFontList withNegative;
  view.GetSortedFontList(&withNegative, true, true, false, 0);
  EXPECT_EQ(withNegative.size(), 6u);
  EXPECT_THROW(view.GetSortedFontList(nullptr, true, true, false, 0), EFontTreeViewException);
}

// Simulates a drop from a file manager and checks the list of paths passed to the handler.
TEST(FontTreeView, DroppedMetricsFilesBringTheirOutlines) {
  QTemporaryDir temporary;
  ASSERT_TRUE(temporary.isValid());
  const std::filesystem::path dir = temporary.path().toStdString();
  // The files must exist because a.PFB is not among the dropped ones and has to be found beside
  // a.pfm, despite its upper-case ending. Nothing matches b.pfm.
  for (const char* name : {"a.pfm", "a.PFB", "b.pfm", "c.ttf"})
    std::ofstream(dir / name) << "x";
  TVirtualFontTreeView view;
  std::vector<std::string> dropped;
  view.OnFileDrop = [&dropped](TVirtualFontTreeView*, const std::vector<std::string>& aFiles) { dropped = aFiles; };
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString((dir / "a.pfm").string())),
                QUrl::fromLocalFile(QString::fromStdString((dir / "b.pfm").string())),
                QUrl::fromLocalFile(QString::fromStdString((dir / "c.ttf").string()))});
  // Constructed before the enter event but sent after it, since a drop follows an accepted drag.
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view.viewport(), &enter);
  QApplication::sendEvent(view.viewport(), &drop);
  // The outline comes directly after its metrics file; b.pfm is passed on alone, and the dropped
  // order is otherwise kept.
  EXPECT_EQ(dropped, (std::vector<std::string>{(dir / "a.pfm").string(), (dir / "a.PFB").string(),
                                               (dir / "b.pfm").string(), (dir / "c.ttf").string()}));
}

// ---- previews ----

// The font cache stand-in: a font becomes cached when the test loads its
// file as an application font; its family is the load name.
class TestFontCache : public IFontListFontCache {
public:
  // Keyed by collection id, not font id. An id absent from Loaded is reported as pending, so a
  // test moves a font to the cached state by adding its entry.
  TFontCacheQueryInfo QueryCache(std::uint32_t aCollectionId) override {
    const auto it = Loaded.find(aCollectionId);
    if (it == Loaded.end())
      return {cqrNotCachedPending, {}};
    return {cqrCached, it->second};
  }
  // Records the request without loading anything, which leaves the moment of loading to the test
  // and gives it time to look at the greyed state.
  void Cache(std::uint32_t aCollectionId, std::u16string_view, TFontType) override { Requested.insert(aCollectionId); }
  std::map<std::uint32_t, std::u16string> Loaded;
  std::set<std::uint32_t> Requested;
};

// Handles pending events first so that outstanding layout and repaints are in the picture. The
// cell's rectangle is used directly as image coordinates, which holds at a device pixel ratio of
// 1.
QImage Cell(TVirtualFontTreeView& aView, int aRow, int aColumn, QRect* aRect = nullptr) {
  QApplication::processEvents();
  const QImage image = aView.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QRect rect = aView.visualRect(aView.model()->index(aRow, aColumn));
  if (aRect != nullptr)
    *aRect = rect;
  return image.copy(rect);
}

int Count(const QImage& aImage, const std::function<bool(QColor)>& aTest) {
  int count = 0;
  for (int y = 0; y < aImage.height(); ++y)
    for (int x = 0; x < aImage.width(); ++x)
      count += aTest(aImage.pixelColor(x, y)) ? 1 : 0;
  return count;
}

// Pure red passes, while a pale edge pixel such as (255, 128, 128) does not, so smoothed borders
// are left uncounted.
bool IsRed(QColor c) { return c.red() > 200 && c.green() < 90 && c.blue() < 90; }

// Shows a single Karla row whose font is not yet in the cache; tests call LoadFont when they want
// its real face.
class FontTreeViewPreview : public ::testing::Test {
protected:
  void SetUp() override {
    const std::filesystem::path karla = qv::testing::CorpusFile("fonts-karla", "usr/share/fonts/truetype/karla/Karla-Regular.otf");
    if (karla.empty())
      QV_CORPUS_MISSING("fonts-karla");
    fFile = QString::fromStdString(karla.string());
    TestFont f;
    f.Id = 7;
    f.Type = 3;
    f.Family = "Karla";
    f.Style = "Regular";
    // LoadFont stores its cache entry under this same number; the two must agree or the preview
    // stays greyed.
    f.Collection = 5;
    f.Loaded = "N";
    fView.SetFontCache(&fCache);
    // With striping off, the row background is the plain base colour, which the ink count compares
    // against.
    fView.SetRowStriping(false);
    fView.resize(700, 200);
    fView.setScreen(ScreenNamed("left"));
    Show(fView, {f});
    fView.show();
  }
  // Loads the font as the cache would and tells the list.
  void LoadFont() {
    // Gives -1 on failure. The assertion then leaves this helper only; the calling test records
    // the failure and goes on.
    const int id = QFontDatabase::addApplicationFont(fFile);
    ASSERT_GE(id, 0);
    // The family name Qt reports for the file becomes the load name, so the view can create the
    // font under a name Qt knows.
    fCache.Loaded[5] = QFontDatabase::applicationFontFamilies(id).front().toStdU16String();
    fView.FontCacheReady();
  }

  QString fFile;
  // Declared before the view and so destroyed after it, because the view is given a pointer to it.
  TestFontCache fCache;
  TVirtualFontTreeView fView;
};

// Takes a picture of the cell before and after the font arrives and measures both against text
// drawn directly from the font file.
TEST_F(FontTreeViewPreview, GreyedUntilCachedThenInItsOwnFace) {
  fView.SetPreviewCustomText("Hamburgefonstiv");
  QRect rect;
  const QImage greyed = Cell(fView, 0, ctPreview, &rect);
  const QColor base = fView.palette().color(QPalette::Base);
  // Anything that differs from the background counts as ink; more than 50 such pixels show that a
  // placeholder text was drawn at all.
  const int ink = Count(greyed, [&base](QColor c) { return c != base; });
  EXPECT_GT(ink, 50);
  // Every inked pixel lies between the background and the disabled colour.
  EXPECT_EQ(Count(greyed, [&](QColor c) { return c != base && std::abs(c.red() - c.green()) > 12; }), 0);
  // The prefetch asked the cache for the font.
  QTRY_VERIFY_WITH_TIMEOUT(fCache.Requested.count(5) > 0, 5000);

  LoadFont();
  const QImage drawn = Cell(fView, 0, ctPreview);
  // The same text drawn straight from the font file.
  const int margin = 4;
  // In cell coordinates: 4 pixels come off either side and one off the bottom, so a cell 208
  // pixels wide leaves 200.
  const QRect content(margin, 0, rect.width() - 2 * margin, rect.height() - 1);
  // The platform's hinting decides the finest details: the reference is
  // drawn with each preference and the closest counts.
  const auto drawReference = [&](QFont::HintingPreference aHinting) {
    // QRawFont reads the file itself without matching by name, so a substituted font in the cell
    // would show up as a difference. The pixel size comes from 14 points, the view's default
    // preview size.
    QRawFont raw(fFile, CreateFontByPoints(u"Karla", 14, 0, false, 0).pixelSize(), aHinting);
    QImage reference(content.size(), QImage::Format_RGB32);
    reference.fill(base);
    QPainter painter(&reference);
    painter.setPen(fView.palette().color(QPalette::Text));
    const QString text = QStringLiteral("Hamburgefonstiv");
    const QList<quint32> glyphs = raw.glyphIndexesForString(text);
    const QList<QPointF> advances = raw.advancesForGlyphIndexes(glyphs);
    QList<QPointF> positions;
    qreal x = 0;
    // A glyph starts where the advances before it end: advances of 8, 7 and 9 give positions 0, 8
    // and 15.
    for (const QPointF& advance : advances) {
      positions.push_back(QPointF(x, 0));
      x += advance.x();
    }
    QGlyphRun run;
    run.setRawFont(raw);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    const qreal height = raw.ascent() + raw.descent();
    // Centres the line and rounds the baseline to a whole pixel. With a height of 30, ascent 15
    // and descent 5 it lies at (30 - 20) / 2 + 15 = 20.
    painter.drawGlyphRun(QPointF(0, std::round((content.height() - height) / 2 + raw.ascent())), run);
    return reference;
  };
  const QImage cell = drawn.copy(content);
  // Mean grey difference per pixel, from 0 for equal pictures up to 255. The loops leave out a
  // one-pixel border so that shifting by one stays inside the first image.
  const auto difference = [](const QImage& aA, const QImage& aB, int aDx, int aDy) {
    double sum = 0;
    for (int y = 1; y < aB.height() - 1; ++y)
      for (int x = 1; x < aB.width() - 1; ++x)
        sum += std::abs(qGray(aA.pixel(x + aDx, y + aDy)) - qGray(aB.pixel(x, y)));
    return sum / (aB.width() * aB.height());
  };
  double best = 1e9;
  QImage reference;
  for (QFont::HintingPreference hinting :
       {QFont::PreferDefaultHinting, QFont::PreferNoHinting, QFont::PreferVerticalHinting, QFont::PreferFullHinting}) {
    // Four hinting choices times nine shifts make 36 comparisons; the shifts absorb a placement
    // that is off by one pixel.
    const QImage candidate = drawReference(hinting);
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (const double d = difference(cell, candidate, dx, dy); d < best) {
          best = d;
          // Kept together with its score, because the greyed picture is measured against this same
          // reference below.
          reference = candidate;
        }
  }
  if (qEnvironmentVariableIsSet("QV_FONTLIST_DUMP")) {
    greyed.save("/tmp/fl-greyed.png");
    drawn.save("/tmp/fl-drawn.png");
    reference.save("/tmp/fl-reference.png");
  }
  const double greyedDifference = difference(greyed.copy(content), reference, 0, 0);
  EXPECT_LT(best, 2.0) << "greyed text differed by " << greyedDifference;
  // Guards the measure itself: with a best score of 1.5 the greyed text must score above 7, so a
  // low score cannot come from a comparison that finds everything alike.
  EXPECT_GT(greyedDifference, 4 * best + 1);
}

// Switches the option on and off for the same text, so the red must come from the option, and then
// tries a text the font covers fully.
TEST_F(FontTreeViewPreview, MissingGlyphsInRedWhenAsked) {
  LoadFont();
  fView.SetPreviewCustomText("Aa \u4E00");
  fView.SetMissingInRed(true);
  EXPECT_GT(Count(Cell(fView, 0, ctPreview), IsRed), 10);
  // The text is unchanged, so the picture made with red must not be reused after this.
  fView.SetMissingInRed(false);
  EXPECT_EQ(Count(Cell(fView, 0, ctPreview), IsRed), 0);
  // Every glyph there: no red.
  fView.SetPreviewCustomText("Aa");
  fView.SetMissingInRed(true);
  EXPECT_EQ(Count(Cell(fView, 0, ctPreview), IsRed), 0);
}

// Checks when a stored picture may be reused, then fills a cache beyond its limit to see which
// entry leaves.
TEST(FontTreeView, PreviewCacheReusesPicturesAndTrims) {
  TFontPreviewCache cache;
  // Force finds or creates the entry for a font id. Here the height is 20 and the width 100, and
  // the entry is outdated until InitBitmap gives it a picture.
  TCachedFontPreview& first = cache.Force(1, "text", 20, 100, Qt::white);
  EXPECT_TRUE(first.Outdated());
  first.InitBitmap();
  EXPECT_FALSE(cache.Force(1, "text", 20, 80, Qt::white).Outdated());   // narrower: reused
  EXPECT_TRUE(cache.Force(1, "text", 20, 120, Qt::white).Outdated());   // wider: drawn again
  cache.Force(1, "text", 20, 120, Qt::white).InitBitmap();
  EXPECT_TRUE(cache.Force(1, "text", 20, 120, Qt::blue).Outdated());    // selected: another colour
  // The different widths and colours above all went to the same entry, as the font id alone is the
  // key.
  EXPECT_EQ(cache.Count(), 1);
  EXPECT_TRUE(cache.Force(-3, "", 20, 10, Qt::white).Outdated());
  cache.Force(-3, "", 20, 10, Qt::white).InitBitmap();
  EXPECT_TRUE(cache.Force(-3, "", 20, 10, Qt::white).Outdated());       // no font id: never kept
  // A font that cannot be drawn yet holds no picture.
  cache.Force(4, "text", 20, 100, Qt::white);
  EXPECT_EQ(cache.Find(4)->ByteSize(), 0u);
  // Past 64 MiB the oldest tenth goes before a new entry comes.
  TFontPreviewCache big;
  for (int i = 0; i < 17; ++i)
    big.Force(i, "t", 1000, 1000, Qt::white).InitBitmap();  // 4,000,000 bytes each
  ASSERT_EQ(big.Count(), 17);  // the 17th came when 64,000,000 bytes were kept
  ASSERT_GT(big.Size(), TFontPreviewCache::kMaxSize);
  // Being asked for again makes entry 0 the most recently used, which leaves entry 1 as the
  // oldest.
  big.Force(0, "t", 1000, 1000, Qt::white);  // found: nothing goes
  EXPECT_EQ(big.Count(), 17);
  // The size is now 68,000,000 bytes, above the limit of 67,108,864. A tenth of 17 entries is one,
  // so one leaves, one comes and the count stays at 17.
  big.Force(100, "t", 1, 1, Qt::white);
  EXPECT_EQ(big.Count(), 17);
  EXPECT_EQ(big.Find(1), nullptr);  // the oldest, since 0 was used again
  EXPECT_NE(big.Find(0), nullptr);
  EXPECT_NE(big.Find(2), nullptr);
}

// ---- columns and layouts ----

TEST(FontTreeView, ColumnsAsLayoutsSaveThem) {
  // A new view must report the table's defaults: one letter per column for visibility and a list
  // of widths with a comma after each, the last included.
  TVirtualFontTreeView view;
  view.setScreen(ScreenNamed("left"));
  const TColumInfo info = TLayoutManager::CollectColumnInfo(&view);
  EXPECT_EQ(info.Visible, "YYNYYYNNNNNNYYNNNNNYYYYYYNNNN");
  std::string widths;
  for (const TFontTreeViewColumn& column : kFontTreeViewColumns)
    widths += std::to_string(column.Width) + ",";
  EXPECT_EQ(info.Width, widths);
  EXPECT_EQ(view.model()->headerData(ctFilesize, Qt::Horizontal, Qt::DisplayRole).toString(), "File Size");

  // Restored at 144 pixels per inch: half as wide again.
  view.setScreen(ScreenNamed("right"));
  // Disturbs visibility and order in three ways so that the defaults seen afterwards must come
  // from ReInitializeColumns.
  view.header()->hideSection(ctState);
  view.header()->showSection(ctWeight);
  view.header()->moveSection(3, 0);
  int tracked = 0;
  view.OnAfterColumnWidthTracking = [&tracked] { ++tracked; };
  view.ReInitializeColumns();
  // One notification for the whole reset, although many columns change width.
  EXPECT_EQ(tracked, 1);
  const TColumInfo scaled = TLayoutManager::CollectColumnInfo(&view);
  EXPECT_EQ(scaled.Visible, "YYNYYYNNNNNNYYNNNNNYYYYYYNNNN");
  std::string wider;
  // Rounded to the nearest pixel with halves upward: a width of 60 becomes 90, and 75 becomes 113.
  for (const TFontTreeViewColumn& column : kFontTreeViewColumns)
    wider += std::to_string(static_cast<int>(std::lround(column.Width * 1.5))) + ",";
  EXPECT_EQ(scaled.Width, wider);
  EXPECT_EQ(scaled.Order, "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,");
}

// Checks the width a column would need for a given row; the constant 8 is the text margin of 4
// pixels on both sides.
TEST(FontTreeView, FittedColumnWidths) {
  std::vector<TestFont> fonts = ThreeFamilies();
  TVirtualFontTreeView view;
  view.setScreen(ScreenNamed("left"));
  view.SetFamilyGrouping(true);
  Show(view, fonts);
  const QModelIndex family = view.model()->index(0, 0);  // Alpha: Regular and Bold
  const QModelIndex font = view.model()->index(0, 0, family);
  const QFontMetrics metrics(view.font());
  QFont bold = view.font();
  bold.setBold(true);
  const auto at = [&view](const QModelIndex& aIndex, int aColumn) { return aIndex.siblingAtColumn(aColumn); };
  // The state column takes 20 pixels with no text margin, while preview and rating below have
  // fixed contents of 200 and 80.
  EXPECT_EQ(view.FittedWidth(at(font, ctState)), 20);
  EXPECT_EQ(view.FittedWidth(at(font, ctPreview)), 8 + 200);
  EXPECT_EQ(view.FittedWidth(at(font, ctRating)), 8 + 80);
  EXPECT_EQ(view.FittedWidth(at(font, ctStyle)), 8 + metrics.horizontalAdvance(view.CellText(at(font, ctStyle)).c_str()));
  // A family's shared text in bold: the family name; its styles differ, so nothing.
  EXPECT_EQ(view.FittedWidth(at(family, ctFontFamilyName)), 8 + QFontMetrics(bold).horizontalAdvance("Alpha"));
  // Only the margins remain when the fonts of a family have no common text to show.
  EXPECT_EQ(view.FittedWidth(at(family, ctStyle)), 8);
  view.SetForceShowTypeIcon(true);
  // The type icon adds 20 pixels to the text and its margins.
  EXPECT_EQ(view.FittedWidth(at(font, ctFontType)), 8 + metrics.horizontalAdvance("OpenType TT") + 20);
  // The header's double click fits a column to the rows in view: the three
  // family rows, of which only Beta's one font gives a shared style.
  view.resize(800, 300);
  view.show();
  view.resizeColumnToContents(ctStyle);
  // The header's own size hint is the lower bound, so the title still fits when the cells need
  // less.
  EXPECT_EQ(view.header()->sectionSize(ctStyle), std::max(view.header()->sectionSizeHint(ctStyle),
                                                          8 + QFontMetrics(bold).horizontalAdvance("Regular")));
  view.SetCategory(ckWeight);
  EXPECT_EQ(view.FittedWidth(view.model()->index(0, ctVersion)), 60);  // a category row: the table width
}

// Unchecks the columns one after another through the menu's actions, as a user could, and then
// restores them.
TEST(FontTreeView, HeaderPopupKeepsTheLastColumn) {
  TVirtualFontTreeView view;
  auto& popup = view.HeaderPopup();
  popup.Fill();
  QList<QAction*> items = popup.Menu()->actions();
  // Must hold before the loop, which takes the first actions to be the columns in order.
  ASSERT_EQ(items.size(), kFontTreeViewColumnCount + 2);  // columns, separator, "Restore Columns"
  EXPECT_EQ(items.back()->text(), "Restore Columns");
  for (int column = 0; column < kFontTreeViewColumnCount; ++column)
    items[column]->setChecked(false);
  // Visible columns are all sections less the hidden ones; the popup has to refuse hiding the
  // last, or there would be no header left to click.
  EXPECT_EQ(view.header()->count() - view.header()->hiddenSectionCount(), 1);
  items.back()->trigger();
  EXPECT_EQ(TLayoutManager::CollectColumnInfo(&view).Visible, "YYNYYYNNNNNNYYNNNNNYYYYYYNNNN");
  EXPECT_THROW(TVirtualTreeViewHeaderPopup popupOnWidget(nullptr), EFontTreeViewException);
}

} // namespace fonttreeview_test
} // namespace
} // namespace qv::desktop
