#pragma once
// Windows-style mutex objects. A named mutex is machine-wide: every process of
// every user that creates or opens the same name shares one object, backed by
// a lock file in the run-time folder held with flock while owned, so a process
// that dies gives it up at once. Ownership belongs to one thread, which may
// take it again (a hold count); other threads of the same process wait for it
// as other processes do. A mutex without a name is private to the process.
#include "platform/wait.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace qv::platform {

struct MutexObject;

// Who may open a named mutex. Everyone: the processes of every local user
// (the open access list the suite's shared mutexes have). Service: only
// processes of the user who owns the run-time folder (root in a system
// installation), so that no other user can hold it or make it first; its
// lock file lives in a folder only that user can open.
enum class MutexScope { Everyone, Service };

class NamedMutex {
  struct Key {};

public:
  // CreateMutex (not owned): makes the object or opens the existing one.
  // When another user's lock file may only be opened for reading, the object
  // is opened with synchronisation access only. Returns null with `ec` set
  // when neither works.
  static std::unique_ptr<NamedMutex> Create(std::string_view name, std::error_code& ec,
                                            MutexScope scope = MutexScope::Everyone);

  NamedMutex(Key, std::shared_ptr<MutexObject> object, std::string name, bool existed);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  const std::string& Name() const { return fName; }
  // ERROR_ALREADY_EXISTS: some handle to the object was open anywhere, in this
  // process or another, when this one was made.
  bool AlreadyExisted() const { return fExisted; }

  // Takes ownership, or one more hold when the caller owns it already.
  // 0 ms only tries. Abandoned: owned now, but the previous owner (a thread
  // or a process) ended while holding it.
  WaitResult Wait(std::uint32_t timeoutMs);

  // Gives up one hold; the object is free for others when none remain.
  // False (and nothing changes) when the calling thread is not the owner.
  bool Release();

  bool OwnedByCaller() const;
  // Holds of the owning thread; 0 when free.
  std::uint32_t HoldCount() const;
  // Kernel thread id of the owner in this process; 0 when not owned here.
  std::uint32_t OwnerThreadId() const;

  // Whether anybody owns the named mutex now (this process included).
  static bool IsHeld(std::string_view name, MutexScope scope = MutexScope::Everyone);
  // Whether any handle to the named mutex is open anywhere (OpenMutex would succeed).
  static bool Exists(std::string_view name, MutexScope scope = MutexScope::Everyone);
  // The lock file behind a name ("Global\" prefix dropped); empty for no name.
  static std::filesystem::path LockFilePath(std::string_view name, MutexScope scope = MutexScope::Everyone);

private:
  std::shared_ptr<MutexObject> fObject;
  std::string fName;
  bool fExisted;
};

} // namespace qv::platform
