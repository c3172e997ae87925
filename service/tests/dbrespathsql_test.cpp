/*
 * Checks TDBResPathSQL, which stores a folder tree in the resource_paths table as nested sets: the
 * tree_l and tree_r of a folder enclose those of the folders below it. The fixture creates the
 * table with its root row and hands the object under test the connection of the database fixture.
 * ExpectConsistent is the common yardstick: it works out the numbering again from the parent
 * links, so a change that damages the bounds, a path or a lookup shows up. The fixed cases cover
 * splitting, creation, quoting, moving and deleting; the last test mixes these operations at
 * random and compares the rows with a set of paths kept in memory.
 */
#include "service/lettermill/dbrespathsql.h"
#include "service/tests/db_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>

namespace qv {
namespace {
namespace dbrespathsql_test {

class ResPathTest : public testing::DBTest {
protected:
  void SetUp() override {
    DBTest::SetUp();
    Exec("CREATE TABLE resource_paths (id INTEGER PRIMARY KEY AUTOINCREMENT, parent_id INTEGER, "
         "folder TEXT NOT NULL, folder_upname TEXT NOT NULL, path TEXT NOT NULL, path_upname TEXT NOT NULL, "
         "available CHAR(1) NOT NULL DEFAULT 'Y', touched INTEGER NOT NULL DEFAULT 0, "
         "tree_l INTEGER NOT NULL DEFAULT 0, tree_r INTEGER NOT NULL DEFAULT 0, "
         "flags_1 INTEGER NOT NULL DEFAULT 0, flags_2 INTEGER NOT NULL DEFAULT 0)");
    // The root of an empty tree spans 0 to 1, the numbers ExpectConsistent gives a root without
    // children.
    Exec("INSERT INTO resource_paths (id, parent_id, folder, folder_upname, path, path_upname, tree_l, tree_r) "
         "VALUES (0, NULL, '%root%', '%ROOT%', '%root%', '%ROOT%', 0, 1)");
    fTree = std::make_unique<TDBResPathSQL>(fDB.get());
  }
  void TearDown() override {
    // fTree was built on the raw pointer of fDB, so it goes before the base class tears down.
    fTree.reset();
    DBTest::TearDown();
  }

  // l and r are the stored bounds; folder is the row's own level and path the full text with its
  // closing slash.
  struct Node {
    int32_t parent, l, r;
    std::string folder, path;
  };
  std::map<int32_t, Node> Nodes() {
    std::map<int32_t, Node> nodes;
    // The root stays out because its path "%root%" does not follow the rule parent path + folder +
    // "/"; ExpectConsistent checks its bounds separately.
    auto rs = Select("SELECT id, parent_id, tree_l, tree_r, folder, path FROM resource_paths WHERE id <> 0");
    TDBRow* row = nullptr;
    while (rs->FetchRow(row))
      nodes[row->FieldByIndex(0)->AsInteger()] = {row->FieldByIndex(1)->AsInteger(), row->FieldByIndex(2)->AsInteger(),
                                                  row->FieldByIndex(3)->AsInteger(), row->FieldByIndex(4)->AsWideString(),
                                                  row->FieldByIndex(5)->AsWideString()};
    return nodes;
  }

