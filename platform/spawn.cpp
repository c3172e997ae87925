/*
 * Turns command lines into argument vectors and back, and starts programs by fork and exec. Both
 * start functions first build a plan holding the argument and environment arrays and the open
 * descriptors, because a child may not allocate memory after fork. The final child then arranges
 * its descriptors, signals, identity and folder before exec. A close-on-exec pipe links it to the
 * caller: a failed step sends its errno, while a successful exec just closes the pipe. The
 * detached start adds a middle process that reports the program's pid and exits.
 */
#include "platform/spawn.h"

#include "platform/unique_fd.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qv::platform {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v'; }

// What the middle and the final child tell the caller through the pipe.
struct SpawnReport {
  // A report is far smaller than PIPE_BUF, so those of the middle and the final child never mix in
  // the pipe, though they may arrive in either order.
  char kind;  // 'P': pid of the program, 'E': errno of a failed step
  int value;
};

// Also runs between fork and exec, so it uses nothing but write. A failed write is dropped, since
// the pipe is the only way to tell the caller.
void WriteReport(int fd, char kind, int value) {
  SpawnReport r{kind, value};
  const char* p = reinterpret_cast<const char*>(&r);
  std::size_t left = sizeof r;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Reads one report; false at end of file.
bool ReadReport(int fd, SpawnReport& r) {
  // A read may return part of a report, so the bytes are collected until the struct is full. End
  // of file or an error before that discards what came.
  char* p = reinterpret_cast<char*>(&r);
  std::size_t got = 0;
  while (got < sizeof r) {
    ssize_t n = ::read(fd, p + got, sizeof r - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Closes every descriptor from `lowest` up with one system call where the kernel has it. Otherwise
// it closes them one by one below the descriptor limit, which is capped at 65536 so that a huge or
// unlimited setting does not keep the child looping.
void CloseFrom(int lowest) {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, static_cast<unsigned>(lowest), ~0u, 0u) == 0)
    return;
#endif
  long max = ::sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > 65536)
    max = 65536;
  for (int fd = lowest; fd < max; ++fd)
    ::close(fd);
}

// Runs in the final child: async-signal-safe calls only.
[[noreturn]] void ExecChild(int report, int input, int output, int program, const char* dir, char* const* argv,
                            char* const* envp, const SpawnOptions::Identity* runAs) {
  // Captures `report` by reference: once the pipe has moved to descriptor 3, later failures are
  // written there and not to the old number, which CloseFrom closes.
  auto fail = [&report](int err) {
    WriteReport(report, 'E', err);
    ::_exit(127);
  };
  // A freshly forked child leads no process group, which setsid requires. The new session has no
  // controlling terminal.
  if (::setsid() < 0)
    fail(errno);
  if (::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0)
    fail(errno);
  if (report != 3) {
    if (::dup3(report, 3, O_CLOEXEC) < 0)
      fail(errno);
    report = 3;
  }
  // The program's descriptor lies above 4 (see SpawnDetached); dup2 clears
  // its close-on-exec flag.
  if (program >= 0 && ::dup2(program, 4) < 0)
    fail(errno);
  // Descriptor 3 must survive this to report later failures; its close-on-exec flag, set by dup3,
  // closes it at exec. Descriptor 4 is kept only when it holds the program.
  CloseFrom(program >= 0 ? 5 : 4);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Exec resets caught signals by itself but leaves ignored ones ignored, so each is set to its
  // default here. The calls for SIGKILL and SIGSTOP fail, which does no harm.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s)
    ::sigaction(s, &dfl, nullptr);
  if (runAs) {
    // The user id goes last: once root is given up, the process may no longer change its groups.
    // The chdir that follows is therefore checked against the new user's permissions.
    if (::setgroups(runAs->groups.size(), runAs->groups.data()) != 0 ||
        ::setresgid(runAs->gid, runAs->gid, runAs->gid) != 0 || ::setresuid(runAs->uid, runAs->uid, runAs->uid) != 0)
      fail(errno);
  }
  if (::chdir(dir) < 0)
    fail(errno);
  // The empty path with AT_EMPTY_PATH runs the open descriptor itself, so no path is looked up
  // again.
  if (program >= 0)
    ::syscall(SYS_execveat, 4, "", argv, envp, AT_EMPTY_PATH);
  else
    ::execve(argv[0], argv, envp);
  // Exec returns only when it failed, so errno here is its own.
  fail(errno);
  ::_exit(127);
}

} // namespace

