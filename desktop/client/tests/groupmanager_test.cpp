// The group manager client against the real service: every request comes
// back as the service's whole group list, equal to the catalogue's tree; an
// abandoned request reaches no handler; the caller's font lists are kept.
#include "client_host.h"
#include "desktop/client/glyphwarden/groupmanager.h"
#include "desktop/client/utils/guisync.h"

#include "foundation/oop/patterns/singleton.h"
#include "foundation/utils/initializer.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace qv::desktop {
namespace {
namespace groupmanager_test {

using testing::ClientHost;
using testing::Catalogue;
using testing::Units;
using testing::ServiceProgram;
using testing::SpinUntil;

// A requester: keeps the last list as "id|tree_l|tree_r" lines by id and the
// name of each group.
struct Requester {
  int replies = 0;
  std::string tree;
  std::map<std::string, std::uint32_t> ids;
  void Ready(TGlyphwardenGroupManagerReadyParms& aParms, bool& aAccepted) {
    ++replies;
    aAccepted = false;
    // A failed assertion leaves only Ready: the reply is already counted, while tree and ids still
    // hold the previous list.
    ASSERT_TRUE(aParms.Valid);
    const auto& columns = aParms.DataSet.Columns;
    const auto col = [&](const char* aName) {
      return static_cast<std::size_t>(std::find(columns.begin(), columns.end(), aName) - columns.begin());
    };
    const std::size_t id = col("id"), left = col("tree_l"), right = col("tree_r"), name = col("name");
    // A name missing from the columns makes col return columns.size(), so checking the largest of
    // the four indexes covers them all before any row is indexed.
    ASSERT_LT(std::max({id, left, right, name}), columns.size());
    std::vector<std::array<std::int64_t, 3>> rows;
    // Rebuilt from each reply, so a deleted or renamed group's old name disappears; the later
    // count checks depend on that.
    ids.clear();
    for (const auto& row : aParms.DataSet.Rows) {
      // The id comes first so that the sort orders rows by id, matching the "order by id" of the
      // catalogue query this text is compared with.
      rows.push_back({row[id].Int, row[left].Int, row[right].Int});
      ids[row[name].Text] = static_cast<std::uint32_t>(row[id].Int);
    }
    std::sort(rows.begin(), rows.end());
    tree.clear();
    for (const auto& r : rows)
      tree += std::to_string(r[0]) + "|" + std::to_string(r[1]) + "|" + std::to_string(r[2]) + "\n";
  }
};

TEST(GroupManagerModule, AddMoveDeleteComeBackAsTheCataloguesTree) {
  // Locals are destroyed in reverse order, so the host goes before the module list it was given,
  // and both go before the service, the units and the hook.
  TGuiSynchronizeHook hook;
  Units units;
  ServiceProgram service;
  ASSERT_TRUE(service.Start());
  TGlyphwardenClientModuleList modules;
  auto* groups = modules.Add(std::make_unique<TGlyphwardenGroupManager>());
  ClientHost host(modules);
  ASSERT_TRUE(host.Connect());
  // A module list collects the exceptions of its modules' hooks instead of passing them on, so a
  // failed load would show up only here.
  ASSERT_TRUE(modules.TakeFailures().empty());

  Requester requester;
  const auto handler = TGroupManagerReadyCallBack::Of<&Requester::Ready>(&requester);
  // Takes the id a request returned, where 0 means nothing was sent. The reply count is read after
  // the request was made, so the wait ends only if the reply is delivered inside SpinUntil and not
  // earlier.
  const auto await = [&](std::uint32_t aId) {
    EXPECT_GT(aId, 0u);
    const int before = requester.replies;
    // Waiting for the pending count as well as the reply keeps one request from running on into
    // the next step.
    ASSERT_TRUE(SpinUntil([&] { return requester.replies > before && groups->PendingRequests() == 0; }));
    EXPECT_EQ(requester.tree, Catalogue("select id, tree_l, tree_r from groups order by id"));
  };

  for (const char* name : {"Group 1", "Group 2", "Group 10"}) {
    TGroupItem item;
    item.Name = name;
    item.Comment = "made by the test";
    await(groups->AddGroup(handler, 0, item));
    EXPECT_EQ(item.GroupID, 0u);  // the parent's id stays in the caller's item
  }
  // Looking up a missing name with operator[] would insert it with id 0, and the requests below
  // would then go out with that id.
  ASSERT_EQ(requester.ids.count("Group 10"), 1u);
  TGroupItem child;
  child.Name = "Inner";
  await(groups->AddGroup(handler, requester.ids["Group 1"], child));
  EXPECT_EQ(child.GroupID, requester.ids["Group 1"]);

  // Group 10 becomes Group 2's last child, then Group 1 goes below Group 2.
  await(groups->MoveGroup(handler, requester.ids["Group 10"], requester.ids["Group 2"], gmoChild));
  await(groups->MoveGroup(handler, requester.ids["Group 1"], requester.ids["Group 2"], gmoBelow));
  // A group lies inside another when its tree_l is larger and its tree_r smaller. If Group 2
  // spanned 1 to 4, Group 10 would be 2 to 3 and Group 1, placed below, would start at 5. Group 10
  // as the only result shows that Group 1 became a sibling and not a child.
  EXPECT_EQ(Catalogue("select g.name from groups g, groups p where p.name = 'Group 2' and g.tree_l > p.tree_l and "
                      "g.tree_r < p.tree_r"),
            "Group 10\n");

  TGroupItem renamed;
  // Here GroupID names the group to change, whereas after AddGroup it holds the parent's id.
  renamed.GroupID = requester.ids["Inner"];
  renamed.Name = "Renamed";
  await(groups->ModGroup(handler, renamed));
  EXPECT_EQ(requester.ids.count("Renamed"), 1u);

  // Fonts in and out of a group; the caller's list is its own again.
  Catalogue("insert into fonts (collection_id) values (1); insert into fonts_data (font_id, fullfontname, signature2, "
            "original_size, modified, file_index) values (last_insert_rowid(), 'A', 0, 0, 0, 0);");
  TCardinalList fonts;
  // The catalogue's answer ends in a newline, at which stoul stops reading.
  fonts.Add(static_cast<std::uint32_t>(std::stoul(Catalogue("select max(id) from fonts"))));
  // The font requests take the caller's own list, so it is compared with this copy after each of
  // them.
  const TCardinalList kept = fonts;
  await(groups->AddToGroup(handler, requester.ids["Group 2"], fonts));
  EXPECT_EQ(fonts, kept);
  EXPECT_EQ(Catalogue("select count(*) from groups_fonts"), "1\n");
  await(groups->MoveToGroup(handler, requester.ids["Group 2"], requester.ids["Group 1"], fonts, false));
  EXPECT_EQ(fonts, kept);
  EXPECT_EQ(Catalogue("select group_id from groups_fonts"), std::to_string(requester.ids["Group 1"]) + "\n");
  await(groups->DelFromGroup(handler, requester.ids["Group 1"], true, fonts));
  EXPECT_EQ(fonts, kept);
  EXPECT_EQ(Catalogue("select count(*) from groups_fonts"), "0\n");

  await(groups->DelGroup(handler, requester.ids["Group 2"]));
  EXPECT_EQ(requester.ids.count("Group 10"), 0u);  // went with its parent
  await(groups->RequestGroupList(handler));

  // An abandoned request is answered but reaches nobody.
  const int replies = requester.replies;
  // Nothing spins between the request and the abort, so the reply has no chance to reach the
  // handler first.
  ASSERT_GT(groups->RequestGroupList(handler), 0u);
  groups->AbortRequests(handler);
  // The helper above cannot be used here, since it waits for the reply count to grow; only the
  // pending count shows that the answer came.
  ASSERT_TRUE(SpinUntil([&] { return groups->PendingRequests() == 0; }));
  EXPECT_EQ(requester.replies, replies);
}

TEST(GroupManagerModule, UnboundItSendsNothingAndRaisesItsOwnClass) {
  TGlyphwardenGroupManager groups;
  EXPECT_THROW(groups.Load(nullptr), EGlyphwardenGroupManagerException);
  Requester requester;
  TCardinalList fonts;
  fonts.Add(7);
  // With no feature bound the request returns 0, the same value the other test rejects as not
  // sent, and the font list keeps its one entry.
  EXPECT_EQ(groups.DelFromGroup(TGroupManagerReadyCallBack::Of<&Requester::Ready>(&requester), 3, true, fonts), 0u);
  EXPECT_EQ(fonts.size(), 1u);
}

} // namespace groupmanager_test
} // namespace
} // namespace qv::desktop
