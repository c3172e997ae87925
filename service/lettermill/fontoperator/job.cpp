/*
 * Carries out one font request on the pool's worker: the request becomes a queue of items,
 * preparation fills them from the catalogue, and the step for the operation changes registry
 * values, files and rows. Steps that need the user's session send items through the loader
 * interface and wait with a time limit. Item status drives the flow: ifsProcessing means work is
 * left, and failures gather in fErrorQueue, which refers to items owned by the job's queues.
 * Database writes share one lazily begun transaction that FinishWorkQueue closes. BeforeExecute
 * must come before Execute, as it supplies fJobData.
 */
#include "service/lettermill/fontoperator/job.h"

#include "foundation/hashing/crc32.h"
#include "foundation/ncl/system.h"
#include "foundation/utils/exceptionhandler.h"
#include "foundation/utils/filehelpers.h"
#include "platform/font_registry_mirror.h"
#include "platform/font_resources.h"
#include "platform/fontconfig.h"
#include "platform/paths.h"
#include "service/db.h"
#include "service/db/sqlite3.h"
#include "service/fontlibrary.h"
#include "service/lettermill/changenotifier.h"
#include "service/lettermill/dbrespathsql.h"
#include "service/lettermill/fontoperator.h"
#include "service/lettermill/fontoperator/activecache.h"
#include "service/lettermill/fontoperator/jobdata.h"
#include "service/lettermill/fontoperator/loaderinterface.h"
#include "service/lettermill/fontoperator/pool.h"
#include "service/lettermill/fontoperator/status.h"
#include "service/lettermill/fontstatusmonitor.h"
#include "service/fontstatusmonitor/installed.h"
#include "service/fontstatusmonitor/loaded.h"
#include "service/lettermill/resourcemanager.h"
#include "service/postscriptfont/sections.h"
#include "protocol/tanglewood/changenotifier.h"
#include "service/threading/mrewsync.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <optional>

namespace fs = std::filesystem;

