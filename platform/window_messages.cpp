/*
 * Carries window messages between the processes of a session as datagrams on Unix sockets. Every
 * open window has a socket file in the session's folder, so listing that folder lists the windows.
 * A sender picks its targets from the listing, delivers a datagram to each and, for a send,
 * gathers replies on a socket of its own until all have come or the deadline passes. The window's
 * thread polls its socket, checks and decodes what arrives, runs the handler and answers sends.
 * Registered message names live in a table file beside that folder, locked while it is read and
 * extended.
 */
#include "platform/window_messages.h"

#include "platform/byteorder.h"
#include "platform/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

namespace fs = std::filesystem;

namespace qv::platform {

namespace {

constexpr std::uint32_t kMagic = 0x4D575651;  // "QVWM"
// Decode accepts each value up to kReply, so a kind added after it must raise that bound too.
enum TKind : std::uint8_t { kPost = 0, kSend = 1, kReply = 2 };

// A datagram: this header, then the copy-data bytes.
//   0 magic u32, 4 kind u8 (3 bytes zero), 8 sequence u32, 12 message u32,
//   16 target window u64 (the answering window in a reply), 24 wParam u64,
//   32 lParam i64 (the result in a reply), 40 dwData u64, 48 data size u32,
//   52 zero u32.
constexpr std::size_t kHeaderSize = 56;

// The header in memory only. Encode and Decode move it field by field at fixed offsets, so the
// compiler's padding never reaches a datagram.
struct THeader {
  std::uint8_t kind = kPost;
  std::uint32_t seq = 0;
  std::uint32_t message = 0;
  HWND target = 0;
  std::uint64_t wParam = 0;
  std::int64_t lParam = 0;
  std::uint64_t dataId = 0;
  std::uint32_t dataSize = 0;
};

std::string Encode(const THeader& aHeader, std::string_view aData) {
  std::string bytes(kHeaderSize, '\0');
  auto* out = reinterpret_cast<std::uint8_t*>(bytes.data());
  PutLE<std::uint32_t>(out, kMagic);
  out[4] = aHeader.kind;
  PutLE<std::uint32_t>(out + 8, aHeader.seq);
  PutLE<std::uint32_t>(out + 12, aHeader.message);
  PutLE<std::uint64_t>(out + 16, aHeader.target);
  PutLE<std::uint64_t>(out + 24, aHeader.wParam);
  PutLE<std::uint64_t>(out + 32, static_cast<std::uint64_t>(aHeader.lParam));
  PutLE<std::uint64_t>(out + 40, aHeader.dataId);
  // The size comes from the data itself; aHeader.dataSize is not read here.
  PutLE<std::uint32_t>(out + 48, static_cast<std::uint32_t>(aData.size()));
  bytes.append(aData);
  return bytes;
}

// False for anything that is not one whole datagram of ours.
bool Decode(const std::uint8_t* aBytes, std::size_t aSize, THeader& aHeader) {
  // The length is checked first because the reads below go up to byte 52.
  if (aSize < kHeaderSize || GetLE<std::uint32_t>(aBytes) != kMagic)
    return false;
  aHeader.kind = aBytes[4];
  aHeader.seq = GetLE<std::uint32_t>(aBytes + 8);
  aHeader.message = GetLE<std::uint32_t>(aBytes + 12);
  aHeader.target = GetLE<std::uint64_t>(aBytes + 16);
  aHeader.wParam = GetLE<std::uint64_t>(aBytes + 24);
  aHeader.lParam = static_cast<std::int64_t>(GetLE<std::uint64_t>(aBytes + 32));
  aHeader.dataId = GetLE<std::uint64_t>(aBytes + 40);
  aHeader.dataSize = GetLE<std::uint32_t>(aBytes + 48);
  // The stated size must match the bytes received exactly: 1071 bytes need a size of 1015. The
  // subtraction cannot wrap, as shorter datagrams were turned away above. On false aHeader may
  // already be filled in, so callers must not use it.
  return aHeader.kind <= kReply && aHeader.dataSize <= kMaxCopyData && aHeader.dataSize == aSize - kHeaderSize;
}

// Only the session's own user and root may talk to its windows.
bool TrustedUid(uid_t aUid) { return aUid == 0 || aUid == ::geteuid(); }

// Without aCreate this only builds the path and touches nothing, which is what senders and
// listings use. With it the folder is made for the user alone and checked.
fs::path WindowsDir(std::uint32_t aSessionId, bool aCreate) {
  if (!aCreate)
    return SessionDir(aSessionId) / "windows";
  const fs::path dir = EnsureSessionDir(aSessionId) / "windows";
  // An existing folder is no error, since an earlier window will have made it. What exists is then
  // looked at with lstat, so a symbolic link in its place fails the directory test below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw fs::filesystem_error("WindowsDir", dir, std::error_code(errno, std::generic_category()));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0)
    throw fs::filesystem_error("WindowsDir", dir, std::error_code(errno, std::generic_category()));
  if (!S_ISDIR(st.st_mode) || (::geteuid() != 0 && st.st_uid != ::geteuid()))
    throw fs::filesystem_error("WindowsDir", dir, std::make_error_code(std::errc::permission_denied));
  return dir;
}

std::string WindowName(HWND aHandle, const std::string& aClassName) {
  // Room for the 16 hex digits of a 64-bit handle and the terminating zero.
  char hex[24];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(aHandle));
  return std::string(hex) + "." + aClassName;
}

// Splits at the first dot, so a class name may hold dots itself: 4d2.T.Form gives the handle 0x4d2
// and the class T.Form. Capital hex digits are refused, as WindowName never writes them.
bool ParseWindowName(const char* aName, HWND& aHandle, std::string& aClassName) {
  const char* dot = std::strchr(aName, '.');
  if (!dot || dot == aName)
    return false;
  HWND value = 0;
  for (const char* p = aName; p < dot; ++p) {
    const char c = *p;
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else
      return false;
    // With one of the top four bits set, the next shift would push it out and give the handle of
    // another window.
    if (value >> 60)
      return false;
    value = value << 4 | static_cast<HWND>(digit);
  }
  aHandle = value;
  aClassName = dot + 1;
  // Zero stands for no window and HWND_BROADCAST for all of them, so neither can be the handle of
  // one.
  return value != 0 && value != HWND_BROADCAST;
}

// The address of a socket file. Paths longer than an address holds are
// reached through the folder's descriptor, which lives as long as this.
struct TAddress {
  sockaddr_un addr{};
  socklen_t length = 0;
  UniqueFd dirFd;
  std::string path;  // the real path

