#pragma once
// TDBResPathSQL: folder paths as rows of resource_paths, numbered as a nested
// set (tree_l, tree_r) so that everything below a folder is one range query.
// One instance per connection and thread; the caller holds a write section
// of the catalogue around every change.
//
// Levels of a path: "//server/share/a/b" -> "//server/share", "a", "b";
// "/usr/share/fonts" -> "" (the file-system root), "usr", "share", "fonts";
// anything else (relative, bare name) is one level. A level's path is its
// parent's path + its folder + "/", so the root's children start from "".
// Lookups compare the folder name upper-cased in the ASCII range only.
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TDBConnection;
class TDBQuery;
class TDBResultSet;

QV_DECLARE_EXCEPTION(EDBResPathSQLException, Exception);

class TDBResPathSQL : public TObjectEx {
  QV_OBJECT(TDBResPathSQL, EDBResPathSQLException)

public:
  explicit TDBResPathSQL(TDBConnection* aDBConn);
  ~TDBResPathSQL() override;

  // True with the deepest level's id when every level exists; otherwise false
  // with the deepest level found (0 when none).
  bool FindFullPath(std::string_view aPath, int32_t& aPathId);
  // Finds or inserts every level; returns the deepest level's id (0 when a
  // parent row is missing). aParentId: the level above it; aNewPath: a row
  // was inserted; aTouched: the pass stamp written to touched (0: leave it).
  int32_t MakeFullPath(std::string_view aPath, int32_t& aParentId, uint32_t aTouched, bool& aNewPath);

  // Removes a folder and everything below it and closes the gap in the
  // numbering. Returns the number of rows removed (0: no such folder).
  int DeletePath(int32_t aPathId);
  // Makes a folder (with everything below it) the last child of another,
  // rewriting the paths below it.
  void MovePath(int32_t aPathId, int32_t aNewParentId);

  struct TLevel {
    std::string folder;
    std::string path;
  };
  static std::vector<TLevel> SplitLevels(std::string_view aPath);
  static std::string AsciiUpper(std::string_view aText);

private:
  bool SelectLevel(int32_t aParentId, const std::string& aFolder, int32_t& aId);
  int32_t FindOrInsertLevel(int32_t aParentId, const TLevel& aLevel, uint32_t aTouched, bool& aInserted);
  bool ReadNode(int32_t aId, int32_t& aLeft, int32_t& aRight, std::string& aPath);
  void Exec(std::string_view aSQL, std::initializer_list<int64_t> aArgs);

  TDBConnection* fDBConn;
  std::unique_ptr<TDBResultSet> fSharedRes;
  std::unique_ptr<TDBQuery> fSelectPath;
  std::unique_ptr<TDBQuery> fSelectRoot;
  std::unique_ptr<TDBQuery> fInsertPath;
  std::unique_ptr<TDBQuery> fWork;
};

} // namespace qv
