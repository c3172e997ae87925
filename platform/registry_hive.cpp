/*
 * Keeps a hive as one text file on disk and as a tree of keys in memory. ReadHive goes through
 * LoadFile and LoadFromFd, which take the tree from a per-process cache when the file's identity
 * and generation match, and otherwise have ParseHive rebuild it. ModifyHive is the write path:
 * holding the hive's lock file, it clones the current tree, lets the caller's change edit the
 * clone, serializes it with the next generation number and renames the result over the old file.
 * Cached trees are shared and const, so an edit must go to a clone. CompareNames defines the
 * case-insensitive order of subkeys that the binary searches depend on.
 */
#include "platform/registry_hive.h"

#include "platform/paths.h"
#include "platform/registry.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::platform::reg {

namespace {

// ---- names -------------------------------------------------------------

// Decodes one UTF-8 sequence; a malformed byte stands for itself.
uint32_t NextCodePoint(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  // A length of 0 means a stray continuation byte or an invalid lead byte; the second test catches
  // a sequence cut off by the end of the string. Either way just one byte is consumed, so the loop
  // in CompareNames moves forward on malformed input too.
  if (len <= 1 || i + len > s.size()) {
    ++i;
    return b < 0x80 ? b : 0x110000 + b;  // keep stray bytes distinct from real code points
  }
  // Strips the length marker from the lead byte. For C3 A9, len is 2 and the mask 0x1F, so cp
  // starts at 3; the loop then makes (3 << 6) | 0x29 = 0xE9.
  uint32_t cp = b & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    // A sequence broken in the middle gives up only its lead byte; the bytes after it are decoded
    // afresh on the next call.
    if ((c & 0xC0) != 0x80) {
      ++i;
      return 0x110000 + b;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += len;
  return cp;
}

// Maps a small letter to its capital, one code point to one code point, for ASCII, Latin-1, Greek,
// Cyrillic and Latin Extended-A. Anything else, including the values above 0x10FFFF that stand for
// stray bytes, comes back unchanged. Both the subkey order and the test for duplicate names rest
// on this mapping.
uint32_t FoldCase(uint32_t c) {
  if (c >= 'a' && c <= 'z')
    return c - 0x20;
  // In these blocks the capital lies 0x20 lower: 0xE9 becomes 0xC9. The division sign 0xF7 is left
  // out because 0x20 below it is the multiplication sign, and final sigma 0x3C2 because no capital
  // stands at 0x3A2.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) ||
      (c >= 0x430 && c <= 0x44F))
    return c - 0x20;
  // The second row of small Cyrillic letters lies 0x50 above its capitals: 0x451 becomes 0x401.
  if (c >= 0x450 && c <= 0x45F)
    return c - 0x50;
  // Latin Extended-A: capital and small letters alternate, in two phases.
  if (((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) && (c & 1))
    return c - 1;
  // Here the small letters are the even ones, so 0x13A becomes 0x139, whereas in the ranges tested
  // before they are the odd ones, as in 0x101 to 0x100.
  if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) && !(c & 1))
    return c - 1;
  return c;
}

// ---- text format -------------------------------------------------------

constexpr const char* kMagic = "QVREG";
// ParseHive accepts exactly this number, so raising it makes existing hive files unreadable unless
// the parser learns to take both.
constexpr int kVersion = 1;

// Writes text so that it stays on one line and LineParser::Quoted restores it byte for byte.
// Newlines must be escaped because ParseHive splits on them before it looks at quotes. Bytes from
// 0x80 up go out as they are, which keeps UTF-8 readable and malformed bytes intact.
void AppendQuoted(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
    case '\\': out += "\\\\"; break;
    case '"': out += "\\\""; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case 0: out += "\\0"; break;
    default:
      // Other control bytes become two hex digits: 0x1B is written as \x1b.
      if (c < 0x20 || c == 0x7F) {
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
      } else {
        out += ch;
      }
    }
  }
  out += '"';
}

void AppendHex(std::string& out, std::string_view bytes) {
  static const char* hex = "0123456789abcdef";
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    out += hex[c >> 4];
    out += hex[c & 15];
  }
}

// Starts at the last byte, the most significant one: 2A 01 gives 0x012A. The result holds 64 bits,
// so callers pass at most 8 bytes.
uint64_t LittleEndian(std::string_view bytes) {
  uint64_t v = 0;
  for (size_t i = bytes.size(); i-- > 0;)
    v = (v << 8) | static_cast<unsigned char>(bytes[i]);
  return v;
}