namespace qv {

namespace {

// Entries must be upper case, since IsSystemProtected upper-cases the name and compares it whole,
// without prefix matching. The size must match the number of entries: with fewer names the array
// would be padded with empty ones, and more would not compile.
constexpr std::array<std::string_view, 29> kProtectedFonts = {
    "ARIAL",          "CALIBRI",           "CAMBRIA",           "CONSOLAS",           "COURIER NEW",
    "GEORGIA",        "MARLETT",           "SEGOE MDL2 ASSETS", "SEGOE UI",           "SEGOE UI EMOJI",
    "SEGOE UI HISTORIC", "SEGOE UI SYMBOL", "SEGOE FLUENT ICONS", "SEGOE PRINT",       "SEGOE SCRIPT",
    "SEGOE UI VARIABLE", "TAHOMA",         "TIMES NEW ROMAN",   "VERDANA",            "EBRIMA",
    "GADUGI",         "LEELAWADEE UI",     "MALGUN GOTHIC",     "MICROSOFT JHENGHEI UI", "MICROSOFT YAHEI UI",
    "MYANMAR TEXT",   "NIRMALA UI",        "SIMSUN",            "YU GOTHIC UI"};

// The cast to unsigned char matters: std::tolower is undefined for negative values other than EOF,
// and bytes above 127 are negative where char is signed.
std::string Lower(std::string aText) {
  for (char& c : aText)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return aText;
}

// The canonical folder of a file (the path as given when it cannot be resolved).
fs::path CanonicalFolder(const std::string& aFile) {
  std::error_code ec;
  fs::path folder = fs::weakly_canonical(fs::path(aFile).parent_path(), ec);
  return ec ? fs::path(aFile).parent_path() : folder;
}

// Resolved in the same way as CanonicalFolder, so that comparing the two also works when one path
// goes through a symbolic link.
fs::path CanonicalFontsFolder() {
  std::error_code ec;
  fs::path folder = fs::weakly_canonical(platform::FontsDir(), ec);
  return ec ? platform::FontsDir() : folder;
}

// Compares whole path components, so /a/fonts/x lies inside /a/fonts and /a/fonts2 does not. A
// folder counts as inside itself. Both arguments should be canonical, since links are not resolved
// here.
bool IsInside(const fs::path& aFolder, const fs::path& aRoot) {
  const auto mismatch = std::mismatch(aRoot.begin(), aRoot.end(), aFolder.begin(), aFolder.end());
  return mismatch.first == aRoot.end();
}

// The files of a (possibly paired) path.
std::vector<std::string> FilesOf(const std::string& aPath) {
  // The result has one entry or two, so callers may take the first without a check. Both halves of
  // a pair are returned because each is a file of its own that has to be checked and deleted.
  std::string first, second;
  if (SplitPairedPath(aPath, first, second))
    return {first, second};
  return {aPath};
}

// The operations that put files into the fonts folder, or take them away,
// together with the registry values that name them.
bool PairsFilesWithValues(TFontOperation aOperation) {
  return aOperation == foInstall || aOperation == foInstallSmart || aOperation == foUninstall ||
         aOperation == foRegistryFix;
}

} // namespace

// State of one wait for the session client, shared by RunRemote, the answer callback and
// Terminate. It is held through shared_ptr, so a callback that arrives after the wait was given up
// still writes to live memory. Lock guards Done and Result.
struct TFontOperatorJob::TRemoteWait {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Done = false;
  bool Result = false;
};

bool TFontOperatorJob::IsSystemProtected(const std::string& aFontName) {
  const std::string up = TDBResPathSQL::AsciiUpper(aFontName);
  return std::find(kProtectedFonts.begin(), kProtectedFonts.end(), up) != kProtectedFonts.end();
}

// The job takes its own reference to the request, so the caller may drop theirs once the job is
// queued. The job data follows in BeforeExecute, when the worker that runs the job is known.
TFontOperatorJob::TFontOperatorJob(TFontOperator& aOperator, TFontOperatorRequest& aRequest)
    : fOperator(&aOperator), fChangeList(std::make_unique<TChangeNotificationList>()),
      fRequest(TFontOperatorRequestRef::Share(&aRequest)), fWorkQueue(std::make_unique<TFontOperatorWorkQueue>()) {
  LogText("Creating job");
}

TFontOperatorJob::~TFontOperatorJob() {
  LogText("Freeing job");
  // A job freed without having run (the operator stopped) still answers.
  fRequest->Ready(fErrorQueue, true);
  // The error queue refers to items of the work queue, so it is emptied before their owner is
  // destroyed.
  fErrorQueue.Clear();
  fWorkQueue.reset();
}

// The worker id picks the job data that belongs to this worker; at() raises for an id outside the
// list. Clear drops what the previous job left there before Execute reads from it.
void TFontOperatorJob::BeforeExecute(int aWorkerId) {
  fJobData = fOperator->Pool().JobDataList().at(static_cast<size_t>(aWorkerId)).get();
  fJobData->Clear();
}

void TFontOperatorJob::Terminate() {
  // Set before the wait is looked up: a RunRemote that starts later finds the flag when it first
  // tests its condition and returns without sleeping.
  fTerminated = true;
  std::shared_ptr<TRemoteWait> wait;
  {
    std::lock_guard guard(fWaitLock);
    // Copied out under fWaitLock, which is released before the wait's own lock is taken; the two
    // locks are not nested, here or in RunRemote.
    wait = fWait;
  }
  if (wait) {
    // Notifying under the lock closes the gap between the waiter's test of fTerminated and its
    // going to sleep; without it the wake-up could be lost and the job would wait out its full
    // time limit.
    std::lock_guard guard(wait->Lock);
    wait->Changed.notify_all();
  }
}

// Supplies the name of an install copy, and of a group copy when the catalogue has no file name
// for the collection. A font "Foo" of type 4 becomes "Foo.ttc", and of type 3 "Foo.otf". The type
// comes from the prepared row, so the item must have been prepared.
std::string TFontOperatorJob::BuildFontFileName(const TFontOperatorWorkQueueItem& aItem) {
  // The extensions of the catalogue's font types: OpenType with TrueType
  // outlines keeps "ttf", OpenType collections are "ttc" or "otc".
  std::string extension;
  switch (aItem.fTypeLmx) {
    case 1:
    case 2: extension = "ttf"; break;
    case 3: extension = "otf"; break;
    case 4:
    case 6: extension = "ttc"; break;
    case 5: extension = "pfm"; break;
    case 7: extension = "otc"; break;
    default: break;
  }
  return SanitizeFileName(aItem.fFontName) + "." + extension;
}

// ------------------------------------------------------------------ frame

void TFontOperatorJob::Execute(int /*aWorkerId*/) {
  LogText("+ Begin execute of job");
  TExceptionHandler::StoreInfo("TFontOperatorJob.Execute Operation", FontOperationReportName(fRequest->Operation()));
  // Read once per job; RunRemote uses it as the bound of its session waits.
  fSessionTimeout = fOperator->SessionTimeout();
  bool aborted = false;
  // The system font folders' mirror names no file that this job puts into
  // the fonts folder or takes from it, not even for the moment between the
  // file and its registry value; the keys are in step before the answer.
  std::optional<platform::FontRegistryMirrorHold> mirrorHold;
  if (PairsFilesWithValues(fRequest->Operation()) && fJobData->fFontStatusMonitor)
    mirrorHold.emplace(fJobData->fFontStatusMonitor->RegistryMirror());
  try {
    ConvertRequest();
    // Terminate may have come during conversion; nothing is prepared or changed for a job that is
    // ending.
    if (fTerminated) {
      aborted = true;
    } else {
      // The requester's own Fonts key; the service's requests use the
      // reporting session's user.
      fJobData->fRegistryCache->SetUserSID(fRequest->Peer().Known ? fRequest->Peer().User : std::string());
      // The user is set first, because the refresh has to know whose Fonts key to read.
      fJobData->fRegistryCache->Update();
      PrepareWorkQueue();
      LogText("Resetting status: AbsoluteCount: %d   PrepFail: %d", {fWorkQueue->GetAbsoluteCount(), fPrepFailCount});
      // Comes after preparation, because the total and the number of failed preparations are known
      // only then.
      fJobData->fOperatorStatus->Reset(fWorkQueue->GetAbsoluteCount(), fPrepFailCount,
                                       static_cast<int32_t>(fRequest->Operation()), fOperationId);
      PerformWorkQueue();
      aborted = fTerminated;
    }
  } catch (const std::exception& e) {
    // An error ends the job but not its answer: Ready still runs below, with aborted set and the
    // failures gathered so far.
    LogError("Font operation ended by an error: %s", {std::string(e.what())});
    aborted = true;
  }
  // The hold lives outside the try block, so an error does not release it early. Resetting an
  // empty hold does nothing.
  mirrorHold.reset();
  fRequest->Ready(fErrorQueue, aborted);
  // A range test on the enumeration: it counts on the ignore and delete operations being declared
  // next to each other, from foIgnoreFromGW to foDeleteSelResRec. The broadcast also goes out for
  // an aborted job, which may have changed part of the library.
  if (fRequest->Operation() >= foIgnoreFromGW && fRequest->Operation() <= foDeleteSelResRec)
    fJobData->fChangeNotifier->BroadcastLibraryChange();
  LogText("- End execute of job");
}

void TFontOperatorJob::ConvertRequest() {
  // Turns what the request names into items. Font ids, names, groups and collections yield little
  // more than a font id, which PrepareWorkQueue fills in later; registry issues and failed
  // resources are read from their own rows here and skip that preparation.
  LogText("+ Converting request to work queue");
  TFontOperatorRequest& request = *fRequest;
  const TFontOperation operation = request.Operation();
  const auto add = [&](int32_t aFontId) -> TFontOperatorWorkQueueItem& {
    return fWorkQueue->Add(std::make_unique<TFontOperatorWorkQueueItem>(aFontId, operation));
  };
  TCardinalList& ids = request.ItemIds();
  switch (request.ItemType()) {
    case itFontIds:
      for (uint32_t id : ids)
        add(static_cast<int32_t>(id));
      break;
    case itFontNames: {
      TMREWSSection section(*fJobData->fDBSync, TMREWSAction::acRead, 20, 30);
      for (const std::string& name : request.ItemNames()) {
        TDBQuery& query = *fJobData->fSelFontByPostName;
        // The prepared statements live in the job data and are used again and again, so a use
        // starts with Reset to drop earlier bindings and results.
        query.Reset();
        auto rs = fJobData->fDBConn->NewResultSet();
        if (!query.BindText(std::string_view(name)) || !query.Execute(rs.get()))
          RaiseError("Failed to execute query: %s", {fJobData->fDBConn->GetLastError()});
        TDBRow* row = nullptr;
        // A name missing from the catalogue still becomes an item, with id -1 and the name kept,
        // so that its failure can be reported under the name the requester sent.
        const int32_t id = rs->FetchRow(row) ? static_cast<int32_t>(RowInt(*row, 0)) : -1;
        TFontOperatorWorkQueueItem& item = add(id);
        if (id == -1) {
          item.fFontName = name;
          LogText("Got request to install font \"%s\", but cannot find it in the database!", {name});
        }
      }
      break;
    }
    case itGroupIds: {
      if (ids.size() > 1)
        RaiseError("Installing multiple groups by id at once has some consequences I have not protected in code, so "
                   "it's not supported for now");
      // Ids are unsigned in the request, so a negative group arrives wrapped: 4294967289 becomes
      // -7 here. From 1 up the query for the group itself is used; -7 selects the recursive query,
      // bound to 7. An empty list makes at() raise, which ends the job as an error.
      const int32_t group = static_cast<int32_t>(ids.at(0));
      TDBQuery& query = group >= 1 ? *fJobData->fSelGroupFonts : *fJobData->fSelGroupFontsRecursive;
      TMREWSSection section(*fJobData->fDBSync, TMREWSAction::acRead, 20, 30);
      query.Reset();
      auto rs = fJobData->fDBConn->NewResultSet();
      if (!query.BindInteger(group >= 1 ? group : -group) || !query.Execute(rs.get()))
        RaiseError("Failed to execute query: %s", {fJobData->fDBConn->GetLastError()});
      TDBRow* row = nullptr;
      while (rs->FetchRow(row))
        add(static_cast<int32_t>(RowInt(*row, 0)));
      break;
    }
    case itGroupNames: RaiseError("Installing groups by name is not supported yet");
    case itRegIssueIds:
    case itResErrIds: {
      const bool issues = request.ItemType() == itRegIssueIds;
      TMREWSSection section(*fJobData->fDBSync, TMREWSAction::acRead, 20, 30);
      for (uint32_t id : ids) {
        // One bad id does not sink the others: an error while reading a row is logged and that
        // item is left out of the queue.
        try {
          // The operation follows from the item type and not from the request, and no font id is
          // known, hence -1.
          auto item = std::make_unique<TFontOperatorWorkQueueItem>(-1, issues ? foRegistryFix : foRemoveErrRes);
          TDBQuery& query = issues ? *fJobData->fSelRegIssueInfo : *fJobData->fSelResErrorInfo;
          query.Reset();
          auto rs = fJobData->fDBConn->NewResultSet();
          if (!query.BindInteger(static_cast<int32_t>(id)) || !query.Execute(rs.get()))
            RaiseError("Failed to execute query: %s", {fJobData->fDBConn->GetLastError()});
          TDBRow* row = nullptr;
          if (rs->FetchRow(row)) {
            if (issues)
              item->GetDataFromRegFixRow(*row);
            else
              item->GetDataFromResErrorRow(*row);
          } else {
            // The row is gone, so there is nothing left to repair or remove; the later checks
            // count the item as a success without touching anything.
            item->fStatus = ifsSucceeded;
          }
          fWorkQueue->Add(std::move(item));
        } catch (const Exception& e) {
          LogError("Skipping item %d: %s", {id, e.Message()});
        }
      }
      break;
    }
    case itCollectionIds: {
      TMREWSSection section(*fJobData->fDBSync, TMREWSAction::acRead, 10, 10);
      for (uint32_t id : ids) {
        // Ids from 2147483648 up turn negative in the cast and are skipped.
        if (static_cast<int32_t>(id) < 0)
          continue;
        auto rs = fJobData->fDBConn->NewResultSet();
        if (!fJobData->fDBConn->Query("SELECT id FROM fonts WHERE collection_id=%u LIMIT 1", {id}, rs.get()))
          RaiseError("Query failed: %s", {fJobData->fDBConn->GetLastError()});
        TDBRow* row = nullptr;
        // One font stands for the whole collection: preparing it reads the rows of the other faces
        // too.
        if (rs->FetchRow(row))
          add(static_cast<int32_t>(RowInt(*row, 0)));
      }
      break;
    }
    case itGroupAndFonts:
    case itGroupsAndFonts: {
      // The fonts come first and the group ids last. With two groups, ids 11, 12, 5, 9 give fonts
      // 11 and 12, both with fExtraId 5 (the source group) and fExtraId2 9 (the target). With one
      // group, 11, 12, 5 give the same fonts with fExtraId 5. A list too short for one font and
      // its groups adds nothing.
      const std::size_t groups = request.ItemType() == itGroupAndFonts ? 1 : 2;
      if (ids.size() < groups + 1)
        break;
      const std::size_t fonts = ids.size() - groups;
      for (std::size_t i = 0; i < fonts; ++i) {
        TFontOperatorWorkQueueItem& item = add(static_cast<int32_t>(ids[i]));
        item.fExtraId = static_cast<int32_t>(ids[fonts]);
        if (groups == 2)
          item.fExtraId2 = static_cast<int32_t>(ids[fonts + 1]);
      }
      break;
    }
    default: RaiseError("Unknown itemtype in FontOperationRequest");
  }
  LogText("- Request converted \"%d\" items in workqueue", {fWorkQueue->Count()});
}

void TFontOperatorJob::PrepareWorkQueue() {
  // The read section is held over the whole preparation, so the items are filled from one state of
  // the catalogue.
  TMREWSSection section(*fJobData->fDBSync, TMREWSAction::acRead, 127, 5);
  LogText("  + PrepareWorkQueue");
  if (fTerminated)
    return;
  // Chosen by the request's operation, not the item's; InstallSmartStep relies on this when it
  // switches the request to foUninstall and prepares a second queue.
  switch (fRequest->Operation()) {
    case foInstall:
    case foInstallSmart:
    case foLoad: DoPrepareStdFontOpWorkQueue(*fJobData->fSelInstallInfo); break;
    case foUninstall: DoPrepareStdFontOpWorkQueue(*fJobData->fSelUninstallInfo); break;
    case foIgnoreFromGW:
    case foDeleteFromFS:
    case foDeleteFromGW:
    case foDeleteFromAll:
    case foDeleteSelRes:
    case foDeleteSelResRec:
    case foMoveFonts:
    case foMoveFontsRec:
    case foCopyFonts: DoPrepareStdFontOpWorkQueue(*fJobData->fSelDeleteInfo); break;
    case foRegistryFix:
    case foRemoveErrRes: break;  // filled at conversion
    default: RaiseError("Invalid operation .. ?\?!?");
  }
  LogText("  - PrepareWorkQueue");
}

// Decides whether an install needs a fresh copy in the fonts folder. With no cache entry of that
// name, or with this very font loaded but not installed, it does; installed and loaded, it does
// not. For a font of that name with another id, or this font installed but not loaded,
// foInstallSmart makes a copy and a plain install does not. A false answer does not settle the
// result, as CanFontInstall looks at the cache again.
bool TFontOperatorJob::MustCopyToFontsFolder(const TFontOperatorWorkQueueItem& aItem) const {
  if (aItem.fFontId == -1)
    return false;
  const TActiveCacheItem* entry = fJobData->fActiveCache->InCache(aItem.fFontName);
  if (!entry)
    return true;
  if (entry->FontId == aItem.fFontId) {
    if (entry->Loaded() && !entry->Installed())
      return true;
    if (entry->Loaded() && entry->Installed())
      return false;
  }
  return aItem.fOperation == foInstallSmart;
}

void TFontOperatorJob::DoPrepareStdFontOpWorkQueue(TDBQuery& aStatement) {
  LogText("  + DoPrepareStdFontOpWorkQueue");
  TDBResultSet& rs = *fJobData->fSharedRes;
  for (std::size_t index = 0; index < fWorkQueue->Count() && !fTerminated; ++index) {
    TFontOperatorWorkQueueItem& item = fWorkQueue->Items(index);
    // Faces already folded into an earlier collection item have a parent and need no query; items
    // whose status was settled before are left as they are.
    if (item.fParent || item.fStatus != ifsProcessing)
      continue;
    rs.Clear();
    aStatement.Reset();
    if (!aStatement.BindInteger(item.fFontId) || !aStatement.Execute(&rs))
      RaiseError("GetFontInfo: Query failed: %s", {fJobData->fDBConn->GetLastError()});
    // The query knows no such font: for an uninstall that means nothing is left to do, for the
    // rest it is a failure.
    if (rs.NumRows() == 0) {
      LogText(" --- FAIL --- TFontInstaller.GetFontInfo DUNNO ?????");
      item.fStatus = item.fOperation == foUninstall ? ifsSucceeded : ifsNotAvailable;
      continue;
    }
    if (rs.NumRows() == 1) {
      const TDBRow& row = *rs.Row(0);
      item.GetDataFromInstallRow(row);
      if (item.IsType1() && !item.fAbsolutePath.empty()) {
        // A Type 1 font needs its outline file as well, joined as "metrics|outline". Column 9
        // holds the outline path; when it is null, only a .dat file can be completed, by turning
        // the letter a at index 14 of its name into b: 12345678901234a.dat is paired with
        // 12345678901234b.dat. The size test keeps the index inside short names.
        if (row.FieldByIndex(9)->IsNull()) {
          const fs::path metrics(item.fAbsolutePath);
          if (Lower(metrics.extension().string()) != ".dat") {
            LogText(" --- FAIL --- TFontInstaller.GetFontInfo A PFM resource without a PFB %s - %s",
                    {item.fFontName, item.fAbsolutePath});
            item.fStatus = ifsNotAvailable;
            ++fPrepFailCount;
            continue;
          }
          std::string name = metrics.filename().string();
          if (name.size() > 14 && name[14] == 'a')
            name[14] = 'b';
          item.fAbsolutePath += "|" + (metrics.parent_path() / name).string();
        } else {
          item.fAbsolutePath += "|" + RowText(row, 9);
        }
      }
    } else {
      std::vector<std::string> names;
      // More than one row means a collection, whose rows describe its faces. Where
      // GetDataFromRowTTC answers false, a later item with that font id gets this one as parent,
      // so the shared file is handled once. The search starts behind the current item, so an item
      // cannot become its own parent.
      for (int r = 0; r < rs.NumRows(); ++r) {
        const TDBRow& row = *rs.Row(r);
        item.fTypeLmx = static_cast<int32_t>(RowInt(row, 2));
        if (!item.GetDataFromRowTTC(row)) {
          TFontOperatorWorkQueueItem* member = nullptr;
          if (fWorkQueue->FindItemByFontId(static_cast<int32_t>(RowInt(row, 0)), index + 1, member))
            member->fParent = &item;
        }
        names.push_back(RowText(row, 4));
      }
      // Every kind of collection is named by all its faces.
      if (item.fTypeLmx == 4 || item.fTypeLmx == 6 || item.fTypeLmx == 7) {
        // Faces named Foo and Foo Bold give "Foo & Foo Bold".
        item.fNewRegistryName.clear();
        for (const std::string& name : names)
          item.fNewRegistryName += (item.fNewRegistryName.empty() ? "" : " & ") + name;
      } else {
        item.fNewRegistryName = names.back();
      }
    }
    item.fOldRegistryPath = item.fAbsolutePath;
    if (item.fOperation == foInstall || item.fOperation == foInstallSmart) {
      if (MustCopyToFontsFolder(item)) {
        TResourceData data = fJobData->fResourceManager->GetResPathByCollectionId(
            *fJobData->fDBConn, item.fCollectionId, TSystemUtils::FontsFolderEx() + "/", BuildFontFileName(item),
            false);
        if (data.State == rsSaved) {
          // The copy now lies in the fonts folder, so it has to go again if the install fails.
          // fifResFromVault tells MarkFontActive that the new file has no resource row yet; until
          // InsertVaultResource adds one, the resource id is -1.
          item.fToPerformFlags.Include(fifDeleteFromDiskIfInstallFails);
          item.fPerformedFlags.Include(fifResFromVault);
          item.fResourceId = -1;
          item.fAbsolutePath = data.AbsolutePath;
        } else {
          if (data.State == rsBlobs)
            LogText(" --- FAIL --- TFontOperatorJob.DoPrepareStdFontOpWorkQueue GetResPathByCollectionId for %s gave "
                    "blobs %s",
                    {item.fFontName, data.AbsolutePath});
          // Blobs are no file that an install could register, so they are released and the item is
          // given up.
          data.FreeBlobs();
          item.fStatus = ifsNotAvailable;
          ++fPrepFailCount;
        }
      } else {
        // No copy is needed, so preparation regards the item as done. CanFontInstall still turns
        // it into a failure when another font holds the name.
        item.fStatus = ifsSucceeded;
      }
    } else if (item.fOperation == foLoad) {
      // A load takes the file the resource manager can offer. rsSaved needs a resource row like an
      // install copy; rsResource is a file with a row already, whose id is taken over; rsCached
      // changes the path and keeps the resource id the item had. Other states fail the item.
      TResourceData data = fJobData->fResourceManager->GetTempResPathByCollectionId(*fJobData->fDBConn,
                                                                                   item.fCollectionId);
      switch (data.State) {
        case rsCached: item.fAbsolutePath = data.AbsolutePath; break;
        case rsSaved:
          item.fAbsolutePath = data.AbsolutePath;
          item.fPerformedFlags.Include(fifResFromVault);
          break;
        case rsResource:
          item.fAbsolutePath = data.AbsolutePath;
          item.fResourceId = data.ResourceId;
          break;
        default:
          data.FreeBlobs();
          item.fStatus = ifsNotAvailable;
          ++fPrepFailCount;
          break;
      }
    }
    // From here on the new path names the file the job works with, while the old path keeps what
    // the catalogue gave. For an uninstall the two are equal.
    item.fNewRegistryPath = item.fAbsolutePath;
  }
  rs.Clear();
  LogText("  - DoPrepareStdFontOpWorkQueue");
}

// Runs the registry part of an operation before the part that needs the session, and sends
// feedback in between, so the requester hears of early failures before a wait that can last as
// long as the session timeout.
void TFontOperatorJob::PerformWorkQueue() {
  fHaveDBLock = false;
  SendFeedback();
  try {
    switch (fRequest->Operation()) {
      case foInstall:
        InstallStep();
        SendFeedback();
        LoadStep();
        break;
      case foInstallSmart:
        InstallSmartStep();
        SendFeedback();
        LoadStep();
        break;
      case foLoad: LoadStep(); break;
      // The values go first and the session unloads afterwards; the files are deleted in
      // UnloadStep, once the client has let go of the fonts.
      case foUninstall:
        UninstallStep();
        SendFeedback();
        UnloadStep();
        break;
      case foRegistryFix:
        RegistryFixStep();
        SendFeedback();
        UnloadStep();
        break;
      case foIgnoreFromGW:
      case foDeleteFromFS:
      case foDeleteFromGW:
      case foDeleteFromAll:
      case foDeleteSelRes:
      case foDeleteSelResRec: DeleteStep(); break;
      case foMoveFonts:
      case foMoveFontsRec:
      case foCopyFonts: MoveCopyStep(); break;
      case foRemoveErrRes: RemoveErrResStep(); break;
      default: RaiseError("Unknown Operation");
    }
  } catch (...) {
    // Work finished before the error is kept: its rows are committed and the write section ends
    // before the error travels on to Execute.
    FinishWorkQueue();
    throw;
  }
  FinishWorkQueue();
}

void TFontOperatorJob::FinishWorkQueue() {
  if (fHaveDBLock) {
    fHaveDBLock = false;
    // The commit and the rollback may raise as well as answer false: either
    // way the write section ends here, once.
    std::string failure;
    try {
      if (!fJobData->fDBConn->Commit())
        failure = fJobData->fDBConn->GetLastError();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    const bool committed = failure.empty();
    // Before the write section ends: a crossmatch that sees this operation's
    // rows knows the session's dump held is older than the operation.
    if (committed && fJobData->fFontStatusMonitor && fJobData->fOperatorStatus->Succeeded() > 0)
      fJobData->fFontStatusMonitor->Loaded().OperationEnded(fOperationId);
    if (!committed) {
      try {
        // SQLite may have rolled back by itself when the commit failed, and a rollback without an
        // open transaction is an error, hence the test.
        if (fJobData->fDBConn->Transacting())
          fJobData->fDBConn->Rollback();
      } catch (const std::exception& e) {
        LogError("Rolling back the operation's changes failed: %s", {std::string(e.what())});
      }
    }
    fJobData->fDBSync->EndWrite();
    TChangeNotifier& notifier = *fJobData->fChangeNotifier;
    // The broadcasts follow the end of the write section, so a listener that reads the catalogue
    // in response does not have to wait for this job.
    if (fChangeList->Count() > 0)
      notifier.BroadcastUserDataChange(*fChangeList);
    const TFontOperation operation = fRequest->Operation();
    if (operation != foRegistryFix && operation != foRemoveErrRes)
      notifier.BroadcastActiveChange();
    if (operation >= foIgnoreFromGW && operation <= foDeleteSelResRec)
      notifier.BroadcastGroupChange(static_cast<uint32_t>(-1), 0);
    TChangeNotificationList resources;
    resources.Add(0).SetResources();
    notifier.BroadcastUserDataChange(resources);
    // Raised last, when the write section has ended and the listeners have been told. The final
    // feedback is skipped then, and Execute answers the request as aborted.
    if (!committed)
      RaiseError("Commit failed: %s", {failure});
  }
  SendFeedback();
}

// Steps call this right before they write, so a job that changes nothing takes no write section
// and FinishWorkQueue sends no broadcasts for it. Further calls return at once, which puts the
// rows of the whole job into one transaction.
void TFontOperatorJob::BeginDBWrite() {
  if (fHaveDBLock)
    return;
  fJobData->fDBSync->BeginWrite(30, 30);
  // A begin that fails may raise as well as answer false: the write section
  // ends either way.
  std::string failure;
  try {
    if (!fJobData->fDBConn->BeginTransaction())
      failure = fJobData->fDBConn->GetLastError();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    fJobData->fDBSync->EndWrite();
    RaiseError("Failed to begin a transaction: %s", {failure});
  }
  // Set once both the section and the transaction are open, so FinishWorkQueue does not commit or
  // end what was not begun.
  fHaveDBLock = true;
}

void TFontOperatorJob::AddSucceeded(int32_t aAmount) { fJobData->fOperatorStatus->AddSucceeded(aAmount); }

void TFontOperatorJob::SetLastFont(const std::string& aName, uint32_t aIcon) {
  fJobData->fOperatorStatus->SetLastFont(aName, aIcon);
}

// Records a failure in one go: status, error queue, failure count and last font. The queue keeps a
// pointer to the item and the request is answered from that queue at the end, so the item has to
// live until then. A collection counts with its faces.
void TFontOperatorJob::MarkFontOpFailed(TFontOperatorWorkQueueItem& aItem, uint32_t aStatus) {
  aItem.fStatus = aStatus;
  fErrorQueue.Add(aItem);
  fJobData->fOperatorStatus->AddFailed(aItem.FontCount());
  SetLastFont(aItem.fFontName, static_cast<uint32_t>(aItem.fTypeLmx));
  TExceptionHandler::StoreInfo(std::string("TFontOperatorJob.MarkFontOpFailed ") +
                                   std::string(WorkItemStatusText(aStatus)),
                               aItem.fFontName);
  LogText("Font operation failed for font \"%s\"", {aItem.fFontName});
}

// Adds no failure to the operator status: failed preparations are handed to it as a number when
// Execute resets it.
void TFontOperatorJob::MarkFontOpPrepareFailed(TFontOperatorWorkQueueItem& aItem) {
  fErrorQueue.Add(aItem);
  SetLastFont(aItem.fFontName, static_cast<uint32_t>(aItem.fTypeLmx));
  TExceptionHandler::StoreInfo(std::string("TFontOperatorJob.MarkFontOpPrepareFailed ") +
                                   std::string(WorkItemStatusText(aItem.fStatus)),
                               aItem.fFontName);
  LogText("Font operation prepared failed for font \"%s\"", {aItem.fFontName});
}

// Relies on the numeric order of the status values: those from ifsInstallFailed up are failures,
// and those below, such as ifsProcessing and ifsSucceeded, pass. A true answer therefore does not
// mean that work is left; callers test for ifsSucceeded where it matters.
bool TFontOperatorJob::PrepareCheck(TFontOperatorWorkQueueItem& aItem) {
  if (aItem.fStatus < ifsInstallFailed)
    return true;
  // Each failed item is reported once, however many steps look at it.
  if (std::find(fErrorQueue.List().begin(), fErrorQueue.List().end(), &aItem) == fErrorQueue.List().end())
    MarkFontOpPrepareFailed(aItem);
  return false;
}

void TFontOperatorJob::SendFeedback() {
  if (!fRequest->OnFeedback() || fErrorQueue.Count() <= fFeedbackOffset)
    return;
  LogText("SendFeedback: There is feedback to be sent. %d items", {fErrorQueue.Count() - fFeedbackOffset});
  // This queue does not own its items, since they stay with the job. With three failures reported
  // before and five in the list, entries 3 and 4 are sent and the offset becomes 5.
  TFontOperatorWorkQueue items(false);
  for (std::size_t i = fFeedbackOffset; i < fErrorQueue.Count(); ++i)
    items.Add(fErrorQueue.Items(i));
  // Moved on before the handler runs, so a handler that raises does not cause the same items to be
  // sent twice.
  fFeedbackOffset = fErrorQueue.Count();
  fRequest->OnFeedback()(*fRequest, items);
}

bool TFontOperatorJob::DeleteFileRetry(const std::string& aPath) {
  std::error_code ec;
  // A file that is not there counts as deleted. symlink_status looks at the link itself, so a link
  // whose target is missing is still found and removed.
  if (!fs::exists(fs::symlink_status(aPath, ec)))
    return true;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (platform::DeleteFileW(aPath) == platform::ERROR_SUCCESS)
      return true;
    LogText("Failed %d! to delete file! \"%s\" because: %s", {attempt, aPath, std::string(std::strerror(errno))});
  }
  return false;
}

// --------------------------------------------------------- registry steps

void TFontOperatorJob::AddToActiveCache(TFontOperatorWorkQueueItem& aItem, uint8_t aStatus) {
  // Entries go in before the session has confirmed anything, so a later item of the same job with
  // the same name or id is judged against this one. The faces take the type of the collection and
  // keep their own version and name.
  TFontOperatorActiveCache& cache = *fJobData->fActiveCache;
  cache.Add(aItem.fFontId, static_cast<uint32_t>(aItem.fTypeLmx), static_cast<uint32_t>(aItem.fVersion),
            aItem.fFontName, aStatus);
  for (const auto& sub : aItem.fSubItems)
    cache.Add(sub->fFontId, static_cast<uint32_t>(aItem.fTypeLmx), static_cast<uint32_t>(sub->fVersion), sub->fName,
              aStatus);
  aItem.fPerformedFlags.Include(fifAddToCache);
}

// An uninstalled font can pass here twice, after its registry values are removed and again before
// the unload; Del ignores an id that is no longer listed.
void TFontOperatorJob::RemoveFromActiveCache(TFontOperatorWorkQueueItem& aItem) {
  TFontOperatorActiveCache& cache = *fJobData->fActiveCache;
  cache.Del(aItem.fFontId);
  for (const auto& sub : aItem.fSubItems)
    cache.Del(sub->fFontId);
  aItem.fPerformedFlags.Include(fifDelFromCache);
}

void TFontOperatorJob::DeleteInstallCopy(TFontOperatorWorkQueueItem& aItem) {
  // On Linux the file alone installs a font: a failed install takes away the
  // copy it put into the fonts folder.
  if (!aItem.fToPerformFlags.Has(fifDeleteFromDiskIfInstallFails) || !aItem.fPerformedFlags.Has(fifResFromVault))
    return;
  // Files are deleted only where their real folder is the fonts folder, so a path that leads
  // elsewhere is left alone.
  for (const std::string& file : FilesOf(aItem.fNewRegistryPath))
    if (CanonicalFolder(file) == CanonicalFontsFolder())
      DeleteFileRetry(file);
  // Clearing both flags turns a second call into a no-op and keeps a resource row from being added
  // for a file that is gone.
  aItem.fToPerformFlags.Exclude(fifDeleteFromDiskIfInstallFails);
  aItem.fPerformedFlags.Exclude(fifResFromVault);
}

void TFontOperatorJob::InstallStep() {
  for (std::size_t i = 0; i < fWorkQueue->Count() && !fTerminated; ++i) {
    TFontOperatorWorkQueueItem& item = fWorkQueue->Items(i);
    if (item.fParent)
      continue;
    if (CanFontInstall(item)) {
      if (item.IsType1())
        InstallType1(item);
      else
        InstallTTF(item);
    } else if (item.fToPerformFlags.Has(fifDeleteFromDiskIfInstallFails)) {
      // The copy was made during preparation, before this check; a refused install takes it away
      // again.
      DeleteInstallCopy(item);
    }
  }
}

// Compares the font with the active cache by name and sets fToPerformFlags accordingly. True means
// that a registry value has to be written; false covers failures as well as fonts that need no
// value.
bool TFontOperatorJob::CanFontInstall(TFontOperatorWorkQueueItem& aItem) {
  if (!PrepareCheck(aItem))
    return false;
  if (aItem.fFontId == -1) {
    MarkFontOpFailed(aItem, ifsNotFound);
    return false;
  }
  const TActiveCacheItem* entry = fJobData->fActiveCache->InCache(aItem.fFontName);
  if (!entry) {
    LogText("CanFontInstall(%s) = Install + Load ", {aItem.fFontName});
    // The assignment replaces the whole flag set, so the duty to delete the copy on failure is put
    // back when the file came from the vault.
    aItem.fToPerformFlags = {fifAddToRegistry, fifLoad};
    if (aItem.fPerformedFlags.Has(fifResFromVault))
      aItem.fToPerformFlags.Include(fifDeleteFromDiskIfInstallFails);
    return aItem.fStatus == ifsProcessing;
  }
  if (entry->FontId == aItem.fFontId) {
    if (entry->Installed() && !entry->Loaded()) {
      LogText("CanFontInstall(%s) = Load ", {aItem.fFontName});
      aItem.fToPerformFlags = {fifLoad};
      return false;
    }
    if (entry->Loaded() && !entry->Installed()) {
      LogText("CanFontInstall(%s) = isInstall ", {aItem.fFontName});
      aItem.fToPerformFlags = {fifAddToRegistry, fifLoad, fifUnload};
      if (aItem.fPerformedFlags.Has(fifResFromVault))
        aItem.fToPerformFlags.Include(fifDeleteFromDiskIfInstallFails);
      return aItem.fStatus == ifsProcessing;
    }
    LogText("CanFontInstall(%s) = isSucceeded ", {aItem.fFontName});
    // Installed and loaded already: the request is met, and the item counts as done with its
    // faces.
    aItem.fStatus = ifsSucceeded;
    AddSucceeded(aItem.FontCount());
    return false;
  }
  // Another font already uses this name; the status tells whether it is installed or merely
  // loaded.
  MarkFontOpFailed(aItem, entry->Installed() ? ifsSimilarInstalled : ifsSimilarLoaded);
  return false;
}

// aLog has to be a format with one %s, which receives the error text.
void TFontOperatorJob::InstallFailed(TFontOperatorWorkQueueItem& aItem, const char* aLog, const std::string& aError) {
  LogText(aLog, {aError});
  // Reported like every other failure: in the feedback and the result.
  MarkFontOpFailed(aItem, ifsInstallFailed);
  DeleteInstallCopy(aItem);
}

void TFontOperatorJob::InstallTTF(TFontOperatorWorkQueueItem& aItem) {
  LogText("Installing TTF \"%s\"", {aItem.fFontName});
  try {
    // A machine-wide value holds the path without the fonts folder; UninstallTTF records its data
    // in the same form for a restore.
    const std::string data = TSystemUtils::ExcludeFontsFolder(aItem.fNewRegistryPath);
    std::string name = AppendTrueTypeSuffix(aItem.fNewRegistryName);
    fJobData->fRegistryCache->GetUniqueTTFKeyName(name);
    // The name was passed by reference to be made unique. The final form is stored before the
    // write, because RollbackRegistry deletes the value by it.
    aItem.fNewRegistryName = name;
    fJobData->fRegistryCache->AddTTF(name, data);
    // Set once the value is written, so that RollbackRegistry removes a value only when this item
    // added it.
    aItem.fPerformedFlags.Include(fifAddToRegistry);
  } catch (const std::exception& e) {
    InstallFailed(aItem, " --- FAIL --- TFontInstaller.InstallTTF WriteString failed??? %s", e.what());
    return;
  }
  AddToActiveCache(aItem, asInstalled | asLoaded);
  // With fifLoad set the item stays in ifsProcessing, and LoadStep finishes it.
  if (!aItem.fToPerformFlags.Has(fifLoad)) {
    aItem.fStatus = ifsSucceeded;
    AddSucceeded(1);
  }
}

void TFontOperatorJob::InstallType1(TFontOperatorWorkQueueItem& aItem) {
  LogText("Installing Type1 %s", {aItem.fFontName});
  try {
    std::string name = aItem.fFontName;
    // Hyphens become blanks for the value name, so Foo-Bold is registered as "Foo Bold". Unlike
    // TrueType, the data written below is the full paired path, not shortened by the fonts folder.
    std::replace(name.begin(), name.end(), '-', ' ');
    fJobData->fRegistryCache->GetUniqueType1KeyName(name);
    aItem.fNewRegistryName = name;
    fJobData->fRegistryCache->AddType1(name, aItem.fNewRegistryPath);
    aItem.fPerformedFlags.Include(fifAddToRegistry);
  } catch (const std::exception& e) {
    InstallFailed(aItem, " --- FAIL --- TFontInstaller.InstallType1 WriteMultiString failed??? %s", e.what());
    return;
  }
  AddToActiveCache(aItem, asInstalled | asLoaded);
  if (!aItem.fToPerformFlags.Has(fifLoad)) {
    aItem.fStatus = ifsSucceeded;
    AddSucceeded(1);
  }
}

// Clears the way for the install: fonts of the same name but another id are gathered into a list
// of their own and uninstalled before InstallStep runs.
void TFontOperatorJob::InstallSmartStep() {
  auto uninstall = std::make_unique<TFontOperatorWorkQueue>();
  for (std::size_t i = 0; i < fWorkQueue->Count(); ++i) {
    TFontOperatorWorkQueueItem& item = fWorkQueue->Items(i);
    if (item.fParent || !PrepareCheck(item))
      continue;
    if (item.fFontId == -1) {
      MarkFontOpFailed(item, ifsNotFound);
      continue;
    }
    const TActiveCacheItem* entry = fJobData->fActiveCache->InCache(item.fFontName);
    // A rival is uninstalled when it has a catalogue id, is not itself part of this request and is
    // not on the list yet, so two items with the same name do not queue it twice. Entries with id
    // -1 have no catalogue row to work from.
    if (entry && entry->FontId != item.fFontId && entry->FontId != -1 && !fWorkQueue->Contains(entry->FontId) &&
        !uninstall->Contains(entry->FontId)) {
      auto other = std::make_unique<TFontOperatorWorkQueueItem>(entry->FontId, foUninstall);
      other->fFontName = item.fFontName;
      uninstall->Add(std::move(other));
    }
  }
  if (uninstall->Count() > 0) {
    // The uninstall list runs as an uninstall of its own; its items live
    // until the job ends, for the error queue that may refer to them.
    fRequest->SetOperation(foUninstall);
    // The steps work on fWorkQueue and on the request's operation, so both are switched for the
    // uninstall and switched back afterwards, also when an error passes through; InstallStep and
    // LoadStep would otherwise see the wrong list.
    std::swap(fWorkQueue, uninstall);
    try {
      PrepareWorkQueue();
      UninstallStep();
      SendFeedback();
      UnloadStep();
    } catch (...) {
      std::swap(fWorkQueue, uninstall);
      fRequest->SetOperation(foInstallSmart);
      throw;
    }
    std::swap(fWorkQueue, uninstall);
    fRequest->SetOperation(foInstallSmart);
    fSmartUninstalls.push_back(std::move(uninstall));
  }
  // Runs even when an uninstall failed. CanFontInstall checks the cache anew and refuses a font
  // whose rival is still listed.
  InstallStep();
}

void TFontOperatorJob::UninstallStep() {
  LogText("BeginOperationUninstall with %d items", {fWorkQueue->Count()});
  for (std::size_t i = 0; i < fWorkQueue->Count() && !fTerminated; ++i) {
    TFontOperatorWorkQueueItem& item = fWorkQueue->Items(i);
    if (item.fParent || !CanFontUninstall(item))
      continue;
    if (item.IsType1())
      UninstallType1(item, false);
    else
      UninstallTTF(item, false);
  }
}

bool TFontOperatorJob::CanFontUninstall(TFontOperatorWorkQueueItem& aItem) {
  if (!PrepareCheck(aItem))
    return false;
  if (aItem.fStatus == ifsSucceeded) {
    AddSucceeded(1);
    return false;
  }
  if (IsSystemProtected(aItem.fFontName)) {
    MarkFontOpFailed(aItem, ifsSysProtected);
    return false;
  }
  // Fonts of a system font folder the suite does not keep stay installed.
  const fs::path fontsFolder = CanonicalFontsFolder();
  for (const std::string& file : FilesOf(aItem.fNewRegistryPath)) {
    const fs::path folder = CanonicalFolder(file);
    for (const fs::path& system : platform::SystemFontFolders()) {
      std::error_code ec;
      const fs::path root = fs::weakly_canonical(system, ec);
      // Refuses a file under a system font root, unless that root is the fonts folder or lies
      // within it. With the fonts folder at /a/fonts, a file in /b/fonts/x is refused for the root
      // /b/fonts, while a root /a/fonts/sub does not stand in the way. Roots that cannot be
      // resolved are passed over.
      if (!ec && root != fontsFolder && !IsInside(root, fontsFolder) && IsInside(folder, root)) {
        MarkFontOpFailed(aItem, ifsDeleteAccessDenied);
        return false;
      }
    }
  }
  // fifUnload leaves the item open after the registry part, so UnloadStep has the session unload
  // it and then finishes it.
  aItem.fToPerformFlags.Include(fifDelFromRegistryByFile);
  aItem.fToPerformFlags.Include(fifUnload);
  return true;
}

// Removes the values of a font either by value name, for registry repairs that ask for it, or by
// the file they point to, as an uninstall does. Both ways handle the machine list and the user
// list, and record what they removed so that RollbackRegistry can write it back.
void TFontOperatorJob::UninstallTTF(TFontOperatorWorkQueueItem& aItem, bool aByName) {
  TFontRegistryCache& registry = *fJobData->fRegistryCache;
  try {
    if (aByName) {
      LogText("Uninstalling TTF by name %s", {aItem.fOldRegistryName});
      // Looked up before the deletes, because the data is needed for a restore and would no longer
      // be in the lists afterwards.
      const int machine = registry.ListTTF().IndexOfKey(aItem.fOldRegistryName);
      const int user = registry.ListTTFUser().IndexOfKey(aItem.fOldRegistryName);
      if (machine >= 0)
        aItem.fRemovedValues.push_back({TRemovedRegistryValue::rvMachineFonts, "", aItem.fOldRegistryName,
                                        registry.ListTTF().Data(static_cast<std::size_t>(machine))});
      registry.DeleteTTFByName(aItem.fOldRegistryName);
      if (user >= 0)
        aItem.fRemovedValues.push_back({TRemovedRegistryValue::rvUserFonts, "", aItem.fOldRegistryName,
                                        registry.ListTTFUser().Data(static_cast<std::size_t>(user))});
      registry.DeleteTTFUserByName(aItem.fOldRegistryName);
      aItem.fPerformedFlags.Include(fifDelFromRegistryByName);
    } else {
      LogText("Uninstalling TTF by value %s", {aItem.fNewRegistryPath});
      bool found = false;
      const bool inFontsFolder = CanonicalFolder(aItem.fNewRegistryPath) == CanonicalFontsFolder();
      fKeyList.clear();
      registry.GetKeysTTF(aItem.fNewRegistryPath, fKeyList);
      // The list holds pointers to key objects; copies are taken so that the loop does not depend
      // on those objects while the deletes change the cache.
      std::vector<TKeyObject> keys;
      for (TKeyObject* key : fKeyList)
        keys.push_back(*key);
      for (const TKeyObject& key : keys) {
        // Only a file whose folder really is the fonts folder is deleted.
        if (inFontsFolder)
          aItem.fToPerformFlags.Include(fifDeleteFromDisk);
        registry.DeleteTTF(key);
        // Recorded after the delete, so a rollback writes back just the values that really went.
        // Machine data is kept without the fonts folder; the user values below keep the full path.
        aItem.fRemovedValues.push_back(
            {TRemovedRegistryValue::rvMachineFonts, key.fSubKey, key.fKey, TSystemUtils::ExcludeFontsFolder(
                                                                               aItem.fNewRegistryPath)});
        aItem.fPerformedFlags.Include(fifDelFromRegistryByFile);
        aItem.fOldRegistryName = key.fKey;
        aItem.fOldRegistryPath = aItem.fNewRegistryPath;
        found = true;
      }
      fKeyList.clear();
      registry.GetKeysTTFUser(aItem.fNewRegistryPath, fKeyList);
      keys.clear();
      for (TKeyObject* key : fKeyList)
        keys.push_back(*key);
      fKeyList.clear();
      for (const TKeyObject& key : keys) {
        // A flag of its own for the user's values: UnloadStep deletes files for fifDeleteFromDisk
        // and not for this one.
        aItem.fToPerformFlags.Include(fifDeleteFromDiskUser);
        registry.DeleteTTFUser(key);
        aItem.fRemovedValues.push_back(
            {TRemovedRegistryValue::rvUserFonts, key.fSubKey, key.fKey, aItem.fNewRegistryPath});
        aItem.fPerformedFlags.Include(fifDelFromRegistryByFile);
        aItem.fOldRegistryName = key.fKey;
        aItem.fOldRegistryPath = aItem.fNewRegistryPath;
        found = true;
      }
      // A file without a value is no failure: the item stays in ifsProcessing, and when fifUnload
      // is set UnloadStep still unloads it and marks it uninstalled.
      if (!found) {
        LogText(" --- WARN --- TFontInstaller.UninstallTTF Key not found! <%s>", {aItem.fNewRegistryPath});
        return;
      }
    }
  } catch (const std::exception& e) {
    LogText(" --- FAIL --- TFontInstaller.UninstallTTF Reg stuff failed!!! %s", {std::string(e.what())});
    // Values removed before the error go back; the item is reported.
    RollbackRegistry(aItem);
    MarkFontOpFailed(aItem, ifsUninstallFailed);
    return;
  }
  RemoveFromActiveCache(aItem);
  if (!aItem.fToPerformFlags.Has(fifUnload)) {
    aItem.fStatus = ifsSucceeded;
    AddSucceeded(1);
  }
}

void TFontOperatorJob::UninstallType1(TFontOperatorWorkQueueItem& aItem, bool aByName) {
  TFontRegistryCache& registry = *fJobData->fRegistryCache;
  try {
    if (aByName) {
      LogText("Uninstalling Type1 by name %s", {aItem.fOldRegistryName});
      const int index = registry.ListType1().IndexOfKey(aItem.fOldRegistryName);
      if (index >= 0)
        aItem.fRemovedValues.push_back({TRemovedRegistryValue::rvType1, "", aItem.fOldRegistryName,
                                        registry.ListType1().Data(static_cast<std::size_t>(index))});
      registry.DeleteType1(aItem.fOldRegistryName);
      aItem.fPerformedFlags.Include(fifDelFromRegistryByName);
    } else {
      LogText("Uninstalling Type1 by value %s", {aItem.fNewRegistryPath});
      fKeyList.clear();
      registry.GetKeysType1(aItem.fNewRegistryPath, fKeyList);
      std::vector<TKeyObject> keys;
      for (TKeyObject* key : fKeyList)
        keys.push_back(*key);
      fKeyList.clear();
      // No value names the pair; as with TrueType, the item is left open and not failed.
      if (keys.empty())
        return;
      // Both files of the pair must lie in the fonts folder before the item is marked for deletion
      // from disk.
      bool inFontsFolder = true;
      for (const std::string& file : FilesOf(aItem.fNewRegistryPath))
        inFontsFolder = inFontsFolder && CanonicalFolder(file) == CanonicalFontsFolder();
      for (const TKeyObject& key : keys) {
        if (inFontsFolder)
          aItem.fToPerformFlags.Include(fifDeleteFromDisk);
        registry.DeleteType1(key.fKey);
        aItem.fRemovedValues.push_back({TRemovedRegistryValue::rvType1, "", key.fKey, aItem.fNewRegistryPath});
        aItem.fPerformedFlags.Include(fifDelFromRegistryByFile);
        aItem.fOldRegistryName = key.fKey;
        aItem.fOldRegistryPath = aItem.fNewRegistryPath;
      }
    }
  } catch (const std::exception& e) {
    LogText(" --- FAIL --- TFontInstaller.UninstallType1 Reg stuff failed!!! %s", {std::string(e.what())});
    RollbackRegistry(aItem);
    MarkFontOpFailed(aItem, ifsUninstallFailed);
    return;
  }
  RemoveFromActiveCache(aItem);
  if (!aItem.fToPerformFlags.Has(fifUnload)) {
    aItem.fStatus = ifsSucceeded;
    AddSucceeded(1);
  }
}

// Undoes what the item did to the registry, guided by the performed flags and the list of removed
// values, and takes away the install copy. It runs after errors, so its own errors are logged and
// not raised, and the caller can go on with the remaining items.
void TFontOperatorJob::RollbackRegistry(TFontOperatorWorkQueueItem& aItem) {
  LogText("Rolling back registry for %s", {aItem.fFontName});
  TFontRegistryCache& registry = *fJobData->fRegistryCache;
  try {
    if (aItem.fPerformedFlags.Has(fifAddToRegistry)) {
      if (aItem.IsType1())
        registry.DeleteType1(aItem.fNewRegistryName);
      else
        registry.DeleteTTFByName(aItem.fNewRegistryName);
      aItem.fPerformedFlags.Exclude(fifAddToRegistry);
    }
    // Every removed value goes back into its own hive and sub key.
    for (const TRemovedRegistryValue& value : aItem.fRemovedValues) {
      if (value.Kind == TRemovedRegistryValue::rvType1)
        registry.AddType1(value.Name, value.Data);
      else
        registry.RestoreTTF(value.Kind == TRemovedRegistryValue::rvUserFonts, value.SubKey, value.Name, value.Data);
    }
    // Emptied so that a second rollback of the same item does not add the values again.
    aItem.fRemovedValues.clear();
    aItem.fPerformedFlags.Exclude(fifDelFromRegistryByName);
    aItem.fPerformedFlags.Exclude(fifDelFromRegistryByFile);
  } catch (const std::exception& e) {
    LogError("Rolling back registry for %s failed: %s", {aItem.fFontName, std::string(e.what())});
  }
  // Outside the try block: the copy goes even when the registry could not be put back.
  DeleteInstallCopy(aItem);
}

void TFontOperatorJob::DeleteUninstalledFiles(TFontOperatorWorkQueueItem& aItem) {
  for (const std::string& file : FilesOf(aItem.fNewRegistryPath)) {
    if (CanonicalFolder(file) != CanonicalFontsFolder())
      continue;
    if (!DeleteFileRetry(file))
      LogText("--- WARN --- Failed to delete file \"%s\" because : %s", {file, std::string(std::strerror(errno))});
  }
  // MarkFontUninstalled reads this flag to mark the resource rows as unavailable.
  aItem.fPerformedFlags.Include(fifDeleteFromDisk);
  platform::UpdateFolderCache(TSystemUtils::FontsFolderEx());
}

void TFontOperatorJob::MarkFontUninstalled(TFontOperatorWorkQueueItem& aItem) {
  BeginDBWrite();
  // Runs the three updates for one face, notes the change for the listeners and counts one
  // success, so an item with two further faces counts three.
  const auto unmark = [&](int32_t aFontId) {
    for (TDBQuery* query :
         {fJobData->fUpdMarkUninstalled.get(), fJobData->fUpdMarkUnloadedA.get(), fJobData->fUpdMarkUnloadedB.get()}) {
      query->Reset();
      if (!query->BindInteger(aFontId) || !query->Execute())
        RaiseError("Query failed! %s", {fJobData->fDBConn->GetLastError()});
    }
    fChangeList->Add(aFontId).SetInstalledLoaded(false, false);
    AddSucceeded(1);
  };
  unmark(aItem.fFontId);
  // The one argument fills both placeholders, so the update reaches the main row and its child
  // rows, such as the outline file of a Type 1 pair.
  if (aItem.fPerformedFlags.Has(fifDeleteFromDisk) &&
      !fJobData->fDBConn->Query("UPDATE resources SET available = \"N\" WHERE id = %0:d or parent_id = %0:d",
                                {aItem.fResourceId}))
    RaiseError("Query failed! %s", {fJobData->fDBConn->GetLastError()});
  for (const auto& sub : aItem.fSubItems)
    unmark(sub->fFontId);
  aItem.fStatus = ifsSucceeded;
  SetLastFont(aItem.fFontName, static_cast<uint32_t>(aItem.fTypeLmx));
}

void TFontOperatorJob::RegistryFixStep() {
  LogText("  + BeginRegistryFixOp");
  for (std::size_t i = 0; i < fWorkQueue->Count() && !fTerminated; ++i) {
    TFontOperatorWorkQueueItem& item = fWorkQueue->Items(i);
    if (CanFixRegistryIssue(item))
      FixRegistryIssue(item);
  }
  LogText("  - BeginRegistryFixOp");
}

bool TFontOperatorJob::CanFixRegistryIssue(TFontOperatorWorkQueueItem& aItem) {
  if (!PrepareCheck(aItem))
    return false;
  if (aItem.fStatus == ifsSucceeded) {
    AddSucceeded(1);
    return false;
  }
  // A paired path marks a Type 1 font; the type is set so that FixRegistryIssue takes the Type 1
  // branch.
  if (aItem.fOldRegistryPath.find('|') != std::string::npos)
    aItem.fTypeLmx = 5;
  // The issue type decides what goes: 0, 1, 3, 4 and 5 remove the value by its name, 2 removes
  // values by file. Type 4 also unloads the font, and type 3 does so when no font row uses the
  // resource. Items with fifUnload are finished by UnloadStep, the others by FixRegistryIssue.
  switch (aItem.fRegIssueType) {
    case 0:
      aItem.fToPerformFlags.Include(fifDelFromRegistryByName);
      aItem.fToPerformFlags.Include(fifDeleteFromDisk);
      return true;
    case 1:
    case 5: aItem.fToPerformFlags.Include(fifDelFromRegistryByName); return true;
    case 2: aItem.fToPerformFlags.Include(fifDelFromRegistryByFile); return true;
    case 3: {
      aItem.fToPerformFlags.Include(fifDelFromRegistryByName);
      auto rs = fJobData->fDBConn->NewResultSet();
      if (!fJobData->fDBConn->Query("SELECT 1 FROM fonts WHERE resource_id = %d", {aItem.fResourceId}, rs.get()))
        RaiseError("Query failed: %s", {fJobData->fDBConn->GetLastError()});
      if (rs->NumRows() == 0)
        aItem.fToPerformFlags.Include(fifUnload);
      return true;
    }
    case 4:
      aItem.fToPerformFlags.Include(fifDelFromRegistryByName);
      aItem.fToPerformFlags.Include(fifUnload);
      return true;
    default: MarkFontOpFailed(aItem, ifsNotAvailable); return false;
  }
}

void TFontOperatorJob::FixRegistryIssue(TFontOperatorWorkQueueItem& aItem) {
  if (aItem.fToPerformFlags.Has(fifDelFromRegistryByName)) {
    if (aItem.IsType1())
      UninstallType1(aItem, true);
    else
      UninstallTTF(aItem, true);
  }
  if (aItem.fToPerformFlags.Has(fifDelFromRegistryByFile)) {
    if (aItem.IsType1())
      UninstallType1(aItem, false);
    else
      UninstallTTF(aItem, false);
  }
  // The uninstall has already reported the failure; the issue row stays, so the repair can be
  // requested again.
  if (aItem.Failed())
    return;
  // Without an unload the repair is complete; otherwise the row waits until the session has
  // answered in UnloadStep.
  if (!aItem.fToPerformFlags.Has(fifUnload))
    RemoveRegistryIssue(aItem);
}

// fExtraId holds the id of the issue row. The installed and loaded marks of the resource go with
// it, except for active_loaded rows whose origin is not 0.
void TFontOperatorJob::RemoveRegistryIssue(TFontOperatorWorkQueueItem& aItem) {
  BeginDBWrite();
  TDBConnection& conn = *fJobData->fDBConn;
  if (!conn.Query("DELETE FROM registry_fixer_issues WHERE id = %d", {aItem.fExtraId}) ||
      !conn.Query("DELETE from active_installed WHERE resource_id=%d", {aItem.fResourceId}) ||
      !conn.Query("DELETE from active_loaded WHERE origin = 0 AND resource_id=%d", {aItem.fResourceId}))
    RaiseError("Query failed: %s", {conn.GetLastError()});
  aItem.fStatus = ifsSucceeded;
  AddSucceeded(1);
  SetLastFont(aItem.fFontName, 0);
}

// ------------------------------------- delete, ignore, move, copy steps

TFontOperatorWorkQueue& TFontOperatorJob::NewRemoteList() {
  // The lists own their items and are kept by the job, because failed entries are put into the
  // error queue and must outlive the step that created them.
  fRemoteLists.push_back(std::make_unique<TFontOperatorWorkQueue>(true));
  return *fRemoteLists.back();
}

const TActiveCacheItem* TFontOperatorJob::ActiveEntry(const TFontOperatorWorkQueueItem& aItem) const {
  // A collection is active when any of its fonts is: deleting the file of
  // one face deletes the others' too.
  if (const TActiveCacheItem* entry = fJobData->fActiveCache->InCache(aItem.fFontId))
    return entry;
  for (const auto& sub : aItem.fSubItems)
    if (const TActiveCacheItem* entry = fJobData->fActiveCache->InCache(sub->fFontId))
      return entry;
  return nullptr;
}

// Tells whether the active resource lies in the folder of the group or, with aRecursive, of one of
// its subgroups too. The tree is stored as nested intervals: a group with tree_l 4 and tree_r 9
// contains the groups whose tree_l lies from 4 to 9, itself included. The resource id is part of
// the test, so another copy of the collection in the group does not count.
bool TFontOperatorJob::IsActiveInGroup(int32_t aGroupId, int32_t aCollectionId, bool aRecursive, int32_t aResourceId) {
  auto rs = fJobData->fDBConn->NewResultSet();
  const bool ok =
      aRecursive
          ? fJobData->fDBConn->Query("SELECT T2.*, T3.* FROM groups AS T1, groups AS T2, resources AS T3 WHERE "
                                     "T1.id=%d AND T2.tree_l BETWEEN T1.tree_l and T1.tree_r AND "
                                     "T3.file_path_id=T2.resource_paths_id AND T3.collection_id=%d AND T3.id=%d",
                                     {aGroupId, aCollectionId, aResourceId}, rs.get())
          : fJobData->fDBConn->Query("SELECT T1.id FROM groups AS T1, resources AS T2 WHERE T1.id=%d AND "
                                     "T2.file_path_id=T1.resource_paths_id AND T2.collection_id=%d AND T2.id=%d",
                                     {aGroupId, aCollectionId, aResourceId}, rs.get());
  if (!ok)
    RaiseError("Query failed: %s", {fJobData->fDBConn->GetLastError()});
  return rs->NumRows() > 0;
}

bool TFontOperatorJob::CanFontDelete(TFontOperatorWorkQueueItem& aItem, bool aRecursive) {
  if (!PrepareCheck(aItem))
    return false;
  const TFontOperation operation = aItem.fOperation;
  // Removes the catalogue entry and leaves the files in place, so the font may be active here.
  if (operation == foDeleteFromGW) {
    aItem.fToPerformFlags.Include(fifDeleteCollectionFromDB);
    return true;
  }
  const bool groupOperation = operation == foDeleteSelRes || operation == foDeleteSelResRec;
  if (const TActiveCacheItem* entry = ActiveEntry(aItem)) {
    // The active copy lies outside the selected group, so the files in the group can go without
    // touching the one in use.
    if (groupOperation && !IsActiveInGroup(aItem.fExtraId, aItem.fCollectionId, aRecursive, entry->Resource)) {
      aItem.fToPerformFlags.Include(fifDeleteFromDisk);
      return true;
    }
    MarkFontOpFailed(aItem, ifsDeleteStillActive);
    return false;
  }
  switch (operation) {
    case foIgnoreFromGW: aItem.fToPerformFlags.Include(fifAddToIgnoreList); break;
    case foDeleteFromAll:
      aItem.fToPerformFlags.Include(fifDeleteCollectionFromDB);
      aItem.fToPerformFlags.Include(fifDeleteFromDisk);
      break;
    // Covers foDeleteFromFS and the two group operations, which delete files and keep the fonts in
    // the catalogue.
    default: aItem.fToPerformFlags.Include(fifDeleteFromDisk); break;
  }
  return true;
}

bool TFontOperatorJob::CanFontMove(TFontOperatorWorkQueueItem& aItem, bool aRecursive) {
  if (!PrepareCheck(aItem))
    return false;
  // The same rule as for group deletes: an active font is refused only when the copy in use lies
  // in the source group, since its file would be deleted there.
  if (const TActiveCacheItem* entry = ActiveEntry(aItem))
    if (IsActiveInGroup(aItem.fExtraId, aItem.fCollectionId, aRecursive, entry->Resource)) {
      MarkFontOpFailed(aItem, ifsDeleteStillActive);
      return false;
    }
  aItem.fToPerformFlags.Include(fifDeleteFromDisk);
  return true;
}

// Builds one item for one file, so the two halves of a pair succeed or fail on their own. The path
// doubles as the font name for reports. The resource id is 0 because DeleteStep removes the
// resources_error row with the item's id, and an id from the resources table could hit an
// unrelated row.
void TFontOperatorJob::AddRemoteDelete(TFontOperatorWorkQueueItem& aItem, const std::string& aPath,
                                       TFontOperatorWorkQueue& aRemoteList) {
  auto file = std::make_unique<TFontOperatorWorkQueueItem>(aItem.fFontId, aItem.fOperation);
  file->fFontName = aPath;
  file->fOldRegistryPath = aPath;
  file->fStatus = aItem.fStatus;
  file->fToPerformFlags = aItem.fToPerformFlags;
  file->fResourceId = 0;
  aRemoteList.Add(std::move(file));
}

void TFontOperatorJob::DeleteFontFiles(TFontOperatorWorkQueueItem& aItem, TFontOperatorWorkQueue& aRemoteList) {
  const TFontOperation operation = aItem.fOperation;
  TDBConnection& conn = *fJobData->fDBConn;
  if (aItem.fToPerformFlags.Has(fifDeleteFromDisk)) {
    // For these operations the query is narrowed to the group in fExtraId, with or without
    // subgroups; otherwise it covers the files of the whole collection.
    const bool groupOperation = operation == foDeleteSelRes || operation == foDeleteSelResRec ||
                                operation == foMoveFonts || operation == foMoveFontsRec;
    TDBQuery& query = !groupOperation ? *fJobData->fSelResByCollectionId
                      : operation == foDeleteSelRes || operation == foMoveFonts ? *fJobData->fSelResByGroupId
                                                                                : *fJobData->fSelResByGroupIdRecursive;
    auto rows = conn.NewResultSet();
    query.Reset();
    const bool bound = groupOperation ? query.BindInteger(aItem.fExtraId) && query.BindInteger(aItem.fCollectionId)
                                      : query.BindInteger(aItem.fCollectionId);
    if (!bound || !query.Execute(rows.get()))
      RaiseError("Failed to execute query: %s", {conn.GetLastError()});
    TDBRow* row = nullptr;
    while (rows->FetchRow(row)) {
      // The group queries and the collection query return the two paths in different columns; the
      // second path may be empty.
      const std::string first = RowText(*row, groupOperation ? 4 : 3);
      const std::string second = RowText(*row, groupOperation ? 6 : 8);
      if (groupOperation) {
        if (!conn.Query("UPDATE resources SET available=\"N\" WHERE collection_id=%d AND file_path_id=%d",
                        {aItem.fCollectionId, RowInt(*row, 7)}))
          RaiseError("Failed to execute query: %s", {conn.GetLastError()});
        // Taken from the row and not from fExtraId, since a recursive delete can meet the
        // collection in several groups and has to unlink it from the one at hand.
        const int64_t group = RowInt(*row, 0);
        const auto unlink = [&](int32_t aFontId) {
          if (!conn.Query("DELETE FROM groups_fonts WHERE group_id = %d AND font_id = %d", {group, aFontId}))
            RaiseError("Query error: %s", {conn.GetLastError()});
        };
        unlink(aItem.fFontId);
        for (const auto& sub : aItem.fSubItems)
          unlink(sub->fFontId);
      }
      // The service does not try network paths itself; the session client gets them, one item per
      // file.
      if (IsNetworkPath(first)) {
        AddRemoteDelete(aItem, first, aRemoteList);
        if (!second.empty())
          AddRemoteDelete(aItem, second, aRemoteList);
        continue;
      }
      // A local file that the service cannot delete gets a second chance through the session
      // client. Success is counted for the first file alone, so a pair deleted here is not counted
      // twice.
      if (DeleteFileRetry(first))
        AddSucceeded(aItem.FontCount());
      else
        AddRemoteDelete(aItem, first, aRemoteList);
      if (!second.empty() && !DeleteFileRetry(second))
        AddRemoteDelete(aItem, second, aRemoteList);
    }
    if (!groupOperation) {
      LogText("Marking font as ignored: ID: %d  Name: %s", {aItem.fFontId, aItem.fFontName});
      fJobData->fUpdMarkDeleted->Reset();
      if (!fJobData->fUpdMarkDeleted->BindInteger(aItem.fCollectionId) || !fJobData->fUpdMarkDeleted->Execute())
        RaiseError("Failed to execute query: %s", {conn.GetLastError()});
    }
    // Set even when files were handed on; a remote delete that fails is reported through its own
    // item.
    aItem.fStatus = ifsSucceeded;
    SetLastFont(aItem.fFontName, static_cast<uint32_t>(aItem.fTypeLmx));
  }
  if (aItem.fToPerformFlags.Has(fifAddToIgnoreList))
    MarkFontIgnored(aItem);
  // Comes last, because the query for the files above needs the resource rows that this removes.
  if (aItem.fToPerformFlags.Has(fifDeleteCollectionFromDB))
    DeleteCollectionFromDB(aItem);
}

void TFontOperatorJob::RemoveFontFromGroupsAndTags(int32_t aFontId) {
  // Both statements take the font id as their single parameter. The change list entry below lets
  // FinishWorkQueue tell the listeners that the font is no longer available.
  for (TDBQuery* query : {fJobData->fDelFromGroup.get(), fJobData->fDelTags.get()}) {
    query->Reset();
    if (!query->BindInteger(aFontId) || !query->Execute())
      RaiseError("Query Failed: %s FontId: %d", {fJobData->fDBConn->GetLastError(), aFontId});
  }
  fChangeList->Add(aFontId).SetAvailable(false);
}

void TFontOperatorJob::MarkFontIgnored(TFontOperatorWorkQueueItem& aItem) {
  // The ignore list works by collection, so the faces are taken out of groups and tags together.
  // No file is touched.
  LogText("Marking font as ignored: ID: %d  Name: %s", {aItem.fFontId, aItem.fFontName});
  TDBQuery& ignore = *fJobData->fInsIgnored;
  ignore.Reset();
  if (!ignore.BindInteger(aItem.fCollectionId) || !ignore.Execute())
    RaiseError("Query Failed: %s CollectionID: %d", {fJobData->fDBConn->GetLastError(), aItem.fCollectionId});
  // An ignored collection's fonts are unavailable until fonts_ignored's
  // delete trigger makes them available again.
  if (!fJobData->fDBConn->Query("UPDATE fonts SET available = 'N' WHERE collection_id = %d", {aItem.fCollectionId}))
    RaiseError("Query Failed: %s CollectionID: %d", {fJobData->fDBConn->GetLastError(), aItem.fCollectionId});
  RemoveFontFromGroupsAndTags(aItem.fFontId);
  for (const auto& sub : aItem.fSubItems)
    RemoveFontFromGroupsAndTags(sub->fFontId);
  aItem.fStatus = ifsSucceeded;
  AddSucceeded(aItem.FontCount());
  SetLastFont(aItem.fFontName, static_cast<uint32_t>(aItem.fTypeLmx));
}

void TFontOperatorJob::DeleteCollectionFromDB(TFontOperatorWorkQueueItem& aItem) {
  TDBConnection& conn = *fJobData->fDBConn;
  const auto run = [&](const char* aSQL) {
    if (!conn.Query(aSQL, {aItem.fCollectionId}))
      RaiseError("Query error: %s", {conn.GetLastError()});
  };
  run("DELETE FROM fonts_ignored WHERE collection_id = %d");
  run("DELETE FROM registry_fixer_issues WHERE collection_id = %d");
  run("DELETE FROM registry_fixer_data WHERE collection_id = %d");
  // The rows that hang on single faces go before the rows in resources and fonts that those faces
  // are built on.
  DeleteFontFromDB(aItem.fFontId);
  for (const auto& sub : aItem.fSubItems)
    DeleteFontFromDB(sub->fFontId);
  run("DELETE FROM resources WHERE collection_id = %d");
  run("DELETE FROM fonts WHERE collection_id = %d");
  if (fJobData->fFontStatusMonitor)
    fJobData->fFontStatusMonitor->Installed().DeleteCollection(aItem.fCollectionId);
  if (fJobData->fResourceManager)
    fJobData->fResourceManager->DeleteResource(aItem.fCollectionId);
}

void TFontOperatorJob::DeleteFontFromDB(int32_t aFontId) {
  RemoveFontFromGroupsAndTags(aFontId);
  TDBConnection& conn = *fJobData->fDBConn;
  // The tables are listed by hand; a new table with a font_id column has to be added here, or its
  // rows stay behind when a font is deleted.
  for (const char* sql :
       {"DELETE FROM features_fonts WHERE font_id = %d", "DELETE FROM fonts_userdata WHERE font_id = %d",
        "DELETE FROM fonts_foundries WHERE font_id = %d", "DELETE FROM fonts_data WHERE font_id = %d",
        "DELETE FROM active_loaded WHERE font_id = %d", "DELETE FROM active_installed WHERE font_id = %d"})
    if (!conn.Query(sql, {aFontId}))
      RaiseError("Query error: %s", {conn.GetLastError()});
}

void TFontOperatorJob::DeleteStep() {
  LogText("  + BeginDeleteOp");
  const TFontOperation operation = fRequest->Operation();
  TFontOperatorWorkQueue& remote = NewRemoteList();
  for (std::size_t i = 0; i < fWorkQueue->Count() && !fTerminated; ++i) {
    TFontOperatorWorkQueueItem& item = fWorkQueue->Items(i);
    if (item.fParent)
      continue;
    if (CanFontDelete(item, operation == foDeleteSelResRec)) {
      // Begun after the check, so a request whose items are all refused takes no write section.
      BeginDBWrite();
      DeleteFontFiles(item, remote);
    }
  }
  // Files the service could not delete itself go to the session client in one batch; feedback goes
  // out first, as that wait can be long.
  if (remote.Count() > 0 && !fTerminated) {
    SendFeedback();
    DeleteStep(remote);
  }
  // ConvertRequest gives the items of a group request the same fExtraId, so the first one names
  // the group for the whole queue.
  if ((operation == foDeleteSelRes || operation == foDeleteSelResRec) && fWorkQueue->Count() > 0)
    fJobData->fChangeNotifier->BroadcastGroupChange(static_cast<uint32_t>(fWorkQueue->Items(0).fExtraId), 0);
  LogText("  - BeginDeleteOp");
}

void TFontOperatorJob::MoveCopyStep() {
  LogText("  + BeginMoveCopyOp");
  const TFontOperation operation = fRequest->Operation();
  TFontOperatorWorkQueue& remote = NewRemoteList();
  for (std::size_t i = 0; i < fWorkQueue->Count() && !fTerminated; ++i) {
    TFontOperatorWorkQueueItem& item = fWorkQueue->Items(i);
    if (item.fParent)
      continue;
    // A copy leaves the source alone, so it does not matter whether the font is active.
    if (operation == foCopyFonts) {
      if (!PrepareCheck(item))
        continue;
      BeginDBWrite();
      CopyFontToGroup(item);
      continue;
    }
    if (!CanFontMove(item, operation == foMoveFontsRec))
      continue;
    BeginDBWrite();
    // The copy comes first: the source files go only when the copy was
    // saved and its resource row written.
    CopyFontToGroup(item);
    if (item.Failed()) {
      continue;
    }
    // The copy left the item in ifsSucceeded. Remote delete entries inherit the status, and the
    // DeleteStep that takes a list fails entries that come back with anything but ifsProcessing.
    item.fStatus = ifsProcessing;
    DeleteFontFiles(item, remote);
  }
  if (remote.Count() > 0 && !fTerminated) {
    SendFeedback();
    DeleteStep(remote);
  }
  if (fWorkQueue->Count() > 0)
    fJobData->fChangeNotifier->BroadcastGroupChange(static_cast<uint32_t>(fWorkQueue->Items(0).fExtraId),
                                                    static_cast<uint32_t>(fWorkQueue->Items(0).fExtraId2));
  LogText("  - BeginMoveCopyOp");
}

void TFontOperatorJob::CopyFontToGroup(TFontOperatorWorkQueueItem& aItem) {
  TDBConnection& conn = *fJobData->fDBConn;
  const bool move = aItem.fOperation != foCopyFonts;
  const uint32_t copyFailed = move ? ifsMoveUnknown : ifsCopyUnknown;
  auto rs = conn.NewResultSet();
  // The target is a group, but files need a folder; a group without a folder row cannot take a
  // copy, and the item fails as not found.
  if (!conn.Query("SELECT T1.id, T1.path FROM resource_paths AS T1, groups AS T2 WHERE T1.id = "
                  "T2.resource_paths_id AND T2.id = %d",
                  {aItem.fExtraId2}, rs.get()))
    RaiseError("Query failed: %s", {conn.GetLastError()});
  TDBRow* row = nullptr;
  if (!rs->FetchRow(row)) {
    MarkFontOpFailed(aItem, ifsNotFound);
    return;
  }
  const int64_t folderId = RowInt(*row, 0);
  const std::string folder = RowText(*row, 1);
  rs = conn.NewResultSet();
  // An available main row of the collection in the target folder means that the copy is already
  // there. parent_id -1 picks main rows and leaves out the second files of pairs.
  if (!conn.Query("SELECT file_full_name FROM resources WHERE file_path_id = %d AND collection_id = %d AND "
                  "available=\"Y\" AND parent_id=-1 LIMIT 1",
                  {folderId, aItem.fCollectionId}, rs.get()))
    RaiseError("Query failed: %s", {conn.GetLastError()});
  if (rs->NumRows() > 0) {
    MarkFontOpFailed(aItem, ifsAlreadyExists);
    return;
  }
  rs = conn.NewResultSet();
  // The copy keeps the file name of the collection's first resource; a name is built from the font
  // when there is none.
  if (!conn.Query("SELECT file_name, file_extension FROM resources WHERE collection_id = %d ORDER BY id LIMIT 1",
                  {aItem.fCollectionId}, rs.get()))
    RaiseError("Query failed: %s", {conn.GetLastError()});
  const std::string fileName =
      rs->FetchRow(row) ? RowText(*row, 0) + RowText(*row, 1) : BuildFontFileName(aItem);
  TResourceData data =
      fJobData->fResourceManager->GetResPathByCollectionId(conn, aItem.fCollectionId, folder, fileName, true);
  // With rsSaved the file is in place already; with rsBlobs the contents are in memory and the
  // session client has to write them.
  if (data.State != rsSaved && data.State != rsBlobs) {
    data.FreeBlobs();
    MarkFontOpFailed(aItem, ifsNotFound);
    return;
  }
  // Taken before data is handed to the save item, since the paths are needed afterwards for the
  // resource rows.
  const std::string path1 = data.Path1;
  const std::string path2 = data.Path2;
  if (data.State == rsBlobs) {
    // The session client gets a queue with one item of its own, so its answer does not alter the
    // status of aItem.
    TFontOperatorWorkQueue save(true);
    auto file = std::make_unique<TFontOperatorWorkQueueItem>(aItem.fFontId, aItem.fOperation);
    file->fFontName = aItem.fFontName;
    file->fStatus = aItem.fStatus;
    file->fToPerformFlags = TFontOperationFlags{fifSaveResource};
    file->SetResourceData(data);
    TFontOperatorWorkQueueItem& saved = save.Add(std::move(file));
    bool sent = false, terminated = false;
    const bool result = RunRemote(
        save,
        [](IFontLoaderInterface& aLoader, TFontOperatorWorkQueue& aQueue, uint64_t aSession, auto aReady) {
          return aLoader.QueueSave(aQueue, aSession, aReady);
        },
        sent, terminated);
    saved.fResourceData.FreeBlobs();
    // Only a save the session client reports done is a copy.
    if (!sent || !result || saved.fStatus != ifsProcessing) {
      LogText("The copy of \"%s\" was not saved", {aItem.fFontName});
      MarkFontOpFailed(aItem, copyFailed);
      return;
    }
  }
  // A move deletes the source next, so a copy that could not be entered in the catalogue has to
  // fail the item here.
  if (!RegisterCopiedResource(aItem, path1, path2)) {
    MarkFontOpFailed(aItem, copyFailed);
    return;
  }
  aItem.fStatus = ifsSucceeded;
  // A move is counted when its source files are deleted, so counting it here would count it twice.
  if (!move)
    AddSucceeded(aItem.FontCount());
  SetLastFont(aItem.fFontName, static_cast<uint32_t>(aItem.fTypeLmx));
}

// Records a saved copy: an existing main row of the collection serves as template, a pair also
// needs a child row as template, and the new rows get the folder of the target group. False means
// that the group or a template was missing, and nothing has been inserted by then.
bool TFontOperatorJob::RegisterCopiedResource(TFontOperatorWorkQueueItem& aItem, const std::string& aPath1,
                                              const std::string& aPath2) {
  TDBConnection& conn = *fJobData->fDBConn;
  auto rs = conn.NewResultSet();
  if (!conn.Query("SELECT resource_paths_id FROM groups WHERE id=%d", {aItem.fExtraId2}, rs.get()))
    RaiseError("Query error: %s", {conn.GetLastError()});
  TDBRow* row = nullptr;
  if (!rs->FetchRow(row))
    return false;
  const int64_t folderId = RowInt(*row, 0);
  constexpr const char* kResourceRow =
      "SELECT id, collection_id, signature1, signature2, signature3, file_name, file_extension, file_full_name, "
      "file_size, file_created, file_modified, touched FROM resources WHERE collection_id=%d AND parent_id=%d "
      "LIMIT 1";
  auto main = conn.NewResultSet();
  if (!conn.Query(kResourceRow, {aItem.fCollectionId, -1}, main.get()))
    RaiseError("Query error: %s", {conn.GetLastError()});
  TDBRow* mainRow = nullptr;
  if (!main->FetchRow(mainRow)) {
    LogText("Could not find resource!");
    return false;
  }
  auto child = conn.NewResultSet();
  TDBRow* childRow = nullptr;
  if (!aPath2.empty()) {
    if (!conn.Query(kResourceRow, {aItem.fCollectionId, RowInt(*mainRow, 0)}, child.get()))
      RaiseError("Query error: %s", {conn.GetLastError()});
    // Checked before the first insert, so a pair is not left with half of its rows.
    if (!child->FetchRow(childRow)) {
      LogText("Could not find PFB resource for PFM!");
      return false;
    }
  }
  auto insert = conn.NewQuery();
  if (!insert->Prepare(std::string_view(
          "INSERT INTO resources (collection_id, signature1, signature2, signature3, parent_id, file_name, "
          "file_extension, file_full_name, file_path_id, file_size, file_created, file_modified, available, cached, "
          "touched) VALUES (:collection_id, :signature1, :signature2, :signature3, :parent_id, :file_name, "
          ":file_extension, :file_full_name, :file_path_id, :file_size, 0, :file_modified, 'Y', 'N', :touched)")))
    RaiseError("Failed to prepare query: %s", {conn.GetLastError()});
  // Binds in the order of the named parameters. Signatures, size and times come from the template
  // row, by column position in kResourceRow, while the names come from the new path: /x/Foo.ttf
  // gives "Foo", ".ttf" and "FOO.TTF".
  const auto add = [&](const TDBRow& aRow, const std::string& aPath, int64_t aParent) {
    const fs::path file(aPath);
    const std::string name = file.stem().string();
    const std::string extension = file.extension().string();
    insert->Reset();
    if (!insert->BindInt64(RowInt(aRow, 1)) || !insert->BindText(std::string_view(RowText(aRow, 2))) ||
        !insert->BindInt64(RowInt(aRow, 3)) || !insert->BindInt64(RowInt(aRow, 4)) || !insert->BindInt64(aParent) ||
        !insert->BindText(std::string_view(name)) || !insert->BindText(std::string_view(extension)) ||
        !insert->BindText(std::string_view(TDBResPathSQL::AsciiUpper(name + extension))) ||
        !insert->BindInt64(folderId) || !insert->BindInt64(RowInt(aRow, 8)) || !insert->BindInt64(RowInt(aRow, 10)) ||
        !insert->BindInt64(RowInt(aRow, 11)) || !insert->Execute())
      RaiseError("Failed to prepare query: %s", {conn.GetLastError()});
    return conn.LastInsertID();
  };
  // The main row has parent -1, and the child row points to the id it has just been given, so the
  // main row goes first.
  const int64_t mainId = add(*mainRow, aPath1, -1);
  aItem.fResourceId = static_cast<int32_t>(mainId);
  if (childRow)
    add(*childRow, aPath2, mainId);
  const auto link = [&](int32_t aFontId) {
    // Deleted and inserted again so that the link exists once, also when the font was in the group
    // before.
    if (!conn.Query("DELETE FROM groups_fonts WHERE group_id = %d AND font_id = %d", {aItem.fExtraId2, aFontId}) ||
        !conn.Query("INSERT INTO groups_fonts (group_id, font_id) VALUES (%d, %d)", {aItem.fExtraId2, aFontId}))
      RaiseError("Query error: %s", {conn.GetLastError()});
  };
  link(aItem.fFontId);
  for (const auto& sub : aItem.fSubItems)
    link(sub->fFontId);
  return true;
}

// ------------------------------------------------- error-resource step

bool TFontOperatorJob::CanRemoveErrorResource(TFontOperatorWorkQueueItem& aItem) {
  if (aItem.fStatus == ifsSucceeded) {
    AddSucceeded(1);
    return false;
  }
  if (aItem.Failed()) {
    MarkFontOpPrepareFailed(aItem);
    return false;
  }
  aItem.fToPerformFlags.Include(fifDeleteFromDisk);
  aItem.fToPerformFlags.Include(fifDeleteResourceFromDB);
  return true;
}

// There are three outcomes. A network file is left untouched with its row; a file deleted here
// takes its row along and the item is done; a local file that cannot be deleted loses its row and
// stays in ifsProcessing. RemoveErrResStep hands the first and the last kind to the session
// client.
void TFontOperatorJob::RemoveErrorResource(TFontOperatorWorkQueueItem& aItem) {
  const std::string& path = aItem.fOldRegistryPath;
  if (IsNetworkPath(path))
    return;  // the session client deletes it
  if (DeleteFileRetry(path)) {
    fs::path file(path);
    // The outline file of a .pfm lies beside it under the same name and goes too. A failure there
    // does not fail the item.
    if (Lower(file.extension().string()) == ".pfm") {
      file.replace_extension(".pfb");
      DeleteFileRetry(file.string());
    }
    aItem.fPerformedFlags.Include(fifDeleteFromDisk);
    RemoveErrorResourceRow(aItem);
    return;
  }
  // The row goes; the file is left to the session client, and the item
  // counts as done only when that deleted it.
  BeginDBWrite();
  if (!fJobData->fDBConn->Query("DELETE FROM resources_error WHERE id = %d", {aItem.fResourceId}))
    RaiseError("Query failed: %s", {fJobData->fDBConn->GetLastError()});
}

void TFontOperatorJob::RemoveErrorResourceRow(TFontOperatorWorkQueueItem& aItem) {
  BeginDBWrite();
  if (!fJobData->fDBConn->Query("DELETE FROM resources_error WHERE id = %d", {aItem.fResourceId}))
    RaiseError("Query failed: %s", {fJobData->fDBConn->GetLastError()});
  aItem.fStatus = ifsSucceeded;
  AddSucceeded(1);
}

void TFontOperatorJob::RemoveErrResStep() {
  LogText("  + BeginRemoveErrResOp");
  TFontOperatorWorkQueue remote(false);
  for (std::size_t i = 0; i < fWorkQueue->Count() && !fTerminated; ++i) {
    TFontOperatorWorkQueueItem& item = fWorkQueue->Items(i);
    if (CanRemoveErrorResource(item))
      RemoveErrorResource(item);
  }
  SendFeedback();
  // Finished and failed items have another status by now, so what is still ifsProcessing has a
  // file left for the session client. The list borrows the items, which stay with fWorkQueue.
  for (TFontOperatorWorkQueueItem* item : fWorkQueue->List())
    if (item->fStatus == ifsProcessing && item->fToPerformFlags.Has(fifDeleteFromDisk))
      remote.Add(*item);
  if (remote.Count() > 0 && !fTerminated)
    DeleteStep(remote);
  LogText("  - BeginRemoveErrResOp");
}

// ---------------------------------------------------------- session steps

template <class F>
bool TFontOperatorJob::RunRemote(TFontOperatorWorkQueue& aQueue, F&& aSend, bool& aSent, bool& aTerminated) {
  // Sends a queue to the session client through aSend and waits for the answer. The result is true
  // only for an answer that reports success; aSent tells that the loader took the queue, and
  // aTerminated that the job was ended before an answer came. Without a loader interface the three
  // stay false.
  aSent = false;
  aTerminated = false;
  IFontLoaderInterface* loader = fJobData->fLoadInterface;
  if (!loader)
    return false;
  auto wait = std::make_shared<TRemoteWait>();
  {
    std::lock_guard guard(fWaitLock);
    // Published before the queue is sent, so that Terminate can find the wait and wake it from the
    // start.
    fWait = wait;
  }
  const uint64_t session = fRequest->Peer().Known ? fRequest->Peer().SessionId : kAnySession;
  // The callback owns a share of the wait and captures nothing of the job, so it may come late. It
  // may also come before aSend returns: no lock is held here, and Done is found set when the wait
  // begins.
  const uint32_t id = aSend(*loader, aQueue, session, [wait](bool aResult) {
    std::lock_guard guard(wait->Lock);
    wait->Done = true;
    wait->Result = aResult;
    wait->Changed.notify_all();
  });
  bool result = false;
  // An id of 0 means that the loader did not take the queue, so there is nothing to wait for or to
  // cancel.
  if (id != 0) {
    aSent = true;
    std::unique_lock lock(wait->Lock);
    // Bounded: a client that never answers counts as gone.
    wait->Changed.wait_for(lock, std::chrono::milliseconds(fSessionTimeout),
                           [&] { return wait->Done || fTerminated.load(); });
    if (!wait->Done) {
      // Unlocked around Cancel, because a callback that is just running needs the same lock and
      // the two could block each other. An answer may slip in meanwhile, so Done is read again
      // below.
      lock.unlock();
      loader->Cancel(id);  // no merge into the queue after this
      lock.lock();
    }
    result = wait->Done && wait->Result;
    aTerminated = !wait->Done && fTerminated.load();
  }
  std::lock_guard guard(fWaitLock);
  fWait.reset();
  return result;
}

bool TFontOperatorJob::CanFontLoad(TFontOperatorWorkQueueItem& aItem) {
  if (!PrepareCheck(aItem))
    return false;
  if (aItem.fFontId == -1) {
    MarkFontOpFailed(aItem, ifsNotFound);
    return false;
  }
  // A different font under the same name blocks the load; the cache lookup is by name, so the ids
  // tell the two apart.
  const TActiveCacheItem* entry = fJobData->fActiveCache->InCache(aItem.fFontName);
  if (entry && entry->FontId != aItem.fFontId) {
    MarkFontOpFailed(aItem, ifsSimilarLoaded);
    return false;
  }
  if (entry && entry->Loaded()) {
    LogText("CanFontLoad(%s) = isSucceeded ", {aItem.fFontName});
    aItem.fStatus = ifsSucceeded;
    AddSucceeded(entry->Installed() ? 1 : aItem.FontCount());
    return false;
  }
  LogText("CanFontLoad(%s) = isLoad ", {aItem.fFontName});
  aItem.fToPerformFlags.Include(fifLoad);
  return aItem.fStatus == ifsProcessing;
}

void TFontOperatorJob::LoadStep() {
  // True for a plain load; false when this is the second half of an install, whose items were
  // checked in InstallStep and carry fifLoad.
  const bool forLoad = fRequest->Operation() == foLoad;
  TFontOperatorWorkQueue list(false);
  for (std::size_t i = 0; i < fWorkQueue->Count() && !fTerminated; ++i) {
    TFontOperatorWorkQueueItem& item = fWorkQueue->Items(i);
    if (item.fParent)
      continue;
    if (forLoad ? CanFontLoad(item) : item.fStatus == ifsProcessing && item.fToPerformFlags.Has(fifLoad)) {
      // Entered right away, so that in a plain load a second item with the same name meets this
      // entry and is not sent as well.
      AddToActiveCache(item, asLoaded);
      list.Add(item);
    }
  }
  if (list.Count() == 0) {
    LogText("Load queue is empty!");
    return;
  }
  // Whatever is in the fonts folder now is what fontconfig's cache lists.
  if (!forLoad)
    platform::UpdateFolderCache(TSystemUtils::FontsFolderEx());
  bool sent = false, terminated = false;
  const bool result = RunRemote(
      list,
      [](IFontLoaderInterface& aLoader, TFontOperatorWorkQueue& aQueue, uint64_t aSession, auto aReady) {
        return aLoader.QueueLoad(aQueue, aSession, aReady);
      },
      sent, terminated);
  // The job is ending: the items stay in ifsProcessing and get no database rows, and Execute
  // reports the request as aborted.
  if (terminated)
    return;
  for (TFontOperatorWorkQueueItem* item : list.List()) {
    if (!result) {
      // Without a good answer the whole list fails. Values written by the install are taken back
      // together with its file copy, so a font that could not be loaded does not stay installed.
      RollbackRegistry(*item);
      MarkFontOpFailed(*item, ifsNoClientAvailable);
    } else if (item->fStatus != ifsProcessing) {
      // The client's verdict arrives in fStatus: a value other than ifsProcessing is the failure
      // code of this font, and the other items in the list are judged by their own.
      MarkFontOpFailed(*item, item->fStatus);
      RollbackRegistry(*item);
    } else {
      MarkFontActive(*item, forLoad);
    }
  }
  // The rollbacks may have deleted copies from the fonts folder, so fontconfig's cache is
  // refreshed a second time.
  if (!result || std::any_of(list.List().begin(), list.List().end(), [](auto* i) { return i->Failed(); }))
    platform::UpdateFolderCache(TSystemUtils::FontsFolderEx());
}

void TFontOperatorJob::UnloadStep() {
  TFontOperatorWorkQueue list(false);
  for (std::size_t i = 0; i < fWorkQueue->Count(); ++i) {
    TFontOperatorWorkQueueItem& item = fWorkQueue->Items(i);
    // Picks what the registry part left open; finished and failed items have another status by
    // now.
    if (item.fParent || item.fStatus != ifsProcessing || !item.fToPerformFlags.Has(fifUnload))
      continue;
    RemoveFromActiveCache(item);
    list.Add(item);
  }
  if (list.Count() == 0) {
    LogText("Unload queue is empty!");
    return;
  }
  bool sent = false, terminated = false;
  const bool result = RunRemote(
      list,
      [](IFontLoaderInterface& aLoader, TFontOperatorWorkQueue& aQueue, uint64_t aSession, auto aReady) {
        return aLoader.QueueUnload(aQueue, aSession, aReady);
      },
      sent, terminated);
  if (terminated)
    return;
  for (TFontOperatorWorkQueueItem* item : list.List()) {
    if (!result) {
      MarkFontOpFailed(*item, ifsNoClientAvailable);
    } else if (item->fStatus != ifsProcessing) {
      MarkFontOpFailed(*item, item->fStatus);
      RollbackRegistry(*item);
    } else {
      // Deleted only after the client confirmed the unload, so the file is not taken from under a
      // font the client still has loaded.
      if (item->fToPerformFlags.Has(fifDeleteFromDisk))
        DeleteUninstalledFiles(*item);
      // A registry repair ends with its issue row removed, an uninstall with the font's marks
      // cleared; both also count the success.
      if (fRequest->Operation() == foRegistryFix)
        RemoveRegistryIssue(*item);
      else
        MarkFontUninstalled(*item);
    }
  }
}

// Has the session client delete the files that the service did not. It serves font deletes, moves
// and failed resources alike.
void TFontOperatorJob::DeleteStep(TFontOperatorWorkQueue& aList) {
  if (aList.Count() == 0) {
    LogText("Delete queue is empty!");
    return;
  }
  bool sent = false, terminated = false;
  const bool result = RunRemote(
      aList,
      [](IFontLoaderInterface& aLoader, TFontOperatorWorkQueue& aQueue, uint64_t aSession, auto aReady) {
        return aLoader.QueueDelete(aQueue, aSession, aReady);
      },
      sent, terminated);
  if (terminated)
    return;
  for (TFontOperatorWorkQueueItem* item : aList.List()) {
    if (!result) {
      RollbackRegistry(*item);
      MarkFontOpFailed(*item, ifsNoClientAvailable);
    } else if (item->fStatus != ifsProcessing) {
      MarkFontOpFailed(*item, item->fStatus);
    } else {
      BeginDBWrite();
      // Matters for items from RemoveErrResStep, whose resource id is that of the error row;
      // entries made by AddRemoteDelete carry 0.
      if (!fJobData->fDBConn->Query("DELETE FROM resources_error WHERE id = %d", {item->fResourceId}))
        RaiseError("Query failed: %s", {fJobData->fDBConn->GetLastError()});
      item->fStatus = ifsSucceeded;
      AddSucceeded(1);
    }
  }
}

void TFontOperatorJob::SaveStep(TFontOperatorWorkQueue& aList) {
  if (aList.Count() == 0) {
    LogText("Save queue is empty!");
    return;
  }
  bool sent = false, terminated = false;
  const bool result = RunRemote(
      aList,
      [](IFontLoaderInterface& aLoader, TFontOperatorWorkQueue& aQueue, uint64_t aSession, auto aReady) {
        return aLoader.QueueSave(aQueue, aSession, aReady);
      },
      sent, terminated);
  if (terminated || !sent)
    return;
  // A save the client failed, or never answered, is no copy.
  for (TFontOperatorWorkQueueItem* item : aList.List())
    if (!result || item->fStatus != ifsProcessing)
      MarkFontOpFailed(*item, ifsCopyUnknown);
}

void TFontOperatorJob::MarkFontActive(TFontOperatorWorkQueueItem& aItem, bool aForLoad) {
  BeginDBWrite();
  LogText("+ MarkFontActive for collection_id %d, fontname: %s", {aItem.fCollectionId, aItem.fFontName});
  // A file fresh from the vault has no resource row; that has to be added first, because the marks
  // below need its id.
  if (aItem.fPerformedFlags.Has(fifResFromVault))
    InsertVaultResource(aItem);
  if (aItem.fResourceId > 0) {
    UpdateFontStatusInDatabase(aItem.fFontId, aItem.fResourceId, aForLoad);
    AddSucceeded(1);
    for (const auto& sub : aItem.fSubItems) {
      UpdateFontStatusInDatabase(sub->fFontId, aItem.fResourceId, aForLoad);
      AddSucceeded(1);
    }
    aItem.fStatus = ifsSucceeded;
    SetLastFont(aItem.fFontName, static_cast<uint32_t>(aItem.fTypeLmx));
  } else {
    LogText("MarkFontActive with resource unknown (%d) for collection_id %d, fontname: %s",
            {aItem.fResourceId, aItem.fCollectionId, aItem.fFontName});
  }
}

void TFontOperatorJob::InsertVaultResource(TFontOperatorWorkQueueItem& aItem) {
  // For a pair the first file stands for the font.
  const std::string path = FilesOf(aItem.fNewRegistryPath).front();
  TFileInformation info;
  if (!ReadFileInformation(path, info))
    info = {};
  const fs::path file(path);
  int32_t parentId = 0;
  bool isNew = false;
  std::string folder = file.parent_path().string();
  // The folder is passed on with a closing slash: /a/b becomes /a/b/.
  if (folder.empty() || folder.back() != '/')
    folder += '/';
  const int32_t pathId = fJobData->fDBResPathSQL->MakeFullPath(folder, parentId, 0, isNew);
  const std::string fileName = file.stem().string();
  const std::string extension = file.extension().string();
  const std::string upName = TDBResPathSQL::AsciiUpper(file.filename().string());
  TDBQuery& query = *fJobData->fInsResource;
  query.Reset();
  // Parent -1 makes this a main row. The Y sets a file written for a plain load apart from an
  // install copy. The last value is the CRC-32 of the upper-cased file name, bound as a signed
  // number, so 0xFFFFFFFF would become -1.
  if (!query.BindInteger(aItem.fCollectionId) || !query.BindInteger(-1) ||
      !query.BindText(std::string_view(fileName)) || !query.BindText(std::string_view(extension)) ||
      !query.BindText(std::string_view(upName)) || !query.BindInteger(pathId) || !query.BindInt64(info.Size) ||
      !query.BindInt64(info.Created) || !query.BindInt64(info.Modified) ||
      !query.BindText(std::string_view(aItem.fOperation == foLoad ? "Y" : "N")) ||
      !query.BindInt64(static_cast<int32_t>(TCRC32Hash::HashString(upName))) || !query.Execute())
    RaiseError("Failed to insert new resource: %s", {fJobData->fDBConn->GetLastError()});
  aItem.fResourceId = static_cast<int32_t>(fJobData->fDBConn->LastInsertID());
  aItem.fPerformedFlags.Include(fifResAddedToDb);
}

// Writes the loaded mark, and for installs the installed mark too, with the same pattern: update
// first, and insert when no row was there. This keeps a repeated operation from adding a second
// row for the font.
void TFontOperatorJob::UpdateFontStatusInDatabase(int32_t aFontId, int32_t aResourceId, bool aForLoad) {
  BeginDBWrite();
  TSQLite3Connection& conn = *fJobData->fDBConn;
  const uint32_t uid = fOperator->Pool().OperationId();
  TDBQuery& updLoaded = *fJobData->fUpdLoaded;
  updLoaded.Reset();
  if (!updLoaded.BindInteger(aResourceId) || !updLoaded.BindInteger(aForLoad ? 1 : 0) ||
      !updLoaded.BindInt64(uid) || !updLoaded.BindInteger(aFontId) || !updLoaded.Execute())
    RaiseError("fUpdLoaded Query failed! %s", {conn.GetLastError()});
  // The count belongs to the latest statement on the connection, so it has to be read before
  // another one runs.
  if (conn.AffectedRows() == 0) {
    TDBQuery& insLoaded = *fJobData->fInsLoaded;
    insLoaded.Reset();
    if (!insLoaded.BindInteger(aFontId) || !insLoaded.BindInteger(aResourceId) ||
        !insLoaded.BindInteger(aForLoad ? 1 : 0) || !insLoaded.BindInt64(uid) || !insLoaded.Execute())
      RaiseError("fInsLoaded Query failed! %s", {conn.GetLastError()});
  }
  if (!aForLoad) {
    TDBQuery& updInstalled = *fJobData->fUpdInstalled;
    updInstalled.Reset();
    if (!updInstalled.BindInteger(aResourceId) || !updInstalled.BindInteger(aFontId) || !updInstalled.Execute())
      RaiseError("fUpdInstalled Query failed! %s", {conn.GetLastError()});
    if (conn.AffectedRows() == 0) {
      TDBQuery& insInstalled = *fJobData->fInsInstalled;
      insInstalled.Reset();
      if (!insInstalled.BindInteger(aFontId) || !insInstalled.BindInteger(aResourceId) || !insInstalled.Execute())
        RaiseError("fJobData.InsInstalled Query failed! %s", {conn.GetLastError()});
    }
  }
  // Collected for FinishWorkQueue, which tells the listeners after the transaction has ended.
  fChangeList->Add(aFontId).SetInstalledLoaded(!aForLoad, true);
}

} // namespace qv
