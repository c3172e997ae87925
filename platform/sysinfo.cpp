/*
 * Collects memory, kernel, file and process facts from /proc and system calls. Most functions read
 * afresh at each call and keep no state, so values taken one after another may come from slightly
 * different moments. The memory report therefore limits its figures to one another before deriving
 * the load and the page file from them.
 */
#include "platform/sysinfo.h"

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace qv::platform {

namespace {

// The value in kB of `key` in a /proc file of "Key:   123 kB" lines.
bool ProcKb(const char* file, const std::string& key, std::uint64_t& bytes) {
  std::ifstream in(file);
  std::uint64_t value = 0;
  std::string line;
  while (std::getline(in, line)) {
    // The colon must follow the key directly, so a longer key with the same beginning does not
    // match. For "MemTotal:  16384000 kB" the result is 16777216000 bytes.
    if (line.compare(0, key.size(), key) != 0 || line.size() <= key.size() || line[key.size()] != ':')
      continue;
    try {
      value = std::stoull(line.substr(key.size() + 1));
    } catch (...) {
      return false;
    }
    bytes = value * 1024u;
    return true;
  }
  return false;
}

// A soft RLIMIT_AS limit takes precedence over the architecture's usual range, as it is what the
// process can really map.
std::uint64_t UserAddressSpace() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    return rl.rlim_cur;
#if defined(__x86_64__)
  return (std::uint64_t{1} << 47) - 4096u;
#elif UINTPTR_MAX == 0xFFFFFFFFu
  return std::uint64_t{3} << 30;
#else
  return std::uint64_t{1} << 48;
#endif
}

} // namespace

MemoryStatus GetMemoryStatus() {
  MemoryStatus s;
  std::uint64_t total = 0, avail = 0, swapTotal = 0, swapFree = 0;
  // Kernels without MemAvailable take this branch. There free plus buffer memory stands in for it,
  // and mem_unit scales the counts to bytes.
  if (!ProcKb("/proc/meminfo", "MemTotal", total) || !ProcKb("/proc/meminfo", "MemAvailable", avail)) {
    struct sysinfo si{};
    if (::sysinfo(&si) == 0) {
      total = std::uint64_t{si.totalram} * si.mem_unit;
      avail = (std::uint64_t{si.freeram} + si.bufferram) * si.mem_unit;
      swapTotal = std::uint64_t{si.totalswap} * si.mem_unit;
      swapFree = std::uint64_t{si.freeswap} * si.mem_unit;
    }
  } else {
    ProcKb("/proc/meminfo", "SwapTotal", swapTotal);
    ProcKb("/proc/meminfo", "SwapFree", swapFree);
  }
  // Keeps the unsigned subtraction below from wrapping, and so the load between 0 and 100. With 16
  // GiB in total and 4 GiB available, it is 12 * 100 / 16 = 75.
  if (avail > total)
    avail = total;
  s.TotalPhys = total;
  s.AvailPhys = avail;
  s.MemoryLoad = total ? static_cast<std::uint32_t>((total - avail) * 100u / total) : 0;
  s.TotalPageFile = total + swapTotal;
  s.AvailPageFile = avail + (swapFree < swapTotal ? swapFree : swapTotal);

  s.TotalVirtual = UserAddressSpace();
  std::uint64_t used = 0;
  ProcKb("/proc/self/status", "VmSize", used);
  // The mapped size can exceed a limit that was lowered afterwards; the result is then 0 instead
  // of a wrapped number.
  s.AvailVirtual = used < s.TotalVirtual ? s.TotalVirtual - used : 0;
  return s;
}

std::string BootId() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

KernelInfo GetKernelInfo() {
  KernelInfo info;
  utsname names{};
  if (::uname(&names) == 0) {
    info.Release = names.release;
    info.Version = names.version;
    info.Machine = names.machine;
  }
  return info;
}

std::int64_t FileBirthTime(const std::filesystem::path& aPath) {
  struct statx data{};
  // A successful call does not mean a birth time was found: the returned mask tells whether the
  // file system supplied one.
  if (::statx(AT_FDCWD, aPath.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BTIME, &data) != 0 ||
      !(data.stx_mask & STATX_BTIME))
    return 0;
  return data.stx_btime.tv_sec;
}

std::optional<ProcessStat> ReadProcessStat(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (pid <= 0 || !std::getline(in, text))
    return std::nullopt;
  // The name in parentheses may hold blanks and parentheses itself.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size())
    return std::nullopt;
  // Skips the parenthesis and the blank after it. For "42 (a) b) S 1 ..." the last parenthesis is
  // the one that counts, and the text starts at S.
  std::istringstream fields(text.substr(close + 2));
  ProcessStat stat;
  fields >> stat.State;
  // Field 22 of the line; the state was field 3.
  std::string skip;
  // Skips fields 4 to 21, eighteen in all. A line that ends early makes the next extraction fail,
  // which gives an empty result.
  for (int field = 4; field < 22 && fields >> skip; ++field) {
  }
  if (!(fields >> stat.StartTime))
    return std::nullopt;
  return stat;
}

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

std::uint32_t CurrentThreadId() { return static_cast<std::uint32_t>(::gettid()); }

void SetCurrentThreadName(std::string_view name) {
  // The kernel keeps 16 bytes with the terminator, and pthread_setname_np refuses a longer name
  // instead of cutting it.
  std::string cut(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), cut.c_str());
}

} // namespace qv::platform
