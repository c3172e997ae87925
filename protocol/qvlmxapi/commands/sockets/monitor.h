#pragma once
// Helpers for nodes that need a client to work for them or keep state per
// client. TQVLMXActiveSocketMonitor keeps the suitable connections in the
// order they were added and names one of them as current: the first added
// stays current while others come and go; when it leaves, the longest-listed
// remaining one takes over; with none left the current id is 0.
// TQVLMXSocketDataList<T> keeps one object per connection.
#include "foundation/utils/exceptions.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qv {

class TQVLMXActiveSocketMonitor : public TObjectEx {
  QV_OBJECT(TQVLMXActiveSocketMonitor, Exception)

public:
  using TOnSocketChange = std::function<void(std::uint32_t aOldSocketId, std::uint32_t aNewSocketId)>;

  void AddSocket(std::uint32_t aSocketId);
  void RemoveSocket(std::uint32_t aSocketId);
  std::uint32_t ActiveSocket() const;
  // Called under the monitor's lock when the current connection changes.
  void SetOnSocketChange(TOnSocketChange aHandler);

private:
  void SetActive(std::uint32_t aSocketId);

  std::uint32_t fActiveId = 0;
  mutable std::recursive_mutex fLock;
  TOnSocketChange fOnSocketChange;
  std::vector<std::uint32_t> fSocketIds;
};

template <class T>
class TQVLMXSocketDataList : public TObjectEx {
  QV_OBJECT(TQVLMXSocketDataList, Exception)

public:
  struct TDataEntry {
    std::uint32_t Index;
    std::unique_ptr<T> Object;
  };

  // Appends an entry, without looking for an existing one.
  void AddSocket(std::uint32_t aSocketId, std::unique_ptr<T> aUserObject) {
    std::lock_guard guard(fLock);
    fDataEntries.push_back({aSocketId, std::move(aUserObject)});
  }
  // Removes the first entry of the connection and hands its object back
  // (the caller drops it to free it); null for an unknown id.
  std::unique_ptr<T> RemoveSocket(std::uint32_t aSocketId) {
    std::lock_guard guard(fLock);
    auto it = std::find_if(fDataEntries.begin(), fDataEntries.end(),
                           [&](const TDataEntry& e) { return e.Index == aSocketId; });
    if (it == fDataEntries.end())
      return nullptr;
    std::unique_ptr<T> object = std::move(it->Object);
    fDataEntries.erase(it);
    return object;
  }
  // The object of the first entry of the connection; used without the lock.
  bool GetSocketData(std::uint32_t aSocketId, T*& aUserObject) {
    std::lock_guard guard(fLock);
    for (auto& e : fDataEntries)
      if (e.Index == aSocketId) {
        aUserObject = e.Object.get();
        return true;
      }
    return false;
  }
  std::size_t Count() {
    std::lock_guard guard(fLock);
    return fDataEntries.size();
  }

private:
  std::mutex fLock;
  std::vector<TDataEntry> fDataEntries;
};

} // namespace qv
