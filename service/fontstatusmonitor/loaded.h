#pragma once
// TLoadedFontsMonitor: the service cannot see which fonts a user session has
// loaded, so a session client sends a dump of the session's fonts whenever
// they change or the service asks for one. This thread matches every dumped
// font against the catalogue ("crossmatch") and keeps active_loaded
// (catalogue fonts loaded in the session) and active_unknown (loaded fonts
// the catalogue lacks) in step, broadcasting the changes to all clients.
//
// The dump is stored on the caller's thread (SetLoadedFonts); the crossmatch
// runs on this thread after every dump and after every pass of the
// installed fonts monitor. A crossmatch whose statement fails is rolled back
// and logged; the thread waits for its next wake-up.
#include "foundation/threading/synchronisation.h"
#include "service/lettermill/fontstatusmonitor/monitorthread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace qv::platform {
class Event;
}

namespace qv {

class TDBQuery;
class TDBResultSet;
class TInstalledFontsMonitor;
class TMREWSClient;
class TSQLite3Connection;

QV_DECLARE_EXCEPTION(EFontInstallerLoadedMonitorException, EThreadExException);

// Set by the first crossmatch that found changes; the registry fixer waits for it.
bool CrossmatchDone();

class TLoadedFontsMonitor : public TFontStatusMonitorThread {
  QV_OBJECT(TLoadedFontsMonitor, EFontInstallerLoadedMonitorException)

public:
  TLoadedFontsMonitor(TLettermillInstance& aService, TInstalledFontsMonitor& aInstalled);
  ~TLoadedFontsMonitor() override;

  // Wakes this thread after every pass of the installed fonts monitor.
  void Load() override;
  void Unload() override;

  // The dump of the session client whose session the catalogue's loaded
  // fonts describe: columns full name, family, style, italic, symbol, mono,
  // weight, font type, Windows font type, the first row possibly the user's.
  // aUserSID is that client's user as the kernel knows it (its uid), which
  // names the registry hive the installed fonts monitor reads; a user the
  // dump itself claims is not taken. A dump older than the last one (and
  // not 0), an empty one and a malformed one are ignored.
  void SetLoadedFonts(uint32_t aUpdateId, TDBResultSet& aData, const std::string& aUserSID);

  int32_t UpdateId() const { return fUpdateId.load(); }
  // The font operator changed the session's fonts in the operation of
  // aUpdateId and asks for the session's dump under that id. Until a dump of
  // that id or a later one (or 0) is taken, the dump held shows the session
  // before the operation: the fonts the operation unloaded are still in it,
  // and a crossmatch of it does not take them for unknown loaded fonts.
  void OperationEnded(uint32_t aUpdateId);
  // Dumps taken, crossmatches run (a failed one counts), and bounded waits:
  // for dumps, for crossmatches, and for a crossmatch that saw the dump of
  // that number (or a later one).
  uint64_t DumpCount();
  uint64_t CrossmatchCount();
  bool WaitForDumps(uint64_t aCount, uint32_t aTimeoutMs);
  bool WaitForCrossmatches(uint64_t aCount, uint32_t aTimeoutMs);
  bool WaitForCrossmatchOfDump(uint64_t aDump, uint32_t aTimeoutMs);
  // Waits until the thread has done with its start and waits for dumps.
  bool WaitForStartup(uint32_t aTimeoutMs);

protected:
  void Execute() override;
  void TerminateRequested() override;

private:
  struct TDumpRow;

  void Crossmatch(bool& aFirstCrossMatch, uint64_t& aDumps);
  bool CrossmatchLoaded();
  void DropDuplicateMatches();
  void CrossmatchUnknown();
  int64_t GetFamilyId(const std::string& aFamily);
  void ResetUsed();
  void Run(TDBQuery& aQuery, const char* aFailure);
  void Counted(uint64_t& aCounter);

  std::unique_ptr<TMREWSClient> fDBClient;
  std::unique_ptr<TSQLite3Connection> fDBConn;
  std::unique_ptr<TDBQuery> fDeleteLoaded;
  std::unique_ptr<TDBQuery> fDeleteUnknown;
  std::unique_ptr<TDBQuery> fDelVertical;
  std::unique_ptr<TDBQuery> fInsertFamily;
  std::unique_ptr<TDBQuery> fInsertLoaded;
  std::unique_ptr<TDBQuery> fInsertTemp;
  std::unique_ptr<TDBQuery> fInsertUnknown;
  std::unique_ptr<TDBQuery> fResolveLoaded;
  std::unique_ptr<TDBQuery> fSelectChanges;
  std::unique_ptr<TDBQuery> fSelectFamily;
  std::unique_ptr<TDBQuery> fSelectUnknown;
  std::unique_ptr<TDBQuery> fSelectDupes;
  std::unique_ptr<TDBQuery> fSelectDupe;
  std::unique_ptr<TDBQuery> fUpdateLoaded;
  std::unique_ptr<TDBQuery> fUpdateUnknown;
  std::unique_ptr<TDBResultSet> fSharedRes1;
  std::unique_ptr<TDBResultSet> fSharedRes2;
  bool fUpdateNeeded = false;
  TCriticalSection fTempTableLock;
  std::atomic<int32_t> fUpdateId{-1};
  std::atomic<int32_t> fOperationId{0};  // the last OperationEnded
  std::unique_ptr<platform::Event> fWakeEvent;
  TInstalledFontsMonitor* fInstalled;
  std::mutex fCountLock;
  std::condition_variable fCounted;
  uint64_t fDumps = 0;
  uint64_t fCrossmatches = 0;
  uint64_t fMatchedDumps = 0;  // the dumps the last crossmatch saw
  bool fStarted = false;
};

} // namespace qv
