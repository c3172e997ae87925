#include "platform/paths.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace qv::platform;

TEST(Paths, EverythingLivesBelowTheMachineRoot) {
  const fs::path root = qv::testing::MachineRoot();
  ASSERT_TRUE(HasMachineRoot());
  EXPECT_EQ(CommonAppDataDir(), root / "ProgramData");
  EXPECT_EQ(RegistryDir(), root / "registry");
  EXPECT_EQ(RuntimeDir(), root / "run");
  EXPECT_EQ(FontsDir(), root / "fonts");
  EXPECT_EQ(UserAppDataDir().string().rfind((root / "users").string(), 0), 0u);
}

TEST(Paths, RuntimeSubDirIsCreatedShared) {
  fs::path dir = RuntimeSubDir("mutex");
  ASSERT_TRUE(fs::is_directory(dir));
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01777u);
}

TEST(Paths, WindowsRelativePaths) {
  EXPECT_EQ(FromWindowsRelative("Quorvane Lettermill\\data\\"), fs::path("Quorvane Lettermill/data"));
  EXPECT_EQ(FromWindowsRelative("Quorvane\\Errors\\"), fs::path("Quorvane/Errors"));
  EXPECT_EQ(FromWindowsRelative(""), fs::path());
}
