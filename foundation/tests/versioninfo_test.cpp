// File version records: read from the program file, absent from other files.
#include "foundation/buildinfo.h"
#include "foundation/ncl/system.h"
#include "foundation/utils/versioninfo.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qv {
namespace {
namespace versioninfo_test {

TEST(VersionInfo, ProgramFileCarriesTheBuildVersionOtherFilesNone) {
  TVersionInfo info;
  // Reads the running test program's own file. ASSERT stops the test here, as the checks below
  // mean nothing without a record.
  ASSERT_TRUE(GetFileVersionStrings(TSystemUtils::AppFileName(), info));
  EXPECT_EQ(info.FileVersionEx.Major, QV_VERSION_MAJOR);
  EXPECT_EQ(info.FileVersionEx.Minor, QV_VERSION_MINOR);
  EXPECT_EQ(info.FileVersionEx.Release, QV_VERSION_PATCH);
  EXPECT_EQ(info.ProductVersionEx.Version, info.FileVersionEx.Version);
  EXPECT_EQ(info.FileVersion, info.ProductVersion);
  EXPECT_FALSE(info.OriginalFilename.empty());

  const auto plain = testing::MachineRoot() / "plain.txt";
  std::ofstream(plain) << "no version here";
  TVersionInfo untouched;
  // A marker that must survive: a failed read, whether of a file without a record or of a missing
  // one, leaves the caller's data as it was.
  untouched.CompanyName = u"kept";
  EXPECT_FALSE(GetFileVersionStrings(plain.string(), untouched));
  EXPECT_FALSE(GetFileVersionStrings((testing::MachineRoot() / "missing").string(), untouched));
  EXPECT_EQ(untouched.CompanyName, u"kept");
  EXPECT_EQ(untouched.FileVersionEx.Version, 0u);
}

TEST(VersionInfo, RecordTextAndWordOrder) {
  // The braces zero all the words, so the parts not set print as 0.
  TVersionRec v{};
  v.Major = 1;
  v.Release = 1;
  EXPECT_EQ(VersionRecToString(v), "1.0.1.0");
  // Release sits in the third word, bits 32 to 47. With Major lowest, comparing Version as a
  // number does not put versions in order.
  EXPECT_EQ(v.Version, 0x0000000100000001ull);  // Major in the lowest word
}

} // namespace versioninfo_test
} // namespace
} // namespace qv
