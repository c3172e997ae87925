/*
 * Exercises a multi-reader, single-writer lock whose sections are opened through named clients.
 * One test queues eight threads behind a held write and steps them through a shared journal to
 * check the order of grants. Two others check nesting, thread ownership and refused calls, and the
 * last destroys the lock while a request waits. Tests poll the waiting count before their next
 * step, so a request is known to be queued before whatever should release or refuse it happens.
 */
#include "service/threading/mrewsync.h"

#include "foundation/threading/threadlist.h"
#include "foundation/utils/exceptionhandler.h"
#include "service/tests/db_fixture.h"

#include "testing/eventually.h"

#include <gtest/gtest.h>

#include <future>

#include <chrono>
#include <condition_variable>
#include <thread>

namespace qv {
namespace {
namespace mrewsync_test {

using namespace std::chrono_literals;
using threading::CurrentThreadId;

// Polls until the condition holds; generous, so a loaded machine only slows it.
using qv::testing::Eventually;

// Googletest builds a new fixture for each test, so no queue or count carries over from one test
// to the next.
class MREWTest : public ::testing::Test {
protected:
  void SetUp() override { fSync.Start(); }
  // The name comes back as the prefix of lock item names, as in "DBMain::TFontIndexer".
  TMREWSynchronizer fSync{"DBMain"};
};

// What every section saw, in the order the grants arrived.
struct Journal {
  // Guards the fields below while the section threads run.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> grants;
  int readers = 0, writers = 0;
  bool overlapFault = false;
  int releaseUpTo = -1;  // sections with an index up to this may end

