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
  const std::pair<std::int64_t, const char*> durations[] = {
      {0, ""}, {-5, ""}, {1, "1 second"}, {59, "59 seconds"}, {60, "1 minute and 0 seconds"},
      {90061, "1 day and 1 hour"}, {172800, "2 days and 0 hours"}, {3660, "1 hour and 1 minute"}};
  for (const auto& [seconds, text] : durations)
    EXPECT_EQ(SecondsToDurationText(seconds), text) << seconds;
  EXPECT_EQ(CompareVersionStrings("10.0", "9.9"), 1);
  EXPECT_EQ(CompareVersionStrings("9.9", "10.0"), -1);
  EXPECT_EQ(CompareVersionStrings("1.2", "1.2.3"), 0);
  EXPECT_EQ(CompareVersionStrings("1.x", "1.0"), -1);
  EXPECT_EQ(CompareVersionStrings("12.0.0.0", "12.0.0.0"), 0);
  EXPECT_EQ(TruncateWithEllipsis("short", 10), "short");
  EXPECT_EQ(TruncateWithEllipsis("a longer text", 5), "a...");  // trailing blank dropped
  EXPECT_EQ(TruncateWithEllipsis("abcdefghij", 8), "abcde...");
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
    QTest::mouseClick(tree.header()->viewport(), Qt::LeftButton, {},
                      QPoint(tree.header()->sectionViewportPosition(aColumn) + 5, 5));
  };
  click(1);  // numbers ascending, the empty cell last, ties by name
  EXPECT_EQ(column(1), (QStringList{"9", "9", "10", ""}));
  click(1);
  EXPECT_EQ(column(1), (QStringList{"", "10", "9", "9"}));
  click(0);
  EXPECT_EQ(column(0).mid(2), (QStringList{"beta", "gamma"}));
  EXPECT_EQ(column(0).first().toLower(), "alpha");
}

} // namespace texthelpers_test
} // namespace
} // namespace qv::desktop
