/*
 * Drives the exception handler through its entry points and checks the report files it leaves on
 * disk. The fixture empties the report folder, a test provokes an error in this process, in a
 * thread or in a child process, and Reports() reads the files back into lines that the checks
 * search by heading or label. Only the folder is reset between tests: the handler's report count
 * lives on in the process. Tests that expect an exact count therefore need a process in which no
 * earlier test has stored a report.
 */
#include "foundation/debug/logging.h"
#include "foundation/ncl/system.h"
#include "foundation/threading/threadlist.h"
#include "foundation/utils/exceptionhandler.h"
#include "foundation/utils/exceptions.h"
#include "testing/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

// Not inside an anonymous namespace: the reports' stacks name the test bodies
// from the program's exported symbols.
namespace exceptionhandler_test {

using namespace qv;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

QV_DECLARE_EXCEPTION(EGadgetException, Exception);

// Stands for an ordinary class of the program: its RaiseError throws EGadgetException, and its
// LogFatal must not write a report.
class TGadget : public TObjectEx {
  QV_OBJECT(TGadget, EGadgetException)
};

// One report file, both as raw bytes for the encoding checks and as decoded lines for the content
// checks.
struct Report {
  fs::path file;
  std::string raw;                 // the file's bytes
  std::vector<std::string> lines;  // decoded, split at CR LF