  bool Make(const fs::path& aDir, const std::string& aName) {
    path = (aDir / aName).string();
    std::string target = path;
    // Greater or equal, because the terminating zero needs a place as well: where sun_path has 108
    // bytes, 107 characters are the most that fit.
    if (target.size() >= sizeof addr.sun_path) {
      dirFd.Reset(::open(aDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!dirFd)
        return false;
      // The kernel follows this name when the address is used, so the TAddress must live until
      // bind or sendto has returned. A class name that is too long even for this short form still
      // fails.
      target = "/proc/self/fd/" + std::to_string(dirFd.Get()) + "/" + aName;
      if (target.size() >= sizeof addr.sun_path)
        return false;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, target.c_str(), target.size() + 1);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + target.size() + 1);
    return true;
  }
};

UniqueFd NewSocket() {
  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd)
    return fd;
  // Asks the kernel to attach the sender's process, user and group to what this socket receives.
  // Both receiving loops drop a datagram that comes without them.
  const int on = 1;
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  return fd;
}

// One received datagram with its sender.
struct TReceived {
  // Kept from call to call, so the large buffer is allocated once. The length of the current
  // datagram is in size, not in bytes.size().
  std::vector<std::uint8_t> bytes;
  std::size_t size = 0;
  bool truncated = false;
  bool credentials = false;
  ucred cred{};
  sockaddr_un from{};
  socklen_t fromLength = 0;
};

