/*
 * Writes error reports to files and keeps the data they quote. Uncaught exceptions reach
 * ReportUnhandled through the terminate handler, fatal signals arrive in FatalSignalHandler, and
 * public methods pass on errors the program caught itself; these routes meet in WriteErrorReport,
 * which gathers the sections as lines and hands them to SaveReport. Named info items and database
 * lock entries collect in one State under its lock until a report prints them. The handlers are
 * installed during static start-up, but the alternate signal stack belongs to a thread, so
 * PrepareThread has to run on each thread that needs it.
 */
#include "foundation/utils/exceptionhandler.h"

#include "foundation/ncl/system.h"
#include "foundation/rtl/exception.h"
#include "foundation/threading/threadlist.h"
#include "foundation/utils/exceptions.h"
#include "foundation/utils/format.h"
#include "platform/paths.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qv {

namespace {

using Clock = std::chrono::system_clock;

// Everything a report needs to know beyond its source and message.
struct ReportContext {
  const void* address = nullptr;  // where the error was raised; null: ask the exception being handled
  std::string exceptionClass;
  bool fromFatalPath = false;     // a crashing process: do not wait long for the lock
};

// The lock is recursive so that a thread which crashes or fails while holding it can still enter
// WriteErrorReport instead of waiting for itself.
struct State {
  std::recursive_timed_mutex lock;
  uint8_t exitMode = 0;
  uint8_t silent = 0;
  TReportTime startDate = Clock::now();
  TReportTime buildDate = TSystemUtils::LinkerTimestamp();
  std::vector<TInfoObject> info;
  std::vector<TDBLockItem> dbLocks;
  bool suppressDialogs = false;
  uint32_t reportCounter = 0;
  TExceptionHandler::TShowErrorProc showError = nullptr;
};

// Lives from static start-up to static shut-down; calls after its end find no
// state and do nothing.
struct Holder {
  std::unique_ptr<State> state = std::make_unique<State>();
  ~Holder() { state.reset(); }
};

// A local static is built on the first call, so static initializers in other units can use the
// state whatever their order.
Holder& H() {
  static Holder holder;
  return holder;
}

State* St() { return H().state.get(); }

void InstallExceptionHandlers();

// The handlers go in when the unit starts, before any unit initializer runs.
[[maybe_unused]] const bool gInstalled = (InstallExceptionHandlers(), true);

std::string FormatTime(TReportTime aTime, const char* aPattern) {
  std::time_t t = Clock::to_time_t(aTime);
  // time_t is turned into whole seconds below, so the milliseconds come from the time point
  // itself.
  int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(aTime.time_since_epoch()).count() % 1000);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[64];
  // The file form uses digits and spaces only, and its milliseconds tell apart reports made in the
  // same second.
  if (std::strcmp(aPattern, "file") == 0)
    std::snprintf(buf, sizeof buf, "%04d%02d%02d %02d%02d%02d %03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  else if (std::strcmp(aPattern, "ms") == 0)
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d:%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  else
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string DateText(TReportTime t) { return FormatTime(t, "s"); }

// digits is a minimum width: Hex(0x1F, 8) gives 0000001F, while a longer value keeps all its
// digits.
std::string Hex(uint64_t value, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*" PRIX64, digits, value);
  return buf;
}

// __cxa_demangle returns a malloc'ed buffer, hence the std::free deleter. A name it cannot decode
// is returned as it came.
std::string Demangle(const char* mangled) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return (status == 0 && name) ? std::string(name.get()) : std::string(mangled);
}

// UTF-8 to UTF-16LE; a malformed byte becomes U+FFFD.
void AppendUtf16(std::string& out, std::string_view text) {
  auto put = [&out](uint32_t unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>((unit >> 8) & 0xFF);
  };
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    uint32_t cp = 0xFFFD;
    // len stays 1 unless a whole sequence checks out, so decoding resumes at the very next byte: a
    // cut-off E2 82 gives two U+FFFD.
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0 || (c & 0xF0) == 0xE0 || (c & 0xF8) == 0xF0) {
      size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
      uint32_t v = c & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
      bool ok = i + need <= text.size();
      for (size_t k = 1; ok && k < need; ++k) {
        auto cc = static_cast<unsigned char>(text[i + k]);
        ok = (cc & 0xC0) == 0x80;
        v = (v << 6) | (cc & 0x3F);
      }
      // Indexed by sequence length: the least value that needs that many bytes. It rejects
      // overlong forms such as C0 80, which would decode to 0.
      static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      if (ok && v >= kMin[need] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
        cp = v;
        len = need;
      }
    }
    if (cp >= 0x10000) {
      // Code points above U+FFFF need a surrogate pair: U+1F600 leaves 0xF600, which gives D83D
      // and DE00.
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
    i += len;
  }
}

