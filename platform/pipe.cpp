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
#include <poll.h>
#include <sstream>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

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
  auto left = std::chrono::ceil<std::chrono::milliseconds>(aDeadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
}

Clock::time_point Deadline(std::uint32_t aTimeoutMs) {
  return Clock::now() + std::chrono::milliseconds(aTimeoutMs == kInfinite ? 0 : aTimeoutMs);
}

bool FillAddress(const fs::path& aPath, sockaddr_un& aAddr) {
  std::memset(&aAddr, 0, sizeof aAddr);
  aAddr.sun_family = AF_UNIX;
  const std::string& native = aPath.native();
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
    std::string path;
    std::getline(in >> std::ws, path);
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
    case kPipeInvalidData: return "The data is invalid.";
    case kPipeGenFailure: return "A device attached to the system is not functioning.";
    case kPipeBrokenPipe: return "The pipe has been ended.";
    case kPipeSemTimeout: return "The semaphore timeout period has expired.";
    case kPipeInvalidName: return "The filename, directory name, or volume label syntax is incorrect.";
    case kPipeBusy: return "All pipe instances are busy.";
    case kPipeNotConnected: return "No process is on the other end of the pipe.";
    case kPipeMoreData: return "More data is available.";
    case kPipeOperationAborted:
      return "The I/O operation has been aborted because of either a thread exit or an application request.";
    case kPipeIoIncomplete: return "Overlapped I/O event is not in a signaled state.";
    case kPipeIoPending: return "Overlapped I/O operation is in progress.";
    default: return "Unknown error " + std::to_string(aError) + ".";
  }
}

bool IsValidPipeName(const std::string& aName) {
  if (aName.empty() || aName == "." || aName == ".." || aName.find_first_of("/\\") != std::string::npos ||
      aName.find('\0') != std::string::npos)
    return false;
  const std::string suffix = kLockSuffix;
  if (aName.size() >= suffix.size() && aName.compare(aName.size() - suffix.size(), suffix.size(), suffix) == 0)
    return false;
  return aName.size() < sizeof(sockaddr_un{}.sun_path);
}

fs::path PipePath(const std::string& aName) { return RuntimeSubDir("pipe") / aName; }

// ---------------------------------------------------------------------------
// PipeConnection

// The connection's I/O runs on the owner's thread when it can complete at
// once and otherwise on a helper thread of the connection (started on the
// first operation that has to wait), which does the work the kernel does for
// overlapped I/O. The helper touches the socket and the caller's buffers only
// under `lock`, so cancelling under the lock is final.
struct PipeConnection::Impl {
  UniqueFd sock;
  UniqueFd wake;  // eventfd: tells the helper that the pending set changed
  std::string name;
  PeerCredentials peer;
  std::atomic<std::uint32_t> maxMessage{kDefaultMaxPipeMessage};

  mutable std::mutex lock;
  std::thread helper;
  bool stopHelper = false;
  bool closed = false;

  // Framing of the incoming stream.
  std::uint8_t header[kFrameHeader]{};
  std::size_t headerGot = 0;
  bool inMessage = false;
  std::size_t messageSize = 0;
  std::size_t messageTaken = 0;
  std::uint32_t readFailure = kPipeSuccess;  // once set, every read fails with it

  // The pending read.
  bool readPending = false;
  std::uint8_t* readBuffer = nullptr;
  std::size_t readSize = 0;
  std::size_t readGot = 0;
  bool readLeftKnown = false;
  std::size_t readLeft = 0;  // bytes of the message left when this read began
  Event* readDone = nullptr;
  PipeIoResult readResult;

  // The pending write.
  bool writePending = false;
  const std::uint8_t* writeBuffer = nullptr;
  std::size_t writeSize = 0;
  std::size_t writeSent = 0;  // frame header included
  std::uint8_t writeHeader[kFrameHeader]{};
  Event* writeDone = nullptr;
  PipeIoResult writeResult;
  std::uint32_t writeFailure = kPipeSuccess;

  ~Impl() { StopHelper(); }

  void FinishRead(std::uint32_t aError) {
    readPending = false;
    readResult = PipeIoResult{aError, readGot, readLeftKnown ? readLeft : 0};
    readBuffer = nullptr;
    Event* done = std::exchange(readDone, nullptr);
    done->Set();
  }