// Takes one datagram without waiting. False means that the queue is empty or the read failed, so
// callers loop until then.
bool Receive(int aFd, TReceived& aOut) {
  if (aOut.bytes.size() < kHeaderSize + kMaxCopyData)
    aOut.bytes.resize(kHeaderSize + kMaxCopyData);
  iovec iov{aOut.bytes.data(), aOut.bytes.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  msghdr msg{};
  msg.msg_name = &aOut.from;
  msg.msg_namelen = sizeof aOut.from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  // MSG_TRUNC makes the call return the datagram's real length even when the buffer was too small
  // for it.
  const ssize_t n = ::recvmsg(aFd, &msg, MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC);
  if (n < 0)
    return false;
  aOut.size = static_cast<std::size_t>(n);
  // For a cut datagram, size may be larger than the buffer. Callers must therefore test truncated
  // before they hand size to Decode.
  aOut.truncated = (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 || aOut.size > aOut.bytes.size();
  aOut.fromLength = msg.msg_namelen;
  // Reset for each datagram, or the credentials of the one before would vouch for this one.
  aOut.credentials = false;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
      std::memcpy(&aOut.cred, CMSG_DATA(c), sizeof(ucred));
      aOut.credentials = true;
    }
  return true;
}

std::atomic<std::uint32_t> gSequence{0};

} // namespace

// ----------------------------------------------------------------- windows

struct MessageWindow::State {
  // Shared by the window object and its thread. The thread holds a reference of its own, so the
  // state survives when a handler destroys its own window.
  HWND handle = 0;
  std::string className;
  std::uint32_t session = 0;
  Handler handler;
  UniqueFd socket;
  // Written to by the destructor to get the thread out of its poll, which has no time-out.
  UniqueFd wake;
  std::string path;
  std::thread thread;
  std::atomic<std::uint64_t> handled{0};

  void Run();
  // Called by Run for what comes through the socket and by SendTo when the window's own thread
  // sends to it, so a handler can be entered again while it is still running. A handler that
  // throws, or a window without one, answers 0 and is counted as well.
  std::intptr_t Dispatch(const WindowMessage& aMessage) {
    std::intptr_t result = 0;
    try {
      if (handler)
        result = handler(aMessage);
    } catch (...) {
      // A handler's failure is the handler's; the window goes on.
    }
    ++handled;
    return result;
  }
};

namespace {

// The windows of this process, for messages a window's thread sends to itself.
std::mutex& LocalLock() {
  static std::mutex lock;
  return lock;
}
// Weak references, so that this table does not keep the state of a closed window alive.
std::map<HWND, std::weak_ptr<MessageWindow::State>>& LocalWindows() {
  static std::map<HWND, std::weak_ptr<MessageWindow::State>> windows;
  return windows;
}

// Gives the window only to its own thread. Another thread of the same process gets null and goes
// through the socket, so the handler stays on one thread.
std::shared_ptr<MessageWindow::State> LocalWindowOnThisThread(HWND aHandle) {
  std::lock_guard guard(LocalLock());
  auto it = LocalWindows().find(aHandle);
  if (it == LocalWindows().end())
    return nullptr;
  auto state = it->second.lock();
  return state && state->thread.get_id() == std::this_thread::get_id() ? state : nullptr;
}

} // namespace

