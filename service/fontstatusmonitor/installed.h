#pragma once
// TInstalledFontsMonitor: the thread that keeps the catalogue's record of
// installed fonts (active_installed) in step with the Fonts and Type 1 Fonts
// keys of the machine's and the session user's registry hives. Each pass
// reads every registry font entry, compares them with the previous pass,
// sends the files it cannot match yet to the font locator for indexing,
// matches entries to catalogue files once they are indexed, and turns the
// differences into rows of active_installed and change notifications. It
// leaves a copy of its working table for the registry fixer.
//
// A pass runs at start and after every wake-up: a registry change, the end
// of an indexing cycle, a new session user, a deleted collection, the
// network provider coming back. A pass whose statement fails is rolled back
// and logged; the thread waits for the next wake-up.
#include "foundation/lists/threadlist.h"
#include "service/lettermill/fontstatusmonitor/monitorthread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv::platform {
class Event;
enum class RegRoot : uint8_t;
}

namespace qv {

class TCycleManager;
class TDBQuery;
class TDBResPathSQL;
class TDBResultSet;
class TFontLocator;
class TMREWSClient;
class TRegistryChangeNotifier;
class TSQLite3Connection;

QV_DECLARE_EXCEPTION(EFontInstallerInstalledMonitorException, EThreadExException);

// The registry paths of the font keys, below a hive's root.
inline constexpr const char* kRegFontsKey = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
inline constexpr const char* kRegType1FontsKey =
    "Software\\Microsoft\\Windows NT\\CurrentVersion\\Type 1 Installer\\Type 1 Fonts";

// The user (the uid's text, which names the registry hive) whose fonts the
// session client that reports the catalogue's session runs as; empty until
// one reported to the running monitor. The font operator's registry cache
// reads it too.
std::string LastReportedUserSID();

class TInstalledFontsMonitor : public TFontStatusMonitorThread {
  QV_OBJECT(TInstalledFontsMonitor, EFontInstallerInstalledMonitorException)

public:
  static constexpr const char* kMarlettEntry = "[TTF_NONE] Marlett (TrueType)";

  // Empties active_installed and active_loaded: the installed and loaded
  // state is rebuilt from scratch at every service start.
  explicit TInstalledFontsMonitor(TLettermillInstance& aService);
  ~TInstalledFontsMonitor() override;

  void Load() override;
  void Unload() override;

  // A collection left the catalogue: its entries go at the next pass.
  void DeleteCollection(int32_t aCollectionId);
  // The session user whose hive is read; an unchanged user changes nothing.
  void UserSIDChanged(const std::string& aUserSID);
  // The network provider ("N") is back: entries it could not reach are retried.
  void ProviderAvailable(char aProvider);

  // Off while the font operator works: registry changes do not wake the
  // thread, and no pass reads the registry (a pass woken otherwise waits for
  // the next turn on, which starts one), so the operator's values of the
  // moment are never taken for installed fonts.
  bool Enabled() const { return fEnabled.load(); }
  void SetEnabled(bool aValue);

  // Passes run so far (a failed one counts), and a bounded wait for more.
  uint64_t PassCount();
  bool WaitForPasses(uint64_t aCount, uint32_t aTimeoutMs);

protected:
  void Execute() override;
  void TerminateRequested() override;

private:
  void Wake();
  void RunPass();
  bool ReadRegistry(uint64_t aTurnedOff);
  void ReadFontsKey(platform::RegRoot aRoot, const std::string& aKeyPath, const std::string& aPrefix);
  void ReadType1Key(platform::RegRoot aRoot, const std::string& aKeyPath, const std::string& aPrefix);
  void InsertEntry(const std::string& aName, const std::string& aPath);
  void ParseRegistryFonts();
  void ResetNetworkEntries();
  void DropDeletedCollections();
  bool ResolveResources();
  bool ResolveResource(const std::string& aPath, int32_t& aCollectionId, int32_t& aResourceId, char& aValid,
                       char& aUNCLocation);
  bool LookUpFile(const std::string& aFile, std::string& aSource, int32_t& aId, int32_t& aCollectionId);
  void MarkUnavailable(const std::string& aFile);
  void ApplyChanges();
  void CopyTempToStaticTable();
  void OnCycleComplete(uint32_t aCycleId);
  void ReopenUserNotifier(const std::string& aUserSID);

  std::atomic<bool> fEnabled{false};
  std::atomic<uint64_t> fTurnedOff{0};  // how often Enabled was set off
  TFontLocator* fLocator = nullptr;
  TCycleManager* fCycleManager = nullptr;
  std::unique_ptr<TRegistryChangeNotifier> fRegWatchTTF;
  std::unique_ptr<TRegistryChangeNotifier> fRegWatchTTFUser;
  std::unique_ptr<TRegistryChangeNotifier> fRegWatchType1;
  TThreadList<int32_t> fDelCollections;
  std::unique_ptr<platform::Event> fWakeEvent;
  std::unique_ptr<TMREWSClient> fDBSync;
  std::unique_ptr<TSQLite3Connection> fDBConn;
  std::unique_ptr<TDBQuery> fInsertTemp;
  std::unique_ptr<TDBQuery> fSelTempChanges;
  std::unique_ptr<TDBQuery> fDelTempAct;
  std::unique_ptr<TDBQuery> fInsTempAct;
  std::unique_ptr<TDBQuery> fUpdTempAct;
  std::unique_ptr<TDBQuery> fSelChanges;
  std::unique_ptr<TDBQuery> fInsActive;
  std::unique_ptr<TDBQuery> fDelActive;
  std::unique_ptr<TDBQuery> fUpdActive;
  std::unique_ptr<TDBQuery> fSelUnresolved;
  std::unique_ptr<TDBQuery> fUpdUnresolved;
  std::unique_ptr<TDBQuery> fSelResource;
  std::unique_ptr<TDBQuery> fUpdResource;
  std::unique_ptr<TDBQuery> fUpdResourceErr;
  std::unique_ptr<TDBQuery> fUpdUNCAvailable;
  std::unique_ptr<TDBQuery> fDelUNCAvailable;
  std::atomic<bool> fUNCAvailable{false};
  std::atomic<bool> fFontDeleted{false};
  std::unique_ptr<TDBResPathSQL> fDBResPathSQL;
  std::unique_ptr<TDBResultSet> fSharedRes1;
  std::unique_ptr<TDBResultSet> fSharedRes2;
  std::mutex fUserLock;  // fUsedDirtyUserSID2 and the user notifier
  std::string fUsedDirtyUserSID2;
  std::mutex fPassLock;
  std::condition_variable fPassDone;
  uint64_t fPassCount = 0;
};

} // namespace qv
