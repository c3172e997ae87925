#include "foundation/threading/threadlist.h"

#include <cstdio>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

namespace qv::threading {

namespace {

struct Registry {
  std::mutex fSection;
  std::vector<TThreadObject> fThreads;
};

// Lives from static start-up to static shut-down; operations after its end
// find no instance and do nothing.
struct Holder {
  std::unique_ptr<Registry> instance;
  Holder() : instance(std::make_unique<Registry>()) {
    TThreadObject main;
    main.ThreadId = CurrentThreadId();
    main.ThreadName = "MainVCL";
    main.LastStateChange = std::chrono::system_clock::now();
    instance->fThreads.push_back(std::move(main));
  }
  ~Holder() { instance.reset(); }
};

Holder gHolder;

Registry* Instance() { return gHolder.instance.get(); }

TThreadObject* NewestWithId(Registry& r, uint32_t id) {
  for (auto it = r.fThreads.rbegin(); it != r.fThreads.rend(); ++it)
    if (it->ThreadId == id)
      return &*it;
  return nullptr;
}

} // namespace

const char* WaitStateName(TThreadExWaitState aState) {
  static const char* const kNames[] = {"Initializing", "Terminating", "Terminated", "Blocked",
                                       "Running",      "Sleeping",    "Finished"};
  unsigned i = static_cast<unsigned>(aState);
  return i < 7 ? kNames[i] : "Unknown";
}

uint32_t CurrentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

std::string FormatRegistryTime(TDateTime aTime) {
  std::time_t t = std::chrono::system_clock::to_time_t(aTime);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(aTime.time_since_epoch()).count() % 1000;
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d:%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

void TThreadList::AddThread(const void* aThread, uint32_t aThreadId, const std::string& aThreadName) {
  Registry* r = Instance();
  if (!r)
    return;
  std::lock_guard<std::mutex> guard(r->fSection);
  for (auto it = r->fThreads.rbegin(); it != r->fThreads.rend(); ++it)
    if (it->Thread == aThread && it->ThreadState != wsTerminated)
      return;
  TThreadObject entry;
  entry.Thread = aThread;
  entry.ThreadId = aThreadId;
  entry.ThreadName = aThreadName;
  entry.LastStateChange = std::chrono::system_clock::now();
  r->fThreads.push_back(std::move(entry));
}

void TThreadList::SetThreadState(uint32_t aThreadId, TThreadExWaitState aThreadState, const std::string& aInfo) {
  Registry* r = Instance();
  if (!r)
    return;
  std::lock_guard<std::mutex> guard(r->fSection);
  if (TThreadObject* e = NewestWithId(*r, aThreadId)) {
    e->ThreadState = aThreadState;
    e->ThreadStateInfo = aInfo;
    e->LastStateChange = std::chrono::system_clock::now();
  }
}

void TThreadList::SetThreadWaitState(bool aBlocked, const std::string& aInfo) {
  Registry* r = Instance();
  if (!r)
    return;
  std::lock_guard<std::mutex> guard(r->fSection);
  if (TThreadObject* e = NewestWithId(*r, CurrentThreadId())) {
    e->ThreadBlocked = aBlocked;
    e->ThreadBlockedInfo = aInfo;
    e->LastBlockedChange = std::chrono::system_clock::now();
  }
}

bool TThreadList::GetCurrentThreadObject(TThreadObject& aEntry) {
  Registry* r = Instance();
  if (!r)
    return false;
  std::lock_guard<std::mutex> guard(r->fSection);
  if (TThreadObject* e = NewestWithId(*r, CurrentThreadId())) {
    aEntry = *e;
    return true;
  }
  return false;
}

void TThreadList::Output(std::vector<std::string>& aStringList) {
  Registry* r = Instance();
  if (!r)
    return;
  std::lock_guard<std::mutex> guard(r->fSection);
  for (const TThreadObject& e : r->fThreads) {
    char id[16];
    std::snprintf(id, sizeof id, "%08X", e.ThreadId);
    std::string line = std::string(id) + " : " + e.ThreadName + " - " + WaitStateName(e.ThreadState) + " (since " +
                       FormatRegistryTime(e.LastStateChange) + ") : " + e.ThreadStateInfo;
    if (e.ThreadBlocked)
      line += " - Blocked (since " + FormatRegistryTime(e.LastBlockedChange) + ") : " + e.ThreadBlockedInfo;
    aStringList.push_back(std::move(line));
  }
}

} // namespace qv::threading
