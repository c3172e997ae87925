#pragma once
// The deferred-free collector: objects handed over with Collect are freed on
// the collector's own thread shortly afterwards, so the thread that lets go
// never pays for the destructor and never frees an object its own call stack
// may still be using. The collector frees everything it was given, at the
// latest when it is freed itself.
#include "foundation/oop/patterns/singleton.h"
#include "foundation/threading/threadex.h"

#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace qv {

QV_DECLARE_EXCEPTION(EGarbageCollectorException, EThreadExException);

// An owned object of any type, freed by its own deleter.
using TGarbage = std::unique_ptr<void, void (*)(void*)>;

template <class T>
TGarbage MakeGarbage(std::unique_ptr<T> aObject) {
  return TGarbage(aObject.release(), [](void* p) { delete static_cast<T*>(p); });
}

class TGarbageCollectorInstance : public TThreadEx {
  QV_OBJECT(TGarbageCollectorInstance, EGarbageCollectorException)

public:
  TGarbageCollectorInstance();
  ~TGarbageCollectorInstance() override;

  void Collect(TGarbage aObject);
  // Takes every object of the list in order; the list is left empty.
  void CollectList(std::vector<TGarbage>& aList);
  template <class T>
  void Collect(std::unique_ptr<T> aObject) {
    Collect(MakeGarbage(std::move(aObject)));
  }
  template <class T>
  void CollectList(std::vector<std::unique_ptr<T>>& aList) {
    std::vector<TGarbage> list;
    list.reserve(aList.size());
    for (auto& object : aList)
      list.push_back(MakeGarbage(std::move(object)));
    aList.clear();
    CollectList(list);
  }

  void LogResults();

  bool Active() const { return fActive.load(); }
  // Off: frees what is pending on the calling thread, waits for the batch in
  // progress, and from then on every object is freed at once by its caller.
  void SetActive(bool aValue);
  bool IsBusy() const;

  int64_t Max() const { return fMax.load(); }
  int64_t Total() const { return fTotal.load(); }
  int GetLogTag() const override { return 0; }

protected:
  void TerminateRequested() override;
  void Execute() override;

private:
  static void FreeOne(TGarbage& aObject);
  static void FreeAll(std::vector<TGarbage>& aList);

  std::atomic<int64_t> fMax{0};
  std::atomic<int64_t> fTotal{0};
  std::vector<TGarbage> fGarbage;
  mutable std::mutex fCriticalSection;
  std::condition_variable fIdle;  // the batch in progress is done
  std::unique_ptr<platform::Event> fEventObject;
  std::atomic<bool> fActive{true};
  size_t fWorkLoad = 0;
};

// Static facade over the process-wide collector, created on first use.
class TGarbageCollector : public TSingleton<TGarbageCollectorInstance> {
public:
  template <class T>
  static void Collect(std::unique_ptr<T> aObject) {
    Instance().Collect(std::move(aObject));
  }
  static void Collect(TGarbage aObject) { Instance().Collect(std::move(aObject)); }
  template <class T>
  static void CollectList(std::vector<std::unique_ptr<T>>& aList) {
    Instance().CollectList(aList);
  }
  static void CollectList(std::vector<TGarbage>& aList) { Instance().CollectList(aList); }
  static void LogResults() { Instance().LogResults(); }
};

} // namespace qv
