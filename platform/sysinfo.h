#pragma once
// Machine and process facts in the shape of GlobalMemoryStatusEx,
// GetCurrentThreadId and friends.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv::platform {

// Byte counts as GlobalMemoryStatusEx reports them. The page file is the
// commit budget: physical memory plus swap. Virtual is the calling process's
// address space.
struct MemoryStatus {
  std::uint32_t MemoryLoad = 0;  // per cent of physical memory in use
  std::uint64_t TotalPhys = 0;
  std::uint64_t AvailPhys = 0;
  std::uint64_t TotalPageFile = 0;
  std::uint64_t AvailPageFile = 0;
  std::uint64_t TotalVirtual = 0;
  std::uint64_t AvailVirtual = 0;
};

MemoryStatus GetMemoryStatus();

// The running kernel and machine as uname(2) names them, in the place of the
// Windows version query: release ("6.1.0-18-amd64"), version text ("#1 SMP
// PREEMPT_DYNAMIC ...") and machine ("x86_64"). Empty texts when the kernel
// does not tell.
struct KernelInfo {
  std::string Release;
  std::string Version;
  std::string Machine;
};
KernelInfo GetKernelInfo();

// When the file or folder was made, in seconds since 1970 (UTC); 0 when it
// is missing or its file system keeps no birth times.
std::int64_t FileBirthTime(const std::filesystem::path& aPath);

// Changes at every boot: markers that must last until reboot carry it.
// Empty when the kernel does not tell.
std::string BootId();

// What /proc/<pid>/stat tells of a process: its state letter ('Z' for one
// that ended and waits to be reaped) and when it started, in clock ticks
// after boot (with the pid, unique during one boot). Empty when there is no
// such process.
struct ProcessStat {
  char State = 0;
  std::uint64_t StartTime = 0;
};
std::optional<ProcessStat> ReadProcessStat(int pid);

std::uint32_t CurrentProcessId();
// Kernel thread id; unique among live threads of the machine.
std::uint32_t CurrentThreadId();

// Names the calling thread for debuggers and /proc (cut to 15 bytes).
void SetCurrentThreadName(std::string_view name);

} // namespace qv::platform