  // Called after the grant, so threads granted together may record themselves in any order.
  void Enter(int aIndex, bool aWrite) {
    std::lock_guard<std::mutex> g(lock);
    grants.push_back(aIndex);
    // Tested before this section is counted: a read clashes only with a writer, a write with any
    // section already open.
    if (writers > 0 || (aWrite && readers > 0))
      overlapFault = true;
    (aWrite ? writers : readers)++;
    changed.notify_all();
  }
  void Leave(bool aWrite) {
    std::lock_guard<std::mutex> g(lock);
    (aWrite ? writers : readers)--;
  }
  // Blocks the calling section until its index is released. The 30 s limit lets the thread go on
  // to end its section even if no release comes, so the final joins can finish.
  bool WaitRelease(int aIndex) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, 30s, [&] { return releaseUpTo >= aIndex; });
  }
  // Releases every section up to the index, so Release(2) ends reads 0, 1 and 2 with one call.
  void Release(int aIndex) {
    std::lock_guard<std::mutex> g(lock);
    releaseUpTo = aIndex;
    changed.notify_all();
  }
  size_t GrantCount() {
    std::lock_guard<std::mutex> g(lock);
    return grants.size();
  }
};

TEST_F(MREWTest, GrantsStrictlyInArrivalOrder) {
  // Arrival order; priorities are deliberately the reverse of it.
  const std::vector<bool> writes = {false, false, false, true, false, true, false, false};
  Journal journal;
  auto gate = fSync.NewClient("gate");
  // With this write held, none of the eight requests can be granted while the queue is being
  // built.
  gate->BeginWrite(1, 1);  // everything queues behind it

  std::vector<std::unique_ptr<TMREWSClient>> clients;
  std::vector<std::thread> threads;
  for (size_t i = 0; i < writes.size(); ++i) {
    clients.push_back(fSync.NewClient("client_%d", {static_cast<int>(i)}));
    // The thread gets the client's own address, since the vector may move its unique_ptrs when it
    // grows; the client itself stays put.
    TMREWSClient* client = clients.back().get();
    const bool write = writes[i];
    // Falls from 255 for client 0 to 255 - 7 * 30 = 45 for client 7, so it stays within uint8_t.
    const uint8_t priority = static_cast<uint8_t>(255 - i * 30);
    threads.emplace_back([&, client, write, priority, i] {
      write ? client->BeginWrite(priority, 0) : client->BeginRead(priority, 0);
      journal.Enter(static_cast<int>(i), write);
      journal.WaitRelease(static_cast<int>(i));
      journal.Leave(write);
      write ? client->EndWrite() : client->EndRead();
    });
    // The next one arrives only once this one is queued.
    ASSERT_TRUE(Eventually([&] { return fSync.WaitingCount() == i + 1; }));
  }
  gate->EndWrite();

  // Reads 0..2 are granted together: all three hold their sections at once.
  ASSERT_TRUE(Eventually([&] { return journal.GrantCount() == 3; }));
  std::this_thread::sleep_for(50ms);  // give a wrong grant the chance to show
  EXPECT_EQ(journal.GrantCount(), 3u) << "the write must wait for the reads, the read after it too";
  journal.Release(2);
  ASSERT_TRUE(Eventually([&] { return journal.GrantCount() == 4; }));  // write 3 alone
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(journal.GrantCount(), 4u) << "read 4 arrived after write 3";
  journal.Release(3);
  ASSERT_TRUE(Eventually([&] { return journal.GrantCount() == 5; }));  // read 4
  journal.Release(4);
  ASSERT_TRUE(Eventually([&] { return journal.GrantCount() == 6; }));  // write 5
  journal.Release(5);
  ASSERT_TRUE(Eventually([&] { return journal.GrantCount() == 8; }));  // reads 6 and 7 together
  journal.Release(7);
  for (auto& t : threads)
    t.join();

  // The journal can be read without its lock once all threads are joined. The size must be right
  // before the fixed offsets below are used.
  ASSERT_EQ(journal.grants.size(), writes.size());
  // Only the order between groups is fixed, so the groups of reads granted together, 0 to 2 and 6
  // to 7, are sorted before comparing.
  std::sort(journal.grants.begin(), journal.grants.begin() + 3);
  std::sort(journal.grants.begin() + 6, journal.grants.end());
  EXPECT_EQ(journal.grants, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_FALSE(journal.overlapFault);
  EXPECT_EQ(fSync.GrantedCount(), 0u);
  // All eight requests were waiting at once behind the gate.
  EXPECT_GE(fSync.HighWaterMark(), writes.size());
}

TEST_F(MREWTest, NestedSectionsOnTheOwningThread) {
  auto client = fSync.NewClient("TFontIndexer");
  client->BeginRead();
  client->BeginRead();  // does not wait
  EXPECT_EQ(client->ReadCount(), 2);
  // Each nested BeginRead has its own lock item, hence two for one client.
  auto items = TExceptionHandler::DBLockItems();
  EXPECT_EQ(std::count_if(items.begin(), items.end(),
                          [](const TDBLockItem& i) { return i.fName == "DBMain::TFontIndexer" && !i.fMarkedForDeletion; }),
            2);

  // Taken here because CurrentThreadId inside the lambda would give the other thread's id.
  const uint32_t owner = CurrentThreadId();
  std::thread other([&] {
    const std::string self = std::to_string(CurrentThreadId());
    EXPECT_RAISES(client->BeginRead(), EMREWSynchronizerException,
                  "TFontIndexer (" + self + ") performs invalid call to BeginRead - not within same thread (" +
                      std::to_string(owner) + ") context!!!");
    EXPECT_RAISES(client->EndRead(), EMREWSynchronizerException,
                  "TFontIndexer (" + self + ") performs invalid call to EndRead - not within same thread (" +
                      std::to_string(owner) + ") context!!!");
  });
  other.join();
  // The client's own open reads block its write, so the message names the same client twice. The
  // call is refused instead of waiting for reads that only this thread can end.
  EXPECT_RAISES(client->BeginWrite(), EMREWSynchronizerException,
                "TFontIndexer (" + std::to_string(owner) + ") performs invalid call to AddRequest - another client " +
                    "TFontIndexer (" + std::to_string(owner) + ") already busy!!! - ");

  // A writer queued now must wait for the second EndRead, not the first.
  auto writer = fSync.NewClient("writer");
  // Atomic because this thread reads it while the writer may be setting it.
  std::atomic<bool> wrote{false};
  std::thread w([&] {
    writer->BeginWrite();
    wrote = true;
    writer->EndWrite();
  });
  ASSERT_TRUE(Eventually([&] { return fSync.WaitingCount() == 1; }));
  client->EndRead();
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(wrote.load());
  client->EndRead();
  // Returns only once the writer has been granted and has ended its section.
  w.join();
  EXPECT_TRUE(wrote.load());
  EXPECT_FALSE(client->IsReading());
}

TEST_F(MREWTest, RuleViolationsAreRefused) {
  auto a = fSync.NewClient("a");
  auto b = fSync.NewClient("b");
  const std::string self = std::to_string(CurrentThreadId());
  EXPECT_RAISES(a->EndWrite(), EMREWSynchronizerException,
                "a (" + self + ") performs invalid call to EndWrite->EndDBLock; not in begin");
  EXPECT_RAISES(a->EndRead(), EMREWSynchronizerException,
                "a (" + self + ") performs invalid call to EndRead->EndDBLock; not in begin");
  a->BeginWrite();
  EXPECT_RAISES(a->BeginRead(), EMREWSynchronizerException, "Cannot start a read request while a write is in progress");
  // The refused EndRead leaves the write open, so the EndWrite below still succeeds.
  EXPECT_RAISES(a->EndRead(), EMREWSynchronizerException,
                "a (" + self + ") performs invalid call to EndRead->EndDBLock; not in begin");
  a->EndWrite();
  a->BeginRead();
  // Two reads could share the lock, but a thread may have only one busy client, and here that is
  // a.
  EXPECT_RAISES(b->BeginRead(), EMREWSynchronizerException,
                "b (" + self + ") performs invalid call to AddRequest - another client a (" + self + ") already busy!!! - ");
  EXPECT_EQ(fSync.WaitingCount(), 0u);  // the refused request was not queued
  a->EndRead();
  // Once a has ended its read, the same thread may use b.
  b->BeginWrite(255, 255);
  b->EndWrite();
}

// Makes its own synchronizer instead of using the fixture's, because it must destroy it midway.
TEST(MREWSynchronizer, ShutdownRefusesWaitingRequests) {
  auto sync = std::make_unique<TMREWSynchronizer>("DBView");
  sync->Start();
  auto holder = sync->NewClient("holder");
  auto waiter = sync->NewClient("waiter");
  holder->BeginWrite();
  // Carries either "granted" or the refusal text from the waiting thread.
  std::promise<std::string> outcome;
  std::future<std::string> result = outcome.get_future();
  std::thread t([&] {
    try {
      waiter->BeginRead();
      waiter->EndRead();
      outcome.set_value("granted");
    } catch (const EMREWSynchronizerException& e) {
      outcome.set_value(e.Message());
    }
  });
  ASSERT_TRUE(Eventually([&] { return sync->WaitingCount() == 1; }));
  // The write is still held, so nothing but the shutdown can end the wait.
  sync.reset();
  // The wait is bounded because joining a thread that is still blocked would hang the test.
  const bool ended = result.wait_for(30s) == std::future_status::ready;
  if (!ended)
    t.detach();  // a blocked waiter is the fault reported below
  ASSERT_TRUE(ended) << "the waiting read was neither granted nor refused";
  t.join();
  const std::string message = result.get();
  EXPECT_NE(message.find("was refused: synchronizer DBView is shutting down"), std::string::npos) << message;
  // A refused request must not leave the client counted as reading.
  EXPECT_FALSE(waiter->IsReading());
  // Both clients outlive their synchroniser; the held section still ends.
  holder->EndWrite();
  EXPECT_FALSE(holder->IsWriting());
}

} // namespace mrewsync_test
} // namespace
} // namespace qv
