/*
 * Keeps a process-wide list of threads with their states and renders it as text lines. A thread
 * object is entered under its address, may get its id later, and changes state by address or by
 * id. On destruction its entry is retired, not removed, and stays listed until newer ended entries
 * push it out. One lock guards the list, both indexes and the queue of ended entries, which have
 * to change together. The indexes hold list iterators, so an entry must leave them before its node
 * is erased.
 */
#include "foundation/threading/threadlist.h"


#include <cstdio>
#include <ctime>
#include <deque>
#include <list>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>

namespace qv::threading {

namespace {

using EntryList = std::list<TThreadObject>;

struct Registry {
  std::mutex fSection;
  // Oldest first; list nodes stay put, so the index below can point at them.
  EntryList fThreads;
  // The newest entry of every id, for the state changes.
  std::unordered_map<uint32_t, EntryList::iterator> fNewest;
  // The newest entry of every thread object.
  std::unordered_map<const void*, EntryList::iterator> fByObject;
  // Entries of destroyed thread objects, oldest first.
  std::deque<EntryList::iterator> fEnded;
};

// Lives from static start-up to static shut-down; operations after its end
// find no instance and do nothing.
struct Holder {
  std::unique_ptr<Registry> instance;
  Holder() : instance(std::make_unique<Registry>()) {
    // The initial entry has no place in fByObject, so only calls by id reach it and Retire never
    // takes it out.
    TThreadObject main;
    main.ThreadId = CurrentThreadId();
    main.ThreadName = "MainVCL";
    main.LastStateChange = std::chrono::system_clock::now();
    instance->fThreads.push_back(std::move(main));
    instance->fNewest[instance->fThreads.back().ThreadId] = std::prev(instance->fThreads.end());
  }
  ~Holder() { instance.reset(); }
};

Holder gHolder;

Registry* Instance() { return gHolder.instance.get(); }

// The caller must hold fSection, and may use the result only while holding it: a retirement can
// erase the entry afterwards.
TThreadObject* NewestWithId(Registry& r, uint32_t id) {
  auto it = r.fNewest.find(id);
  return it == r.fNewest.end() ? nullptr : &*it->second;
}

thread_local uint32_t tThreadId = 0;

// A forked child's thread has an id of its own.
void ForgetThreadIdAfterFork() { tThreadId = 0; }

} // namespace

const char* WaitStateName(TThreadExWaitState aState) {
  static const char* const kNames[] = {"Initializing", "Terminating", "Terminated", "Blocked",
                                       "Running",      "Sleeping",    "Finished"};
  // The cast turns a negative value into a huge one, so a single comparison covers both ends of
  // the table. The names must stay in the order of the enum's values.
  unsigned i = static_cast<unsigned>(aState);
  return i < 7 ? kNames[i] : "Unknown";
}

uint32_t CurrentThreadId() {
  if (tThreadId == 0) {
    // Registered once for the process, and before the first id is cached, so that a forked child
    // asks the system again. Otherwise each thread makes the system call once.
    static const int registered = ::pthread_atfork(nullptr, nullptr, ForgetThreadIdAfterFork);
    (void)registered;
    tThreadId = static_cast<uint32_t>(::syscall(SYS_gettid));
  }
  return tThreadId;
}

std::string FormatRegistryTime(TDateTime aTime) {
  std::time_t t = std::chrono::system_clock::to_time_t(aTime);
  // The calendar fields below stop at whole seconds, so the rest is taken from the epoch count:
  // 12345 ms gives 345.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(aTime.time_since_epoch()).count() % 1000;
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[96];
  // tm counts years from 1900 and months from 0, so 124 and 0 print as 2024-01.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d:%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

void TThreadList::AddThread(const void* aThread, uint32_t aThreadId, const std::string& aThreadName) {
  Registry* r = Instance();
  if (!r)
    return;
  std::lock_guard<std::mutex> guard(r->fSection);
  auto known = r->fByObject.find(aThread);
  // Adding a live object again changes nothing, not even its name or id. One marked terminated
  // gets a further entry, and its address then leads to that one.
  if (known != r->fByObject.end() && known->second->ThreadState != wsTerminated)
    return;
  TThreadObject entry;
  entry.Thread = aThread;
  entry.ThreadId = aThreadId;
  entry.ThreadName = aThreadName;
  entry.LastStateChange = std::chrono::system_clock::now();
  r->fThreads.push_back(std::move(entry));
  // Under id 0, entries still waiting for their id would overwrite each other in the index.
  if (aThreadId != 0)  // a thread object's entry may get its id later
    r->fNewest[aThreadId] = std::prev(r->fThreads.end());
  r->fByObject[aThread] = std::prev(r->fThreads.end());
}

namespace {

// Runs aChange on the newest entry of a thread object, under the lock.
template <class F>
void WithObjectEntry(const void* aThread, F aChange) {
  Registry* r = Instance();
  if (!r || !aThread)
    return;
  // aChange must not call back into TThreadList, because this mutex is not recursive. An address
  // that is unknown or already retired is ignored.
  std::lock_guard<std::mutex> guard(r->fSection);
  auto known = r->fByObject.find(aThread);
  if (known != r->fByObject.end())
    aChange(*r, known);
}

void SetState(TThreadObject& aEntry, TThreadExWaitState aThreadState, const std::string& aInfo) {
  aEntry.ThreadState = aThreadState;
  aEntry.ThreadStateInfo = aInfo;
  aEntry.LastStateChange = std::chrono::system_clock::now();
}

// The entry of a destroyed thread object joins the kept ended ones; the
// oldest of those leaves the registry.
void Retire(Registry& r, std::unordered_map<const void*, EntryList::iterator>::iterator aKnown,
            const std::string& aInfo) {
  // Copied first, since erasing aKnown from the map invalidates it.
  const EntryList::iterator entry = aKnown->second;
  // The object's address may come back with a new thread object.
  r.fByObject.erase(aKnown);
  SetState(*entry, wsTerminated, aInfo);
  r.fEnded.push_back(entry);
  while (r.fEnded.size() > kEndedThreadsKept) {
    const EntryList::iterator oldest = r.fEnded.front();
    r.fEnded.pop_front();
    // Platform threads are reused, so a newer entry may have the same id. If entries A and B both
    // ran under id 500, the index leads to B, and dropping A must leave it there.
    auto index = r.fNewest.find(oldest->ThreadId);
    if (index != r.fNewest.end() && index->second == oldest)
      r.fNewest.erase(index);
    r.fThreads.erase(oldest);
  }
}

} // namespace

void TThreadList::SetThreadId(const void* aThread, uint32_t aThreadId) {
  WithObjectEntry(aThread, [&](Registry& r, auto known) {
    known->second->ThreadId = aThreadId;
    // Takes the id over from whichever entry had it before; from here on, state changes by id
    // reach this thread object.
    r.fNewest[aThreadId] = known->second;
  });
}

void TThreadList::SetObjectState(const void* aThread, TThreadExWaitState aThreadState, const std::string& aInfo) {
  WithObjectEntry(aThread, [&](Registry&, auto known) { SetState(*known->second, aThreadState, aInfo); });
}

void TThreadList::ThreadDestroyed(const void* aThread, const std::string& aInfo) {
  WithObjectEntry(aThread, [&](Registry& r, auto known) { Retire(r, known, aInfo); });
}

// Includes the initial thread and the ended entries still kept, so it is not the number of live
// threads.
std::size_t TThreadList::Count() {
  Registry* r = Instance();
  if (!r)
    return 0;
  std::lock_guard<std::mutex> guard(r->fSection);
  return r->fThreads.size();
}

void TThreadList::SetThreadState(uint32_t aThreadId, TThreadExWaitState aThreadState, const std::string& aInfo) {
  Registry* r = Instance();
  if (!r)
    return;
  std::lock_guard<std::mutex> guard(r->fSection);
  if (TThreadObject* e = NewestWithId(*r, aThreadId))
    SetState(*e, aThreadState, aInfo);
}

void TThreadList::SetThreadWaitState(bool aBlocked, const std::string& aInfo) {
  Registry* r = Instance();
  if (!r)
    return;
  std::lock_guard<std::mutex> guard(r->fSection);
  if (TThreadObject* e = NewestWithId(*r, CurrentThreadId())) {
    // Kept apart from ThreadState, so a blocked thread still shows the state it was in, such as
    // Running.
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
    // Copied under the lock, so the caller's data outlives a later change or removal of the entry.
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
  // Lines are appended oldest entry first, after whatever the list already holds. Id 500 starts
  // its line with "000001F4 : ".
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
