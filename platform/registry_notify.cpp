// Change notification: one watcher thread per process follows the registry
// folders with inotify. Hives are replaced by rename, so the folder is
// watched for the hive's name; on each change the watched key (or subtree)
// is compared with what it held when the notification was armed, so that
// writes elsewhere in the hive do not fire.
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/registry_hive.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qv::platform {

namespace detail {

struct ChangeEventState {
  int fd = -1;
  ChangeEventState() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd < 0)
      throw RegistryError(ERROR_CANTREAD, "Cannot create a registry change event");
  }
  ~ChangeEventState() { ::close(fd); }
  ChangeEventState(const ChangeEventState&) = delete;
  ChangeEventState& operator=(const ChangeEventState&) = delete;
  void Set() const {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
  }
  void Reset() const {
    uint64_t value = 0;
    [[maybe_unused]] ssize_t n = ::read(fd, &value, sizeof value);
  }
};

} // namespace detail

namespace {

using EventState = detail::ChangeEventState;

std::string DirOf(const std::string& file) { return file.substr(0, file.rfind('/')); }

class ChangeWatcher {
public:
  ChangeWatcher() : fPid(::getpid()) {
    fInotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    fWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fInotify < 0 || fWake < 0) {
      Close();
      throw RegistryError(ERROR_CANTREAD, "Cannot start the registry change watcher");
    }
    fThread = std::thread([this] { Run(); });
  }

  ~ChangeWatcher() {
    {
      std::lock_guard lock(fMutex);
      fStop = true;
    }
    Wake();
    fThread.join();
    Close();
  }

  pid_t Pid() const { return fPid; }

  LSTATUS Arm(const std::string& hive, const std::vector<std::string>& path, bool subtree, uint32_t filter,
              const std::shared_ptr<EventState>& state, std::string& detail) {
    std::lock_guard lock(fMutex);
    // The folder is watched before the snapshot is taken, and the snapshot is
    // taken under the lock the watcher checks under, so no write between the
    // two can go unseen.
    WatchDir(DirOf(hive));
    reg::HivePtr root;
    if (LSTATUS st = reg::ReadHive(hive, root, detail); st != ERROR_SUCCESS)
      return st;
    if (!reg::FindKey(*root, path))
      return ERROR_KEY_DELETED;
    std::string now = reg::WatchSnapshot(*root, path, subtree, filter);
    Watch watch{hive, path, subtree, filter, now, state};
    // Re-armed after a report: compare with what the key held when it was
    // reported, so that changes made in between are reported too.
    for (auto it = fFired.begin(); it != fFired.end(); ++it) {
      if (it->Same(watch)) {
        watch.snapshot = it->snapshot;
        fFired.erase(it);
        break;
      }
    }
    if (watch.snapshot != now) {
      state->Set();
      fFired.push_back(Watch{hive, path, subtree, filter, std::move(now), state});
      return ERROR_SUCCESS;
    }
    fWatches.push_back(std::move(watch));
    Wake();
    return ERROR_SUCCESS;
  }

  void Cancel(const EventState* state) {
    std::lock_guard lock(fMutex);
    std::erase_if(fWatches, [&](const Watch& w) { return w.state.get() == state; });
    std::erase_if(fFired, [&](const Watch& w) { return w.state.get() == state; });
  }

private:
  struct Watch {
    std::string hive;
    std::vector<std::string> path;
    bool subtree;
    uint32_t filter;
    std::string snapshot;
    std::shared_ptr<EventState> state;

    bool Same(const Watch& o) const {
      if (state != o.state || hive != o.hive || subtree != o.subtree || filter != o.filter ||
          path.size() != o.path.size())
        return false;
      for (size_t i = 0; i < path.size(); ++i)
        if (!reg::NamesEqual(path[i], o.path[i]))
          return false;
      return true;
    }
  };

  void Close() {
    if (fInotify >= 0)
      ::close(fInotify);
    if (fWake >= 0)
      ::close(fWake);
    fInotify = fWake = -1;
  }

