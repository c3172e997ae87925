#include "platform/named_mutex.h"

#include "platform/paths.h"
#include "platform/sysinfo.h"
#include "platform/unique_fd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <linux/futex.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace qv::platform {

// One per name and process, shared by every handle of the process, so that
// the flock (which belongs to the open file description) and the owner
// thread are the same for all of them, as a Windows object is.
//
// Byte 0 of the lock file records whether the owner released it: '1' while
// owned, '0' after Release. Only the flock holder writes it, so the next owner
// that finds '1' knows the previous one died holding it.
// A shared OFD lock on byte 0 is held by every process with an open handle;
// it tells a fresh creator whether the object already existed.
struct MutexObject {
  std::string key;  // lock file name; empty for a mutex without a name
  fs::path path;
  UniqueFd fd;
  bool writable = false;
  std::atomic<std::uint32_t> owner{0};  // thread id; also the futex word
  std::atomic<std::uint32_t> count{0};  // written by the owner only
  std::atomic<bool> abandoned{false};   // set when an owner thread ended holding it

  ~MutexObject() {
    // Closing the last handle is not an abandonment: leave the file clean.
    if (fd && writable && count.load() > 0) {
      char mark = '0';
      [[maybe_unused]] auto n = ::pwrite(fd.Get(), &mark, 1, 0);
    }
  }
};

namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

using Clock = std::chrono::steady_clock;

std::uint32_t* FutexWord(std::atomic<std::uint32_t>& a) { return reinterpret_cast<std::uint32_t*>(&a); }

void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected, long timeoutMs) {
  timespec ts{};
  timespec* pts = nullptr;
  if (timeoutMs >= 0) {
    ts.tv_sec = timeoutMs / 1000;
    ts.tv_nsec = (timeoutMs % 1000) * 1000000L;
    pts = &ts;
  }
  ::syscall(SYS_futex, FutexWord(word), FUTEX_WAIT_PRIVATE, expected, pts, nullptr, 0);
}

void FutexWakeAll(std::atomic<std::uint32_t>& word) {
  ::syscall(SYS_futex, FutexWord(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Milliseconds left before the deadline (-1 = no limit, 0 = passed).
long LeftMs(std::uint32_t timeoutMs, Clock::time_point deadline) {
  if (timeoutMs == kInfinite)
    return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<long>(left) : 0;
}

bool OfdLock(int fd, short type, bool wait) {
  struct flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0)
      return true;
    if (errno != EINTR)
      return false;
  }
}

bool IsKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("{}-_.@+=,()[] ").find(c) != std::string_view::npos;
}

// The lock file name of a mutex name: "Global\" dropped (the folder is
// machine-wide anyway), everything that could leave the folder or hide a
// file encoded as %XX, so distinct names never share a file.
std::string KeyFor(std::string_view name) {
  constexpr std::string_view kGlobal = "Global\\";
  if (name.size() > kGlobal.size() &&
      std::equal(kGlobal.begin(), kGlobal.end(), name.begin(), [](char a, char b) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(a) == lower(b);
      }))
    name.remove_prefix(kGlobal.size());
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string key;
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (IsKeyChar(static_cast<char>(c)) && c != '%' && !(i == 0 && c == '.')) {
      key += static_cast<char>(c);
    } else {
      key += '%';
      key += kHex[c >> 4];
      key += kHex[c & 15];
    }
  }
  if (key.size() > 200) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a keeps long names apart
    for (unsigned char c : key)
      h = (h ^ c) * 1099511628211ull;
    key.resize(150);
    key += '~';
    for (int shift = 60; shift >= 0; shift -= 4)
      key += kHex[(h >> shift) & 15];
  }
  return key;
}

fs::path MutexFolder(MutexScope scope) {
  return scope == MutexScope::Service ? RuntimeDir() / "private" / "mutex" : RuntimeDir() / "mutex";
}

// The registry's key: a service mutex is another object than an open one
// of the same name ('/' never occurs in a lock file name).
std::string RegistryKey(const std::string& key, MutexScope scope) {
  return scope == MutexScope::Service ? "service/" + key : key;
}

struct Registry {
  std::mutex lock;
  std::map<std::string, std::weak_ptr<MutexObject>> named;
  std::vector<std::weak_ptr<MutexObject>> unnamed;

  Registry() { ::pthread_atfork(&Prepare, &Parent, &Child); }

  static Registry& Get() {
    static Registry registry;
    return registry;
  }

  void Prune() {
    std::erase_if(named, [](const auto& entry) { return entry.second.expired(); });
    std::erase_if(unnamed, [](const auto& w) { return w.expired(); });
  }

  static void Prepare() { Get().lock.lock(); }
  static void Parent() { Get().lock.unlock(); }

