#include "foundation/windows/atom.h"

#include "platform/paths.h"
#include "platform/sysinfo.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

std::mutex gBootIdLock;
std::function<std::string()> gBootIdSource;

std::string CurrentBootId() {
  std::lock_guard<std::mutex> guard(gBootIdLock);
  return gBootIdSource ? gBootIdSource() : platform::BootId();
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

uint32_t NameHash(std::string_view aName) {
  uint32_t h = 2166136261u;  // FNV-1a over the lower-cased name
  for (char c : aName) {
    h ^= static_cast<unsigned char>(Lower(c));
    h *= 16777619u;
  }
  return h;
}

// One file per name: the lower-cased name with everything but [a-z0-9._-]
// escaped as %XX; long names are cut and made unique by their hash.
std::filesystem::path MarkerPath(std::string_view aName) {
  std::string file;
  for (char c : aName) {
    char l = Lower(c);
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '.' || l == '_' || l == '-') {
      file += l;
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      file += buf;
    }
  }
  if (file.empty() || file[0] == '.')
    file.insert(0, "%");
  if (file.size() > 180) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "~%08X", NameHash(aName));
    file = file.substr(0, 180) + buf;
  }
  return platform::RuntimeSubDir("atoms", 0755) / file;
}

// The marker file under an exclusive lock: read, change, write back. Only
// its owner can open it, so nobody else can hold its lock and keep the
// owner waiting.
class Marker {
public:
  Marker(std::string_view aName, bool aCreate) {
    fFd = platform::UniqueFd(platform::OpenOwnLockFile(MarkerPath(aName), aCreate));
    if (!fFd)
      return;
    while (::flock(fFd.Get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    char buf[256] = {};
    ssize_t n = ::pread(fFd.Get(), buf, sizeof buf - 1, 0);
    std::string text(buf, n > 0 ? static_cast<size_t>(n) : 0);
    size_t eol = text.find('\n');
    // A marker from another boot, or one that cannot be read, holds no uses.
    if (eol != std::string::npos && text.substr(0, eol) == CurrentBootId()) {
      long uses = std::strtol(text.c_str() + eol + 1, nullptr, 10);
      fUses = uses > 0 ? static_cast<int>(uses) : 0;
    }
  }

  bool Valid() const { return fFd.Valid(); }
  int Uses() const { return fUses; }

  void SetUses(int aUses) {
    fUses = aUses;
    std::string text = CurrentBootId() + "\n" + std::to_string(aUses) + "\n";
    if (::ftruncate(fFd.Get(), 0) == 0)
      [[maybe_unused]] auto n = ::pwrite(fFd.Get(), text.data(), text.size(), 0);
  }

private:
  platform::UniqueFd fFd;  // closing it drops the lock
  int fUses = 0;
};

} // namespace

void TGlobalAtom::SetBootIdSource(std::function<std::string()> aSource) {
  std::lock_guard<std::mutex> guard(gBootIdLock);
  gBootIdSource = std::move(aSource);
}

TGlobalAtom::TGlobalAtom(std::string_view aName, bool aPersistent) : fName(aName), fPersistent(aPersistent) {}

TGlobalAtom::~TGlobalAtom() {
  if (fIsOpen)
    LogError(SafeFormat("Destroying an atom that is still open \"%s\"", {fName}));
}

bool TGlobalAtom::Exists() const {
  Marker marker(fName, false);
  return marker.Valid() && marker.Uses() > 0;
}

void TGlobalAtom::Open() {
  if (fIsOpen)
    RaiseError("Opening an atom that is already open \"%s\"", {fName});
  // As on Windows, a failure of the table is not checked.
  Marker marker(fName, true);
  if (marker.Valid())
    marker.SetUses(marker.Uses() + 1);
  fAtom = static_cast<uint16_t>(0xC000 | (NameHash(fName) & 0x3FFF));
  fIsOpen = true;
}

void TGlobalAtom::Close() {
  if (!fIsOpen)
    RaiseError("Closing an atom that is not open \"%s\"", {fName});
  fIsOpen = false;
  if (fPersistent)
    return;
  Marker marker(fName, false);
  if (marker.Valid() && marker.Uses() > 0)
    marker.SetUses(marker.Uses() - 1);
}

int TGlobalAtom::ForceDeleteAtom() {
  if (fAtom == 0)
    return 0;
  Marker marker(fName, false);
  if (!marker.Valid())
    return 0;
  int deleted = marker.Uses();
  if (deleted > 0)
    marker.SetUses(0);
  return deleted;
}

void TGlobalAtom::Dispose() {
  if (fIsOpen)
    RaiseError("Destroying an atom that is still open \"%s\"", {fName});
}

} // namespace qv
