/*
 * Keeps the table active_installed in step with the font entries of the registry, in passes on the
 * monitor's own thread. A pass copies the registry into a working table, compares it with the
 * entries kept from earlier passes, finds the catalogue file behind each unresolved entry and
 * writes the resulting font changes to active_installed, with broadcasts. Other threads do no pass
 * work: they set a flag or queue an id and then set fWakeEvent. An entry's valid letter carries
 * its state between passes: N must go to the locator, W waits for it, and Y, A or E is the outcome
 * of the lookup. The steps depend on their order, since each reads what the one before it
 * committed.
 */
#include "service/fontstatusmonitor/installed.h"

#include "foundation/hashing/crc32.h"
#include "foundation/ncl/system.h"
#include "foundation/utils/exceptionhandler.h"
#include "foundation/utils/filehelpers.h"
#include "foundation/utils/performancemanager.h"
#include "platform/event.h"
#include "platform/registry.h"
#include "service/db/sqlite3.h"
#include "service/lettermill/changenotifier.h"
#include "service/lettermill/cyclemanager.h"
#include "service/lettermill/fontlocator.h"
#include "service/lettermill/dbmgr.h"
#include "service/lettermill/dbrespathsql.h"
#include "service/lettermill/main.h"
#include "service/postscriptfont/sections.h"
#include "service/sfntfont/tables/dsig.h"
#include "protocol/tanglewood/changenotifier.h"
#include "service/threading/mrewsync.h"
#include "service/windows/registry/notifier.h"

#include <chrono>
#include <filesystem>

namespace fs = std::filesystem;

