#pragma once
// TUserdataManager: the service module that keeps the user's own data about
// fonts in the catalogue (tags, notes in fonts_userdata.comment, ratings),
// renames, merges and deletes tags, and writes and reads all of it as the
// user data exchange file. Every change to fonts is announced once per
// operation as a list of per-font change records; changes of the tag
// vocabulary as "tag manager changed".
//
// Every changing operation runs in one update section: the module's lock, a
// write section of "DBMain" and one transaction. An operation that fails is
// rolled back whole and announces nothing; one that succeeds announces its
// changes right after they are committed.
#include "foundation/threading/synchronisation.h"
#include "foundation/utils/initializer.h"
#include "service/lettermill/modules.h"
#include "service/utils/taglist.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qv {

class TCardinalList;
class TChangeNotificationList;
class TChangeNotifier;
class TDBQuery;
class TDBResultSet;
class TMREWSClient;
class TSQLite3Connection;
struct TRequester;

QV_DECLARE_EXCEPTION(EUserdataManagerException, ELettermillModuleException);

// The tag names of the catalogue with their ids, found by name without
// regard to case (A-Z, as the catalogue's NOCASE collation) in one hash
// lookup, so that an import of many names stays linear.
class TTagCache : public TObjectEx {
  QV_OBJECT(TTagCache, EUserdataManagerException)

public:
  explicit TTagCache(TSQLite3Connection& aConn);
  ~TTagCache() override;

  // Reads every tag ("Query failed: Unable to select tags from database").
  void Load();
  // The id of a name, or -1.
  int64_t FindById(std::string_view aName) const;
  // Sets every entry's object to its id, or -1.
  void FindById(TTagStringList& aList) const;
  // The id of a name, making the tag when it is new ("Insert tag query
  // failed: %s").
  int64_t ForceById(std::string_view aName);
  // Every entry's object set to its id; the new names are made a batch of
  // kBatch names at a time, one statement each. aPoll, when given, runs
  // before each batch (it may raise to end the work).
  void ForceById(TTagStringList& aList, const std::function<void()>& aPoll = {});
  // Names or links written by one statement (two values each stay below
  // the smallest bound any SQLite build puts on a statement's parameters).
  static constexpr std::size_t kBatch = 400;
  // The name of an id, or empty.
  std::string GetTagName(int64_t aId) const;
  std::size_t Count() const { return fByName.size(); }

private:
  void Insert(std::string aName, int64_t aId);

  TSQLite3Connection* fConn;
  std::unique_ptr<TDBQuery> fInsertTag;
  std::unique_ptr<TDBQuery> fInsertTagBatch;  // kBatch names, made when first needed
  // The names live in fById (its nodes never move); fByName sees them.
  std::unordered_map<int64_t, std::string> fById;
  std::unordered_map<std::string_view, int64_t, TTagNameHash, TTagNameEqual> fByName;
};

class TUserdataManager : public TLettermillModule {
  QV_OBJECT(TUserdataManager, EUserdataManagerException)

public:
  static constexpr uint8_t kWritePriority = 127;
  static constexpr uint8_t kReadPriority = 40;
  static constexpr uint8_t kDuration = 20;
  // The service setting that bounds the size of an exchange file to import.
  static constexpr const char* kSettingsSection = "userdatamanager";
  static constexpr const char* kMaxImportSizeKey = "maximportsize";
  static constexpr int64_t kDefaultMaxImportSize = 64 * 1024 * 1024;  // bytes

  explicit TUserdataManager(TLettermillInstance& aService);
  ~TUserdataManager() override;

  void LoadModule() override;
  void UnloadModule() override;
  int GetLogTag() const override;
  // A stopping service ends an import in progress (and refuses new ones):
  // the stop does not wait for a large file to be worked through.
  void StatusChanged(TLettermillStatus aNewStatus) override;

  // Tags in use (tag_id, name, num), by name; every tag (id, name, num).
  // The caller frees the result set, before the module goes.
  std::unique_ptr<TDBResultSet> GetTagList();
  std::unique_ptr<TDBResultSet> GetFullTagList();

  void NoteFonts(const TCardinalList& aFontIds, std::string_view aNote);
  void RateFont(uint32_t aFontId, int32_t aRating);
  void RateFonts(const TCardinalList& aFontIds, int32_t aRating);
  void RandomRating();

  // By names (a line as the user typed it) and by tag ids.
  void TagFontsAdd(const TCardinalList& aFontIds, std::string_view aTags);
  void TagFontsAdd(const TCardinalList& aFontIds, const TCardinalList& aTagIds);
  void TagFontsDelete(const TCardinalList& aFontIds, std::string_view aTags);
  void TagFontsDelete(const TCardinalList& aFontIds, const TCardinalList& aTagIds);
  void TagFontsSet(const TCardinalList& aFontIds, std::string_view aTags);
  void TagFontsSet(const TCardinalList& aFontIds, const TCardinalList& aTagIds);