// The address of the exception being handled on this thread, if it carries one.
const void* CurrentExceptionAddress() {
  std::exception_ptr current = std::current_exception();
  if (!current)
    return nullptr;
  // An exception_ptr shows its type only when rethrown; the exception is caught again at once, and
  // only an Exception has an address to give.
  try {
    std::rethrow_exception(current);
  } catch (const Exception& e) {
    return e.ExceptAddr();
  } catch (...) {
  }
  return nullptr;
}

std::string FrameText(const void* address) {
  std::string line = Hex(reinterpret_cast<uintptr_t>(address), 16);
  Dl_info info{};
  if (::dladdr(address, &info) == 0) {
    return line + " ?";
  }
  std::string module = info.dli_fname ? fs::path(info.dli_fname).filename().string() : std::string("?");
  line += " " + module;
  auto addr = reinterpret_cast<uintptr_t>(address);
  // Offsets are relative to the symbol or, failing that, to the module's load base, so they stay
  // comparable between runs that load the module elsewhere.
  if (info.dli_sname && info.dli_saddr) {
    line += " " + Demangle(info.dli_sname) + " + 0x" + Hex(addr - reinterpret_cast<uintptr_t>(info.dli_saddr), 1);
  } else if (info.dli_fbase) {
    line += " + 0x" + Hex(addr - reinterpret_cast<uintptr_t>(info.dli_fbase), 1);
  }
  return line;
}

std::string CallStack(const ReportContext& ctx) {
  try {
    std::string text;
    if (!ctx.exceptionClass.empty())
      text += "Exception class: " + ctx.exceptionClass + "\r\n";
    // The walk below starts from the code making the report, which may have left the function that
    // raised the error, so the raise address gets a line of its own.
    if (ctx.address)
      text += "Raised at: " + FrameText(ctx.address) + "\r\n";
    void* frames[64];
    int count = ::backtrace(frames, 64);
    if (count <= 0)
      return "*Failed*";
    for (int i = 0; i < count; ++i) {
      text += FrameText(frames[i]);
      if (i + 1 < count)
        text += "\r\n";
    }
    return text;
  } catch (...) {
    return "*Failed*";
  }
}

void ComputerSection(std::vector<std::string>& lines) {
  try {
    lines.push_back("- Computer and Operating System -");
    TSystemFacts f = TSystemUtils::SystemFacts();
    lines.push_back("Total Disk C : " + FormatByteSizeText(f.DiskTotal));
    lines.push_back("Free Disk C  : " + FormatByteSizeText(f.DiskFree));
    lines.push_back("Up Time      : " + std::to_string(f.UpTimeSeconds) + " seconds");
    if (f.SystemLocale == f.UserLocale) {
      lines.push_back("Language     : " + f.SystemLocale + " - " + TSystemUtils::LocaleLanguageName(f.SystemLocale));
    } else {
      lines.push_back("Language Sys : " + f.SystemLocale + " - " + TSystemUtils::LocaleLanguageName(f.SystemLocale));
      lines.push_back("Language User: " + f.UserLocale + " - " + TSystemUtils::LocaleLanguageName(f.UserLocale));
    }
    lines.push_back("Monitors     : " + std::to_string(f.Monitors.size()));
    for (size_t i = 0; i < f.Monitors.size(); ++i) {
      lines.push_back("Monitor " + std::to_string(i) + (f.Monitors[i].Primary ? " [Primary]" : ""));
      int ppi = f.Monitors[i].PixelsPerInch;
      lines.push_back("- PixelsPerInch " + (ppi > 0 ? std::to_string(ppi) : std::string("-")));
    }
    lines.emplace_back();
  } catch (...) {
    // The section ends where gathering failed; the report goes on.
  }
}