namespace qv {

namespace {

// The lock and the text are function statics, made at first use, so they exist whenever another
// part of the process asks, even before a monitor is created. The text is read and written only
// with the lock held.
std::mutex& UserSIDLock() {
  static std::mutex lock;
  return lock;
}
std::string& UserSIDSlot() {
  static std::string sid;
  return sid;
}

// Compares the registry just read with the entries kept from the last pass, by name and signature.
// The meaning of id depends on the action: for 1 (only in the registry) it is a row of
// __temp__registry, for -1 (only among the kept entries) and 0 (in both, path differs) a row of
// __temp__active_installed. Only action 0 carries a path.
constexpr const char* cSelTempChanges =
    "  SELECT     1 AS action,     T1.id,     T1.name,     NULL   FROM     __temp__registry AS T1   LEFT JOIN     "
    "__temp__active_installed AS T2 ON (       T1.signature = T2.signature       AND T1.name = T2.name     )   WHERE "
    "    T2.id IS NULL   UNION ALL   SELECT     -1 AS action,     T1.id,     T1.name,     NULL   FROM     "
    "__temp__active_installed AS T1   LEFT JOIN     __temp__registry AS T2 ON (       T1.signature = T2.signature      "
    " AND T1.name = T2.name     )   WHERE     T2.id IS NULL   UNION ALL   SELECT     0 AS action,     T1.id,     "
    "T2.name,     T2.path   FROM     __temp__active_installed AS T1,     __temp__registry AS T2   WHERE     "
    "T1.signature = T2.signature     AND T1.name = T2.name     AND T1.path != T2.path ";

// Goes from entries to fonts through the collection id, so a collection with three fonts gives
// three rows. Action 1 is a font of a listed collection without an active_installed row for the
// same resource; action -1 is an active font whose collection no entry names any more, and its
// resource id is null.
constexpr const char* cSelChanges =
    " SELECT     1 AS action,     T2.id AS font_id,     T1.resource_id   FROM     __temp__active_installed AS T1,     "
    "fonts AS T2   LEFT JOIN     active_installed AS L1 ON (       L1.font_id = T2.id AND       L1.resource_id = "
    "T1.resource_id     )   WHERE     T1.collection_id = T2.collection_id     AND L1.font_id IS NULL   UNION ALL   "
    "SELECT     0 AS action,     T1.font_id,     T3.resource_id   FROM     active_installed AS T1,     fonts AS T2,     "
    "__temp__active_installed AS T3   LEFT JOIN     active_installed AS L1 ON (       L1.font_id = T2.id AND       "
    "L1.resource_id = T1.resource_id     )   WHERE     T2.id = T1.font_id     AND T3.collection_id = T2.collection_id "
    "    AND T1.resource_id <> T3.resource_id     AND L1.font_id IS NULL   UNION ALL   SELECT     -1 AS action,     "
    "T1.font_id,     NULL   FROM     active_installed AS T1,     fonts AS T2   LEFT JOIN     __temp__active_installed "
    "AS L1 ON (       L1.collection_id = T2.collection_id     )   WHERE     T1.font_id = T2.id     AND "
    "L1.collection_id IS NULL ";

// One file of an entry, looked up among the available catalogue files, the
// files the locator could not open and the available files that failed.
constexpr const char* cSelResource =
    "SELECT 'res' AS source, id, collection_id FROM resources WHERE file_path_id = :file_path_id AND signature3 = "
    ":signature3 AND file_full_name = :file_full_name AND available = 'Y' UNION ALL SELECT 'nac' AS source, id, -1 "
    "FROM resources_noaccess WHERE file_path_id = :file_path_id AND signature3 = :signature3 AND file_full_name = "
    ":file_full_name UNION ALL SELECT 'err' AS source, id, -1 FROM resources_error WHERE file_path_id = :file_path_id "
    "AND signature3 = :signature3 AND file_full_name = :file_full_name AND available = 'Y'";

// Text of nothing but blanks gives an empty string, which ReadFontsKey then treats as an empty
// value.
std::string Trimmed(const std::string& aText) {
  const auto first = aText.find_first_not_of(" \t\r\n");
  if (first == std::string::npos)
    return {};
  const auto last = aText.find_last_not_of(" \t\r\n");
  return aText.substr(first, last - first + 1);
}

// Registry values may use either separator: one slash each, except the two
// that open a network path.
std::string NormalisedPath(std::string aPath) {
  // Example: "C:\\Windows\\\\Fonts\\a.ttf" in source notation first becomes
  // "C:/Windows//Fonts/a.ttf". The search then runs on the part after "C:" and leaves
  // "C:/Windows/Fonts/a.ttf". For "//server//share" the first two characters are set aside, so the
  // opening slashes survive and only the later pair shrinks.
  std::replace(aPath.begin(), aPath.end(), '\\', '/');
  if (aPath.size() <= 2)
    return aPath;
  std::string tail = aPath.substr(2);
  // Each round searches from the start again after removing one slash, so a run of three or more
  // also shrinks to one.
  for (std::size_t at; (at = tail.find("//")) != std::string::npos;)
    tail.erase(at, 1);
  return aPath.substr(0, 2) + tail;
}

// A share can be named directly with two slashes or through a drive letter mapped to it; both
// count. The path must have gone through NormalisedPath, since only forward slashes are tested.
bool IsNetworkPath(const std::string& aPath) {
  return aPath.rfind("//", 0) == 0 || GetDriveTypeEx(aPath) == DRIVE_REMOTE;
}

} // namespace

// Returns a copy made under the lock, so the caller's text does not change when another user is
// reported.
std::string LastReportedUserSID() {
  std::lock_guard guard(UserSIDLock());
  return UserSIDSlot();
}

// Makes everything a pass needs and raises at the first thing that cannot be made. The wake event
// comes first because the registry callbacks and SetEnabled use it; the working tables come before
// the statements that name them.
TInstalledFontsMonitor::TInstalledFontsMonitor(TLettermillInstance& aService)
    : TFontStatusMonitorThread(aService, "TInstalledFontsMonitor") {
  fWakeEvent = NewObjectEvent(this, "fWakeEvent");
  TMREWSynchronizer* sync = aService.MainDBSync();
  if (!sync)
    RaiseError("Create: the \"DBMain\" synchroniser does not exist");
  fDBSync = sync->NewClient("TInstalledFontsMonitor");
  fDBConn = TMainDBMgr::NewConnection("TInstalledFontsMonitor");
  fSharedRes1 = fDBConn->NewResultSet();
  fSharedRes2 = fDBConn->NewResultSet();
  fDBResPathSQL = std::make_unique<TDBResPathSQL>(fDBConn.get());

  // The machine's font keys always exist, as on Windows; a watch needs them.
  platform::RegKey key;
  platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, kRegFontsKey, platform::KEY_READ, key);
  platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, kRegType1FontsKey, platform::KEY_READ, key);
  // The callback only sets the event. Reading the registry and the database is left to the
  // monitor's thread, so several changes in a row can end in a single pass.
  const auto wake = [this](TRegistryChangeNotifier&) {
    LogText("Got a registry change notification, waking up registry monitor");
    fWakeEvent->Set();
  };
  fRegWatchTTF = std::make_unique<TRegistryChangeNotifier>();
  fRegWatchTTFUser = std::make_unique<TRegistryChangeNotifier>();
  fRegWatchType1 = std::make_unique<TRegistryChangeNotifier>();
  for (TRegistryChangeNotifier* notifier : {fRegWatchTTF.get(), fRegWatchTTFUser.get(), fRegWatchType1.get()})
    notifier->OnChange = wake;
  // The user's notifier stays unopened at this point: its key path needs a SID, which comes later
  // through UserSIDChanged.
  fRegWatchTTF->Open(platform::HKEY_LOCAL_MACHINE, kRegFontsKey, platform::REG_NOTIFY_CHANGE_LAST_SET, true);
  fRegWatchType1->Open(platform::HKEY_LOCAL_MACHINE, kRegType1FontsKey, platform::REG_NOTIFY_CHANGE_LAST_SET, true);
  // Must follow the creation of all three notifiers, as SetEnabled goes through them without a
  // null check.
  SetEnabled(true);

  // The monitor starts from nothing: active_installed is emptied and its working table is new, so
  // the first passes find every registry entry as newly installed and build the table again.
  for (const char* sql : {"DELETE FROM active_loaded", "DELETE FROM active_installed"})
    if (!fDBConn->Query(std::string_view(sql)))
      RaiseError("Failed to execute query: %s", {fDBConn->GetLastError()});

  // The working tables first, then the statements that read and write them.
  if (!TMainDBMgr::CreateTemporaryTable("registry", *fDBConn))
    RaiseError("Create: Failed to create temporary table \"registry\": %s", {fDBConn->GetLastError()});
  if (!TMainDBMgr::CreateTemporaryTable("active_installed", *fDBConn))
    RaiseError("Create: Failed to create temporary table \"active_installed\": %s", {fDBConn->GetLastError()});
  const auto prepare = [this](const char* aField, const char* aSQL) {
    return PrepareMonitorQuery<TInstalledFontsMonitor>(*fDBConn, aField, aSQL);
  };
  fInsertTemp = prepare("fInsertTemp",
                        "INSERT INTO __temp__registry (name, path, signature) VALUES (:name, :path, :signature)");
  fSelTempChanges = prepare("fSelTempChanges", cSelTempChanges);
  fDelTempAct = prepare("fDelTempAct", "DELETE FROM __temp__active_installed WHERE id = :id");
  // A new entry starts with collection and resource -1 and valid N, meaning that no file is known
  // for it yet. ResolveResources picks up exactly this state.
  fInsTempAct = prepare("fInsTempAct",
                        "INSERT INTO __temp__active_installed (collection_id, resource_id, valid, name, path, signature, "
                        "unclocation) SELECT -1, -1, 'N', name, path, signature, 'N' FROM __temp__registry WHERE id = :id");
  // A changed path sends the entry back to N, because the ids it holds belong to the file at the
  // old path.
  fUpdTempAct = prepare("fUpdTempAct", "UPDATE __temp__active_installed SET path = :path, valid = 'N' WHERE id = :id");
  fSelChanges = prepare("fSelChanges", cSelChanges);
  fInsActive = prepare("fInsActive",
                       "  INSERT INTO     active_installed (       font_id,       resource_id     )     VALUES (       "
                       ":font_id,       :resource_id     ); ");
  fDelActive = prepare("fDelActive", "  DELETE FROM     active_installed   WHERE     font_id=:font_id ");
  fUpdActive = prepare("fUpdActive",
                       "  UPDATE     active_installed   SET     resource_id = :resource_id   WHERE     font_id = :font_id ");
  fSelUnresolved = prepare("fSelUnresolved",
                           "SELECT id, path, valid FROM __temp__active_installed WHERE valid = 'N' OR valid = 'W'");
  fUpdUnresolved = prepare("fUpdUnresolved",
                           "UPDATE __temp__active_installed SET collection_id = :collection_id, resource_id = "
                           ":resource_id, valid = :valid, unclocation = :unclocation WHERE id = :id");
  fSelResource = prepare("fSelResource", cSelResource);
  fUpdResource = prepare("fUpdResource",
                         "  UPDATE     resources   SET     available=\"N\"   WHERE     file_path_id=:file_path_id     "
                         "AND signature3=:signature3     AND file_full_name=:file_full_name ");
  fUpdResourceErr = prepare("fUpdResourceErr",
                            "  UPDATE     resources_error   SET     available=\"N\"   WHERE     "
                            "file_path_id=:file_path_id     AND signature3=:signature3     AND "
                            "file_full_name=:file_full_name ");
  fUpdUNCAvailable = prepare("fUpdUNCAvailable",
                             "UPDATE __temp__active_installed SET valid = 'N' WHERE valid = 'A' AND resource_id IN "
                             "(SELECT id FROM resources_noaccess WHERE locator = 'N')");
  fDelUNCAvailable = prepare("fDelUNCAvailable", "DELETE FROM resources_noaccess WHERE locator = 'N'");
}

