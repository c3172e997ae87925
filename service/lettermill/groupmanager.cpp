/*
 * Keeps the font groups as a nested-set tree: the tree_l and tree_r of a group enclose those of
 * its descendants, while groups_fonts pairs groups with fonts. Each changing method opens a
 * TWriteSection, runs statements prepared in the constructor, commits, and broadcasts only after
 * the section has ended. Values are bound in the order in which the parameters first appear in the
 * SQL, so a statement and its Bind calls have to be changed together. The notifier is present
 * between LoadModule and UnloadModule; otherwise the broadcast is skipped.
 */
#include "service/lettermill/groupmanager.h"

#include "foundation/debug/logging.h"
#include "foundation/lists/cardinallist.h"
#include "service/db/sqlite3.h"
#include "service/lettermill/changenotifier.h"
#include "service/lettermill/dbmgr.h"
#include "protocol/tanglewood/changenotifier.h"
#include "service/threading/mrewsync.h"

#include <mutex>

namespace qv {

namespace {

std::unique_ptr<TDBQuery> PrepareStatement(TSQLite3Connection& aConn, const char* aName, const char* aSQL) {
  auto query = aConn.NewQuery();
  if (!query->Prepare(std::string_view(aSQL)))
    TGroupManager::RaiseError("Failed to prepare %s: %s", {aName, aConn.GetLastError()});
  return query;
}

} // namespace

// The module's lock, a write section and a transaction for a scope; the
// transaction is rolled back unless Commit was reached. The database may
// answer a failure with false or with an exception, at the begin, the commit
// or the rollback: every way out leaves the write section and the lock
// exactly once, and a failed commit is rolled back.
class TGroupManager::TWriteSection {
  QV_OBJECT(TWriteSection, EGroupManagerException)

public:
  TWriteSection(TGroupManager& aOwner, uint8_t aPriority, uint8_t aDuration) : fOwner(aOwner) {
    fOwner.fLock.Acquire();
    // Tells the handler below whether the write section was entered and so has to be ended.
    bool writing = false;
    try {
      fOwner.fDBSync->BeginWrite(aPriority, aDuration);
      writing = true;
      if (!fOwner.fDBConn->TransactionBegin())
        RaiseError("%s", {fOwner.fDBConn->GetLastError()});
    } catch (const std::exception& e) {
      // A constructor that raises runs no destructor: leave here.
      const std::string error = e.what();
      if (writing)
        EndWriteQuietly();
      fLeft = true;
      fOwner.fLock.Release();
      RaiseError("Failed to begin a transaction: %s", {error});
    }
  }
  // After a successful Commit no transaction is open, so the rollback does nothing and only the
  // section and the lock are given back. On an early return or an exception the changes are undone
  // first.
  ~TWriteSection() {
    RollbackQuietly();
    Leave();
  }
  TWriteSection(const TWriteSection&) = delete;
  TWriteSection& operator=(const TWriteSection&) = delete;

