#pragma once
#include <filesystem>

namespace qv::testing {

// A fresh machine root for one test process: created at start, exported as
// QUORVANE_ROOT, removed at exit. Tests never touch the real machine.
class TempRoot {
public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::filesystem::path& Path() const { return fPath; }

private:
  std::filesystem::path fPath;
};

// The root the test main made for this process.
const std::filesystem::path& MachineRoot();

// A private scratch folder below the machine root.
std::filesystem::path ScratchDir(const char* name);

// Lets every user pass through the folders from the machine root down to
// aFolder (made when missing), so that a test child that became another
// user reaches what lies there (a pipe).
void LetOtherUsersReach(const std::filesystem::path& aFolder);

} // namespace qv::testing