void MessageWindow::State::Run() {
  TReceived in;
  for (;;) {
    pollfd fds[2] = {{socket.Get(), POLLIN, 0}, {wake.Get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    // Looked at before the socket, so a window being closed starts no further round of messages.
    if (fds[1].revents)
      return;
    if (!(fds[0].revents & POLLIN))
      continue;
    while (Receive(socket.Get(), in)) {
      THeader header;
      // The order counts: the truncation test guards the buffer that Decode reads. Datagrams
      // without credentials, from another user, of a wrong form or for another window are dropped
      // without an answer.
      if (in.truncated || !in.credentials || !TrustedUid(in.cred.uid) ||
          !Decode(in.bytes.data(), in.size, header) || header.kind == kReply ||
          (header.target != handle && header.target != HWND_BROADCAST))
        continue;
      WindowMessage message;
      message.window = handle;
      message.message = header.message;
      message.wParam = header.wParam;
      message.lParam = header.lParam;
      message.copyDataId = header.dataId;
      message.copyData.assign(reinterpret_cast<const char*>(in.bytes.data()) + kHeaderSize, header.dataSize);
      message.sent = header.kind == kSend;
      message.sender = {in.cred.pid, in.cred.uid, in.cred.gid};
      // Runs on this thread before the next datagram is taken, so a slow handler delays the
      // messages behind it.
      const std::intptr_t result = Dispatch(message);
      // A post wants no answer, and a sender whose address is no more than the family has no name
      // to answer to.
      if (header.kind != kSend || in.fromLength <= sizeof(sa_family_t))
        continue;
      THeader reply;
      reply.kind = kReply;
      // The sequence number and the handle let the sender match this answer to its call and to the
      // window.
      reply.seq = header.seq;
      reply.message = header.message;
      reply.target = handle;
      reply.lParam = result;
      // Sent without waiting, so a sender that has gone away or does not read cannot hold up this
      // window. A reply lost that way shows up there as a time-out.
      const std::string bytes = Encode(reply, {});
      ::sendto(socket.Get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&in.from), in.fromLength);
    }
  }
}

MessageWindow::MessageWindow(std::string aClassName, Handler aHandler, std::uint32_t aSessionId)
    : fState(std::make_shared<State>()) {
  static std::atomic<std::uint32_t> counter{0};
  State& s = *fState;
  s.className = std::move(aClassName);
  s.session = aSessionId;
  s.handler = std::move(aHandler);
  // The process id sits above a 20-bit counter, so processes do not hand out each other's handles.
  // The first window of process 1234 (0x4d2) gets 0x4d200001. The id is widened before the shift,
  // as 32 bits would not hold larger ones.
  s.handle = static_cast<HWND>(::getpid()) << 20 | ((counter.fetch_add(1) + 1) & 0xFFFFF);
  const fs::path dir = WindowsDir(aSessionId, true);
  s.socket = NewSocket();
  s.wake.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!s.socket || !s.wake)
    throw std::system_error(errno, std::generic_category(), "MessageWindow");
  TAddress address;
  const std::string name = WindowName(s.handle, s.className);
  // A slash in the class name would make the socket's path lead into another folder.
  if (s.className.find('/') != std::string::npos || !address.Make(dir, name))
    throw std::system_error(std::make_error_code(std::errc::invalid_argument), "MessageWindow");
  ::unlink(address.path.c_str());  // a window of a process that had this pid before
  if (::bind(s.socket.Get(), reinterpret_cast<const sockaddr*>(&address.addr), address.length) != 0)
    throw std::system_error(errno, std::generic_category(), "MessageWindow: bind");
  s.path = address.path;
  {
    std::lock_guard guard(LocalLock());
    LocalWindows()[s.handle] = fState;
  }
  // Started after bind: datagrams may arrive from then on and wait in the socket's queue until the
  // thread polls. The copy of fState is the reference that keeps the state alive for the thread.
  s.thread = std::thread([state = fState] { state->Run(); });
}

