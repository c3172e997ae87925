/*
 * Adding and removing an id both change the current one through SetActive, which expects its
 * caller to hold fLock and stores the new id before it runs the callback.
 */
#include "protocol/qvlmxapi/commands/sockets/monitor.h"

namespace qv {

void TQVLMXActiveSocketMonitor::AddSocket(std::uint32_t aSocketId) {
  std::lock_guard guard(fLock);
  fSocketIds.push_back(aSocketId);
  if (fSocketIds.size() == 1)
    SetActive(aSocketId);
}

void TQVLMXActiveSocketMonitor::RemoveSocket(std::uint32_t aSocketId) {
  std::lock_guard guard(fLock);
  auto it = std::find(fSocketIds.begin(), fSocketIds.end(), aSocketId);
  if (it == fSocketIds.end())
    return;
  fSocketIds.erase(it);
  // With 4, 7 and 9 listed and 4 current, removing 7 reports nothing, while removing 4 reports a
  // change from 4 to 7.
  if (aSocketId == fActiveId)
    SetActive(fSocketIds.empty() ? 0 : fSocketIds.front());
}

std::uint32_t TQVLMXActiveSocketMonitor::ActiveSocket() const {
  std::lock_guard guard(fLock);
  return fActiveId;
}

void TQVLMXActiveSocketMonitor::SetOnSocketChange(TOnSocketChange aHandler) {
  std::lock_guard guard(fLock);
  fOnSocketChange = std::move(aHandler);
}

void TQVLMXActiveSocketMonitor::SetActive(std::uint32_t aSocketId) {
  const std::uint32_t old = fActiveId;
  fActiveId = aSocketId;
  if (fOnSocketChange)
    fOnSocketChange(old, aSocketId);
}

} // namespace qv