  // Numbers the tree again from the parent links alone (siblings in their
  // stored order) and compares every row, and every path with its parent's.
  void ExpectConsistent() {
    auto nodes = Nodes();
    std::map<int32_t, std::vector<int32_t>> children;
    for (auto& [id, n] : nodes)
      children[n.parent].push_back(id);
    // Sibling order is free, so the stored one is taken over; differences found later are then
    // gaps, overlaps or wrong nesting.
    for (auto& [parent, list] : children)
      std::sort(list.begin(), list.end(), [&](int32_t a, int32_t b) { return nodes[a].l < nodes[b].l; });
    int counter = 0;
    std::map<int32_t, std::pair<int, int>> expected;
    // Depth first, one number on entering a folder and one after its children: with only "/a"
    // stored, the root gets 0 and 5, the folder "" 1 and 4, "a" 2 and 3. children[id] may insert
    // an empty list for a leaf, which leaves the list an outer call is walking valid, as std::map
    // keeps its references.
    std::function<void(int32_t)> number = [&](int32_t id) {
      const int left = counter++;
      for (int32_t child : children[id])
        number(child);
      expected[id] = {left, counter++};
    };
    number(0);
    auto root = Select("SELECT tree_l, tree_r FROM resource_paths WHERE id = 0");
    EXPECT_EQ(root->Row(0)->FieldByIndex(0)->AsInteger(), expected[0].first);
    EXPECT_EQ(root->Row(0)->FieldByIndex(1)->AsInteger(), expected[0].second);
    for (auto& [id, n] : nodes) {
      // A row with a lost parent or in a parent cycle is never numbered. Without this check
      // expected[id] would quietly insert zeros.
      ASSERT_EQ(expected.count(id), 1u) << "row " << id << " is not reachable from the root";
      EXPECT_EQ(n.l, expected[id].first) << n.path;
      EXPECT_EQ(n.r, expected[id].second) << n.path;
      // Folders directly below the root have no prefix, so "" becomes "/" and "//server/share"
      // becomes "//server/share/".
      const std::string parentPath = n.parent == 0 ? "" : nodes[n.parent].path;
      EXPECT_EQ(n.path, parentPath + n.folder + "/");
      int32_t found = -1;
      EXPECT_TRUE(fTree->FindFullPath(n.path, found)) << n.path;
      EXPECT_EQ(found, id) << n.path;
    }
  }

  // Returns the id of the deepest folder. The optional outputs are written only when asked for.
  int32_t Make(const std::string& aPath, bool* aNew = nullptr, int32_t* aParent = nullptr, uint32_t aTouched = 0) {
    int32_t parent = -1;
    bool isNew = false;
    const int32_t id = fTree->MakeFullPath(aPath, parent, aTouched, isNew);
    if (aNew)
      *aNew = isNew;
    if (aParent)
      *aParent = parent;
    return id;
  }