void ApplicationSection(std::vector<std::string>& lines, const State& s) {
  std::string name = TSystemUtils::AppName();
  std::string version = TSystemUtils::AppVersion();
  lines.push_back("- Application -");
  lines.push_back("Name         : " + (name.empty() ? std::string("-") : name) + " (" +
                  std::to_string(sizeof(void*) * 8) + "-bit" + ")");
  lines.push_back("Version      : " + (version.empty() ? std::string("-") : version));
  lines.push_back("Path         : " + TSystemUtils::AppFileName());
  lines.push_back("Module Path  : " + TSystemUtils::ModuleFileName());
  lines.push_back("Hash         : " + TSystemUtils::ModuleHash());
  std::vector<std::string> params = TSystemUtils::CommandLineParams();
  // Only the first parameter is printed, though the count covers them all.
  if (!params.empty()) {
    lines.push_back("ParamCount   : " + std::to_string(params.size()));
    lines.push_back("Param 1      : " + params.front());
  }
  lines.push_back("Build date   : " + DateText(s.buildDate));
  // Programs without an event loop have no application object to describe.
  lines.push_back("State        : -");
  lines.push_back("Start Date   : " + DateText(s.startDate));
  auto up = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - s.startDate).count();
  lines.push_back("Up Time      : " + std::to_string(up) + " seconds");
  if (TSystemUtils::DebuggerAttached())
    lines.push_back("Debugger     : True");
  lines.emplace_back();
}

// Creates the report file without ever replacing one: the name is rebuilt
// from the time until it is free.
void SaveReport(const std::vector<std::string>& lines) {
  fs::path folder = TExceptionHandler::ReportFolder();
  platform::EnsureDir(folder);
  std::string base = TSystemUtils::AppName();
  base = base.empty() ? std::string("Report") : TSystemUtils::GetValidFileName(base);

  // FF FE is the UTF-16LE byte order mark. The text is fully encoded before the file is opened, so
  // an exception while encoding leaves no file behind.
  std::string bytes("\xFF\xFE", 2);
  for (const std::string& line : lines) {
    AppendUtf16(bytes, line);
    AppendUtf16(bytes, "\r\n");
  }

  for (int attempt = 0; attempt < 100000; ++attempt) {
    fs::path file = folder / (base + " " + FormatTime(Clock::now(), "file") + ".dat");
    // O_EXCL makes the call fail with EEXIST if the name is taken, even when two processes try at
    // once; the loop then retries until the milliseconds in the name move on.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST || errno == EINTR)
        continue;
      return;
    }
    size_t done = 0;
    while (done < bytes.size()) {
      // write may take fewer bytes than asked, so done advances by what was accepted.
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
    return;
  }
}

// Four checks can end the call without a file, in this order: no state, a program started more
// than 100 days after its build, a lock not obtained during a crash, and a count above 10.
void WriteErrorReport(int aSource, std::string_view aMessage, const ReportContext& ctx = {}) noexcept {
  State* s = St();
  if (!s)
    return;
  try {
    if (s->startDate > s->buildDate + std::chrono::hours(24 * 100))
      return;
    std::unique_lock<std::recursive_timed_mutex> guard(s->lock, std::defer_lock);
    if (ctx.fromFatalPath) {
      // In a crash the lock's holder may be stuck for good, so the wait ends after 3 seconds and
      // the report is given up.
      if (!guard.try_lock_for(std::chrono::seconds(3)))
        return;
    } else {
      guard.lock();
    }
    // Counted before the limit check, so the counter goes on past 10 while at most ten reports are
    // written.
    ++s->reportCounter;
    if (s->reportCounter > 10)
      return;

    // A caller that gives no address, such as StoreException, still gets one if it runs while an
    // Exception is being handled.
    const void* address = ctx.address ? ctx.address : CurrentExceptionAddress();
    ReportContext stackCtx = ctx;
    stackCtx.address = address;
    std::string callStack = "GetCallStackMadExcept:\r\n" + CallStack(stackCtx);

    std::vector<std::string> lines;
    ComputerSection(lines);
    ApplicationSection(lines, *s);

    lines.push_back("- Error -");
    lines.push_back("Date         : " + DateText(Clock::now()));
    lines.push_back("Address      : " + Hex(reinterpret_cast<uintptr_t>(address), 16));
    lines.push_back("Source       : " + std::to_string(aSource));
    threading::TThreadObject thread;
    if (threading::TThreadList::GetCurrentThreadObject(thread))
      lines.push_back("Thread       : " + thread.ThreadName + " " + Hex(thread.ThreadId, 8));
    lines.push_back("Error Count  : " + std::to_string(s->reportCounter));
    lines.emplace_back();

    lines.push_back("- Message -");
    lines.emplace_back(aMessage);
    lines.emplace_back();
    // A failed stack is 32 characters with its heading (24 + 8), so its section is left out.
    if (callStack.size() > 64) {
      lines.push_back("Additional Call Stack Information:");
      lines.push_back(callStack);
    }
    lines.emplace_back();
    lines.push_back("- Threads -");
    threading::TThreadList::Output(lines);
    lines.emplace_back();

    lines.push_back("- Info -");
    for (const TInfoObject& item : s->info) {
      std::string line = item.fName + ": " + item.fValue + " (" + DateText(item.fCreated);
      // An item stored once shows just its creation time; repeats add the count and the last
      // change, as in (created - [3] - modified).
      if (item.fCounter >= 2)
        line += " - [" + std::to_string(item.fCounter) + "] - " + DateText(item.fModified);
      lines.push_back(line + ")");
    }
    if (!s->dbLocks.empty()) {
      lines.emplace_back();
      lines.push_back("- DBLock Items -");
      // Entries are appended as locks begin, so walking backwards lists the latest first.
      for (auto it = s->dbLocks.rbegin(); it != s->dbLocks.rend(); ++it) {
        std::string line = Hex(it->fThreadId, 8) + " : " + it->fName + " (" + FormatTime(it->fCreated, "ms") + ")" +
                           (it->fFullAccess ? " W - " : " R - ");
        if (it->fMarkedForDeletion)
          line += " [Marked For Deletion] since " + FormatTime(it->fDeleted, "ms");
        else
          line += " [Active]";
        lines.push_back(line);
      }
    }
    SaveReport(lines);
  } catch (...) {
    // A report that cannot be written is missing; its caller is not told.
  }
}

