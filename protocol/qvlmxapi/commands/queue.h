#pragma once
// Ordered delivery: per connection, a queue of packets sorted by the sending
// node's packet number that releases them strictly as the unbroken sequence
// 1, 2, 3, ... A packet whose predecessor has not arrived yet waits for it.
// A queue in arrival order instead releases them in the order the router
// read them (for senders that number their packets across connections).
#include "protocol/qvlmxapi/commands.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace qv {

class TPacketSorter {
public:
  // Left's SourcePID minus right's, as a signed 32-bit difference.
  static std::int32_t Compare(const TQVLMXCommand& aLeft, const TQVLMXCommand& aRight);
};

using TQVLMXNodeClientPacketQueue = std::vector<TQVLMXCommand*>;

// One connection's queue; the object is its own lock, which the caller holds
// around QueuePacket and GetNextCommand.
class TQVLMXNodeClient {
public:
  explicit TQVLMXNodeClient(std::uint32_t aClientId, bool aByArrival = false)
      : fClientId(aClientId), fByArrival(aByArrival) {}
  ~TQVLMXNodeClient();  // packets still waiting are released
  TQVLMXNodeClient(const TQVLMXNodeClient&) = delete;
  TQVLMXNodeClient& operator=(const TQVLMXNodeClient&) = delete;

  void lock() { fLock.lock(); }
  void unlock() { fLock.unlock(); }

  // The caller's reference moves into the queue.
  void QueuePacket(TQVLMXCommand* aPacket);
  // The next packet in sequence with its queue reference, or null.
  TQVLMXCommand* GetNextCommand();

  std::uint32_t ClientId() const { return fClientId; }
  bool IsBusy() const { return fIsBusy; }
  void SetIsBusy(bool aValue) { fIsBusy = aValue; }
  std::uint32_t LastPacketId() const { return fLastPacketId; }
  std::size_t Waiting() const { return fQueue.size(); }

  // Packets the router has read for this queue and not yet queued: a
  // connection that ends keeps its queue until they are delivered.
  // In arrival order, aPacketId is the packet's number, in the order read.
  void Expect(std::uint32_t aPacketId = 0) {
    ++fExpected;
    if (fByArrival)
      fArrivals.push_back(aPacketId);
  }
  void Arrived() {
    if (fExpected > 0)
      --fExpected;
  }
  // The connection has ended and been cleaned up.
  bool Left() const { return fLeft; }
  void SetLeft() { fLeft = true; }
  // Nothing queued, expected or being delivered.
  bool Idle() const { return !fIsBusy && fQueue.empty() && fExpected == 0; }

private:
  std::recursive_mutex fLock;
  std::uint32_t fClientId;
  bool fByArrival;
  std::deque<std::uint32_t> fArrivals;  // in arrival order: the numbers read, in order
  bool fIsBusy = false;
  bool fLeft = false;
  int fExpected = 0;
  std::uint32_t fLastPacketId = 0;
  TQVLMXNodeClientPacketQueue fQueue;
};

class TQVLMXNodeClientList {
public:
  TQVLMXNodeClientList() = default;
  TQVLMXNodeClientList(const TQVLMXNodeClientList&) = delete;
  TQVLMXNodeClientList& operator=(const TQVLMXNodeClientList&) = delete;

  void lock() { fLock.lock(); }
  void unlock() { fLock.unlock(); }

  // The first queue of the connection, or null; the caller holds the lock.
  // Shared, so that a worker still delivering keeps the queue it works on
  // when the connection is cleaned up meanwhile.
  std::shared_ptr<TQVLMXNodeClient> FindClient(std::uint32_t aClientId);
  // Appends a queue without looking for an existing one.
  void RegisterClient(std::uint32_t aClientId, bool aByArrival = false);
  // Frees the first queue of the connection; an unknown id does nothing.
  void UnRegisterClient(std::uint32_t aClientId);
  // Frees that queue; one no longer listed does nothing.
  void UnRegisterClient(const std::shared_ptr<TQVLMXNodeClient>& aClient);
  std::size_t Count();

private:
  std::recursive_mutex fLock;
  std::vector<std::shared_ptr<TQVLMXNodeClient>> fClients;
};

} // namespace qv
