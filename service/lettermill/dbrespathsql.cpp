/*
 * Maps folder paths to rows of a tree and keeps its numbering whole through inserts, deletes and
 * moves. SplitLevels cuts a path into levels, and the find and make methods walk them down from
 * the row with id 0, which has to exist before anything can be inserted. Each change of the
 * numbering runs under a savepoint. The methods share fSharedRes for results and fWork for one-off
 * statements, so values must be copied out of a row before the next query.
 */
#include "service/lettermill/dbrespathsql.h"

#include "service/db.h"

namespace qv {

namespace {

// Several statements change the numbering together; a savepoint makes them
// one step inside or outside the caller's transaction, so a failure never
// leaves the tree half-shifted.
class TSavepoint {
public:
  explicit TSavepoint(TDBConnection& aConn) : fConn(aConn) {
    if (!fConn.Query("SAVEPOINT respath"))
      TDBResPathSQL::RaiseError("Query failed: %s", {fConn.GetLastError()});
  }
  ~TSavepoint() {
    if (!fDone) {
      // ROLLBACK TO undoes the changes but leaves the savepoint open in SQLite; the RELEASE after
      // it takes it off the stack.
      fConn.Query("ROLLBACK TO respath");
      fConn.Query("RELEASE respath");
    }
  }
  void Release() {
    if (!fConn.Query("RELEASE respath"))
      TDBResPathSQL::RaiseError("Query failed: %s", {fConn.GetLastError()});
    // Set last: when the RELEASE fails, the destructor still rolls back.
    fDone = true;
  }
  TSavepoint(const TSavepoint&) = delete;
  TSavepoint& operator=(const TSavepoint&) = delete;

private:
  TDBConnection& fConn;
  bool fDone = false;
};

} // namespace

TDBResPathSQL::TDBResPathSQL(TDBConnection* aDBConn) : fDBConn(aDBConn) {
  if (!aDBConn)
    RaiseError("Create: no connection");
  fSharedRes = fDBConn->NewResultSet();
  fSelectPath = fDBConn->NewQuery();
  fSelectRoot = fDBConn->NewQuery();
  fInsertPath = fDBConn->NewQuery();
  fWork = fDBConn->NewQuery();
  if (!fSelectPath->Prepare(
          "SELECT id FROM resource_paths WHERE parent_id = :parent_id AND folder_upname = :folder_upname"))
    RaiseError("Create: Failed to prepare query fSelectPath");
  if (!fSelectRoot->Prepare("SELECT id FROM resource_paths WHERE parent_id IS NULL AND folder_upname = :folder_upname"))
    RaiseError("Create: Failed to prepare query fSelectRoot");
  if (!fInsertPath->Prepare(
          "INSERT INTO resource_paths (parent_id, folder, folder_upname, path, path_upname, touched, tree_l, tree_r, "
          "flags_1) VALUES (:parent_id, :folder, :folder_upname, :path, :path_upname, :touched, :tree_l, :tree_r, "
          ":flags_1)"))
    RaiseError("Create: Failed to prepare query fInsertPath");
}

TDBResPathSQL::~TDBResPathSQL() = default;

std::string TDBResPathSQL::AsciiUpper(std::string_view aText) {
  std::string out(aText);
  // Bytes above ASCII pass unchanged and the length stays the same, which MovePath relies on when
  // it cuts path_upname by the length of path.
  for (char& c : out)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::vector<TDBResPathSQL::TLevel> TDBResPathSQL::SplitLevels(std::string_view aPath) {
  // Both "/" and "//" end as "/", the file-system root; an empty path gives no levels at all.
  while (aPath.size() > 1 && aPath.back() == '/')
    aPath.remove_suffix(1);
  std::vector<TLevel> levels;
  if (aPath.empty())
    return levels;
  std::string_view drive;
  std::string_view rest;
  if (aPath.size() > 2 && aPath.substr(0, 2) == "//" && aPath[2] != '/') {
    // A network share: "//server/share" is the drive.
    const size_t server = aPath.find('/', 2);
    const size_t share = server == std::string_view::npos ? server : aPath.find('/', server + 1);
    if (server == std::string_view::npos || server + 1 == aPath.size() || share == std::string_view::npos) {
      levels.push_back({std::string(aPath), std::string(aPath) + "/"});
      return levels;
    }
    drive = aPath.substr(0, share);
    rest = aPath.substr(share + 1);
  } else if (aPath[0] == '/') {
    drive = "";
    rest = aPath.substr(1);
  } else {
    levels.push_back({std::string(aPath), std::string(aPath) + "/"});
    return levels;
  }
  // For "/usr/share" the folder and path pairs are "" with "/", "usr" with "/usr/" and "share"
  // with "/usr/share/".
  std::string path = std::string(drive) + "/";
  levels.push_back({std::string(drive), path});
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (name.empty())
      continue;  // "a//b" names the same folder as "a/b"
    path += std::string(name) + "/";
    levels.push_back({std::string(name), path});
  }
  return levels;
}

bool TDBResPathSQL::SelectLevel(int32_t aParentId, const std::string& aFolder, int32_t& aId) {
  const std::string upname = AsciiUpper(aFolder);
  // Values are bound in the order of the placeholders, after a reset. aId is left alone when no
  // row matches.
  fSelectPath->Reset();
  if (!fSelectPath->BindInteger(aParentId) || !fSelectPath->BindText(std::string_view(upname)) ||
      !fSelectPath->Execute(fSharedRes.get()))
    RaiseError("MakePath: Failed to select path: %s", {fDBConn->GetLastError()});
  TDBRow* row = nullptr;
  if (!fSharedRes->FetchRow(row))
    return false;
  aId = row->FieldByIndex(0)->AsInteger();
  return true;
}

void TDBResPathSQL::Exec(std::string_view aSQL, std::initializer_list<int64_t> aArgs) {
  // Replaces whatever statement fWork held; after a failed step the remaining binds and the
  // execution are skipped.
  bool ok = fWork->Prepare(aSQL);
  for (int64_t a : aArgs)
    ok = ok && fWork->BindInt64(a);
  if (!ok || !fWork->Execute())
    RaiseError("Query failed: %s", {fDBConn->GetLastError()});
}

bool TDBResPathSQL::ReadNode(int32_t aId, int32_t& aLeft, int32_t& aRight, std::string& aPath) {
  if (!fWork->Prepare("SELECT tree_l, tree_r, path FROM resource_paths WHERE id = ?") || !fWork->BindInteger(aId) ||
      !fWork->Execute(fSharedRes.get()))
    RaiseError("Query failed: %s", {fDBConn->GetLastError()});
  TDBRow* row = nullptr;
  if (!fSharedRes->FetchRow(row))
    return false;
  aLeft = row->FieldByIndex(0)->AsInteger();
  aRight = row->FieldByIndex(1)->AsInteger();
  aPath = row->FieldByIndex(2)->IsNull() ? std::string() : row->FieldByIndex(2)->AsWideString();
  return true;
}

int32_t TDBResPathSQL::FindOrInsertLevel(int32_t aParentId, const TLevel& aLevel, uint32_t aTouched,
                                         bool& aInserted) {
  aInserted = false;
  int32_t id = 0;
  if (SelectLevel(aParentId, aLevel.folder, id)) {
    // A zero stamp makes this a plain lookup; otherwise the row found is also marked available and
    // gets the lowest bit of flags_1.
    if (aTouched != 0)
      Exec("UPDATE resource_paths SET touched = ?, available = 'Y', flags_1 = flags_1 | 1 WHERE id = ?",
           {aTouched, id});
    return id;
  }
  int32_t parentLeft = 0, r = 0;
  std::string parentPath;
  if (!ReadNode(aParentId, parentLeft, r, parentPath))
    return 0;
  TSavepoint step(*fDBConn);
  // The new folder becomes the last child of its parent: everything from the
  // parent's right edge on moves two places to the right.
  Exec("UPDATE resource_paths SET tree_l = tree_l + 2 WHERE tree_l >= ?", {r});
  // The comparison includes the parent's own right edge, and its ancestors' edges lie further
  // right, so they all widen. A parent at (1, 4) with a child at (2, 3) becomes (1, 6), and the
  // new folder takes (4, 5).
  Exec("UPDATE resource_paths SET tree_r = tree_r + 2 WHERE tree_r >= ?", {r});
  const std::string upname = AsciiUpper(aLevel.folder);
  const std::string pathUp = AsciiUpper(aLevel.path);
  fInsertPath->Reset();
  if (!fInsertPath->BindInteger(aParentId) || !fInsertPath->BindText(std::string_view(aLevel.folder)) ||
      !fInsertPath->BindText(std::string_view(upname)) || !fInsertPath->BindText(std::string_view(aLevel.path)) ||
      !fInsertPath->BindText(std::string_view(pathUp)) || !fInsertPath->BindInt64(aTouched) ||
      !fInsertPath->BindInteger(r) || !fInsertPath->BindInteger(r + 1) || !fInsertPath->BindInteger(1) ||
      !fInsertPath->Execute())
    RaiseError("MakePath: Failed to insert new path : %s", {fDBConn->GetLastError()});
  id = static_cast<int32_t>(fDBConn->LastInsertID());
  step.Release();
  aInserted = true;
  return id;
}

bool TDBResPathSQL::FindFullPath(std::string_view aPath, int32_t& aPathId) {
  aPathId = 0;
  int32_t parent = 0;
  for (const TLevel& level : SplitLevels(aPath)) {
    int32_t id = 0;
    if (!SelectLevel(parent, level.folder, id))
      return false;
    // Assigned at each level found, so after a miss the caller holds the deepest match.
    aPathId = parent = id;
  }
  return true;
}

int32_t TDBResPathSQL::MakeFullPath(std::string_view aPath, int32_t& aParentId, uint32_t aTouched,
                                    bool& aNewPath) {
  aNewPath = false;
  aParentId = 0;
  int32_t id = 0;
  // Each inserted level has its own savepoint: if a deeper one raises, the rows above stay unless
  // the caller's transaction is rolled back.
  for (const TLevel& level : SplitLevels(aPath)) {
    aParentId = id;
    bool inserted = false;
    id = FindOrInsertLevel(id, level, aTouched, inserted);
    aNewPath = aNewPath || inserted;
    if (id == 0)
      break;
  }
  return id;
}

int TDBResPathSQL::DeletePath(int32_t aPathId) {
  if (aPathId == 0)
    RaiseError("DeletePath: The root cannot be deleted");
  int32_t l = 0, r = 0;
  std::string path;
  if (!ReadNode(aPathId, l, r, path))
    return 0;
  // With l = 2 and r = 5 the width is 4, room for two folders. A sibling at (6, 7) then becomes
  // (2, 3) and a parent at (1, 8) becomes (1, 4).
  const int32_t width = r - l + 1;
  TSavepoint step(*fDBConn);
  Exec("DELETE FROM resource_paths WHERE tree_l BETWEEN ? AND ?", {l, r});
  // Read before the renumbering, whose updates would replace the count.
  const int removed = static_cast<int>(fDBConn->AffectedRows());
  Exec("UPDATE resource_paths SET tree_l = tree_l - ? WHERE tree_l > ?", {width, r});
  Exec("UPDATE resource_paths SET tree_r = tree_r - ? WHERE tree_r > ?", {width, r});
  step.Release();
  return removed;
}

void TDBResPathSQL::MovePath(int32_t aPathId, int32_t aNewParentId) {
  int32_t l = 0, r = 0, pl = 0, pr = 0;
  std::string path, parentPath;
  if (aPathId == 0)
    RaiseError("MovePath: The root cannot be moved");
  // Only drives and network shares lie directly below the root; a folder
  // moved there would have a path that no lookup can reach.
  if (aNewParentId == 0)
    RaiseError("MovePath: A folder cannot be moved below the root");
  if (!ReadNode(aPathId, l, r, path))
    RaiseError("MovePath: Path %d does not exist", {aPathId});
  if (!ReadNode(aNewParentId, pl, pr, parentPath))
    RaiseError("MovePath: Path %d does not exist", {aNewParentId});
  // A row's tree_l lies within l to r exactly when it is the folder itself or something below it.
  if (pl >= l && pl <= r)
    RaiseError("MovePath: Cannot move a folder below itself");

  if (!fWork->Prepare("SELECT folder, parent_id FROM resource_paths WHERE id = ?") || !fWork->BindInteger(aPathId) ||
      !fWork->Execute(fSharedRes.get()) || fSharedRes->NumRows() != 1)
    RaiseError("Query failed: %s", {fDBConn->GetLastError()});
  // Copied out now, because SelectLevel below overwrites fSharedRes.
  const std::string folder = fSharedRes->Row(0)->FieldByIndex(0)->AsWideString();
  if (fSharedRes->Row(0)->FieldByIndex(1)->AsInteger() == 0)
    RaiseError("MovePath: A drive cannot be moved");
  int32_t existing = 0;
  // Names match without regard to ASCII case, so "Fonts" collides with "fonts". A folder that
  // finds itself here keeps its place among its siblings.
  if (SelectLevel(aNewParentId, folder, existing)) {
    if (existing == aPathId)
      return;  // already there
    RaiseError("MovePath: The target already holds a folder named \"%s\"", {folder});
  }
  const std::string newPath = parentPath + folder + "/";
  const int32_t width = r - l + 1;

  // Example: P (1, 10) holds A (2, 5) and C (6, 9), and A goes below C. A is parked at (-2, -5),
  // closing the gap makes C (2, 5) and P (1, 6), and opening four places at 5 makes them (2, 9)
  // and (1, 10). With pr - l = 3, A returns as 3 + 2 and 3 + 5, that is (5, 8), inside C.
  TSavepoint step(*fDBConn);
  // Park the subtree at negative numbers, close its gap, open one at the
  // new parent's right edge, then bring the subtree back into it.
  Exec("UPDATE resource_paths SET tree_l = -tree_l, tree_r = -tree_r WHERE tree_l BETWEEN ? AND ?", {l, r});
  Exec("UPDATE resource_paths SET tree_l = tree_l - ? WHERE tree_l > ?", {width, r});
  Exec("UPDATE resource_paths SET tree_r = tree_r - ? WHERE tree_r > ?", {width, r});
  std::string unused;
  // Closing the gap may have shifted the target, so its edges are read again; the old right edge
  // could open the space in the wrong place.
  ReadNode(aNewParentId, pl, pr, unused);
  Exec("UPDATE resource_paths SET tree_l = tree_l + ? WHERE tree_l >= ?", {width, pr});
  Exec("UPDATE resource_paths SET tree_r = tree_r + ? WHERE tree_r >= ?", {width, pr});
  Exec("UPDATE resource_paths SET tree_l = ? - tree_l, tree_r = ? - tree_r WHERE tree_l < 0", {pr - l, pr - l});
  Exec("UPDATE resource_paths SET parent_id = ? WHERE id = ?", {aNewParentId, aPathId});

  // Paths are outside text: they are bound, never written into the statement.
  const std::string newUp = AsciiUpper(newPath);
  // The subtree now fills pr to pr + width - 1. Moving "/a/x/" below "/b/" cuts five characters
  // from "/a/x/y/" and puts "/b/x/" in front of "y/". The old path's length serves both columns,
  // as upper-casing does not change it.
  if (!fWork->Prepare("UPDATE resource_paths SET path = ? || substr(path, length(?) + 1), "
                      "path_upname = ? || substr(path_upname, length(?) + 1) WHERE tree_l BETWEEN ? AND ?") ||
      !fWork->BindText(std::string_view(newPath)) || !fWork->BindText(std::string_view(path)) ||
      !fWork->BindText(std::string_view(newUp)) || !fWork->BindText(std::string_view(path)) ||
      !fWork->BindInteger(pr) || !fWork->BindInteger(pr + width - 1) || !fWork->Execute())
    RaiseError("Query failed: %s", {fDBConn->GetLastError()});
  step.Release();
}

} // namespace qv