std::string ExceptionClassName(const std::exception& e) {
  // Own exceptions name their class themselves; others are named from their run-time type.
  if (auto* own = dynamic_cast<const Exception*>(&e))
    return own->ClassName();
  return Demangle(typeid(e).name());
}

std::string CutMessage(std::string text) {
  if (text.size() > 1024) {
    size_t cut = 1024;
    // Backs up to the start of a character so that none is split: if a two-byte character sits at
    // 1023 and 1024, the text is cut to 1023 bytes.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
      --cut;
    text.resize(cut);
  }
  return text.empty() ? std::string("Error without message.") : text;
}

// The report of an exception nobody handled; a failure while making it is
// reported as a severe error of its own.
void ReportUnhandled(std::exception_ptr error, bool fatalPath) {
  ReportContext ctx;
  ctx.fromFatalPath = fatalPath;
  std::string message;
  try {
    if (error) {
      try {
        // Rethrown to sort it by type: an Exception gives address, class and message, another
        // std::exception gives class and message, and anything else just its type name, so a
        // thrown int reports class int and the default message.
        std::rethrow_exception(error);
      } catch (const Exception& e) {
        ctx.address = e.ExceptAddr();
        ctx.exceptionClass = e.ClassName();
        message = e.Message();
      } catch (const std::exception& e) {
        ctx.exceptionClass = ExceptionClassName(e);
        message = e.what();
      } catch (...) {
        if (std::type_info* t = abi::__cxa_current_exception_type())
          ctx.exceptionClass = Demangle(t->name());
      }
    }
    message = CutMessage(std::move(message));
  } catch (const Exception& e) {
    WriteErrorReport(ersSevere, "Severe error: " + e.Message(), ctx);
    return;
  } catch (...) {
    message = "Error without message.";
  }
  WriteErrorReport(ersUnhandled, message, ctx);
}

// _Exit skips static destructors and exit handlers, and avoids the SIGABRT that abort would send
// into FatalSignalHandler. Exit mode 1 ends the process before a report is made.
void TerminateHandler() {
  State* s = St();
  if (s && s->exitMode == 1)
    std::_Exit(1);
  ReportUnhandled(std::current_exception(), true);
  std::_Exit(1);
}

const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Id of the first thread to crash, 0 while there is none. It is not reset, since that thread goes
// on to end the process.
std::atomic<uint32_t> gCrashingThread{0};
// Kept per thread, so that a second fatal signal on the reporting thread can be told from a crash
// on another one.
thread_local bool tInSignalHandler = false;

