/*
 * Carries whole messages between local processes over Unix stream sockets and reports failures as
 * Windows-style pipe error codes. Each message travels as a 4-byte little-endian length followed
 * by its bytes. A listener claims a name through a lock file, binds the socket and hands out a
 * connection for a client it accepts; the client side connects to the same path. Both ends then
 * run the same connection code: Receive and Send do not wait for the socket and report
 * kPipeIoPending, while ReadMessage and WriteMessage wrap them in poll loops with a deadline. A
 * listener and its connections share a table of open connections per user.
 */
#include "platform/pipe.h"

#include "platform/byteorder.h"

#include "platform/paths.h"
#include "platform/unique_fd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <new>
#include <poll.h>
#include <sstream>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace qv::platform {

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::size_t kFrameHeader = 4;
constexpr const char* kLockSuffix = ".lock";

std::uint32_t ErrnoToPipeError(int e) {
  switch (e) {
    case ENOENT:
    case ECONNREFUSED:
      return kPipeFileNotFound;
    case EACCES:
    case EPERM:
      return kPipeAccessDenied;
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
    case ESHUTDOWN:
      return kPipeBrokenPipe;
    case ETIMEDOUT:
      return kPipeSemTimeout;
    case ENAMETOOLONG:
      return kPipeInvalidName;
    default:
      return kPipeGenFailure;
  }
}

// Milliseconds left for poll (-1 = no limit), 0 once the deadline passed.
int PollTimeout(std::uint32_t aTimeoutMs, Clock::time_point aDeadline) {
  if (aTimeoutMs == kInfinite)
    return -1;
  // Rounded up, so that a remaining 0.3 ms polls for 1 ms instead of reading as an expired
  // deadline; the cap keeps the value within an int.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(aDeadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
}

// For kInfinite the result is just the current time and means nothing: PollTimeout looks at the
// time-out before it looks at the deadline.
Clock::time_point Deadline(std::uint32_t aTimeoutMs) {
  return Clock::now() + std::chrono::milliseconds(aTimeoutMs == kInfinite ? 0 : aTimeoutMs);
}

bool FillAddress(const fs::path& aPath, sockaddr_un& aAddr) {
  std::memset(&aAddr, 0, sizeof aAddr);
  aAddr.sun_family = AF_UNIX;
  const std::string& native = aPath.native();
  // The path must fit with its closing zero: with Linux's 108-byte sun_path, 107 characters are
  // the limit. Cutting a longer one would address another socket.
  if (native.size() >= sizeof aAddr.sun_path)
    return false;
  std::memcpy(aAddr.sun_path, native.c_str(), native.size() + 1);
  return true;
}

fs::path PipeDir() { return RuntimeDir() / "pipe"; }

// True when a socket bound to aPath is listening, as the kernel's table of
// Unix sockets says; asking does not disturb the server. Without that table
// an existing socket file has to do.
bool ServerListening(const fs::path& aPath) {
  std::ifstream table("/proc/net/unix");
  if (!table) {
    struct stat st {};
    return ::stat(aPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  }
  constexpr unsigned long kAcceptConnections = 0x10000;  // __SO_ACCEPTCON
  std::string line;
  std::getline(table, line);  // column titles
  while (std::getline(table, line)) {
    std::istringstream in(line);
    std::string slot, refs, protocol, flags, type, state, inode;
    if (!(in >> slot >> refs >> protocol >> flags >> type >> state >> inode))
      continue;
    // The path is the rest of the line, spaces included, and is empty for an unbound socket. The
    // kernel lists the text given to bind, so the comparison works only while server and client
    // build the path the same way.
    std::string path;
    std::getline(in >> std::ws, path);
    // Sockets that a server has accepted carry the same path, so the flag must be tested as well:
    // 00010000 is a listener, 00000000 is not.
    if (path == aPath.native() && (std::strtoul(flags.c_str(), nullptr, 16) & kAcceptConnections))
      return true;
  }
  return false;
}



} // namespace