// Inverse of LittleEndian for a fixed width: 42 in 4 bytes becomes 2A 00 00 00. Bits above the
// width are dropped.
std::string ToLittleEndian(uint64_t v, int size) {
  std::string out(size, '\0');
  for (int i = 0; i < size; ++i)
    out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// Writes one line that ParseValueLine turns back into the same name, type and bytes. Readable
// forms are used only where they lose nothing; other data falls back to hex with the type number.
void AppendValue(std::string& out, const HiveValue& v) {
  AppendQuoted(out, v.name);
  out += '=';
  char buf[32];
  switch (v.type) {
  case REG_SZ: out += "sz:"; AppendQuoted(out, v.data); break;
  case REG_EXPAND_SZ: out += "expand_sz:"; AppendQuoted(out, v.data); break;
  case REG_MULTI_SZ: out += "multi_sz:"; AppendQuoted(out, v.data); break;
  case REG_DWORD:
    if (v.data.size() == 4) {
      std::snprintf(buf, sizeof buf, "dword:%08llx", static_cast<unsigned long long>(LittleEndian(v.data)));
      out += buf;
      break;
    }
    // A dword whose data is not 4 bytes long falls through to the hex form. The type test in the
    // next case keeps it from being taken for a qword, so type 4 with bytes 01 02 03 is written as
    // hex(4):010203 and keeps its odd length.
    [[fallthrough]];
  case REG_QWORD:
    if (v.type == REG_QWORD && v.data.size() == 8) {
      std::snprintf(buf, sizeof buf, "qword:%016llx", static_cast<unsigned long long>(LittleEndian(v.data)));
      out += buf;
      break;
    }
    [[fallthrough]];
  default:
    if (v.type == REG_BINARY) {
      out += "hex:";
    } else {
      std::snprintf(buf, sizeof buf, "hex(%u):", v.type);
      out += buf;
    }
    AppendHex(out, v.data);
  }
  out += '\n';
}

// Writes a key's own line and values, then its subkeys, depth first. A key without values still
// gets its line, or it would vanish on the next load. The root is written as [] because its path
// is empty.
void AppendKey(std::string& out, const HiveKey& key, std::string& path) {
  out += '[';
  out += path;
  out += "]\n";
  for (const auto& v : key.values)
    AppendValue(out, v);
  for (const auto& sub : key.subkeys) {
    // One path buffer serves the whole recursion; cutting it back to the mark after each subkey
    // restores the parent's path for the next sibling.
    size_t mark = path.size();
    if (!path.empty())
      path += '\\';
    path += sub->name;
    AppendKey(out, *sub, path);
    path.resize(mark);
  }
}

// A cursor over one line. Literal leaves the position alone on a mismatch, so ParseValueLine can
// try one type tag after another. After a failed Quoted or Decimal the position may have moved,
// and the line has to be given up.
class LineParser {
public:
  explicit LineParser(std::string_view line) : fLine(line) {}

  // Reads a quoted string and undoes AppendQuoted. It fails on an unknown escape, a backslash at
  // the end of the line or a missing closing quote; out may then hold part of the text.
  bool Quoted(std::string& out) {
    out.clear();
    if (fPos >= fLine.size() || fLine[fPos] != '"')
      return false;
    ++fPos;
    while (fPos < fLine.size()) {
      char c = fLine[fPos++];
      if (c == '"')
        return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (fPos >= fLine.size())
        return false;
      char e = fLine[fPos++];
      switch (e) {
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '0': out += '\0'; break;
      case 'x': {
        int hi, lo;
        if (fPos + 2 > fLine.size() || (hi = HexDigit(fLine[fPos])) < 0 || (lo = HexDigit(fLine[fPos + 1])) < 0)
          return false;
        out += static_cast<char>(hi * 16 + lo);
        fPos += 2;
        break;
      }
      default: return false;
      }
    }
    return false;
  }

  bool Literal(std::string_view s) {
    if (fLine.substr(fPos, s.size()) != s)
      return false;
    fPos += s.size();
    return true;
  }

  // Takes the whole rest of the line, so no AtEnd check is needed afterwards. An empty rest is
  // valid and means a value without data; an odd number of digits is not.
  bool HexBytes(std::string& out) {
    out.clear();
    std::string_view rest = fLine.substr(fPos);
    if (rest.size() % 2)
      return false;
    for (size_t i = 0; i < rest.size(); i += 2) {
      int hi = HexDigit(rest[i]), lo = HexDigit(rest[i + 1]);
      if (hi < 0 || lo < 0)
        return false;
      out += static_cast<char>(hi * 16 + lo);
    }
    fPos = fLine.size();
    return true;
  }

  // The rest of the line must be exactly this many digits: dword:2a is refused, dword:0000002a
  // gives 42.
  bool HexNumber(int digits, uint64_t& v) {
    if (fLine.size() - fPos != static_cast<size_t>(digits))
      return false;
    v = 0;
    for (int i = 0; i < digits; ++i) {
      int d = HexDigit(fLine[fPos + i]);
      if (d < 0)
        return false;
      v = v * 16 + d;
    }
    fPos = fLine.size();
    return true;
  }

  bool Decimal(uint32_t& v) {
    size_t start = fPos;
    uint64_t n = 0;
    // Stops as soon as n exceeds 32 bits, so the 64-bit sum cannot wrap however many digits
    // follow; the return value then reports the number as out of range.
    while (fPos < fLine.size() && fLine[fPos] >= '0' && fLine[fPos] <= '9' && n <= 0xFFFFFFFFull)
      n = n * 10 + (fLine[fPos++] - '0');
    v = static_cast<uint32_t>(n);
    return fPos > start && n <= 0xFFFFFFFFull;
  }

  bool AtEnd() const { return fPos == fLine.size(); }

private:
  static int HexDigit(char c) {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return -1;
  }

  std::string_view fLine;
  size_t fPos = 0;
};

// Parses name=tag:data. False means the line is malformed, and v may be partly filled.
bool ParseValueLine(std::string_view line, HiveValue& v) {
  LineParser p(line);
  if (!p.Quoted(v.name) || !p.Literal("="))
    return false;
  uint64_t n = 0;
  if (p.Literal("sz:")) {
    v.type = REG_SZ;
    return p.Quoted(v.data) && p.AtEnd();
  }
  if (p.Literal("expand_sz:")) {
    v.type = REG_EXPAND_SZ;
    return p.Quoted(v.data) && p.AtEnd();
  }
  if (p.Literal("multi_sz:")) {
    v.type = REG_MULTI_SZ;
    return p.Quoted(v.data) && p.AtEnd();
  }
  if (p.Literal("dword:")) {
    v.type = REG_DWORD;
    if (!p.HexNumber(8, n))
      return false;
    v.data = ToLittleEndian(n, 4);
    return true;
  }
  if (p.Literal("qword:")) {
    v.type = REG_QWORD;
    if (!p.HexNumber(16, n))
      return false;
    v.data = ToLittleEndian(n, 8);
    return true;
  }
  if (p.Literal("hex:")) {
    v.type = REG_BINARY;
    return p.HexBytes(v.data);
  }
  if (p.Literal("hex(")) {
    uint32_t t = 0;
    if (!p.Decimal(t) || !p.Literal("):"))
      return false;
    v.type = t;
    // The type number is kept as read, so types without a tag of their own, and a dword or qword
    // of unusual length, survive a load and save.
    return p.HexBytes(v.data);
  }
  return false;
}

// ---- files -------------------------------------------------------------

class Fd {
public:
  // Sole owner of a descriptor; a negative value means none. Copying is disabled because two
  // owners would close the same number twice, perhaps after it had been reused for another file.
  explicit Fd(int fd = -1) : fFd(fd) {}
  ~Fd() {
    if (fFd >= 0)
      ::close(fFd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fFd; }
  // Hands the descriptor to the caller, who must close it. ModifyHive uses this to see the result
  // of close.
  int Release() {
    int fd = fFd;
    fFd = -1;
    return fd;
  }

private:
  int fFd;
};

std::string SysError(const std::string& what, const std::string& file, int err) {
  return what + " " + file + ": " + std::strerror(err);
}

// Permission errors and a read-only file system become ERROR_ACCESS_DENIED; anything else becomes
// the caller's fallback, which tells a failed read from a failed write.
LSTATUS StatusFromErrno(int err, LSTATUS otherwise) {
  return (err == EACCES || err == EPERM || err == EROFS) ? ERROR_ACCESS_DENIED : otherwise;
}

void LockFd(int fd, int op) {
  while (::flock(fd, op) != 0 && errno == EINTR) {
  }
}

std::string LockPath(const std::string& file) { return file + ".lock"; }

std::string DirOf(const std::string& file) {
  size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

std::string BaseOf(const std::string& file) {
  size_t slash = file.rfind('/');
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

// A user hive (users/<uid>) belongs to that user, so that a hive root
// created on the user's behalf stays writable for the user.
bool UserHiveOwner(const std::string& file, uid_t& uid) {
  // Goes by the path alone: users/1000 gives uid 1000, while a machine hive or a name with
  // anything but digits gives false and leaves uid untouched.
  if (BaseOf(DirOf(file)) != "users")
    return false;
  std::string name = BaseOf(file);
  if (name.empty() || name.size() > 10 || name.find_first_not_of("0123456789") != std::string::npos)
    return false;
  uid = static_cast<uid_t>(std::stoul(name));
  return true;
}

bool ReadAll(int fd, std::string& out) {
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return false;
    if (n == 0)
      return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

// A write may take only part of the data, so the loop continues with what is left; a signal that
// interrupts it just repeats the call.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// ---- per-process cache -------------------------------------------------

struct CacheEntry {
  // Device, inode, modification time, size and generation together identify the file content that
  // root was parsed from. A difference in one of them makes LoadFromFd parse again.
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t mtimeNs = 0;
  off_t size = 0;
  uint64_t generation = 0;
  HivePtr root;
};

// Guards gCache. It is held only for the lookup and the store, not while a file is read and
// parsed, so two threads may parse the same hive at once and the later store replaces the earlier.
std::mutex gCacheMutex;
std::map<std::string, CacheEntry> gCache;

// A fork while another thread holds the cache lock must not leave the child
// with a lock nobody will release.
void ForkPrepare() { gCacheMutex.lock(); }
// Runs in the parent and in the child, since the forking thread holds the mutex in both after
// ForkPrepare.
void ForkRelease() { gCacheMutex.unlock(); }
struct ForkGuardInstaller {
  // The global object below registers the handlers while static objects are being initialized.
  ForkGuardInstaller() { ::pthread_atfork(ForkPrepare, ForkRelease, ForkRelease); }
} gForkGuardInstaller;

int64_t MtimeNs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The generation in the first line, or 0 when it cannot be read.
uint64_t PeekGeneration(int fd) {
  char buf[64];
  // pread leaves the file offset alone. One byte of the buffer is kept for the NUL that sscanf
  // needs.
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0)
    return 0;
  buf[n] = 0;
  unsigned long long gen = 0;
  int version = 0;
  if (std::sscanf(buf, "QVREG %d %llu", &version, &gen) != 2)
    return 0;
  return gen;
}

// One shared empty tree stands for every hive that has no file yet. It can be shared because
// ModifyHive edits a clone.
HivePtr EmptyHive() {
  static const HivePtr empty = std::make_shared<const HiveKey>();
  return empty;
}

// Reads an open hive file through the cache.
LSTATUS LoadFromFd(const std::string& file, int fd, HivePtr& out, uint64_t& generation, std::string& detail) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    detail = SysError("cannot read registry hive", file, errno);
    return ERROR_CANTREAD;
  }
  // Every user may create files in the shared users folder, so a hive named
  // after a user but made by someone else is planted: never read it as theirs.
  if (uid_t owner = 0; UserHiveOwner(file, owner) && st.st_uid != owner && st.st_uid != 0) {
    detail = "registry hive " + file + " does not belong to its user";
    return ERROR_ACCESS_DENIED;
  }
  // Reads just the first line, which is far cheaper than parsing. The generation tells two
  // versions apart even when the file system gives them the same inode, time and size. A peek of 0
  // means it is unknown, and the cache is then not consulted.
  uint64_t peek = PeekGeneration(fd);
  {
    std::lock_guard lock(gCacheMutex);
    auto it = gCache.find(file);
    if (it != gCache.end() && peek != 0) {
      const CacheEntry& e = it->second;
      if (e.dev == st.st_dev && e.ino == st.st_ino && e.mtimeNs == MtimeNs(st) && e.size == st.st_size &&
          e.generation == peek) {
        out = e.root;
        generation = e.generation;
        return ERROR_SUCCESS;
      }
    }
  }
  std::string text;
  if (::lseek(fd, 0, SEEK_SET) != 0 || !ReadAll(fd, text)) {
    detail = SysError("cannot read registry hive", file, errno);
    return StatusFromErrno(errno, ERROR_CANTREAD);
  }
  ParseResult parsed = ParseHive(text);
  if (!parsed.error.empty()) {
    detail = "registry hive " + file + " is damaged: " + parsed.error;
    return ERROR_REGISTRY_CORRUPT;
  }
  // From here on the tree is const and shared: the cache and the callers hold the same object, and
  // a reader keeps its version alive after the cache has moved on.
  HivePtr root(std::move(parsed.root));
  {
    std::lock_guard lock(gCacheMutex);
    gCache[file] = CacheEntry{st.st_dev, st.st_ino, MtimeNs(st), st.st_size, parsed.generation, root};
  }
  out = std::move(root);
  generation = parsed.generation;
  return ERROR_SUCCESS;
}

LSTATUS LoadFile(const std::string& file, HivePtr& out, uint64_t& generation, std::string& detail) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) {
    // A missing file is an empty hive, not an error. Generation 0 makes the first write produce
    // generation 1.
    if (errno == ENOENT) {
      out = EmptyHive();
      generation = 0;
      return ERROR_SUCCESS;
    }
    detail = SysError("cannot open registry hive", file, errno);
    return StatusFromErrno(errno, ERROR_CANTREAD);
  }
  return LoadFromFd(file, fd.Get(), out, generation, detail);
}