  // The lines after `heading` up to the next empty line.
  std::vector<std::string> Section(const std::string& heading) const {
    // A missing heading and a heading with nothing below it both give an empty list, so a test
    // that cares about the difference has to use Has.
    auto it = std::find(lines.begin(), lines.end(), heading);
    std::vector<std::string> out;
    if (it == lines.end())
      return out;
    for (++it; it != lines.end() && !it->empty(); ++it)
      out.push_back(*it);
    return out;
  }
  // Returns the rest of the first line that starts with the label. The marker for a missing label
  // differs from an empty string, so a label without a value can be told from no label at all.
  std::string Value(const std::string& label) const {
    for (const std::string& l : lines)
      if (l.rfind(label, 0) == 0)
        return l.substr(label.size());
    return "<missing>";
  }
  bool Has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

// Turns UTF-16LE bytes into UTF-8 with code of its own rather than the library's converters, so a
// mistake in those cannot hide itself here. An odd last byte is ignored.
std::string DecodeUtf16(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t u = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
      uint32_t lo = static_cast<unsigned char>(bytes[i + 2]) | (static_cast<unsigned char>(bytes[i + 3]) << 8);
      // The pair D834 DD1E gives 0x10000 + (0x34 << 10) + 0x11E = 0x1D11E, the clef used in the
      // first test; it leaves here as the bytes F0 9D 84 9E.
      u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
      // Together with the loop's own step this passes over both halves of the pair.
      i += 2;
    }
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (u >> 18));
      out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

// Reads the whole report folder, ordered by the error count written in each report, because a
// directory listing has no guaranteed order.
std::vector<Report> Reports() {
  std::vector<Report> out;
  std::error_code ec;
  // With the error code overload a folder that does not exist yields no entries instead of an
  // exception, so "no reports" is simply an empty list.
  for (const auto& e : fs::directory_iterator(TExceptionHandler::ReportFolder(), ec)) {
    Report r;
    r.file = e.path();
    std::ifstream in(r.file, std::ios::binary);
    r.raw.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Drops the two bytes of the byte-order mark. A file shorter than that makes substr throw,
    // which fails the test.
    std::string text = DecodeUtf16(r.raw.substr(2));
    size_t pos = 0;
    // Only text closed by CR LF becomes a line; a last line without its line end would not appear.
    for (size_t end; (end = text.find("\r\n", pos)) != std::string::npos; pos = end + 2)
      r.lines.push_back(text.substr(pos, end - pos));
    out.push_back(std::move(r));
  }
  std::sort(out.begin(), out.end(), [](const Report& a, const Report& b) {
    return std::stoi(a.Value("Error Count  : ")) < std::stoi(b.Value("Error Count  : "));
  });
  return out;
}

class ErrorReports : public ::testing::Test {
protected:
  void SetUp() override {
    std::error_code ec;
    // The error code keeps a folder that is not there yet from throwing.
    fs::remove_all(TExceptionHandler::ReportFolder(), ec);
  }
};

TEST_F(ErrorReports, FatalLogWritesACompleteReport) {
  // The same name is stored twice, so the report must show the later value with a count of 2; the
  // name stored once shows no count.
  TExceptionHandler::StoreInfo("Lettermill", "Initialize");
  TExceptionHandler::StoreInfoAlways("Trace", "first");
  TExceptionHandler::StoreInfo("Lettermill", "Started");
  // Holds characters of one, two, three and four UTF-8 bytes, the last of which needs a surrogate
  // pair in the file.
  const std::string text = "Fatal: the catalogue is gone — \"Ω\" 𝄞";
  TLogCollector::LogFatal(text);

  std::vector<Report> reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  const Report& r = reports[0];

  // UTF-16LE with a byte-order mark and CR LF line ends only.
  ASSERT_GE(r.raw.size(), 2u);
  EXPECT_EQ(r.raw.substr(0, 2), std::string("\xFF\xFE", 2));
  std::string text8 = DecodeUtf16(r.raw.substr(2));
  for (size_t i = 0; i < text8.size(); ++i)
    if (text8[i] == '\n') {
      ASSERT_TRUE(i > 0 && text8[i - 1] == '\r') << "bare LF at " << i;
    }

  std::string name = r.file.filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex(TSystemUtils::GetValidFileName(TSystemUtils::AppName()) +
                                                " \\d{8} \\d{6} \\d{3}\\.dat")))
      << name;

  // Sections in their order.
  std::vector<std::string> headings = {"- Computer and Operating System -", "- Application -", "- Error -",
                                       "- Message -", "Additional Call Stack Information:", "- Threads -",
                                       "- Info -"};
  // Each heading must be found no earlier than the one before it, which proves the order and not
  // just the presence.
  size_t last = 0;
  for (const std::string& h : headings) {
    auto it = std::find(r.lines.begin(), r.lines.end(), h);
    ASSERT_NE(it, r.lines.end()) << h;
    size_t at = static_cast<size_t>(it - r.lines.begin());
    EXPECT_GE(at, last) << h;
    last = at;
  }
  // No lock section was begun, so the heading must be left out altogether.
  EXPECT_FALSE(r.Has("- DBLock Items -"));

  EXPECT_EQ(r.Section("- Message -"), std::vector<std::string>{text});
  // The number tells the way in: 1 for a fatal log, 3 for HandleException and for a dying process,
  // 4 for HandleApplicationException and 6 for StoreFrozenException.
  EXPECT_EQ(r.Value("Source       : "), "1");
  EXPECT_EQ(r.Value("Error Count  : "), "1");
  // No exception is being handled here, so there is no raising address and the field is sixteen
  // zeros.
  EXPECT_EQ(r.Value("Address      : "), std::string(16, '0'));
  EXPECT_EQ(r.Value("Name         : "), TSystemUtils::AppName() + " (64-bit)");
  EXPECT_EQ(r.Value("Version      : "), TSystemUtils::AppVersion());
  EXPECT_EQ(r.Value("Hash         : ").size(), 32u);
  EXPECT_EQ(r.Value("Thread       : "), "MainVCL " + [] {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", threading::CurrentThreadId());
    return std::string(b);
  }());
  EXPECT_TRUE(std::regex_match(r.Value("Total Disk C : "), std::regex("\\d+ (GB|MB|KB|bytes?)")));
  EXPECT_TRUE(std::regex_match(r.Value("Build date   : "), std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d")));

  // The call stack names the caller of the fatal log.
  auto stack = std::find(r.lines.begin(), r.lines.end(), "Additional Call Stack Information:");
  // The loop over the headings has already asserted that this one exists, so stepping past it is
  // valid.
  ASSERT_NE(stack + 1, r.lines.end());
  EXPECT_EQ(stack[1], "GetCallStackMadExcept:");
  std::string frames;
  for (auto it = stack + 2; it != r.lines.end() && !it->empty(); ++it)
    frames += *it + "\n";
  // TestBody of the class that TEST_F generates is the direct caller of LogFatal. Its name can be
  // found only while the class has external linkage.
  EXPECT_NE(frames.find("ErrorReports_FatalLogWritesACompleteReport_Test::TestBody() + 0x"), std::string::npos)
      << frames;

  std::vector<std::string> threads = r.Section("- Threads -");
  ASSERT_FALSE(threads.empty());
  EXPECT_NE(threads[0].find(" : MainVCL - "), std::string::npos) << threads[0];

  std::vector<std::string> info = r.Section("- Info -");
  ASSERT_EQ(info.size(), 2u);
  EXPECT_TRUE(std::regex_match(info[0], std::regex("Lettermill: Started \\(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d - "
                                                   "\\[2\\] - \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\)")))
      << info[0];
  EXPECT_TRUE(std::regex_match(info[1], std::regex("Trace: first \\(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\)")))
      << info[1];
}

TEST_F(ErrorReports, FatalLogWithMismatchedFormatReportsTheFormatError) {
  // A string for %d is a mismatch. The fatal log must still produce its report, with the format
  // error as the message.
  TLogCollector::LogFatal("Unexpected summary for font %d", {"Arial"});
  std::vector<Report> reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  std::vector<std::string> message = reports[0].Section("- Message -");
  ASSERT_EQ(message.size(), 1u);
  EXPECT_EQ(message[0], SafeFormat("Unexpected summary for font %d", {"Arial"}));
  // Comparing with SafeFormat alone would also pass if both gave the same wrong text, so the start
  // is checked against a fixed string.
  EXPECT_EQ(message[0].rfind("Format raised an EConvertError", 0), 0u) << message[0];
}

TEST_F(ErrorReports, OnlyTheLoggingFacadesFatalLogWritesReports) {
  // LogFatal called on another class writes no report, and neither do the lower levels of
  // TLogCollector, nor do they raise the count.
  TGadget::LogFatal("not a report");
  TGadget::LogFatal("not a report %d", {1});
  TLogCollector::LogError("nor this");
  TLogCollector::LogWarning("nor this");
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(TExceptionHandler::ReportCount(), 0u);
}

TEST_F(ErrorReports, AtMostTenReportsPerProcessEachUnderItsOwnName) {
  // The calls follow one another so closely that several can fall into the same millisecond. If
  // names then collided, files would be overwritten and fewer than ten would be found.
  for (int i = 1; i <= 12; ++i)
    TExceptionHandler::StoreException("report " + std::to_string(i));
  std::vector<Report> reports = Reports();
  ASSERT_EQ(reports.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(reports[i].Value("Error Count  : "), std::to_string(i + 1));
    EXPECT_EQ(reports[i].Section("- Message -"), std::vector<std::string>{"report " + std::to_string(i + 1)});
  }
  // The count goes on past the limit: the last two calls are counted although they leave no file.
  EXPECT_EQ(TExceptionHandler::ReportCount(), 12u);
}

TEST_F(ErrorReports, ABuildOlderThanHundredDaysAtStartWritesNothing) {
  struct Case {
    std::chrono::minutes startAfterBuild;
    size_t reports;
  };
  // One minute either side of the hundred days pins the limit, and a start five minutes before the
  // build, as a clock set back would give, still reports.
  const Case cases[] = {{100 * 24h - 1min, 1}, {100 * 24h + 1min, 0}, {-5min, 1}};
  // The build lies 1000 days back, so the present time is far beyond the limit in each case.
  // Reports in the first and last case show that the age is taken at the start of the program.
  auto build = std::chrono::system_clock::now() - 1000 * 24h;
  for (const Case& c : cases) {
    // Clears the folder so that each case counts only its own files.
    SetUp();
    TExceptionHandler::SetDatesForTesting(build + c.startAfterBuild, build);
    TExceptionHandler::StoreFrozenException("frozen");
    std::vector<Report> reports = Reports();
    ASSERT_EQ(reports.size(), c.reports) << c.startAfterBuild.count();
    if (!reports.empty()) {
      EXPECT_EQ(reports[0].Value("Source       : "), "6");
    }
  }
  // Dropped reports do not count towards the limit.
  EXPECT_EQ(TExceptionHandler::ReportCount(), 2u);
}

TEST_F(ErrorReports, ReportsNameTheRaisingAddressOfTheExceptionBeingHandled) {
  const void* address = nullptr;
  try {
    TGadget::RaiseError("gadget failed");
  } catch (const EGadgetException& e) {
    address = e.ExceptAddr();
    // Only the text is passed, so the handler has to find the address through the exception being
    // handled. The call must stay inside the catch block, where that exception is still current.
    TExceptionHandler::StoreException(e.Message());
  }
  ASSERT_NE(address, nullptr);
  std::vector<Report> reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  char hex[32];
  // Sixteen upper-case digits with leading zeros, the same form as the report's address field.
  std::snprintf(hex, sizeof hex, "%016lX", reinterpret_cast<unsigned long>(address));
  EXPECT_EQ(reports[0].Value("Address      : "), hex);
  EXPECT_NE(reports[0].Value("Raised at: "), "<missing>");
}

TEST_F(ErrorReports, DatabaseLockSectionsAreListedNewestFirstAndExpireAfterASecond) {
  // The flag shows up in the report as W for true and R for false.
  TExceptionHandler::BeginDBLock("DBMain", true);
  TExceptionHandler::BeginDBLock("DBView", false);
  EXPECT_FALSE(TExceptionHandler::EndDBLock("DBNever"));
  // Ending a section only marks it, so it is still listed in the report written right after.
  EXPECT_TRUE(TExceptionHandler::EndDBLock("DBView"));
  // Another thread's section of the same name is not ended by this thread.
  std::thread([] { EXPECT_FALSE(TExceptionHandler::EndDBLock("DBMain")); }).join();
  TExceptionHandler::StoreException("locks");

  std::vector<Report> reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  std::vector<std::string> items = reports[0].Section("- DBLock Items -");
  ASSERT_EQ(items.size(), 2u);
  const std::string time = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3}";
  const std::string id = "[0-9A-F]{8}";
  EXPECT_TRUE(std::regex_match(items[0], std::regex(id + " : DBView \\(" + time + "\\) R -  \\[Marked For Deletion\\] since " + time)))
      << items[0];
  EXPECT_TRUE(std::regex_match(items[1], std::regex(id + " : DBMain \\(" + time + "\\) W -  \\[Active\\]"))) << items[1];

  // Waits past the second for which an ended section is kept. DBView, ended before the wait, must
  // then be gone, while DBMain, ended after it, is still listed as marked.
  std::this_thread::sleep_for(1100ms);
  EXPECT_TRUE(TExceptionHandler::EndDBLock("DBMain"));
  std::vector<TDBLockItem> left = TExceptionHandler::DBLockItems();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].fName, "DBMain");
  EXPECT_TRUE(left[0].fMarkedForDeletion);
}