TInstalledFontsMonitor::~TInstalledFontsMonitor() {
  // Comes before any member is released, because a running pass uses the statements, the result
  // sets and the connection.
  Shutdown();
  // The user a session reported to this service goes with it: a service
  // started afterwards in the same process waits for its own report.
  {
    std::lock_guard guard(UserSIDLock());
    UserSIDSlot().clear();
  }
  fRegWatchTTF.reset();
  fRegWatchTTFUser.reset();
  fRegWatchType1.reset();
  // Statements and result sets go before their connection.
  for (auto* query : {&fInsertTemp, &fSelTempChanges, &fDelTempAct, &fInsTempAct, &fUpdTempAct, &fSelChanges,
                      &fInsActive, &fDelActive, &fUpdActive, &fSelUnresolved, &fUpdUnresolved, &fSelResource,
                      &fUpdResource, &fUpdResourceErr, &fUpdUNCAvailable, &fDelUNCAvailable})
    query->reset();
  fDBResPathSQL.reset();
  fSharedRes1.reset();
  fSharedRes2.reset();
  fDBConn.reset();
}

void TInstalledFontsMonitor::Load() {
  TFontStatusMonitorThread::Load();
  fLocator = &fService->GetModule<TFontLocator>();
  fCycleManager = &fService->GetModule<TCycleManager>();
  // The locator works in cycles of its own; their end is the moment when files sent by
  // ResolveResources may have reached the catalogue.
  fCycleManager->RegisterCycleComplete(TOnCycleCompleteEvent::Of<&TInstalledFontsMonitor::OnCycleComplete>(this));
}

void TInstalledFontsMonitor::Unload() {
  // The registration holds a pointer to this object, so it is taken back while the cycle manager
  // is still at hand.
  if (fCycleManager)
    fCycleManager->UnRegisterCycleComplete(
        TOnCycleCompleteEvent::Of<&TInstalledFontsMonitor::OnCycleComplete>(this));
  fCycleManager = nullptr;
  fLocator = nullptr;
  TFontStatusMonitorThread::Unload();
}

// Entries in state W are looked up again in the pass this starts. Without it they would wait until
// a registry change or another request happened to wake the monitor.
void TInstalledFontsMonitor::OnCycleComplete(uint32_t /*aCycleId*/) { Wake(); }

void TInstalledFontsMonitor::Wake() { fWakeEvent->Set(); }

// The notifiers are silenced first, then the event is set: Execute waits on it without a time
// limit and would not notice the request to stop otherwise.
void TInstalledFontsMonitor::TerminateRequested() {
  for (TRegistryChangeNotifier* notifier : {fRegWatchTTF.get(), fRegWatchTTFUser.get(), fRegWatchType1.get()})
    if (notifier)
      notifier->SetEnabled(false);
  Wake();
}