  void AddTag(std::string_view aName);
  void RenameTag(uint32_t aTagId, std::string_view aNewName);
  void DeleteTags(const TCardinalList& aTagIds);
  void DeleteUnused();
  // The first id stays and takes the fonts of the others, which go.
  void TagMerge(const TCardinalList& aTagIds);

  // The exchange file is written and read with the requester's file-system
  // identity; the catalogue work is the service's own. An import reads and
  // checks the whole file (no larger than the "maximportsize" setting of
  // section "userdatamanager", valid UTF-8, notes within their bound) before
  // it takes the update section, then writes it in one transaction.
  void DataExport(const std::string& aFileName, const TRequester& aRequester);
  void DataImport(const std::string& aFileName, const TRequester& aRequester);

  // The update section. Nested on one thread they count; only the outermost
  // unlock ends the section: with aCommit, committing (a failing commit is
  // rolled back and raised), else rolling back. An unlock from a thread that
  // holds no section does nothing. However the database answers (false or
  // an exception, at the begin, the commit or the rollback), a section that
  // does not open, and every section that ends, leaves the "DBMain" write
  // section and the module's lock exactly once.
  void LockUpdate();
  void UnlockUpdate(bool aCommit = true);
  bool HasLock() const { return fHasLock; }

  TTagCache& TagCache() { return *fTagCache; }

private:
  class TUpdateSection;
  // The update lock and a read section of "DBMain" for a scope.
  class TReadSection;

  std::unique_ptr<TDBResultSet> ReadQuery(TDBQuery& aQuery);
  void EndWriteQuietly();
  int64_t MaxImportSize();
  // Raises when the service is stopping.
  void CheckStopping() const;
  // Every how many items or names a long import looks at the stop.
  static constexpr std::size_t kStopCheckInterval = 256;
  enum TTagChange { tcAdd, tcSet, tcDelete };
  void ApplyTags(const TCardinalList& aFontIds, TTagStringList& aTags, TTagChange aChange, bool aByName);
  void ApplyTags(const TCardinalList& aFontIds, std::string_view aTags, TTagChange aChange);
  void ApplyTags(const TCardinalList& aFontIds, const TCardinalList& aTagIds, TTagChange aChange);
  void DoAddTags(const TCardinalList& aFontIds, const TTagStringList& aTags, bool aReplace,
                 TChangeNotificationList& aChanges);
  void DoRemoveTags(const TCardinalList& aFontIds, const TTagStringList& aTags, TChangeNotificationList& aChanges);
  void TagsById(const TCardinalList& aTagIds, TTagStringList& aList) const;
  // The font's tag ids, ascending, joined by ", ".
  std::string FontTagsText(int64_t aFontId);
  void AddTagsRecord(TChangeNotificationList& aChanges, int64_t aFontId);
  void SetNote(int64_t aFontId, std::string_view aNote);
  void SetRating(int64_t aFontId, int32_t aRating);
  void InsertTag(int64_t aTagId, int64_t aFontId);
  // Links every tag of aTags (ids in the objects, tags that exist) to a font
  // that exists, kBatch links per statement.
  void InsertTagsBatched(const TTagStringList& aTags, int64_t aFontId);
  void Broadcast(const TChangeNotificationList& aChanges);
  void BroadcastTagManager();
  [[noreturn]] void QueryFailed(std::string_view aFormat);

  std::unique_ptr<TSQLite3Connection> fDBConn;
  std::unique_ptr<TMREWSClient> fDBSync;
  TCriticalSection fUpdateLock;
  std::atomic<bool> fHasLock{false};  // read by HasLock from any thread
  int fDepth = 0;
  std::atomic<bool> fStopping{false};
  TChangeNotifier* fNotifier = nullptr;
  std::unique_ptr<TTagCache> fTagCache;

  std::unique_ptr<TDBQuery> fUpdateNote;
  std::unique_ptr<TDBQuery> fUpdateRating;
  std::unique_ptr<TDBQuery> fRemoveAllTagsFromFonts;
  std::unique_ptr<TDBQuery> fInsertTags;
  std::unique_ptr<TDBQuery> fSelTags;
  std::unique_ptr<TDBQuery> fSelAllTags;
  std::unique_ptr<TDBQuery> fMergeTags;
  std::unique_ptr<TDBQuery> fSelFontTagsByTagId;
  std::unique_ptr<TDBQuery> fSelFontTagsByFontId;
  std::unique_ptr<TDBQuery> fSelExport;
  std::unique_ptr<TDBQuery> fSelImportFont;
  std::unique_ptr<TDBQuery> fInsertTagsBatch;  // kBatch links, made when first needed
};

// The unit's initialisation procedure (priority 50): registers the module.
void LettermillUserdataManagerUnit(TInitializerEvent aEvent);

} // namespace qv