std::atomic<unsigned> gTempCounter{0};

// A writer's temporary file lives only while it holds the hive's exclusive
// lock; one found by the next lock holder is the remains of a writer that
// died, and would otherwise pile up.
void RemoveStaleTemps(const std::string& dir, const std::string& name) {
  // For the hive 1000 the prefix is ".1000.", which matches ".1000.4321.0.tmp" but not the files
  // of hive 10001. The length test below requires something between prefix and suffix.
  const std::string prefix = "." + name + ".";
  DIR* d = ::opendir(dir.c_str());
  if (!d)
    return;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n.size() > prefix.size() + 4 && n.starts_with(prefix) && n.ends_with(".tmp"))
      ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

} // namespace

// Compares folded code points from left to right, and when one name is a prefix of the other the
// shorter sorts first. Stray bytes sort after real characters. The result is 0 for names that
// differ only in case, such as Run and RUN.
int CompareNames(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    uint32_t ca = FoldCase(NextCodePoint(a, i));
    uint32_t cb = FoldCase(NextCodePoint(b, j));
    if (ca != cb)
      return ca < cb ? -1 : 1;
  }
  if (i < a.size())
    return 1;
  if (j < b.size())
    return -1;
  return 0;
}

// Binary search, which is right only while subkeys stays sorted by CompareNames; add keys through
// AddSubkey to keep it so.
HiveKey* HiveKey::FindSubkey(std::string_view n) const {
  auto it = std::lower_bound(subkeys.begin(), subkeys.end(), n,
                             [](const std::unique_ptr<HiveKey>& k, std::string_view x) { return CompareNames(k->name, x) < 0; });
  return (it != subkeys.end() && NamesEqual((*it)->name, n)) ? it->get() : nullptr;
}