// Does no database work itself. The id is queued for DropDeletedCollections, which removes the
// entries on the monitor's thread.
void TInstalledFontsMonitor::DeleteCollection(int32_t aCollectionId) {
  LogText("DeleteCollection %d", {aCollectionId});
  fFontDeleted = true;
  fDelCollections.Add(aCollectionId);
  Wake();
}

void TInstalledFontsMonitor::UserSIDChanged(const std::string& aUserSID) {
  LogText("Received notification that the UserSID has changed");
  {
    std::lock_guard guard(UserSIDLock());
    // The process-wide text is updated even when this monitor already uses the same SID; the early
    // return below skips only the notifier and the wake-up.
    UserSIDSlot() = aUserSID;
  }
  {
    std::lock_guard guard(fUserLock);
    if (aUserSID == fUsedDirtyUserSID2)
      return;
    fUsedDirtyUserSID2 = aUserSID;
    // Done under fUserLock, so two reports arriving together cannot close and open the notifier at
    // the same time. ReadRegistry takes its copy of the SID under the same lock.
    ReopenUserNotifier(aUserSID);
  }
  Wake();
}

void TInstalledFontsMonitor::ReopenUserNotifier(const std::string& aUserSID) {
  // The old user's key is given up first in every case. An empty SID stands for no user, so the
  // notifier then stays closed and ReadRegistry reads only the machine's keys.
  fRegWatchTTFUser->Close();
  if (aUserSID.empty())
    return;
  fRegWatchTTFUser->Open(platform::HKEY_USERS, aUserSID + "\\" + kRegFontsKey, platform::REG_NOTIFY_CHANGE_LAST_SET,
                         true);
  // The user may change while the monitor is turned off; the fresh watch takes over the current
  // state instead of reporting changes on its own account.
  fRegWatchTTFUser->SetEnabled(fEnabled.load());
}

void TInstalledFontsMonitor::ProviderAvailable(char aProvider) {
  if (aProvider != 'N')
    return;
  LogText("The network provider became available again!");
  // Only a request: RunPass takes the flag and sends the network entries to the locator again.
  // Other providers are ignored.
  fUNCAvailable = true;
  Wake();
}

void TInstalledFontsMonitor::SetEnabled(bool aValue) {
  if (fEnabled.load() != aValue)
    LogText("TInstalledFontsMonitor.SetEnabled called. Enabled: %s", {aValue ? "True" : "False"});
  // Counts every call that turns the monitor off, so a pass can notice an off and on again that
  // happened while it read. With the count at 4 when the pass began, off makes it 5; fEnabled may
  // be true again by the end, but 5 differs from 4 and the reading is discarded.
  if (!aValue)
    ++fTurnedOff;
  fEnabled = aValue;
  for (TRegistryChangeNotifier* notifier : {fRegWatchTTF.get(), fRegWatchTTFUser.get(), fRegWatchType1.get()})
    notifier->SetEnabled(aValue);
  // Changes made while the notifiers were off raised no event, so turning on always asks for a
  // pass.
  if (aValue)
    Wake();
}

uint64_t TInstalledFontsMonitor::PassCount() {
  std::lock_guard guard(fPassLock);
  return fPassCount;
}

// aCount is a total since the monitor was created, not a number of further passes: to wait for one
// more, pass PassCount() + 1. Passes that failed or were skipped count too. False means that the
// time ran out.
bool TInstalledFontsMonitor::WaitForPasses(uint64_t aCount, uint32_t aTimeoutMs) {
  std::unique_lock guard(fPassLock);
  return fPassDone.wait_for(guard, std::chrono::milliseconds(aTimeoutMs), [&] { return fPassCount >= aCount; });
}

// ------------------------------------------------------------------ a pass

void TInstalledFontsMonitor::Execute() {
  // The first pass runs without waiting for a notification. A wake-up that comes during a pass
  // leaves the event set, so the wait below returns at once and nothing reported meanwhile is
  // lost.
  while (!CheckTerminated()) {
    RunPass();
    if (CheckTerminated())
      break;
    fWakeEvent->Wait(platform::kInfinite);
  }
}

void TInstalledFontsMonitor::RunPass() {
  bool done = false;
  try {
    // Read before fEnabled is tested. In the other order, a turn-off between the two would already
    // be in the count and ReadRegistry could not see it.
    const uint64_t turnedOff = fTurnedOff.load();
    if (!fEnabled.load() || !ReadRegistry(turnedOff)) {
      // Left for the pass that turning the monitor on starts.
      std::lock_guard guard(fPassLock);
      ++fPassCount;
      fPassDone.notify_all();
      return;
    }
    // A request whose step failed stays for the next pass.
    if (!CheckTerminated() && fUNCAvailable.exchange(false)) {
      try {
        ResetNetworkEntries();
      } catch (...) {
        fUNCAvailable = true;
        throw;
      }
    }
    if (!CheckTerminated() && fFontDeleted.exchange(false)) {
      try {
        DropDeletedCollections();
      } catch (...) {
        fFontDeleted = true;
        throw;
      }
    }
    if (!CheckTerminated()) {
      ResolveResources();
      ApplyChanges();
      done = !CheckTerminated();
    }
  } catch (const Exception& e) {
    // Rolled back by now; the next wake-up runs a whole pass again.
    LogError("Installed fonts pass failed: %s", {e.Message()});
  }
  // A step that raised may have left rows in the shared result sets; they are emptied on this path
  // as well, before the thread goes to sleep.
  fSharedRes1->Clear();
  fSharedRes2->Clear();
  {
    std::lock_guard guard(fPassLock);
    ++fPassCount;
  }
  fPassDone.notify_all();
  // Called only after a pass that went through all its steps, and with fPassLock released. A
  // caller of WaitForPasses can therefore be running before Changed has been called.
  if (done)
    Changed();
}