  // On success the section and the lock stay held until the destructor runs. On failure both are
  // given back before the error is raised, and fLeft keeps the destructor from doing it again.
  void Commit() {
    std::string error;
    try {
      if (!fOwner.fDBConn->TransactionCommit())
        error = fOwner.fDBConn->GetLastError();
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (!error.empty()) {
      RollbackQuietly();
      Leave();
      RaiseError("Failed to commit: %s", {error});
    }
  }

private:
  // May run twice, from Commit and then from the destructor, hence the test for an open
  // transaction. Errors are logged and not raised, since a destructor must not throw.
  void RollbackQuietly() {
    try {
      if (fOwner.fDBConn->Transacting())
        fOwner.fDBConn->TransactionRollback();
    } catch (const std::exception& e) {
      fOwner.LogError("Rolling back failed: %s", {std::string(e.what())});
    }
  }
  void EndWriteQuietly() {
    try {
      fOwner.fDBSync->EndWrite();
    } catch (const std::exception& e) {
      fOwner.LogError("Ending the write section failed: %s", {std::string(e.what())});
    }
  }
  void Leave() {
    if (fLeft)
      return;
    fLeft = true;
    // Left in the reverse of the order of entry: the write section first, then the lock.
    EndWriteQuietly();
    fOwner.fLock.Release();
  }
  TGroupManager& fOwner;
  bool fLeft = false;
};

TGroupManager::TGroupManager(TLettermillInstance& aService)
    : TLettermillModule(aService),
      fDBConn(TMainDBMgr::NewConnection("GroupManager")),
      fDBSync(aService.MainDBSync()->NewClient("GroupManager")) {
  TSQLite3Connection& c = *fDBConn;
  // The view has to exist before the next statement is prepared, because that one selects from
  // __temp__groups.
  if (!TMainDBMgr::CreateTemporaryView("groups", c))
    RaiseError("Failed to create temporary view \"groups\": %s", {c.GetLastError()});
  fSelGroups = PrepareStatement(c, "fSelGroups", "SELECT * FROM __temp__groups");
  // A pair is made only between a group and a font that exist: a row for an
  // id not (yet) given out would land on whatever takes that id later.
  fAddFonts = PrepareStatement(c, "fAddFonts",
                               "INSERT OR IGNORE INTO groups_fonts (group_id, font_id) SELECT :group_id, :font_id "
                               "WHERE EXISTS (SELECT 1 FROM groups WHERE id=:group_id) "
                               "AND EXISTS (SELECT 1 FROM fonts WHERE id=:font_id)");
  fDelFonts = PrepareStatement(c, "fDelFonts", "DELETE FROM groups_fonts WHERE group_id=:group_id AND font_id=:font_id");
  // T1 is the named group and T2 each group whose tree_l lies within its bounds, itself included.
  // For bounds 4 to 9 that takes in groups starting at 4, 5 or 7.
  fDelFontsRec = PrepareStatement(c, "fDelFontsRec",
                                  "DELETE FROM groups_fonts WHERE font_id=:font_id AND group_id IN "
                                  "(SELECT T2.id FROM groups AS T1, groups AS T2 WHERE T1.id=:group_id "
                                  "AND T2.tree_l BETWEEN T1.tree_l AND T1.tree_r)");
  fSelTreeBounds = PrepareStatement(c, "fSelTreeBounds", "SELECT tree_l, tree_r, parent_id FROM groups WHERE id=:id");
  fInsGroup = PrepareStatement(c, "fInsGroup",
                               "INSERT INTO groups (tree_l, tree_r, name, comment, icon, count, resource_paths_id, "
                               "parent_id) VALUES (:tree_l, :tree_r, :name, :comment, :icon, 0, :resource_paths_id, "
                               ":parent_id)");
  fUpdLeftTree = PrepareStatement(c, "fUpdLeftTree",
                                  "UPDATE groups SET tree_l = tree_l + :amount WHERE tree_l BETWEEN :left AND :right");
  fUpdRightTree = PrepareStatement(c, "fUpdRightTree",
                                   "UPDATE groups SET tree_r = tree_r + :amount WHERE tree_r BETWEEN :left AND :right");
  fUpdGroup = PrepareStatement(c, "fUpdGroup", "UPDATE groups SET name=:name, comment=:comment, icon=:icon WHERE id=:id");
  // Mirrors a subtree's bounds around zero and adds an offset; MoveGroup uses it once to take a
  // subtree out and once to put it back. Testing tree_l alone is enough, as the bounds of a
  // descendant lie within those of the subtree's top.
  fUpdBounds = PrepareStatement(c, "fUpdBounds",
                                "UPDATE groups SET tree_l = -tree_l + :offset, tree_r = -tree_r + :offset "
                                "WHERE tree_l BETWEEN :left AND :right");
  // Takes the descendants along with the group, since their tree_l lies between its bounds.
  fDelGroup = PrepareStatement(c, "fDelGroup", "DELETE FROM groups WHERE tree_l BETWEEN :left AND :right");
}

// The statements belong to the connection and are released before it is disconnected.
TGroupManager::~TGroupManager() {
  fDelGroup.reset();
  fUpdBounds.reset();
  fUpdGroup.reset();
  fUpdRightTree.reset();
  fUpdLeftTree.reset();
  fInsGroup.reset();
  fSelTreeBounds.reset();
  fDelFontsRec.reset();
  fDelFonts.reset();
  fAddFonts.reset();
  fSelGroups.reset();
  fDBConn->Disconnect();
}

int TGroupManager::GetLogTag() const { return TLogCollector::RegLogTag("Modules.GroupManager"); }

void TGroupManager::LoadModule() { fNotifier = &fService->GetModule<TChangeNotifier>(); }

void TGroupManager::UnloadModule() { fNotifier = nullptr; }

void TGroupManager::Failed(const char* aFormat) { RaiseError(aFormat, {fDBConn->GetLastError()}); }

std::unique_ptr<TDBResultSet> TGroupManager::GetGroupList() {
  std::lock_guard guard(fLock);
  fDBSync->BeginRead(40, 20);
  // Ends the read section even when the select raises. Being declared after the guard it is
  // destroyed before it, so the section ends while the lock is still held.
  struct EndRead {
    TMREWSClient& sync;
    ~EndRead() { sync.EndRead(); }
  } end{*fDBSync};
  auto rows = fDBConn->NewResultSet();
  if (!fSelGroups->Execute(rows.get()))
    Failed("Failed to select groups: %s");
  return rows;
}

// Tells two cases apart: a database error raises, while an unknown group returns false and leaves
// aBounds untouched. Callers hold a write section, so the bounds stay valid until they use them.
bool TGroupManager::SelectBounds(uint32_t aGroupId, TBounds& aBounds) {
  auto rows = fDBConn->NewResultSet();
  if (!(fSelTreeBounds->BindInt64(aGroupId) && fSelTreeBounds->Execute(rows.get())))
    Failed("Failed to select tree bounds: %s");
  TDBRow* row = nullptr;
  if (!rows->FetchRow(row))
    return false;
  aBounds.Left = row->FieldByIndex(0)->AsInt64();
  aBounds.Right = row->FieldByIndex(1)->AsInt64();
  aBounds.Parent = row->FieldByIndex(2)->AsInt64();
  return true;
}

// Serves the three statements whose parameters are amount, left and right, in that order:
// fUpdLeftTree, fUpdRightTree and fUpdBounds. aFailure needs one %s for the database's message.
void TGroupManager::Shift(TDBQuery& aQuery, int64_t aAmount, int64_t aLeft, int64_t aRight, const char* aFailure) {
  if (!(aQuery.BindInt64(aAmount) && aQuery.BindInt64(aLeft) && aQuery.BindInt64(aRight) && aQuery.Execute()))
    Failed(aFailure);
}

int64_t TGroupManager::AddGroup(uint32_t aParentGroupId, const TGroupItem& aItem) {
  int64_t id = 0;
  {
    TWriteSection section(*this, 40, 2);
    TBounds parent;
    if (!SelectBounds(aParentGroupId, parent))
      RaiseError("Failed to select tree bounds: %s", {std::string("no group ") + std::to_string(aParentGroupId)});
    // The new group becomes the last child and takes the parent's old right bound. With a parent
    // at 1 to 4, r is 4: the parent grows to 1 to 6, the new group gets 4 and 5, and a neighbour
    // at 5 to 6 moves to 7 to 8. The shifts must precede the insert, or they would move the new
    // row too.
    const int64_t r = parent.Right;
    Shift(*fUpdLeftTree, 2, r, kOpenEnd, "Failed to update tree bounds left: %s");
    Shift(*fUpdRightTree, 2, r, kOpenEnd, "Failed to update tree bounds right: %s");
    if (!(fInsGroup->BindInt64(r) && fInsGroup->BindInt64(r + 1) && fInsGroup->BindText(std::string_view(aItem.Name)) &&
          fInsGroup->BindText(std::string_view(aItem.Comment)) && fInsGroup->BindInteger(aItem.IconIndex) &&
          fInsGroup->BindNull() && fInsGroup->BindInt64(aParentGroupId) && fInsGroup->Execute()))
      Failed("Failed to insert new group: %s");
    // Read while the lock is still held, so no other insert on this connection can come between.
    id = fDBConn->LastInsertID();
    section.Commit();
  }
  if (fNotifier)
    fNotifier->BroadcastGroupChange(0, aParentGroupId);
  return id;
}

void TGroupManager::ModGroup(const TGroupItem& aItem) {
  {
    TWriteSection section(*this, 127, 20);
    if (!(fUpdGroup->BindText(std::string_view(aItem.Name)) && fUpdGroup->BindText(std::string_view(aItem.Comment)) &&
          fUpdGroup->BindInteger(aItem.IconIndex) && fUpdGroup->BindInt64(aItem.GroupID) && fUpdGroup->Execute()))
      Failed("Failed to update group: %s");
    section.Commit();
  }
  if (fNotifier)
    fNotifier->BroadcastGroupChange(0, aItem.GroupID);
}

void TGroupManager::DelGroup(uint32_t aGroupId) {
  // Group 0 is the root; deleting it would take the whole tree along.
  if (aGroupId == 0)
    return;
  {
    TWriteSection section(*this, 127, 20);
    TBounds group;
    // An unknown group is no error: the section's destructor ends the empty transaction, and
    // nothing is broadcast.
    if (!SelectBounds(aGroupId, group))
      return;
    const int64_t l = group.Left;
    const int64_t r = group.Right;
    if (!(fDelGroup->BindInt64(l) && fDelGroup->BindInt64(r) && fDelGroup->Execute()))
      Failed("Failed to delete group: %s");
    // Closes the gap, which is r - l + 1 wide. After deleting 4 to 7 the amount is -4: a group at
    // 8 to 9 moves to 4 to 5, and a parent's right bound of 10 becomes 6.
    Shift(*fUpdLeftTree, l - r - 1, r, kOpenEnd, "Failed to update left tree: %s");
    Shift(*fUpdRightTree, l - r - 1, r, kOpenEnd, "Failed to update right tree: %s");
    section.Commit();
  }
  if (fNotifier)
    fNotifier->BroadcastGroupChange(aGroupId, aGroupId);
}

bool TGroupManager::MoveGroup(uint32_t aSourceGroupId, uint32_t aDestGroupId, TGroupMoveOp aOperation) {
  {
    TWriteSection section(*this, 127, 20);
    // Unknown ids raise, whereas the impossible moves tested below are logged and return false; in
    // both cases nothing is changed or broadcast.
    TBounds source, dest;
    if (!SelectBounds(aSourceGroupId, source) || !SelectBounds(aDestGroupId, dest))
      RaiseError("Failed to select tree bounds: %s", {std::string("no such group")});
    // The arithmetic below has no defined result for these; the tree must
    // never be left with overlapping or shared bounds.
    const char* refusal = nullptr;
    if (aOperation > gmoBelow)
      refusal = "unknown placement";
    else if (aSourceGroupId == 0)
      refusal = "the root cannot move";
    else if (aSourceGroupId == aDestGroupId)
      refusal = "a group cannot move onto itself";
    else if (dest.Left > source.Left && dest.Left < source.Right)
      refusal = "a group cannot move into its own subtree";
    else if (aDestGroupId == 0 && aOperation != gmoChild)
      refusal = "nothing can stand beside the root";
    if (refusal) {
      LogError("MoveGroup %d -> %d (%d) refused: %s",
               {static_cast<int64_t>(aSourceGroupId), static_cast<int64_t>(aDestGroupId),
                static_cast<int64_t>(aOperation), refusal});
      return false;
    }
    const int64_t ls = source.Left;
    const int64_t rs = source.Right;
    // The bound of the destination that the subtree is placed against: its left one for above, its
    // right one for below and child. A child therefore becomes the last child.
    const int64_t h = aOperation == gmoAbove ? dest.Left : dest.Right;
    // Beside the destination, the moved group shares the destination's parent.
    const int64_t newParent = aOperation == gmoChild ? aDestGroupId : dest.Parent;
    const int64_t w = rs - ls + 1;
    int64_t bandLeft, bandRight, bandShift, subtreeShift;
    // The subtree moves right here. The band between it and its new place slides left by the width
    // w, filling the space it leaves. Moving 2 to 3 below 4 to 5 gives h = 5, w = 2 and a band of
    // 3 to 5 shifted by -2; the destination lands on 2 to 3, and the subtree shift of 2 puts the
    // source on 4 to 5.
    if (rs < h) {
      bandShift = -w;
      if (aOperation == gmoBelow) {
        bandLeft = rs;
        bandRight = h;
        subtreeShift = h - rs;
      } else {
        bandLeft = rs;
        bandRight = h - 1;
        subtreeShift = h - rs - 1;
      }
    } else {
      // The subtree moves left and the band slides right to make room. Moving 4 to 5 above 2 to 3
      // gives h = 2 and a band of 2 to 5 shifted by 2; the destination lands on 4 to 5, and the
      // subtree shift of -2 puts the source on 2 to 3.
      bandShift = w;
      if (aOperation == gmoBelow) {
        bandLeft = h + 1;
        bandRight = rs;
        subtreeShift = h - ls + 1;
      } else {
        bandLeft = h;
        bandRight = rs;
        subtreeShift = h - ls;
      }
    }
    // Negative bounds take the subtree out of reach of the band updates, which would otherwise
    // move it as well: 4 and 5 become -4 and -5.
    Shift(*fUpdBounds, 0, ls, rs, "Failed to move affected items out of tree: %s");
    Shift(*fUpdLeftTree, bandShift, bandLeft, bandRight, "Failed to update left bounds: %s");
    Shift(*fUpdRightTree, bandShift, bandLeft, bandRight, "Failed to update right bounds: %s");
    // Finds the parked rows by their negative tree_l, here from -5 to -4, and turns them positive
    // again with the shift added: -4 with a shift of -2 becomes 2.
    Shift(*fUpdBounds, subtreeShift, -rs, -ls, "Failed to move affected items into tree: %s");
    // Only the moved group changes its parent; its descendants keep theirs.
    if (!fDBConn->Query("UPDATE groups SET parent_id=%d WHERE id=%d",
                        {newParent, static_cast<int64_t>(aSourceGroupId)}))
      Failed("Failed to set affected items into tree: %s");
    section.Commit();
  }
  if (fNotifier)
    fNotifier->BroadcastGroupChange(aSourceGroupId, aDestGroupId);
  return true;
}

void TGroupManager::InsertFont(uint32_t aGroupId, uint32_t aFontId) {
  // A pair that already exists and an id without a row both insert nothing, and neither counts as
  // a failure.
  if (!(fAddFonts->BindInt64(aGroupId) && fAddFonts->BindInt64(aFontId) && fAddFonts->Execute()))
    Failed("Failed to insert font into group: %s");
}

void TGroupManager::RemoveFont(uint32_t aGroupId, uint32_t aFontId, bool aRecursive) {
  TDBQuery& remove = aRecursive ? *fDelFontsRec : *fDelFonts;
  // fDelFontsRec names the font first, fDelFonts the group.
  const bool bound = aRecursive ? remove.BindInt64(aFontId) && remove.BindInt64(aGroupId)
                                : remove.BindInt64(aGroupId) && remove.BindInt64(aFontId);
  if (!(bound && remove.Execute()))
    Failed("Failed to move font into group: %s");
}

void TGroupManager::AddToGroup(uint32_t aGroupId, const TCardinalList& aFontIds) {
  TChangeNotificationList changes;
  {
    // One transaction covers the whole list, so if one font fails none is added.
    TWriteSection section(*this, 127, 20);
    for (uint32_t fontId : aFontIds) {
      InsertFont(aGroupId, fontId);
      changes.Add(static_cast<int32_t>(fontId)).SetGrouped(true);
    }
    section.Commit();
  }
  if (fNotifier)
    fNotifier->BroadcastUserDataChange(changes);
}

void TGroupManager::DelFromGroup(uint32_t aGroupId, bool aRecursive, const TCardinalList& aFontIds) {
  {
    TWriteSection section(*this, 127, 20);
    for (uint32_t fontId : aFontIds)
      RemoveFont(aGroupId, fontId, aRecursive);
    section.Commit();
  }
  if (fNotifier)
    fNotifier->BroadcastGroupChange(aGroupId, 0);
}

void TGroupManager::MoveToGroup(uint32_t aSourceGroupId, uint32_t aDestGroupId, const TCardinalList& aFontIds,
                                bool aRecursive) {
  // Without this return, a recursive move onto the same group would strip the fonts from its
  // subgroups.
  if (aSourceGroupId == aDestGroupId)
    return;
  {
    TWriteSection section(*this, 127, 20);
    for (uint32_t fontId : aFontIds) {
      // Removal has to come first: in a recursive move the destination may lie inside the source's
      // subtree, and the new pair would be deleted again.
      RemoveFont(aSourceGroupId, fontId, aRecursive);
      InsertFont(aDestGroupId, fontId);
    }
    section.Commit();
  }
  if (fNotifier)
    fNotifier->BroadcastGroupChange(0, aDestGroupId);
}

// ---------------------------------------------------------------------------

void LettermillGroupManagerUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister:
      TUnitInitializer::Register(LettermillGroupManagerUnit, 50);
      break;
    case ieInitialize:
      TAbstractLettermillModule::Register<TGroupManager>();
      break;
    case ieFinalize:
      break;
  }
}

namespace {
const TUnitRegistration gRegistration(LettermillGroupManagerUnit);
} // namespace

} // namespace qv