TEST_F(ErrorReports, AWorkerThreadsEscapedExceptionIsReportedUnderItsName) {
  std::thread worker([] {
    // Its address serves as the thread's key. Being static, it stays valid after the lambda
    // returns, and the lambda can use it without a capture.
    static int identity;
    threading::TThreadList::AddThread(&identity, threading::CurrentThreadId(), "TIndexerWorker");
    try {
      TGadget::RaiseError("worker %d failed", {3});
    } catch (const std::exception& e) {
      TExceptionHandler::HandleException(e);
    }
    try {
      // An empty message checks the replacement text, and the call below checks the overload that
      // takes an exception_ptr instead of a reference.
      throw std::runtime_error("");
    } catch (...) {
      TExceptionHandler::HandleException(std::current_exception());
    }
  });
  worker.join();
  std::vector<Report> reports = Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].Section("- Message -"), std::vector<std::string>{"worker 3 failed"});
  EXPECT_EQ(reports[0].Value("Source       : "), "3");
  EXPECT_EQ(reports[0].Value("Thread       : ").rfind("TIndexerWorker ", 0), 0u);
  EXPECT_EQ(reports[0].Value("Exception class: "), "EGadgetException");
  // The exception was raised through RaiseError, so its address must be known, unlike in a report
  // without an exception.
  EXPECT_NE(reports[0].Value("Address      : "), std::string(16, '0'));
  EXPECT_EQ(reports[1].Section("- Message -"), std::vector<std::string>{"Error without message."});
  EXPECT_EQ(reports[1].Value("Exception class: "), "std::runtime_error");
}

