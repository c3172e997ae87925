#pragma once
// TExceptionHandler: the process's error service. It keeps named status
// values and the open database lock sections, catches what would otherwise
// end the process silently (fatal signals, uncaught C++ exceptions) and
// writes error reports: UTF-16LE text files in the shared "Quorvane/Errors"
// folder that describe the machine, the program, the error, the call stack,
// the registered threads, the status values and the open lock sections.
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

using TReportTime = std::chrono::system_clock::time_point;

struct TInfoObject {
  std::string fName;
  std::string fValue;
  TReportTime fCreated;
  TReportTime fModified;
  int32_t fCounter = 1;
};

struct TDBLockItem {
  std::string fName;
  uint32_t fThreadId = 0;
  TReportTime fCreated;
  TReportTime fDeleted;
  bool fMarkedForDeletion = false;
  TReportTime fDeleteAfter;
  bool fFullAccess = false;  // a write section
};

// Where a report came from (its "Source" line).
enum TErrorReportSource : int {
  ersExplicit = 1,        // StoreException, fatal log calls, watchdog
  ersUnhandled = 3,       // an exception or fatal signal nobody handled
  ersApplication = 4,     // an exception that reached the application's event loop
  ersSevere = 5,          // failure while reporting an unhandled one
  ersFrozen = 6,          // StoreFrozenException
};

class TExceptionHandler {
public:
  TExceptionHandler() = delete;

  static void StoreInfo(std::string_view aName, std::string_view aValue);
  static void StoreInfoAlways(std::string_view aName, std::string_view aValue);
  static std::vector<TInfoObject> InfoItems();

  static void StoreException(std::string_view aMessage);
  static void StoreFrozenException(std::string_view aMessage);

  // For a worker thread whose body let an exception escape: writes the report
  // an unhandled exception gets (its message, "Error without message." when
  // it has none), naming the calling thread from the thread registry. Never
  // raises and does not end the process; the caller decides what follows.
  static void HandleException(const std::exception& aException);
  static void HandleException(std::exception_ptr aException);
  // For an exception that reached a program's event loop: reports
  // "Exception <class>\r\n<message> at address <8 hex>" and returns.
  static void HandleApplicationException(const std::exception& aException);

  // Database read/write sections currently open, shown under "- DBLock Items -".
  static void BeginDBLock(std::string_view aName, bool aWrite);
  static bool EndDBLock(std::string_view aName);
  static std::vector<TDBLockItem> DBLockItems();

  // Error dialogs belong to the programs with a user interface; they install
  // their way of showing one. Without it nothing is shown.
  using TShowErrorProc = void (*)(const std::string& aMessage);
  static void SetShowErrorProc(TShowErrorProc aProc);
  static void ShowError(std::string_view aMessage, uint32_t aThreadID);

  // Installs the fatal-signal handlers and the terminate handler (again).
  static void ReInit();
  // Raises when the terminate handler in place is not ours.
  static void CheckCorrectExceptionHandlers();
  static void SetTerminateOnUnhandledException(uint8_t aMode);
  static void SetSilentExceptions(uint8_t aValue);
  // Gives the calling thread its own signal stack, so that a stack overflow
  // on it can still be reported. The main thread gets one when the unit starts.
  static void PrepareThread();

  static std::filesystem::path ReportFolder();
  // The call stack of the caller as report text; "*Failed*" when it cannot be taken.
  static std::string CallStackText(const void* aRaiseAddress = nullptr);

  // Test seams: the process start date and the build date the 100-day rule
  // compares, and the report counter. ResetForTesting puts the counter, the
  // status values, the lock sections, the dates and the modes back as a
  // process starts with them.
  static void ResetForTesting();
  static void SetDatesForTesting(TReportTime aStartDate, TReportTime aBuildDate);
  static uint32_t ReportCount();
};

} // namespace qv