  std::unique_ptr<TDBResPathSQL> fTree;
};

TEST(ResPathLevels, SplitsLocalNetworkAndRelativePaths) {
  using L = std::vector<std::pair<std::string, std::string>>;
  auto split = [](std::string_view p) {
    L out;
    for (auto& level : TDBResPathSQL::SplitLevels(p))
      out.emplace_back(level.folder, level.path);
    return out;
  };
  // The leading slash is a level of its own with an empty folder name. Server and share together
  // form one level, and a relative path is not split at all.
  EXPECT_EQ(split("/usr/share/fonts"), (L{{"", "/"}, {"usr", "/usr/"}, {"share", "/usr/share/"}, {"fonts", "/usr/share/fonts/"}}));
  EXPECT_EQ(split("/usr/share/fonts/"), split("/usr/share/fonts"));
  EXPECT_EQ(split("//server/share/Fonts"), (L{{"//server/share", "//server/share/"}, {"Fonts", "//server/share/Fonts/"}}));
  EXPECT_EQ(split("fonts/sub"), (L{{"fonts/sub", "fonts/sub/"}}));
  EXPECT_EQ(split("bare"), (L{{"bare", "bare/"}}));
  EXPECT_EQ(split("/"), (L{{"", "/"}}));
  EXPECT_EQ(split(""), L{});
}

TEST_F(ResPathTest, MakeFullPathNestsAndIsIdempotent) {
  bool isNew = false;
  int32_t parent = 0;
  const int32_t sub = Make("/Fonts/Sub", &isNew, &parent, 77);
  EXPECT_TRUE(isNew);
  auto nodes = Nodes();
  ASSERT_EQ(nodes.size(), 3u);
  const Node& s = nodes[sub];
  const Node& fonts = nodes[parent];
  const Node& top = nodes[fonts.parent];
  EXPECT_EQ(top.parent, 0);
  EXPECT_EQ(fonts.folder, "Fonts");
  // Strict nesting: in this fresh tree the bounds are 1 to 6, 2 to 5 and 3 to 4.
  EXPECT_TRUE(top.l < fonts.l && fonts.l < s.l && s.r < fonts.r && fonts.r < top.r);
  EXPECT_EQ(s.path, "/Fonts/Sub/");

  EXPECT_EQ(Make("/Fonts/Sub/", &isNew), sub);
  EXPECT_FALSE(isNew);
  EXPECT_EQ(Make("/FONTS/sub", &isNew), sub) << "ASCII letters compare without case";
  EXPECT_FALSE(isNew);
  // The literals are split before "b" because it is a hex digit and would be read as part of the
  // escape.
  EXPECT_NE(Make("/Fonts/S\xC3\xBC" "b"), Make("/Fonts/S\xC3\x9C" "b")) << "other letters keep their case";
  int32_t found = -1;
  // A failed lookup still reports the deepest folder that exists, here "/Fonts/".
  EXPECT_FALSE(fTree->FindFullPath("/Fonts/Missing/Deeper", found));
  EXPECT_EQ(found, parent);
  // The repeated calls passed 0 for aTouched, yet the 77 from the creation must remain.
  auto touched = Select("SELECT touched, flags_1 FROM resource_paths WHERE id = " + std::to_string(sub));
  EXPECT_EQ(touched->Row(0)->FieldByIndex(0)->AsInteger(), 77);
  EXPECT_EQ(touched->Row(0)->FieldByIndex(1)->AsInteger(), 1);
  ExpectConsistent();
}

TEST_F(ResPathTest, OutsideTextNeverReachesTheStatement) {
  // Holds both kinds of quote, the LIKE wildcards, a backslash and the end of a statement; the
  // slashes split it into several levels.
  const std::string nasty = "/it's \"quoted\"/%_\\/x'); DROP TABLE resource_paths; --";
  const int32_t id = Make(nasty);
  ASSERT_GT(id, 0);
  int32_t found = 0;
  EXPECT_TRUE(fTree->FindFullPath(nasty, found));
  EXPECT_EQ(found, id);
  ExpectConsistent();
}

TEST_F(ResPathTest, DeleteAndMoveKeepTheNumbering) {
  const int32_t a = Make("/a");
  const int32_t ab = Make("/a/b");
  Make("/a/b/c");
  const int32_t d = Make("/d");
  Make("/d/e");
  fTree->MovePath(ab, d);
  ExpectConsistent();
  int32_t found = 0;
  EXPECT_TRUE(fTree->FindFullPath("/d/b/c", found));
  EXPECT_FALSE(fTree->FindFullPath("/a/b", found));
  // ab lies below d since the move above, so this would cut both off from the root.
  EXPECT_RAISES(fTree->MovePath(d, ab), EDBResPathSQLException, "MovePath: Cannot move a folder below itself");
  EXPECT_RAISES(fTree->MovePath(d, 0), EDBResPathSQLException, "MovePath: A folder cannot be moved below the root");
  // Make adds the row for the share even though the move is refused, so the count further down
  // includes it.
  EXPECT_RAISES(fTree->MovePath(Make("//srv/share"), d), EDBResPathSQLException, "MovePath: A drive cannot be moved");
  // This is a new row: ab still names the folder that now lives at "/d/b/", hence the clash.
  Make("/a/b");
  EXPECT_RAISES(fTree->MovePath(ab, a), EDBResPathSQLException,
                "MovePath: The target already holds a folder named \"b\"");
  ExpectConsistent();
  EXPECT_EQ(fTree->DeletePath(d), 4);  // d, e, b, c
  ExpectConsistent();
  EXPECT_EQ(Nodes().size(), 4u);  // "", a, a/b, //srv/share
  EXPECT_EQ(fTree->DeletePath(d), 0);
  EXPECT_RAISES(fTree->DeletePath(0), EDBResPathSQLException, "DeletePath: The root cannot be deleted");
}

TEST_F(ResPathTest, RandomTreesMatchTheirRecomputation) {
  // The fixed seed repeats the same sequence on every run, so a failing step can be reproduced.
  std::mt19937 rng(20240611);
  const char* names[] = {"a", "B", "c", "Fonts", "d\xC3\xA9j\xC3\xA0"};
  auto randomPath = [&] {
    std::string p = rng() % 4 == 0 ? "//srv/share" : "";
    const int depth = 1 + rng() % 4;
    for (int i = 0; i < depth; ++i)
      p += std::string("/") + names[rng() % 5];
    return p;
  };
  std::set<std::string> model;  // upper-cased paths that must exist
  auto addModel = [&](const std::string& path) {
    for (auto& level : TDBResPathSQL::SplitLevels(path))
      model.insert(TDBResPathSQL::AsciiUpper(level.path));
  };
  // Whether the folder p lies at or below the folder with the path prefix
  // ("/" is a text prefix of "//srv/share/", but not its folder).
  auto isUnder = [](const std::string& p, const std::string& prefix) {
    // Compares whole levels: those of "//SRV/SHARE/A/" are "//SRV/SHARE/" and "//SRV/SHARE/A/", so
    // "/" does not match.
    for (auto& level : TDBResPathSQL::SplitLevels(p))
      if (level.path == prefix)
        return true;
    return false;
  };
  auto modelIds = [&] {
    std::set<std::string> rows;
    for (auto& [id, n] : Nodes())
      rows.insert(TDBResPathSQL::AsciiUpper(n.path));
    return rows;
  };
  size_t largest = 0;
  // The steps share one transaction, so the calls must work with one already open.
  ASSERT_TRUE(fDB->TransactionBegin());
  for (int step = 0; step < 150; ++step) {
    const int op = rng() % 10;
    // Taken before the change, because the model needs the old paths afterwards.
    auto nodes = Nodes();
    std::vector<int32_t> ids;
    for (auto& [id, n] : nodes)
      ids.push_back(id);
    largest = std::max(largest, ids.size());
    // Seven in ten steps add a path, one deletes and two move; below three folders every step
    // adds.
    if (op < 7 || ids.size() < 3) {
      const std::string path = randomPath();
      addModel(path);
      ASSERT_GT(Make(path), 0);
    } else if (op < 8) {
      const int32_t victim = ids[rng() % ids.size()];
      const std::string prefix = TDBResPathSQL::AsciiUpper(nodes[victim].path);
      std::erase_if(model, [&](const std::string& p) { return isUnder(p, prefix); });
      fTree->DeletePath(victim);
    } else {
      const int32_t moved = ids[rng() % ids.size()];
      const int32_t target = ids[rng() % ids.size()];
      try {
        fTree->MovePath(moved, target);
      } catch (const EDBResPathSQLException&) {
        continue;  // below itself or a name clash: nothing changed
      }
      // Moving "/A/B/" below "/C/" turns "/A/B/D/" into "/C/B/" + "D/".
      const std::string oldPrefix = TDBResPathSQL::AsciiUpper(nodes[moved].path);
      const std::string newPrefix = TDBResPathSQL::AsciiUpper(nodes[target].path + nodes[moved].folder + "/");
      std::set<std::string> next;
      for (const std::string& p : model)
        next.insert(isUnder(p, oldPrefix) ? newPrefix + p.substr(oldPrefix.size()) : p);
      model = next;
    }
    // A fatal failure inside the helper only leaves the helper; this wrapper ends the test too.
    ASSERT_NO_FATAL_FAILURE(ExpectConsistent()) << "step " << step;
    ASSERT_EQ(modelIds(), model) << "step " << step;
  }
  ASSERT_TRUE(fDB->TransactionCommit());
  // Guards against a run whose tree stayed too small to prove much.
  EXPECT_GT(largest, 20u);
}

} // namespace dbrespathsql_test
} // namespace
} // namespace qv