// Fills __temp__registry from scratch and carries the differences into __temp__active_installed,
// all in one transaction. A false result leaves both tables as the previous pass left them.
bool TInstalledFontsMonitor::ReadRegistry(uint64_t aTurnedOff) {
  TMREWSSection section(*fDBSync, TMREWSAction::acWrite, 20, 20);
  TDBTransaction transaction(*fDBConn);
  if (!fDBConn->Query(std::string_view("DELETE FROM __temp__registry")))
    RaiseError("ReadFontsFromRegistry: Query failed: %s", {fDBConn->GetLastError()});
  // The fixed entry names a file of Windows: only where that file exists.
  const std::string marlett = TSystemUtils::IncludeFontsFolder("marlett.ttf");
  std::error_code ec;
  if (fs::is_regular_file(marlett, ec))
    InsertEntry(kMarlettEntry, marlett);
  std::string sid;
  {
    // The SID is copied so that the lock is not held during the registry reading, which would
    // block UserSIDChanged.
    std::lock_guard guard(fUserLock);
    sid = fUsedDirtyUserSID2;
  }
  ReadFontsKey(platform::HKEY_LOCAL_MACHINE, kRegFontsKey, "[TTF_HKLM]");
  if (!sid.empty())
    ReadFontsKey(platform::HKEY_USERS, sid + "\\" + kRegFontsKey, "[TTF_HKU]");
  ReadType1Key(platform::HKEY_LOCAL_MACHINE, kRegType1FontsKey, "[TYPE1_HKLM]");
  if (!sid.empty())
    ReadType1Key(platform::HKEY_USERS, sid + "\\" + kRegType1FontsKey, "[TYPE1_HKU]");
  // Turned off meanwhile: what was read may be the font operator's work of
  // the moment. Rolled back.
  if (!fEnabled.load() || fTurnedOff.load() != aTurnedOff)
    return false;
  ParseRegistryFonts();
  transaction.Commit();
  return true;
}

void TInstalledFontsMonitor::InsertEntry(const std::string& aName, const std::string& aPath) {
  fInsertTemp->Reset();
  // Values are bound in the order of the statement's parameters: name, path, signature. The
  // signature is computed from the full name with its prefix, since the comparison joins on both
  // columns.
  if (!fInsertTemp->BindText(std::string_view(aName)) || !fInsertTemp->BindText(std::string_view(aPath)) ||
      !fInsertTemp->BindInteger(TCRC32Hash::Signature(aName)) || !fInsertTemp->Execute())
    RaiseError("ReadFontsFromRegistry: Failed to insert record into active_registry");
}

// Reads the key's subkeys before its own values. The prefix becomes part of the entry's name and
// keeps equal names apart: a value "Name" gives "[TTF_HKLM] Name" for the machine and "[TTF_HKU]
// Name" for the user, and both entries can exist. A missing key simply adds nothing.
void TInstalledFontsMonitor::ReadFontsKey(platform::RegRoot aRoot, const std::string& aKeyPath,
                                          const std::string& aPrefix) {
  platform::RegKey key;
  if (platform::RegOpenKeyEx(aRoot, aKeyPath, platform::KEY_READ, key) != platform::ERROR_SUCCESS)
    return;
  std::vector<std::string> subKeys, names;
  platform::RegGetSubKeyNames(key, subKeys);
  for (const std::string& sub : subKeys)
    ReadFontsKey(aRoot, aKeyPath + "\\" + sub, aPrefix + sub);
  platform::RegGetValueNames(key, names);
  for (const std::string& name : names) {
    // Leaves the list incomplete when the thread has to stop. RunPass checks for the same request
    // before each later step, so the gap does not reach active_installed as uninstalled fonts.
    if (CheckTerminated())
      return;
    platform::RegValue value;
    std::string text;
    try {
      // A value can vanish between the listing of the names and this call. Any value skipped in
      // this loop is absent from __temp__registry, so an entry known from an earlier pass then
      // counts as uninstalled.
      if (platform::RegQueryValueEx(key, name, value) != platform::ERROR_SUCCESS) {
        LogError("Registry integrity issue, failed to read value for \"%s\"", {name});
        continue;
      }
      if (value.type != platform::REG_SZ) {
        LogError("Registry integrity issue \"%s\" is not of type REG_SZ", {name});
        continue;
      }
      text = value.AsString();
    } catch (const std::exception&) {
      LogError("Registry integrity issue, failed to read value for \"%s\"", {name});
      continue;
    }
    if (Trimmed(text).empty()) {
      LogError("Registry integrity issue, empty value for key \"%s\"", {name});
      continue;
    }
    // Separators first: a value written with backslashes names the same file.
    const std::string path = TSystemUtils::IncludeFontsFolder(NormalisedPath(Trimmed(text)));
    // The extension is compared in upper case, so its spelling in the registry does not matter.
    if (TDBResPathSQL::AsciiUpper(fs::path(path).extension().string()) == ".COMPOSITEFONT") {
      LogText("Found a composite font \"%s\". Not supported (yet) skipping!", {path});
      continue;
    }
    // Outside the try block on purpose of scope: an unreadable value costs one entry, but a
    // database error raised here ends the pass and rolls the reading back.
    InsertEntry(aPrefix + " " + name, path);
  }
}

