#pragma once
// Message-mode named pipes over AF_UNIX stream sockets.
//
// A pipe name ("{40E33C4F-...}") is a socket file in RuntimeSubDir("pipe"),
// mode 0666 so that every local user may connect. Each message travels as a
// 32-bit little-endian length and its bytes, so a message of any size arrives
// whole and the boundaries between messages survive.
//
// A connection does its I/O on the threads that use it, never on threads of
// its own: Receive and Send take what the socket gives at once and say when
// the rest has to wait; the owner then waits until Fd() is readable or
// writable (together with its own events, see WaitForAnyOrFd) and goes on.
// So a connection costs one descriptor and no thread. The peer's kernel
// credentials are taken when the connection is made and never change.
#include "platform/event.h"
#include "platform/session.h"

#include <chrono>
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
  kPipeNotEnoughMemory = 8,     // no block for an incoming message
  kPipeInvalidData = 13,        // a message over the size limit or broken framing
  kPipeGenFailure = 31,         // any other system failure
  kPipeBrokenPipe = 109,        // the peer closed the connection
  kPipeSemTimeout = 121,        // a bounded wait expired, or a message took too long
  kPipeInvalidName = 123,
  kPipeBusy = 231,              // no instance free (for this user), or not taken in time
  kPipeNotConnected = 233,
  kPipeOperationAborted = 995,  // cancelled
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

using PipeClock = std::chrono::steady_clock;

// A message that has begun must be complete within this many milliseconds.
inline constexpr std::uint32_t kDefaultPipeMessageTimeOut = 30000;

// One received message: a block of exactly its size (never zero-filled first).
struct PipeMessage {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
};

// One end of a connected pipe, on either side. Receiving belongs to one
// thread; sending to one thread at a time (the caller serialises senders);
// Disconnect may come from any thread.
class PipeConnection {
public:
  ~PipeConnection();  // closes the descriptor
  PipeConnection(const PipeConnection&) = delete;
  PipeConnection& operator=(const PipeConnection&) = delete;

  bool Connected() const;
  const PeerCredentials& Peer() const;
  const std::string& Name() const;
  // What the owner waits on: readable when Receive can go on, writable when
  // ContinueSend can. -1 once disconnected.
  int Fd() const;

  // Incoming messages longer than this fail with kPipeInvalidData and end
  // the connection; nothing of that size is allocated. Applies from the next
  // message on, so a connection can be held to small messages until it is
  // trusted with large ones.
  void SetMaxMessageSize(std::uint32_t aBytes);
  std::uint32_t MaxMessageSize() const;
  // Once the first byte of a message is there, the whole message must be
  // there within aMs (kInfinite: no limit); else Receive fails with
  // kPipeSemTimeout. A peer that trickles bytes cannot hold a connection.
  void SetMessageTimeOut(std::uint32_t aMs);

  // Takes what has arrived, without blocking. kPipeSuccess: aMessage holds
  // the next whole message. kPipeIoPending: not complete yet; wait until Fd()
  // is readable, at most until ReceiveDeadline(). Anything else ends the
  // connection's receiving for good (kPipeBrokenPipe: the peer closed;
  // kPipeInvalidData: over the limit; kPipeSemTimeout: too slow), and every
  // later call answers the same.
  // aPolled false: the caller has just had a message and has not waited
  // since, so only what was already taken from the socket is looked at when
  // that tells that the socket is empty (saves a system call per message).
  std::uint32_t Receive(PipeMessage& aMessage, bool aPolled = true);
  // While a message is half-way: the moment it must be complete by;
  // PipeClock::time_point::max() otherwise.
  PipeClock::time_point ReceiveDeadline() const;

  // Starts sending one whole message and sends what the socket takes now.
  // kPipeSuccess: all of it went. kPipeIoPending: the rest waits for
  // ContinueSend once Fd() is writable, and aData must stay valid until
  // then. Anything else: the connection cannot send any more.
  std::uint32_t Send(const void* aData, std::size_t aSize);
  std::uint32_t ContinueSend();
  bool SendPending() const;

  // Blocking forms for simple callers: one whole message, each wait bounded
  // by aTimeoutMs (kPipeSemTimeout when it passed).
  bool WriteMessage(const void* aData, std::size_t aSize, std::uint32_t aTimeoutMs, std::uint32_t& aError);
  bool ReadMessage(std::vector<std::uint8_t>& aMessage, std::uint32_t aTimeoutMs, std::uint32_t& aError);

  // Ends the connection for both ends at once; from any thread, any number
  // of times. A message cut off half-way never reaches the peer as a whole
  // one. Calls under way on other threads return with an error; the
  // descriptor itself is closed with the object.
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
  void SetMessageTimeOut(std::uint32_t aMs);
  // At most this many open connections per peer user (0: no limit); root's
  // are never counted. A named pipe has a bounded number of instances, and
  // one user must not take them all.
  void SetMaxConnectionsPerUser(std::uint32_t aCount);
  // Open connections of that user.
  std::uint32_t ConnectionsOf(uid_t aUser) const;

  // Waits for a client (ConnectNamedPipe): the connection, or null with
  // kPipeOperationAborted when aCancel was set (it is consumed),
  // kPipeSemTimeout when aTimeoutMs passed, kPipeBusy when the client's user
  // has all its connections already (that client is turned away),
  // kPipeGenFailure when the process is out of descriptors or memory (that
  // client is turned away too), another error on failure. aPeer tells whose
  // client was turned away.
  std::unique_ptr<PipeConnection> Accept(Event* aCancel, std::uint32_t aTimeoutMs, std::uint32_t& aError,
                                         PeerCredentials* aPeer = nullptr);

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
