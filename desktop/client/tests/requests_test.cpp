// Requests and replies of a client module: a reply racing its own send,
// delivery on the GUI thread through the Qt loop, aborts that win, a
// raising handler, an unrequested reply.
#include "desktop/client/requests.h"
#include "desktop/client/utils/guisync.h"

#include "foundation/threading/threadlist.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace qv::desktop {
namespace {
namespace requests_test {

QV_DECLARE_EXCEPTION(ETestModuleException, Exception);

struct TTextParms : TReadyParms {
  std::string Text;
};

struct Owner {
  std::vector<std::string> got;
  std::vector<std::uint32_t> threads;
  bool raise = false;
  void Ready(TTextParms& aParms, bool& /*aKeep*/) {
    threads.push_back(threading::CurrentThreadId());
    if (raise)
      throw Exception("handler failed");
    got.push_back(aParms.Text);
  }
};

using Requests = TModuleRequests<TTextParms>;
using Handler = Requests::THandler;

Requests MakeRequests() {
  return Requests("View ready that was not requested??",
                  [](const std::string& aMessage) { throw ETestModuleException(aMessage); });
}

// Runs aReply on another thread while the GUI loop turns, until it returned.
template <class F>
auto ReplyFromLibraryThread(F&& aReply) {
  auto result = std::async(std::launch::async, std::forward<F>(aReply));
  QElapsedTimer elapsed;
  elapsed.start();
  while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready && elapsed.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  return result.get();
}

struct RequestsTest : ::testing::Test {
  TGuiSynchronizeHook hook;
};

TEST_F(RequestsTest, AReplyArrivingBeforeItsIdIsFiledIsMatchedOnTheGuiThread) {
  Requests requests = MakeRequests();
  Owner owner;
  std::future<bool> reply;
  const std::uint32_t id = requests.Send(Handler::Of<&Owner::Ready>(&owner), [&] {
    // The library answers at once, from its own thread, while the send
    // still holds the list: the lookup must wait for the filing.
    reply = std::async(std::launch::async, [&] {
      return requests.Reply(7, [](TTextParms& p) { p.Text = "seven"; });
    });
    EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    return 7u;
  });
  EXPECT_EQ(id, 7u);
  EXPECT_TRUE(ReplyFromLibraryThread([&] { return reply.get(); }));
  EXPECT_EQ(owner.got, std::vector<std::string>{"seven"});
  EXPECT_EQ(owner.threads, std::vector<std::uint32_t>{threading::CurrentThreadId()});
  EXPECT_EQ(requests.PendingCount(), 0u);
}

TEST_F(RequestsTest, AbortsWinAndTheRecordsGoWithTheirReplies) {
  Requests requests = MakeRequests();
  Owner a, b;
  requests.Send(Handler::Of<&Owner::Ready>(&a), [] { return 1u; });
  requests.Send(Handler::Of<&Owner::Ready>(&b), [] { return 2u; });
  requests.Send(Handler::Of<&Owner::Ready>(&b), [] { return 3u; });
  // One owner abandons the requests of every owner of its class.
  EXPECT_EQ(requests.AbortRequests(Handler::Of<&Owner::Ready>(&a)), 3u);
  for (std::uint32_t id : {1u, 2u})
    EXPECT_FALSE(ReplyFromLibraryThread([&] { return requests.Reply(id, [](TTextParms&) {}); }));
  EXPECT_EQ(requests.PendingCount(), 1u);

  // An abort between the reply's first test and its delivery wins too.
  requests.Send(Handler::Of<&Owner::Ready>(&a), [] { return 4u; });
  EXPECT_FALSE(ReplyFromLibraryThread(
      [&] { return requests.Reply(4, [&](TTextParms&) { requests.AbortAllRequests(); }); }));
  EXPECT_TRUE(a.got.empty());
  EXPECT_TRUE(b.got.empty());
}

TEST_F(RequestsTest, ARaisingHandlerKeepsItsRecordAndAnUnrequestedReplyRaises) {
  Requests requests = MakeRequests();
  Owner owner;
  owner.raise = true;
  requests.Send(Handler::Of<&Owner::Ready>(&owner), [] { return 5u; });
  EXPECT_THROW(ReplyFromLibraryThread([&] { return requests.Reply(5, [](TTextParms&) {}); }), Exception);
  EXPECT_EQ(requests.PendingCount(), 1u);

  try {
    requests.Reply(99, [](TTextParms&) { ADD_FAILURE() << "decoded an unrequested reply"; });
    ADD_FAILURE() << "an unrequested reply went through";
  } catch (const ETestModuleException& e) {
    EXPECT_EQ(e.Message(), "View ready that was not requested??");
  }
}

TEST(GlobalRequestManager, OwnersAreCalledInRegistrationOrder) {
  struct Panel {
    std::vector<int>* order;
    int id;
    void Clear(TGlobalRequestManager*) { order->push_back(id); }
  };
  std::vector<int> order;
  Panel p1{&order, 1}, p2{&order, 2};
  TGlobalRequestManager& manager = TGlobalRequestManager::Instance();
  manager.ClearRequestsAndNotifiers();  // nobody registered: nothing
  manager.Add(TGlobalRequestManager::TNotifyEvent::Of<&Panel::Clear>(&p1));
  manager.Add(TGlobalRequestManager::TNotifyEvent::Of<&Panel::Clear>(&p2));
  manager.ClearRequestsAndNotifiers();
  manager.Remove(TGlobalRequestManager::TNotifyEvent::Of<&Panel::Clear>(&p1));
  manager.Remove(TGlobalRequestManager::TNotifyEvent::Of<&Panel::Clear>(&p2));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(manager.Count(), 0u);
}

} // namespace requests_test
} // namespace
} // namespace qv::desktop