// Values are not sorted, so this looks at them one by one in stored order.
HiveValue* HiveKey::FindValue(std::string_view n) {
  for (auto& v : values)
    if (NamesEqual(v.name, n))
      return &v;
  return nullptr;
}

const HiveValue* HiveKey::FindValue(std::string_view n) const {
  return const_cast<HiveKey*>(this)->FindValue(n);
}

// Finds or creates a subkey. lower_bound yields either the match or the place where a new key
// keeps the order. An existing key keeps the spelling of its name. Subkeys are held by pointer, so
// the returned reference stays good when siblings are added later.
HiveKey& HiveKey::AddSubkey(std::string_view n, bool& created) {
  auto it = std::lower_bound(subkeys.begin(), subkeys.end(), n,
                             [](const std::unique_ptr<HiveKey>& k, std::string_view x) { return CompareNames(k->name, x) < 0; });
  if (it != subkeys.end() && NamesEqual((*it)->name, n)) {
    created = false;
    return **it;
  }
  auto key = std::make_unique<HiveKey>();
  key->name = std::string(n);
  created = true;
  return **subkeys.insert(it, std::move(key));
}

bool HiveKey::RemoveSubkey(std::string_view n) {
  for (auto it = subkeys.begin(); it != subkeys.end(); ++it) {
    if (NamesEqual((*it)->name, n)) {
      subkeys.erase(it);
      return true;
    }
  }
  return false;
}

