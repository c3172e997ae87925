/*
 * Keeps the users' notes, ratings and tags of fonts in the catalogue database and moves them to
 * and from an exchange file. A change runs inside an update section, which takes the module's
 * lock, then the write section of the database, then a transaction, and leaves them in reverse.
 * Change records are gathered inside the section and broadcast after the commit. Tag names are
 * turned into ids by a cache that mirrors the tags table under the same lock, so it is reloaded
 * when rows are renamed or deleted and when a transaction is rolled back. The prepared statements
 * belong to one connection and are shared by the threads, which is why reading takes the lock too.
 */
#include "service/lettermill/userdatamanager.h"

#include "foundation/debug/logging.h"
#include "foundation/lists/cardinallist.h"
#include "foundation/rtl/sysutils.h"
#include "foundation/rtl/unicode.h"
#include "foundation/utils/exceptionhandler.h"
#include "service/db/sqlite3.h"
#include "service/lettermill/changenotifier.h"
#include "service/lettermill/dbmgr.h"
#include "service/lettermill/requester.h"
#include "service/lettermill/settings.h"
#include "service/lettermill/settings/dbsettings.h"
#include "service/lettermill/userdatamanager/xml.h"
#include "protocol/tanglewood/changenotifier.h"
#include "service/threading/mrewsync.h"
#include "service/utils/taglist.h"

#include <algorithm>

