/*
 * Keeps the roots as a stack: gRoot points at the path inside the newest TempRoot, and each object
 * remembers the one before it in fOuter. MachineRoot reads that pointer, and ScratchDir and
 * LetOtherUsersReach build on MachineRoot. The environment variable changes along with the
 * pointer, so that child processes can find the same root.
 */
#include "testing/temp_root.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace qv::testing {

namespace {
const std::filesystem::path* gRoot = nullptr;
}

TempRoot::TempRoot() : fOuter(gRoot) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quorvane-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr)
    throw std::runtime_error("TempRoot: mkdtemp failed");
  fPath = tmpl;
  ::setenv("QUORVANE_ROOT", fPath.c_str(), 1);
  gRoot = &fPath;
}

TempRoot::~TempRoot() {
  if (gRoot == &fPath) {
    gRoot = fOuter;
    if (fOuter)
      ::setenv("QUORVANE_ROOT", fOuter->c_str(), 1);
    else
      ::unsetenv("QUORVANE_ROOT");
  }
  std::error_code ec;
  // Setting the variable to any value, even an empty one, keeps the folder.
  if (std::getenv("QV_KEEP_TEST_ROOT") == nullptr)
    std::filesystem::remove_all(fPath, ec);
}

const std::filesystem::path& MachineRoot() {
  if (gRoot != nullptr)
    return *gRoot;
  // A death test's child: the root it was started under.
  static const std::filesystem::path inherited = std::getenv("QUORVANE_ROOT") ? std::getenv("QUORVANE_ROOT") : "";
  if (inherited.empty())
    throw std::logic_error("MachineRoot: no test root");
  return inherited;
}

std::filesystem::path ScratchDir(const char* name) {
  auto dir = MachineRoot() / "scratch" / name;
  std::filesystem::create_directories(dir);
  return dir;
}

void LetOtherUsersReach(const std::filesystem::path& aFolder) {
  std::filesystem::create_directories(aFolder);
  // The root itself gets the bit but its parent does not: with root /tmp/r and folder /tmp/r/a,
  // the walk changes a and r and stops at /tmp.
  const std::filesystem::path stop = MachineRoot().parent_path();
  for (auto dir = aFolder; !dir.empty() && dir != stop && dir != dir.parent_path(); dir = dir.parent_path()) {
    std::error_code ec;
    const auto perms = std::filesystem::status(dir, ec).permissions();
    std::filesystem::permissions(dir, perms | std::filesystem::perms::others_exec, ec);
  }
}

} // namespace qv::testing
