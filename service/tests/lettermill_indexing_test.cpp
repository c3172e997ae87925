// The indexing road in the real service program, started through the
// service control stand-in: a library entry of real fonts is killed
// (SIGKILL) in the middle of its cycle, and after a restart the catalogue is
// sound, the vault loads, and the entry is requested again and completes
// with the faces of an undisturbed run.
#include "platform/service_control.h"
#include "platform/service_state.h"
#include "service/lettermill/folders.h"
#include "service/services/qvlmx.h"
#include "service/tests/indexing_fixture.h"

#include <gtest/gtest.h>

#include <signal.h>

namespace fs = std::filesystem;

namespace qv {
namespace {
namespace lettermill_indexing_test {

using namespace std::chrono_literals;
using testing::Eventually;

// Keeps the service manager handle between recording the service and TearDown, so that a test that
// returns early on a failed ASSERT still has its service process stopped.
class LettermillIndexing : public ::testing::Test {
protected:
  void SetUp() override { testing::EnsureSQLite(); }
  // Only Record opens fManager, so a test that never got that far has nothing to stop. The stop's
  // result is ignored, because the service may have ended already.
  void TearDown() override {
    platform::ScServiceHandle service;
    if (fManager.IsOpen() && platform::OpenService(fManager, "QVlmx", platform::SERVICE_ALL_ACCESS, service) ==
                                 platform::ERROR_SUCCESS)
      platform::StopServiceAndWait(service, 30000);
  }

  // Leaves fManager open for TearDown. The checks are EXPECT because ASSERT cannot be used in a
  // function that returns a value. The program path is quoted since it is read as a command line,
  // where a space would otherwise end the program's name.
  platform::ScServiceHandle Record() {
    EXPECT_EQ(platform::OpenSCManager({}, {}, platform::SC_MANAGER_ALL_ACCESS, fManager), platform::ERROR_SUCCESS);
    platform::ServiceConfig config;
    config.serviceName = "QVlmx";
    config.displayName = "Quorvane Lettermill";
    config.binaryPathName = std::string("\"") + QV_LETTERMILL_EXE + "\"";
    platform::ScServiceHandle service;
    EXPECT_EQ(platform::CreateService(fManager, config, platform::SERVICE_ALL_ACCESS, service), platform::ERROR_SUCCESS);
    return service;
  }

  // Reads the status from the file the service writes: the line "name=lmsStarted" gives
  // "lmsStarted". A missing file or one without such a line gives an empty string, so callers can
  // poll before the service has written anything.
  static std::string StatusName() {
    std::ifstream in(LettermillStatusFilePath("QVlmx"));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("name=", 0) == 0)
        return line.substr(5);
    return {};
  }

  static void StartAndSettle(const platform::ScServiceHandle& aService) {
    ASSERT_EQ(platform::StartService(aService), platform::ERROR_SUCCESS);
    ASSERT_EQ(platform::WaitForServiceState(aService, platform::SERVICE_RUNNING, 60000), platform::ERROR_SUCCESS);
    // SERVICE_RUNNING does not yet say how the start went. Waiting for either final status makes a
    // fatal start fail on the next line, with the service's log, instead of using up the wait.
    ASSERT_TRUE(Eventually([] { return StatusName() == "lmsStarted" || StatusName() == "lmsFatalError"; }));
    ASSERT_EQ(StatusName(), "lmsStarted") << testing::ReadAll(platform::ServiceLogPath("QVlmx"));
  }

  // Rows of the catalogue, read beside the running service.
  static std::string Rows(const std::string& aSQL) {
    auto conn = TMainDBMgr::NewConnection("test");
    std::string rows = testing::Rows(*conn, aSQL);
    conn->Disconnect();
    return rows;
  }
  // The -1 for an empty result keeps "no row" apart from a count of 0, so a query that returns
  // nothing cannot satisfy a check for zero. Otherwise the number ends at the row's line break:
  // "12\n" gives 12.
  static int64_t Count(const std::string& aSQL) {
    const std::string rows = Rows(aSQL);
    return rows.empty() ? -1 : std::stoll(rows);
  }

