#pragma once
// An in-process client router for tests: what the client sends goes to a
// service handler, and whatever the handler answers, like every status and
// socket event, reaches the client on one of four worker threads.
#include "clientlib/fontlib/routerlink.h"
#include "protocol/namedpipes.h"
#include "protocol/qvlmxapi/commands.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace qv::fontlib::testing {

class TLoopbackRouter final : public TClientRouterLinkBase {
public:
  // On a worker: a packet the client sent (a copy of it).
  using TServiceHandler = std::function<void(TLoopbackRouter& aRouter, TQVLMXCommand& aCommand)>;

  explicit TLoopbackRouter(TServiceHandler aService = {}) : fService(std::move(aService)) {
    for (int i = 0; i < 4; ++i)
      fWorkers.emplace_back([this] { Work(); });
  }
  ~TLoopbackRouter() override { Stop(); }

  void AddSocket(std::unique_ptr<TNamedPipeClientSocket> aSocket) override {
    std::lock_guard guard(fLock);
    fSocket = std::move(aSocket);
    ++fSockets;
  }
  int SocketsAdded() {
    std::lock_guard guard(fLock);
    return fSockets;
  }

  void SendCommand(TQVLMXCommand& aCommand) override {
    {
      std::lock_guard guard(fLock);
      fSent.push_back(aCommand.Header().Command);
      fSentPayloadSizes.push_back(aCommand.PayloadSize());
      if (!fActive) {
        ++fDropped;
        return;
      }
    }
    auto copy = std::make_shared<TQVLMXCommandRef>(TQVLMXCommand::CreateFromPacket(aCommand.Block(), aCommand.TotalSize()));
    Post([this, copy] {
      if (fService)
        fService(*this, **copy);
    });
  }

  void Stop() override {
    {
      std::lock_guard guard(fLock);
      if (fStopped)
        return;
      fStopped = true;
      fWake.notify_all();
    }
    for (std::thread& t : fWorkers)
      t.join();
    ++fStops;
  }
  int Stops() const { return fStops.load(); }

  // The connection counts as active (packets go out) from here.
  void SetActive(bool aActive) {
    std::lock_guard guard(fLock);
    fActive = aActive;
  }

  // Hands a packet to its client node on a worker.
  void Deliver(TQVLMXCommandRef aCommand) {
    auto shared = std::make_shared<TQVLMXCommandRef>(std::move(aCommand));
    Post([this, shared] { DeliverToNode(**shared); });
  }
  // Status and socket events, each on a worker; returns once it was raised.
  void Status(TQVLMXStatusCode aStatus, std::int32_t aErrCode = 0, std::string aMsg = {}) {
    RunAndWait([&] { RaiseStatus(aStatus, aErrCode, aMsg); });
  }
  void SocketEvent(TRouterSocketEvent aEvent) {
    RunAndWait([&] { RaiseSocketEvent(aEvent); });
  }

  bool IsWorker(std::thread::id aId) {
    std::lock_guard guard(fLock);
    return fWorkerIds.count(aId) > 0;
  }
  std::vector<std::uint32_t> SentCommands() {
    std::lock_guard guard(fLock);
    return fSent;
  }
  std::vector<std::uint32_t> SentPayloadSizes() {
    std::lock_guard guard(fLock);
    return fSentPayloadSizes;
  }
  int Dropped() {
    std::lock_guard guard(fLock);
    return fDropped;
  }

private:
  void Post(std::function<void()> aJob) {
    std::lock_guard guard(fLock);
    fJobs.push_back(std::move(aJob));
    fWake.notify_one();
  }
  void RunAndWait(const std::function<void()>& aJob) {
    std::mutex m;
    std::condition_variable done;
    bool finished = false;
    Post([&] {
      aJob();
      std::lock_guard g(m);
      finished = true;
      done.notify_all();
    });
    std::unique_lock g(m);
    done.wait(g, [&] { return finished; });
  }
  void Work() {
    {
      std::lock_guard guard(fLock);
      fWorkerIds.insert(std::this_thread::get_id());
    }
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock guard(fLock);
        fWake.wait(guard, [this] { return fStopped || !fJobs.empty(); });
        if (fJobs.empty())
          return;
        job = std::move(fJobs.front());
        fJobs.pop_front();
      }
      job();
    }
  }

  TServiceHandler fService;
  std::mutex fLock;
  std::condition_variable fWake;
  std::deque<std::function<void()>> fJobs;
  std::set<std::thread::id> fWorkerIds;
  std::vector<std::thread> fWorkers;
  std::unique_ptr<TNamedPipeClientSocket> fSocket;
  std::vector<std::uint32_t> fSent;
  std::vector<std::uint32_t> fSentPayloadSizes;
  int fSockets = 0;
  int fDropped = 0;
  bool fActive = false;
  bool fStopped = false;
  std::atomic<int> fStops{0};
};

} // namespace qv::fontlib::testing
