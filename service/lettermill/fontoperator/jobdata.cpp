/*
 * Prepares the SQL that a font operation worker runs and keeps it beside the connection it was
 * prepared on. The constructor opens the connection, creates the helpers that use it and then
 * prepares the statements, so a job finds them ready and has only to bind and run them. Init and
 * SetLoaderInterface come later and store borrowed pointers. The install, uninstall and delete
 * queries are put together from shared fragments so that their columns line up. Teardown runs the
 * other way round: statements, helpers, then the connection.
 */
#include "service/lettermill/fontoperator/jobdata.h"

#include "service/db/sqlite3.h"
#include "service/lettermill/dbmgr.h"
#include "service/lettermill/dbrespathsql.h"
#include "service/lettermill/fontoperator/registrycache.h"
#include "service/threading/mrewsync.h"

#include <string>

namespace qv {

namespace {

// The columns every install, uninstall and delete statement returns, one
// row per font of the requested font's collection: font id, collection id,
// font type, Windows type, full name, version, resource id, available, file
// path, the outline file of a Type 1 font, and a last column of its own.
constexpr const char* kFontColumns =
    "F.id, F.collection_id, D.fonttype_id, T.win_type_id, D.fullfontname, CAST(D.version AS INTEGER), ";
// The left join keeps a font whose type has no row in types; its win_type_id then comes back as
// NULL.
constexpr const char* kFontJoins =
    " FROM fonts AS F INNER JOIN fonts_data AS D ON D.font_id = F.id LEFT JOIN types AS T ON T.id = D.fonttype_id ";
// Two columns. The first is the main file's path, or an empty string when the font has no
// resource. The second is filled for fonttype_id 5 only, from one resource whose parent_id is the
// main resource, and is NULL otherwise. The fragment ends in a comma, so one more column must
// follow it.
constexpr const char* kFilePath =
    "CASE WHEN R.id IS NULL THEN '' ELSE P.path || R.file_name || R.file_extension END, "
    "CASE WHEN D.fonttype_id = 5 THEN (SELECT P2.path || R2.file_name || R2.file_extension FROM resources AS R2 "
    "INNER JOIN resource_paths AS P2 ON P2.id = R2.file_path_id WHERE R2.parent_id = R.id LIMIT 1) ELSE NULL END, ";
// Left joins, so that fonts without a resource still give a row; the CASE in kFilePath relies on
// R.id being NULL for them.
constexpr const char* kResourceJoins =
    "LEFT JOIN resources AS R ON R.id = F.resource_id LEFT JOIN resource_paths AS P ON P.id = R.file_path_id ";
// Widens the request from one font to its whole collection. An unknown font id makes the subquery
// NULL, which equals nothing, so no row is returned.
constexpr const char* kCollectionOf =
    "WHERE F.collection_id = (SELECT collection_id FROM fonts WHERE id = :font_id) ";
// Fonts come in the order of their index within the file; the font id settles ties and keeps the
// order stable.
constexpr const char* kOrder = "ORDER BY D.file_index, F.id";

// The closing NULL fills the last column, which only the uninstall query uses, so that the column
// count stays at eleven.
std::string InstallSQL() {
  return std::string("SELECT ") + kFontColumns + "F.resource_id, F.available, " + kFilePath + "NULL" + kFontJoins +
         kResourceJoins + kCollectionOf + kOrder;
}
// The last column is the requested font's id when active_loaded has it with origin 2, and NULL
// otherwise. The extra conditions return no rows at all unless the requested font is available,
// and they leave out fonts of the collection that have no resource.
std::string UninstallSQL() {
  return std::string("SELECT ") + kFontColumns + "F.resource_id, F.available, " + kFilePath +
         "(SELECT font_id FROM active_loaded WHERE font_id = :font_id AND origin = 2 LIMIT 1)" + kFontJoins +
         kResourceJoins + kCollectionOf +
         "AND (SELECT available FROM fonts WHERE id = :font_id) = 'Y' AND F.resource_id IS NOT NULL " + kOrder;
}
// Constants stand in for the resource id and both paths, so the resource joins can be dropped
// while each column keeps its position.
std::string DeleteSQL() {
  return std::string("SELECT ") + kFontColumns + "-1, F.available, '', '', NULL" + kFontJoins + kCollectionOf + kOrder;
}

// The available main resources of a collection that lie in a group's
// folder: group id, resource id, collection id, available, file path, the
// id and path of an available child, folder id.
std::string ResByGroupSQL(bool aRecursive) {
  // The groups form a nested set: a group's descendants have a tree_l inside its own tree_l to
  // tree_r range. With a range of 2 to 7, a group with tree_l 4 is included and one with tree_l 8
  // is not. BETWEEN includes its ends, so the starting group is returned too.
  const std::string groups =
      aRecursive ? "SELECT G2.id, G2.resource_paths_id FROM groups AS G1, groups AS G2 WHERE G1.id = :group_id AND "
                   "G2.tree_l BETWEEN G1.tree_l AND G1.tree_r"
                 : "SELECT id, resource_paths_id FROM groups WHERE id = :group_id";
  // The child columns are NULL when the main resource has no available child. A resource with two
  // available children gives two rows, so the same main resource id can occur more than once.
  return "SELECT G.id, R.id, R.collection_id, R.available, P.path || R.file_name || R.file_extension, C.id, "
         "CP.path || C.file_name || C.file_extension, P.id FROM (" +
         groups +
         ") AS G INNER JOIN resources AS R ON R.collection_id = :collection_id AND R.parent_id = -1 AND "
         "R.available = 'Y' AND R.file_path_id = G.resource_paths_id INNER JOIN resource_paths AS P ON "
         "P.id = R.file_path_id LEFT JOIN resources AS C ON C.parent_id = R.id AND C.available = 'Y' LEFT JOIN "
         "resource_paths AS CP ON CP.id = C.file_path_id";
}

} // namespace

// The index goes into both names, so worker 0 gets "font_operator0" for its connection and for its
// lock client. The path helper and the shared result set are built on the connection and therefore
// come after it.
TFontOperatorJobData::TFontOperatorJobData(int aIndex, TMREWSynchronizer& aSynchroniser)
    : fDBConn(TMainDBMgr::NewConnection("font_operator%d", {aIndex})),
      fDBSync(aSynchroniser.NewClient("font_operator%d", {aIndex})) {
  fDBResPathSQL = std::make_unique<TDBResPathSQL>(fDBConn.get());
  fSharedRes = fDBConn->NewResultSet();
  fRegistryCache = std::make_unique<TFontRegistryCache>();
  // A raise in here leaves the constructor, so the destructor does not run. The members built so
  // far are freed in reverse order of declaration, which puts the queries ahead of the connection.
  const auto prepare = [&](std::unique_ptr<TDBQuery>& aQuery, const char* aName, const std::string& aSQL) {
    aQuery = fDBConn->NewQuery();
    if (!aQuery->Prepare(std::string_view(aSQL)))
      RaiseError(std::string("Create: Failed to prepare query ") + aName + ": %s", {fDBConn->GetLastError()});
  };
  prepare(fDelFromGroup, "SQL_REMOVE_FONT_FROM_GROUP", "DELETE FROM groups_fonts WHERE font_id = :font_id");
  prepare(fDelTags, "SQL_DELETE_TAGS", "DELETE FROM tags_fonts WHERE font_id = :font_id");
  prepare(fInsInstalled, "SQL_INSERT_INSTALLED_FONT",
          "INSERT INTO active_installed (font_id, resource_id) VALUES (:font_id, :resource_id)");
  prepare(fInsLoaded, "SQL_INSERT_LOADED_FONT",
          "INSERT INTO active_loaded (font_id, resource_id, origin, uid) VALUES (:font_id, :resource_id, :origin, :uid)");
  // Writes one row for the whole collection, with the full names joined by " & ". Fonts named A
  // and B give "A & B". The select aggregates without GROUP BY, so it yields one row even for a
  // collection without fonts, with NULL in the aggregated columns.
  prepare(fInsIgnored, "SQL_INSERT_IGNORE_FONT",
          "INSERT INTO fonts_ignored (id, collection_id, description, fonttype_id, signature1, signature2, "
          "original_size, inserted) SELECT NULL, :collection_id, group_concat(D.fullfontname, ' & '), "
          "MAX(D.fonttype_id), MAX(D.signature1), MAX(D.signature2), MAX(D.original_size), 0 FROM fonts AS F "
          "INNER JOIN fonts_data AS D ON D.font_id = F.id WHERE F.collection_id = :collection_id");
  // The first two signatures are taken from a font of the same collection, so its fonts_data rows
  // have to exist beforehand or both become NULL. The third is bound by the caller, and touched
  // receives the current Unix time in seconds.
  prepare(fInsResource, "SQL_INSERT_RESOURCE",
          "INSERT INTO resources (collection_id, parent_id, file_name, file_extension, file_full_name, file_path_id, "
          "file_size, file_created, file_modified, available, cached, signature1, signature2, signature3, touched) "
          "VALUES (:collection_id, :parent_id, :file_name, :file_extension, :file_full_name, :file_path_id, "
          ":file_size, :file_created, :file_modified, 'Y', :cached, (SELECT D.signature1 FROM fonts AS F INNER JOIN "
          "fonts_data AS D ON D.font_id = F.id WHERE F.collection_id = :collection_id LIMIT 1), (SELECT D.signature2 "
          "FROM fonts AS F INNER JOIN fonts_data AS D ON D.font_id = F.id WHERE F.collection_id = :collection_id "
          "LIMIT 1), :signature3, CAST(strftime('%s', 'now') AS INTEGER))");
  prepare(fSelGroupFonts, "SQL_SELECT_GROUP_FONTS", "SELECT font_id FROM groups_fonts WHERE group_id = :group_id");
  // DISTINCT is needed because a font may belong to several groups of the subtree.
  prepare(fSelGroupFontsRecursive, "SQL_SELECT_GROUP_FONTS_RECURSIVE",
          "SELECT DISTINCT GF.font_id FROM groups AS G1, groups AS G2, groups_fonts AS GF WHERE G1.id = :group_id "
          "AND G2.tree_l BETWEEN G1.tree_l AND G1.tree_r AND GF.group_id = G2.id");
  prepare(fSelDeleteInfo, "SQL_SELECT_DELETE", DeleteSQL());
  prepare(fSelInstallInfo, "SQL_SELECT_INSTALL_LOAD", InstallSQL());
  // Several fonts can share a PostScript name. The lowest fonttype_id wins, then the lowest
  // version, then the latest modification, then the fewest glyphs.
  prepare(fSelFontByPostName, "SQL_SELECT_FONT_BY_POSTNAME",
          "SELECT font_id FROM fonts_data WHERE postscriptname = :postscriptname ORDER BY fonttype_id, version, "
          "modified DESC, glyphs LIMIT 1");
  prepare(fSelResByGroupId, "SQL_SELECT_RESOURCE_BY_GROUPFONT", ResByGroupSQL(false));
  prepare(fSelResByGroupIdRecursive, "SQL_SELECT_RESOURCE_BY_GROUPFONT_RECURSIVE", ResByGroupSQL(true));
  prepare(fSelUninstallInfo, "SQL_SELECT_UNINSTALL_UNLOAD", UninstallSQL());
  prepare(fUpdLoaded, "SQL_UPDATE_LOADED_FONT",
          "UPDATE active_loaded SET resource_id = :resource_id, origin = :origin, uid = :uid WHERE font_id = :font_id");
  prepare(fUpdInstalled, "SQL_UPDATE_INSTALLED_FONT",
          "UPDATE active_installed SET resource_id = :resource_id WHERE font_id = :font_id");
  // The child resource is joined only when the collection holds a font of type 5; for other
  // collections the five child columns are NULL. Cached and unavailable main resources are left
  // out.
  prepare(fSelResByCollectionId, "SQL_SELECT_RESINFO_BY_COLLECTIONID",
          "SELECT DISTINCT R.id, R.collection_id, R.available, P.path || R.file_name || R.file_extension, "
          "R.file_size, R.file_created, R.file_modified, C.id, CP.path || C.file_name || C.file_extension, "
          "C.file_size, C.file_created, C.file_modified FROM resources AS R INNER JOIN resource_paths AS P ON "
          "P.id = R.file_path_id LEFT JOIN resources AS C ON C.parent_id = R.id AND EXISTS (SELECT 1 FROM fonts AS F2 "
          "INNER JOIN fonts_data AS D2 ON D2.font_id = F2.id WHERE F2.collection_id = R.collection_id AND "
          "D2.fonttype_id = 5) LEFT JOIN resource_paths AS CP ON CP.id = C.file_path_id WHERE R.collection_id = "
          ":collection_id AND R.parent_id = -1 AND R.available = 'Y' AND R.cached = 'N'");
  prepare(fSelResErrorInfo, "fSelResErrorInfo",
          "SELECT E.id, P.path || E.file_name || E.file_extension FROM resources_error AS E INNER JOIN "
          "resource_paths AS P ON P.id = E.file_path_id WHERE E.id = :res_id");
  // Keeps the resource rows and changes only their flag. It goes by collection id, so main and
  // child rows that carry the id are marked together.
  prepare(fUpdMarkDeleted, "SQL_UPDATE_FONT_MARK_DELETED",
          "UPDATE resources SET available = 'N' WHERE collection_id = :collection_id");
  prepare(fUpdMarkUninstalled, "SQL_UPDATE_FONT_UNINSTALLED", "DELETE FROM active_installed WHERE font_id = :font_id");
  // Unloading takes two statements: rows with origin 0 are deleted here, while the next one keeps
  // rows with origin 2 and turns them into origin 3. Rows with another origin are touched by
  // neither.
  prepare(fUpdMarkUnloadedA, "SQL_UPDATE_MARK_FONT_UNLOADED_A",
          "DELETE FROM active_loaded WHERE font_id = :font_id AND origin = 0");
  prepare(fUpdMarkUnloadedB, "SQL_UPDATE_MARK_FONT_UNLOADED_B",
          "UPDATE active_loaded SET origin = 3 WHERE font_id = :font_id AND origin = 2");
  prepare(fSelRegIssueInfo, "SQL_SELECT_REGISSUE_INFO",
          "SELECT id, issuetype, collection_id, resid, regkey, regpath FROM registry_fixer_issues WHERE id = :id");
}

TFontOperatorJobData::~TFontOperatorJobData() {
  // A query missing from this list would be freed with the other members after this body, when the
  // connection is already disconnected. A new query member has to be added here as well.
  for (auto* query : {&fDelFromGroup, &fDelTags, &fInsInstalled, &fInsLoaded, &fInsIgnored, &fInsResource,
                      &fSelGroupFonts, &fSelGroupFontsRecursive, &fSelDeleteInfo, &fSelInstallInfo,
                      &fSelFontByPostName, &fSelResByGroupId, &fSelResByGroupIdRecursive, &fSelUninstallInfo,
                      &fUpdLoaded, &fUpdInstalled, &fSelResByCollectionId, &fSelResErrorInfo, &fUpdMarkDeleted,
                      &fUpdMarkUninstalled, &fUpdMarkUnloadedA, &fUpdMarkUnloadedB, &fSelRegIssueInfo})
    query->reset();
  fSharedRes.reset();
  fDBResPathSQL.reset();
  if (fDBConn)
    fDBConn->Disconnect();
}

// The pointers are borrowed and must outlive the jobs that use them. The loader interface is not
// among them; it is set through the list's SetLoaderInterface.
void TFontOperatorJobData::Init(const TFontOperatorInitObject& aInit) {
  fActiveCache = aInit.ActiveCache;
  fFontStatusMonitor = aInit.FontStatusMonitor;
  fResourceManager = aInit.ResourceManager;
  fOperatorStatus = aInit.OperatorStatus;
  fChangeNotifier = aInit.ChangeNotifier;
}

// Entries are held by pointer, so a job data keeps its address when the vector grows.
TFontOperatorJobDataList::TFontOperatorJobDataList(int aSize, TMREWSynchronizer& aSynchroniser) {
  for (int i = 0; i < aSize; ++i)
    push_back(std::make_unique<TFontOperatorJobData>(i, aSynchroniser));
}

void TFontOperatorJobDataList::Init(const TFontOperatorInitObject& aInit) {
  for (auto& data : *this)
    data->Init(aInit);
}

// Each store is atomic, so a worker may read its pointer meanwhile; it sees either the old or the
// new value. Null takes the interface away again.
void TFontOperatorJobDataList::SetLoaderInterface(IFontLoaderInterface* aIntf) {
  for (auto& data : *this)
    data->fLoadInterface = aIntf;
}

} // namespace qv
