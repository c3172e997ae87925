#include "foundation/utils/watchdog.h"

#include "foundation/utils/exceptionhandler.h"
#include "foundation/utils/initializer.h"
#include "testing/child_process.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace {
namespace watchdog_test {

using namespace qv;
using namespace std::chrono_literals;

// Reports in the shared folder whose text mentions the watchdog.
int TimeoutReports() {
  int count = 0;
  std::error_code ec;
  for (auto& entry : std::filesystem::directory_iterator(TExceptionHandler::ReportFolder(), ec)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text;  // UTF-16LE; the ASCII is enough here
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      text += bytes[i];
    count += text.find("- Message -\r\nWatchDog Timeout\r\n") != std::string::npos;
  }
  return count;
}

// Each case runs in a fresh process: the watchdog is a thread of its own,
// and the process it watches is the one that ends.
TEST(WatchDog, EndsAStuckProcessWithAReport) {
  QV_EXPECT_FRESH_PROCESS_EXIT(([] {
                                 TWatchDog::WatchIt(true, 1);
                                 std::this_thread::sleep_for(60s);  // the stop sequence hangs
                                 return 0;
                               }()),
                               1);
  EXPECT_EQ(TimeoutReports(), 1);
}

TEST(WatchDog, StaysQuietWhenTheStepFinishesInTime) {
  QV_EXPECT_FRESH_PROCESS_EXIT(([] {
                                 TUnitInitializer::Initialize();
                                 TWatchDog::WatchIt(true, 1);
                                 TUnitInitializer::Finalize();  // disarms it
                                 std::this_thread::sleep_for(2500ms);
                                 return TWatchDog::Armed() ? 2 : 0;
                               }()),
                               0);
  EXPECT_EQ(TimeoutReports(), 0);
}

TEST(WatchDog, FirstArmingStaysInForce) {
  QV_EXPECT_FRESH_PROCESS_EXIT(([] {
                                 TWatchDog::WatchIt(true, 120);
                                 TWatchDog::WatchIt(true, 1);  // neither shortens nor re-arms
                                 std::this_thread::sleep_for(2500ms);
                                 TWatchDog::Disarm();
                                 return 0;
                               }()),
                               0);
  EXPECT_EQ(TimeoutReports(), 0);
}

TEST(WatchDog, WithoutSelfDestructTheProcessGoesOn) {
  QV_EXPECT_FRESH_PROCESS_EXIT(([] {
                                 TWatchDog::WatchIt(false, 1);
                                 std::this_thread::sleep_for(2500ms);
                                 TWatchDog::Disarm();  // as the process's end would
                                 return 7;
                               }()),
                               7);
  EXPECT_EQ(TimeoutReports(), 1);
}

} // namespace watchdog_test
} // namespace