// Type 1 fonts are registered as several strings per value, which become one paired path;
// SplitPairedPath takes it apart again later. Unlike ReadFontsKey, this reads no subkeys. The
// 64-bit view of the registry is asked for explicitly, so the bitness of the process makes no
// difference.
void TInstalledFontsMonitor::ReadType1Key(platform::RegRoot aRoot, const std::string& aKeyPath,
                                          const std::string& aPrefix) {
  platform::RegKey key;
  // The machine's key is made when missing; a user's hive is only read.
  const platform::LSTATUS opened =
      aRoot == platform::HKEY_LOCAL_MACHINE
          ? platform::RegCreateKeyEx(aRoot, aKeyPath, platform::KEY_READ | platform::KEY_WOW64_64KEY, key)
          : platform::RegOpenKeyEx(aRoot, aKeyPath, platform::KEY_READ | platform::KEY_WOW64_64KEY, key);
  if (opened != platform::ERROR_SUCCESS)
    return;
  std::vector<std::string> names;
  platform::RegGetValueNames(key, names);
  for (const std::string& name : names) {
    if (CheckTerminated())
      return;
    std::string paired;
    try {
      platform::RegValue value;
      if (platform::RegQueryValueEx(key, name, value) != platform::ERROR_SUCCESS) {
        LogError("Registry integrity issue, failed to read value for \"%s\"", {name});
        continue;
      }
      if (value.type != platform::REG_MULTI_SZ) {
        LogError("Registry integrity issue \"%s\" is not of type REG_MULTI_SZ", {name});
        continue;
      }
      std::vector<std::string> strings;
      ReadRegMultiSz(key, name, &strings);
      for (std::string& file : strings)
        file = NormalisedPath(file);
      if (!Type1RegValueToPairedPath(strings, paired, true)) {
        LogError("Registry integrity issue: Type1 value is not in proper format (%s)", {name});
        continue;
      }
    } catch (const std::exception&) {
      LogError("Registry integrity issue, failed to read value for \"%s\"", {name});
      continue;
    }
    InsertEntry(aPrefix + " " + name, paired);
  }
}

// Runs inside ReadRegistry's transaction. The names in __temp__registry must be complete by now,
// as each kept entry missing there is deleted.
void TInstalledFontsMonitor::ParseRegistryFonts() {
  fSharedRes1->Clear();
  if (!fSelTempChanges->Execute(fSharedRes1.get()))
    RaiseError("ParseRegistryFonts: Query failed: %s", {fDBConn->GetLastError()});
  TDBRow* row = nullptr;
  while (fSharedRes1->FetchRow(row)) {
    const int64_t action = RowInt(*row, 0);
    const int64_t id = RowInt(*row, 1);
    const std::string name = RowText(*row, 2);
    TDBQuery* query = nullptr;
    switch (action) {
      case 1:
        LogText("ParseRegistryFonts: Font installed \"%s\"", {name});
        query = fInsTempAct.get();
        query->Reset();
        query->BindInt64(id);
        break;
      case -1:
        LogText("ParseRegistryFonts: Font uninstalled \"%s\"", {name});
        query = fDelTempAct.get();
        query->Reset();
        query->BindInt64(id);
        break;
      case 0:
        LogText("ParseRegistryFonts: Font changed \"%s\"", {name});
        query = fUpdTempAct.get();
        query->Reset();
        // The path is bound before the id, following the order of the parameters in fUpdTempAct.
        query->BindText(std::string_view(RowText(*row, 3)));
        query->BindInt64(id);
        break;
      default:
        RaiseError("ParseRegistryFonts: Database inconsistency, unexpected action");
    }
    if (!query->Execute())
      RaiseError("ParseRegistryFonts: Query failed: %s", {fDBConn->GetLastError()});
  }
  fSharedRes1->Clear();
}

void TInstalledFontsMonitor::ResetNetworkEntries() {
  TMREWSSection section(*fDBSync, TMREWSAction::acWrite, 10, 10);
  TDBTransaction transaction(*fDBConn);
  // The order matters: the update finds its entries through the rows of resources_noaccess that
  // the delete then removes. Reversed, no entry would match and all would stay in state A. With
  // the old rows gone, a later lookup can only find a new result of the locator.
  if (!fUpdUNCAvailable->Execute() || !fDelUNCAvailable->Execute())
    RaiseError("Query failed: %s", {fDBConn->GetLastError()});
  transaction.Commit();
}

// Removes the entries of deleted collections from the working table. A font still present in the
// registry is then missing among the kept entries, so the next reading reports it as installed and
// it goes to the locator anew.
void TInstalledFontsMonitor::DropDeletedCollections() {
  TMREWSSection section(*fDBSync, TMREWSAction::acWrite, 10, 10);
  TDBTransaction transaction(*fDBConn);
  // The list stays locked until the end, so an id added meanwhile waits and is not swept away by
  // Clear. The local struct releases it when a query raises, too.
  fDelCollections.Acquire();
  struct TRelease {
    TThreadList<int32_t>& list;
    ~TRelease() { list.Release(); }
  } release{fDelCollections};
  for (std::size_t i = 0; i < fDelCollections.Count(); ++i)
    if (!fDBConn->Query("DELETE FROM __temp__active_installed WHERE collection_id = %d",
                        {fDelCollections.Items(i)}))
      RaiseError("Query error: %s", {fDBConn->GetLastError()});
  transaction.Commit();
  // Only after the commit: if a delete fails, the ids remain in the list, and RunPass sets the
  // flag again for another try.
  fDelCollections.Clear();
}

