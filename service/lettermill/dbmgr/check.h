#pragma once
// The service's start-up checks of its databases, run on the instance's
// thread before any module exists: the SQLite library, the catalogue and the
// vault index at their schema versions (upgraded when older), compaction,
// and the shared signature that ties a catalogue to the vault index it was
// built with.
#include "foundation/utils/exceptions.h"

#include <memory>
#include <string>

namespace qv {

class TSQLite3Connection;

QV_DECLARE_EXCEPTION(ESignatureCheckerException, Exception);

// Both files carry rows signature (a random non-zero value shared by the
// two, 0 before the first start) and sigid (raised by one at every start).
// Restoring one file from an older copy puts the counters out of step.
class TSignatureChecker : public TObjectEx {
  QV_OBJECT(TSignatureChecker, ESignatureCheckerException)

public:
  TSignatureChecker();
  ~TSignatureChecker() override;

  // True when the two files belong together; then both counters are raised
  // (and two new files get their signature). Nothing changes otherwise.
  bool SignaturesValid();

private:
  bool CheckAndAdvance();

  std::unique_ptr<TSQLite3Connection> fDBConn;
};

// Loads the SQLite library at aLibraryPath (a file path, or a bare library
// name that the dynamic loader resolves) unless one is loaded already, and
// checks it: the file exists, the mapped library is that file and answers
// as a thread-safe SQLite build, its version is 3.8 or later. Stores
// "sqlite_dll_name", "sqlite_dll_real_version" and "sqlite_dll_version" for
// error reports. False with aMessage "SQLite 3 library problem (code N)".
bool CheckSQLiteLibrary(const std::string& aLibraryPath, std::string& aMessage);

// The whole start-up check in order; the base databases are installed first
// where none exist. False with aMessage set to the fatal-error text (also
// when a step raised: then the exception's text).
bool CheckDatabasesAtStart(std::string& aMessage, const std::string& aLibraryPath);

} // namespace qv
