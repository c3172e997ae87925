// The group manager over a real catalogue: the nested-set arithmetic on the
// documented tree, a long random table of adds, moves and deletes checked by
// one query for every property of a sound tree, refused moves, and the fonts
// in groups.
#include "service/tests/userdata_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>

namespace qv {
namespace {
namespace groupmanager_test {

using testing::CatalogueServiceTest;
using testing::Ids;

using testing::kTreeCheck;

class GroupManager : public CatalogueServiceTest {
protected:
  // The comment and icon are fixed so that a test can read them back. The returned id is the one
  // under which the catalogue knows the group.
  uint32_t Add(uint32_t aParent, const std::string& aName) {
    TGroupItem item;
    item.Name = aName;
    item.Comment = aName + " comment";
    item.IconIndex = 3;
    return static_cast<uint32_t>(Groups().AddGroup(aParent, item));
  }
  // Sorting by the left bound lists each group before its descendants, so the text shows the tree
  // from top to bottom.
  std::string Tree() { return Rows("SELECT name, tree_l, tree_r, parent_id FROM groups ORDER BY tree_l"); }
  // The documented tree: root (0, 7), A (1, 4) holding B (2, 3), and C (5, 6).
  void Documented() {
    fA = Add(0, "A");
    fB = Add(fA, "B");
    fC = Add(0, "C");
    // Needs a catalogue holding only the root at (0, 1). Each group takes two numbers, so three
    // groups push the root's right bound from 1 to 7.
    ASSERT_EQ(Tree(), "%root%|0|7|0\nA|1|4|0\nB|2|3|" + std::to_string(fA) + "\nC|5|6|0\n");
    // Drops the events of the set-up, so that a test sees only those of its own changes.
    fRecorder.Take();
  }
  std::string Parent(uint32_t aGroup) { return Rows("SELECT parent_id FROM groups WHERE id = " + std::to_string(aGroup)); }