// Deep copy that shares nothing with the original, so the clone can be edited while readers use
// the cached tree. Copying in order keeps the subkeys sorted.
std::unique_ptr<HiveKey> HiveKey::Clone() const {
  auto copy = std::make_unique<HiveKey>();
  copy->name = name;
  copy->values = values;
  copy->subkeys.reserve(subkeys.size());
  for (const auto& s : subkeys)
    copy->subkeys.push_back(s->Clone());
  return copy;
}

// Walks down one name at a time and returns null at the first one missing; an empty path is the
// root itself.
const HiveKey* FindKey(const HiveKey& root, const std::vector<std::string>& path) {
  const HiveKey* key = &root;
  for (const auto& part : path) {
    key = key->FindSubkey(part);
    if (!key)
      return nullptr;
  }
  return key;
}

HiveKey* FindKey(HiveKey& root, const std::vector<std::string>& path) {
  // The cast is sound because the root passed in is not const.
  return const_cast<HiveKey*>(FindKey(static_cast<const HiveKey&>(root), path));
}

std::string SerializeHive(const HiveKey& root, uint64_t generation) {
  std::string out = std::string(kMagic) + " " + std::to_string(kVersion) + " " + std::to_string(generation) + "\n";
  std::string path;
  AppendKey(out, root, path);
  // The closing line lets ParseHive tell a complete hive from one cut off at a line break.
  out += "end\n";
  return out;
}

