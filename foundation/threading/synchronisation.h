#pragma once
// The suite's mutexes. Every synchronisation object is numbered by the thread
// manager at creation. TCustomMutex counts the holds of its owning thread and
// refuses releases by threads that do not own it; TNamedMutex is the same
// object shared by name with every process of every user on the machine.
#include "foundation/utils/exceptions.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace qv::platform {
class NamedMutex;
enum class MutexScope;
}

namespace qv {

QV_DECLARE_EXCEPTION(EThreadSynchronisationObjectException, Exception);
QV_DECLARE_EXCEPTION(EMutexException, EThreadSynchronisationObjectException);
QV_DECLARE_EXCEPTION(ENamedMutexException, EMutexException);

// A recursive lock within the process.
class TCriticalSection {
public:
  void Acquire() { fLock.lock(); }
  bool TryAcquire() { return fLock.try_lock(); }
  void Release() { fLock.unlock(); }
  void Enter() { Acquire(); }
  void Leave() { Release(); }
  // For std::lock_guard / std::unique_lock.
  void lock() { Acquire(); }
  bool try_lock() { return TryAcquire(); }
  void unlock() { Release(); }

private:
  std::recursive_mutex fLock;
};

class TThreadSynchronisationObject : public TObjectEx {
  QV_OBJECT(TThreadSynchronisationObject, EThreadSynchronisationObjectException)

public:
  explicit TThreadSynchronisationObject(std::string_view aDebugName);

  const std::string& DebugName() const { return fDebugName; }
  int32_t DebugId() const { return fDebugId; }

private:
  std::string fDebugName;
  int32_t fDebugId;
};

class TCustomMutex : public TThreadSynchronisationObject {
  QV_OBJECT(TCustomMutex, EMutexException)

public:
  // A mutex private to the process.
  explicit TCustomMutex(std::string_view aDebugName);
  // Releases holds left behind (and logs them); use Close to have them
  // reported as an error.
  ~TCustomMutex() override;

  bool TryAcquire();
  void Acquire();
  void Release();
  // Held by some thread (any thread may ask).
  bool Acquired() const { return fLockCount.load() > 0; }
  // Held by the calling thread; changes nothing.
  bool CallerAcquired();
  int32_t LockCount() const { return fLockCount.load(); }
  // Fails with "Destroy: Mutex was not released! %d" while holds remain;
  // otherwise closes the platform mutex.
  void Close();

protected:
  TCustomMutex(std::string_view aDebugName, std::unique_ptr<platform::NamedMutex> aHandle);
  void UndoOneHold();

  std::atomic<int32_t> fLockCount{0};
  std::unique_ptr<platform::NamedMutex> fHandle;
};

class TNamedMutex : public TCustomMutex {
  QV_OBJECT(TNamedMutex, ENamedMutexException)

public:
  explicit TNamedMutex(std::string_view aName) : TNamedMutex(aName, aName) {}
  TNamedMutex(std::string_view aName, std::string_view aDebugName);
  // A mutex that only the service's user (root) can open, so that nobody
  // else can hold it or make it first (platform::MutexScope::Service).
  TNamedMutex(std::string_view aName, std::string_view aDebugName, platform::MutexScope aScope);

  // This call made the object: no handle to it was open anywhere.
  bool FirstInstance() const { return fFirstInstance; }

private:
  bool fFirstInstance = false;
};

} // namespace qv