std::string PipeErrorText(std::uint32_t aError) {
  switch (aError) {
    case kPipeSuccess: return "The operation completed successfully.";
    case kPipeFileNotFound: return "The system cannot find the file specified.";
    case kPipeAccessDenied: return "Access is denied.";
    case kPipeNotEnoughMemory: return "Not enough memory resources are available to process this command.";
    case kPipeInvalidData: return "The data is invalid.";
    case kPipeGenFailure: return "A device attached to the system is not functioning.";
    case kPipeBrokenPipe: return "The pipe has been ended.";
    case kPipeSemTimeout: return "The semaphore timeout period has expired.";
    case kPipeInvalidName: return "The filename, directory name, or volume label syntax is incorrect.";
    case kPipeBusy: return "All pipe instances are busy.";
    case kPipeNotConnected: return "No process is on the other end of the pipe.";
    case kPipeOperationAborted:
      return "The I/O operation has been aborted because of either a thread exit or an application request.";
    case kPipeIoPending: return "Overlapped I/O operation is in progress.";
    default: return "Unknown error " + std::to_string(aError) + ".";
  }
}

bool IsValidPipeName(const std::string& aName) {
  if (aName.empty() || aName == "." || aName == ".." || aName.find_first_of("/\\") != std::string::npos ||
      aName.find('\0') != std::string::npos)
    return false;
  // A pipe called "a.lock" would claim the file that serves as the lock of pipe "a" when locks lie
  // beside the sockets.
  const std::string suffix = kLockSuffix;
  if (aName.size() >= suffix.size() && aName.compare(aName.size() - suffix.size(), suffix.size(), suffix) == 0)
    return false;
  return aName.size() < sizeof(sockaddr_un{}.sun_path);
}

fs::path PipePath(const std::string& aName) { return RuntimeSubDir("pipe") / aName; }

// ---------------------------------------------------------------------------
// PipeConnection