namespace qv {

namespace {

// A font's tag ids in ascending order, joined by ", " (empty without tags).
constexpr const char* kFontTagsSQL =
    "(SELECT IFNULL(group_concat(tag_id, ', '), '') FROM (SELECT tag_id FROM tags_fonts WHERE font_id = %s "
    "ORDER BY tag_id))";

// Raises instead of returning null, so a constructor that gets past these calls has each statement
// ready. aName serves the error text only.
std::unique_ptr<TDBQuery> PrepareStatement(TSQLite3Connection& aConn, const char* aName, std::string_view aSQL) {
  auto query = aConn.NewQuery();
  if (!query->Prepare(aSQL))
    TUserdataManager::RaiseError("Failed to prepare %s: %s", {aName, aConn.GetLastError()});
  return query;
}

// The 32 bits of a catalogue value, as the exchange file carries them.
int32_t Low32(const TDBField* aField) {
  // NULL becomes 0 and higher bits are dropped: 4294967294 is kept as -2. The import looks for
  // both readings of such a value, so it finds the font again.
  return aField->IsNull() ? 0 : static_cast<int32_t>(static_cast<uint32_t>(aField->AsInt64()));
}

} // namespace

// ---- TTagCache ----

TTagCache::TTagCache(TSQLite3Connection& aConn) : fConn(&aConn) {
  // Kept for the cache's whole life and bound to the connection, so the cache must be destroyed
  // before the connection is closed.
  fInsertTag = fConn->NewQuery();
  if (!fInsertTag->Prepare(std::string_view("INSERT INTO tags (name) VALUES (:name)")))
    RaiseError("Failed to prepare fInsertTag: %s", {fConn->GetLastError()});
}

TTagCache::~TTagCache() = default;

// Puts a tag into both maps or into neither. A second row with a name already held is left out
// completely, so GetTagName answers an empty text for its id.
void TTagCache::Insert(std::string aName, int64_t aId) {
  if (fByName.find(std::string_view(aName)) != fByName.end())
    return;  // duplicates ignored: the first one read stays
  auto [at, made] = fById.emplace(aId, std::move(aName));
  if (!made)
    return;  // an id is one row: never held twice
  // The key is a view into the string that fById owns, not into aName, which has been moved from.
  // An fById entry must therefore stay in place as long as its name is in fByName.
  fByName.emplace(std::string_view(at->second), aId);
}

void TTagCache::Load() {
  // The names go first, because their keys point into the strings that the next line destroys.
  fByName.clear();
  fById.clear();
  auto rows = fConn->NewResultSet();
  if (!fConn->Query(std::string_view("SELECT id, name FROM tags"), rows.get()))
    RaiseError("Query failed: Unable to select tags from database");
  TDBRow* row = nullptr;
  while (rows->FetchRow(row))
    Insert(row->FieldByIndex(1)->AsWideString(), row->FieldByIndex(0)->AsInt64());
}

// Gives -1 for a name that is no tag; the callers test for a negative id.
int64_t TTagCache::FindById(std::string_view aName) const {
  auto found = fByName.find(aName);
  return found == fByName.end() ? -1 : found->second;
}

void TTagCache::FindById(TTagStringList& aList) const {
  // Writes the id next to each name, -1 for an unknown one. DoAddTags and DoRemoveTags pass over
  // negative ids.
  for (std::size_t i = 0; i < aList.Count(); ++i)
    aList.SetObject(i, FindById(aList.Strings(i)));
}

// Finds the tag or makes it. The caller must hold an update section: the new row is part of its
// transaction, and a rollback there reloads the cache so that the id is forgotten again.
int64_t TTagCache::ForceById(std::string_view aName) {
  const int64_t found = FindById(aName);
  if (found >= 0)
    return found;
  if (!(fInsertTag->BindText(aName) && fInsertTag->Execute()))
    RaiseError("Insert tag query failed: %s", {fConn->GetLastError()});
  // Read straight after the insert, before another statement on this connection can change it.
  const int64_t id = fConn->LastInsertID();
  Insert(std::string(aName), id);
  return id;
}

// The list form fills in the known ids first and remembers the positions of the others, then
// inserts those in batches. On return each entry has an id. It needs the caller's update section,
// as the single form does.
void TTagCache::ForceById(TTagStringList& aList, const std::function<void()>& aPoll) {
  std::vector<std::size_t> missing;
  for (std::size_t i = 0; i < aList.Count(); ++i) {
    const int64_t id = FindById(aList.Strings(i));
    aList.SetObject(i, id);
    if (id < 0)
      missing.push_back(i);
  }
  if (missing.empty())
    return;
  // One statement per batch: a statement of its own for every name costs
  // many times the insert itself. The new rows are read back by id: every
  // new id is above every id before (the caller's write section keeps other
  // writers out), and one statement gives its rows ascending ids in the
  // order of its values.
  auto last = fConn->NewResultSet();
  // The highest id so far is the mark above which new rows are found; an empty table gives 0. With
  // 40 here, a batch of three gets ids above 40, and the next read starts above the highest of
  // those.
  if (!fConn->Query(std::string_view("SELECT IFNULL(max(id), 0) FROM tags"), last.get()))
    RaiseError("Insert tag query failed: %s", {fConn->GetLastError()});
  TDBRow* row = nullptr;
  int64_t seen = last->FetchRow(row) ? row->FieldByIndex(0)->AsInt64() : 0;
  last.reset();
  auto readBack = fConn->NewQuery();
  if (!readBack->Prepare(std::string_view("SELECT id, name FROM tags WHERE id > ? ORDER BY id")))
    RaiseError("Insert tag query failed: %s", {fConn->GetLastError()});
  for (std::size_t start = 0; start < missing.size(); start += kBatch) {
    // Called before each batch. It may raise to give up the work, and the caller's section then
    // rolls back the batches already inserted.
    if (aPoll)
      aPoll();
    // The last batch takes what is left: were kBatch 2, five missing names would go as 2, 2 and 1.
    const std::size_t count = std::min(kBatch, missing.size() - start);
    std::unique_ptr<TDBQuery> remainder;
    TDBQuery* insert = nullptr;
    // Only the statement for a full batch is kept for reuse, since its text is the same each time.
    // A shorter one is built for its own count and goes at the end of the round.
    if (count == kBatch && fInsertTagBatch) {
      insert = fInsertTagBatch.get();
    } else {
      std::string sql = "INSERT INTO tags (name) VALUES (?)";
      for (std::size_t k = 1; k < count; ++k)
        sql += ",(?)";
      remainder = fConn->NewQuery();
      if (!remainder->Prepare(std::string_view(sql)))
        RaiseError("Insert tag query failed: %s", {fConn->GetLastError()});
      // The plain pointer stays valid when the statement moves into fInsertTagBatch below, because
      // only the ownership changes hands.
      insert = remainder.get();
      if (count == kBatch)
        fInsertTagBatch = std::move(remainder);
    }
    bool ok = true;
    // Parameters are numbered from 1, the batch from 0. The first failed binding ends the loop and
    // leads to the error below.
    for (std::size_t k = 0; k < count && ok; ++k)
      ok = insert->BindText(static_cast<int>(k + 1), std::string_view(aList.Strings(missing[start + k])));
    if (!(ok && insert->Execute()))
      RaiseError("Insert tag query failed: %s", {fConn->GetLastError()});
    auto rows = fConn->NewResultSet();
    if (!(readBack->BindInt64(1, seen) && readBack->Execute(rows.get())))
      RaiseError("Insert tag query failed: %s", {fConn->GetLastError()});
    // The rows are paired with the names by position alone, row k with missing[start + k]. One row
    // too many or too few would give names the ids of other tags.
    if (rows->NumRows() != static_cast<int>(count))
      RaiseError("Insert tag query failed: %s", {"the new tags were not read back"});
    for (std::size_t k = 0; rows->FetchRow(row); ++k) {
      const int64_t id = row->FieldByIndex(0)->AsInt64();
      // Moves the mark past this batch, or the next read would return these rows again and fail
      // the count.
      seen = std::max(seen, id);
      // The name as stored: the same text the cache's later lookups see.
      Insert(row->FieldByIndex(1)->AsWideString(), id);
      aList.SetObject(missing[start + k], id);
    }
    rows.reset();
  }
}

std::string TTagCache::GetTagName(int64_t aId) const {
  // An unknown id gives an empty text rather than an error; the export leaves such a tag out.
  auto found = fById.find(aId);
  return found == fById.end() ? std::string() : found->second;
}

// ---- TUserdataManager ----

// Holds an update section for a scope: committed by Commit, rolled back when
// the scope ends without it (an exception on its way out).
class TUserdataManager::TUpdateSection {
public:
  explicit TUpdateSection(TUserdataManager& aOwner) : fOwner(aOwner) { fOwner.LockUpdate(); }
  ~TUpdateSection() {
    if (!fDone) {
      try {
        fOwner.UnlockUpdate(false);
      } catch (const Exception& e) {
        fOwner.LogError("Rolling back an update failed: %s", {e.Message()});
      }
    }
  }
  void Commit() {
    // Set before the call, because UnlockUpdate has ended the section even when it raises for a
    // failed commit. The destructor must not unlock a second time.
    fDone = true;
    fOwner.UnlockUpdate(true);
  }

private:
  TUserdataManager& fOwner;
  bool fDone = false;
};

// Prepares the long-lived statements once; one that fails raises and the module is not
// constructed. Values bound without an index go in the order in which the parameters first appear
// in the SQL, so a change to that order must be made in the binding calls as well.
TUserdataManager::TUserdataManager(TLettermillInstance& aService)
    : TLettermillModule(aService),
      fDBConn(TMainDBMgr::NewConnection("TUserdataManager")),
      fDBSync(aService.MainDBSync()->NewClient("TUserdataManager.fDBSync")) {
  TSQLite3Connection& c = *fDBConn;
  fTagCache = std::make_unique<TTagCache>(c);
  fUpdateNote = PrepareStatement(c, "fUpdateNote", "UPDATE fonts_userdata SET comment=:comment WHERE font_id=:font_id");
  fUpdateRating =
      PrepareStatement(c, "fUpdateRating", "UPDATE fonts_userdata SET rating=:rating WHERE font_id=:font_id");
  // The parameter stands for one value despite the IN, so the statement is run once for each font.
  fRemoveAllTagsFromFonts =
      PrepareStatement(c, "fRemoveAllTagsFromFonts", "DELETE FROM tags_fonts WHERE font_id IN (:fontids)");
  // A link is made only between a tag and a font that exist: a link to an id
  // not (yet) given out would land on whatever tag or font takes it later.
  fInsertTags = PrepareStatement(c, "fInsertTags",
                                 "INSERT OR IGNORE INTO tags_fonts (tag_id, font_id, origin) "
                                 "SELECT :tag_id, :font_id, :origin "
                                 "WHERE EXISTS (SELECT 1 FROM tags WHERE id=:tag_id) "
                                 "AND EXISTS (SELECT 1 FROM fonts WHERE id=:font_id)");
  // The inner join lists only tags that some font has, each with its number of fonts.
  fSelTags = PrepareStatement(c, "fSelTags",
                              "SELECT T1.tag_id, T2.name, COUNT(*) AS num FROM tags_fonts AS T1 "
                              "JOIN tags AS T2 ON T2.id = T1.tag_id GROUP BY T1.tag_id HAVING num > 0 "
                              "ORDER BY T2.name COLLATE NOCASE");
  // The left join keeps unused tags as well. COUNT(T2.tag_id) does not count NULL, so such a tag
  // shows 0 where COUNT(*) would show 1.
  fSelAllTags = PrepareStatement(c, "fSelAllTags",
                                 "SELECT T1.id, T1.name, COUNT(T2.tag_id) AS num FROM tags AS T1 "
                                 "LEFT JOIN tags_fonts AS T2 ON T2.tag_id = T1.id GROUP BY T1.id "
                                 "ORDER BY T1.name COLLATE NOCASE");
  // Copies the old tag's links to the new tag, keeping their origin. OR IGNORE passes over a link
  // that is already there, as for a font that had both tags.
  fMergeTags = PrepareStatement(c, "fMergeTags",
                                "INSERT OR IGNORE INTO tags_fonts (tag_id, font_id, origin) "
                                "SELECT :tag_newid, font_id, origin FROM tags_fonts WHERE tag_id=:tag_oldid");
  // Gives each font of one tag together with all the tags of that font, which is what a change
  // record needs.
  fSelFontTagsByTagId =
      PrepareStatement(c, "fSelFontTagsByTagId",
                       SafeFormat("SELECT T1.font_id, %s AS tags FROM tags_fonts AS T1 WHERE T1.tag_id=:tag_id "
                                  "ORDER BY T1.font_id",
                                  {SafeFormat(kFontTagsSQL, {"T1.font_id"})}));
  // Has no FROM, so there is one row even for a font without tags, with an empty text in it.
  fSelFontTagsByFontId =
      PrepareStatement(c, "fSelFontTagsByFontId", SafeFormat("SELECT %s AS tags", {SafeFormat(kFontTagsSQL, {":font_id"})}));
  // DataExport reads the columns by position, 0 for the id up to 8 for the tags, so the order here
  // must match it. A font without a row in fonts_data or fonts_userdata is not exported; one
  // without tags is, with NULL in the last column.
  fSelExport = PrepareStatement(
      c, "fSelExport",
      "SELECT T1.id, T2.fullfontname, T2.file_index, T2.signature2, T2.original_size, T2.modified, T3.comment, "
      "T3.rating, group_concat(T4.tag_id, ',') AS tags FROM fonts AS T1 "
      "JOIN fonts_data AS T2 ON T2.font_id = T1.id JOIN fonts_userdata AS T3 ON T3.font_id = T1.id "
      "LEFT JOIN tags_fonts AS T4 ON T4.font_id = T1.id GROUP BY T1.id ORDER BY T1.id");
  // The file carries 32-bit values; the catalogue may hold a value as its
  // signed or its unsigned reading (a modification value wider than 32 bits
  // is matched by its low half), so both readings are asked for.
  fSelImportFont = PrepareStatement(c, "fSelImportFont",
                                    "SELECT font_id FROM fonts_data WHERE signature2 IN (?1, ?2) "
                                    "AND original_size IN (?3, ?4) AND (modified & 4294967295) = ?5 "
                                    "AND file_index IN (?6, ?7) LIMIT 1");
}

TUserdataManager::~TUserdataManager() {
  // The statements and the cache, which holds statements of its own, go before the connection is
  // closed. A new statement member has to be released here too.
  fInsertTagsBatch.reset();
  fSelImportFont.reset();
  fSelExport.reset();
  fSelFontTagsByFontId.reset();
  fSelFontTagsByTagId.reset();
  fMergeTags.reset();
  fSelAllTags.reset();
  fSelTags.reset();
  fInsertTags.reset();
  fRemoveAllTagsFromFonts.reset();
  fUpdateRating.reset();
  fUpdateNote.reset();
  fTagCache.reset();
  fDBConn->Disconnect();
}

int TUserdataManager::GetLogTag() const { return TLogCollector::RegLogTag("Modules.UserdataManager"); }

void TUserdataManager::LoadModule() {
  // Changes are broadcast only between LoadModule and UnloadModule; outside that span the pointer
  // is null and Broadcast does nothing.
  fNotifier = &fService->GetModule<TChangeNotifier>();
  std::lock_guard guard(fUpdateLock);
  fTagCache->Load();
}

void TUserdataManager::UnloadModule() { fNotifier = nullptr; }

// ---- sections ----

void TUserdataManager::LockUpdate() {
  // The try succeeds when the lock is free and also when this thread has it already. fHasLock
  // tells the two apart: it is true only while a section is open, and another thread's try would
  // then have failed.
  if (fUpdateLock.TryAcquire()) {
    if (fHasLock) {
      // This thread is inside an update section already.
      ++fDepth;
      // Undoes the try, so that the lock is held once for the whole nest and fDepth alone counts
      // the levels.
      fUpdateLock.Release();
      return;
    }
  } else {
    // Once this returns no section is open, as UnlockUpdate clears fHasLock before it lets the
    // lock go.
    fUpdateLock.Acquire();
  }
  // From here every way out that does not open the section leaves the write
  // section and the lock again, whether a call raises or answers false.
  bool writing = false;
  try {
    // The write section comes before the transaction, so the transaction never begins while
    // another client of the database is still reading or writing under its own section.
    fDBSync->BeginWrite(kWritePriority, kDuration);
    writing = true;
    if (fDBConn->Transacting()) {
      // A rollback that failed earlier left its transaction open: it goes now.
      LogError("LockUpdate: a transaction was still open and is rolled back");
      fDBConn->TransactionRollback();
    }
    if (!fDBConn->TransactionBegin())
      RaiseError("Failed to begin transaction: %s", {fDBConn->GetLastError()});
  } catch (const std::exception& e) {
    const std::string error = e.what();
    // Only a write section that was really entered is ended; when BeginWrite itself raised there
    // is none.
    if (writing)
      EndWriteQuietly();
    fUpdateLock.Release();
    RaiseError("LockUpdate: Failed to begin a transaction: %s", {error});
  }
  fHasLock = true;
  fDepth = 1;
}

// Logs a failure instead of passing it on, because the callers still have the lock to release and
// perhaps an earlier error to report.
void TUserdataManager::EndWriteQuietly() {
  try {
    fDBSync->EndWrite();
  } catch (const std::exception& e) {
    LogError("Ending the write section failed: %s", {std::string(e.what())});
  }
}

// Leaves one level of the section. Only the outermost call commits or rolls back; at an inner
// level aCommit is not looked at. A call without an open section does nothing.
void TUserdataManager::UnlockUpdate(bool aCommit) {
  if (!fUpdateLock.TryAcquire())
    return;  // another thread holds the section
  if (!fHasLock) {
    fUpdateLock.Release();
    return;
  }
  // LockUpdate's own hold on the lock remains, so the state below is still guarded.
  fUpdateLock.Release();  // the try
  if (--fDepth > 0)
    return;
  // The commit and the rollback may raise or answer false; either way the
  // section ends below, exactly once.
  std::string error;
  // A failed commit turns into a rollback by clearing aCommit, and its error text is kept until
  // the section is closed.
  if (aCommit) {
    try {
      if (!fDBConn->TransactionCommit())
        error = fDBConn->GetLastError();
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (!error.empty())
      aCommit = false;
  }
  if (!aCommit) {
    try {
      // Asks first whether a transaction is still open, since the failed commit or an earlier
      // error may have ended it already.
      if (fDBConn->Transacting() && !fDBConn->TransactionRollback())
        LogError("Rolling back an update failed: %s", {fDBConn->GetLastError()});
    } catch (const std::exception& e) {
      LogError("Rolling back an update failed: %s", {std::string(e.what())});
    }
    // Tags made in the section are gone again.
    try {
      fTagCache->Load();
    } catch (const std::exception& e) {
      LogError("Reloading the tag cache failed: %s", {std::string(e.what())});
    }
  }
  EndWriteQuietly();
  // Cleared before the release: the next thread to get the lock would otherwise take this section
  // for its own and go on without a transaction.
  fHasLock = false;
  fDepth = 0;
  fUpdateLock.Release();
  // Raised last, when the transaction, the write section and the lock are all gone, so the caller
  // has nothing to undo.
  if (!error.empty())
    RaiseError("UnlockUpdate: Commit failed: %s", {error});
}

// Holds the module's lock and a read section of the database for a scope. The destructor body ends
// the read section first and the guard member releases the lock after it, the reverse of the way
// in.
class TUserdataManager::TReadSection {
public:
  explicit TReadSection(TUserdataManager& aOwner) : fOwner(aOwner), fGuard(aOwner.fUpdateLock) {
    // If this raises, the destructor does not run, but the guard is already built and releases the
    // lock.
    fOwner.fDBSync->BeginRead(kReadPriority, kDuration);
  }
  ~TReadSection() { fOwner.fDBSync->EndRead(); }
  TReadSection(const TReadSection&) = delete;
  TReadSection& operator=(const TReadSection&) = delete;

private:
  TUserdataManager& fOwner;
  std::lock_guard<TCriticalSection> fGuard;
};

// Runs a shared statement under the lock, as two threads must not execute it at once. The section
// has ended by the time the caller, who owns the rows, reads them.
std::unique_ptr<TDBResultSet> TUserdataManager::ReadQuery(TDBQuery& aQuery) {
  TReadSection section(*this);
  auto rows = fDBConn->NewResultSet();
  if (!aQuery.Execute(rows.get()))
    RaiseError("Query failed: %s", {fDBConn->GetLastError()});
  return rows;
}

// Must be called right after the failed statement, since it puts the connection's last error into
// aFormat.
void TUserdataManager::QueryFailed(std::string_view aFormat) { RaiseError(aFormat, {fDBConn->GetLastError()}); }

void TUserdataManager::Broadcast(const TChangeNotificationList& aChanges) {
  // Called after Commit, so clients hear only of changes that were kept and the lock is not held
  // while they are told.
  if (fNotifier)
    fNotifier->BroadcastUserDataChange(aChanges);
}

void TUserdataManager::BroadcastTagManager() {
  if (fNotifier)
    fNotifier->BroadcastTagManagerChanged();
}

// ---- reading ----

std::unique_ptr<TDBResultSet> TUserdataManager::GetTagList() { return ReadQuery(*fSelTags); }
std::unique_ptr<TDBResultSet> TUserdataManager::GetFullTagList() { return ReadQuery(*fSelAllTags); }

// ---- notes and ratings ----

void TUserdataManager::SetNote(int64_t aFontId, std::string_view aNote) {
  // The note is bound before the id, as in the SQL. A font without a row in fonts_userdata is no
  // error: the update then changes nothing.
  if (!(fUpdateNote->BindText(aNote) && fUpdateNote->BindInt64(aFontId) && fUpdateNote->Execute()))
    QueryFailed("Note update query failed: %s");
}

void TUserdataManager::SetRating(int64_t aFontId, int32_t aRating) {
  // Works as SetNote does; both run in the section the caller has opened.
  if (!(fUpdateRating->BindInteger(aRating) && fUpdateRating->BindInt64(aFontId) && fUpdateRating->Execute()))
    QueryFailed("Rating update query failed: %s");
}

void TUserdataManager::NoteFonts(const TCardinalList& aFontIds, std::string_view aNote) {
  // A client's note is held to the bound of a note read from an exchange
  // file, a line break counting once: every client is sent it.
  size_t length = Utf16Length(aNote);
  // Each pair takes one off: "a", a line break and "b" are four UTF-16 units and count as 3. The
  // search goes on after the pair, so none is counted twice.
  for (size_t at = aNote.find("\r\n"); at != std::string_view::npos; at = aNote.find("\r\n", at + 2))
    --length;
  // Checked before the section opens, so a note that is too long costs neither the lock nor a
  // transaction.
  if (length > TFontDataExchanger::kMaxNoteLength)
    RaiseError("NoteFonts: The note is longer than %d characters.",
               {static_cast<int64_t>(TFontDataExchanger::kMaxNoteLength)});
  TChangeNotificationList changes;
  TUpdateSection section(*this);
  for (uint32_t fontId : aFontIds) {
    SetNote(fontId, aNote);
    changes.Add(static_cast<int32_t>(fontId)).SetComment(std::string(aNote));
  }
  section.Commit();
  Broadcast(changes);
}

void TUserdataManager::RateFont(uint32_t aFontId, int32_t aRating) { RateFonts(TCardinalList{aFontId}, aRating); }

void TUserdataManager::RateFonts(const TCardinalList& aFontIds, int32_t aRating) {
  TChangeNotificationList changes;
  TUpdateSection section(*this);
  for (uint32_t fontId : aFontIds) {
    SetRating(fontId, aRating);
    changes.Add(static_cast<int32_t>(fontId)).SetRating(aRating);
  }
  section.Commit();
  Broadcast(changes);
}

void TUserdataManager::RandomRating() {
  TChangeNotificationList changes;
  TUpdateSection section(*this);
  // Dropping the first character removes the minus sign of a negative number, while a positive one
  // just loses a digit, so the remainder lies between 0 and 99. -1234 becomes 1234 and then 34;
  // 5678 becomes 678 and then 78.
  if (!fDBConn->Query(std::string_view("UPDATE fonts_userdata SET rating= substr(random(), 2) % 100")))
    QueryFailed("Rating update query failed: %s");
  // The database made up the values, so they are read back for the change records, inside the
  // section where no other writer can alter them.
  auto rows = fDBConn->NewResultSet();
  if (!fDBConn->Query(std::string_view("SELECT font_id, rating FROM fonts_userdata"), rows.get()))
    QueryFailed("Rating update query failed: %s");
  TDBRow* row = nullptr;
  while (rows->FetchRow(row))
    changes.Add(row->FieldByIndex(0)->AsInteger()).SetRating(row->FieldByIndex(1)->AsInteger());
  rows.reset();
  section.Commit();
  Broadcast(changes);
}

// ---- tagging ----

std::string TUserdataManager::FontTagsText(int64_t aFontId) {
  // Uses the module's own connection, so it sees links written earlier in the still open
  // transaction. The text holds tag ids, not names.
  auto rows = fDBConn->NewResultSet();
  if (!(fSelFontTagsByFontId->BindInt64(aFontId) && fSelFontTagsByFontId->Execute(rows.get())))
    QueryFailed("Query error: %s");
  TDBRow* row = nullptr;
  return rows->FetchRow(row) ? row->FieldByIndex(0)->AsWideString() : std::string();
}

// Records the font's whole list of tags as it now stands, not the difference. It must therefore
// come after the last change to that font's links.
void TUserdataManager::AddTagsRecord(TChangeNotificationList& aChanges, int64_t aFontId) {
  aChanges.Add(static_cast<int32_t>(aFontId)).SetTags(FontTagsText(aFontId));
}

// A tag or font that does not exist makes the statement select no row, and nothing is inserted
// without an error. Ids sent by clients can thus be passed straight in.
void TUserdataManager::InsertTag(int64_t aTagId, int64_t aFontId) {
  if (!(fInsertTags->BindInt64(aTagId) && fInsertTags->BindInt64(aFontId) &&
        fInsertTags->BindText(std::string_view("U")) && fInsertTags->Execute()))
    QueryFailed("Query failed: %s");
}

// Links one font to many tags, several rows to a statement. Unlike InsertTag it does not check
// that the tag and the font exist, so the caller must have made sure of both. An empty list writes
// nothing.
void TUserdataManager::InsertTagsBatched(const TTagStringList& aTags, int64_t aFontId) {
  for (std::size_t start = 0; start < aTags.Count(); start += TTagCache::kBatch) {
    // Lets a long list be broken off between batches when the service stops.
    if (start > 0)
      CheckStopping();
    const std::size_t count = std::min(TTagCache::kBatch, aTags.Count() - start);
    std::unique_ptr<TDBQuery> remainder;
    TDBQuery* insert = nullptr;
    // As with the tag names, the statement for a full batch is kept and used again for later
    // fonts, while a shorter one is made for the occasion.
    if (count == TTagCache::kBatch && fInsertTagsBatch) {
      insert = fInsertTagsBatch.get();
    } else {
      std::string sql = "INSERT OR IGNORE INTO tags_fonts (tag_id, font_id, origin) VALUES (?, ?, 'U')";
      for (std::size_t k = 1; k < count; ++k)
        sql += ",(?, ?, 'U')";
      remainder = fDBConn->NewQuery();
      if (!remainder->Prepare(std::string_view(sql)))
        QueryFailed("Query failed: %s");
      insert = remainder.get();
      if (count == TTagCache::kBatch)
        fInsertTagsBatch = std::move(remainder);
    }
    bool ok = true;
    // Each pair takes two parameters: k = 0 binds 1 and 2, k = 1 binds 3 and 4.
    for (std::size_t k = 0; k < count && ok; ++k)
      ok = insert->BindInt64(static_cast<int>(2 * k + 1), aTags.Objects(start + k)) &&
           insert->BindInt64(static_cast<int>(2 * k + 2), aFontId);
    if (!(ok && insert->Execute()))
      QueryFailed("Query failed: %s");
  }
}

void TUserdataManager::TagsById(const TCardinalList& aTagIds, TTagStringList& aList) const { aList.FromTagIds(aTagIds); }

void TUserdataManager::DoAddTags(const TCardinalList& aFontIds, const TTagStringList& aTags, bool aReplace,
                                 TChangeNotificationList& aChanges) {
  // Replacing means clearing the fonts first and then adding as usual, so an empty tag list leaves
  // the fonts without tags.
  if (aReplace) {
    for (uint32_t fontId : aFontIds)
      if (!(fRemoveAllTagsFromFonts->BindInt64(fontId) && fRemoveAllTagsFromFonts->Execute()))
        QueryFailed("Remove tagging query failed: %s");
  }
  for (uint32_t fontId : aFontIds) {
    for (std::size_t i = 0; i < aTags.Count(); ++i) {
      const int64_t tagId = aTags.Objects(i);
      TExceptionHandler::StoreInfo("TUserdataManager.DoAddTags",
                                   SafeFormat("FontId %d TagId %d", {static_cast<int64_t>(fontId), tagId}));
      // A negative id marks a name for which no tag was found.
      if (tagId < 0)
        continue;
      InsertTag(tagId, fontId);
    }
    // Recorded even when no link was added, so the clients get the present tags of each font named
    // in the call.
    AddTagsRecord(aChanges, fontId);
  }
}

void TUserdataManager::DoRemoveTags(const TCardinalList& aFontIds, const TTagStringList& aTags,
                                    TChangeNotificationList& aChanges) {
  if (!aFontIds.empty()) {
    // The ids are numbers the module formats itself; nothing of the client's text.
    const std::string statement =
        SafeFormat("  DELETE FROM     tags_fonts   WHERE     tag_id=:tag_id     AND font_id IN (%s) ",
                   {aFontIds.ToCommaSeparated()});
    // The font ids stand in the text because one parameter cannot carry a list. The tag id is a
    // parameter, so one prepared statement serves all the tags.
    auto remove = fDBConn->NewQuery();
    if (!remove->Prepare(std::string_view(statement)))
      QueryFailed("Failed to prepare fDeleteTagFromFonts: %s");
    for (std::size_t i = 0; i < aTags.Count(); ++i) {
      const int64_t tagId = aTags.Objects(i);
      // The name is no tag, so no font can have it.
      if (tagId < 0)
        continue;
      if (!(remove->BindInt64(tagId) && remove->Execute()))
        QueryFailed("Query failed: %s");
    }
  }
  for (uint32_t fontId : aFontIds)
    AddTagsRecord(aChanges, fontId);
}

void TUserdataManager::ApplyTags(const TCardinalList& aFontIds, TTagStringList& aTags, TTagChange aChange,
                                 bool aByName) {
  TChangeNotificationList changes;
  // The names are resolved inside the section, so tags made for this call vanish together with its
  // links if anything fails. The lookup writes the ids into aTags.
  TUpdateSection section(*this);
  // Names are looked up; an added or set name that is no tag yet becomes one.
  if (aByName && aChange == tcDelete)
    fTagCache->FindById(aTags);
  else if (aByName)
    fTagCache->ForceById(aTags);
  if (aChange == tcDelete)
    DoRemoveTags(aFontIds, aTags, changes);
  else
    DoAddTags(aFontIds, aTags, aChange == tcSet, changes);
  section.Commit();
  Broadcast(changes);
}

void TUserdataManager::ApplyTags(const TCardinalList& aFontIds, std::string_view aTags, TTagChange aChange) {
  // Names go through the cache, which the last argument asks for; the overload for ids below skips
  // that step.
  TTagStringList tags;
  tags.SetTagString(aTags);
  ApplyTags(aFontIds, tags, aChange, true);
}

void TUserdataManager::ApplyTags(const TCardinalList& aFontIds, const TCardinalList& aTagIds, TTagChange aChange) {
  TTagStringList tags;
  TagsById(aTagIds, tags);
  ApplyTags(aFontIds, tags, aChange, false);
}

void TUserdataManager::TagFontsAdd(const TCardinalList& aFontIds, std::string_view aTags) {
  ApplyTags(aFontIds, aTags, tcAdd);
}

void TUserdataManager::TagFontsAdd(const TCardinalList& aFontIds, const TCardinalList& aTagIds) {
  ApplyTags(aFontIds, aTagIds, tcAdd);
}

void TUserdataManager::TagFontsSet(const TCardinalList& aFontIds, std::string_view aTags) {
  ApplyTags(aFontIds, aTags, tcSet);
}

void TUserdataManager::TagFontsSet(const TCardinalList& aFontIds, const TCardinalList& aTagIds) {
  ApplyTags(aFontIds, aTagIds, tcSet);
}

void TUserdataManager::TagFontsDelete(const TCardinalList& aFontIds, std::string_view aTags) {
  ApplyTags(aFontIds, aTags, tcDelete);
}

void TUserdataManager::TagFontsDelete(const TCardinalList& aFontIds, const TCardinalList& aTagIds) {
  ApplyTags(aFontIds, aTagIds, tcDelete);
}

// ---- the tag vocabulary ----

void TUserdataManager::AddTag(std::string_view aName) {
  {
    // The block closes the section before the broadcast. A name that is a tag already adds no row,
    // but the broadcast is sent all the same.
    TUpdateSection section(*this);
    fTagCache->ForceById(aName);
    section.Commit();
  }
  BroadcastTagManager();
}

void TUserdataManager::RenameTag(uint32_t aTagId, std::string_view aNewName) {
  // Cut first and trimmed after, so a cut that falls behind a space leaves no blank at the end:
  // with a limit of 5, "blue sky" becomes "blue " and then "blue".
  const std::string name(Trim(LeftChars(aNewName, TTagStringList::kMaxNameLength)));
  TChangeNotificationList changes;
  TUpdateSection section(*this);
  auto rename = fDBConn->NewQuery();
  if (!(rename->Prepare(std::string_view("UPDATE tags SET name=? WHERE id=?")) && rename->BindText(std::string_view(name)) &&
        rename->BindInt64(aTagId) && rename->Execute()))
    QueryFailed("Query failed: %s");
  // Renaming leaves the links alone, so the records carry the same tag ids as before, one record
  // for each font that has the tag.
  auto fonts = fDBConn->NewResultSet();
  if (!fDBConn->Query("SELECT font_id FROM tags_fonts WHERE tag_id=%d", {static_cast<int64_t>(aTagId)}, fonts.get()))
    QueryFailed("Query failed: %s");
  TDBRow* row = nullptr;
  while (fonts->FetchRow(row))
    AddTagsRecord(changes, row->FieldByIndex(0)->AsInt64());
  fonts.reset();
  // Reloaded within the section, where the new name is already visible. Should the commit fail,
  // UnlockUpdate loads the old state again.
  fTagCache->Load();
  section.Commit();
  Broadcast(changes);
}

void TUserdataManager::DeleteTags(const TCardinalList& aTagIds) {
  TUpdateSection section(*this);
  auto remove = fDBConn->NewQuery();
  if (!remove->Prepare(std::string_view("DELETE FROM tags WHERE id=?")))
    QueryFailed("Query failed: %s");
  for (uint32_t tagId : aTagIds)
    if (!(remove->BindInt64(tagId) && remove->Execute()))
      QueryFailed("Query failed: %s");
  // Without this the cache would still know the deleted names, and ForceById would hand out their
  // old ids instead of making new tags.
  fTagCache->Load();
  section.Commit();
}

void TUserdataManager::DeleteUnused() {
  {
    TUpdateSection section(*this);
    // COUNT over the left join is 0 exactly for the tags that no font is linked to.
    if (!fDBConn->Query(std::string_view("DELETE FROM tags WHERE id IN (SELECT T1.id FROM tags AS T1 LEFT JOIN "
                                         "tags_fonts AS T2 ON T2.tag_id = T1.id GROUP BY T1.id "
                                         "HAVING COUNT(T2.tag_id) = 0)")))
      QueryFailed("Query failed: %s");
    fTagCache->Load();
    section.Commit();
  }
  BroadcastTagManager();
}

void TUserdataManager::TagMerge(const TCardinalList& aTagIds) {
  // The first id is the tag that stays, so an empty list has no meaning here and is refused before
  // the section opens.
  if (aTagIds.empty())
    throw EArgumentOutOfRangeException("Argument out of range");
  const uint32_t keep = aTagIds[0];
  TChangeNotificationList changes;
  TUpdateSection section(*this);
  // With 5, 8, 5, 9 the tag 5 stays, 8 and 9 are merged into it and deleted, and the second 5 is
  // passed over.
  for (std::size_t i = 1; i < aTagIds.size(); ++i) {
    const uint32_t old = aTagIds[i];
    if (old == keep)
      continue;  // merging a tag into itself would delete it
    // The links are copied before the old tag is deleted, since the copy reads them by the old id.
    // The surviving id is bound first because the SQL names it first.
    if (!(fMergeTags->BindInt64(keep) && fMergeTags->BindInt64(old) && fMergeTags->Execute()))
      QueryFailed("Query failed: %s");
    if (!fDBConn->Query("DELETE FROM tags WHERE id=%d", {static_cast<int64_t>(old)}))
      QueryFailed("Query failed: %s");
  }
  // Takes in the fonts that had the surviving tag all along, not just those that gained it.
  auto fonts = fDBConn->NewResultSet();
  if (!(fSelFontTagsByTagId->BindInt64(keep) && fSelFontTagsByTagId->Execute(fonts.get())))
    QueryFailed("Query failed: %s");
  TDBRow* row = nullptr;
  while (fonts->FetchRow(row))
    changes.Add(row->FieldByIndex(0)->AsInteger()).SetTags(row->FieldByIndex(1)->AsWideString());
  fonts.reset();
  fTagCache->Load();
  section.Commit();
  Broadcast(changes);
}

// ---- the exchange file ----

void TUserdataManager::DataExport(const std::string& aFileName, const TRequester& aRequester) {
  TFontDataExchanger exchanger;
  {
    // The block ends the read section before the file is written, so a slow disk does not keep
    // others out. The lock also keeps the tag cache in step with the rows while they are read.
    TReadSection section(*this);
    auto rows = fDBConn->NewResultSet();
    if (!fSelExport->Execute(rows.get()))
      RaiseError("Query failed: Unable to select export data from database");
    TDBRow* row = nullptr;
    while (rows->FetchRow(row)) {
      TCardinalList tagIds;
      const TDBField* tagsField = row->FieldByIndex(8);
      // The column is NULL for a font without tags; the id list then stays empty and so does the
      // text of names.
      if (!tagsField->IsNull())
        tagIds.FromCommaSeparated(tagsField->AsWideString());
      std::string names;
      for (uint32_t tagId : tagIds) {
        const std::string name = fTagCache->GetTagName(tagId);
        // An id the cache has no name for is left out, which avoids an empty piece between two
        // commas.
        if (name.empty())
          continue;
        if (!names.empty())
          names += ",";
        names += name;
      }
      // The arguments from the rating on run backwards through the columns, 7 down to 2, so column
      // and argument order must not be mixed up here.
      exchanger.AddFontExportData(row->FieldByIndex(0)->AsInteger(), row->FieldByIndex(1)->AsWideString(), names,
                                  Low32(row->FieldByIndex(7)), row->FieldByIndex(6)->AsWideString(),
                                  Low32(row->FieldByIndex(5)), Low32(row->FieldByIndex(4)),
                                  Low32(row->FieldByIndex(3)), Low32(row->FieldByIndex(2)));
    }
  }
  // Covers the file access alone; the catalogue was read outside it.
  TRequesterScope scope(aRequester);
  exchanger.SaveToFile(aFileName);
}

int64_t TUserdataManager::MaxImportSize() {
  try {
    // A setting of zero or below counts as not set, and one that cannot be read gives the default
    // as well, so a bad setting does not stop an import.
    const int64_t value = Service().GetModule<TServiceSettings>().Settings().ReadInt64(
        kSettingsSection, kMaxImportSizeKey, kDefaultMaxImportSize);
    return value > 0 ? value : kDefaultMaxImportSize;
  } catch (const Exception&) {
    return kDefaultMaxImportSize;
  }
}

void TUserdataManager::CheckStopping() const {
  // Relaxed order is enough, as the flag guards no other data: a late sight of it only means one
  // more round of work. Inside an update section the exception causes the rollback.
  if (fStopping.load(std::memory_order_relaxed))
    RaiseError("DataImport: cancelled, the service is stopping");
}

void TUserdataManager::StatusChanged(TLettermillStatus aNewStatus) {
  TLettermillModule::StatusChanged(aNewStatus);
  // The range relies on the order of the status values. The flag is not cleared here, so it holds
  // from the first stopping status on.
  if (aNewStatus >= lmsStopping && aNewStatus <= lmsDestroyed)
    fStopping.store(true);
}

void TUserdataManager::DataImport(const std::string& aFileName, const TRequester& aRequester) {
  // The whole file is read, parsed and checked first, without the module's
  // lock or a section of "DBMain": others go on reading and writing
  // meanwhile, and a file that fails changes nothing. Only the writing
  // itself holds the update section, in one transaction.
  TFontDataExchanger exchanger;
  // The exchanger gets the same flag, so stopping the service can also break off the reading,
  // where CheckStopping is not called.
  exchanger.SetAbortFlag(&fStopping);
  {
    TRequesterScope scope(aRequester);
    exchanger.LoadFromFile(aFileName, MaxImportSize());
  }
  const auto& items = exchanger.FontDataList();
  // Runs parallel to the items: tags[i] belongs to items[i]. Splitting the names here keeps that
  // work out of the update section.
  std::vector<TTagStringList> tags(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i % kStopCheckInterval == 0)
      CheckStopping();
    tags[i].SetTagString(items[i]->Tags);
    // Swapping with an empty string gives the memory back at once, where clearing could keep it;
    // the names now live in tags[i].
    std::string().swap(items[i]->Tags);
  }

  TChangeNotificationList changes;
  // One section spans all items, so a stop or an error at any font undoes the whole import.
  TUpdateSection section(*this);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i % kStopCheckInterval == 0)
      CheckStopping();
    const TFontDataItem& item = *items[i];
    // Gives the signed and the unsigned reading of the same 32 bits: -2 becomes -2 and 4294967294,
    // while 7 gives 7 twice.
    auto both = [](int32_t aValue) { return std::pair<int64_t, int64_t>(aValue, static_cast<uint32_t>(aValue)); };
    const auto sig = both(item.Sig2);
    const auto size = both(item.Size);
    const auto index = both(item.FileIndex);
    TDBQuery& find = *fSelImportFont;
    auto rows = fDBConn->NewResultSet();
    // Numbered binding, in pairs for ?1 to ?4 and ?6, ?7. The modification value goes in once,
    // unsigned, because the masked column is never negative.
    if (!(find.BindInt64(1, sig.first) && find.BindInt64(2, sig.second) && find.BindInt64(3, size.first) &&
          find.BindInt64(4, size.second) && find.BindInt64(5, static_cast<uint32_t>(item.Modified)) &&
          find.BindInt64(6, index.first) && find.BindInt64(7, index.second) && find.Execute(rows.get())))
      QueryFailed("Query failed: %s");
    TDBRow* row = nullptr;
    // 0 stands for no match; an item whose font is not in the catalogue is passed over and the
    // import goes on.
    const int64_t fontId = rows->FetchRow(row) ? row->FieldByIndex(0)->AsInt64() : 0;
    rows.reset();
    if (fontId <= 0)
      continue;
    SetNote(fontId, item.Comment);
    changes.Add(static_cast<int32_t>(fontId)).SetComment(item.Comment);
    SetRating(fontId, item.Rating);
    changes.Add(static_cast<int32_t>(fontId)).SetRating(item.Rating);
    // The tags were made or found just now and the font was found just now,
    // so the links need not look for either: they are written in batches.
    TTagStringList& names = tags[i];
    // Has to come before InsertTagsBatched, which takes the ids this call writes into the list.
    // The callback lets a stop break in between batches.
    fTagCache->ForceById(names, [this] { CheckStopping(); });
    // The file's tags replace those the font had, so an item without tags leaves it with none. If
    // two items match the same font, the later one wins.
    if (!(fRemoveAllTagsFromFonts->BindInt64(fontId) && fRemoveAllTagsFromFonts->Execute()))
      QueryFailed("Remove tagging query failed: %s");
    InsertTagsBatched(names, fontId);
    AddTagsRecord(changes, fontId);
  }
  section.Commit();
  Broadcast(changes);
}

// ---------------------------------------------------------------------------

void LettermillUserdataManagerUnit(TInitializerEvent aEvent) {
  // Registering the unit leads to a later initialize event, which makes the module type known;
  // finalizing has nothing to undo.
  switch (aEvent) {
    case ieRegister:
      TUnitInitializer::Register(LettermillUserdataManagerUnit, 50);
      break;
    case ieInitialize:
      TAbstractLettermillModule::Register<TUserdataManager>();
      break;
    case ieFinalize:
      break;
  }
}

namespace {
// Built with the program's static objects, which hands over the unit function without a call from
// elsewhere in this code.
const TUnitRegistration gRegistration(LettermillUserdataManagerUnit);
} // namespace

} // namespace qv
