/*
 * Writes the results of finished indexer jobs into the catalogue and the fonts' bytes into the
 * vault. AddJob counts a job's bytes and slows the producer while too many are waiting;
 * JobFinished opens a batch with the first result, picks a writer by the job's result and commits
 * after enough jobs or time. One batch is one transaction inside one write section of the
 * synchronizer, and fJobsFinished above 0 means that the section is held. New fonts wait in
 * fPending until StorePending gives them to the vault, before the commit. The writers share one
 * result set.
 */
#include "service/lettermill/fontindexer/pool.h"

#include "foundation/debug/logging.h"
#include "foundation/hashing/crc32.h"
#include "foundation/rtl/unicode.h"
#include "foundation/utils/exceptionhandler.h"
#include "platform/clock.h"
#include "service/db/sqlite3.h"
#include "service/fontformats.h"
#include "service/indexer/foundrydetector.h"
#include "service/lettermill/changenotifier.h"
#include "service/lettermill/dbmgr.h"
#include "service/lettermill/fontindexer/job.h"
#include "service/lettermill/fontindexer/status.h"
#include "service/lettermill/fontlocator.h"
#include "service/lettermill/main.h"
#include "service/lettermill/resourcemanager.h"
#include "service/threading/mrewsync.h"

#include <chrono>

namespace qv {

namespace {

// The catalogue's one-character flags; an undecided one keeps the column's default.
std::string Flag(char aValue) { return std::string(1, aValue ? aValue : '-'); }

// The checksum as a signed 32-bit number: one with the top bit set is stored as a negative value.
// Rows are looked up through the same conversion, and the queries also compare the full name
// because different names can share a checksum.
int32_t Crc(std::string_view aText) { return TCRC32Hash::Signature(aText); }

// Takes ten consecutive parameters, so it must be called exactly where panose1 stands in the
// statement; the order of the list is the order of the columns.
void BindPanose(TDBQuery& aQuery, const TPanose& aPanose) {
  for (uint8_t value : {aPanose.FamilyType, aPanose.SerifStyle, aPanose.Weight, aPanose.Proportion, aPanose.Contrast,
                        aPanose.StrokeVariation, aPanose.ArmStyle, aPanose.Letterform, aPanose.Midline, aPanose.XHeight})
    aQuery.BindInteger(value);
}

// One font's rows as a step of the batch, on statements prepared once: the
// step is taken back (and released) unless it is released first.
class TFontStep {
public:
  TFontStep(TDBQuery& aBegin, TDBQuery& aRelease, TDBQuery& aRollback, TSQLite3Connection& aConnection)
      : fRelease(aRelease), fRollback(aRollback), fConnection(aConnection) {
    if (!aBegin.Execute())
      throw EDBException(SafeFormat("Query failed: %s", {fConnection.GetLastError()}));
  }
  ~TFontStep() {
    if (!fOpen)
      return;
    try {
      // ROLLBACK TO undoes the rows but leaves the savepoint on the stack, so it still has to be
      // released.
      fRollback.Execute();
      fRelease.Execute();
    } catch (...) {
      // The batch this step belongs to is taken back whole after this.
    }
  }
  TFontStep(const TFontStep&) = delete;
  TFontStep& operator=(const TFontStep&) = delete;