// Rebuilds the tree line by line. The first defect ends the parse with its line number in error
// and no root, so a damaged hive is refused whole instead of being loaded in part.
ParseResult ParseHive(std::string_view text) {
  ParseResult result;
  auto fail = [&](size_t lineNo, const std::string& what) {
    result.root.reset();
    result.error = "line " + std::to_string(lineNo) + ": " + what;
    return std::move(result);
  };
  auto root = std::make_unique<HiveKey>();
  HiveKey* current = nullptr;
  size_t lineNo = 0;
  bool ended = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos)
      return fail(lineNo + 1, "incomplete last line");
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    ++lineNo;
    if (ended)
      return fail(lineNo, "text after the end");
    if (lineNo == 1) {
      unsigned long long gen = 0;
      int version = 0;
      char tail = 0;
      std::string head(line);
      // The extra %c catches text after the generation: "QVREG 1 7" converts two fields and
      // passes, "QVREG 1 7x" converts three and is refused.
      if (std::sscanf(head.c_str(), "QVREG %d %llu%c", &version, &gen, &tail) != 2)
        return fail(lineNo, "not a registry hive");
      if (version != kVersion)
        return fail(lineNo, "unsupported hive version " + std::to_string(version));
      result.generation = gen;
      continue;
    }
    if (line == "end") {
      ended = true;
      continue;
    }
    if (!line.empty() && line.front() == '[') {
      if (line.size() < 2 || line.back() != ']')
        return fail(lineNo, "bad key line");
      std::string_view path = line.substr(1, line.size() - 2);
      // Each key line starts again from the root, and [] stops there, since its empty path skips
      // the loop. AddSubkey creates parents that have no line of their own and sorts as it
      // inserts, so key lines may come in any order.
      current = root.get();
      size_t start = 0;
      // The <= lets a trailing backslash through to the empty-name check: for a path of two
      // characters ending in one, start becomes 2, equal to the size, and the empty part is
      // reported.
      while (!path.empty() && start <= path.size()) {
        size_t sep = path.find('\\', start);
        std::string_view part = path.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
        if (part.empty())
          return fail(lineNo, "empty key name");
        bool created = false;
        current = &current->AddSubkey(part, created);
        if (sep == std::string_view::npos)
          break;
        start = sep + 1;
      }
      continue;
    }
    if (!line.empty() && line.front() == '"') {
      if (!current)
        return fail(lineNo, "value before any key");
      HiveValue v;
      if (!ParseValueLine(line, v))
        return fail(lineNo, "bad value line");
      // FindValue ignores case, so two names differing only in case count as the same value.
      if (current->FindValue(v.name))
        return fail(lineNo, "value listed twice");
      current->values.push_back(std::move(v));
      continue;
    }
    return fail(lineNo, "unexpected line");
  }
  if (lineNo == 0)
    return fail(1, "empty file");
  if (!ended)
    return fail(lineNo, "the hive is cut short");
  result.root = std::move(root);
  return result;
}