  // A forked child owns nothing: its threads are new. Its handles must not
  // share the parent's open file descriptions, or the parent's flock would
  // count as the child's; each named object gets a fresh one.
  static void Child() {
    Registry& r = Get();
    auto reset = [](MutexObject& o) {
      o.owner.store(0);
      o.count.store(0);
      o.abandoned.store(false);
    };
    for (auto& w : r.unnamed)
      if (auto o = w.lock())
        reset(*o);
    for (auto& entry : r.named) {
      auto o = entry.second.lock();
      if (!o)
        continue;
      reset(*o);
      if (!o->fd)
        continue;
      int fresh = ::open(o->path.c_str(), (o->writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW);
      if (fresh < 0 || ::dup3(fresh, o->fd.Get(), O_CLOEXEC) < 0)
        o->fd.Reset();
      else
        OfdLock(o->fd.Get(), F_RDLCK, true);
      if (fresh >= 0)
        ::close(fresh);
    }
    r.lock.unlock();
  }
};

void GiveUp(MutexObject& o, bool abandon) {
  if (o.fd) {
    if (!abandon && o.writable) {
      char mark = '0';
      [[maybe_unused]] auto n = ::pwrite(o.fd.Get(), &mark, 1, 0);
    }
    ::flock(o.fd.Get(), LOCK_UN);
  }
  if (abandon)
    o.abandoned.store(true);
  o.count.store(0);
  o.owner.store(0, std::memory_order_release);
  FutexWakeAll(o.owner);
}

// The mutexes the calling thread owns; whatever it still owns when it ends is
// abandoned, so that waiters are not stuck for ever.
struct OwnedByThread {
  std::vector<std::weak_ptr<MutexObject>> items;

  ~OwnedByThread() {
    const std::uint32_t self = CurrentThreadId();
    for (auto& w : items)
      if (auto o = w.lock(); o && o->owner.load() == self && o->count.load() > 0)
        GiveUp(*o, true);
  }

  void Add(const std::shared_ptr<MutexObject>& o) { items.push_back(o); }
  void Remove(const MutexObject* o) {
    std::erase_if(items, [o](const std::weak_ptr<MutexObject>& w) {
      auto p = w.lock();
      return !p || p.get() == o;
    });
  }
};

thread_local OwnedByThread tOwned;

// Opens or creates the lock file and joins the object's handles.
bool OpenLockFile(MutexObject& o, MutexScope scope, bool& existed, std::error_code& ec) {
  const int common = O_CLOEXEC | O_NOFOLLOW;
  bool writable = true;
  int fd = -1;
  if (scope == MutexScope::Service) {
    fd = OpenOwnLockFile(o.path);
  } else {
    fd = ::open(o.path.c_str(), O_RDWR | O_CREAT | common, 0666);
    // Another user's file in the sticky folder: protected_regular refuses
    // O_CREAT, and a file we may not write can still be locked.
    if (fd < 0 && (errno == EACCES || errno == EPERM))
      fd = ::open(o.path.c_str(), O_RDWR | common);
    if (fd < 0 && (errno == EACCES || errno == EPERM)) {
      fd = ::open(o.path.c_str(), O_RDONLY | common);
      writable = false;
    }
  }
  if (fd < 0) {
    ec.assign(errno, std::generic_category());
    return false;
  }
  UniqueFd guard(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return false;
  }
  if (scope == MutexScope::Everyone && writable && st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0666)
    ::fchmod(fd, 0666);
  // Exclusive on byte 0 only when no other handle is open anywhere; keep it
  // shared afterwards. Downgrading is atomic, so two creators never both win.
  existed = !(writable && OfdLock(fd, F_WRLCK, false));
  if (!OfdLock(fd, F_RDLCK, existed)) {
    ec.assign(errno, std::generic_category());
    return false;
  }
  o.fd = std::move(guard);
  o.writable = writable;
  return true;
}

} // namespace

std::unique_ptr<NamedMutex> NamedMutex::Create(std::string_view name, std::error_code& ec, MutexScope scope) {
  ec.clear();
  Registry& reg = Registry::Get();
  std::lock_guard lock(reg.lock);
  reg.Prune();
  std::string key = KeyFor(name);
  if (key.empty()) {
    auto object = std::make_shared<MutexObject>();
    reg.unnamed.push_back(object);
    return std::make_unique<NamedMutex>(Key{}, std::move(object), std::string(name), false);
  }
  const std::string registryKey = RegistryKey(key, scope);
  if (auto it = reg.named.find(registryKey); it != reg.named.end())
    if (auto object = it->second.lock())
      return std::make_unique<NamedMutex>(Key{}, std::move(object), std::string(name), true);

  auto object = std::make_shared<MutexObject>();
  object->key = key;
  try {
    object->path = (scope == MutexScope::Service ? PrivateRuntimeSubDir("mutex") : RuntimeSubDir("mutex")) / key;
  } catch (const fs::filesystem_error& e) {
    ec = e.code();
    return nullptr;
  }
  bool existed = false;
  if (!OpenLockFile(*object, scope, existed, ec))
    return nullptr;
  reg.named[registryKey] = object;
  return std::make_unique<NamedMutex>(Key{}, std::move(object), std::string(name), existed);
}