// Hides what the catalogue knew about a file that is about to be indexed again. LookUpFile accepts
// catalogue and error rows only when available is Y, so it cannot answer with the old row before
// the locator has delivered a new one.
void TInstalledFontsMonitor::MarkUnavailable(const std::string& aFile) {
  const fs::path file(aFile);
  int32_t pathId = 0;
  if (!fDBResPathSQL->FindFullPath(file.parent_path().string(), pathId))
    return;  // a folder the catalogue does not know
  // Names are compared in upper case, and the signature must be computed from that same form.
  // LookUpFile builds its key in the same way, so the two have to change together.
  const std::string upName = TDBResPathSQL::AsciiUpper(file.filename().string());
  const int32_t signature = TCRC32Hash::Signature(upName);
  for (TDBQuery* query : {fUpdResource.get(), fUpdResourceErr.get()}) {
    query->Reset();
    if (!query->BindInteger(pathId) || !query->BindInteger(signature) || !query->BindText(std::string_view(upName)) ||
        !query->Execute())
      RaiseError(query == fUpdResource.get() ? "fUpdResource Query failed: %s" : "fUpdResourceErr Query failed: %s",
                 {fDBConn->GetLastError()});
  }
}

// False means that the file is not known yet, with the output arguments left as they were. Only
// the first row found is used.
bool TInstalledFontsMonitor::LookUpFile(const std::string& aFile, std::string& aSource, int32_t& aId,
                                        int32_t& aCollectionId) {
  const fs::path file(aFile);
  int32_t pathId = 0;
  if (!fDBResPathSQL->FindFullPath(file.parent_path().string(), pathId))
    return false;
  const std::string upName = TDBResPathSQL::AsciiUpper(file.filename().string());
  fSharedRes2->Clear();
  fSelResource->Reset();
  // Three values serve all three parts of the query, because a named parameter that is repeated in
  // the statement is one parameter.
  if (!fSelResource->BindInteger(pathId) || !fSelResource->BindInteger(TCRC32Hash::Signature(upName)) ||
      !fSelResource->BindText(std::string_view(upName)) || !fSelResource->Execute(fSharedRes2.get()))
    RaiseError("ResolveResource: Query failed: %s", {fDBConn->GetLastError()});
  TDBRow* row = nullptr;
  const bool found = fSharedRes2->FetchRow(row);
  if (found) {
    aSource = RowText(*row, 0);
    aId = static_cast<int32_t>(RowInt(*row, 1));
    aCollectionId = static_cast<int32_t>(RowInt(*row, 2));
  }
  fSharedRes2->Clear();
  return found;
}

bool TInstalledFontsMonitor::ResolveResource(const std::string& aPath, int32_t& aCollectionId, int32_t& aResourceId,
                                             char& aValid, char& aUNCLocation) {
  std::string first, second;
  const bool pair = SplitPairedPath(aPath, first, second);
  std::string source;
  if (!LookUpFile(first, source, aResourceId, aCollectionId))
    return false;
  // The first file decides the state and supplies both ids. The second only has to be known, and
  // only if the first is in the catalogue; a first file that failed or could not be opened settles
  // the pair alone. On false the ids may already be overwritten, so the caller must not use them.
  if (pair && source == "res") {
    std::string secondSource;
    int32_t secondId = 0, secondCollection = 0;
    if (!LookUpFile(second, secondSource, secondId, secondCollection))
      return false;
  }
  aValid = source == "err" ? 'E' : source == "nac" ? 'A' : 'Y';
  aUNCLocation = IsNetworkPath(first) ? 'Y' : 'N';
  return true;
}

// Moves each open entry one step on: N becomes W and its path goes to the locator, while W is
// looked up and becomes Y, A or E if the file is known. An entry sent now is therefore looked up
// in a later pass at the earliest.
bool TInstalledFontsMonitor::ResolveResources() {
  struct TEntry {
    int64_t id;
    std::string path;
    std::string valid;
  };
  // The rows are copied out under the read lock, so the result set is closed before the loop below
  // updates the same table under the write lock.
  std::vector<TEntry> entries;
  {
    TMREWSSection section(*fDBSync, TMREWSAction::acRead, 0, 100);
    fSharedRes1->Clear();
    if (!fSelUnresolved->Execute(fSharedRes1.get()))
      RaiseError("ParseResources: Query failed: %s", {fDBConn->GetLastError()});
    TDBRow* row = nullptr;
    while (fSharedRes1->FetchRow(row))
      entries.push_back({RowInt(*row, 0), RowText(*row, 1), RowText(*row, 2)});
    fSharedRes1->Clear();
  }
  if (entries.empty()) {
    LogText("ResolveResources nothing todo");
    return true;
  }
  std::vector<std::string> toLocator;
  int waiting = 0;
  {
    TMREWSSection section(*fDBSync, TMREWSAction::acWrite, 0, 100);
    TDBTransaction transaction(*fDBConn);
    const auto update = [&](int64_t aId, int32_t aCollection, int32_t aResource, char aValid, char aUNC) {
      fUpdUnresolved->Reset();
      if (!fUpdUnresolved->BindInteger(aCollection) || !fUpdUnresolved->BindInteger(aResource) ||
          !fUpdUnresolved->BindText(std::string_view(&aValid, 1)) ||
          !fUpdUnresolved->BindText(std::string_view(&aUNC, 1)) || !fUpdUnresolved->BindInt64(aId) ||
          !fUpdUnresolved->Execute())
        RaiseError("ParseResources: Query failed: %s", {fDBConn->GetLastError()});
    };
    for (const TEntry& entry : entries) {
      if (CheckTerminated())
        break;
      TExceptionHandler::StoreInfo(SafeFormat("ResolveResources Row %s", {entry.valid}),
                                   SafeFormat("%d - %s", {entry.id, entry.path}));
      if (entry.valid == "N") {
        std::string first, second;
        SplitPairedPath(entry.path, first, second);
        // For a pair only the first file is hidden, because the state and the ids of the entry
        // come from that one.
        MarkUnavailable(first);
        toLocator.push_back(entry.path);
        // Both ids go back to -1 here, also for an entry whose path changed. Its old collection is
        // no longer named by it, so ApplyChanges takes those fonts as uninstalled until the new
        // file is found, unless another entry names the collection.
        update(entry.id, -1, -1, 'W', 'N');
      } else {
        int32_t collection = 0, resource = 0;
        char valid = 'W', unc = 'N';
        // An entry that is not found is left untouched in state W and is tried again in the next
        // pass.
        if (ResolveResource(entry.path, collection, resource, valid, unc))
          update(entry.id, collection, resource, valid, unc);
        else
          ++waiting;
      }
    }
    transaction.Commit();
  }
  LogText("ResolveResources send to locator %d items", {static_cast<int64_t>(toLocator.size())});
  // Sent after the commit and outside the lock, so state W is stored before the locator can finish
  // a file and wake the monitor.
  if (!toLocator.empty() && fLocator)
    fLocator->IndexFiles(toLocator, false);
  // True means that nothing had to be sent and no entry looked up is still missing.
  return toLocator.empty() && waiting == 0;
}