// Reads the address of the interrupted instruction from the saved registers. On other processors
// it returns null, and WriteErrorReport then asks the exception being handled.
const void* ProgramCounter(void* context) {
#if defined(__x86_64__)
  return reinterpret_cast<const void*>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<const void*>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
  (void)context;
  return nullptr;
#endif
}

// The default action is restored first so that raise cannot enter FatalSignalHandler again. If the
// signal stays blocked, the exit status is 128 plus its number, 139 for SIGSEGV (11).
[[noreturn]] void DieBy(int sig) {
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  // A blocked or ignored signal must still end the process.
  std::_Exit(128 + sig);
}

void FatalSignalHandler(int sig, siginfo_t* info, void* context) {
  if (tInSignalHandler)
    DieBy(sig);  // the report itself crashed
  tInSignalHandler = true;
  uint32_t self = threading::CurrentThreadId();
  uint32_t expected = 0;
  // Only the first thread changes the value from 0; later ones park in pause so that its report
  // can finish.
  if (!gCrashingThread.compare_exchange_strong(expected, self)) {
    // Another thread is already reporting; it ends the process.
    for (;;)
      ::pause();
  }
  State* s = St();
  if (s && s->exitMode == 1)
    std::_Exit(1);
  // Writing a report is not async-signal-safe; should it hang, the alarm ends the process.
  ::signal(SIGALRM, SIG_DFL);
  ::alarm(20);

  // sigabbrev_np gives the name without SIG, such as SEGV. Both calls return null for unknown
  // numbers, and null must not be added to a std::string.
  const char* name = sigabbrev_np(sig);
  const char* description = sigdescr_np(sig);
  std::string message = std::string("Signal SIG") + (name ? name : "?") + " (" + (description ? description : "") + ")";
  const void* pc = ProgramCounter(context);
  message += " at address " + Hex(reinterpret_cast<uintptr_t>(pc), 16);
  // For these two signals si_addr is the memory address that faulted, while pc is the instruction
  // that was running.
  if ((sig == SIGSEGV || sig == SIGBUS) && info)
    message += ", accessing address " + Hex(reinterpret_cast<uintptr_t>(info->si_addr), 16);
  ReportContext ctx;
  ctx.address = pc;
  ctx.fromFatalPath = true;
  WriteErrorReport(ersUnhandled, message, ctx);
  DieBy(sig);
}

struct AltStack {
  std::unique_ptr<char[]> memory;
  // Runs at thread end. The stack is disabled here, before the member frees its memory, or a late
  // signal would run on freed memory.
  ~AltStack() {
    if (memory) {
      stack_t none{};
      none.ss_flags = SS_DISABLE;
      ::sigaltstack(&none, nullptr);
    }
  }
};

thread_local AltStack tAltStack;

void InstallExceptionHandlers() {
  // backtrace loads its unwinder on first use; do that now rather than in a crash.
  void* warm[4];
  ::backtrace(warm, 4);
  TExceptionHandler::PrepareThread();
  struct sigaction sa {};
  sa.sa_sigaction = FatalSignalHandler;
  // SA_ONSTACK runs the handler on the alternate stack, so a stack overflow can still be reported;
  // a thread without one uses its normal stack.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // With an empty mask a different fatal signal can still arrive during the handler and reach the
  // tInSignalHandler check.
  sigemptyset(&sa.sa_mask);
  for (int sig : kFatalSignals)
    ::sigaction(sig, &sa, nullptr);
  std::set_terminate(TerminateHandler);
}

} // namespace

// Updates the first entry of that name, keeping its creation time and counting up, or appends a
// new one. Duplicates made by StoreInfoAlways further down the list stay as they are.
void TExceptionHandler::StoreInfo(std::string_view aName, std::string_view aValue) {
  State* s = St();
  if (!s)
    return;
  std::lock_guard<std::recursive_timed_mutex> guard(s->lock);
  TReportTime now = Clock::now();
  for (TInfoObject& item : s->info) {
    if (item.fName == aName) {
      item.fValue = aValue;
      item.fModified = now;
      ++item.fCounter;
      return;
    }
  }
  s->info.push_back({std::string(aName), std::string(aValue), now, now, 1});
}

// Appends without looking for the name, so repeated calls build a history of values and the list
// grows each time.
void TExceptionHandler::StoreInfoAlways(std::string_view aName, std::string_view aValue) {
  State* s = St();
  if (!s)
    return;
  std::lock_guard<std::recursive_timed_mutex> guard(s->lock);
  TReportTime now = Clock::now();
  s->info.push_back({std::string(aName), std::string(aValue), now, now, 1});
}