  void Release() {
    // Cleared first: when the release fails, the destructor must not try again, and the exception
    // leaves the whole batch to the caller.
    fOpen = false;
    if (!fRelease.Execute())
      throw EDBException(SafeFormat("Query failed: %s", {fConnection.GetLastError()}));
  }

private:
  TDBQuery& fRelease;
  TDBQuery& fRollback;
  TSQLite3Connection& fConnection;
  bool fOpen = true;
};

} // namespace

TFontIndexerPool::TFontIndexerPool(TMREWSynchronizer& aSynchronizer, TLettermillInstance* aService)
    : TThreadPool(4, 0, "TFontIndexerPool"), fService(aService) {
  fSyncClient = aSynchronizer.NewClient("TFontIndexer");
  fDbConn = TMainDBMgr::NewConnection("Indexer");
  // The same list stands in the destructor; a new statement has to be added to both and to
  // PrepareQueries.
  for (auto* query : {&fSelectCollection, &fSelectResource, &fSelectErrorRes, &fInsertErrRes, &fInsertNoAccRes,
                      &fInsertFamily, &fInsertFont, &fInsertFontData, &fInsertRes, &fSelectFamily, &fUpdFontData,
                      &fUpdFontRToY, &fUpdFontSToN, &fUpdResource, &fSelFontId, &fUpdFontVault, &fUpdCollectionId, &fInsertFeature,
                      &fSavepoint, &fReleaseSavepoint, &fRollbackSavepoint})
    *query = fDbConn->NewQuery();
  // The detector is built on the catalogue's connection, so this runs in a read section, which is
  // left on the error path too; otherwise the client would still hold it while the constructor
  // fails.
  fSyncClient->BeginRead(20, 8);
  try {
    fFoundryDetector = std::make_unique<TFoundryDetector>(*fDbConn);
  } catch (...) {
    fSyncClient->EndRead();
    throw;
  }
  fSyncClient->EndRead();
  fSharedRes = fDbConn->NewResultSet();
  PrepareQueries();
}

TFontIndexerPool::~TFontIndexerPool() {
  // Shutdown comes first, so that the pool has ended its work before the objects its callbacks use
  // go away. The detector, statements and result set are then dropped before the connection they
  // were made from.
  Shutdown();
  fFoundryDetector.reset();
  for (auto* query : {&fSelectCollection, &fSelectResource, &fSelectErrorRes, &fInsertErrRes, &fInsertNoAccRes,
                      &fInsertFamily, &fInsertFont, &fInsertFontData, &fInsertRes, &fSelectFamily, &fUpdFontData,
                      &fUpdFontRToY, &fUpdFontSToN, &fUpdResource, &fSelFontId, &fUpdFontVault, &fUpdCollectionId, &fInsertFeature,
                      &fSavepoint, &fReleaseSavepoint, &fRollbackSavepoint})
    query->reset();
  fSharedRes.reset();
  if (fDbConn)
    fDbConn->Disconnect();
  fDbConn.reset();
  fSyncClient.reset();
}

// Prepares the pool's fixed statements once. Parameters are bound by position, in the order in
// which the names first appear in the SQL, so a change to a column list must be matched in the
// binding code. A name used twice takes one value: fSelectCollection names two signatures four
// times and gets two binds.
void TFontIndexerPool::PrepareQueries() {
  const struct {
    TDBQuery* query;
    const char* sql;
    const char* failure;
  } statements[] = {
      {fSelectResource.get(),
       "SELECT id, available, signature2, file_created, file_modified, cached FROM resources WHERE file_path_id = "
       ":file_path_id AND signature3 = :signature3 AND file_full_name = :file_full_name",
       "PrepareQueries: Failed to prepare query fSelectResource %s"},
      {fSelectErrorRes.get(),
       "SELECT id, signature2 FROM resources_error WHERE file_path_id = :file_path_id AND signature3 = :signature3 "
       "AND file_full_name = :file_full_name",
       "PrepareQueries: Failed to prepare query fSelectErrorRes %s"},
      {fInsertFamily.get(), "INSERT INTO families (name, upname, signature) VALUES (:name, :upname, :signature)",
       "PrepareQueries: Failed to prepare query fInsertFamily %s"},
      {fInsertFont.get(),
       "INSERT INTO fonts (collection_id, resource_id, available, installed, loaded, vault_id) VALUES "
       "(:collection_id, :resource_id, \"Y\", \"N\", \"N\", :vault_id)",
       "PrepareQueries: Failed to prepare query fInsertFont: %s"},
      // The face row names its font explicitly: the fonts row inserted just before.
      {fInsertFontData.get(),
       "INSERT INTO fonts_data (font_id, file_index, fonttype_id, variation, fullfontname, postscriptname, regular, "
       "italic, symbol, monospaced, weight, width, embedding, glyphs, chars, panose1, panose2, panose3, panose4, "
       "panose5, panose6, panose7, panose8, panose9, panose10, classification, features, kerning, color, sampletext, "
       "version, created, modified, family_id, style, win_family_id, win_style, foundry_id, signature1, signature2, "
       "signature3, original_size, origin) VALUES (:font_id, :file_index, :fonttype_id, :variation, :fullfontname, "
       ":postscriptname, :regular, :italic, :symbol, :monospaced, :weight, :width, :embedding, :glyphs, :chars, "
       ":panose1, :panose2, :panose3, :panose4, :panose5, :panose6, :panose7, :panose8, :panose9, :panose10, "
       ":classification, :features, :kerning, :color, :sampletext, :version, :created, :modified, :family_id, :style, "
       ":win_family_id, :win_style, :foundry_id, :signature1, :signature2, :signature3, :original_size, :origin)",
       "PrepareQueries: Failed to prepare query fInsertFontData: %s"},
      {fInsertRes.get(),
       "INSERT INTO resources (collection_id, signature1, signature2, signature3, parent_id, file_name, "
       "file_extension, file_full_name, file_path_id, file_size, file_created, file_modified, available, cached, "
       "touched) VALUES (:collection_id, :signature1, :signature2, :signature3, :parent_id, :file_name, "
       ":file_extension, :file_full_name, :file_path_id, :file_size, :file_created, :file_modified, :available, "
       ":cached, :touched)",
       "PrepareQueries: Failed to prepare query fInsertRes: %s"},
      {fInsertErrRes.get(),
       "INSERT INTO resources_error (signature1, signature2, signature3, file_name, file_extension, file_full_name, "
       "file_path_id, file_size, file_created, file_modified, available, touched, error_reason, error_count, "
       "error_code) VALUES (:signature1, :signature2, :signature3, :file_name, :file_extension, :file_full_name, "
       ":file_path_id, :file_size, :file_created, :file_modified, :available, strftime(\"%s\", \"now\"), :errormsg, "
       ":errorcount, :errorcode)",
       "PrepareQueries: Failed to prepare query fInsertErrRes: %s"},
      {fInsertNoAccRes.get(),
       "INSERT INTO resources_noaccess (file_full_name, file_path_id, signature3, locator) VALUES (:file_full_name, "
       ":file_path_id, :signature3, :locator)",
       "PrepareQueries: Failed to prepare query fInsertNoAccRes: %s"},
      {fSelectFamily.get(), "SELECT id FROM families WHERE signature = :signature AND upname = :upname",
       "PrepareQueries: Failed to prepare query fSelectFamily: %s"},
      // The unary plus keeps the engine from using an index for file_index.
      {fSelectCollection.get(),
       "SELECT T1.collection_id, \"N\" AS ignored FROM fonts_data AS T2 INNER JOIN fonts AS T1 ON T2.font_id = T1.id "
       "WHERE T2.signature2 = :signature2 AND T2.signature1 = :signature1 AND +T2.file_index = 0 "
       "UNION SELECT id, \"Y\" AS ignored FROM fonts_ignored WHERE signature2 = :signature2 AND signature1 = "
       ":signature1",
       "PrepareQueries: Failed to prepare query fSelectCollection: %s"},
      {fUpdFontData.get(),
       "UPDATE fonts_data SET fonttype_id = :fonttype_id, variation = :variation, fullfontname = :fullfontname, "
       "postscriptname = :postscriptname, panose1 = :panose1, panose2 = :panose2, panose3 = :panose3, panose4 = "
       ":panose4, panose5 = :panose5, panose6 = :panose6, panose7 = :panose7, panose8 = :panose8, panose9 = :panose9, "
       "panose10 = :panose10, classification = :classification, features = :features, kerning = :kerning, color = "
       ":color, sampletext = :sampletext, version = :version, family_id = :family_id, style = :style, win_family_id = "
       ":win_family_id, win_style = :win_style, foundry_id = :foundry_id, signature3 = :signature3 WHERE font_id = "
       ":font_id",
       "PrepareQueries: Failed to prepare query fUpdFontData: %s"},
      {fUpdFontRToY.get(), "UPDATE fonts SET available = \"Y\" WHERE id = :id AND available = \"R\"",
       "PrepareQueries: Failed to prepare query fUpdFontRToY: %s"},
      {fUpdFontSToN.get(), "UPDATE fonts SET available = \"N\" WHERE id = :id AND available = \"S\"",
       "PrepareQueries: Failed to prepare query fUpdFontSToN: %s"},
      {fUpdFontVault.get(), "UPDATE fonts SET vault_id = :vault_id WHERE id = :id",
       "PrepareQueries: Failed to prepare query fUpdFontVault: %s"},
      {fSelFontId.get(),
       "SELECT T2.font_id, T2.original_size, T1.resource_id FROM fonts_data AS T2 INNER JOIN fonts AS T1 ON "
       "T2.font_id = T1.id WHERE T1.collection_id = :collection_id AND T2.file_index = :file_index",
       "PrepareQueries: Failed to prepare query fSelFontid: %s"},
      {fUpdResource.get(), "UPDATE resources SET available = \"Y\", touched = :touched WHERE id = :id",
       "PrepareQueries: Failed to prepare query fUpdResource2: %s"},
      {fUpdCollectionId.get(),
       "UPDATE system SET value = :value WHERE name = 'collection_id' AND value < :above",
       "PrepareQueries: Failed to prepare query fUpdCollectionId: %s"},
      {fInsertFeature.get(), "INSERT OR REPLACE INTO features_fonts (font_id, feature_id) VALUES (?, ?)",
       "AddEntry: Insert query failed: %s"},
      {fSavepoint.get(), "SAVEPOINT \"indexer_font\"", "PrepareQueries: Failed to prepare query fSavepoint: %s"},
      {fReleaseSavepoint.get(), "RELEASE \"indexer_font\"",
       "PrepareQueries: Failed to prepare query fReleaseSavepoint: %s"},
      {fRollbackSavepoint.get(), "ROLLBACK TO \"indexer_font\"",
       "PrepareQueries: Failed to prepare query fRollbackSavepoint: %s"},
  };
  for (const auto& statement : statements)
    if (!statement.query->Prepare(std::string_view(statement.sql)))
      RaiseError(statement.failure, {fDbConn->GetLastError()});
}

// Stores plain pointers that the pool does not free. Status, locator and change notifier may stay
// null and are tested before use; without a resource manager InsertIndexData raises as soon as a
// new font turns up.
void TFontIndexerPool::SetServiceModules(TFontIndexerStatus* aStatus, TResourceManager* aResourceManager,
                                         TFontLocator* aLocator, TChangeNotifier* aChangeNotifier) {
  fStatus = aStatus;
  fResourceManager = aResourceManager;
  fLocator = aLocator;
  fChangeNotifier = aChangeNotifier;
}

void TFontIndexerPool::SetActive(bool aActive) {
  if (fStatus)
    fStatus->SetActive(aActive);
}

// ---------------------------------------------------------- back-pressure

bool TFontIndexerPool::AddJob(std::unique_ptr<TBaseFontIndexerJob> aJob, int32_t aTotalSize, platform::Event*) {
  // Size noted and counted before the job is queued: it may finish on another thread at once, and
  // JobFinished takes the same size off again.
  aJob->fSize = aTotalSize;
  UpdateResourceSize(aTotalSize);
  const bool stopping = fIAmStopping;
  TThreadPool::AddJob(std::move(aJob));
  // The job is already queued here, so the limit is a soft one: a large file goes over it and
  // holds up what the producer brings next.
  if (!stopping && fMustWait) {
    // Bounded: the producer goes on after 2.5 s even when nothing was written.
    std::unique_lock lock(fResourceSizeLock);
    fResourceSizeChanged.wait_for(lock, std::chrono::milliseconds(2500),
                                  [this] { return !fMustWait || fIAmStopping; });
  }
  // False only when the stop was already requested before the hand-over; the job was passed to the
  // base pool all the same.
  return !stopping;
}

void TFontIndexerPool::UpdateResourceSize(int64_t aDelta) {
  {
    std::lock_guard guard(fResourceSizeLock);
    // The flag changes together with the sum under the lock, so that waiting producers see a
    // matching pair. Exactly cMaxResourceSize bytes do not make them wait, one more does.
    fResourceSize += aDelta;
    fMustWait = fResourceSize > cMaxResourceSize;
  }
  fResourceSizeChanged.notify_all();
}

int64_t TFontIndexerPool::ResourceSize() {
  std::lock_guard guard(fResourceSizeLock);
  return fResourceSize;
}

void TFontIndexerPool::TerminateRequested() {
  // Set first: what is handed over from now on would only be cancelled.
  fIAmStopping = true;
  fResourceSizeChanged.notify_all();
  TThreadPool::TerminateRequested();
}

// ----------------------------------------------------------------- batches

void TFontIndexerPool::StartBatch() {
  // The write section is taken before the transaction and kept across all jobs of the batch; the
  // end of the batch gives it back.
  fSyncClient->BeginWrite(225, 255);
  try {
    fDbConn->TransactionBegin();
  } catch (const Exception& e) {
    TLogCollector::LogFatal("Failed to begin transaction: %s", {e.Message()});
  }
  // The remembered family ids go with the batch before: a rollback takes its new family rows away,
  // and their ids would point nowhere.
  fFamilyIds.clear();
  fParseSize = 0;
  fCommitTime = platform::GetTickCount();
  fStartTime = fCommitTime;
}

// Ends the batch without leaving the write section: JobFinished and PoolFinished call EndWrite
// afterwards, whether the rows were kept or not. Failures of the vault, the id update and the
// commit itself go through the one catch block that rolls back.
void TFontIndexerPool::CommitBatch() {
  const uint32_t now = platform::GetTickCount();
  if (fStatus)
    fStatus->UpdateTimePeriod(platform::TickCountElapsed(fStartTime, now) / 1000, fParseSize);
  fCommitTime = now;
  bool committed = true;
  if (fDbConn->Transacting()) {
    // The batch's fonts go to the vault first: the catalogue never commits
    // a font whose bytes the vault does not hold.
    bool diskFull = false;
    try {
      StorePending();
    } catch (const EDiskFullException&) {
      diskFull = true;
    } catch (const std::exception& e) {
      LogError("Storing the batch's fonts in the vault failed: %s", {e.what()});
      committed = false;
    }
    // After a success StorePending has emptied the list already; after a failure the entries name
    // font rows that the rollback removes.
    DropPending();
    try {
      // Raised on purpose inside the try block, so that a vault failure takes the same rollback as
      // a failed commit.
      if (diskFull || !committed)
        RaiseError("The batch's fonts are not in the vault");
      // Part of the same transaction, so the highest id and the rows that use it are kept or lost
      // together. The flag is set only after the commit, so a failed batch leaves the update to
      // the next one.
      StoreCollectionId();
      fDbConn->TransactionCommit();
      fCollectionIdStored = true;
    } catch (const Exception& e) {
      committed = false;
      TExceptionHandler::StoreException(SafeFormat("%s: %s", {e.ClassName(), e.Message()}));
      LogError("TransactionCommit failed!: %s", {e.Message()});
      try {
        if (fDbConn->Transacting())
          fDbConn->TransactionRollback();
      } catch (const Exception& rollback) {
        TLogCollector::LogFatal("TransactionRollback failed too!: %s", {rollback.Message()});
        if (fService)
          fService->SetFatalError("Transaction rollback failed!");
      }
      ReloadKnownFoundries();
    }
    // The vault is full: nothing of the batch stays, and the pool stops.
    if (diskFull)
      Terminate();
  }
  fJobsFinished = 0;
  fCommitTime = platform::GetTickCount();
  // The count is cleared either way, but listeners are told of new fonts only when the batch did
  // not fail.
  if (fNewFonts > 0) {
    fNewFonts = 0;
    if (committed && fChangeNotifier)
      fChangeNotifier->BroadcastLibraryChange();
  }
}

// Unlike CommitBatch this gives the write section back itself, so a caller must not call EndWrite
// after it. Vault entries not yet stored are dropped first, because their font rows vanish with
// the rollback.
void TFontIndexerPool::RollbackBatch(const std::string& aReason) {
  TExceptionHandler::StoreInfo(SafeFormat("TFontIndexerPool.JobFinished %d", {platform::GetTickCount()}), aReason);
  LogError("The batch is taken back: %s", {aReason});
  DropPending();
  try {
    if (fDbConn->Transacting())
      fDbConn->TransactionRollback();
  } catch (const Exception& e) {
    TLogCollector::LogFatal("Rollback failed!: %s", {e.Message()});
    if (fService)
      fService->SetFatalError("Transaction rollback failed!");
  }
  ReloadKnownFoundries();
  fJobsFinished = 0;
  fNewFonts = 0;
  fCommitTime = platform::GetTickCount();
  fSyncClient->EndWrite();
}

// Called after a rollback and inside the write section still held. A failure is only logged,
// because the callers are already on their error path and must get to the end of it.
void TFontIndexerPool::ReloadKnownFoundries() {
  // Vendor tags a batch added are gone again when it is taken back.
  try {
    fFoundryDetector->ReloadKnown();
  } catch (const Exception& e) {
    LogError("Reloading the known vendor tags failed: %s", {e.Message()});
  }
}

// Writes one job's result and owns the job until it is passed to the base class. The batch grows
// over many calls: only the call that ends it releases the write section. An exception from a
// writer costs the whole batch and not just this font, since earlier results share the
// transaction.
void TFontIndexerPool::JobFinished(std::unique_ptr<TPoolJob> aJob) {
  auto& job = static_cast<TBaseFontIndexerJob&>(*aJob);
  TFontIndexData& data = *job.fIndexData;
  try {
    if (fJobsFinished == 0)
      StartBatch();
    // Counted only after StartBatch returned and before the writer runs, so that the handlers
    // below find a count above 0 and roll back when the writer throws.
    ++fJobsFinished;
    for (const auto& info : data.fResInfo)
      fParseSize += info->fSize;
    switch (job.fResult) {
      case jrIntegrityError: InsertIntegrityError(data); break;
      case jrIndexSuccess: InsertIndexData(data); break;
      case jrReIndexSuccess: InsertReIndexData(data); break;
      case jrNotAccessible: InsertNotAccessibleData(data); break;
      default: LogError("TFontIndexerJob finished with unknown result %d", {static_cast<int64_t>(job.fResult)}); break;
    }
    // The age is tested only when a job finishes: job 1000 commits at once, and so does the first
    // job that ends more than 3000 ms after the start. What is left over is committed by
    // PoolFinished.
    if (fJobsFinished >= 1000 || platform::TickCountElapsed(fCommitTime, platform::GetTickCount()) > 3000) {
      CommitBatch();
      fSyncClient->EndWrite();
    }
  } catch (const EDiskFullException& e) {
    // The vault is full: nothing of the batch stays, and the pool stops.
    if (fJobsFinished > 0)
      RollbackBatch(e.what());
    Terminate();
  } catch (const std::exception& e) {
    // A failing statement takes the whole open batch back and releases the
    // write section; the files of the batch are found as new again later.
    if (fJobsFinished > 0)
      RollbackBatch(e.what());
  }
  // Reached after success and failure alike; without it the sum would stay up and hold back
  // producers for work that is done.
  UpdateResourceSize(-job.fSize);
  TThreadPool::JobFinished(std::move(aJob));
}

void TFontIndexerPool::DoPoolActivated() {
  LogText("TFontIndexerPool DoPoolActivated");
  TThreadPool::DoPoolActivated();
  if (JobCount() > 0)
    SetActive(true);
}

void TFontIndexerPool::PoolStarted() {
  SetActive(true);
  TThreadPool::PoolStarted();
}

void TFontIndexerPool::PoolFinished() {
  // Results below the limits of JobFinished are still uncommitted here. EndWrite stands outside
  // the try block so that a throwing commit cannot keep the section.
  if (fJobsFinished > 0) {
    try {
      CommitBatch();
    } catch (const std::exception& e) {
      LogError("CommitBatch: %s", {e.what()});
    }
    fSyncClient->EndWrite();
  }
  // Idle only with nothing queued: a job the grabber added meanwhile keeps
  // the cycle going until it is written.
  IfNoJobQueued([this] { SetActive(false); });
  {
    std::lock_guard guard(fResourceSizeLock);
    if (fResourceSize != 0)
      TExceptionHandler::StoreInfo(SafeFormat("fResourceSize <> 0 %d", {platform::GetTickCount()}),
                                   SafeFormat("fResourceSize: %d", {fResourceSize}));
    fResourceSize = 0;
    fMustWait = false;
  }
  fResourceSizeChanged.notify_all();
  TThreadPool::PoolFinished();
}

void TFontIndexerPool::PoolStopped() {
  TThreadPool::PoolStopped();
  if (fJobsFinished > 0) {
    // The jobs written since the last commit are found as new in a later run.
    DropPending();
    try {
      if (fDbConn->Transacting())
        fDbConn->TransactionRollback();
    } catch (const Exception& e) {
      TLogCollector::LogFatal("Rollback failed!: %s", {e.Message()});
    }
    fJobsFinished = 0;
    fSyncClient->EndWrite();
  }
}

// ------------------------------------------------------------------ lookups

TDBResultSet& TFontIndexerPool::Select(TDBQuery& aQuery, const char* aFailure) {
  // Each call fills the same result set: the rows are gone with the next Select, so callers copy
  // what they need before calling anything that looks something up.
  if (!aQuery.Execute(fSharedRes.get()))
    RaiseError(aFailure, {fDbConn->GetLastError()});
  return *fSharedRes;
}

void TFontIndexerPool::Step(TDBQuery& aQuery, const char* aFailure) {
  if (!aQuery.Execute())
    RaiseError(aFailure, {fDbConn->GetLastError()});
}

void TFontIndexerPool::Exec(const char* aFailure, std::string_view aFormat, TVarArgs aArgs) {
  if (!fDbConn->Query(aFormat, aArgs))
    RaiseError(aFailure, {fDbConn->GetLastError()});
}

int32_t TFontIndexerPool::GetNextCollectionId() {
  // -1 means that no id has been read yet. With 41 in the system table the first call returns 42,
  // and later calls count on in memory to 43 and 44 without asking again.
  if (fCollectionId == -1) {
    // A result set of its own, so the shared one is left alone for the caller's rows.
    auto rows = fDbConn->NewResultSet();
    if (!fDbConn->Query(std::string_view("SELECT value+1 FROM system WHERE name=\"collection_id\""), rows.get()))
      RaiseError("GetNextCollectionId: Failed to query for next collection id: %s", {fDbConn->GetLastError()});
    TDBRow* row = nullptr;
    if (!rows->FetchRow(row))
      RaiseError("GetNextCollectionId: \"collection_id\" not found in system table!");
    fCollectionId = static_cast<int32_t>(RowInt(*row, 0));
  } else {
    ++fCollectionId;
  }
  // The highest id handed out is written with the batch that uses it
  // (StoreCollectionId), so that no later run hands it out again, even when
  // none of its faces could be written.
  fCollectionIdStored = false;
  return fCollectionId;
}

void TFontIndexerPool::StoreCollectionId() {
  if (fCollectionIdStored)
    return;
  // One value for both parameters: :value is what is written, :above lets the update happen only
  // when the stored id is lower, so the number never goes down.
  fUpdCollectionId->Reset();
  fUpdCollectionId->BindInteger(fCollectionId);
  fUpdCollectionId->BindInteger(fCollectionId);
  Step(*fUpdCollectionId, "Query failed: %s");
}

int32_t TFontIndexerPool::GetFamilyId(const std::string& aName) {
  // A nameless family has no row and is given id 0, which InsertFontData writes as it is.
  if (aName.empty())
    return 0;
  // Remembered under the exact spelling: "Demo" and "DEMO" are two entries, but LookUpFamilyId
  // gives both the same id through the upper-case name.
  if (const auto known = fFamilyIds.find(aName); known != fFamilyIds.end())
    return known->second;
  const int32_t id = LookUpFamilyId(aName);
  fFamilyIds.emplace(aName, id);
  return id;
}

int32_t TFontIndexerPool::LookUpFamilyId(const std::string& aName) {
  // The case change works on whole code points, so letters outside ASCII are covered too; going
  // byte by byte over UTF-8 would miss them.
  const std::string upname = Utf32ToUtf8(LocaleUpperCase(Utf8ToUtf32(aName)));
  const int32_t signature = Crc(upname);
  fSelectFamily->Reset();
  fSelectFamily->BindInteger(signature);
  fSelectFamily->BindText(std::string_view(upname));
  TDBResultSet& rows = Select(*fSelectFamily, "GetFamilyId: Failed to select family: %s");
  if (rows.NumRows() == 1)
    return static_cast<int32_t>(RowInt(*rows.Row(0), 0));
  fInsertFamily->Reset();
  fInsertFamily->BindText(std::string_view(aName));
  fInsertFamily->BindText(std::string_view(upname));
  fInsertFamily->BindInteger(signature);
  if (!fInsertFamily->Execute())
    RaiseError("GetFamilyId: Failed to insert new family");
  return static_cast<int32_t>(fDbConn->LastInsertID());
}

// ------------------------------------------------------------------ writers

void TFontIndexerPool::InsertIndexData(TFontIndexData& aData) {
  // The content decides first, then the path: a known or ignored font gets at most new file rows,
  // and only unknown content also gets faces and a place in the vault.
  TResourceInformation& main = *aData.fResInfo.front();
  fSelectCollection->Reset();
  fSelectCollection->BindInt64(main.fSignature2);
  fSelectCollection->BindText(std::u16string_view(main.fSignature1));
  TDBResultSet& found = Select(*fSelectCollection, "Failed to query for fSelectCollection: %s");
  bool isNew = false;
  bool ignored = false;
  int32_t collectionId = -1;
  // One row is either a catalogued font ("N") or an ignored one ("Y"); two rows are taken as a
  // match in both halves of the union.
  switch (found.NumRows()) {
    case 0: break;
    case 1:
      collectionId = static_cast<int32_t>(RowInt(*found.Row(0), 0));
      ignored = RowText(*found.Row(0), 1) == "Y";
      break;
    case 2:
      // Catalogued and ignored at once: ignored, with the first row's id.
      collectionId = static_cast<int32_t>(RowInt(*found.Row(0), 0));
      ignored = true;
      break;
    default: break;
  }
  if (found.NumRows() == 0) {
    isNew = true;
    collectionId = GetNextCollectionId();
  }
  aData.fCollectionId = collectionId;
  if (fStatus && !aData.fFontInfo.empty())
    fStatus->UpdateLastFont(aData.fFontInfo.front()->fFullFontName, aData.fFontInfo.front()->fFontType);

  // The font's rows are one step: a font whose bytes cannot be stored leaves
  // no file row without faces behind.
  TFontStep step(*fSavepoint, *fReleaseSavepoint, *fRollbackSavepoint, *fDbConn);
  // No parent for the main file. After the first round parent holds the main file's resources id,
  // so the outline file's row points to it.
  int64_t parent = -1;
  // Taken over from a matching row, so a new row for the outline file gets the flag of its main
  // file when that one is already known.
  std::string cached = "N";
  bool allInserted = true;
  for (size_t r = 0; r < aData.fResInfo.size(); ++r) {
    TResourceInformation& res = *aData.fResInfo[r];
    const bool isMain = r == 0;
    fSelectResource->Reset();
    fSelectResource->BindInteger(res.fPathId);
    fSelectResource->BindInteger(Crc(res.fFileUpName));
    fSelectResource->BindText(std::string_view(res.fFileUpName));
    TDBResultSet& rows = Select(*fSelectResource, "Query failed: %s");
    std::vector<std::pair<int64_t, int>> switchOff;  // rows of other content
    bool isFile = false;
    for (int i = 0; i < rows.NumRows() && !isFile; ++i) {
      TDBRow& row = *rows.Row(i);
      const int64_t id = RowInt(row, 0);
      // Same path and name but other bytes: the row describes content the file does not have now
      // and is switched off after the loop.
      if (static_cast<uint32_t>(RowInt(row, 2)) != res.fSignature2) {
        switchOff.emplace_back(id, i);
        continue;
      }
      // Content alone is not enough; both times must agree as well before the row counts as this
      // file and is only touched.
      if (static_cast<uint64_t>(RowInt(row, 3)) == res.fCreated && static_cast<uint64_t>(RowInt(row, 4)) == res.fModified) {
        isFile = true;
        fUpdResource->Reset();
        fUpdResource->BindInt64(aData.fTouchTime);
        fUpdResource->BindInt64(id);
        if (!fUpdResource->Execute())
          RaiseError("Query failed: %s", {fDbConn->GetLastError()});
        // Only the main file's row is the font's resource.
        if (isMain)
          aData.fResourceId = static_cast<int32_t>(id);
        parent = isMain ? id : parent;
        const std::string flag = RowText(row, 5);
        cached = flag.empty() ? "N" : flag.substr(0, 1);
      }
    }
    // The shared result set is free again before the rows are switched off.
    for (const auto& [id, index] : switchOff)
      Exec("Query failed: %s", "UPDATE resources SET available=\"N\" WHERE id=%d", {id});
    if (isFile)
      continue;
    if (allInserted) {
      fInsertRes->Reset();
      fInsertRes->BindInteger(aData.fCollectionId);
      fInsertRes->BindText(std::u16string_view(res.fSignature1));
      fInsertRes->BindInt64(res.fSignature2);
      fInsertRes->BindInteger(Crc(res.fFileUpName));
      fInsertRes->BindInt64(parent);
      fInsertRes->BindText(std::string_view(res.fPathInfo.Name));
      fInsertRes->BindText(std::string_view(res.fPathInfo.Extension));
      fInsertRes->BindText(std::string_view(res.fFileUpName));
      fInsertRes->BindInteger(res.fPathId);
      fInsertRes->BindInt64(static_cast<int64_t>(res.fSize));
      fInsertRes->BindInt64(static_cast<int64_t>(res.fCreated));
      fInsertRes->BindInt64(static_cast<int64_t>(res.fModified));
      fInsertRes->BindText(std::string_view("Y"));
      fInsertRes->BindText(std::string_view(cached));
      fInsertRes->BindInt64(aData.fTouchTime);
      allInserted = fInsertRes->Execute();
    }
    if (isMain && allInserted)
      aData.fResourceId = static_cast<int32_t>(fDbConn->LastInsertID());
    parent = aData.fResourceId;
  }
  if (!allInserted)
    RaiseError("Failed to insert resources");
  if (ignored || !isNew) {
    if (fStatus)
      fStatus->UpdateDupeCount(1);
    // Without the release the destructor would take the new file rows back.
    step.Release();
    return;
  }

  if (!fResourceManager)
    RaiseError("No resource manager to store the font in");
  // The bytes go to the vault with the batch's other fonts (StorePending),
  // before the batch commits; the font's rows take the vault id then.
  const bool two = aData.fResInfo.size() >= 2;
  TResourceInformation* second = two ? aData.fResInfo[1].get() : nullptr;
  TPendingStore pending;
  // The sizes are read before ClearStreams sets fDataSize to 0; the buffers themselves survive
  // because they are moved into pending.
  pending.Size1 = two ? main.fDataSize : main.fSize;
  pending.Size2 = two ? second->fDataSize : 0;
  pending.Data1 = std::move(main.fData);
  if (second)
    pending.Data2 = std::move(second->fData);
  aData.ClearStreams();
  // The faces are written with vault id 0 for now; StorePending replaces it through the ids
  // collected in pending.FontIds.
  aData.fVaultId = 0;
  if (fStatus)
    fStatus->UpdateFontCounts(static_cast<int32_t>(aData.fFontInfo.size()), 1);
  // fSize, unlike fDataSize, is still set after ClearStreams. Every face gets this same total:
  // files of 60000 and 40000 bytes give an original_size of 100000 in each row.
  int64_t byteTotal = 0;
  for (const auto& res : aData.fResInfo)
    byteTotal += res->fSize;
  for (size_t i = 0; i < aData.fFontInfo.size(); ++i) {
    TFontFormatInformation& info = *aData.fFontInfo[i];
    // The position in fFontInfo becomes file_index, by which InsertReIndexData finds the face
    // again.
    const int64_t fontId = InsertFontData(aData, info, static_cast<int32_t>(i), byteTotal);
    InsertFontFeatures(fontId, info);
    pending.FontIds.push_back(fontId);
  }
  // Released before the entry is queued: only fonts whose rows are complete reach fPending. A
  // vault failure after this point is a matter for the whole batch, not the step.
  step.Release();
  fPendingBytes += uint64_t{pending.Size1} + pending.Size2;
  fPending.push_back(std::move(pending));
  // Once JobFinished has taken the job off, these bytes no longer count in the back-pressure sum,
  // so the pending list has limits of its own.
  if (fPending.size() >= cMaxPendingFonts || fPendingBytes >= cMaxPendingBytes)
    StorePending();
}

void TFontIndexerPool::StorePending() {
  if (fPending.empty())
    return;
  std::vector<TResourceVault::TNewResource> items;
  items.reserve(fPending.size());
  // The items only point into the buffers of fPending, so the list must not change until
  // AddResources has returned.
  for (const TPendingStore& p : fPending)
    items.push_back({p.Data1.get(), p.Size1, p.Size2 > 0 ? p.Data2.get() : nullptr, p.Size2});
  const std::vector<int32_t> ids = fResourceManager->AddResources(items);
  if (ids.size() != fPending.size())
    RaiseError("The vault stored %d of %d fonts", {static_cast<int64_t>(ids.size()), static_cast<int64_t>(fPending.size())});
  for (size_t i = 0; i < fPending.size(); ++i)
    for (int64_t fontId : fPending[i].FontIds) {
      fUpdFontVault->Reset();
      fUpdFontVault->BindInteger(ids[i]);
      fUpdFontVault->BindInt64(fontId);
      if (!fUpdFontVault->Execute())
        RaiseError("Failed to store the vault id: %s", {fDbConn->GetLastError()});
    }
  // Reached only on success. When something above throws, CommitBatch or RollbackBatch empties the
  // list.
  DropPending();
}

void TFontIndexerPool::DropPending() {
  fPending.clear();
  fPendingBytes = 0;
}

int64_t TFontIndexerPool::InsertFontData(TFontIndexData& aData, TFontFormatInformation& aInfo, int32_t aIndex,
                                         int64_t aByteTotal) {
  // Families and foundry come first, because looking them up may insert rows and so change
  // LastInsertID, which has to give the fonts row further down.
  TFontSQLInsertIds ids;
  ids.FamilyId = GetFamilyId(aInfo.fFamily);
  ids.FamilyPrefId = GetFamilyId(aInfo.fFamilyPref);
  fFoundryDetector->CalculateFoundry(aInfo, ids.FileFoundryId, ids.SysFoundryId);
  // SysFoundryId wins when it is set: 12 and 7 give 12, while 0 and 7 give 7.
  const int32_t foundry = ids.SysFoundryId >= 1 ? ids.SysFoundryId : ids.FileFoundryId;

  fInsertFont->Reset();
  fInsertFont->BindInteger(aData.fCollectionId);
  // InsertReIndexData passes -1 for a font without a resource, which becomes NULL again here.
  if (aData.fResourceId > 0)
    fInsertFont->BindInteger(aData.fResourceId);
  else
    fInsertFont->BindNull();
  fInsertFont->BindInteger(aData.fVaultId);
  if (!fInsertFont->Execute())
    RaiseError("Failed to insert font");
  const int64_t fontId = fDbConn->LastInsertID();

  const TResourceInformation& main = *aData.fResInfo.front();
  TDBQuery& q = *fInsertFontData;
  q.Reset();
  // The binds follow the column order of fInsertFontData one by one; a missing or extra one shifts
  // the values after it. The preferred names go to family_id and style, the plain ones to
  // win_family_id and win_style.
  q.BindInt64(fontId);
  q.BindInteger(aIndex);
  q.BindInteger(aInfo.fFontType);
  q.BindText(std::string_view(Flag(aInfo.fVariation)));
  q.BindText(std::string_view(aInfo.fFullFontName));
  q.BindText(std::string_view(aInfo.fPostScriptName));
  for (char flag : {aInfo.fRegular, aInfo.fItalic, aInfo.fSymbol, aInfo.fMonospaced})
    q.BindText(std::string_view(Flag(flag)));
  q.BindInteger(aInfo.fWeight);
  q.BindInteger(aInfo.fWidth);
  q.BindInteger(aInfo.fEmbedding);
  q.BindInt64(aInfo.fGlyphCount);
  q.BindInt64(aInfo.fCharCount);
  BindPanose(q, aInfo.fPanose);
  q.BindInteger(aInfo.fClassification);
  q.BindText(std::string_view(Flag(aInfo.fHasFeatures)));
  q.BindText(std::string_view(Flag(aInfo.fKerning)));
  q.BindInteger(aInfo.fColor);
  q.BindText(std::string_view(aInfo.fSampleText));
  q.BindDouble(static_cast<double>(aInfo.fVersion));
  q.BindInteger(static_cast<int32_t>(static_cast<uint32_t>(aInfo.fCreated)));
  q.BindInt64(aInfo.fModified);
  q.BindInteger(ids.FamilyPrefId);
  q.BindText(std::string_view(aInfo.fSubFamilyPref));
  q.BindInteger(ids.FamilyId);
  q.BindText(std::string_view(aInfo.fSubFamily));
  q.BindInteger(foundry);
  // The faces of one file carry the main file's signatures, which is why fSelectCollection narrows
  // to file_index 0. signature3 is the checksum of the face's own full name.
  q.BindText(std::u16string_view(main.fSignature1));
  q.BindInt64(main.fSignature2);
  q.BindInteger(Crc(aInfo.fFullFontName));
  q.BindInt64(aByteTotal);
  q.BindInteger(0);
  if (!q.Execute()) {
    const std::string error = fDbConn->GetLastError();
    TExceptionHandler::StoreInfoAlways(
        "TFontIndexerPool.InsertFontData",
        SafeFormat("aIndex: %d, FullFontName: %s, aSQLIds.SysFoundryId: %d, aSQLIds.FileFoundryId: %d",
                   {aIndex, aInfo.fFullFontName, ids.SysFoundryId, ids.FileFoundryId}));
    RaiseError("InsertFontData: Failed to execute: %s", {error});
  }
  // Counts faces; CommitBatch broadcasts a library change when it is above 0. Faces merely updated
  // by a re-index do not count.
  ++fNewFonts;
  return fontId;
}

void TFontIndexerPool::InsertFontFeatures(int64_t aFontId, const TFontFormatInformation& aInfo) {
  if (aInfo.fFeatures.empty())
    return;
  TDBQuery& query = *fInsertFeature;
  // The statement replaces an existing pair, so a re-index may write the same tags again without a
  // conflict.
  for (uint32_t tag : aInfo.fFeatures) {
    query.Reset();
    if (!query.BindInt64(aFontId) || !query.BindInt64(static_cast<int64_t>(tag)) || !query.Execute())
      RaiseError("AddEntry: Insert query failed: %s", {fDbConn->GetLastError()});
  }
}

void TFontIndexerPool::InsertReIndexData(TFontIndexData& aData) {
  if (fStatus)
    fStatus->UpdateFontCounts(static_cast<int32_t>(aData.fFontInfo.size()), 1);
  // Both keep the values of the last face found, for a later face that has no row yet: it gets the
  // same original_size, and a positive fontId shows that the font is stored at all.
  int64_t fontId = -1;
  int64_t byteTotal = 0;
  for (size_t l = 0; l < aData.fFontInfo.size(); ++l) {
    TFontFormatInformation& info = *aData.fFontInfo[l];
    fSelFontId->Reset();
    fSelFontId->BindInteger(aData.fCollectionId);
    fSelFontId->BindInteger(static_cast<int32_t>(l));
    TDBResultSet& rows = Select(*fSelFontId, "Failed to select fontid: %s");
    if (rows.NumRows() > 0) {
      TDBRow& row = *rows.Row(0);
      // Everything needed is read from the row before GetFamilyId, which may select into the same
      // shared result set.
      fontId = RowInt(row, 0);
      byteTotal = RowInt(row, 1);
      aData.fResourceId = row.FieldByIndex(2)->IsNull() ? -1 : static_cast<int32_t>(RowInt(row, 2));
      TFontSQLInsertIds ids;
      ids.FamilyPrefId = GetFamilyId(info.fFamilyPref);
      ids.FamilyId = GetFamilyId(info.fFamily);
      fFoundryDetector->CalculateFoundry(info, ids.FileFoundryId, ids.SysFoundryId);
      TDBQuery& q = *fUpdFontData;
      q.Reset();
      q.BindInteger(info.fFontType);
      q.BindText(std::string_view(Flag(info.fVariation)));
      q.BindText(std::string_view(info.fFullFontName));
      q.BindText(std::string_view(info.fPostScriptName));
      BindPanose(q, info.fPanose);
      q.BindInteger(info.fClassification);
      q.BindText(std::string_view(Flag(info.fHasFeatures)));
      q.BindText(std::string_view(Flag(info.fKerning)));
      q.BindInteger(info.fColor);
      q.BindText(std::string_view(info.fSampleText));
      q.BindDouble(static_cast<double>(info.fVersion));
      q.BindInteger(ids.FamilyPrefId);
      q.BindText(std::string_view(info.fSubFamilyPref));
      q.BindInteger(ids.FamilyId);
      q.BindText(std::string_view(info.fSubFamily));
      q.BindInteger(ids.SysFoundryId >= 1 ? ids.SysFoundryId : ids.FileFoundryId);
      q.BindInteger(Crc(info.fFullFontName));
      q.BindInt64(fontId);
      if (!q.Execute())
        RaiseError("Failed to insert reindex data: %s", {fDbConn->GetLastError()});
      InsertFontFeatures(fontId, info);
      // Status R becomes Y, else S becomes N; any other status stays. The second update runs only
      // when the first changed no row.
      fUpdFontRToY->Reset();
      fUpdFontRToY->BindInt64(fontId);
      if (!fUpdFontRToY->Execute())
        RaiseError("Failed to update font status: %s", {fDbConn->GetLastError()});
      if (fDbConn->AffectedRows() == 0) {
        fUpdFontSToN->Reset();
        fUpdFontSToN->BindInt64(fontId);
        if (!fUpdFontSToN->Execute())
          RaiseError("Failed to update font status: %s", {fDbConn->GetLastError()});
      }
    } else if (fontId > 0) {
      // A face the stored font did not have yet.
      const int64_t added = InsertFontData(aData, info, static_cast<int32_t>(l), byteTotal);
      InsertFontFeatures(added, info);
    }
  }
}

void TFontIndexerPool::InsertIntegrityError(TFontIndexData& aData) {
  TResourceInformation& main = *aData.fResInfo.front();
  fSelectErrorRes->Reset();
  fSelectErrorRes->BindInteger(main.fPathId);
  fSelectErrorRes->BindInteger(Crc(main.fFileUpName));
  fSelectErrorRes->BindText(std::string_view(main.fFileUpName));
  TDBResultSet& rows = Select(*fSelectErrorRes, "Query failed: %s");
  std::vector<std::pair<int64_t, bool>> marks;  // row id, the same failed file
  // Collected up to the first match: for stored signatures 5, 8, 9 and a file with 8, the first
  // row is set to N, the second to Y, and the third is not looked at.
  for (int i = 0; i < rows.NumRows(); ++i) {
    // A file that failed before it was hashed has signature2 0, so it is recognised again by path,
    // name and that 0.
    const bool same = static_cast<uint32_t>(RowInt(*rows.Row(i), 1)) == main.fSignature2;
    marks.emplace_back(RowInt(*rows.Row(i), 0), same);
    if (same)
      break;
  }
  for (const auto& [id, same] : marks) {
    Exec("Query failed: %s", same ? "UPDATE resources_error SET available=\"Y\" WHERE id=%d"
                                  : "UPDATE resources_error SET available=\"N\" WHERE id=%d",
         {id});
    // The same failure is already recorded, so its row is made available again and no second one
    // is written.
    if (same) {
      if (fStatus)
        fStatus->UpdateDupeCount(1);
      return;
    }
  }
  // A missing file never got a format object, since Execute returned before reading it; fNotFound
  // then supplies the reason and the code.
  const TFontIntegrity* integrity = aData.fFont ? &aData.fFont->Integrity() : nullptr;
  TDBQuery& q = *fInsertErrRes;
  q.Reset();
  q.BindText(std::u16string_view(main.fSignature1));
  q.BindInt64(main.fSignature2);
  q.BindInteger(Crc(main.fFileUpName));
  q.BindText(std::string_view(main.fPathInfo.Name));
  q.BindText(std::string_view(main.fPathInfo.Extension));
  q.BindText(std::string_view(main.fFileUpName));
  q.BindInteger(main.fPathId);
  q.BindInt64(static_cast<int64_t>(main.fSize));
  q.BindInt64(static_cast<int64_t>(main.fCreated));
  q.BindInt64(static_cast<int64_t>(main.fModified));
  q.BindText(std::string_view("Y"));
  const std::string reason =
      integrity ? integrity->GetIssues() : aData.fNotFound ? std::string("File not found") : std::string();
  q.BindText(std::string_view(reason));
  q.BindInteger(integrity ? integrity->GetIssueCount() : 0);
  const TIntegrityErrorCode code = integrity       ? integrity->ErrorCode()
                                   : aData.fNotFound ? recFileNotFound
                                                     : recIntegrityError;
  q.BindInteger(static_cast<int32_t>(code));
  if (!q.Execute())
    RaiseError("Query failed: %s", {fDbConn->GetLastError()});
  if (fStatus)
    fStatus->UpdateErrorCount(1);
}

void TFontIndexerPool::InsertNotAccessibleData(TFontIndexData& aData) {
  TResourceInformation& main = *aData.fResInfo.front();
  LogText("InsertNotAccessibleData: \"%s\"", {main.fPathInfo.Path + main.fPathInfo.FullName});
  TAbstractFontLocatorProvider* provider = fLocator ? fLocator->GetProvider(aData.fGrabProc) : nullptr;
  // A provider that cannot be found from the grab procedure is recorded as '?'.
  const char letter = provider ? provider->ProvidedLocation() : '?';
  fInsertNoAccRes->Reset();
  fInsertNoAccRes->BindText(std::string_view(main.fFileUpName));
  fInsertNoAccRes->BindInteger(main.fPathId);
  fInsertNoAccRes->BindInteger(Crc(main.fFileUpName));
  fInsertNoAccRes->BindText(std::string_view(&letter, 1));
  if (!fInsertNoAccRes->Execute())
    RaiseError("Query failed: %s", {fDbConn->GetLastError()});
  if (fStatus)
    fStatus->UpdateErrorCount(1);
}

} // namespace qv
