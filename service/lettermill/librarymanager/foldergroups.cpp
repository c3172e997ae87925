/*
 * Turns library folders into groups of the user's group tree, either as a one-time copy or as
 * groups tied to their folders. Tied groups store the folder's id, and Synchronise uses it to
 * compare each folder's marks with those already handled and then add groups, delete them or
 * refill their fonts. Groups and folders are both nested sets, so a subtree is a range of left
 * bounds, and inserting or deleting a group shifts every bound after it. Bounds read before such a
 * change are stale after it. Nothing here takes a lock or opens a transaction, so the statements
 * of one operation hold together only under the caller's.
 */
#include "service/lettermill/librarymanager/foldergroups.h"

#include "service/db.h"
#include "service/lettermill/changenotifier.h"

#include <vector>

namespace qv {

namespace {

// The open upper end of the range updates that make or close a gap.
constexpr int64_t kOpenEnd = 2147483647;
// Synchronise announces this as the source, since one run can change several groups.
constexpr uint32_t kAnyGroup = 0xFFFFFFFF;

// A NULL column yields aNull, which lets a caller tell a missing id from a real id 0.
int64_t Int(TDBRow& aRow, int aIndex, int64_t aNull = 0) {
  TDBField* field = aRow.FieldByIndex(aIndex);
  return field->IsNull() ? aNull : field->AsInt64();
}

std::string Text(TDBRow& aRow, int aIndex) {
  TDBField* field = aRow.FieldByIndex(aIndex);
  return field->IsNull() ? std::string() : field->AsWideString();
}

} // namespace

TLibraryFolderGroups::TLibraryFolderGroups(TDBConnection& aConn, TChangeNotifier* aNotifier)
    : fConn(aConn), fNotifier(aNotifier) {
  // A folder's own fonts: those of its available top-level files whose
  // collection is not ignored.
  fAddFontsToGroup = fConn.NewQuery();
  // In the statement below, DISTINCT matters because two files of a folder can belong to one
  // collection and would yield its fonts twice.
  fSelChildren = fConn.NewQuery();
  if (!fAddFontsToGroup->Prepare(std::string_view(
          "INSERT OR IGNORE INTO groups_fonts (group_id, font_id, origin) SELECT DISTINCT :groupid, F.id, 0 FROM fonts "
          "AS F INNER JOIN resources AS R ON R.collection_id = F.collection_id WHERE R.file_path_id = :file_path_id AND "
          "R.parent_id = -1 AND R.available = 'Y' AND NOT EXISTS (SELECT 1 FROM fonts_ignored AS I WHERE "
          "I.collection_id = F.collection_id)")) ||
      !fSelChildren->Prepare(std::string_view("SELECT id, folder FROM resource_paths WHERE parent_id = :parent_id AND "
                                              "available = 'Y' ORDER BY folder_upname COLLATE NOCASE")))
    RaiseError("Failed to prepare query: %s", {fConn.GetLastError()});
}

TLibraryFolderGroups::~TLibraryFolderGroups() {
  fSelChildren.reset();
  fAddFontsToGroup.reset();
}

// aFailure is itself a format whose %s receives the connection's error text.
void TLibraryFolderGroups::Exec(const char* aFailure, std::string_view aFormat, TVarArgs aArgs) {
  if (!fConn.Query(aFormat, aArgs))
    RaiseError(aFailure, {fConn.GetLastError()});
}

void TLibraryFolderGroups::Announce(uint32_t aSource, uint32_t aDest) {
  if (fNotifier)
    fNotifier->BroadcastGroupChange(aSource, aDest);
}

bool TLibraryFolderGroups::Bounds(const char* aTable, int64_t aId, TBounds& aBounds) {
  auto rows = fConn.NewResultSet();
  // The text is formatted twice: SafeFormat puts in the table name and turns %%d into %d, which
  // Query then fills with the id. The table name is a constant from the two wrappers below.
  if (!fConn.Query(SafeFormat("SELECT tree_l, tree_r FROM %s WHERE id = %%d", {aTable}), {aId}, rows.get()))
    RaiseError("Query failed: %s", {fConn.GetLastError()});
  TDBRow* row = nullptr;
  if (!rows->FetchRow(row))
    return false;
  aBounds.Left = Int(*row, 0);
  aBounds.Right = Int(*row, 1);
  return true;
}

bool TLibraryFolderGroups::GroupBounds(int64_t aGroupId, TBounds& aBounds) { return Bounds("groups", aGroupId, aBounds); }

bool TLibraryFolderGroups::FolderBounds(int64_t aFolderId, TBounds& aBounds) {
  return Bounds("resource_paths", aFolderId, aBounds);
}

// Looks only inside the subtree of aRootGroupId, the root itself included, so a group tied to the
// same folder elsewhere in the tree is not taken. Returns -1 when there is none, also when the
// root does not exist.
int64_t TLibraryFolderGroups::FolderGroup(int64_t aFolderId, int64_t aRootGroupId) {
  auto rows = fConn.NewResultSet();
  if (!fConn.Query("SELECT G.id FROM groups AS G, groups AS T WHERE T.id = %d AND G.resource_paths_id = %d AND "
                   "G.tree_l BETWEEN T.tree_l AND T.tree_r LIMIT 1",
                   {aRootGroupId, aFolderId}, rows.get()))
    RaiseError("Query error: %s", {fConn.GetLastError()});
  TDBRow* row = nullptr;
  return rows->FetchRow(row) ? Int(*row, 0) : -1;
}

// Deletes the group with its descendants, whose left bounds all lie within its own, and then
// closes the gap. With bounds 4 and 7 the shift is 4 - 7 - 1 = -4, so a following group at 8 and 9
// moves to 4 and 5, and an enclosing right bound of 10 becomes 6. The bounds must be current, or
// the wrong groups are deleted.
void TLibraryFolderGroups::DeleteGroupTree(const TBounds& aGroup, const char* aFailure) {
  const int64_t l = aGroup.Left;
  const int64_t r = aGroup.Right;
  Exec(aFailure, "DELETE FROM groups WHERE tree_l BETWEEN %d AND %d", {l, r});
  Exec(aFailure, "UPDATE groups SET tree_l = tree_l + %d WHERE tree_l BETWEEN %d AND %d", {l - r - 1, r, kOpenEnd});
  Exec(aFailure, "UPDATE groups SET tree_r = tree_r + %d WHERE tree_r BETWEEN %d AND %d", {l - r - 1, r, kOpenEnd});
}

void TLibraryFolderGroups::AddFolderFonts(int64_t aGroupId, int64_t aFolderId) {
  fAddFontsToGroup->Reset();
  // Values are bound by position: the group first, then the folder, as the statement names them.
  if (!(fAddFontsToGroup->BindInt64(aGroupId) && fAddFontsToGroup->BindInt64(aFolderId) &&
        fAddFontsToGroup->Execute()))
    RaiseError("Failed to execute query: %s", {fConn.GetLastError()});
}

// ------------------------------------------------------------ making groups

int64_t TLibraryFolderGroups::AddGroupByResourcePath(int64_t aParentGroupId, int64_t aFolderId, TFolderGroupMode aMode,
                                                     const std::string& aName) {
  if (aMode == fgmToGroups) {
    // The check covers the folder's whole subtree, so a folder with files only in its subfolders
    // still gets a group, while one with no available file at any depth gets none and returns -1.
    TBounds folder;
    if (!FolderBounds(aFolderId, folder))
      return -1;
    auto rows = fConn.NewResultSet();
    if (!fConn.Query("SELECT 1 FROM resources AS R INNER JOIN resource_paths AS P ON P.id = R.file_path_id WHERE "
                     "P.tree_l BETWEEN %d AND %d AND P.available = 'Y' AND R.available = 'Y' LIMIT 1",
                     {folder.Left, folder.Right}, rows.get()))
      RaiseError("Failed to execute query: %s", {fConn.GetLastError()});
    TDBRow* row = nullptr;
    if (!rows->FetchRow(row))
      return -1;
  }
  TBounds parent;
  if (!GroupBounds(aParentGroupId, parent))
    RaiseError("Failed to execute query: %s", {SafeFormat("no group %d", {aParentGroupId})});
  // The new group takes over the parent's right bound and becomes its last child. With a parent at
  // 1 and 6, every bound from 6 up grows by 2, the parent ends at 8 and the group gets 6 and 7.
  const int64_t r = parent.Right;
  Exec("Failed to update tree bounds left: %s", "UPDATE groups SET tree_l = tree_l + 2 WHERE tree_l BETWEEN %d AND %d",
       {r, kOpenEnd});
  Exec("Failed to execute query: %s", "UPDATE groups SET tree_r = tree_r + 2 WHERE tree_r BETWEEN %d AND %d",
       {r, kOpenEnd});
  std::unique_ptr<TDBQuery> insert = fConn.NewQuery();
  if (!insert->Prepare(std::string_view("INSERT INTO groups (tree_l, tree_r, name, comment, icon, count, "
                                        "resource_paths_id, parent_id) VALUES (?, ?, ?, '', 0, 0, ?, ?)")))
    RaiseError("Failed to prepare query: %s", {fConn.GetLastError()});
  // Only a group kept in sync stores its folder. A copied group gets NULL, so FolderGroup does not
  // find it and later synchronising leaves it alone.
  const bool bound = insert->BindInt64(r) && insert->BindInt64(r + 1) && insert->BindText(std::string_view(aName)) &&
                     (aMode == fgmKeepInSync ? insert->BindInt64(aFolderId) : insert->BindNull()) &&
                     insert->BindInt64(aParentGroupId);
  if (!bound || !insert->Execute())
    RaiseError("Failed to execute query: %s", {fConn.GetLastError()});
  // Read at once, because the font and child inserts that follow would replace the connection's
  // last id.
  const int64_t id = fConn.LastInsertID();
  insert.reset();
  if (aMode == fgmToGroups) {
    AddFolderFonts(id, aFolderId);
    fSelChildren->Reset();
    auto children = fConn.NewResultSet();
    if (!(fSelChildren->BindInt64(aFolderId) && fSelChildren->Execute(children.get())))
      RaiseError("Failed to execute query: %s", {fConn.GetLastError()});
    // The children are copied out before the recursion, since every level resets and runs the same
    // fSelChildren. Each child then reads the parent's bounds afresh and is appended, which keeps
    // the order by folder name.
    std::vector<std::pair<int64_t, std::string>> folders;
    for (int i = 0; i < children->NumRows(); ++i)
      folders.emplace_back(Int(*children->Row(i), 0), Text(*children->Row(i), 1));
    children.reset();
    for (const auto& [childId, childName] : folders)
      AddGroupByResourcePath(id, childId, fgmToGroups, childName);
  }
  return id;
}

void TLibraryFolderGroups::ConvertToGroups(int64_t aFolderId, const std::string& aName) {
  // Group 0 is the root of the tree, so the copy appears at the top level. The announcement
  // follows even when the folder had no available files and no group was made.
  AddGroupByResourcePath(0, aFolderId, fgmToGroups, aName);
  Announce(0, 0);
}

// ---------------------------------------------------------- synchronising

bool TLibraryFolderGroups::EntryFolder(int32_t aLibraryIndex, TFolder& aFolder, TBounds& aBounds,
                                       int64_t& aRootGroupId) {
  // The inner join makes an entry without a folder row look like an unknown entry; both return
  // false.
  auto rows = fConn.NewResultSet();
  if (!fConn.Query("SELECT L.group_id, R.id, R.parent_id, R.folder, R.flags_1, R.flags_2, R.tree_l, R.tree_r FROM "
                   "library AS L INNER JOIN resource_paths AS R ON R.id = L.resource_paths_id WHERE L.id = %d",
                   {aLibraryIndex}, rows.get()))
    RaiseError("Query error: %s", {fConn.GetLastError()});
  TDBRow* row = nullptr;
  if (!rows->FetchRow(row))
    return false;
  // -1 stands for an entry that has no group yet, because 0 is the id of the tree root.
  aRootGroupId = Int(*row, 0, -1);
  aFolder = {Int(*row, 1), Int(*row, 2), Text(*row, 3), Int(*row, 4), Int(*row, 5)};
  aBounds = {Int(*row, 6), Int(*row, 7)};
  rows.reset();
  // A root group the user deleted is no root group.
  TBounds root;
  if (aRootGroupId >= 0 && !GroupBounds(aRootGroupId, root))
    aRootGroupId = -1;
  return true;
}

void TLibraryFolderGroups::EnsureFolderGroup(int32_t aLibraryIndex, const TFolder& aFolder,
                                             const TFolder& aEntryFolder, int64_t& aRootGroupId) {
  // The entry's first group must be that of its own folder, since all others hang below it. The
  // new id is saved with the entry and also handed back through aRootGroupId, so that later
  // folders of the same run find it.
  if (aRootGroupId < 0) {
    if (aFolder.Id != aEntryFolder.Id)
      RaiseError("Root group not created yet, and current item has wrong resource path id! (0x01)");
    aRootGroupId = AddGroupByResourcePath(0, aFolder.Id, fgmKeepInSync, aFolder.Name);
    Exec("Query error: %s", "UPDATE library SET group_id=%d WHERE id=%d", {aRootGroupId, aLibraryIndex});
    return;
  }
  if (FolderGroup(aFolder.Id, aRootGroupId) >= 0)
    return;
  // A folder whose parent has no group is skipped, and so are new folders below it, as they find
  // no parent group either.
  const int64_t parent = FolderGroup(aFolder.ParentId, aRootGroupId);
  if (parent < 0) {
    LogWarning("Folder %d has no parent folder group; skipped", {aFolder.Id});
    return;
  }
  AddGroupByResourcePath(parent, aFolder.Id, fgmKeepInSync, aFolder.Name);
}

void TLibraryFolderGroups::RemoveVanishedChildren(const TFolder& aFolder, int64_t aRootGroupId) {
  if (aRootGroupId < 0)
    RaiseError("Root group not created yet, and current item has wrong resource path id! (0x02)");
  auto rows = fConn.NewResultSet();
  // Direct children without a single mark count as vanished; their own subfolders are covered by
  // the range update below.
  if (!fConn.Query("SELECT id, tree_l, tree_r FROM resource_paths WHERE parent_id = %d AND flags_1 = 0", {aFolder.Id},
                   rows.get()))
    RaiseError("Query error: %s", {fConn.GetLastError()});
  std::vector<std::pair<int64_t, TBounds>> gone;
  for (int i = 0; i < rows->NumRows(); ++i)
    gone.push_back({Int(*rows->Row(i), 0), TBounds{Int(*rows->Row(i), 1), Int(*rows->Row(i), 2)}});
  rows.reset();
  // The copied folder bounds stay valid through the loop because it does not shift the folder
  // tree. Group bounds are read anew for each folder, as every DeleteGroupTree moves the groups
  // behind it.
  for (const auto& [id, bounds] : gone) {
    Exec("Query error: %s", "UPDATE resource_paths SET available = 'N', flags_2 = %d WHERE tree_l BETWEEN %d AND %d",
         {static_cast<int64_t>(fsmDeleted), bounds.Left, bounds.Right});
    const int64_t group = FolderGroup(id, aRootGroupId);
    TBounds groupBounds;
    if (group >= 0 && GroupBounds(group, groupBounds))
      DeleteGroupTree(groupBounds, "Query error: %s");
  }
}

void TLibraryFolderGroups::DropUnseenFiles(const TFolder& aFolder, int64_t aRootGroupId) {
  // Files the scan did not see again carry an older stamp than their folder.
  const int64_t group = aRootGroupId >= 0 ? FolderGroup(aFolder.Id, aRootGroupId) : -1;
  if (group >= 0)
    Exec("Query error: %s",
         "DELETE FROM groups_fonts WHERE group_id = %d AND font_id IN (SELECT F.id FROM fonts AS F, resources AS R, "
         "resource_paths AS P WHERE P.id = %d AND R.file_path_id = P.id AND R.parent_id = -1 AND R.touched <> "
         "P.touched AND F.collection_id = R.collection_id)",
         {group, aFolder.Id});
  Exec("Query error: %s",
       "UPDATE resources SET available = 'N' WHERE file_path_id = %d AND parent_id = -1 AND available <> 'N' AND "
       "touched <> (SELECT touched FROM resource_paths WHERE id = %d)",
       {aFolder.Id, aFolder.Id});
}

// Returns true when at least one folder had marks that differed from the handled ones. False also
// covers an unknown entry.
bool TLibraryFolderGroups::Synchronise(int32_t aLibraryIndex) {
  TFolder entry;
  TBounds entryBounds;
  int64_t root = -1;
  if (!EntryFolder(aLibraryIndex, entry, entryBounds, root))
    return false;
  // A folder is picked when flags_1 differs from the low three bits of flags_2 and bit 8 of
  // flags_2 is clear. With flags_1 = 5 and flags_2 = 1 it is picked; once flags_2 is 5 it is not.
  auto rows = fConn.NewResultSet();
  // Parents come before their children (tree order), so a new folder finds
  // its parent's group made.
  if (!fConn.Query("SELECT id, parent_id, folder, flags_1, flags_2 FROM resource_paths WHERE tree_l BETWEEN %d AND %d "
                   "AND flags_1 <> (flags_2 & 7) AND (flags_2 & 8) = 0 ORDER BY tree_l",
                   {entryBounds.Left, entryBounds.Right}, rows.get()))
    RaiseError("Query error: %s", {fConn.GetLastError()});
  std::vector<TFolder> marked;
  for (int i = 0; i < rows->NumRows(); ++i) {
    TDBRow& row = *rows->Row(i);
    marked.push_back({Int(row, 0), Int(row, 1), Text(row, 2), Int(row, 3), Int(row, 4)});
  }
  rows.reset();
  for (const TFolder& folder : marked) {
    // Marks 5 with 1 already handled leave 5 & ~1 = 4 as fresh. Only the group creation looks at
    // fresh marks; the two steps after it test all marks, so they may run again for a folder
    // picked because of another mark.
    const int64_t fresh = folder.Marks & ~folder.Handled;
    if (fresh & fsmPresent)
      EnsureFolderGroup(aLibraryIndex, folder, entry, root);
    // This raises if the entry still has no root group, so the group creation above has to come
    // first.
    if (folder.Marks & fsmSubFoldersChanged)
      RemoveVanishedChildren(folder, root);
    if (folder.Marks & fsmFilesChanged)
      DropUnseenFiles(folder, root);
    Exec("Query error: %s", "UPDATE resource_paths SET flags_2 = %d WHERE id = %d", {folder.Marks & 7, folder.Id});
  }
  // Every folder whose files changed gets the fonts found in it.
  if (root >= 0) {
    // The refill waits until the loop is done, when new groups exist and unseen files are no
    // longer available. It goes by flags_1 alone, so it also covers folders whose marks were
    // handled earlier.
    rows = fConn.NewResultSet();
    if (!fConn.Query("SELECT P.id, G.id FROM resource_paths AS P, groups AS G, groups AS T WHERE P.tree_l BETWEEN %d "
                     "AND %d AND (P.flags_1 & %d) <> 0 AND T.id = %d AND G.resource_paths_id = P.id AND G.tree_l "
                     "BETWEEN T.tree_l AND T.tree_r",
                     {entryBounds.Left, entryBounds.Right, static_cast<int64_t>(fsmFilesChanged), root}, rows.get()))
      RaiseError("Query error: %s", {fConn.GetLastError()});
    std::vector<std::pair<int64_t, int64_t>> filled;
    for (int i = 0; i < rows->NumRows(); ++i)
      filled.emplace_back(Int(*rows->Row(i), 0), Int(*rows->Row(i), 1));
    rows.reset();
    for (const auto& [folder, group] : filled)
      AddFolderFonts(group, folder);
  }
  if (marked.empty())
    return false;
  Announce(kAnyGroup, 0);
  return true;
}

// --------------------------------------------------------------- removal

void TLibraryFolderGroups::DeleteEntryGroups(int32_t aLibraryIndex) {
  auto rows = fConn.NewResultSet();
  if (!fConn.Query("SELECT group_id FROM library WHERE id = %d AND group_id IS NOT NULL", {aLibraryIndex}, rows.get()))
    RaiseError("Query failed: %s", {fConn.GetLastError()});
  TDBRow* row = nullptr;
  if (!rows->FetchRow(row))
    return;
  const int64_t group = Int(*row, 0);
  rows.reset();
  TBounds bounds;
  // The tree root is never an entry's group.
  if (group <= 0 || !GroupBounds(group, bounds))
    return;
  // The entry's group_id is not cleared here; EntryFolder treats an id whose group is gone as no
  // group.
  DeleteGroupTree(bounds, "Query failed: %s");
  Announce(0, 0);
}

} // namespace qv