// Walks the line once, taking each run of backslashes whole because its meaning depends on what
// follows. With three backslashes before a quote, n is 3: one backslash and a literal quote are
// added. With two, one backslash is added and the quote is left for the next round, where it
// toggles grouping. An unclosed quote groups up to the end of the line.
std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  std::string current;
  bool inArg = false;
  bool quoted = false;
  std::size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == '\\') {
      std::size_t n = 0;
      while (i < line.size() && line[i] == '\\') {
        ++n;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        current.append(n / 2, '\\');
        if (n % 2 == 1) {
          current += '"';
          ++i;
        }
      } else {
        current.append(n, '\\');
      }
      inArg = true;
    } else if (c == '"') {
      quoted = !quoted;
      // Marks an argument even if no character follows, so that a pair of quotes alone yields an
      // empty argument.
      inArg = true;
      ++i;
    } else if (IsBlank(c) && !quoted) {
      if (inArg)
        args.push_back(std::move(current));
      current.clear();
      inArg = false;
      ++i;
    } else {
      current += c;
      inArg = true;
      ++i;
    }
  }
  if (inArg)
    args.push_back(std::move(current));
  return args;
}

// An argument without blanks or quotes is returned as it is, backslashes included. An empty one
// must be quoted, or it would vanish from the joined line.
std::string QuoteCommandLineArg(std::string_view arg) {
  bool plain = !arg.empty();
  for (char c : arg)
    if (IsBlank(c) || c == '"')
      plain = false;
  if (plain)
    return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // A run of n backslashes before a quote becomes 2n+1: one backslash and a quote turn into
    // three backslashes and a quote, which splitting reduces to the original pair.
    if (c == '"')
      out.append(backslashes * 2 + 1, '\\');
    else
      out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes stand before the closing quote, so they are doubled to keep that quote
  // from being read as a literal one.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string JoinCommandLine(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty())
      out += ' ';
    out += QuoteCommandLineArg(a);
  }
  return out;
}

namespace {

// What a child needs, made before fork: after it only async-signal-safe
// calls are allowed.
struct TSpawnPlan {
  // The members own the descriptors, so an early return or the end of the start function closes
  // the caller's copies.
  UniqueFd ProgramCopy;
  std::vector<char*> Argv;
  std::vector<std::string> EnvStore;
  std::vector<char*> Envp;
  std::string Dir;
  UniqueFd Input, Output, ReadEnd, WriteEnd;
};

bool PrepareSpawn(const SpawnOptions& options, TSpawnPlan& plan, std::error_code& ec) {
  ec.clear();
  if (options.argv.empty() || options.argv[0].empty() ||
      (options.program < 0 && options.argv[0].front() != '/')) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return false;
  }
  // Above every descriptor the child arranges (0 to 4), so that placing
  // the others never overwrites it.
  if (options.program >= 0) {
    plan.ProgramCopy = UniqueFd(::fcntl(options.program, F_DUPFD_CLOEXEC, 5));
    if (!plan.ProgramCopy) {
      ec.assign(errno, std::generic_category());
      return false;
    }
  }
  // These pointers lead into options.argv, which must stay unchanged until the fork.
  for (const auto& a : options.argv)
    plan.Argv.push_back(const_cast<char*>(a.c_str()));
  plan.Argv.push_back(nullptr);

  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    // The '=' test compares whole names: replacing PATH leaves an entry such as PATHEXT=x alone.
    for (const auto& [name, value] : options.environment)
      if (entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=')
        replaced = true;
    if (!replaced)
      plan.EnvStore.emplace_back(entry);
  }
  for (const auto& [name, value] : options.environment)
    plan.EnvStore.push_back(name + "=" + value);
  // Pointers are taken only now that EnvStore is complete, as a growing vector would move its
  // strings and leave them dangling.
  for (auto& e : plan.EnvStore)
    plan.Envp.push_back(e.data());
  plan.Envp.push_back(nullptr);

