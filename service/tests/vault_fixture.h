/*
 * Moves files, buffers, database rows and program output into plain strings, so a test can compare
 * them all in the same way. A VaultServiceTest prepares folders, units and vault parameters in
 * SetUp, and the test body then creates a RunningService, which has to happen in that order
 * because the parameters are set before the instance exists. The constructor of RunningService
 * blocks until the status observer has seen the start succeed or fail; lock, condition variable
 * and flag are shared between the two. A RunningService local to the test body is stopped before
 * TearDown finalises the main unit.
 */
#pragma once
// Shared helpers of the vault and resource manager tests: a real service
// instance in this process with the settings, vault and (optionally)
// resource manager modules, the corpus fonts as bytes, rows of the
// databases as text, and outside programs fed through a pipe.
#include "foundation/utils/watchdog.h"
#include "service/lettermill/dbmgr.h"
#include "service/lettermill/main.h"
#include "service/lettermill/resourcemanager.h"
#include "service/lettermill/resourcevault.h"
#include "service/lettermill/settings.h"
#include "service/lettermill/settings/dbsettings.h"
#include "service/tests/db_fixture.h"
#include "testing/corpus.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qv::testing {

// A file that can't be opened gives an empty string, the same as an empty file.
inline std::string ReadAll(const std::filesystem::path& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first aSize bytes (fewer when the file is shorter).
inline std::string ReadHead(const std::filesystem::path& aPath, std::size_t aSize) {
  std::ifstream in(aPath, std::ios::binary);
  std::string bytes(aSize, '\0');
  // Reading past the end sets the stream's fail state, but gcount still holds what arrived: 100
  // bytes asked of a 28 byte file leave a string of 28.
  in.read(bytes.data(), static_cast<std::streamsize>(aSize));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

inline void WriteAll(const std::filesystem::path& aPath, const std::string& aBytes) {
  // Truncating first keeps the tail of a longer old file from surviving behind shorter new bytes.
  // The folder must exist already.
  std::ofstream out(aPath, std::ios::binary | std::ios::trunc);
  out.write(aBytes.data(), static_cast<std::streamsize>(aBytes.size()));
}

// A null buffer gives an empty string whatever aSize says.
inline std::string AsString(const std::unique_ptr<uint8_t[]>& aBuffer, uint32_t aSize) {
  return aBuffer ? std::string(reinterpret_cast<const char*>(aBuffer.get()), aSize) : std::string();
}

inline std::string VaultRows(const std::string& aSQL) {
  auto conn = TVaultDBMgr::NewConnection("test");
  std::string rows = Rows(*conn, aSQL);
  conn->Disconnect();
  return rows;
}

// A failed statement fails the test with its text and the database's message, but the function
// goes on, so the connection is still closed.
inline void VaultExec(const std::string& aSQL) {
  auto conn = TVaultDBMgr::NewConnection("test");
  EXPECT_TRUE(conn->Query(std::string_view(aSQL))) << aSQL << ": " << conn->GetLastError();
  conn->Disconnect();
}

struct TProgramResult {
  // Stays -1 when the pipes or the process could not be made, which tells "never ran" from every
  // exit code.
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Runs a program (absolute path, no shell) with aInput on its standard input
// through a pipe, and collects what it writes.
inline TProgramResult RunProgram(const std::vector<std::string>& aArgv, const std::string& aInput) {
  TProgramResult result;
  int in[2], out[2], err[2];
  // Close-on-exec keeps the child from inheriting the parent's ends. With its own copy of in[1] it
  // would never see the end of its input. The duplicates made for 0, 1 and 2 below don't carry the
  // flag.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // These pointers go into the strings of aArgv, which must therefore hold at least the program
  // path and outlive the spawn.
  std::vector<char*> argv;
  for (const std::string& a : aArgv)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  // After the spawn the child's three ends are closed here too: while this process held out[1] or
  // err[1], the reads below would never reach end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    return result;
  }
  // Writing needs its own thread: a program that fills its output pipe before it has read all
  // input would otherwise block both sides. The thread owns the descriptor, and closing it is the
  // program's end of input. Capturing aInput by reference works because the join comes before the
  // return.
  std::thread writer([fd = in[1], &aInput] {
    std::size_t done = 0;
    while (done < aInput.size()) {
      const ssize_t n = ::write(fd, aInput.data() + done, aInput.size() - done);
      if (n <= 0)
        break;  // the reader stopped early
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.Out, &result.Err};
  int open = 2;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // A poll that times out or is interrupted only comes back here, so the deadline is looked at
  // about once a second even when the program is silent.
  while (open > 0 && std::chrono::steady_clock::now() < end) {
    if (::poll(fds, 2, 1000) <= 0)
      continue;
    for (int i = 0; i < 2; ++i) {
      // A pipe whose writer has gone may report only POLLHUP. Reading then returns 0 and closes
      // the stream.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
        continue;
      char buffer[65536];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so a finished stream no longer wakes the loop.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // A descriptor still open here means the deadline passed. The kill comes before the join, as a
  // writer blocked on a full pipe is released only when the reading end disappears.
  for (pollfd& p : fds)
    if (p.fd >= 0) {
      ::kill(pid, SIGKILL);
      ::close(p.fd);
    }
  writer.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  // An exit code of 3 is reported as 3, an end by SIGKILL as 128 + 9 = 137.
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// A service instance in this process, started at construction and stopped
// at destruction (or Stop).
class RunningService {
public:
  RunningService() {
    fInstance = std::make_unique<TLettermillInstance>();
    // Set before StartService so that no status change is missed. A fatal error settles the wait
    // as well, so a failed start returns at once and the test has to ask Started().
    fInstance->SetStatusObserver([this](TLettermillInstance&, TLettermillStatus aStatus) {
      std::lock_guard guard(fLock);
      if (aStatus == lmsStarted || aStatus == lmsFatalError)
        fSettled = true;
      fChanged.notify_all();
    });
    fInstance->StartService();
    // Taken only after StartService, since the observer needs the same lock. If the service
    // settled earlier, the predicate is already true and nothing waits.
    std::unique_lock guard(fLock);
    EXPECT_TRUE(fChanged.wait_for(guard, std::chrono::seconds(60), [this] { return fSettled; }))
        << "the service did not finish its start";
  }
  ~RunningService() { Stop(); }
  RunningService(const RunningService&) = delete;
  RunningService& operator=(const RunningService&) = delete;

  // May be called more than once. The accessors below dereference the instance and are not usable
  // afterwards.
  void Stop() {
    if (!fInstance)
      return;
    fInstance->StopService();
    TWatchDog::Disarm();  // stopping arms a self-destructing watchdog; this process goes on
    fInstance.reset();
  }

  bool Started() const { return fInstance->Status() == lmsStarted; }
  TLettermillInstance& Instance() { return *fInstance; }
  TResourceVault& Vault() { return fInstance->GetModule<TResourceVault>(); }
  TResourceManager& Manager() { return fInstance->GetModule<TResourceManager>(); }
  TLettermillDBSettings& Settings();

private:
  std::unique_ptr<TLettermillInstance> fInstance;
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fSettled = false;
};

// Fresh service folders and the modules of the vault for every test.
class VaultServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    EnsureSQLite();
    // Clears the whole tree two parent steps above the data folder, before any service has opened
    // a file in it.
    std::filesystem::remove_all(std::filesystem::path(ServiceFolder(TServiceFolder::sfData)).parent_path().parent_path());
    LettermillMainUnit(ieInitialize);
    LettermillSettingsUnit(ieInitialize);
    LettermillResourceVaultUnit(ieInitialize);
    if (WithResourceManager())
      LettermillResourceManagerUnit(ieInitialize);
    SetDatabaseCheckProc(nullptr);  // the service's own database check
    SetVaultParameters(Parameters());
  }
  void TearDown() override {
    // The parameters are process-wide, so the defaults are put back for the next test.
    SetVaultParameters(TVaultParameters());
    TWatchDog::Disarm();
    LettermillMainUnit(ieFinalize);
  }

  virtual bool WithResourceManager() const { return false; }
  // Small containers, so that growing and finalising happen with a few fonts.
  virtual TVaultParameters Parameters() const { return Sizes(1 << 20, 512 << 10, 2 << 20, 1 << 20); }
  static TVaultParameters Sizes(uint64_t aNew, uint64_t aGrow, uint64_t aFinalize, uint64_t aMargin) {
    TVaultParameters p;
    p.NewSize = aNew;
    p.GrowSize = aGrow;
    p.FinalizeSize = aFinalize;
    p.DiskMargin = aMargin;
    return p;
  }

  static std::string VaultFolder() { return ServiceFolder(TServiceFolder::sfVault); }
};

} // namespace qv::testing

inline qv::TLettermillDBSettings& qv::testing::RunningService::Settings() {
  return fInstance->GetModule<TServiceSettings>().Settings();
}
