#pragma once
// TGroupManager: the service module that keeps the user's group tree and the
// fonts in each group. The tree is a nested set: every group carries a left
// and a right bound, the bounds of its descendants lie strictly between its
// own, and the root (id 0) encloses every group; subtrees are added, moved
// and deleted by shifting bounds with a few range updates in one
// transaction. The library worker writes folder groups into the same tree
// on its own connections.
//
// Every changing operation takes the module's lock, a write section of
// "DBMain" and a transaction; a failure rolls the transaction back and
// reaches the caller, and nothing is announced. A success is announced
// after the lock is released.
#include "foundation/utils/initializer.h"
#include "service/lettermill/modules.h"
#include "protocol/tanglewood/groupmanager.h"

#include <cstdint>
#include <memory>

namespace qv {

class TCardinalList;
class TChangeNotifier;
class TDBQuery;
class TDBResultSet;
class TMREWSClient;
class TSQLite3Connection;

QV_DECLARE_EXCEPTION(EGroupManagerException, ELettermillModuleException);

class TGroupManager : public TLettermillModule {
  QV_OBJECT(TGroupManager, EGroupManagerException)

public:
  // 2147483647: the open upper end of range updates.
  static constexpr int32_t kOpenEnd = 2147483647;

  explicit TGroupManager(TLettermillInstance& aService);
  ~TGroupManager() override;

  void LoadModule() override;
  void UnloadModule() override;
  int GetLogTag() const override;

  // The group list (the view __temp__groups), in tree order; the caller
  // frees it before the module goes.
  std::unique_ptr<TDBResultSet> GetGroupList();

  // Makes the group the parent's last child; returns its id.
  int64_t AddGroup(uint32_t aParentGroupId, const TGroupItem& aItem);
  // Name, comment and icon of the group aItem.GroupID.
  void ModGroup(const TGroupItem& aItem);
  // The group and its whole subtree; id 0 and unknown ids change nothing.
  void DelGroup(uint32_t aGroupId);
  // Moves the group with its subtree. A move onto the group itself, into its
  // own subtree, of the root, beside the root, or with an unknown placement
  // is refused (logged) before any statement runs, and changes nothing.
  // Returns whether the group moved.
  bool MoveGroup(uint32_t aSourceGroupId, uint32_t aDestGroupId, TGroupMoveOp aOperation);
  void AddToGroup(uint32_t aGroupId, const TCardinalList& aFontIds);
  void DelFromGroup(uint32_t aGroupId, bool aRecursive, const TCardinalList& aFontIds);
  void MoveToGroup(uint32_t aSourceGroupId, uint32_t aDestGroupId, const TCardinalList& aFontIds, bool aRecursive);

private:
  class TWriteSection;
  struct TBounds {
    int64_t Left = 0;
    int64_t Right = 0;
    int64_t Parent = 0;
  };
  bool SelectBounds(uint32_t aGroupId, TBounds& aBounds);
  void Shift(TDBQuery& aQuery, int64_t aAmount, int64_t aLeft, int64_t aRight, const char* aFailure);
  void RemoveFont(uint32_t aGroupId, uint32_t aFontId, bool aRecursive);
  void InsertFont(uint32_t aGroupId, uint32_t aFontId);
  [[noreturn]] void Failed(const char* aFormat);

  std::unique_ptr<TSQLite3Connection> fDBConn;
  std::unique_ptr<TMREWSClient> fDBSync;
  TChangeNotifier* fNotifier = nullptr;

  std::unique_ptr<TDBQuery> fSelGroups;
  std::unique_ptr<TDBQuery> fAddFonts;
  std::unique_ptr<TDBQuery> fDelFonts;
  std::unique_ptr<TDBQuery> fDelFontsRec;
  std::unique_ptr<TDBQuery> fSelTreeBounds;
  std::unique_ptr<TDBQuery> fInsGroup;
  std::unique_ptr<TDBQuery> fUpdLeftTree;
  std::unique_ptr<TDBQuery> fUpdRightTree;
  std::unique_ptr<TDBQuery> fUpdGroup;
  std::unique_ptr<TDBQuery> fUpdBounds;
  std::unique_ptr<TDBQuery> fDelGroup;
};

// The unit's initialisation procedure (priority 50): registers the module.
void LettermillGroupManagerUnit(TInitializerEvent aEvent);

} // namespace qv
