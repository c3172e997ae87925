#pragma once
// Message-mode named pipes over AF_UNIX stream sockets.
//
// A pipe name ("{40E33C4F-...}") is a socket file in RuntimeSubDir("pipe"),
// mode 0666 so that every local user may connect. Each message travels as a
// 32-bit little-endian length and its bytes, so a message of any size arrives
// whole and the boundaries between messages survive. Reads follow Windows
// message mode: a read into a buffer smaller than the message fills the buffer
// and reports kPipeMoreData with the message size, and the rest of the same
// message is then read with ReadRemainder.
//
// Reads and writes are overlapped: they complete in the background and set
// the caller's event, so one thread can wait on a read, a write and its own
// stop event together. The peer's kernel credentials are taken when the
// connection is made and never change.
#include "platform/event.h"
#include "platform/session.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qv::platform {

// GetLastError values of the pipe layer, numbered as Windows numbers them.
enum PipeError : std::uint32_t {
  kPipeSuccess = 0,
  kPipeFileNotFound = 2,        // no server listens on the name
  kPipeAccessDenied = 5,        // first instance refused, or no permission
  kPipeInvalidData = 13,        // a message over the size limit or broken framing
  kPipeGenFailure = 31,         // any other system failure
  kPipeBrokenPipe = 109,        // the peer closed the connection
  kPipeSemTimeout = 121,        // a bounded wait expired
  kPipeInvalidName = 123,
  kPipeBusy = 231,              // the server did not take the connection in time
  kPipeNotConnected = 233,
  kPipeMoreData = 234,          // the message is longer than the read buffer
  kPipeOperationAborted = 995,  // cancelled by CancelIo or Disconnect
  kPipeIoIncomplete = 996,
  kPipeIoPending = 997,
};

// The system's message text for a pipe error ("All pipe instances are busy.").
std::string PipeErrorText(std::uint32_t aError);

// Messages above this size end the connection unless a limit is set.
inline constexpr std::uint32_t kDefaultMaxPipeMessage = 256u * 1024u * 1024u;

// A name is valid when it is a single path element that fits a socket
// address and does not end in ".lock" (the listeners' lock files).
bool IsValidPipeName(const std::string& aName);
// RuntimeSubDir("pipe") / aName.
std::filesystem::path PipePath(const std::string& aName);

// Outcome of an overlapped operation (GetOverlappedResult).
struct PipeIoResult {
  std::uint32_t error = kPipeSuccess;  // kPipeMoreData: buffer full, message goes on
  std::size_t bytesTransferred = 0;
  std::size_t messageSize = 0;         // reads: the whole message's length
};

// One end of a connected pipe, on either side.
class PipeConnection {
public:
  ~PipeConnection();  // Disconnect
  PipeConnection(const PipeConnection&) = delete;
  PipeConnection& operator=(const PipeConnection&) = delete;

  bool Connected() const;
  const PeerCredentials& Peer() const;
  const std::string& Name() const;

  // Incoming messages longer than this fail the read with kPipeInvalidData
  // and end the connection; nothing of that size is allocated.
  void SetMaxMessageSize(std::uint32_t aBytes);
  std::uint32_t MaxMessageSize() const;

  // Starts reading the next message (or the rest of a message that an earlier
  // read left unfinished) into aBuffer, at most aSize bytes. aDone is set when
  // the read completes, at once (aError kPipeSuccess) or later (aError
  // kPipeIoPending); collect it with GetReadResult. False with the error when
  // the read could not be started; aDone is not set then.
  bool ReadAsync(void* aBuffer, std::size_t aSize, Event& aDone, std::uint32_t& aError);
  // Not pending any more (the event fired or the read was cancelled): the
  // result; kPipeIoIncomplete while the read still runs.
  PipeIoResult GetReadResult();
  // Bytes of the current message that no read has taken yet (PeekNamedPipe).
  std::size_t MessageBytesLeft() const;
  // Blocking read of exactly aSize further bytes of the current message; at
  // most aTimeoutMs without progress. Only while no read is pending.
  bool ReadRemainder(void* aBuffer, std::size_t aSize, std::uint32_t aTimeoutMs, std::uint32_t& aError);

  // Starts sending one whole message; aData must stay valid until aDone fires.
  bool WriteAsync(const void* aData, std::size_t aSize, Event& aDone, std::uint32_t& aError);
  PipeIoResult GetWriteResult();

  // Blocking forms for simple callers: one whole message, bounded waits.
  bool WriteMessage(const void* aData, std::size_t aSize, std::uint32_t aTimeoutMs, std::uint32_t& aError);
  bool ReadMessage(std::vector<std::uint8_t>& aMessage, std::uint32_t aTimeoutMs, std::uint32_t& aError);

  // Ends pending operations with kPipeOperationAborted (their events are set);
  // buffers are never touched after this returns. A write cut off in the
  // middle of a message closes the sending direction, so the peer never
  // mistakes a partial message for a whole one.
  void CancelIo();
  // CancelIo, then closes the connection. Safe to call twice.
  void Disconnect();

private:
  struct Impl;
  explicit PipeConnection(std::unique_ptr<Impl> aImpl);
  // Takes over a connected socket.
  static std::unique_ptr<PipeConnection> Adopt(int aFd, const std::string& aName, std::uint32_t aMaxMessage,
                                               std::uint32_t& aError);
  std::unique_ptr<Impl> fImpl;

  friend class PipeListener;
  friend std::unique_ptr<PipeConnection> PipeConnect(const std::string&, std::uint32_t, std::uint32_t&,
                                                     std::uint32_t);
};

// The server end of a name: one listening socket serves every instance.
class PipeListener {
public:
  // Creates the socket file: the first instance of the name. Fails with
  // kPipeAccessDenied while another live server holds the name (a lock held
  // for the listener's life says so); a socket file left behind by a server
  // that died is replaced.
  static std::unique_ptr<PipeListener> Create(const std::string& aName, std::uint32_t& aError);
  ~PipeListener();  // removes the socket file
  PipeListener(const PipeListener&) = delete;
  PipeListener& operator=(const PipeListener&) = delete;

  const std::string& Name() const;
  // Readable while a client waits to be accepted.
  int Fd() const;
  // Applied to every connection accepted afterwards.
  void SetMaxMessageSize(std::uint32_t aBytes);

  // Waits for a client (ConnectNamedPipe): the connection, or null with
  // kPipeOperationAborted when aCancel was set (it is consumed),
  // kPipeSemTimeout when aTimeoutMs passed, another error on failure.
  std::unique_ptr<PipeConnection> Accept(Event* aCancel, std::uint32_t aTimeoutMs, std::uint32_t& aError);

private:
  struct Impl;
  explicit PipeListener(std::unique_ptr<Impl> aImpl);
  std::unique_ptr<Impl> fImpl;
};

// Opens the client end (CreateFile on a pipe). Fails at once with
// kPipeFileNotFound when no server listens on the name; kPipeBusy when the
// server did not take the connection within aTimeoutMs.
std::unique_ptr<PipeConnection> PipeConnect(const std::string& aName, std::uint32_t aTimeoutMs,
                                            std::uint32_t& aError,
                                            std::uint32_t aMaxMessageSize = kDefaultMaxPipeMessage);

// WaitNamedPipe: true when a server listens on the name, waiting up to
// aTimeoutMs for one to appear while the socket file exists. False with
// kPipeFileNotFound when there is no such pipe, kPipeSemTimeout otherwise.
bool WaitNamedPipe(const std::string& aName, std::uint32_t aTimeoutMs, std::uint32_t& aError);

} // namespace qv::platform