std::vector<TInfoObject> TExceptionHandler::InfoItems() {
  State* s = St();
  if (!s)
    return {};
  std::lock_guard<std::recursive_timed_mutex> guard(s->lock);
  return s->info;
}

void TExceptionHandler::StoreException(std::string_view aMessage) { WriteErrorReport(ersExplicit, aMessage); }

void TExceptionHandler::StoreFrozenException(std::string_view aMessage) { WriteErrorReport(ersFrozen, aMessage); }

// Takes class and address from the object itself, so it need not be called inside the catch block.
// CutMessage limits the text to 1024 bytes.
void TExceptionHandler::HandleException(const std::exception& aException) {
  ReportContext ctx;
  std::string message;
  try {
    ctx.exceptionClass = ExceptionClassName(aException);
    if (auto* own = dynamic_cast<const Exception*>(&aException))
      ctx.address = own->ExceptAddr();
    message = CutMessage(aException.what());
  } catch (...) {
    message = "Error without message.";
  }
  WriteErrorReport(ersUnhandled, message, ctx);
}

void TExceptionHandler::HandleException(std::exception_ptr aException) { ReportUnhandled(aException, false); }

// Unlike HandleException, puts the class and address into the message text and files the report
// under ersApplication.
void TExceptionHandler::HandleApplicationException(const std::exception& aException) {
  ReportContext ctx;
  std::string message;
  try {
    auto* own = dynamic_cast<const Exception*>(&aException);
    ctx.address = own ? own->ExceptAddr() : nullptr;
    ctx.exceptionClass = ExceptionClassName(aException);
    message = "Exception " + ctx.exceptionClass + "\r\n" + aException.what() + " at address " +
              Hex(reinterpret_cast<uintptr_t>(ctx.address), 8);
  } catch (...) {
    message = "Error without message.";
  }
  WriteErrorReport(ersApplication, message, ctx);
}

// Only notes that this thread took the named lock; it locks no database. Pair it with EndDBLock on
// the same thread, because entries are matched by thread id and name.
void TExceptionHandler::BeginDBLock(std::string_view aName, bool aWrite) {
  State* s = St();
  if (!s)
    return;
  std::lock_guard<std::recursive_timed_mutex> guard(s->lock);
  TDBLockItem item;
  item.fName = aName;
  item.fThreadId = threading::CurrentThreadId();
  item.fCreated = Clock::now();
  item.fFullAccess = aWrite;
  s->dbLocks.push_back(std::move(item));
}