  uint32_t fA = 0, fB = 0, fC = 0;
};

TEST_F(GroupManager, AddingUnderAGroupMakesItsLastChild) {
  Documented();
  const uint32_t d = Add(fA, "D");
  // D takes over A's old right bound: it gets (4, 5), A grows to 6, and everything to the right
  // moves by two, C from (5, 6) to (7, 8) and the root's end from 7 to 9.
  EXPECT_EQ(Tree(), "%root%|0|9|0\nA|1|6|0\nB|2|3|" + std::to_string(fA) + "\nD|4|5|" + std::to_string(fA) +
                        "\nC|7|8|0\n");
  EXPECT_EQ(fRecorder.Take(), std::vector<std::string>{"group 0>" + std::to_string(fA)});
  EXPECT_EQ(Rows("SELECT comment, icon, count, resource_paths_id FROM groups WHERE id = " + std::to_string(d)),
            "D comment|3|0|<null>\n");
  TGroupItem missingParent;
  EXPECT_THROW(Groups().AddGroup(999, missingParent), EGroupManagerException);
}

TEST_F(GroupManager, MovesPlaceTheSubtreeAboveBelowOrInside) {
  struct Case {
    const char* what;
    // Positions in the ids array below, not group ids; 3 stands for the root.
    int source, dest;  // 0 A, 1 B, 2 C
    TGroupMoveOp op;
    const char* tree;  // names with bounds, in tree order
  };
  // In "A below C" A's subtree is four numbers wide, so C slides down by four to (1, 2) and A
  // lands behind it at (3, 6), with B still inside. In "C child of B" C is put in at B's right
  // bound 3, which stretches B to (2, 5) and A to (1, 6).
  const Case cases[] = {
      {"C above A", 2, 0, gmoAbove, "%root%|0|7 C|1|2 A|3|6 B|4|5"},
      {"A below C", 0, 2, gmoBelow, "%root%|0|7 C|1|2 A|3|6 B|4|5"},
      {"C child of B", 2, 1, gmoChild, "%root%|0|7 A|1|6 B|2|5 C|3|4"},
      {"A child of C", 0, 2, gmoChild, "%root%|0|7 C|1|6 A|2|5 B|3|4"},
      {"A above C (where it is)", 0, 2, gmoAbove, "%root%|0|7 A|1|4 B|2|3 C|5|6"},
      {"B below C", 1, 2, gmoBelow, "%root%|0|7 A|1|2 C|3|4 B|5|6"},
      {"C child of root", 2, 3, gmoChild, "%root%|0|7 A|1|4 B|2|3 C|5|6"},
  };
  for (const Case& c : cases) {
    Exec("DELETE FROM groups WHERE id <> 0");
    // The plain DELETE above bypasses the tree arithmetic and leaves the root's old bounds behind,
    // so they are put back by hand.
    Exec("UPDATE groups SET tree_l = 0, tree_r = 1 WHERE id = 0");
    Documented();
    // Read after Documented, which has just created the groups anew.
    const uint32_t ids[] = {fA, fB, fC, 0};
    // A move to the place where the group already is counts as done: it returns true and is
    // reported like the others.
    EXPECT_TRUE(Groups().MoveGroup(ids[c.source], ids[c.dest], c.op)) << c.what;
    std::string tree = Rows("SELECT group_concat(name || '|' || tree_l || '|' || tree_r, ' ') FROM "
                            "(SELECT * FROM groups ORDER BY tree_l)");
    EXPECT_EQ(tree, std::string(c.tree) + "\n") << c.what;
    // The check query returns a row for each broken property, so an empty text means a sound tree.
    EXPECT_EQ(Rows(kTreeCheck), "") << c.what;
    EXPECT_EQ(fRecorder.Take(), std::vector<std::string>{"group " + std::to_string(ids[c.source]) + ">" +
                                                         std::to_string(ids[c.dest])})
        << c.what;
  }
  // The parent follows the placement: above or below takes the destination's parent.
  EXPECT_EQ(Parent(fC), "0\n");
  Groups().MoveGroup(fC, fB, gmoChild);
  EXPECT_EQ(Parent(fC), std::to_string(fB) + "\n");
  Groups().MoveGroup(fA, fC, gmoAbove);  // refused: C lies inside A
  Groups().MoveGroup(fC, fA, gmoBelow);
  EXPECT_EQ(Parent(fC), "0\n");
}

TEST_F(GroupManager, RefusedMovesAndDeletesOfNothingChangeNothing) {
  Documented();
  const std::string before = Rows("SELECT * FROM groups ORDER BY id");
  struct Case {
    uint32_t source, dest;
    // A plain byte, so that the table can also carry 3, which is none of the three operations.
    uint8_t op;
  };
  // A group can go neither to itself nor above, below or into its own descendant; the root cannot
  // move, and nothing can stand beside it.
  const Case refused[] = {{fA, fA, gmoChild}, {fA, fB, gmoChild}, {fA, fB, gmoAbove}, {fA, fB, gmoBelow},
                          {0, fC, gmoChild},  {fC, 0, gmoAbove},  {fC, 0, gmoBelow},  {fC, fA, 3}};
  for (const Case& c : refused) {
    EXPECT_FALSE(Groups().MoveGroup(c.source, c.dest, static_cast<TGroupMoveOp>(c.op)));
    EXPECT_EQ(Rows("SELECT * FROM groups ORDER BY id"), before);
  }
  // Ids that do not exist throw, whereas impossible moves between existing groups return false.
  EXPECT_THROW(Groups().MoveGroup(fA, 999, gmoChild), EGroupManagerException);
  EXPECT_THROW(Groups().MoveGroup(999, fA, gmoChild), EGroupManagerException);
  // Deleting the root or an unknown group is ignored without an exception and, as checked below,
  // without an event.
  Groups().DelGroup(0);
  Groups().DelGroup(999);
  EXPECT_EQ(Rows("SELECT * FROM groups ORDER BY id"), before);
  EXPECT_TRUE(fRecorder.Take().empty());

  Groups().DelGroup(fA);
  // B goes with A. Their four numbers vanish, so C falls from (5, 6) to (1, 2) and the root's end
  // from 7 to 3.
  EXPECT_EQ(Tree(), "%root%|0|3|0\nC|1|2|0\n");
  EXPECT_EQ(fRecorder.Take(), std::vector<std::string>{"group " + std::to_string(fA) + ">" + std::to_string(fA)});
}

TEST_F(GroupManager, ARandomTableOfAddsMovesAndDeletesKeepsTheTreeSound) {
  // A fixed seed, with remainders instead of library distributions, gives the same steps on every
  // run, so a failing step number can be reproduced.
  std::mt19937 random(20240521);
  // The ids believed to exist, beginning with the root, so a pick never names a missing group.
  std::vector<uint32_t> groups{0};
  int moves = 0, refusedMoves = 0;
  for (int step = 0; step < 400; ++step) {
    const uint32_t pick = groups[random() % groups.size()];
    const uint32_t other = groups[random() % groups.size()];
    const int action = static_cast<int>(random() % 10);
    // Of ten action values four add, five move and one deletes. With fewer than three entries, the
    // root included, a group is added whatever the draw, as moves need something to work on.
    if (action < 4 || groups.size() < 3) {
      groups.push_back(Add(pick, "g" + std::to_string(step)));
    } else if (action < 9) {
      const std::string before = Rows("SELECT * FROM groups ORDER BY id");
      if (Groups().MoveGroup(pick, other, static_cast<TGroupMoveOp>(random() % 3))) {
        ++moves;
      } else {
        ++refusedMoves;
        ASSERT_EQ(Rows("SELECT * FROM groups ORDER BY id"), before) << "step " << step;
      }
    } else if (pick != 0) {
      Groups().DelGroup(pick);
      const std::string left = "\n" + Rows("SELECT id FROM groups");
      // Deleting takes the whole subtree, so the list is filtered against the table. The line
      // breaks on both sides keep id 1 from being found inside 11.
      std::erase_if(groups, [&](uint32_t g) { return left.find("\n" + std::to_string(g) + "\n") == std::string::npos; });
    }
    ASSERT_EQ(Rows(kTreeCheck), "") << "step " << step;
  }
  // Guards the test itself: a run of almost nothing but adds or refusals would prove little.
  EXPECT_GT(moves, 50);
  EXPECT_GT(refusedMoves, 5);
  EXPECT_GT(groups.size(), 20u);
}

TEST_F(GroupManager, FontsGoIntoGroupsAndOutAgainRecursively) {
  Documented();
  const uint32_t f1 = InsertFont("F1"), f2 = InsertFont("F2"), f3 = InsertFont("F3");
  Groups().AddToGroup(fB, Ids({f1, f2}));
  Groups().AddToGroup(fB, Ids({f1}));  // already there: one row, still reported
  Groups().AddToGroup(fA, Ids({f1, 999999}));
  Groups().AddToGroup(424242, Ids({f3}));  // no such group: no row
  // The unknown font and the unknown group left no rows, yet both calls appear in the events
  // below: events follow the request, not the rows written.
  EXPECT_EQ(Rows("SELECT group_id, font_id FROM groups_fonts ORDER BY group_id, font_id"),
            std::to_string(fA) + "|" + std::to_string(f1) + "\n" + std::to_string(fB) + "|" + std::to_string(f1) +
                "\n" + std::to_string(fB) + "|" + std::to_string(f2) + "\n");
  const std::string s1 = std::to_string(f1), s2 = std::to_string(f2);
  EXPECT_EQ(fRecorder.Take(), (std::vector<std::string>{"user " + s1 + ":grouped|" + s2 + ":grouped",
                                                        "user " + s1 + ":grouped",
                                                        "user " + s1 + ":grouped|999999:grouped",
                                                        "user " + std::to_string(f3) + ":grouped"}));
  // The list counts each group's own fonts and those below it.
  std::unique_ptr<TDBResultSet> list = Groups().GetGroupList();
  ASSERT_EQ(list->ColumnCount(), 12);
  EXPECT_EQ(list->ColumnName(7), "rcount");
  ASSERT_EQ(list->NumRows(), 4);
  EXPECT_EQ(list->Row(1)->FieldByIndex(3)->AsWideString(), "A");
  EXPECT_EQ(list->Row(1)->FieldByIndex(6)->AsInteger(), 1);
  // Memberships are counted, not distinct fonts: A's own F1 plus F1 and F2 in B make 3.
  EXPECT_EQ(list->Row(1)->FieldByIndex(7)->AsInteger(), 3);
  list.reset();

  Groups().DelFromGroup(fA, false, Ids({f2}));  // f2 is in B only: nothing
  EXPECT_EQ(Rows("SELECT count(*) FROM groups_fonts"), "3\n");
  // The last argument includes the groups below the source, so F1 leaves both A and B and the two
  // rows become one in C.
  Groups().MoveToGroup(fA, fC, Ids({f1}), true);  // out of A and B, into C
  EXPECT_EQ(Rows("SELECT group_id, font_id FROM groups_fonts ORDER BY group_id, font_id"),
            std::to_string(fB) + "|" + s2 + "\n" + std::to_string(fC) + "|" + s1 + "\n");
  fRecorder.Take();
  Groups().MoveToGroup(fC, fC, Ids({f1}), false);
  // Source and destination are the same group, so nothing is done and nothing reported.
  EXPECT_TRUE(fRecorder.Take().empty());
  Groups().DelFromGroup(fA, true, Ids({f2}));
  EXPECT_EQ(Rows("SELECT count(*) FROM groups_fonts"), "1\n");
  // A recursive removal is reported once for the group, not font by font.
  EXPECT_EQ(fRecorder.Take(), std::vector<std::string>{"group " + std::to_string(fA) + ">0"});
  // The stored count column has to follow the rows in groups_fonts through all these changes.
  EXPECT_EQ(Rows("SELECT name, count FROM groups WHERE id IN (" + std::to_string(fA) + "," + std::to_string(fB) +
                 "," + std::to_string(fC) + ") ORDER BY name"),
            "A|0\nB|0\nC|1\n");
}

// A change whose commit the database refuses (another connection reads past
// the busy time-out) fails with its error and takes nothing along; the
// write section and the lock are free again, so the next change, from
// another thread, goes through at once.
TEST_F(GroupManager, AFailedCommitIsRolledBackAndTheNextChangeGoesThrough) {
  Documented();
  const std::string before = Tree();
  // In SQLite a plain BEGIN takes no lock yet; the read that follows does, and the open
  // transaction keeps it.
  Exec("BEGIN");
  EXPECT_EQ(Rows("SELECT count(*) FROM groups WHERE id = 0"), "1\n");  // a shared lock until the end
  try {
    Add(fA, "Refused");
    ADD_FAILURE() << "committed under a reader's lock";
  } catch (const EGroupManagerException& e) {
    // Only the beginning of the message is fixed; what follows is left open.
    EXPECT_NE(e.Message().find("Failed to commit: "), std::string::npos) << e.Message();
  }
  // Ends the reader's lock, without which the next change could not commit either.
  Exec("COMMIT");
  EXPECT_EQ(Tree(), before);
  // No event for a change that was rolled back, so listeners never hear of a group that does not
  // exist.
  EXPECT_TRUE(fRecorder.Take().empty());
  // Runs on another thread because a lock left behind might let its own thread in again and so go
  // unnoticed.
  auto next = std::async(std::launch::async, [&] { return Add(fC, "Next"); });
  ASSERT_EQ(next.wait_for(std::chrono::seconds(2)), std::future_status::ready) << "the write section is still held";
  EXPECT_GT(next.get(), 0u);
  EXPECT_EQ(Rows(kTreeCheck), "");
}

} // namespace groupmanager_test
} // namespace
} // namespace qv
