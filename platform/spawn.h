#pragma once
// Starting programs without a shell: command lines are split into an argument
// vector by fixed rules, and a program is started detached from its starter
// (its own session, no controlling terminal, reparented away from the caller).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>
#include <sys/types.h>

namespace qv::platform {

// Splits a command line the way Windows programs read theirs: blanks separate
// arguments, double quotes group blanks into one, 2n backslashes before a
// quote become n and the quote toggles grouping, 2n+1 become n and a literal
// quote; other backslashes stay as they are. Nothing is expanded.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// The inverse: quotes an argument when it needs it, so that SplitCommandLine
// gives it back unchanged.
std::string QuoteCommandLineArg(std::string_view arg);
std::string JoinCommandLine(const std::vector<std::string>& args);

struct SpawnOptions {
  // argv[0] is the program: an absolute path, run as it is (no PATH search).
  // With `program` set, argv[0] is only the name the program sees.
  std::vector<std::string> argv;
  // An open descriptor of the program to run instead of argv[0]'s file
  // (a sealed private copy, see PrivateProgramCopy): what was checked is
  // what runs. The program keeps it open as descriptor 4, which a script's
  // interpreter reads the script from (/dev/fd/4).
  int program = -1;
  // Added to (or replacing in) the caller's environment.
  std::vector<std::pair<std::string, std::string>> environment;
  // Standard output and error are appended to this file (created 0640);
  // /dev/null when empty. Standard input is always /dev/null.
  std::filesystem::path outputFile;
  std::filesystem::path workingDir = "/";
  // Another user to run the program as (the caller must be root): the
  // supplementary groups, the group and the user are all taken before the
  // working folder is entered. Unset: the caller's own identity.
  struct Identity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
  };
  std::optional<Identity> runAs;
};

// Starts the program in a new session, as a grandchild so that the caller
// never has to reap it. Every descriptor but the standard three is closed,
// signal dispositions and the signal mask are reset. Returns the program's
// pid once exec succeeded; -1 with `ec` set (exec's errno included) otherwise.
pid_t SpawnDetached(const SpawnOptions& options, std::error_code& ec);

// The same start, but the program stays the caller's child (in a session of
// its own) for the caller to reap with WaitForChild.
pid_t SpawnChild(const SpawnOptions& options, std::error_code& ec);
// Waits for a child to end: its exit code, 128 + signal when a signal ended
// it, -1 when it is not the caller's child.
int WaitForChild(pid_t aChild);

} // namespace qv::platform