TEST_F(ErrorReports, ApplicationEventReportShowsClassMessageAndAddress) {
  try {
    TGadget::RaiseError("button failed");
  } catch (const EGadgetException& e) {
    TExceptionHandler::HandleApplicationException(e);
  }
  std::vector<Report> reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  std::vector<std::string> message = reports[0].Section("- Message -");
  // This way in puts the class on a first line and adds the raising address to the text on the
  // second.
  ASSERT_EQ(message.size(), 2u);
  EXPECT_EQ(message[0], "Exception EGadgetException");
  EXPECT_TRUE(std::regex_match(message[1], std::regex("button failed at address [0-9A-F]{8,16}"))) << message[1];
  EXPECT_EQ(reports[0].Value("Source       : "), "4");
}

// Volatile, so the compiler must load the pointer when the program runs. With a plain constant
// null it could treat the write as undefined and drop or change it.
int* volatile gNowhere = nullptr;

[[gnu::noinline]] void WriteThrough(int* p) { *p = 42; }

// Volatile, so the compiler cannot work out that the recursion has no end and rearrange it on that
// ground.
volatile bool gKeepRecursing = true;

// Uses up the stack. Each call holds at least 512 bytes, so a stack of 8 MiB is gone after at most
// 16384 calls. Reading pad[0] after the inner call returns keeps that call from becoming a jump
// that reuses the frame.
[[gnu::noinline]] int Recurse(int depth) {
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  if (gKeepRecursing)
    return Recurse(depth + 1) + pad[0];
  return pad[0];
}

