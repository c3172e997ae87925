/*
 * Checks the process-wide thread registry by registering entries, changing their state and reading
 * back the text lines of its dump. The registry is shared by the tests and keeps entries from one
 * to the next, so most of them count from the size they find at their start or look at the last
 * line. New entries go to the end of the dump, which makes the earlier size also the index of the
 * first entry a test adds.
 */
#include "foundation/threading/threadlist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {
namespace threadlist_test {

using namespace qv::threading;

std::vector<std::string> Dump() {
  std::vector<std::string> lines;
  TThreadList::Output(lines);
  return lines;
}

TEST(ThreadRegistry, FirstLineIsTheMainThread) {
  auto lines = Dump();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find(" : MainVCL - Initializing (since "), std::string::npos) << lines[0];
}

// While its entry is live, adding the same object again changes nothing. Once the entry is
// terminated, the next add makes a second entry and the ended one stays in the dump.
TEST(ThreadRegistry, OneEntryPerLiveThreadObjectAndNewOnesAfterTermination) {
  int threadObject = 0;
  size_t before = Dump().size();
  TThreadList::AddThread(&threadObject, 777001, "Worker.@1");
  TThreadList::AddThread(&threadObject, 777001, "Worker.@1");
  EXPECT_EQ(Dump().size(), before + 1);
  TThreadList::SetThreadState(777001, wsTerminated, "done");
  TThreadList::AddThread(&threadObject, 777002, "Worker.@1");
  auto lines = Dump();
  ASSERT_EQ(lines.size(), before + 2);
  EXPECT_NE(lines[before].find("Terminated"), std::string::npos);
  // The id is printed as eight upper-case hex digits: 777002 is BDB2A, padded to 000BDB2A.
  EXPECT_NE(lines[before + 1].find("000BDB2A : Worker.@1 - Initializing"), std::string::npos) << lines[before + 1];
}

TEST(ThreadRegistry, ReusedIdsUpdateOnlyTheNewestEntry) {
  int a = 0, b = 0;
  size_t before = Dump().size();
  TThreadList::AddThread(&a, 4242, "Old");
  TThreadList::AddThread(&b, 4242, "New");
  TThreadList::SetThreadState(4242, wsRunning, "busy");
  auto lines = Dump();
  EXPECT_NE(lines[before].find("Old - Initializing"), std::string::npos);
  EXPECT_NE(lines[before + 1].find("New - Running"), std::string::npos);
  EXPECT_EQ(lines[before + 1].substr(lines[before + 1].size() - 8), ") : busy");
}

TEST(ThreadRegistry, BlockedPartAppearsAndDisappears) {
  std::thread t([] {
    int self = 0;
    TThreadList::AddThread(&self, CurrentThreadId(), "Blocker");
    // No id is passed here: the state goes to the calling thread's entry, so the entry above had
    // to be registered under this thread's real id.
    TThreadList::SetThreadWaitState(true, "Synchronize");
    auto lines = Dump();
    EXPECT_NE(lines.back().find(" - Blocked (since "), std::string::npos);
    EXPECT_EQ(lines.back().substr(lines.back().size() - 15), ") : Synchronize");
    TThreadList::SetThreadWaitState(false, "");
    EXPECT_EQ(Dump().back().find("Blocked"), std::string::npos);
    TThreadObject entry;
    ASSERT_TRUE(TThreadList::GetCurrentThreadObject(entry));
    EXPECT_EQ(entry.ThreadName, "Blocker");
  });
  t.join();
}

// A long-running program starts threads for ever (one per connection): the
// registry keeps every live thread and only the most recent ended ones.
TEST(ThreadRegistry, StaysBoundedWhileThreadsComeAndGo) {
  const std::size_t before = TThreadList::Count();
  // Each element lends its address as a distinct thread object, four times as many as the registry
  // keeps after they end.
  int objects[kEndedThreadsKept * 4];
  for (int& object : objects) {
    uint32_t id = 0;
    std::thread t([&] {
      id = CurrentThreadId();
      TThreadList::AddThread(&object, id, "Passing");
      TThreadList::SetThreadState(id, wsRunning, "Running");
    });
    t.join();
    // The entry is found by the object's address, so the main thread can end it after the join.
    TThreadList::ThreadDestroyed(&object, "Destroyed");
  }
  EXPECT_LE(TThreadList::Count(), before + kEndedThreadsKept);
  // The newest ended ones still show, with their last state.
  auto lines = Dump();
  EXPECT_NE(lines.back().find("Passing - Terminated"), std::string::npos) << lines.back();
  EXPECT_EQ(lines.back().substr(lines.back().size() - 13), ") : Destroyed");

  // A live thread object keeps its entry however many others pass.
  int live = 0;
  TThreadList::AddThread(&live, 999001, "Staying");
  for (int& object : objects) {
    TThreadList::AddThread(&object, 999002, "Passing");
    TThreadList::ThreadDestroyed(&object, "Destroyed");
  }
  lines = Dump();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("Staying - Initializing") != std::string::npos; }),
            1);
  // Ends the entry before the local variable goes away, so that no live entry with its address is
  // left for later tests.
  TThreadList::ThreadDestroyed(&live, "Destroyed");
}

TEST(ThreadRegistry, AForkedChildKnowsItsOwnThreadId) {
  const uint32_t parent = CurrentThreadId();
  pid_t child = ::fork();
  // The child tells its result through the exit code alone, and _exit keeps it from running the
  // parent's exit handlers or the remaining tests. On Linux the only thread of a forked child has
  // the process id as its thread id.
  if (child == 0)
    ::_exit(CurrentThreadId() == static_cast<uint32_t>(::getpid()) && CurrentThreadId() != parent ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace threadlist_test
} // namespace
