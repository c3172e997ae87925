#include "desktop/client/glyphwarden/fontcache/loadmarkers.h"

#include "foundation/debug/logging.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/unique_fd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::desktop {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLoadKey = "Software\\Quorvane\\Glyphwarden\\Load";
constexpr const char* kStateSuffix = ".load";

// The state file: a header, then one slot per worker. A slot's first word
// is 1 + the length of its text, 0 while the worker loads nothing; it is
// stored last when a load starts and first when it ends, so a slot read
// after a crash holds either nothing or one whole font. The header carries
// the name of the pool's marker, so that a pool that died before its marker
// reached the hive still names its fonts under it.
constexpr char kMagic[8] = {'Q', 'V', 'F', 'L', 'O', 'A', 'D', '2'};
constexpr std::size_t kHeaderSize = 256;
constexpr std::size_t kSlotSize = 1024;
constexpr std::size_t kSlotText = kSlotSize - 8;
constexpr std::uint32_t kMaxSlots = 64;

struct THeader {
  char Magic[8];
  std::uint32_t Slots;
  std::uint32_t SlotSize;
  std::int32_t Pid;  // the owner
  std::uint32_t NameLength;  // of the marker's name, which follows
};
constexpr std::size_t kMaxNameLength = kHeaderSize - sizeof(THeader);

std::atomic<std::uint32_t> gStateFileCounter{0};

std::uint32_t NextRandom() {
  thread_local std::mt19937 rng{std::random_device{}()};
  return std::uniform_int_distribution<std::uint32_t>(0, 6544320)(rng);
}

// The date and time in the user's locale.
std::string NowText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, "%x %X", &local);
  return std::string(text, length);
}

// "<full name> <collection id>" as a marker's data; nullopt for other data.
std::optional<TFontLoadMarker> ParseFontMarker(const std::string& aName, const std::string& aData) {
  const std::size_t space = aData.rfind(' ');
  if (space == std::string::npos || space + 1 == aData.size())
    return std::nullopt;
  std::uint32_t id = 0;
  const char* first = aData.data() + space + 1;
  const char* last = aData.data() + aData.size();
  const auto [end, error] = std::from_chars(first, last, id);
  if (error != std::errc() || end != last)
    return std::nullopt;
  return TFontLoadMarker{aName, aData.substr(0, space), id};
}

// A marker's name: the date and time, the tick count, a random number and
// the worker index.
std::string NewMarkerName(int aWorker) {
  return NowText() + " " + std::to_string(platform::GetTickCount64()) + " " + std::to_string(NextRandom()) + " " +
         std::to_string(aWorker);
}

std::string FontMarkerData(std::string_view aFullFontName, std::uint32_t aCollectionId) {
  return std::string(aFullFontName) + " " + std::to_string(aCollectionId);
}

// The marker name with its last part (the worker index) replaced.
std::string NameForWorker(const std::string& aName, std::size_t aWorker) {
  const std::size_t space = aName.rfind(' ');
  return (space == std::string::npos ? aName : aName.substr(0, space)) + " " + std::to_string(aWorker);
}

// Whether a marker's data names a state file of ours.
bool IsStateFileRef(const std::string& aData) {
  const std::string dir = FontLoadStateDir().string() + "/";
  return aData.size() > dir.size() && aData.compare(0, dir.size(), dir) == 0 &&
         aData.find('/', dir.size()) == std::string::npos && aData.ends_with(kStateSuffix);
}

// The header of a state file's bytes; nullopt when they are no state file.
std::optional<THeader> HeaderOf(const std::string& aBytes) {
  THeader header{};
  if (aBytes.size() < kHeaderSize)
    return std::nullopt;
  std::memcpy(&header, aBytes.data(), sizeof header);
  if (std::memcmp(header.Magic, kMagic, sizeof kMagic) != 0 || header.SlotSize != kSlotSize ||
      header.Slots > kMaxSlots || header.NameLength > kMaxNameLength)
    return std::nullopt;
  return header;
}

// The name of the pool's marker as its state file keeps it; empty when none.
std::string MarkerNameOf(const std::string& aBytes) {
  const std::optional<THeader> header = HeaderOf(aBytes);
  return header ? aBytes.substr(sizeof(THeader), header->NameLength) : std::string();
}

