/*
 * Decides at program start whether the SQLite library and the service's databases can be used. The
 * start-up check first binds and examines the library, since every connection needs it, then
 * installs missing base files, checks the catalogue, compacts catalogue and views, and checks the
 * vault index. Last comes the comparison of the signature pair that catalogue and vault index both
 * carry in their system tables. It runs on one vault connection with the catalogue attached, so
 * both files are read and advanced in one transaction.
 */
#include "service/lettermill/dbmgr/check.h"

#include "foundation/utils/exceptionhandler.h"
#include "service/db/sqlite3.h"
#include "service/db/sqlite3/api/loader.h"
#include "service/lettermill/dbmgr.h"

#include <dlfcn.h>

#include <filesystem>
#include <random>

namespace fs = std::filesystem;

namespace qv {

namespace {

// A random 32-bit value other than 0, from the system's entropy source.
uint32_t NewSignatureValue() {
  // 0 is drawn again because CheckAndAdvance reads a signature of 0 as the mark of a new file.
  std::random_device source;
  uint32_t value = 0;
  while (value == 0)
    value = static_cast<uint32_t>(source());
  return value;
}

void RunOrRaise(TDBConnection& aConn, std::string_view aSQL, TDBResultSet* aResultSet = nullptr) {
  if (!aConn.Query(aSQL, aResultSet))
    TSignatureChecker::RaiseError("Query failed: %s", {aConn.GetLastError()});
}

// The single value of a one-row query; false unless there is exactly one row.
bool ReadSingle(TDBConnection& aConn, const std::string& aSQL, int64_t& aValue) {
  auto rs = aConn.NewResultSet();
  RunOrRaise(aConn, aSQL, rs.get());
  // A missing name and a duplicated one both end here, and CheckAndAdvance then refuses the pair.
  if (rs->NumRows() != 1)
    return false;
  TDBField* field = rs->Row(0)->FieldByIndex(0);
  if (field->IsNull())
    return false;
  // A value stored as text must be a number to its last character: "17" gives 17, while "17x"
  // stops at the x and fails.
  if (field->DataType() == ddtString) {
    const std::string text = field->AsWideString();
    char* end = nullptr;
    aValue = std::strtoll(text.c_str(), &end, 10);
    return !text.empty() && *end == 0;
  }
  aValue = field->AsInt64();
  return true;
}

// MAX of a column, NULL counting as 0.
int64_t ReadMax(TDBConnection& aConn, const std::string& aSQL) {
  auto rs = aConn.NewResultSet();
  RunOrRaise(aConn, aSQL, rs.get());
  // MAX over an empty table still returns one row, holding NULL, so an empty table also counts as
  // 0.
  TDBRow* row = rs->Row(0);
  if (!row || row->FieldByIndex(0)->IsNull())
    return 0;
  return row->FieldByIndex(0)->AsInt64();
}

// A table name cannot be bound as a parameter, so it is joined into the SQL; the binds follow the
// placeholders, value first, then name.
void WriteValue(TDBConnection& aConn, const std::string& aTable, const char* aName, int64_t aValue) {
  std::unique_ptr<TDBQuery> query = aConn.NewQuery();
  if (!query->Prepare(std::string_view("UPDATE " + aTable + " SET value=? WHERE name=?")) ||
      !query->BindInt64(aValue) || !query->BindText(std::string_view(aName)) || !query->Execute())
    TSignatureChecker::RaiseError("Query failed: %s", {aConn.GetLastError()});
}

} // namespace

// ---------------------------------------------------------- TSignatureChecker

TSignatureChecker::TSignatureChecker() = default;

// The connection is still set here when SignaturesValid was left by an exception. Nothing may
// escape a destructor, so errors while rolling back are dropped.
TSignatureChecker::~TSignatureChecker() {
  if (!fDBConn)
    return;
  try {
    if (fDBConn->Transacting())
      fDBConn->Rollback();
    fDBConn->Disconnect();
  } catch (...) {
  }
}

bool TSignatureChecker::CheckAndAdvance() {
  // Index 0 is the attached catalogue, index 1 the vault's own table: SQLite looks up an
  // unqualified name in the main database before attached ones.
  const std::string tables[2] = {"maindb.system", "system"};
  int64_t signature[2] = {0, 0};
  int64_t sigid[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    if (!ReadSingle(*fDBConn, "SELECT value FROM " + tables[i] + " WHERE name='signature'", signature[i]) ||
        !ReadSingle(*fDBConn, "SELECT value FROM " + tables[i] + " WHERE name='sigid'", sigid[i]))
      return false;
  }
  // Both numbers must agree. If one file is replaced by an older copy, its sigid lags, say 12
  // against 15, and the pair is refused.
  if (signature[0] != signature[1] || sigid[0] != sigid[1])
    return false;
  // For example, entries up to 40 with a font naming vault_id 41 are refused; only the highest ids
  // are compared.
  if (signature[0] == 0) {
    // Two new files: the vault index must hold every entry the catalogue names.
    if (ReadMax(*fDBConn, "SELECT MAX(id) FROM entries") < ReadMax(*fDBConn, "SELECT MAX(vault_id) FROM maindb.fonts"))
      return false;
    const int64_t value = NewSignatureValue();
    for (const auto& table : tables)
      WriteValue(*fDBConn, table, "signature", value);
  }
  // Each accepted check moves both counters on together, from 12 to 13 for instance.
  for (const auto& table : tables)
    WriteValue(*fDBConn, table, "sigid", sigid[0] + 1);
  return true;
}

// Attaches before the transaction and detaches after it, because SQLite refuses DETACH inside one.
// An exception is logged and gives false, the same result as a mismatch.
bool TSignatureChecker::SignaturesValid() {
  try {
    fDBConn = TVaultDBMgr::NewConnection("Vault.UpdateDatabaseSignatures");
    std::unique_ptr<TDBQuery> attach = fDBConn->NewQuery();
    if (!attach->Prepare(std::string_view("ATTACH ? AS maindb")) ||
        !attach->BindText(std::string_view(TMainDBMgr::Path())) || !attach->Execute())
      RaiseError("Failed to attach main database!");
    attach.reset();
    bool result = false;
    {
      TDBTransaction transaction(*fDBConn);
      result = CheckAndAdvance();
      // Also reached when the result is false; nothing has been written then, as CheckAndAdvance
      // finishes its tests before its first update.
      transaction.Commit();
    }
    if (!fDBConn->Query("DETACH maindb"))
      RaiseError("Failed to detach main database!");
    fDBConn->Disconnect();
    fDBConn.reset();
    return result;
  } catch (const std::exception& e) {
    LogError("SignaturesValid: %s", {std::string(e.what())});
    return false;
  }
}

// ------------------------------------------------------------ library check

namespace {

// "3.40.1" -> 3, 40; false when the text has no such form.
bool ParseLibraryVersion(const std::string& aText, int& aMajor, int& aMinor) {
  char* end = nullptr;
  aMajor = static_cast<int>(std::strtol(aText.c_str(), &end, 10));
  if (end == aText.c_str() || *end != '.')
    return false;
  const char* minor = end + 1;
  aMinor = static_cast<int>(std::strtol(minor, &end, 10));
  return end != minor;
}

// The file the dynamic loader mapped for the bound library.
std::string MappedLibraryFile() {
  Dl_info info{};
  // Any function of the bound library would do: dladdr maps an address back to the file it was
  // loaded from.
  const void* address = reinterpret_cast<const void*>(sqlite3api().libversion);
  if (dladdr(address, &info) == 0 || !info.dli_fname)
    return {};
  std::error_code ec;
  const fs::path file = fs::canonical(info.dli_fname, ec);
  return ec ? std::string(info.dli_fname) : file.string();
}

} // namespace

// The code in the message tells the stage: 1 no such file, 2 loading failed, 3 unusable answers,
// no thread support or another file than the one named, 4 unsuitable version.
bool CheckSQLiteLibrary(const std::string& aLibraryPath, std::string& aMessage) {
  auto fail = [&](int aCode) {
    aMessage = SafeFormat("SQLite 3 library problem (code %d)", {aCode});
    return false;
  };
  // A path names a file that must be there; a bare name is the loader's to find.
  const bool namesFile = aLibraryPath.find('/') != std::string::npos;
  std::error_code ec;
  if (aLibraryPath.empty() || (namesFile && !fs::is_regular_file(aLibraryPath, ec)))
    return fail(1);
  // A library that is already bound is kept, whatever path is passed; the comparison with the
  // mapped file below catches a different one.
  if (!TSQLite3ModuleLoader::Loaded() && !TSQLite3ModuleLoader::LoadLibrary(aLibraryPath))
    return fail(2);
  std::string realVersion;
  std::string mapped;
  try {
    const char* version = sqlite3api().libversion();
    const char* source = sqlite3api().sourceid();
    realVersion = version ? version : "";
    mapped = MappedLibraryFile();
    if (realVersion.empty() || !source || !*source || sqlite3api().threadsafe() == 0 || mapped.empty())
      return fail(3);
    // Both sides are canonical, so a symbolic link and its target count as the same file.
    if (namesFile && fs::canonical(aLibraryPath, ec) != fs::path(mapped))
      return fail(3);
  } catch (const Exception&) {
    return fail(3);
  }
  int major = 0;
  int minor = 0;
  const bool parsed = ParseLibraryVersion(realVersion, major, minor);
  // Stored before the version test, so that a refused version is on record too.
  TExceptionHandler::StoreInfo("sqlite_dll_name", mapped);
  TExceptionHandler::StoreInfo("sqlite_dll_real_version", realVersion);
  TExceptionHandler::StoreInfo("sqlite_dll_version",
                               parsed ? SafeFormat("%d.%d", {major, minor}) : std::string("failed"));
  // Accepts 3.8 and 3.40, refuses 3.7 and 4.0.
  if (!parsed || major != 3 || minor < 8)
    return fail(4);
  return true;
}

// ------------------------------------------------------------ start-up check

bool CheckDatabasesAtStart(std::string& aMessage, const std::string& aLibraryPath) {
  // Takes its text by value, which lets a caller pass aMessage itself although it is overwritten
  // here.
  auto fail = [&](std::string aText) {
    TObjectEx::LogError(aText);
    aMessage = std::move(aText);
    return false;
  };
  try {
    if (!CheckSQLiteLibrary(aLibraryPath, aMessage))
      return fail(aMessage);
    try {
      EnsureBaseDatabases();
    } catch (const Exception& e) {
      // The managers' checks below report what is missing.
      TObjectEx::LogError(e.Message());
    }
    if (!TMainDBMgr::CanUseDatabase())
      return fail("Database manager reports database has a serious problem!: " + TMainDBMgr::CheckMessage());
    // Compacting is optional: a failure here does not stop the start.
    try {
      TMainDBMgr::Vacuum();
    } catch (const Exception&) {
    }
    try {
      TViewDBMgr::Vacuum();
    } catch (const Exception&) {
    }
    if (!TVaultDBMgr::CanUseDatabase())
      return fail("Database manager reports database has a serious problem!: " + TVaultDBMgr::CheckMessage());
    // Comes last, so a start that fails earlier leaves the counters as they were.
    TSignatureChecker checker;
    if (!checker.SignaturesValid())
      return fail("Main database and vault signatures do not match or are invalid");
    aMessage.clear();
    return true;
  } catch (const Exception& e) {
    return fail(e.Message());
  }
}

} // namespace qv
