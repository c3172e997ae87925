#pragma once
#include <filesystem>

namespace qv::testing {

// A fresh machine root: created, exported as QUORVANE_ROOT and removed
// again, when the root that was in force before comes back. The test main
// makes one for the process and one for every test, so that tests never
// touch the real machine and never see each other's files, also when they
// run in one process.
class TempRoot {
public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::filesystem::path& Path() const { return fPath; }

private:
  std::filesystem::path fPath;
  const std::filesystem::path* fOuter;
};

// The root in force: the running test's own.
const std::filesystem::path& MachineRoot();

// A private scratch folder below the machine root.
std::filesystem::path ScratchDir(const char* name);

// Lets every user pass through the folders from the machine root down to
// aFolder (made when missing), so that a test child that became another
// user reaches what lies there (a pipe).
void LetOtherUsersReach(const std::filesystem::path& aFolder);

} // namespace qv::testing
