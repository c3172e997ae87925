// Durations, version comparisons, ellipses and the string tree's sorter.
#include "desktop/fontlist/texthelpers.h"
#include "desktop/fontlist/treesorter.h"

#include <QHeaderView>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace qv::desktop {
namespace {
namespace texthelpers_test {

TEST(TextHelpers, DurationsVersionsAndEllipses) {
  // Two neighbouring units at most are shown and the rest is dropped: 90061 is 86400 + 3600 + 60 +
  // 1, so the minute and the second vanish. The smaller unit appears even when it is 0, and zero
  // or negative durations give no text.
  const std::pair<std::int64_t, const char*> durations[] = {
      {0, ""}, {-5, ""}, {1, "1 second"}, {59, "59 seconds"}, {60, "1 minute and 0 seconds"},
      {90061, "1 day and 1 hour"}, {172800, "2 days and 0 hours"}, {3660, "1 hour and 1 minute"}};
  for (const auto& [seconds, text] : durations)
    EXPECT_EQ(SecondsToDurationText(seconds), text) << seconds;
  // Parts compare as numbers; as plain text "10.0" would come before "9.9".
  EXPECT_EQ(CompareVersionStrings("10.0", "9.9"), 1);
  EXPECT_EQ(CompareVersionStrings("9.9", "10.0"), -1);
  // Parts that only one side has do not count, so a shorter version equals its longer form.
  EXPECT_EQ(CompareVersionStrings("1.2", "1.2.3"), 0);
  // A part that is no number ranks below 0.
  EXPECT_EQ(CompareVersionStrings("1.x", "1.0"), -1);
  EXPECT_EQ(CompareVersionStrings("12.0.0.0", "12.0.0.0"), 0);
  EXPECT_EQ(TruncateWithEllipsis("short", 10), "short");
  // The limit includes the three dots, so 5 leaves room for "a ".
  EXPECT_EQ(TruncateWithEllipsis("a longer text", 5), "a...");  // trailing blank dropped
  EXPECT_EQ(TruncateWithEllipsis("abcdefghij", 8), "abcde...");
  // The limit counts characters, not bytes: one two-byte letter and three dots make 4 characters
  // in 5 bytes.
  EXPECT_EQ(TruncateWithEllipsis("\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6", 4), "\xC3\xA4...");
}

TEST(StringTreeSorter, HeaderClicksSortTextsAndNumbers) {
  QTreeWidget tree;
  tree.setColumnCount(2);
  for (const auto& [name, count] : {std::pair{"beta", "10"}, {"Alpha", "9"}, {"gamma", ""}, {"alpha", "9"}})
    tree.addTopLevelItem(new QTreeWidgetItem(QStringList{name, count}));
  TStringTreeSorter sorter(&tree);
  sorter.OnGetColumnType = [](int aColumn) { return aColumn == 1 ? ctInteger : ctString; };
  sorter.DefaultSortColumn = 0;
  const auto column = [&tree](int aColumn) {
    QStringList texts;
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
      texts << tree.topLevelItem(i)->text(aColumn);
    return texts;
  };
  tree.resize(400, 200);
  tree.show();
  const auto click = [&tree](int aColumn) {
    // The header's viewport receives the mouse, so the point is given in its coordinates, 5 pixels
    // inside the section. The tree is sized and shown beforehand to have its sections laid out.
    QTest::mouseClick(tree.header()->viewport(), Qt::LeftButton, {},
                      QPoint(tree.header()->sectionViewportPosition(aColumn) + 5, 5));
  };
  click(1);  // numbers ascending, the empty cell last, ties by name
  EXPECT_EQ(column(1), (QStringList{"9", "9", "10", ""}));
  click(1);
  // Descending is the full reverse, which brings the empty cell to the top.
  EXPECT_EQ(column(1), (QStringList{"", "10", "9", "9"}));
  click(0);
  // "Alpha" and "alpha" differ only in case and their mutual order is left open, so the check
  // covers the rows after them and the first in lower case.
  EXPECT_EQ(column(0).mid(2), (QStringList{"beta", "gamma"}));
  EXPECT_EQ(column(0).first().toLower(), "alpha");
}

// A window restores its stored sorting; a time shown as a date sorts by the
// number the cell holds for sorting.
TEST(StringTreeSorter, RestoredSortingAndTheCellsOwnSortText) {
  QTreeWidget tree;
  tree.setColumnCount(2);
  const std::pair<const char*, qint64> rows[] = {{"b", 1000}, {"a", 99}, {"c", 315532801}};
  for (const auto& [name, time] : rows) {
    // The shown number falls as the time rises: 1000, 99 and 315532801 show 999999000, 999999901
    // and 684467199. Sorting by the visible text would give c, b, a instead of a, b, c.
    auto* item = new QTreeWidgetItem(QStringList{name, QString("shown %1").arg(1000000000 - time)});
    item->setData(1, kSortTextRole, QString::number(time));
    tree.addTopLevelItem(item);
  }
  TStringTreeSorter sorter(&tree);
  sorter.OnGetColumnType = [](int aColumn) { return aColumn == 1 ? ctInteger : ctString; };
  const auto names = [&tree] {
    QStringList texts;
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
      texts << tree.topLevelItem(i)->text(0);
    return texts;
  };
  sorter.SetSort(1, true);
  EXPECT_EQ(names(), (QStringList{"a", "b", "c"}));
  EXPECT_EQ(sorter.SortColumn(), 1);
  EXPECT_TRUE(sorter.SortAscending());
  EXPECT_EQ(tree.header()->sortIndicatorSection(), 1);
  sorter.SetSort(0, false);
  EXPECT_EQ(names(), (QStringList{"c", "b", "a"}));
  EXPECT_EQ(tree.header()->sortIndicatorOrder(), Qt::DescendingOrder);
  // A stored column the tree does not have sorts by the first.
  sorter.SetSort(7, true);
  EXPECT_EQ(sorter.SortColumn(), 0);
  EXPECT_EQ(names(), (QStringList{"a", "b", "c"}));
}

} // namespace texthelpers_test
} // namespace
} // namespace qv::desktop