  void Wake() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fWake, &one, sizeof one);
  }

  void WatchDir(const std::string& dir) {
    if (fDirs.count(dir))
      return;
    try {
      EnsureDir(dir, dir.ends_with("/users") ? 01777 : 0755);
    } catch (const std::exception&) {
      return;  // not there and not ours to make: the periodic check covers it
    }
    int wd = ::inotify_add_watch(fInotify, dir.c_str(),
                                 IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_CREATE);
    if (wd >= 0) {
      fDirs[dir] = wd;
      fWdDirs[wd] = dir;
    }
  }

  void Run() {
    for (;;) {
      int timeout;
      {
        std::lock_guard lock(fMutex);
        if (fStop)
          return;
        // A slow sweep backs up inotify only for folders that could not be
        // watched; otherwise the thread sleeps until something changes.
        timeout = NeedsSweep() ? 1000 : -1;
      }
      pollfd fds[2] = {{fInotify, POLLIN, 0}, {fWake, POLLIN, 0}};
      int n = ::poll(fds, 2, timeout);
      if (n < 0 && errno != EINTR)
        return;
      if (fds[1].revents & POLLIN) {
        uint64_t v;
        [[maybe_unused]] ssize_t r = ::read(fWake, &v, sizeof v);
      }
      std::set<std::string> changed;
      bool lost = false;
      if (fds[0].revents & POLLIN)
        ReadEvents(changed, lost);
      std::lock_guard lock(fMutex);
      if (fStop)
        return;
      if (n == 0 || lost || !changed.empty())
        Check(changed, n == 0 || lost);
    }
  }

  // Whether a watched hive lies in a folder inotify does not follow.
  bool NeedsSweep() const {
    for (const Watch& w : fWatches)
      if (!fDirs.count(DirOf(w.hive)))
        return true;
    return false;
  }

  // `aLost` is set when events were dropped (queue overflow) or a folder's
  // watch ended: every watch is then checked, and the folder is watched again
  // at the next arming or covered by the sweep meanwhile.
  void ReadEvents(std::set<std::string>& changed, bool& aLost) {
    alignas(inotify_event) char buf[8192];
    for (;;) {
      ssize_t len = ::read(fInotify, buf, sizeof buf);
      if (len <= 0)
        return;
      for (ssize_t off = 0; off < len;) {
        auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        if (ev->mask & (IN_Q_OVERFLOW | IN_IGNORED)) {
          aLost = true;
          if (ev->mask & IN_IGNORED) {
            std::lock_guard lock(fMutex);
            if (auto it = fWdDirs.find(ev->wd); it != fWdDirs.end()) {
              fDirs.erase(it->second);
              fWdDirs.erase(it);
            }
          }
          continue;
        }
        if (ev->len == 0)
          continue;
        std::lock_guard lock(fMutex);
        auto it = fWdDirs.find(ev->wd);
        if (it != fWdDirs.end())
          changed.insert(it->second + "/" + ev->name);
      }
    }
  }

  void Check(const std::set<std::string>& changed, bool all) {
    std::map<std::string, reg::HivePtr> hives;
    for (auto it = fWatches.begin(); it != fWatches.end();) {
      if (!all && !changed.count(it->hive)) {
        ++it;
        continue;
      }
      auto h = hives.find(it->hive);
      if (h == hives.end()) {
        reg::HivePtr root;
        std::string detail;
        if (reg::ReadHive(it->hive, root, detail) != ERROR_SUCCESS)
          root = nullptr;  // unreadable now: keep waiting for a sound hive
        h = hives.emplace(it->hive, root).first;
      }
      std::string now;
      if (h->second && (now = reg::WatchSnapshot(*h->second, it->path, it->subtree, it->filter)) != it->snapshot) {
        it->state->Set();
        it->snapshot = std::move(now);
        std::erase_if(fFired, [&](const Watch& w) { return w.Same(*it); });
        fFired.push_back(std::move(*it));
        it = fWatches.erase(it);  // one report per arming
      } else {
        ++it;
      }
    }
  }

  const pid_t fPid;
  int fInotify = -1;
  int fWake = -1;
  std::mutex fMutex;
  bool fStop = false;
  std::vector<Watch> fWatches;
  std::vector<Watch> fFired;  // reported watches, with what they saw then
  std::map<std::string, int> fDirs;
  std::map<int, std::string> fWdDirs;
  std::thread fThread;
};

std::mutex gWatcherMutex;
std::unique_ptr<ChangeWatcher> gWatcher;

void ForkPrepare() { gWatcherMutex.lock(); }
void ForkRelease() { gWatcherMutex.unlock(); }
struct ForkGuardInstaller {
  ForkGuardInstaller() { ::pthread_atfork(ForkPrepare, ForkRelease, ForkRelease); }
} gForkGuardInstaller;

ChangeWatcher* Watcher(bool create) {
  std::lock_guard lock(gWatcherMutex);
  if (gWatcher && gWatcher->Pid() != ::getpid()) {
    // Inherited through fork: its thread does not run in this process and
    // its state may be mid-change, so it is abandoned, never joined.
    (void)gWatcher.release();
  }
  if (!gWatcher && create)
    gWatcher = std::make_unique<ChangeWatcher>();
  return gWatcher.get();
}

} // namespace

RegChangeEvent::RegChangeEvent() : fState(std::make_shared<EventState>()) {}

RegChangeEvent::~RegChangeEvent() {
  if (ChangeWatcher* w = Watcher(false))
    w->Cancel(fState.get());
}

int RegChangeEvent::Fd() const { return fState->fd; }

bool RegChangeEvent::Wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    uint64_t value = 0;
    if (::read(fState->fd, &value, sizeof value) == sizeof value)
      return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return false;
    pollfd p{fState->fd, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left.count()) + 1);
  }
}

void RegChangeEvent::Set() { fState->Set(); }
void RegChangeEvent::Reset() { fState->Reset(); }

namespace reg {
long ArmChangeNotification(const std::string& hive, const std::vector<std::string>& path, bool subtree,
                           uint32_t filter, const std::shared_ptr<detail::ChangeEventState>& event,
                           std::string& detail) {
  return Watcher(true)->Arm(hive, path, subtree, filter, event, detail);
}
} // namespace reg

} // namespace qv::platform
