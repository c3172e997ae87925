#pragma once
// TThreadManager: registration of threads and synchronisation objects. The
// delivered programs monitor nothing; what remains is that every registered
// object gets a number unique in the process (1, 2, 3 ...).
#include "foundation/oop/patterns/singleton.h"
#include "foundation/threading/threadlist.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace qv {

class TThreadExManagerInstance : public TObjectEx {
  QV_OBJECT(TThreadExManagerInstance, Exception)

public:
  int32_t NextObjectNumber() { return ++fObjectCounter; }

private:
  std::mutex fCriticalSection;
  bool fRunning = true;
  std::atomic<int32_t> fObjectCounter{0};
};

class TThreadManager : public TSingleton<TThreadExManagerInstance> {
public:
  static int32_t RegisterObject(const void* aObject, std::string_view aName);
  static void RegisterThread(const void*) {}
  static void RegisterThread(std::string_view) {}
  static void RegisterThreadEx(const void*) {}
  static void SetWaitState(int32_t, threading::TThreadExWaitState, std::string_view = {}) {}
};

} // namespace qv
