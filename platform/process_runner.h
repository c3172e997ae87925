#pragma once
// Running an installer the way a hidden Windows process is run and waited
// for: from an argument vector (no shell), in a process group of its own,
// its exit code checked every poll interval up to a limit; a program still
// running then is killed with its whole group and the result is
// STILL_ACTIVE (259).
//
// The program is given as an open descriptor, not a path: what runs is
// exactly the file that was opened (and checked). PrivateProgramCopy makes
// such a descriptor from a file: opened once without following a link,
// copied into sealed memory that nobody can change afterwards.
#include "platform/unique_fd.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qv::platform {

inline constexpr int kStillActive = 259;

struct HiddenRunOptions {
  // argv[0] is the name the program sees; the program is the descriptor.
  std::vector<std::string> argv;
  std::uint32_t timeoutMs = 120000;
  std::uint32_t pollMs = 100;
  // When this descriptor becomes readable (an eventfd set at a stop), the
  // program is ended like one that timed out.
  int cancelFd = -1;
  std::string workingDir = "/";
};

// Runs the program open at aProgram (standard input and output /dev/null,
// no other descriptor inherited). Returns its exit code (128 + signal when
// a signal ended it), kStillActive when it was killed at the limit or the
// cancel, or -1 with aError set when it could not be started.
int RunHidden(int aProgram, const HiddenRunOptions& aOptions, std::error_code& aError);

// A private, sealed copy of a regular file's bytes; aBytes receives them.
// The file is opened once and not through a symbolic link (a link fails
// with ELOOP). An invalid descriptor, with aError set, when it cannot be
// made; aMaxSize bounds the copy (EFBIG).
UniqueFd PrivateProgramCopy(const std::string& aPath, std::string& aBytes, std::error_code& aError,
                            std::uint64_t aMaxSize = std::uint64_t{1} << 30);

// The same of a file already open (for reading, at its start): for a
// file opened relative to a folder that was checked first.
UniqueFd PrivateProgramCopyOf(int aFile, std::string& aBytes, std::error_code& aError,
                              std::uint64_t aMaxSize = std::uint64_t{1} << 30);

// Whether a process whose executable's file name (the base name of
// /proc/<pid>/exe) equals aFileName without regard to case runs now.
// Processes whose executable this process may not see do not count.
bool IsProgramRunning(std::string_view aFileName);

} // namespace qv::platform