// The fonts in the slots of a state file's bytes: (worker, font).
std::vector<std::pair<std::size_t, TFontLoadMarker>> SlotsOf(const std::string& aBytes) {
  std::vector<std::pair<std::size_t, TFontLoadMarker>> fonts;
  const std::optional<THeader> found = HeaderOf(aBytes);
  if (!found)
    return fonts;
  const THeader& header = *found;
  for (std::size_t i = 0; i < header.Slots; ++i) {
    const std::size_t at = kHeaderSize + i * kSlotSize;
    if (at + kSlotSize > aBytes.size())
      break;
    std::uint32_t length = 0, id = 0;
    std::memcpy(&length, aBytes.data() + at, 4);
    std::memcpy(&id, aBytes.data() + at + 4, 4);
    if (length == 0 || length > kSlotText + 1)
      continue;
    fonts.push_back({i, TFontLoadMarker{{}, aBytes.substr(at + 8, length - 1), id}});
  }
  return fonts;
}

// Whether the pool of a state file still runs: it holds the file's lock
// while it lives. A lock can outlast its process for a moment (the kernel
// lets go of a mapped file's lock when it tears the mapping down), so a
// lock whose owner is gone does not count.
bool OwnerLives(int aFd, const std::string& aBytes) {
  if (::flock(aFd, LOCK_EX | LOCK_NB) == 0)
    return false;
  THeader header{};
  if (aBytes.size() < sizeof header)
    return true;
  std::memcpy(&header, aBytes.data(), sizeof header);
  return header.Pid <= 0 || ::kill(header.Pid, 0) == 0 || errno == EPERM;
}

std::string ReadAll(int aFd) {
  std::string bytes;
  char buffer[8192];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(aFd, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
  return bytes;
}

using TFd = platform::UniqueFd;

std::vector<std::pair<std::string, std::string>> StringValues(const platform::RegKey& aKey) {
  std::vector<std::pair<std::string, std::string>> values;
  for (const std::string& name : aKey.ValueNames()) {
    const std::optional<platform::RegValue> value = aKey.TryReadValue(name);
    if (value && (value->type == platform::REG_SZ || value->type == platform::REG_EXPAND_SZ))
      values.emplace_back(name, value->AsString());
  }
  return values;
}

} // namespace

fs::path FontLoadStateDir() { return platform::UserLocalAppDataDir() / "Quorvane" / "Glyphwarden" / "Load"; }

// --- TFontLoadMarkers -------------------------------------------------------------------

struct TFontLoadMarkers::TState {
  std::uint32_t Workers = 0;
  std::once_flag Opened;
  int Fd = -1;
  std::uint8_t* Map = nullptr;
  std::size_t MapSize = 0;
  fs::path File;
  std::string MarkerName;
  bool MarkerWritten = false;

  // Makes the state file; true when it is ready for the slots.
  bool Open(int aWorker);
  // The hive's marker that names the state file.
  void WriteMarker();
  void Close();
  std::uint8_t* Slot(int aWorker) const {
    if (Map == nullptr || aWorker < 0 || static_cast<std::uint32_t>(aWorker) >= Workers)
      return nullptr;
    return Map + kHeaderSize + static_cast<std::size_t>(aWorker) * kSlotSize;
  }
};

bool TFontLoadMarkers::TState::Open(int aWorker) {
  const fs::path dir = FontLoadStateDir();
  try {
    platform::EnsureDir(dir, 0700);
  } catch (const std::exception& e) {
    TLogCollector::LogError("TFontCache: no folder for the load state: %s", {e.what()});
    return false;
  }
  File = dir / (std::to_string(::getpid()) + "." + std::to_string(gStateFileCounter.fetch_add(1)) + "." +
                std::to_string(NextRandom()) + kStateSuffix);
  // Made unnamed and locked first, then given its name, so that no recovery
  // ever finds it unlocked while this pool lives.
  TFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  const bool unnamed = fd.Get() >= 0;
  if (!unnamed)
    fd = TFd(::open(File.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  const auto fail = [&](const char* aWhat) {
    TLogCollector::LogError("TFontCache: %s %s: %s", {aWhat, File.string(), std::strerror(errno)});
    if (!unnamed)
      ::unlink(File.c_str());
    return false;
  };
  if (fd.Get() < 0)
    return fail("cannot create the load state");
  MapSize = kHeaderSize + Workers * kSlotSize;
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd.Get(), static_cast<off_t>(MapSize)) != 0)
    return fail("cannot prepare the load state");
  void* map = ::mmap(nullptr, MapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
  if (map == MAP_FAILED)
    return fail("cannot map the load state");
  Map = static_cast<std::uint8_t*>(map);
  MarkerName = NewMarkerName(aWorker);
  const std::size_t nameLength = std::min(MarkerName.size(), kMaxNameLength);
  MarkerName.resize(nameLength);
  const THeader header{{kMagic[0], kMagic[1], kMagic[2], kMagic[3], kMagic[4], kMagic[5], kMagic[6], kMagic[7]},
                       Workers, static_cast<std::uint32_t>(kSlotSize), static_cast<std::int32_t>(::getpid()),
                       static_cast<std::uint32_t>(nameLength)};
  std::memcpy(Map, &header, sizeof header);
  std::memcpy(Map + sizeof header, MarkerName.data(), nameLength);
  if (unnamed) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd.Get());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, File.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      ::munmap(Map, MapSize);
      Map = nullptr;
      return fail("cannot name the load state");
    }
  }
  Fd = fd.Release();
  return true;
}

