#pragma once
// TLogCollector: the suite's tagged logging facade. In the delivered programs
// logging sends nothing; what remains is that a fatal log writes an error
// report and that tags registered by name are numbered from 1000.
#include "foundation/oop/patterns/singleton.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qv {

// Fixed log tags.
enum TLogTag : int {
  ltInfo = 0,
  ltFontIssue = 100,
  ltPerformance = 200,
  ltGarbage = 210,
  ltThread = 300,
  ltSQLite = 400,
  ltProgress = 500,
  ltConsole = 600,
  ltObject = 700,
  ltOrder = 800,
  ltRuntimeObject = 1234,
  ltCommunication = 2500,
  ltImportant = 2900,
  ltWarning = 6666,
  ltFatal = 8877,
  ltError = 9999,
};

// Tags registered by name are numbered from here, in order of registration.
constexpr int kFirstRegisteredLogTag = 1000;

// The per-process log client: a thread that would deliver queued messages to
// a log server. Nothing is ever queued in the delivered programs, so it idles
// until it is told to end.
class TLogClient : public TObjectEx {
  QV_OBJECT(TLogClient, Exception)

public:
  TLogClient();
  ~TLogClient() override;
  TLogClient(const TLogClient&) = delete;
  TLogClient& operator=(const TLogClient&) = delete;

  int RegLogTag(std::string_view aName);
  void LogCommand(std::string_view aString, int aTag);
  void LogString(std::string_view aString, int aTag);

  bool Active() const;
  void SetActive(bool aValue);
  bool Instant() const;
  void SetInstant(bool aValue);

private:
  void Execute();
  void Flush();

  mutable std::mutex fCriticalSection;
  std::condition_variable fEventObject;
  bool fEventSet = false;
  bool fTerminated = false;
  bool fActive = false;
  bool fInstant = false;
  uint32_t fLogSignature = 0;  // connection id; 0: not connected
  std::vector<std::string> fRegLogTags;
  std::thread fThread;
};

class TLogCollector : public TSingleton<TLogClient> {
public:
  static int RegLogTag(std::string_view aName);

  static void LogFatal(std::string_view aString);
  static void LogFatal(std::string_view aFormat, TVarArgs aArgs);

  static void LogError(std::string_view) {}
  static void LogError(std::string_view, TVarArgs) {}
  static void LogWarning(std::string_view) {}
  static void LogWarning(std::string_view, TVarArgs) {}
  static void LogCommand(std::string_view, int) {}
  static void LogString(std::string_view, int = ltInfo) {}
  static void LogString(std::string_view, TVarArgs, int = ltInfo) {}
  static void LogAlert(std::string_view, int = ltInfo) {}
  static void LogAlert(std::string_view, TVarArgs, int = ltInfo) {}
  static void WatchValue(std::string_view, int64_t) {}
  static void WatchValue(std::string_view, std::string_view) {}
  static void WatchValue(std::string_view, TVarArgs, std::string_view) {}
  static void TouchCounter(std::string_view) {}
  static void TouchCounter(std::string_view, TVarArgs) {}
  static void ReleaseCounter(std::string_view) {}
  static void ReleaseCounter(std::string_view, TVarArgs) {}
  static void CleanUp() { LogCommand("CleanUp", ltInfo); }
};

} // namespace qv
