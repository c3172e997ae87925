/*
 * Starts a program or opens a document by trying two argument vectors in turn: the file itself as
 * the program, then the opener found on PATH. The second is tried only when the first did not
 * start. Execute returns true on failure and false on success, leaving the reason for a failed
 * start in fErrorMessage; an exit code is fetched only when Wait is set.
 */
#include "desktop/export/qvcexecutor.h"

#include "platform/spawn.h"

#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace qv::desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxErrorMessage = 512;

// An absolute path begins with '/', so the opener cannot take a document named "-v" for an option.
// If the path cannot be resolved, the name is used as given.
std::string Absolute(const std::string& aPath) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(aPath, ec);
  return ec ? aPath : absolute.lexically_normal().string();
}

} // namespace

std::string TqvcExecutor::FindAssociatedProgram() {
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!folders.empty()) {
    const std::size_t colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    // "/usr/bin::bin:/opt/bin" yields "/usr/bin", an empty entry, "bin" and "/opt/bin"; the middle
    // two are skipped below.
    folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
    // An empty entry or a relative one would name the current folder's
    // programs: never taken.
    if (folder.empty() || folder.front() != '/')
      continue;
    const fs::path candidate = fs::path(folder) / "xdg-open";
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate.string();
  }
  return {};
}

bool TqvcExecutor::Execute() {
  fExitCode = -1;
  if (FileName.empty())
    return true;
  const std::string file = Absolute(FileName);
  const std::string associated = FindAssociatedProgram();
  const std::vector<std::string> arguments = platform::SplitCommandLine(CommandLine);

  // With arguments: the file as the program, then the associated program
  // with the same arguments. Without: the file as the program, then the
  // associated program with the file as its one argument.
  std::vector<std::vector<std::string>> attempts;
  std::vector<std::string> program{file};
  program.insert(program.end(), arguments.begin(), arguments.end());
  attempts.push_back(std::move(program));
  std::vector<std::string> opener{associated};
  if (CommandLine.empty())
    opener.push_back(file);
  else
    opener.insert(opener.end(), arguments.begin(), arguments.end());
  attempts.push_back(std::move(opener));

  std::error_code ec;
  // Kept apart from ec: an unreadable current folder just leaves workingDir unset and does not
  // count as a failed start.
  std::error_code working;
  const fs::path folder = fs::current_path(working);
  pid_t started = -1;
  for (const std::vector<std::string>& argv : attempts) {
    // No opener was found; the message then reports this error instead of the one from the first
    // attempt.
    if (argv.front().empty()) {
      ec = std::make_error_code(std::errc::no_such_file_or_directory);
      continue;
    }
    platform::SpawnOptions options;
    options.argv = argv;
    if (!working)
      options.workingDir = folder;
    started = Wait ? platform::SpawnChild(options, ec) : platform::SpawnDetached(options, ec);
    if (started > 0)
      break;
  }
  if (started <= 0) {
    fErrorMessage = ec.message().substr(0, kMaxErrorMessage);
    return true;
  }
  fErrorMessage.clear();
  if (Wait) {
    // The owner is hidden only after the child has started, so a failed start leaves the window as
    // it was.
    const bool hide = HideOwner && fOwner != nullptr;
    if (hide)
      fOwner->hide();
    fExitCode = platform::WaitForChild(started);
    if (hide)
      fOwner->show();
  }
  return false;
}

} // namespace qv::desktop