// Takes the window out of the local table first, so that no new direct call finds it, then wakes
// the thread and waits for it. The handler may use its captured objects until that join returns.
MessageWindow::~MessageWindow() {
  State& s = *fState;
  {
    std::lock_guard guard(LocalLock());
    LocalWindows().erase(s.handle);
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(s.wake.Get(), &one, sizeof one);
  // A thread cannot join itself, so a window closed from its own handler lets the thread go; the
  // thread's reference keeps the state until Run returns.
  if (s.thread.joinable()) {
    // Closed from its own handler: the thread ends after this message.
    if (s.thread.get_id() == std::this_thread::get_id())
      s.thread.detach();
    else
      s.thread.join();
  }
  ::unlink(s.path.c_str());
}

HWND MessageWindow::Handle() const { return fState->handle; }
const std::string& MessageWindow::ClassName() const { return fState->className; }
std::uint32_t MessageWindow::SessionId() const { return fState->session; }
std::uint64_t MessageWindow::HandledCount() const { return fState->handled.load(); }

// --------------------------------------------------------------- messages

std::uint32_t RegisterWindowMessage(std::string_view aName, std::uint32_t aSessionId) {
  if (aName.empty() || aName.find_first_of("\r\n") != std::string_view::npos)
    return 0;
  std::string upper(aName);
  // Folds only the ASCII letters, whatever the locale, so processes with different locales agree
  // on the stored name. Other bytes stay as they are.
  for (char& c : upper)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  static std::mutex lock;
  // Ids found or given out by this process, for each session and name. An entry is never dropped,
  // so the table file is read at most once for a name that has an id.
  static std::map<std::pair<std::uint32_t, std::string>, std::uint32_t> known;
  // Held through the file work too: it makes the threads of this process take turns, as the file
  // lock does for processes.
  std::lock_guard guard(lock);
  const auto key = std::make_pair(aSessionId, upper);
  if (auto it = known.find(key); it != known.end())
    return it->second;

  fs::path file;
  try {
    file = EnsureSessionDir(aSessionId) / "messages";
  } catch (const fs::filesystem_error&) {
    return 0;
  }
  // The lock lasts from here until fd closes the file on return. Without it two processes could
  // both read the same highest id and give it to different names. O_NOFOLLOW refuses a symbolic
  // link in the file's place.
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd || ::flock(fd.Get(), LOCK_EX) != 0)
    return 0;
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd.Get(), buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  // One line per name: the id in hex, a blank, the name in capitals.
  std::uint32_t next = kFirstRegisteredMessage;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos)
      continue;
    // Text that is no hex number converts to 0, which is below the range, so such a line is
    // skipped.
    const std::uint32_t id = static_cast<std::uint32_t>(std::strtoul(line.substr(0, blank).c_str(), nullptr, 16));
    if (id < kFirstRegisteredMessage || id > kLastRegisteredMessage)
      continue;
    // One above the highest id seen, not the number of lines: with the first id and the one five
    // above it taken, the next is six above. Gaps are not filled.
    next = std::max(next, id + 1);
    // The name is everything after the first blank, so it may contain blanks itself.
    if (line.compare(blank + 1, std::string::npos, upper) == 0) {
      known[key] = id;
      return id;
    }
  }
  if (next > kLastRegisteredMessage)
    return 0;
  char head[16];
  std::snprintf(head, sizeof head, "%04X ", next);
  // When the file does not end with a line end, one is put in front, so the new entry does not run
  // into the last line.
  const std::string line = (!text.empty() && text.back() != '\n' ? "\n" : "") + std::string(head) + upper + "\n";
  if (::lseek(fd.Get(), 0, SEEK_END) < 0 ||
      ::write(fd.Get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    return 0;
  // Remembered only after the whole line was written, so a failed write leaves no id that other
  // processes could not find.
  known[key] = next;
  return next;
}

namespace {

// The file name is kept beside its parsed parts, so delivery goes to exactly the file that was
// listed.
struct TWindowEntry {
  HWND handle;
  std::string className;
  std::string name;
};

std::vector<TWindowEntry> ListWindows(std::uint32_t aSessionId) {
  std::vector<TWindowEntry> windows;
  const fs::path dir = WindowsDir(aSessionId, false);
  DIR* d = ::opendir(dir.c_str());
  // A session that never had a window has no folder, which counts as an empty list.
  if (!d)
    return windows;
  while (dirent* entry = ::readdir(d)) {
    if (entry->d_name[0] == '.')
      continue;
    // Some file systems do not report the type of an entry. Those entries are let through, and the
    // form of the name decides.
    if (entry->d_type != DT_SOCK && entry->d_type != DT_UNKNOWN)
      continue;
    TWindowEntry window;
    if (ParseWindowName(entry->d_name, window.handle, window.className)) {
      window.name = entry->d_name;
      windows.push_back(std::move(window));
    }
  }
  ::closedir(d);
  return windows;
}

// Sends one datagram from aSocket to a window. A socket file that nobody
// listens on any more is the leftover of a process that died: removed.
bool Deliver(int aSocket, const fs::path& aDir, const std::string& aName, const std::string& aBytes) {
  TAddress address;
  if (!address.Make(aDir, aName))
    return false;
  if (::sendto(aSocket, aBytes.data(), aBytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address.addr),
               address.length) == static_cast<ssize_t>(aBytes.size()))
    return true;
  if (errno == ECONNREFUSED) {
    struct stat st {};
    // Removes only a socket that belongs to this user. When root sends, another user's leftover
    // therefore stays where it is.
    if (::lstat(address.path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid())
      ::unlink(address.path.c_str());
  }
  return false;
}

// anyTaken means that a datagram was delivered or a handler was called directly. first is the
// first answer that came, and 0 when there was none.
struct TSendResult {
  bool allAnswered = false;
  bool anyTaken = false;
  std::intptr_t first = 0;
};

// The common path of posts, sends and copy-data. It lists the targets once, so a window opened
// later is not reached, delivers to each of them and, for a send only, waits for the answers.
TSendResult SendTo(HWND aWindow, std::uint8_t aKind, std::uint32_t aMessage, std::uint64_t aWParam,
                   std::int64_t aLParam, std::uint64_t aDataId, std::string_view aData, std::uint32_t aTimeoutMs,
                   std::uint32_t aSessionId) {
  TSendResult result;
  std::vector<TWindowEntry> targets;
  for (TWindowEntry& window : ListWindows(aSessionId))
    if (aWindow == HWND_BROADCAST || window.handle == aWindow)
      targets.push_back(std::move(window));

  // The message as a window of the calling thread gets it, without a datagram. Sender and kind are
  // filled in by hand, to match what Run takes from the socket.
  WindowMessage direct;
  direct.message = aMessage;
  direct.wParam = aWParam;
  direct.lParam = aLParam;
  direct.copyDataId = aDataId;
  direct.copyData.assign(aData);
  direct.sent = aKind == kSend;
  direct.sender = {::getpid(), ::geteuid(), ::getegid()};

  UniqueFd socket = NewSocket();
  if (!socket)
    return result;
  // An address of its own (in the abstract namespace), for the answers.
  sockaddr_un self{};
  self.sun_family = AF_UNIX;
  // Binding with a length of just the family makes Linux choose a free abstract name, so no file
  // is left to clean up.
  if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&self), sizeof(sa_family_t)) != 0)
    return result;

  THeader header;
  header.kind = aKind;
  header.seq = gSequence.fetch_add(1) + 1;
  header.message = aMessage;
  header.target = aWindow;
  header.wParam = aWParam;
  header.lParam = aLParam;
  header.dataId = aDataId;
  const fs::path dir = WindowsDir(aSessionId, false);
  std::set<HWND> waiting;
  bool haveFirst = false;
  for (const TWindowEntry& window : targets) {
    // This thread is inside the window's own handler and cannot read its socket meanwhile, so the
    // handler is called directly and its answer counted at once.
    if (auto local = LocalWindowOnThisThread(window.handle)) {
      direct.window = window.handle;
      const std::intptr_t answer = local->Dispatch(direct);
      result.anyTaken = true;
      if (!haveFirst) {
        result.first = answer;
        haveFirst = true;
      }
      continue;
    }
    header.target = window.handle;
    if (Deliver(socket.Get(), dir, window.name, Encode(header, aData))) {
      result.anyTaken = true;
      // Only windows that took the datagram are waited for. With three targets, one of them the
      // leftover of a dead process, two answers complete the call.
      waiting.insert(window.handle);
    }
  }
  if (aKind != kSend) {
    result.allAnswered = result.anyTaken;
    return result;
  }

  // One deadline for all windows together: a broadcast to ten windows with 1000 ms waits about one
  // second for answers, not ten.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
  TReceived in;
  while (!waiting.empty()) {
    // Rounded up: a wait cut to whole milliseconds downwards would give up
    // before the time-out has passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // With 0.3 ms to go, left is 1 and the loop polls once more; it reaches 0 only when the
    // deadline has come.
    if (left <= 0)
      break;
    pollfd pfd{socket.Get(), POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR)
      break;
    // After an interruption or an expired poll, the time left is worked out anew at the top of the
    // loop.
    if (ready <= 0)
      continue;
    while (Receive(socket.Get(), in)) {
      THeader reply;
      // The erase comes last because it changes the set: only a reply that passed the other tests
      // may tick off its window. It gives 0 for a window that has answered already or was never
      // asked, so a second answer is dropped.
      if (in.truncated || !in.credentials || !TrustedUid(in.cred.uid) ||
          !Decode(in.bytes.data(), in.size, reply) || reply.kind != kReply || reply.seq != header.seq ||
          waiting.erase(reply.target) == 0)
        continue;
      if (!haveFirst) {
        result.first = reply.lParam;
        haveFirst = true;
      }
    }
  }
  // With no target reached, nothing is being waited for either, so anyTaken keeps that case from
  // counting as answered.
  result.allAnswered = result.anyTaken && waiting.empty();
  return result;
}

} // namespace