void TFontLoadMarkers::TState::WriteMarker() {
  try {
    platform::RegKey::Create(platform::HKEY_CURRENT_USER, kLoadKey).WriteString(MarkerName, File.string());
    MarkerWritten = true;
  } catch (const platform::RegistryError& e) {
    // The state file alone still names the fonts for the next start.
    TLogCollector::LogError("TFontCacheJob.Execute: the crash marker could not be written: %s", {e.what()});
    MarkerName.clear();
  }
}

void TFontLoadMarkers::TState::Close() {
  if (!MarkerName.empty() && MarkerWritten) {
    try {
      platform::RegKey::Create(platform::HKEY_CURRENT_USER, kLoadKey).DeleteValue(MarkerName);
    } catch (const platform::RegistryError& e) {
      TLogCollector::LogError("TFontCacheJob.Execute: the crash marker could not be removed: %s", {e.what()});
    }
    MarkerName.clear();
  }
  if (Map != nullptr)
    ::munmap(Map, MapSize);
  Map = nullptr;
  if (Fd >= 0) {
    ::unlink(File.c_str());  // while still locked: no recovery reads it half gone
    ::close(Fd);
  }
  Fd = -1;
}

TFontLoadMarkers::TFontLoadMarkers(int aWorkers) : fState(std::make_unique<TState>()) {
  fState->Workers = static_cast<std::uint32_t>(std::clamp(aWorkers, 1, static_cast<int>(kMaxSlots)));
}

TFontLoadMarkers::~TFontLoadMarkers() { fState->Close(); }

void TFontLoadMarkers::Begin(int aWorker, std::string_view aFullFontName, std::uint32_t aCollectionId) {
  // The state file is made under the once-flag (the other workers' first
  // loads wait for it: it takes a moment); the hive's marker, a durable
  // rewrite of the whole hive, is written by the first worker after its
  // slot names its font, while the others load.
  bool opened = false;
  std::call_once(fState->Opened, [&] { opened = fState->Open(aWorker); });
  std::uint8_t* slot = fState->Slot(aWorker);
  if (slot == nullptr)
    return;
  std::atomic_ref<std::uint32_t> word(*reinterpret_cast<std::uint32_t*>(slot));
  word.store(0, std::memory_order_relaxed);
  // Cut to the slot at a character boundary.
  std::size_t size = std::min(aFullFontName.size(), kSlotText);
  while (size > 0 && size < aFullFontName.size() && (static_cast<unsigned char>(aFullFontName[size]) & 0xC0) == 0x80)
    --size;
  std::memcpy(slot + 4, &aCollectionId, 4);
  std::memcpy(slot + 8, aFullFontName.data(), size);
  word.store(static_cast<std::uint32_t>(size + 1), std::memory_order_release);
  if (opened)
    fState->WriteMarker();
}

void TFontLoadMarkers::End(int aWorker) {
  if (std::uint8_t* slot = fState->Slot(aWorker))
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(slot)).store(0, std::memory_order_release);
}

void TFontLoadMarkers::Keep(int aWorker) {
  std::uint8_t* slot = fState->Slot(aWorker);
  if (slot == nullptr)
    return;
  const std::uint32_t word =
      std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(slot)).load(std::memory_order_acquire);
  if (word == 0 || word > kSlotText + 1)
    return;
  std::uint32_t id = 0;
  std::memcpy(&id, slot + 4, 4);
  const std::string name(reinterpret_cast<const char*>(slot + 8), word - 1);
  try {
    platform::RegKey::Create(platform::HKEY_CURRENT_USER, kLoadKey)
        .WriteString(NewMarkerName(aWorker), FontMarkerData(name, id));
  } catch (const platform::RegistryError& e) {
    TLogCollector::LogError("TFontCacheJob.Execute: the crash marker could not be written: %s", {e.what()});
  }
  End(aWorker);
}

