#pragma once
// Library folders in the group tree. A synchronised library entry mirrors
// its folder tree as folder groups (each carrying its folder's
// resource_paths_id and the fonts found in that folder) that follow the
// folders as the locator finds them, loses them or sees their files change;
// a conversion copies the folder tree once into ordinary groups, leaving out
// folders with no font in or below them.
//
// The locator marks what its last scan found for each folder in
// resource_paths.flags_1 (1 present, 2 sub-folders changed, 4 files
// changed); flags_2 records what has been handled, with 8 for a deleted
// folder. Everything runs on the caller's connection, inside the write
// section and transaction the caller holds.
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qv {

class TChangeNotifier;
class TDBConnection;
class TDBQuery;

QV_DECLARE_EXCEPTION(ELibraryFolderGroupsException, Exception);

enum TFolderGroupMode { fgmKeepInSync, fgmToGroups };

// Bits of resource_paths.flags_1 and flags_2.
enum TFolderScanMark : int64_t {
  fsmPresent = 1,
  fsmSubFoldersChanged = 2,
  fsmFilesChanged = 4,
  fsmDeleted = 8,
};

class TLibraryFolderGroups : public TObjectEx {
  QV_OBJECT(TLibraryFolderGroups, ELibraryFolderGroupsException)

public:
  // aNotifier may be null (nothing is announced then).
  TLibraryFolderGroups(TDBConnection& aConn, TChangeNotifier* aNotifier);
  ~TLibraryFolderGroups() override;

  // Brings the entry's folder groups in step with its folders' scan marks;
  // announces a group change (source -1, destination 0) when anything was
  // handled, and returns whether it was.
  bool Synchronise(int32_t aLibraryIndex);
  // A group for a folder as the last child of aParentGroupId; in "to
  // groups" mode filled with the folder's fonts and followed by its
  // sub-folders, and skipped (-1) when no available font file lies in or
  // below the folder. Returns the new group's id.
  int64_t AddGroupByResourcePath(int64_t aParentGroupId, int64_t aFolderId, TFolderGroupMode aMode,
                                 const std::string& aName);
  // The folder tree of an entry (its folder row aFolderId, named aName) as
  // ordinary groups under the tree root; announces a group change (0, 0).
  void ConvertToGroups(int64_t aFolderId, const std::string& aName);
  // The entry's root folder group with everything below it, for the
  // removal of the entry; announces a group change (0, 0) when one went.
  void DeleteEntryGroups(int32_t aLibraryIndex);

private:
  struct TBounds {
    int64_t Left = 0;
    int64_t Right = 0;
  };
  struct TFolder {
    int64_t Id = 0;
    int64_t ParentId = 0;
    std::string Name;
    int64_t Marks = 0;    // flags_1
    int64_t Handled = 0;  // flags_2
  };
  // The bounds of a row of a nested-set table (groups, resource_paths).
  bool Bounds(const char* aTable, int64_t aId, TBounds& aBounds);
  bool GroupBounds(int64_t aGroupId, TBounds& aBounds);
  bool FolderBounds(int64_t aFolderId, TBounds& aBounds);
  // The group of a folder inside the root group's subtree, or -1.
  int64_t FolderGroup(int64_t aFolderId, int64_t aRootGroupId);
  // The entry's folder row (by the entry's resource_paths_id) and root
  // group (-1 when it has none, or the group is gone); false without a row.
  bool EntryFolder(int32_t aLibraryIndex, TFolder& aFolder, TBounds& aBounds, int64_t& aRootGroupId);
  void EnsureFolderGroup(int32_t aLibraryIndex, const TFolder& aFolder, const TFolder& aEntryFolder,
                         int64_t& aRootGroupId);
  void RemoveVanishedChildren(const TFolder& aFolder, int64_t aRootGroupId);
  void DropUnseenFiles(const TFolder& aFolder, int64_t aRootGroupId);
  // Deletes a group and its subtree and closes the gap.
  void DeleteGroupTree(const TBounds& aGroup, const char* aFailure);
  void AddFolderFonts(int64_t aGroupId, int64_t aFolderId);
  void Exec(const char* aFailure, std::string_view aFormat, TVarArgs aArgs);
  void Announce(uint32_t aSource, uint32_t aDest);

  TDBConnection& fConn;
  TChangeNotifier* fNotifier;
  std::unique_ptr<TDBQuery> fAddFontsToGroup;
  std::unique_ptr<TDBQuery> fSelChildren;
};

} // namespace qv