  void FailRead(std::uint32_t aError) {
    readFailure = aError;
    FinishRead(aError);
  }

  // Takes what has arrived without blocking: the byte count, 0 when nothing
  // is waiting, -1 when the connection failed or ended (the pending read is
  // then finished with that error). aSize is never 0.
  ssize_t RecvSome(void* aBuffer, std::size_t aSize) {
    for (;;) {
      ssize_t n = ::recv(sock.Get(), aBuffer, aSize, MSG_DONTWAIT);
      if (n > 0)
        return n;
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

  // Moves bytes of the current message into the pending read; true when the
  // read finished.
  bool PumpRead() {
    for (;;) {
      if (!inMessage) {
        ssize_t n = RecvSome(header + headerGot, kFrameHeader - headerGot);
        if (n <= 0)
          return n < 0;
        headerGot += static_cast<std::size_t>(n);
        if (headerGot < kFrameHeader)
          continue;
        headerGot = 0;
        std::uint32_t size = GetLE32(header);
        if (size > maxMessage.load()) {
          // Nothing of that size is allocated; the stream cannot be trusted
          // any more, so the connection ends for both directions.
          ::shutdown(sock.Get(), SHUT_RDWR);
          writeFailure = kPipeBrokenPipe;
          FailRead(kPipeInvalidData);
          return true;
        }
        inMessage = true;
        messageSize = size;
        messageTaken = 0;
        readLeftKnown = true;
        readLeft = size;
      }
      std::size_t target = std::min(readSize, readLeft);
      while (readGot < target) {
        ssize_t n = RecvSome(readBuffer + readGot, target - readGot);
        if (n <= 0)
          return n < 0;
        readGot += static_cast<std::size_t>(n);
        messageTaken += static_cast<std::size_t>(n);
      }
      if (messageTaken == messageSize) {
        inMessage = false;
        FinishRead(kPipeSuccess);
      } else {
        FinishRead(kPipeMoreData);
      }
      return true;
    }
  }

  void FinishWrite(std::uint32_t aError) {
    writePending = false;
    writeResult = PipeIoResult{aError, aError == kPipeSuccess ? writeSize : 0, writeSize};
    writeBuffer = nullptr;
    Event* done = std::exchange(writeDone, nullptr);
    done->Set();
  }

  bool PumpWrite() {
    const std::size_t total = kFrameHeader + writeSize;
    while (writeSent < total) {
      iovec parts[2];
      int count = 0;
      if (writeSent < kFrameHeader) {
        parts[count++] = iovec{writeHeader + writeSent, kFrameHeader - writeSent};
        if (writeSize > 0)
          parts[count++] = iovec{const_cast<std::uint8_t*>(writeBuffer), writeSize};
      } else {
        std::size_t done = writeSent - kFrameHeader;
        parts[count++] = iovec{const_cast<std::uint8_t*>(writeBuffer) + done, writeSize - done};
      }
      msghdr msg{};
      msg.msg_iov = parts;
      msg.msg_iovlen = static_cast<std::size_t>(count);
      ssize_t n = ::sendmsg(sock.Get(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR)
          continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
          return false;
        writeFailure = ErrnoToPipeError(errno);
        FinishWrite(writeFailure);
        return true;
      }
      writeSent += static_cast<std::size_t>(n);
    }
    FinishWrite(kPipeSuccess);
    return true;
  }

  void Wake() {
    std::uint64_t one = 1;
    while (::write(wake.Get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  // Called with `lock` held.
  void EnsureHelper() {
    if (!helper.joinable())
      helper = std::thread([this] { HelperLoop(); });
    Wake();
  }

  void HelperLoop() {
    std::unique_lock guard(lock);
    while (!stopHelper) {
      short events = 0;
      if (readPending)
        events |= POLLIN;
      if (writePending)
        events |= POLLOUT;
      guard.unlock();
      // With nothing pending the socket is left out: a closed peer would
      // otherwise report POLLHUP again and again.
      pollfd fds[2] = {{events ? sock.Get() : -1, events, 0}, {wake.Get(), POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (fds[1].revents & POLLIN) {
        std::uint64_t value = 0;
        [[maybe_unused]] ssize_t r = ::read(wake.Get(), &value, sizeof value);
      }
      guard.lock();
      if (n <= 0)
        continue;
      const short ready = fds[0].revents;
      if (readPending && (ready & (POLLIN | POLLHUP | POLLERR)))
        PumpRead();
      if (writePending && (ready & (POLLOUT | POLLHUP | POLLERR)))
        PumpWrite();
    }
  }

  void StopHelper() {
    {
      std::lock_guard guard(lock);
      stopHelper = true;
    }
    if (helper.joinable()) {
      Wake();
      helper.join();
    }
  }

  void CancelLocked() {
    if (readPending) {
      // Bytes this read took are gone; what follows must not pass for a
      // whole message.
      if (readGot > 0 || headerGot > 0)
        readFailure = kPipeOperationAborted;
      FinishRead(kPipeOperationAborted);
    }
    if (writePending) {
      if (writeSent > 0) {
        ::shutdown(sock.Get(), SHUT_WR);
        writeFailure = kPipeBrokenPipe;
      }
      FinishWrite(kPipeOperationAborted);
    }
  }
};

PipeConnection::PipeConnection(std::unique_ptr<Impl> aImpl) : fImpl(std::move(aImpl)) {}

PipeConnection::~PipeConnection() { Disconnect(); }

bool PipeConnection::Connected() const {
  std::lock_guard guard(fImpl->lock);
  return !fImpl->closed;
}

const PeerCredentials& PipeConnection::Peer() const { return fImpl->peer; }
const std::string& PipeConnection::Name() const { return fImpl->name; }

void PipeConnection::SetMaxMessageSize(std::uint32_t aBytes) { fImpl->maxMessage = aBytes; }
std::uint32_t PipeConnection::MaxMessageSize() const { return fImpl->maxMessage; }

bool PipeConnection::ReadAsync(void* aBuffer, std::size_t aSize, Event& aDone, std::uint32_t& aError) {
  Impl& d = *fImpl;
  std::lock_guard guard(d.lock);
  if (d.closed) {
    aError = kPipeNotConnected;
    return false;
  }
  if (d.readPending) {
    aError = kPipeBusy;  // one read at a time
    return false;
  }
  if (d.readFailure != kPipeSuccess) {
    aError = d.readFailure;
    return false;
  }
  if (aBuffer == nullptr && aSize > 0) {
    aError = kPipeInvalidData;
    return false;
  }
  d.readPending = true;
  d.readBuffer = static_cast<std::uint8_t*>(aBuffer);
  d.readSize = aSize;
  d.readGot = 0;
  d.readLeftKnown = d.inMessage;
  d.readLeft = d.inMessage ? d.messageSize - d.messageTaken : 0;
  d.readDone = &aDone;
  if (d.PumpRead()) {
    aError = kPipeSuccess;
    return true;
  }
  d.EnsureHelper();
  aError = kPipeIoPending;
  return true;
}

PipeIoResult PipeConnection::GetReadResult() {
  std::lock_guard guard(fImpl->lock);
  if (fImpl->readPending)
    return PipeIoResult{kPipeIoIncomplete, fImpl->readGot, 0};
  return fImpl->readResult;
}

std::size_t PipeConnection::MessageBytesLeft() const {
  std::lock_guard guard(fImpl->lock);
  return fImpl->inMessage ? fImpl->messageSize - fImpl->messageTaken : 0;
}

bool PipeConnection::ReadRemainder(void* aBuffer, std::size_t aSize, std::uint32_t aTimeoutMs,
                                   std::uint32_t& aError) {
  Impl& d = *fImpl;
  {
    std::lock_guard guard(d.lock);
    if (d.closed) {
      aError = kPipeNotConnected;
      return false;
    }
    if (d.readPending) {
      aError = kPipeBusy;
      return false;
    }
    if (d.readFailure != kPipeSuccess) {
      aError = d.readFailure;
      return false;
    }
    if (!d.inMessage || aSize > d.messageSize - d.messageTaken) {
      aError = kPipeInvalidData;
      return false;
    }
  }
  // No read is pending, so the helper leaves the receiving side alone and the
  // bytes can be read here without the lock.
  auto* out = static_cast<std::uint8_t*>(aBuffer);
  std::size_t got = 0;
  std::uint32_t failure = kPipeSuccess;
  while (got < aSize && failure == kPipeSuccess) {
    ssize_t n = ::recv(d.sock.Get(), out + got, aSize - got, MSG_DONTWAIT);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      failure = kPipeBrokenPipe;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // The time-out counts from the last progress: a long message that
      // keeps arriving is never cut off, a stalled peer is.
      pollfd p{d.sock.Get(), POLLIN, 0};
      int r = ::poll(&p, 1, aTimeoutMs == kInfinite ? -1 : static_cast<int>(std::min<std::uint32_t>(aTimeoutMs, 1u << 30)));
      if (r == 0)
        failure = kPipeSemTimeout;
      else if (r < 0 && errno != EINTR)
        failure = ErrnoToPipeError(errno);
    } else {
      failure = ErrnoToPipeError(errno);
    }
  }
  std::lock_guard guard(d.lock);
  d.messageTaken += got;
  if (failure != kPipeSuccess) {
    d.readFailure = failure;
    aError = failure;
    return false;
  }
  if (d.messageTaken == d.messageSize)
    d.inMessage = false;
  aError = kPipeSuccess;
  return true;
}

bool PipeConnection::WriteAsync(const void* aData, std::size_t aSize, Event& aDone, std::uint32_t& aError) {
  Impl& d = *fImpl;
  std::lock_guard guard(d.lock);
  if (d.closed) {
    aError = kPipeNotConnected;
    return false;
  }
  if (d.writePending) {
    aError = kPipeBusy;  // one write at a time
    return false;
  }
  if (d.writeFailure != kPipeSuccess) {
    aError = d.writeFailure;
    return false;
  }
  if (aSize > 0xFFFFFFFFu || (aData == nullptr && aSize > 0)) {
    aError = kPipeInvalidData;
    return false;
  }
  d.writePending = true;
  d.writeBuffer = static_cast<const std::uint8_t*>(aData);
  d.writeSize = aSize;
  d.writeSent = 0;
  PutLE32(d.writeHeader, static_cast<std::uint32_t>(aSize));
  d.writeDone = &aDone;
  if (d.PumpWrite()) {
    aError = kPipeSuccess;
    return true;
  }
  d.EnsureHelper();
  aError = kPipeIoPending;
  return true;
}

PipeIoResult PipeConnection::GetWriteResult() {
  std::lock_guard guard(fImpl->lock);
  if (fImpl->writePending)
    return PipeIoResult{kPipeIoIncomplete, 0, fImpl->writeSize};
  return fImpl->writeResult;
}

bool PipeConnection::WriteMessage(const void* aData, std::size_t aSize, std::uint32_t aTimeoutMs,
                                  std::uint32_t& aError) {
  Event done(false, false);
  if (!WriteAsync(aData, aSize, done, aError))
    return false;
  if (done.Wait(aTimeoutMs) != WaitResult::Signaled) {
    CancelIo();
    aError = kPipeSemTimeout;
    return false;
  }
  aError = GetWriteResult().error;
  return aError == kPipeSuccess;
}

bool PipeConnection::ReadMessage(std::vector<std::uint8_t>& aMessage, std::uint32_t aTimeoutMs,
                                 std::uint32_t& aError) {
  constexpr std::size_t kFirstSlice = 64 * 1024;
  aMessage.resize(kFirstSlice);
  Event done(false, false);
  if (!ReadAsync(aMessage.data(), aMessage.size(), done, aError))
    return false;
  if (done.Wait(aTimeoutMs) != WaitResult::Signaled) {
    CancelIo();
    aError = kPipeSemTimeout;
    return false;
  }
  PipeIoResult result = GetReadResult();
  aError = result.error;
  if (result.error == kPipeMoreData) {
    std::size_t got = result.bytesTransferred;
    aMessage.resize(result.messageSize);
    if (!ReadRemainder(aMessage.data() + got, result.messageSize - got, aTimeoutMs, aError))
      return false;
    return true;
  }
  if (result.error != kPipeSuccess)
    return false;
  aMessage.resize(result.bytesTransferred);
  return true;
}

void PipeConnection::CancelIo() {
  std::lock_guard guard(fImpl->lock);
  fImpl->CancelLocked();
}

void PipeConnection::Disconnect() {
  if (!fImpl)
    return;
  {
    std::lock_guard guard(fImpl->lock);
    if (fImpl->closed)
      return;
    fImpl->CancelLocked();
    fImpl->closed = true;
  }
  fImpl->StopHelper();
  ::shutdown(fImpl->sock.Get(), SHUT_RDWR);
  fImpl->sock.Reset();
}

std::unique_ptr<PipeConnection> PipeConnection::Adopt(int aFd, const std::string& aName,
                                                      std::uint32_t aMaxMessage, std::uint32_t& aError) {
  UniqueFd sock(aFd);
  auto impl = std::make_unique<Impl>();
  impl->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!impl->wake) {
    aError = ErrnoToPipeError(errno);
    return nullptr;
  }
  impl->peer = GetPeerCredentials(sock.Get()).value_or(PeerCredentials{});
  impl->sock = std::move(sock);
  impl->name = aName;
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
  std::atomic<std::uint32_t> maxMessage{kDefaultMaxPipeMessage};
};

PipeListener::PipeListener(std::unique_ptr<Impl> aImpl) : fImpl(std::move(aImpl)) {}

PipeListener::~PipeListener() {
  // The lock is still held, so the file is ours to remove.
  ::unlink(fImpl->path.c_str());
}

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
    lockPath = PrivateRuntimeSubDir("pipe") / lockPath.filename();
    impl->lockFile = UniqueFd(OpenOwnLockFile(lockPath));
  } catch (const fs::filesystem_error&) {
    impl->lockFile = UniqueFd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  }
  if (!impl->lockFile) {
    aError = ErrnoToPipeError(errno);
    return nullptr;
  }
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
    aError = ErrnoToPipeError(errno);
    ::unlink(impl->path.c_str());
    return nullptr;
  }
  aError = kPipeSuccess;
  return std::unique_ptr<PipeListener>(new PipeListener(std::move(impl)));
}

const std::string& PipeListener::Name() const { return fImpl->name; }
int PipeListener::Fd() const { return fImpl->sock.Get(); }
void PipeListener::SetMaxMessageSize(std::uint32_t aBytes) { fImpl->maxMessage = aBytes; }

std::unique_ptr<PipeConnection> PipeListener::Accept(Event* aCancel, std::uint32_t aTimeoutMs,
                                                     std::uint32_t& aError) {
  const auto deadline = Deadline(aTimeoutMs);
  for (;;) {
    pollfd fds[2] = {{fImpl->sock.Get(), POLLIN, 0}, {aCancel ? aCancel->Fd() : -1, POLLIN, 0}};
    int n = ::poll(fds, 2, PollTimeout(aTimeoutMs, deadline));
    if (n < 0 && errno != EINTR) {
      aError = ErrnoToPipeError(errno);
      return nullptr;
    }
    if (n > 0 && (fds[1].revents & POLLIN) && (aCancel->ManualReset() || aCancel->TryConsume())) {
      aError = kPipeOperationAborted;
      return nullptr;
    }
    if (n > 0 && (fds[0].revents & POLLIN)) {
      UniqueFd client(::accept4(fImpl->sock.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (client)
        return PipeConnection::Adopt(client.Release(), fImpl->name, fImpl->maxMessage, aError);
      // A client that gave up before it was taken is no failure of the server.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
        aError = ErrnoToPipeError(errno);
        return nullptr;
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
  const auto deadline = Deadline(aTimeoutMs);
  for (;;) {
    UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!sock) {
      aError = ErrnoToPipeError(errno);
      return nullptr;
    }
    int r;
    do {
      r = ::connect(sock.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (r != 0 && errno == EINTR);
    if (r == 0)
      return PipeConnection::Adopt(sock.Release(), aName, aMaxMessageSize, aError);
    // A full backlog: every instance is busy; try again until the time-out.
    if (errno != EAGAIN) {
      aError = ErrnoToPipeError(errno);
      return nullptr;
    }
    if (PollTimeout(aTimeoutMs, deadline) == 0) {
      aError = kPipeBusy;
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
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
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
      aError = kPipeFileNotFound;
      return false;
    }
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