fs::path TFontLoadMarkers::StateFile() const { return fState->Map != nullptr ? fState->File : fs::path(); }

// --- recovery ---------------------------------------------------------------------------

std::vector<TFontLoadMarker> RecoverFontLoadMarkers() {
  std::vector<TFontLoadMarker> fonts;
  try {
    platform::RegKey key;
    if (platform::RegOpenKeyEx(platform::HKEY_CURRENT_USER, kLoadKey, platform::KEY_ALL_ACCESS, key) !=
        platform::ERROR_SUCCESS)
      return fonts;
    std::set<std::string> liveFiles;
    for (const auto& [name, data] : StringValues(key)) {
      if (!IsStateFileRef(data)) {
        if (auto font = ParseFontMarker(name, data))
          fonts.push_back(std::move(*font));
        continue;
      }
      TFd fd(::open(data.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
      const std::string bytes = fd.Get() >= 0 ? ReadAll(fd.Get()) : std::string();
      if (fd.Get() >= 0 && OwnerLives(fd.Get(), bytes)) {
        liveFiles.insert(data);  // its pool still runs
        continue;
      }
      bool replaced = false;
      if (fd.Get() >= 0) {
        for (auto& [worker, font] : SlotsOf(bytes)) {
          font.Name = NameForWorker(name, worker);
          key.WriteString(font.Name, FontMarkerData(font.FullFontName, font.CollectionId));
          TLogCollector::LogError("TFontCache: the program ended while it loaded %s (collection id %d)",
                                  {font.FullFontName, font.CollectionId});
          replaced = replaced || font.Name == name;
          fonts.push_back(std::move(font));
        }
        ::unlink(data.c_str());
      }
      if (!replaced)
        key.DeleteValue(name);
    }
    // State files no marker names: a pool that died before its marker
    // reached the hive. Its fonts get markers under the name it kept.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(FontLoadStateDir(), ec)) {
      const std::string file = entry.path().string();
      if (!IsStateFileRef(file) || liveFiles.count(file) != 0)
        continue;
      TFd fd(::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
      if (fd.Get() < 0)
        continue;
      const std::string bytes = ReadAll(fd.Get());
      if (OwnerLives(fd.Get(), bytes))
        continue;
      const std::string kept = MarkerNameOf(bytes);
      for (auto& [worker, font] : SlotsOf(bytes)) {
        font.Name = kept.empty() ? NewMarkerName(static_cast<int>(worker)) : NameForWorker(kept, worker);
        key.WriteString(font.Name, FontMarkerData(font.FullFontName, font.CollectionId));
        TLogCollector::LogError("TFontCache: the program ended while it loaded %s (collection id %d)",
                                {font.FullFontName, font.CollectionId});
        fonts.push_back(std::move(font));
      }
      ::unlink(file.c_str());
    }
  } catch (const std::exception& e) {
    TLogCollector::LogError("TFontCache: the crash markers could not be read: %s", {e.what()});
  }
  std::sort(fonts.begin(), fonts.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  return fonts;
}

std::vector<TFontLoadMarker> CurrentFontLoadMarkers() {
  std::vector<TFontLoadMarker> fonts;
  try {
    platform::RegKey key;
    if (platform::RegOpenKeyEx(platform::HKEY_CURRENT_USER, kLoadKey, platform::KEY_READ, key) !=
        platform::ERROR_SUCCESS)
      return fonts;
    for (const auto& [name, data] : StringValues(key)) {
      if (!IsStateFileRef(data)) {
        if (auto font = ParseFontMarker(name, data))
          fonts.push_back(std::move(*font));
        continue;
      }
      TFd fd(::open(data.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (fd.Get() < 0)
        continue;
      for (auto& [worker, font] : SlotsOf(ReadAll(fd.Get()))) {
        font.Name = NameForWorker(name, worker);
        fonts.push_back(std::move(font));
      }
    }
  } catch (const std::exception& e) {
    TLogCollector::LogError("TFontCache: the crash markers could not be read: %s", {e.what()});
  }
  std::sort(fonts.begin(), fonts.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  return fonts;
}

} // namespace qv::desktop
