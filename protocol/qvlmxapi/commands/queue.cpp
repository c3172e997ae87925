/*
 * Holds packets back per connection until their turn comes. Router workers queue a packet and then
 * pull until null comes back, both under the queue's own lock. The list maps connection ids to
 * shared queues under a separate lock, which the router's nodes take before a queue's.
 */
#include "protocol/qvlmxapi/commands/queue.h"

#include <algorithm>

namespace qv {

std::int32_t TPacketSorter::Compare(const TQVLMXCommand& aLeft, const TQVLMXCommand& aRight) {
  // The signed difference keeps order across a wrap: 1 minus 0xFFFFFFFF gives 2, so 1 sorts after
  // it.
  return static_cast<std::int32_t>(aLeft.SourcePID() - aRight.SourcePID());
}

TQVLMXNodeClient::~TQVLMXNodeClient() {
  for (TQVLMXCommand* packet : fQueue)
    UnrefCommand(packet);
}

void TQVLMXNodeClient::QueuePacket(TQVLMXCommand* aPacket) {
  fQueue.push_back(aPacket);
  // No sorting here, since GetNextCommand searches by number.
  if (fByArrival)
    return;
  std::stable_sort(fQueue.begin(), fQueue.end(), [](const TQVLMXCommand* a, const TQVLMXCommand* b) {
    return TPacketSorter::Compare(*a, *b) < 0;
  });
}

TQVLMXCommand* TQVLMXNodeClient::GetNextCommand() {
  if (fByArrival) {
    // The next one read; while it is still on its way, a packet the router
    // did not announce (read before the queue existed) may go.
    auto next = fQueue.begin();
    if (!fArrivals.empty()) {
      next = std::find_if(fQueue.begin(), fQueue.end(),
                          [&](const TQVLMXCommand* p) { return p->SourcePID() == fArrivals.front(); });
      if (next == fQueue.end())
        next = std::find_if(fQueue.begin(), fQueue.end(), [&](const TQVLMXCommand* p) {
          // With 7, 3 announced and only 3 queued, nothing goes, as 3 is itself announced; once 7
          // is queued, 7 and then 3 go.
          return std::find(fArrivals.begin(), fArrivals.end(), p->SourcePID()) == fArrivals.end();
        });
      if (next == fQueue.end())
        return nullptr;
      // An unannounced packet leaves the awaited number at the front.
      if ((*next)->SourcePID() == fArrivals.front())
        fArrivals.pop_front();
    } else if (next == fQueue.end()) {
      return nullptr;
    }
    TQVLMXCommand* packet = *next;
    fQueue.erase(next);
    fLastPacketId = packet->SourcePID();
    return packet;
  }
  // With 0 released last, a queued 2 waits; when 1 is sorted in before it, both go in turn.
  if (fQueue.empty() || fQueue.front()->SourcePID() != fLastPacketId + 1)
    return nullptr;
  TQVLMXCommand* next = fQueue.front();
  fQueue.erase(fQueue.begin());
  ++fLastPacketId;
  return next;
}

std::shared_ptr<TQVLMXNodeClient> TQVLMXNodeClientList::FindClient(std::uint32_t aClientId) {
  // The mutex is recursive, so callers already holding the list can enter.
  std::lock_guard guard(fLock);
  for (auto& client : fClients)
    if (client->ClientId() == aClientId)
      return client;
  return nullptr;
}

void TQVLMXNodeClientList::RegisterClient(std::uint32_t aClientId, bool aByArrival) {
  std::lock_guard guard(fLock);
  fClients.push_back(std::make_shared<TQVLMXNodeClient>(aClientId, aByArrival));
}

void TQVLMXNodeClientList::UnRegisterClient(std::uint32_t aClientId) {
  std::lock_guard guard(fLock);
  auto it = std::find_if(fClients.begin(), fClients.end(), [&](const auto& c) { return c->ClientId() == aClientId; });
  if (it != fClients.end())
    fClients.erase(it);
}

void TQVLMXNodeClientList::UnRegisterClient(const std::shared_ptr<TQVLMXNodeClient>& aClient) {
  std::lock_guard guard(fLock);
  // Matches the object, not its id, so another queue under the same id stays.
  auto it = std::find(fClients.begin(), fClients.end(), aClient);
  if (it != fClients.end())
    fClients.erase(it);
}

std::size_t TQVLMXNodeClientList::Count() {
  std::lock_guard guard(fLock);
  return fClients.size();
}

} // namespace qv