NamedMutex::NamedMutex(Key, std::shared_ptr<MutexObject> object, std::string name, bool existed)
    : fObject(std::move(object)), fName(std::move(name)), fExisted(existed) {}

NamedMutex::~NamedMutex() = default;

WaitResult NamedMutex::Wait(std::uint32_t timeoutMs) {
  MutexObject& o = *fObject;
  const std::uint32_t self = CurrentThreadId();
  if (o.owner.load(std::memory_order_acquire) == self) {
    o.count.fetch_add(1);
    return WaitResult::Signaled;
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs == kInfinite ? 0 : timeoutMs);

  // First among the threads of this process ...
  for (;;) {
    std::uint32_t seen = 0;
    if (o.owner.compare_exchange_strong(seen, self, std::memory_order_acq_rel))
      break;
    long left = LeftMs(timeoutMs, deadline);
    if (left == 0)
      return WaitResult::Timeout;
    FutexWait(o.owner, seen, left);
  }
  auto giveBack = [&o](WaitResult result) {
    o.owner.store(0, std::memory_order_release);
    FutexWakeAll(o.owner);
    return result;
  };

  // ... then among processes. flock has no time-out: poll it, backing off.
  if (!o.key.empty()) {
    if (!o.fd)
      return giveBack(WaitResult::Failed);
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
      if (::flock(o.fd.Get(), LOCK_EX | LOCK_NB) == 0)
        break;
      if (errno == EINTR)
        continue;
      if (errno != EWOULDBLOCK)
        return giveBack(WaitResult::Failed);
      long left = LeftMs(timeoutMs, deadline);
      if (left == 0)
        return giveBack(WaitResult::Timeout);
      std::this_thread::sleep_for(left < 0 ? pause : std::min(pause, std::chrono::milliseconds(left)));
      pause = std::min(pause * 2, std::chrono::milliseconds(10));
    }
  }

  o.count.store(1);
  bool abandoned = o.abandoned.exchange(false);
  if (o.fd && o.writable) {
    char mark = 0;
    if (::pread(o.fd.Get(), &mark, 1, 0) == 1 && mark == '1')
      abandoned = true;
    mark = '1';
    [[maybe_unused]] auto n = ::pwrite(o.fd.Get(), &mark, 1, 0);
  }
  tOwned.Add(fObject);
  return abandoned ? WaitResult::Abandoned : WaitResult::Signaled;
}

bool NamedMutex::Release() {
  MutexObject& o = *fObject;
  if (o.owner.load(std::memory_order_acquire) != CurrentThreadId() || o.count.load() == 0) {
    errno = EPERM;
    return false;
  }
  if (o.count.fetch_sub(1) > 1)
    return true;
  tOwned.Remove(&o);
  GiveUp(o, false);
  return true;
}

bool NamedMutex::OwnedByCaller() const {
  return fObject->owner.load() == CurrentThreadId() && fObject->count.load() > 0;
}

std::uint32_t NamedMutex::HoldCount() const { return fObject->count.load(); }

std::uint32_t NamedMutex::OwnerThreadId() const {
  return fObject->count.load() > 0 ? fObject->owner.load() : 0;
}

fs::path NamedMutex::LockFilePath(std::string_view name, MutexScope scope) {
  std::string key = KeyFor(name);
  return key.empty() ? fs::path() : MutexFolder(scope) / key;
}

bool NamedMutex::IsHeld(std::string_view name, MutexScope scope) {
  std::string key = KeyFor(name);
  if (key.empty())
    return false;
  {
    Registry& reg = Registry::Get();
    std::lock_guard lock(reg.lock);
    if (auto it = reg.named.find(RegistryKey(key, scope)); it != reg.named.end())
      if (auto object = it->second.lock(); object && object->owner.load() != 0)
        return true;
  }
  UniqueFd fd(::open((MutexFolder(scope) / key).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd)
    return false;
  while (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR)
      return errno == EWOULDBLOCK;
  }
  ::flock(fd.Get(), LOCK_UN);
  return false;
}

bool NamedMutex::Exists(std::string_view name, MutexScope scope) {
  std::string key = KeyFor(name);
  if (key.empty())
    return false;
  {
    Registry& reg = Registry::Get();
    std::lock_guard lock(reg.lock);
    if (auto it = reg.named.find(RegistryKey(key, scope)); it != reg.named.end() && !it->second.expired())
      return true;
  }
  UniqueFd fd(::open((MutexFolder(scope) / key).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd)
    return false;
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_len = 1;
  return ::fcntl(fd.Get(), F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

} // namespace qv::platform