// Renders what the filter selects as text, so that two snapshots of a key can be compared as
// strings. A missing key gives an empty string and an existing one starts with "+", which keeps a
// deleted key distinct from an empty one. Setting a value to the data it already has leaves the
// text the same.
std::string WatchSnapshot(const HiveKey& root, const std::vector<std::string>& path, bool subtree, uint32_t filter) {
  const HiveKey* key = FindKey(root, path);
  if (!key)
    return {};
  std::string out = "+";
  struct Walker {
    std::string& out;
    uint32_t filter;
    bool subtree;
    void Walk(const HiveKey& k, int depth) {
      if (filter & REG_NOTIFY_CHANGE_LAST_SET)
        for (const auto& v : k.values)
          AppendValue(out, v);
      for (const auto& s : k.subkeys) {
        if (filter & REG_NOTIFY_CHANGE_NAME) {
          out += '[';
          out += std::to_string(depth);
          out += ':';
          out += s->name;
          out += "]\n";
        }
        if (subtree) {
          out += "{\n";
          Walk(*s, depth + 1);
          out += "}\n";
        }
      }
    }
  } walker{out, filter, subtree};
  walker.Walk(*key, 0);
  return out;
}

LSTATUS ReadHive(const std::string& file, HivePtr& out, std::string& detail) {
  // Readers take no lock: the file is replaced by rename, so an open
  // descriptor always sees one whole hive. (A lock readers had to wait for
  // would let any reader of the machine hive hold up its writers, and every
  // other reader, for as long as it liked.)
  uint64_t generation = 0;
  return LoadFile(file, out, generation, detail);
}