  plan.Dir = options.workingDir.empty() ? std::string("/") : options.workingDir.string();

  plan.Input = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!plan.Input) {
    ec.assign(errno, std::generic_category());
    return false;
  }
  plan.Output = UniqueFd(options.outputFile.empty() ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                                                    : ::open(options.outputFile.c_str(),
                                                             O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0640));
  if (!plan.Output) {
    ec.assign(errno, std::generic_category());
    return false;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ec.assign(errno, std::generic_category());
    return false;
  }
  plan.ReadEnd = UniqueFd(fds[0]);
  plan.WriteEnd = UniqueFd(fds[1]);
  return true;
}

[[noreturn]] void ExecPlanned(const SpawnOptions& options, TSpawnPlan& plan) {
  ExecChild(plan.WriteEnd.Get(), plan.Input.Get(), plan.Output.Get(), plan.ProgramCopy ? plan.ProgramCopy.Get() : -1,
            plan.Dir.c_str(), plan.Argv.data(), plan.Envp.data(), options.runAs ? &*options.runAs : nullptr);
}

} // namespace

pid_t SpawnDetached(const SpawnOptions& options, std::error_code& ec) {
  TSpawnPlan plan;
  if (!PrepareSpawn(options, plan, ec))
    return -1;

  pid_t middle = ::fork();
  if (middle < 0) {
    ec.assign(errno, std::generic_category());
    return -1;
  }
  if (middle == 0) {
    ::close(plan.ReadEnd.Get());
    pid_t program = ::fork();
    if (program < 0) {
      WriteReport(plan.WriteEnd.Get(), 'E', errno);
      ::_exit(1);
    }
    if (program == 0)
      ExecPlanned(options, plan);
    WriteReport(plan.WriteEnd.Get(), 'P', program);
    ::_exit(0);
  }
  // The caller must drop its own write end, or the read loop below would never see end of file.
  plan.WriteEnd.Reset();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }

  // The pipe reaches end of file when exec succeeded (close-on-exec) or the
  // program ended; a failed step reports its errno first.
  pid_t program = -1;
  int error = 0;
  SpawnReport r{};
  while (ReadReport(plan.ReadEnd.Get(), r)) {
    if (r.kind == 'P')
      program = r.value;
    else if (r.kind == 'E' && error == 0)
      error = r.value;
  }
  if (error != 0) {
    ec.assign(error, std::generic_category());
    return -1;
  }
  // Neither a pid nor an error arrived, for example because the middle process was killed before
  // it could report.
  if (program <= 0) {
    ec = std::make_error_code(std::errc::resource_unavailable_try_again);
    return -1;
  }
  return program;
}

pid_t SpawnChild(const SpawnOptions& options, std::error_code& ec) {
  TSpawnPlan plan;
  if (!PrepareSpawn(options, plan, ec))
    return -1;

  const pid_t program = ::fork();
  if (program < 0) {
    ec.assign(errno, std::generic_category());
    return -1;
  }
  if (program == 0) {
    ::close(plan.ReadEnd.Get());
    ExecPlanned(options, plan);
  }
  plan.WriteEnd.Reset();
  // End of file: exec succeeded (close-on-exec); a failed step reports its
  // errno first, and the child is then reaped here.
  SpawnReport r{};
  // One read is enough here, as this child sends nothing but a failure.
  if (ReadReport(plan.ReadEnd.Get(), r) && r.kind == 'E') {
    WaitForChild(program);
    ec.assign(r.value, std::generic_category());
    return -1;
  }
  return program;
}

int WaitForChild(pid_t aChild) {
  int status = 0;
  pid_t done;
  while ((done = ::waitpid(aChild, &status, 0)) < 0 && errno == EINTR) {
  }
  if (done != aChild)
    return -1;
  // A program ended by SIGKILL (9) gives 137, the convention shells use.
  return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

} // namespace qv::platform