namespace {

// Small messages arrive with one system call through this buffer; the bulk
// of a larger one goes straight into its own block.
constexpr std::size_t kStageSize = 512;

// Open connections per user, shared by a listener and what it accepted.
struct UserTable {
  std::mutex lock;
  std::unordered_map<uid_t, std::uint32_t> open;
};

// A block for an incoming message; when memory is short, the system gets a
// second before the connection fails for it.
std::unique_ptr<std::uint8_t[]> AllocateBlock(std::size_t aSize) {
  // Eleven tries with ten pauses of 100 ms make up the second; the calling thread sleeps through
  // it. The block is left uninitialised because received bytes fill it entirely before it is
  // handed out.
  for (int attempt = 0;; ++attempt) {
    try {
      return std::make_unique_for_overwrite<std::uint8_t[]>(aSize);
    } catch (const std::bad_alloc&) {
      if (attempt >= 10)
        return nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

} // namespace

struct PipeConnection::Impl {
  UniqueFd sock;
  std::string name;
  PeerCredentials peer;
  std::atomic<std::uint32_t> maxMessage{kDefaultMaxPipeMessage};
  std::atomic<std::uint32_t> messageTimeOut{kDefaultPipeMessageTimeOut};
  std::atomic<bool> closed{false};
  std::shared_ptr<UserTable> users;  // set when a listener counts this connection
  uid_t countedUser = 0;             // ... under this user

  // Receiving, on the owner's thread.
  std::uint8_t stage[kStageSize];
  // The bytes from stageBegin up to stageEnd are received but not yet used; they come before
  // whatever the socket still has and must be used first.
  std::size_t stageBegin = 0;
  std::size_t stageEnd = 0;
  bool mayBeMore = true;  // the last recv filled the stage: the socket may hold more
  std::uint8_t header[kFrameHeader]{};
  std::size_t headerGot = 0;
  bool inMessage = false;
  std::size_t messageSize = 0;
  std::size_t messageGot = 0;
  std::unique_ptr<std::uint8_t[]> block;
  PipeClock::time_point deadline = PipeClock::time_point::max();
  std::uint32_t readFailure = kPipeSuccess;

  // Sending, by one sender at a time.
  const std::uint8_t* sendData = nullptr;
  std::size_t sendSize = 0;
  std::size_t sent = 0;  // frame header included
  std::uint8_t sendHeader[kFrameHeader]{};
  std::atomic<bool> sendPending{false};
  std::uint32_t sendFailure = kPipeSuccess;

  ~Impl() { Close(); }

  // Ends the connection for both ends; the descriptor stays open (and so
  // cannot be handed to another file) until the object goes.
  void Close() {
    // The exchange lets just one caller through, so the user's count is given back once however
    // often Close runs, the destructor's call included.
    if (closed.exchange(true))
      return;
    if (sock)
      ::shutdown(sock.Get(), SHUT_RDWR);
    if (users) {
      std::lock_guard guard(users->lock);
      auto it = users->open.find(countedUser);
      if (it != users->open.end() && --it->second == 0)
        users->open.erase(it);
    }
  }

  // The incoming stream is lost (the peer closed, broke the framing or was
  // too slow): the connection ends for both ends.
  std::uint32_t FailRead(std::uint32_t aError) {
    // Receive checks readFailure before closed, so later calls repeat this cause instead of
    // kPipeNotConnected.
    readFailure = aError;
    block.reset();
    Close();
    return aError;
  }

  // Not a whole message yet: the time a begun message may still take.
  std::uint32_t Pending() {
    // An idle connection between messages is not timed. The deadline is set once per message and
    // not moved by further bytes: with a limit of 5000 ms and the first incomplete read at 1000,
    // bytes arriving at 5900 leave it at 6000, so a sender that trickles bytes still runs out of
    // time.
    if (headerGot > 0 || inMessage) {
      const std::uint32_t limit = messageTimeOut.load();
      if (limit != kInfinite) {
        const auto now = PipeClock::now();
        if (deadline == PipeClock::time_point::max())
          deadline = now + std::chrono::milliseconds(limit);
        else if (now >= deadline)
          return FailRead(kPipeSemTimeout);
      }
    }
    return kPipeIoPending;
  }

  // Reads into aBuffer without waiting: bytes read, 0 when nothing was
  // there, -1 when receiving failed (readFailure says why).
  ssize_t RecvSome(void* aBuffer, std::size_t aSize) {
    for (;;) {
      const ssize_t n = ::recv(sock.Get(), aBuffer, aSize, MSG_DONTWAIT);
      if (n > 0)
        return n;
      // On a stream socket 0 bytes mean the end, given that aSize is not 0: the callers here ask
      // for at least kStageSize bytes. A local Close ends up here too, because shutdown makes recv
      // return 0.
      if (n == 0) {
        FailRead(kPipeBrokenPipe);
        return -1;
      }
      if (errno == EINTR)
        continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        return 0;
      FailRead(ErrnoToPipeError(errno));
      return -1;
    }
  }

  // Works as a resumable state machine: header, then body, then delivery, with all progress kept
  // in the fields, so a call that returned kPipeIoPending is continued by the next one. At most
  // one message is delivered per call; bytes of a following message stay in the stage. For
  // example, frames of 4 + 10 and 4 + 20 bytes arriving together fill 38 bytes of the stage: the
  // first call uses 14, the second takes the other 24 without a system call.
  std::uint32_t Receive(PipeMessage& aMessage, bool aPolled) {
    if (readFailure != kPipeSuccess)
      return readFailure;
    if (closed.load())
      return kPipeNotConnected;
    if (aPolled)
      mayBeMore = true;
    for (;;) {
      if (!inMessage) {
        while (headerGot < kFrameHeader && stageBegin < stageEnd)
          header[headerGot++] = stage[stageBegin++];
        if (headerGot == kFrameHeader) {
          messageSize = GetLE32(header);
          // Checked before anything is allocated, as the length comes from the peer. After a
          // refused length the stream has no known message boundary any more, so the connection
          // ends.
          if (messageSize > maxMessage.load())
            return FailRead(kPipeInvalidData);
          // An empty message has no block: it is delivered with null data and size 0.
          if (messageSize > 0) {
            block = AllocateBlock(messageSize);
            if (!block)
              return FailRead(kPipeNotEnoughMemory);
          }
          messageGot = 0;
          inMessage = true;
        }
      }
      if (inMessage) {
        const std::size_t take = std::min(stageEnd - stageBegin, messageSize - messageGot);
        if (take > 0) {
          std::memcpy(block.get() + messageGot, stage + stageBegin, take);
          stageBegin += take;
          messageGot += take;
        }
        // The bulk of a large message goes straight into its block.
        while (messageGot < messageSize && messageSize - messageGot >= kStageSize && mayBeMore) {
          // The stage is empty whenever this is reached, so the order of the bytes holds, and no
          // more than this message is asked for. With a message of 2000 bytes, a full stage gives
          // 4 header and 508 body bytes, and this read asks for the other 1492. A rest below 512
          // goes through the stage, where the start of the next message can come along in the same
          // call.
          const std::size_t want = messageSize - messageGot;
          const ssize_t n = RecvSome(block.get() + messageGot, want);
          if (n < 0)
            return readFailure;
          messageGot += static_cast<std::size_t>(n);
          mayBeMore = static_cast<std::size_t>(n) == want;
        }
        if (messageGot == messageSize) {
          aMessage.data = std::move(block);
          aMessage.size = messageSize;
          inMessage = false;
          headerGot = 0;
          deadline = PipeClock::time_point::max();
          return kPipeSuccess;
        }
      }
      if (stageBegin < stageEnd)
        continue;
      if (!mayBeMore)
        return Pending();
      const ssize_t n = RecvSome(stage, kStageSize);
      if (n < 0)
        return readFailure;
      stageBegin = 0;
      stageEnd = static_cast<std::size_t>(n);
      mayBeMore = stageEnd == kStageSize;
      if (n == 0)
        return Pending();
    }
  }

  // Sends what is left of the current frame, header and data in one call where possible, and can
  // be entered again at any value of sent. With 10 data bytes, sent = 2 leaves 2 header bytes and
  // all the data, while sent = 6 leaves the data from offset 2. A message of size 0 is a bare
  // header.
  std::uint32_t PushSend() {
    while (sent < kFrameHeader + sendSize) {
      iovec iov[2];
      int count = 0;
      if (sent < kFrameHeader)
        iov[count++] = {sendHeader + sent, kFrameHeader - sent};
      const std::size_t dataSent = sent > kFrameHeader ? sent - kFrameHeader : 0;
      if (dataSent < sendSize)
        iov[count++] = {const_cast<std::uint8_t*>(sendData) + dataSent, sendSize - dataSent};
      msghdr msg{};
      msg.msg_iov = iov;
      msg.msg_iovlen = static_cast<std::size_t>(count);
      // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE, which by
      // default ends the process. MSG_DONTWAIT is needed because PipeConnect creates its socket
      // blocking.
      const ssize_t n = ::sendmsg(sock.Get(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        sendPending.store(true, std::memory_order_release);
        return kPipeIoPending;
      }
      sendPending.store(false, std::memory_order_release);
      // A failure after a local Close is reported as not connected; otherwise errno decides, with
      // 0 bytes sent counting as a broken pipe.
      sendFailure = closed.load() ? kPipeNotConnected : ErrnoToPipeError(n < 0 ? errno : EPIPE);
      return sendFailure;
    }
    sendPending.store(false, std::memory_order_release);
    sendData = nullptr;
    return kPipeSuccess;
  }
};

PipeConnection::PipeConnection(std::unique_ptr<Impl> aImpl) : fImpl(std::move(aImpl)) {}

PipeConnection::~PipeConnection() = default;

bool PipeConnection::Connected() const { return !fImpl->closed.load(); }
const PeerCredentials& PipeConnection::Peer() const { return fImpl->peer; }
const std::string& PipeConnection::Name() const { return fImpl->name; }
int PipeConnection::Fd() const { return fImpl->closed.load() ? -1 : fImpl->sock.Get(); }

void PipeConnection::SetMaxMessageSize(std::uint32_t aBytes) { fImpl->maxMessage = aBytes; }
std::uint32_t PipeConnection::MaxMessageSize() const { return fImpl->maxMessage; }
void PipeConnection::SetMessageTimeOut(std::uint32_t aMs) { fImpl->messageTimeOut = aMs; }

std::uint32_t PipeConnection::Receive(PipeMessage& aMessage, bool aPolled) {
  return fImpl->Receive(aMessage, aPolled);
}

// Whoever polls on its own must call Receive again at this time even without new data, because an
// overdue message is noticed only inside that call.
PipeClock::time_point PipeConnection::ReceiveDeadline() const { return fImpl->deadline; }

// The data is not copied: after kPipeIoPending, aData must stay valid and unchanged until
// ContinueSend reports something else. After a failed send no further one starts, since part of a
// frame may already be out.
std::uint32_t PipeConnection::Send(const void* aData, std::size_t aSize) {
  Impl& d = *fImpl;
  if (d.closed.load())
    return kPipeNotConnected;
  if (d.sendFailure != kPipeSuccess)
    return d.sendFailure;
  if (d.sendPending.load(std::memory_order_acquire))
    return kPipeBusy;  // one message at a time
  if (aSize > 0xFFFFFFFFu || (aData == nullptr && aSize > 0))
    return kPipeInvalidData;
  d.sendData = static_cast<const std::uint8_t*>(aData);
  d.sendSize = aSize;
  d.sent = 0;
  PutLE32(d.sendHeader, static_cast<std::uint32_t>(aSize));
  return d.PushSend();
}

std::uint32_t PipeConnection::ContinueSend() {
  Impl& d = *fImpl;
  if (d.sendFailure != kPipeSuccess)
    return d.sendFailure;
  if (!d.sendPending.load(std::memory_order_acquire))
    return kPipeSuccess;
  if (d.closed.load()) {
    d.sendPending = false;
    return d.sendFailure = kPipeNotConnected;
  }
  return d.PushSend();
}

bool PipeConnection::SendPending() const { return fImpl->sendPending.load(std::memory_order_acquire); }

namespace {

// Waits until aFd is ready for aEvents, at most until aDeadline (and, when
// given, aAlso); false when the time ran out.
bool WaitReady(int aFd, short aEvents, std::uint32_t aTimeoutMs, Clock::time_point aDeadline,
               Clock::time_point aAlso = Clock::time_point::max()) {
  for (;;) {
    int wait = PollTimeout(aTimeoutMs, aDeadline);
    if (aAlso != Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(aAlso - Clock::now()).count();
      const int also = left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
      wait = wait < 0 ? also : std::min(wait, also);
    }
    pollfd p{aFd, aEvents, 0};
    const int n = ::poll(&p, 1, wait);
    if (n > 0)
      return true;
    if (n < 0 && errno == EINTR)
      continue;
    // A poll error counts as ready, so that the following send or receive finds and reports the
    // cause.
    return n < 0 || wait != 0 ? n != 0 : false;
  }
}

} // namespace

bool PipeConnection::WriteMessage(const void* aData, std::size_t aSize, std::uint32_t aTimeoutMs,
                                  std::uint32_t& aError) {
  const auto deadline = Deadline(aTimeoutMs);
  aError = Send(aData, aSize);
  while (aError == kPipeIoPending) {
    // Polls the raw descriptor: Fd() turns to -1 once closed and poll would ignore it, whereas a
    // shut-down socket wakes at once.
    if (!WaitReady(fImpl->sock.Get(), POLLOUT, aTimeoutMs, deadline)) {
      // Half a message must not pass for a whole one.
      Disconnect();
      aError = kPipeSemTimeout;
      return false;
    }
    aError = ContinueSend();
  }
  return aError == kPipeSuccess;
}

bool PipeConnection::ReadMessage(std::vector<std::uint8_t>& aMessage, std::uint32_t aTimeoutMs,
                                 std::uint32_t& aError) {
  const auto deadline = Deadline(aTimeoutMs);
  PipeMessage message;
  aError = Receive(message);
  while (aError == kPipeIoPending) {
    // WaitReady may also stop at the message's own deadline. Only when the caller's time is up is
    // kPipeSemTimeout returned here, with the connection and the partial message kept for a later
    // call; otherwise Receive runs again and ends the connection if the message is overdue.
    if (!WaitReady(fImpl->sock.Get(), POLLIN, aTimeoutMs, deadline, ReceiveDeadline()) &&
        PollTimeout(aTimeoutMs, deadline) == 0) {
      aError = kPipeSemTimeout;
      return false;
    }
    aError = Receive(message);
  }
  if (aError != kPipeSuccess)
    return false;
  aMessage.assign(message.data.get(), message.data.get() + message.size);
  return true;
}

void PipeConnection::Disconnect() { fImpl->Close(); }

std::unique_ptr<PipeConnection> PipeConnection::Adopt(int aFd, const std::string& aName,
                                                      std::uint32_t aMaxMessage, std::uint32_t& aError) {
  // Takes over aFd at once, so the caller's descriptor is closed on failure too.
  UniqueFd sock(aFd);
  std::unique_ptr<Impl> impl;
  try {
    impl = std::make_unique<Impl>();
    impl->peer = GetPeerCredentials(sock.Get()).value_or(PeerCredentials{});
    impl->name = aName;
  } catch (const std::bad_alloc&) {
    aError = kPipeNotEnoughMemory;
    return nullptr;
  }
  impl->sock = std::move(sock);
  impl->maxMessage = aMaxMessage;
  aError = kPipeSuccess;
  return std::unique_ptr<PipeConnection>(new PipeConnection(std::move(impl)));
}

// ---------------------------------------------------------------------------
// PipeListener

struct PipeListener::Impl {
  std::string name;
  fs::path path;
  UniqueFd lockFile;  // flock held while this listener lives
  UniqueFd sock;
  // Given up for a moment when the process runs out of descriptors, so that
  // the client waiting then can be taken and turned away instead of keeping
  // the listening socket readable for ever.
  UniqueFd reserve;
  std::atomic<std::uint32_t> maxMessage{kDefaultMaxPipeMessage};
  std::atomic<std::uint32_t> messageTimeOut{kDefaultPipeMessageTimeOut};
  std::atomic<std::uint32_t> maxPerUser{0};
  std::shared_ptr<UserTable> users = std::make_shared<UserTable>();

  void OpenReserve() { reserve = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }
};

PipeListener::PipeListener(std::unique_ptr<Impl> aImpl) : fImpl(std::move(aImpl)) {}

// Only the socket file goes; the lock file stays. If it were removed, one process could hold the
// old file's lock while another locks a new file of the same name.
PipeListener::~PipeListener() {
  // The lock is still held, so the file is ours to remove.
  ::unlink(fImpl->path.c_str());
}

// The order is fixed: take the lock, remove a stale socket, bind, open the permissions, then
// listen. Unlinking without holding the lock could take the name away from a running server.
std::unique_ptr<PipeListener> PipeListener::Create(const std::string& aName, std::uint32_t& aError) {
  if (!IsValidPipeName(aName)) {
    aError = kPipeInvalidName;
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->name = aName;
  try {
    impl->path = PipePath(aName);
  } catch (const fs::filesystem_error& e) {
    aError = ErrnoToPipeError(e.code().value());
    return nullptr;
  }
  sockaddr_un addr{};
  if (!FillAddress(impl->path, addr)) {
    aError = kPipeInvalidName;
    return nullptr;
  }
  // Binding over an existing path is only safe while nobody else can: the
  // lock decides who owns the name, the socket file itself may be stale.
  // The service's user keeps its locks where no other user can make or hold
  // them (another user's socket on the name it simply replaces); other users
  // lock beside the socket.
  fs::path lockPath = impl->path;
  lockPath += kLockSuffix;
  try {
    // When the private folder is refused, the call throws before the assignment, so lockPath still
    // names the file beside the socket for the handler. A refusal by OpenOwnLockFile does not
    // throw and ends Create below.
    lockPath = PrivateRuntimeSubDir("pipe") / lockPath.filename();
    impl->lockFile = UniqueFd(OpenOwnLockFile(lockPath));
  } catch (const fs::filesystem_error&) {
    impl->lockFile = UniqueFd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  }
  if (!impl->lockFile) {
    aError = ErrnoToPipeError(errno);
    return nullptr;
  }
  // The kernel drops the lock with its last descriptor, so a crashed server leaves a stale socket
  // file but no lock. A name held by a living listener fails at once as access denied.
  while (::flock(impl->lockFile.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR)
      continue;
    aError = errno == EWOULDBLOCK ? kPipeAccessDenied : ErrnoToPipeError(errno);
    return nullptr;
  }
  if (::unlink(impl->path.c_str()) != 0 && errno != ENOENT) {
    aError = ErrnoToPipeError(errno);
    return nullptr;
  }
  impl->sock = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!impl->sock || ::bind(impl->sock.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    aError = ErrnoToPipeError(errno);
    return nullptr;
  }
  // Every local user may connect, as the pipe's open access list allows.
  if (::chmod(impl->path.c_str(), 0666) != 0 || ::listen(impl->sock.Get(), SOMAXCONN) != 0) {
    // errno is read before unlink can change it. No PipeListener exists yet whose destructor would
    // remove the file.
    aError = ErrnoToPipeError(errno);
    ::unlink(impl->path.c_str());
    return nullptr;
  }
  impl->OpenReserve();
  aError = kPipeSuccess;
  return std::unique_ptr<PipeListener>(new PipeListener(std::move(impl)));
}

const std::string& PipeListener::Name() const { return fImpl->name; }
int PipeListener::Fd() const { return fImpl->sock.Get(); }
void PipeListener::SetMaxMessageSize(std::uint32_t aBytes) { fImpl->maxMessage = aBytes; }
void PipeListener::SetMessageTimeOut(std::uint32_t aMs) { fImpl->messageTimeOut = aMs; }
void PipeListener::SetMaxConnectionsPerUser(std::uint32_t aCount) { fImpl->maxPerUser = aCount; }

std::uint32_t PipeListener::ConnectionsOf(uid_t aUser) const {
  std::lock_guard guard(fImpl->users->lock);
  auto it = fImpl->users->open.find(aUser);
  return it == fImpl->users->open.end() ? 0 : it->second;
}

// Each pass waits for the cancel event, the socket or the deadline. A client that is turned away
// makes the call return with an error while the listener stays usable, so kPipeBusy is no reason
// to stop accepting.
std::unique_ptr<PipeConnection> PipeListener::Accept(Event* aCancel, std::uint32_t aTimeoutMs,
                                                     std::uint32_t& aError, PeerCredentials* aPeer) {
  Impl& d = *fImpl;
  const auto deadline = Deadline(aTimeoutMs);
  for (;;) {
    pollfd listening{d.sock.Get(), POLLIN, 0};
    Event* cancel[1] = {aCancel};
    const WaitAnyResult woke = WaitForAnyOrFd(std::span<Event* const>(cancel, aCancel ? 1 : 0),
                                              std::span<pollfd>(&listening, 1),
                                              static_cast<std::uint32_t>(PollTimeout(aTimeoutMs, deadline)));
    if (woke.result == WaitResult::Failed) {
      aError = kPipeGenFailure;
      return nullptr;
    }
    if (woke.result == WaitResult::Signaled && aCancel && woke.index == 0) {
      aError = kPipeOperationAborted;
      return nullptr;
    }
    if (woke.result == WaitResult::Signaled) {
      UniqueFd client(::accept4(d.sock.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!client) {
        const int e = errno;
        if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
          // Out of descriptors or memory: this client is turned away, the
          // listener goes on.
          if (d.reserve) {
            // Closing the reserve frees one descriptor, the waiting client takes it and is closed,
            // and only then is there room to open the reserve again, so the order matters.
            d.reserve.Reset();
            UniqueFd dropped(::accept4(d.sock.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            dropped.Reset();
            d.OpenReserve();
          }
          aError = kPipeGenFailure;
          return nullptr;
        }
        // A client that gave up before it was taken is no failure of the server.
        if (e != EAGAIN && e != EWOULDBLOCK && e != EINTR && e != ECONNABORTED) {
          aError = ErrnoToPipeError(e);
          return nullptr;
        }
      } else {
        // The user is known before anything is made for the client: one
        // that has all its connections already is turned away at once.
        ucred cred{};
        socklen_t len = sizeof cred;
        const uid_t user = ::getsockopt(client.Get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
                                   len == sizeof cred
                               ? cred.uid
                               : static_cast<uid_t>(-1);
        if (aPeer) {
          *aPeer = PeerCredentials{};
          aPeer->uid = user;
          aPeer->pid = cred.pid;
        }
        // Root is exempt from the limit. A user that could not be read is counted as uid -1, so
        // such clients share one limit.
        const bool counted = user != 0;
        if (counted) {
          std::lock_guard guard(d.users->lock);
          const std::uint32_t cap = d.maxPerUser.load();
          auto it = d.users->open.find(user);
          // With a cap of 3, a client is let in at a count of 2 and refused at 3; the refused
          // client's descriptor is closed on return. Test and increment happen under one lock, so
          // that two accepts cannot both take the last place.
          if (cap != 0 && it != d.users->open.end() && it->second >= cap) {
            aError = kPipeBusy;
            return nullptr;
          }
          ++d.users->open[user];
        }
        auto connection = PipeConnection::Adopt(client.Release(), d.name, d.maxMessage, aError);
        if (!connection) {
          if (counted) {
            std::lock_guard guard(d.users->lock);
            // The connection does not hold users yet, so nothing else would give this count back.
            if (--d.users->open[user] == 0)
              d.users->open.erase(user);
          }
          return nullptr;
        }
        connection->SetMessageTimeOut(d.messageTimeOut);
        if (counted) {
          // From here the connection's Close gives the count back. The shared table lives on even
          // if the listener goes first.
          connection->fImpl->users = d.users;
          connection->fImpl->countedUser = user;
        }
        if (aPeer)
          *aPeer = connection->Peer();
        aError = kPipeSuccess;
        return connection;
      }
    }
    if (PollTimeout(aTimeoutMs, deadline) == 0) {
      aError = kPipeSemTimeout;
      return nullptr;
    }
  }
}

// ---------------------------------------------------------------------------
// Client side

std::unique_ptr<PipeConnection> PipeConnect(const std::string& aName, std::uint32_t aTimeoutMs,
                                            std::uint32_t& aError, std::uint32_t aMaxMessageSize) {
  if (!IsValidPipeName(aName)) {
    aError = kPipeInvalidName;
    return nullptr;
  }
  sockaddr_un addr{};
  if (!FillAddress(PipeDir() / aName, addr)) {
    aError = kPipeInvalidName;
    return nullptr;
  }
  UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) {
    aError = ErrnoToPipeError(errno);
    return nullptr;
  }
  // While the server's backlog is full (every instance busy) the kernel lets
  // the connect wait, up to the time-out, for room.
  timeval limit{};
  if (aTimeoutMs != kInfinite) {
    // 2500 ms becomes 2 s and 500000 microseconds; for kInfinite both stay 0, which means no
    // limit.
    limit.tv_sec = static_cast<time_t>(aTimeoutMs / 1000);
    limit.tv_usec = static_cast<suseconds_t>((aTimeoutMs % 1000) * 1000);
    if (aTimeoutMs == 0)
      limit.tv_usec = 1;  // 0 would mean no limit
  }
  ::setsockopt(sock.Get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  int r;
  do {
    r = ::connect(sock.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    // EAGAIN is how connect on a Unix socket reports that the backlog stayed full for the whole
    // time-out.
    aError = errno == EAGAIN || errno == EINPROGRESS || errno == ETIMEDOUT ? kPipeBusy : ErrnoToPipeError(errno);
    return nullptr;
  }
  const timeval none{};
  ::setsockopt(sock.Get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  return PipeConnection::Adopt(sock.Release(), aName, aMaxMessageSize, aError);
}

bool WaitNamedPipe(const std::string& aName, std::uint32_t aTimeoutMs, std::uint32_t& aError) {
  if (!IsValidPipeName(aName)) {
    aError = kPipeInvalidName;
    return false;
  }
  const fs::path path = PipeDir() / aName;
  const auto deadline = Deadline(aTimeoutMs);
  for (;;) {
    struct stat st {};
    // A missing pipe fails at once even with time left; waiting is only for a socket file that
    // nobody listens on at the moment. lstat does not follow a link, so a link to a socket is
    // refused as well.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
      aError = kPipeFileNotFound;
      return false;
    }
    // Tested before the deadline, so a time-out of 0 still gets one look. The answer holds only
    // for this moment: a later connect can still fail.
    if (ServerListening(path)) {
      aError = kPipeSuccess;
      return true;
    }
    if (PollTimeout(aTimeoutMs, deadline) == 0) {
      aError = kPipeSemTimeout;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

} // namespace qv::platform