// Marks the caller's newest open entry of that name and returns whether there was one. Marked
// entries stay for 1000 ms, so a report can still show locks released just before an error; the
// same pass erases expired entries, whichever thread made them.
bool TExceptionHandler::EndDBLock(std::string_view aName) {
  State* s = St();
  if (!s)
    return false;
  std::lock_guard<std::recursive_timed_mutex> guard(s->lock);
  uint32_t self = threading::CurrentThreadId();
  TReportTime now = Clock::now();
  bool marked = false;
  // Runs backwards so that nested locks of one name close innermost first, and so that erasing
  // entry i leaves the indexes still to come valid.
  for (size_t i = s->dbLocks.size(); i-- > 0;) {
    TDBLockItem& item = s->dbLocks[i];
    if (!marked && item.fThreadId == self && !item.fMarkedForDeletion) {
      if (item.fName == aName) {
        item.fMarkedForDeletion = true;
        item.fDeleted = now;
        item.fDeleteAfter = now + std::chrono::milliseconds(1000);
        marked = true;
      }
      continue;
    }
    if (item.fMarkedForDeletion && item.fDeleteAfter < now)
      s->dbLocks.erase(s->dbLocks.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return marked;
}

std::vector<TDBLockItem> TExceptionHandler::DBLockItems() {
  State* s = St();
  if (!s)
    return {};
  std::lock_guard<std::recursive_timed_mutex> guard(s->lock);
  return s->dbLocks;
}

void TExceptionHandler::SetShowErrorProc(TShowErrorProc aProc) {
  if (State* s = St()) {
    std::lock_guard<std::recursive_timed_mutex> guard(s->lock);
    s->showError = aProc;
  }
}

void TExceptionHandler::ShowError(std::string_view aMessage, uint32_t aThreadID) {
  State* s = St();
  if (!s)
    return;
  // The procedure is copied under the lock but called after its release, so an open dialog does
  // not hold up reports from other threads.
  TShowErrorProc proc = nullptr;
  {
    std::lock_guard<std::recursive_timed_mutex> guard(s->lock);
    if (!s->suppressDialogs)
      proc = s->showError;
  }
  // Only the main thread (whose id is the process id) may show a dialog.
  if (proc && aThreadID == static_cast<uint32_t>(::getpid()))
    proc(std::string(aMessage));
}

// Puts the handlers back in place if other code has replaced them since start-up.
void TExceptionHandler::ReInit() { InstallExceptionHandlers(); }

void TExceptionHandler::CheckCorrectExceptionHandlers() {
  // Tests only the terminate handler; the signal handlers are not looked at.
  if (std::get_terminate() != &TerminateHandler)
    throw Exception("Application.OnException is not set correclty for our ExceptionHandler!");
}

// Mode 1 makes TerminateHandler and FatalSignalHandler exit with status 1 and no report, and stops
// ShowError's dialogs. Setting another mode later does not bring the dialogs back.
void TExceptionHandler::SetTerminateOnUnhandledException(uint8_t aMode) {
  if (State* s = St()) {
    std::lock_guard<std::recursive_timed_mutex> guard(s->lock);
    s->exitMode = aMode;
    if (aMode == 1)
      s->suppressDialogs = true;
  }
}

// A nonzero value stops ShowError's dialogs, while reports are still written; a later 0 does not
// undo this.
void TExceptionHandler::SetSilentExceptions(uint8_t aValue) {
  if (State* s = St()) {
    std::lock_guard<std::recursive_timed_mutex> guard(s->lock);
    s->silent = aValue;
    if (aValue != 0)
      s->suppressDialogs = true;
  }
}

// Must run on the thread it serves, since both the memory and the sigaltstack setting are per
// thread. Once it has succeeded, further calls return at once.
void TExceptionHandler::PrepareThread() {
  if (tAltStack.memory)
    return;
  // Building a report inside the handler needs room, so the size is at least 64 KiB even where
  // SIGSTKSZ is smaller.
  size_t size = std::max<size_t>(SIGSTKSZ, 64 * 1024);
  tAltStack.memory = std::make_unique<char[]>(size);
  stack_t st{};
  st.ss_sp = tAltStack.memory.get();
  st.ss_size = size;
  // Freed on failure, because non-null memory stands for an installed stack in the check above and
  // in the destructor.
  if (::sigaltstack(&st, nullptr) != 0)
    tAltStack.memory.reset();
}

fs::path TExceptionHandler::ReportFolder() { return platform::CommonAppDataDir() / "Quorvane" / "Errors"; }

// Gives the caller's own stack in the report's format; a null address leaves out the raise line.
std::string TExceptionHandler::CallStackText(const void* aRaiseAddress) {
  ReportContext ctx;
  ctx.address = aRaiseAddress;
  return CallStack(ctx);
}

// Dates, entries, modes and the counter start afresh, while showError and suppressDialogs keep
// their values.
void TExceptionHandler::ResetForTesting() {
  if (State* s = St()) {
    std::lock_guard<std::recursive_timed_mutex> guard(s->lock);
    s->exitMode = 0;
    s->silent = 0;
    s->startDate = Clock::now();
    s->buildDate = TSystemUtils::LinkerTimestamp();
    s->info.clear();
    s->dbLocks.clear();
    s->reportCounter = 0;
  }
}

// Lets a test reach the age check in WriteErrorReport, for instance with a start 101 days after
// the build, which yields no report.
void TExceptionHandler::SetDatesForTesting(TReportTime aStartDate, TReportTime aBuildDate) {
  if (State* s = St()) {
    std::lock_guard<std::recursive_timed_mutex> guard(s->lock);
    s->startDate = aStartDate;
    s->buildDate = aBuildDate;
  }
}

// Can exceed the number of files, since calls past the tenth still count; those turned away by the
// age check do not.
uint32_t TExceptionHandler::ReportCount() {
  State* s = St();
  if (!s)
    return 0;
  std::lock_guard<std::recursive_timed_mutex> guard(s->lock);
  return s->reportCounter;
}

} // namespace qv