  platform::ScManagerHandle fManager;
};

TEST_F(LettermillIndexing, ACycleKilledMidwayCompletesAfterARestart) {
  QV_CORPUS_FILE(sentinel, "fonts-noto-core", "usr/share/fonts/truetype/noto/NotoSans-Regular.ttf");
  // Hard links: real files (the walk never follows symbolic links) without copying.
  const fs::path lib = testing::ScratchDir("library") / "Noto";
  fs::create_directories(lib);
  for (const auto& entry : fs::directory_iterator(sentinel.parent_path()))
    if (entry.is_regular_file() && !entry.is_symlink()) {
      // The error_code overload keeps a refused link from throwing. Links cannot cross file
      // systems, so the file is copied in that case.
      std::error_code ec;
      fs::create_hard_link(entry.path(), lib / entry.path().filename(), ec);
      if (ec)
        fs::copy_file(entry.path(), lib / entry.path().filename());
    }

  platform::ScServiceHandle service = Record();
  StartAndSettle(service);  // the first start makes the databases
  ASSERT_EQ(platform::StopServiceAndWait(service, 30000), platform::ERROR_SUCCESS);
  {
    // The row goes in while the service is stopped, so the next start finds the library waiting.
    // forcerefresh starts as 'Y'; the wait after the restart looks for it to become 'N'.
    auto conn = TMainDBMgr::NewConnection("setup");
    auto insert = conn->NewQuery();
    ASSERT_TRUE(insert->Prepare(std::string_view(
        "INSERT INTO library (path, flags, provider, forcerefresh, interval) VALUES (?, 2, 'F', 'Y', 0)")));
    ASSERT_TRUE(insert->BindText(std::string_view(lib.string() + "/")) && insert->Execute());
    conn->Disconnect();
  }

  StartAndSettle(service);
  // The kill has to land inside the cycle: at least one font is stored, and the 4096 bit checked
  // next is still clear. Without both, the restart would have nothing half done to complete.
  ASSERT_TRUE(Eventually([] { return Count("SELECT COUNT(*) FROM fonts") > 0; }, 120s));
  ASSERT_EQ(Count("SELECT flags & 4096 FROM library"), 0) << "the cycle ended before the kill";
  const pid_t pid = static_cast<pid_t>(platform::ReadServiceState("QVlmx").status.dwProcessId);
  // kill with 0 or a negative number signals whole process groups, the test's own among them, so
  // the id must be positive.
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(Eventually([] { return !platform::ReadServiceState("QVlmx").live; }, 30s));
  // Counted only once the process is gone, so nothing can still be adding rows. The completed run
  // may not end with fewer.
  const int64_t before = Count("SELECT COUNT(*) FROM fonts");

  StartAndSettle(service);
  EXPECT_EQ(Rows("PRAGMA integrity_check"), "ok\n");
  ASSERT_TRUE(Eventually(
      [] {
        // 7680 is 512 + 1024 + 2048 + 4096, so all four bits must be clear, including the one
        // tested before the kill. The library has one row, hence a count of 1.
        return Count("SELECT COUNT(*) FROM library WHERE forcerefresh = 'N' AND (flags & 7680) = 0 AND refreshed > 0") ==
               1;
      },
      300s, 50ms))
      << Rows("SELECT * FROM library");
  EXPECT_EQ(Rows("PRAGMA integrity_check"), "ok\n");
  // A top-level resource whose collection has no font would be a leftover of a file that was only
  // half stored when the process died.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM resources AS R WHERE R.parent_id = -1 AND NOT EXISTS (SELECT 1 FROM fonts AS "
                  "F WHERE F.collection_id = R.collection_id)"),
            0);
  // No font may carry a collection id above the one stored in system, or the stored value would
  // have fallen behind the rows.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM fonts WHERE collection_id > (SELECT value FROM system WHERE name = "
                  "'collection_id')"),
            0);
  // The faces of an undisturbed run, each once.
  std::set<std::string> failed;
  // Files the service recorded as errors yield no faces, so their full paths are handed to
  // ExpectedFaces along with the files found.
  std::istringstream rows(Rows("SELECT P.path || E.file_name || E.file_extension FROM resources_error AS E, "
                               "resource_paths AS P WHERE P.id = E.file_path_id"));
  for (std::string line; std::getline(rows, line);)
    failed.insert(line);
  EXPECT_GE(Count("SELECT COUNT(*) FROM fonts"), before);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM fonts"), testing::ExpectedFaces(testing::FoundFonts(lib), failed));
  // Catches a face stored once before the kill and again by the repeated cycle; the total alone
  // would not show it if another face were missing.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM (SELECT fullfontname, COUNT(*) AS n FROM fonts_data GROUP BY fullfontname, "
                  "signature1, file_index HAVING n > 1)"),
            0);
  EXPECT_EQ(StatusName(), "lmsStarted");
  ASSERT_EQ(platform::StopServiceAndWait(service, 30000), platform::ERROR_SUCCESS);
}

} // namespace lettermill_indexing_test
} // namespace
} // namespace qv