void TInstalledFontsMonitor::CopyTempToStaticTable() {
  TPerformanceManager::StartTimer("CopyTempToStaticTable");
  try {
    TDBTransaction transaction(*fDBConn);
    // The insert names no target columns, so the selected ones must stand in the column order of
    // registry_fixer_data. A change to either table has to be made here too.
    if (!fDBConn->Query(std::string_view("DELETE FROM registry_fixer_data")) ||
        !fDBConn->Query(std::string_view(
            "INSERT INTO registry_fixer_data SELECT collection_id, resource_id, valid, name, path, signature, "
            "unclocation FROM __temp__active_installed")))
      RaiseError("CopyTempToStaticTable: Query failed: %s", {fDBConn->GetLastError()});
    transaction.Commit();
  } catch (const Exception& e) {
    // The registry fixer keeps the previous copy.
    LogError(e.Message());
  }
  // Reached after a failure as well, since the error is caught above; a failed copy does not keep
  // ApplyChanges from going on.
  TPerformanceManager::PauseTimer("CopyTempToStaticTable");
}

void TInstalledFontsMonitor::ApplyChanges() {
  TMREWSSection section(*fDBSync, TMREWSAction::acWrite, 3, 10);
  // Comes before the early return below, so the copy also follows changes of state or path that
  // alter no active font.
  CopyTempToStaticTable();
  fSharedRes2->Clear();
  if (!fSelChanges->Execute(fSharedRes2.get()))
    RaiseError("ParseChanges: Query failed: %s", {fDBConn->GetLastError()});
  if (fSharedRes2->NumRows() == 0 || CheckTerminated()) {
    fSharedRes2->Clear();
    return;
  }
  // One transaction covers all rows. If one of them raises, the changes already made are taken
  // back and the next pass selects them again.
  TDBTransaction transaction(*fDBConn);
  TChangeNotificationList notifications;
  bool activeChanged = false;
  TDBRow* row = nullptr;
  while (fSharedRes2->FetchRow(row)) {
    const int64_t action = RowInt(*row, 0);
    const int32_t fontId = static_cast<int32_t>(RowInt(*row, 1));
    notifications.Add(fontId).SetInstalled(action == 1);
    switch (action) {
      case 1:
        LogText("Font with id %d was installed", {fontId});
        fInsActive->Reset();
        // The resource id can be null in the selected row and is then stored as null instead of
        // the number RowInt would give.
        if (!fInsActive->BindInteger(fontId) ||
            !(row->FieldByIndex(2)->IsNull() ? fInsActive->BindNull() : fInsActive->BindInt64(RowInt(*row, 2))) ||
            !fInsActive->Execute())
          TExceptionHandler::StoreInfo(SafeFormat("TInstalledFontsMonitor.ParseChanges %d", {fontId}),
                                       "InsActive.Execute failed!");
        activeChanged = true;
        break;
      case 0:
        LogText("Font with id %d was changed!", {fontId});
        fUpdActive->Reset();
        if (!fUpdActive->BindInt64(RowInt(*row, 2)) || !fUpdActive->BindInteger(fontId) || !fUpdActive->Execute())
          RaiseError("ParseChanges: Query failed: %s", {fDBConn->GetLastError()});
        activeChanged = true;
        break;
      case -1:
        LogText("Font with id %d was uninstalled", {fontId});
        fDelActive->Reset();
        if (!fDelActive->BindInteger(fontId) || !fDelActive->Execute())
          RaiseError("ParseChanges: Query failed: %s", {fDBConn->GetLastError()});
        break;
      default:
        RaiseError("ParseChanges: Database inconsistency, unexpected action");
    }
  }
  fSharedRes2->Clear();
  LogText("TInstalledFontsMonitor.ParseChanges %d", {static_cast<int64_t>(notifications.Count())});
  // Both broadcasts come after the loop, so a row that raises there sends no notice of changes
  // that are about to be rolled back.
  if (activeChanged)
    ChangeNotifier().BroadcastActiveChange();
  ChangeNotifier().BroadcastUserDataChange(notifications);
  transaction.Commit();
}

} // namespace qv