std::vector<HWND> EnumWindows(std::uint32_t aSessionId) {
  std::vector<HWND> handles;
  for (const TWindowEntry& window : ListWindows(aSessionId))
    handles.push_back(window.handle);
  return handles;
}

// Takes the first match in the order the folder is read, which is not sorted, so among several
// windows of a class it may be any of them. Upper and lower case must match.
HWND FindWindow(std::string_view aClassName, std::uint32_t aSessionId) {
  for (const TWindowEntry& window : ListWindows(aSessionId))
    if (window.className == aClassName)
      return window.handle;
  return 0;
}

std::vector<HWND> FindWindows(std::string_view aClassName, std::uint32_t aSessionId) {
  std::vector<HWND> handles;
  for (const TWindowEntry& window : ListWindows(aSessionId))
    if (window.className == aClassName)
      handles.push_back(window.handle);
  return handles;
}

// True says that at least one window took the message, not that its handler has finished with it.
bool PostMessage(HWND aWindow, std::uint32_t aMessage, std::uint64_t aWParam, std::int64_t aLParam,
                 std::uint32_t aSessionId) {
  return SendTo(aWindow, kPost, aMessage, aWParam, aLParam, 0, {}, 0, aSessionId).anyTaken;
}

bool SendMessageTimeout(HWND aWindow, std::uint32_t aMessage, std::uint64_t aWParam, std::int64_t aLParam,
                        std::uint32_t /*aFlags*/, std::uint32_t aTimeoutMs, std::intptr_t* aResult,
                        std::uint32_t aSessionId) {
  // The result is stored even when the call gives false: after a broadcast that timed out it holds
  // the first answer, and 0 if none came.
  const TSendResult sent = SendTo(aWindow, kSend, aMessage, aWParam, aLParam, 0, {}, aTimeoutMs, aSessionId);
  if (aResult)
    *aResult = sent.first;
  return sent.allAnswered;
}

bool SendCopyData(HWND aWindow, HWND aSender, std::uint64_t aDataId, std::string_view aData, std::uint32_t aTimeoutMs,
                  std::intptr_t* aResult, std::uint32_t aSessionId) {
  // A receiver would drop larger data without answering, so this is refused here at once. The
  // sending window's handle travels as wParam.
  if (aData.size() > kMaxCopyData)
    return false;
  const TSendResult sent = SendTo(aWindow, kSend, WM_COPYDATA, aSender, 0, aDataId, aData, aTimeoutMs, aSessionId);
  if (aResult)
    *aResult = sent.first;
  return sent.allAnswered;
}

} // namespace qv::platform