[[noreturn, gnu::noinline]] void ThrowUncaught() { TGadget::RaiseError("nobody catches %s", {"this"}); }

// Runs each way of dying in a child process and checks its exit code and the one report it leaves.
TEST_F(ErrorReports, AProcessThatDiesLeavesAReport) {
  struct Case {
    const char* name;
    std::function<int()> body;
    int exitCode;
    std::string messageStart;
  };
  // Death by a signal is expected as 128 plus its number, on Linux 139 for SIGSEGV and 134 for
  // SIGABRT, and an uncaught exception as 1. The noexcept lambda makes the exception end in
  // std::terminate at its own edge, whatever its caller might catch. After a stack overflow the
  // handler can run only on a separate signal stack.
  const Case cases[] = {
      {"null pointer", [] { WriteThrough(gNowhere); return 0; }, 128 + SIGSEGV,
       "Signal SIGSEGV (Segmentation fault) at address "},
      {"stack overflow", [] { return Recurse(0); }, 128 + SIGSEGV, "Signal SIGSEGV"},
      {"abort", [] { std::abort(); return 0; }, 128 + SIGABRT, "Signal SIGABRT (Aborted)"},
      {"uncaught exception", []() noexcept -> int { ThrowUncaught(); }, 1, "nobody catches this"},
      {"uncaught in a thread", [] { std::thread([] { throw std::logic_error("thread lost"); }).join(); return 0; }, 1,
       "thread lost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef QV_UNDER_SANITIZER
    // A sanitizer takes bad memory accesses itself, before any handler of ours.
    if (c.exitCode == 128 + SIGSEGV)
      continue;
#endif
    SetUp();
    int code;
    {
      // The inner block destroys the child object before the folder is read.
      qv::testing::ChildProcess child(c.body);
      code = child.Wait(60s);
    }
    EXPECT_EQ(code, c.exitCode);
    std::vector<Report> reports = Reports();
    // Exactly one: an uncaught exception must not be reported a second time as an abort.
    ASSERT_EQ(reports.size(), 1u);
    std::vector<std::string> message = reports[0].Section("- Message -");
    ASSERT_EQ(message.size(), 1u);
    EXPECT_EQ(message[0].rfind(c.messageStart, 0), 0u) << message[0];
    EXPECT_EQ(reports[0].Value("Source       : "), "3");
    EXPECT_TRUE(reports[0].Has("- Threads -"));
  }
}

TEST(ExceptionHandler, OwnTerminateHandlerIsInPlace) {
  EXPECT_NO_THROW(TExceptionHandler::CheckCorrectExceptionHandlers());
  // Puts in a foreign handler that the check must notice. It is not meant to run; exit code 3
  // would show that it did.
  std::terminate_handler previous = std::set_terminate([] { std::_Exit(3); });
  try {
    TExceptionHandler::CheckCorrectExceptionHandlers();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Application.OnException is not set correclty for our ExceptionHandler!");
  }
  // The earlier handler goes back before ReInit and the last check. Otherwise the process could go
  // on with the foreign one, and a later terminate would end it without a report.
  std::set_terminate(previous);
  TExceptionHandler::ReInit();
  EXPECT_NO_THROW(TExceptionHandler::CheckCorrectExceptionHandlers());
}

} // namespace exceptionhandler_test