// Predicts whether ModifyHive could replace the file. Replacing by rename needs write and search
// rights on the folder, so the mode of the hive itself is not asked. The effective ids are used
// because file creation and rename go by them.
bool CanWriteHive(const std::string& file) {
  std::string dir = DirOf(file);
  struct stat dst{};
  if (::stat(dir.c_str(), &dst) != 0) {
    // The folder will be made on the first write; its nearest existing
    // ancestor decides.
    std::string up = dir;
    for (;;) {
      size_t slash = up.rfind('/');
      // No ancestor is left to ask, so only root is told yes. For the folder /a/b/c the loop tries
      // /a/b, then /a, then ends here.
      if (slash == std::string::npos || slash == 0)
        return ::geteuid() == 0;
      up.resize(slash);
      if (::access(up.c_str(), F_OK) == 0)
        return ::faccessat(AT_FDCWD, up.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    }
  }
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return false;
  struct stat fst{};
  // In a sticky folder, write access to the folder is not enough to rename over another user's
  // file. A hive that does not exist yet passes.
  if ((dst.st_mode & S_ISVTX) && ::geteuid() != 0 && ::stat(file.c_str(), &fst) == 0 && fst.st_uid != ::geteuid())
    return false;
  return true;
}

// Runs change on a private copy of the newest tree and publishes it in one rename. An error from
// change, or changed left false, ends the call with the file untouched. Returning closes the lock
// descriptor, which releases the lock.
LSTATUS ModifyHive(const std::string& file, const HiveChange& change, std::string& detail) {
  const std::string dir = DirOf(file);
  uid_t owner = 0;
  const bool userHive = UserHiveOwner(file, owner);
  try {
    EnsureDir(RegistryDir(), 0755);
    if (userHive)
      EnsureDir(dir, 01777);  // every user keeps a hive here; the sticky bit guards them
    else
      EnsureDir(dir, 0755);
  } catch (const std::exception& e) {
    detail = std::string("cannot create the registry folder: ") + e.what();
    return ERROR_ACCESS_DENIED;
  }
  const mode_t newMode = userHive ? 0600 : 0644;

  // The writers' lock: only the hive's owner (and root) can open it, so no
  // other user can hold it and keep the writers waiting.
  const std::string lockPath = LockPath(file);
  // The lock is a separate file because the rename gives the hive a new inode: a writer waiting on
  // the old one would hold a lock that later writers do not see. O_NOFOLLOW refuses a symbolic
  // link in its place.
  Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (lock.Get() < 0) {
    int err = errno;
    detail = SysError("cannot open registry lock", lockPath, err);
    return StatusFromErrno(err, ERROR_CANTWRITE);
  }
  struct stat lockStat{};
  // Root working on a user's hive may find a lock owned by that user or by itself; both are
  // accepted. Other callers accept only their own.
  const uid_t lockOwner = userHive && ::geteuid() == 0 ? owner : ::geteuid();
  if (::fstat(lock.Get(), &lockStat) != 0 || !S_ISREG(lockStat.st_mode) ||
      (lockStat.st_uid != lockOwner && lockStat.st_uid != ::geteuid())) {
    detail = "registry lock " + lockPath + " belongs to another user";
    return ERROR_ACCESS_DENIED;
  }
  if (lockStat.st_uid == ::geteuid() && (lockStat.st_mode & 07777) != 0600)
    ::fchmod(lock.Get(), 0600);
  LockFd(lock.Get(), LOCK_EX);

  // Must come after the lock is taken, or it could delete the temporary file of a writer still at
  // work.
  RemoveStaleTemps(dir, BaseOf(file));

  // Loaded only now that the lock is held, so the change builds on the last committed version and
  // no other writer's update is lost.
  HivePtr current;
  uint64_t generation = 0;
  if (LSTATUS st = LoadFile(file, current, generation, detail); st != ERROR_SUCCESS)
    return st;

  std::unique_ptr<HiveKey> root = current->Clone();
  bool changed = false;
  if (LSTATUS st = change(*root, changed); st != ERROR_SUCCESS || !changed)
    return st;

  // Keep the owner and mode of the hive being replaced.
  struct stat old{};
  bool haveOld = ::stat(file.c_str(), &old) == 0;
  const std::string text = SerializeHive(*root, generation + 1);
  // The temporary file sits in the hive's own folder because rename cannot cross file systems.
  // Process id and counter keep names apart between processes and threads.
  const std::string temp = dir + "/." + BaseOf(file) + "." + std::to_string(::getpid()) + "." +
                           std::to_string(gTempCounter.fetch_add(1)) + ".tmp";
  Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, newMode));
  if (out.Get() < 0) {
    int err = errno;
    detail = SysError("cannot write registry hive", temp, err);
    return StatusFromErrno(err, ERROR_CANTWRITE);
  }
  auto failWrite = [&](const char* what) {
    // Saved first, since unlink may overwrite errno.
    int err = errno;
    detail = SysError(what, temp, err);
    ::unlink(temp.c_str());
    return StatusFromErrno(err, ERROR_CANTWRITE);
  };
  if (!WriteAll(out.Get(), text))
    return failWrite("cannot write registry hive");
  // Only root can give files away. Without this a hive that root replaces would end up owned by
  // root and closed to its user. For a new user hive the lock changes owner too, as its mode of
  // 0600 would otherwise shut the user out of later writes.
  if (::geteuid() == 0) {
    if (haveOld) {
      [[maybe_unused]] int r = ::fchown(out.Get(), old.st_uid, old.st_gid);
    } else if (userHive) {
      [[maybe_unused]] int r = ::fchown(out.Get(), owner, static_cast<gid_t>(-1));
      [[maybe_unused]] int r2 = ::fchown(lock.Get(), owner, static_cast<gid_t>(-1));
    }
  }
  ::fchmod(out.Get(), haveOld ? (old.st_mode & 07777) : newMode);
  // The data must reach the disk before the rename; otherwise a crash could leave the hive's name
  // on a file whose content was never written.
  if (::fsync(out.Get()) != 0)
    return failWrite("cannot flush registry hive");
  // Taken after the last write, so time and size are final. The rename changes neither these nor
  // the inode, and the cache entry stored below will match the file in place.
  struct stat written{};
  ::fstat(out.Get(), &written);
  // Closed by hand because close can report a late write error, which the destructor would drop.
  // Release keeps the destructor from closing it again.
  if (::close(out.Release()) != 0)
    return failWrite("cannot write registry hive");
  if (::rename(temp.c_str(), file.c_str()) != 0)
    return failWrite("cannot replace registry hive");
  // Flushes the directory entry, so that the rename itself lasts through a power failure.
  if (Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); d.Get() >= 0)
    ::fsync(d.Get());

  // Storing the new tree spares this process a parse on its next read. The hive lock is still
  // held, as it was declared earlier and is released later, so writers store their entries in the
  // order they commit.
  std::lock_guard guard(gCacheMutex);
  gCache[file] = CacheEntry{written.st_dev, written.st_ino, MtimeNs(written), written.st_size, generation + 1,
                            HivePtr(std::move(root))};
  return ERROR_SUCCESS;
}

} // namespace qv::platform::reg
