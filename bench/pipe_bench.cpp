// Round trip of a small request (a 108-byte packet each way) through three
// paths, for 1 and 8 connections at once, each printed as a ratio to a plain
// AF_UNIX ping-pong with the same framing measured in the same run:
//
//   service stack   a blocking client against the service's pipe server,
//                   command sockets, server router with its pool and a node
//                   that answers every request;
//   client library  the client library's router and a request node against
//                   the same service stack, each reply handed to the caller's
//                   callback;
//   ping-pong       one thread per connection that reads a frame and writes
//                   the answer, nothing else.
//
// Batches of the three paths take turns and the median batch of each counts,
// so a burst of load from elsewhere on the machine hits all three alike. A
// second table gives what a round trip costs the process in CPU time and
// context switches, which load from elsewhere disturbs far less than time.
//
//   pipe_bench [--rounds N] [--batches N] [--connections N] [--only plain|service|library]
//
// --only runs one path alone (the others print as 0), for perf or strace.
#include "clientlib/fontlib/nodes.h"
#include "clientlib/fontlib/routerlink.h"
#include "foundation/utils/initializer.h"
#include "platform/byteorder.h"
#include "platform/event.h"
#include "platform/pipe.h"
#include "protocol/namedpipes.h"
#include "protocol/qvlmxapi/commands.h"
#include "protocol/qvlmxapi/commands/handshake.h"
#include "protocol/qvlmxapi/commands/router.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace qv;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kEchoNode = QVLMXSig("ECHO");
constexpr std::uint32_t kPing = QVLMXSig("PING");
constexpr std::uint32_t kPong = QVLMXSig("PONG");
constexpr std::uint32_t kRequest = QVLMXSig("TREQ");
constexpr std::uint32_t kReply = QVLMXSig("TREP");
constexpr std::uint32_t kPacketSize = 108;
constexpr std::uint32_t kPayload = kPacketSize - TQVLMXCommand::kHeaderSize;
// The request node frames its data as [id][size][data][0].
constexpr std::uint32_t kRequestData = kPayload - 9;
const char* const kPipeName = "{BENCH-PIPE}";

[[noreturn]] void Fail(const std::string& aWhat) {
  std::fprintf(stderr, "pipe_bench: %s\n", aWhat.c_str());
  std::exit(1);
}

// ---- Plain framing over a blocking socket -------------------------------

// Sends or receives exactly aSize bytes, blocking.
template <class Transfer>
bool Whole(std::uint8_t* aData, std::size_t aSize, Transfer aTransfer) {
  while (aSize > 0) {
    ssize_t n = aTransfer(aData, aSize);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    aData += n;
    aSize -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteAll(int aFd, const void* aData, std::size_t aSize) {
  return Whole(static_cast<std::uint8_t*>(const_cast<void*>(aData)), aSize,
               [aFd](std::uint8_t* p, std::size_t n) { return ::send(aFd, p, n, MSG_NOSIGNAL); });
}

bool ReadAll(int aFd, void* aData, std::size_t aSize) {
  return Whole(static_cast<std::uint8_t*>(aData), aSize,
               [aFd](std::uint8_t* p, std::size_t n) { return ::recv(aFd, p, n, 0); });
}

// One message: its 32-bit little-endian length, then its bytes, in one write.
bool WriteFrame(int aFd, const std::uint8_t* aData, std::uint32_t aSize, std::vector<std::uint8_t>& aScratch) {
  aScratch.resize(4 + aSize);
  platform::PutLE32(aScratch.data(), aSize);
  std::memcpy(aScratch.data() + 4, aData, aSize);
  return WriteAll(aFd, aScratch.data(), aScratch.size());
}

bool ReadFrame(int aFd, std::vector<std::uint8_t>& aMessage) {
  std::uint8_t header[4];
  if (!ReadAll(aFd, header, 4))
    return false;
  aMessage.resize(platform::GetLE32(header));
  return ReadAll(aFd, aMessage.data(), aMessage.size());
}

int ConnectTo(const fs::path& aPath) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, aPath.c_str(), sizeof addr.sun_path - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    Fail("connect " + aPath.string() + ": " + std::strerror(errno));
  return fd;
}

// A blocking client that sends PING packets and waits for each answer.
class FrameClient {
public:
  explicit FrameClient(int aFd) : fFd(aFd) {
    TQVLMXCommandRef ping(TQVLMXCommand::Create(kPayload));
    ping->SetCommandSig(kPing);
    ping->SetDestNID(kEchoNode);
    ping->SetSourceNID(QVLMXSig("BNCH"));
    fPing.assign(ping->Block(), ping->Block() + ping->TotalSize());
  }
  ~FrameClient() { ::close(fFd); }

  bool Send(const TQVLMXCommandRef& aPacket) { return WriteFrame(fFd, aPacket->Block(), aPacket->TotalSize(), fScratch); }
  TQVLMXCommandRef Receive() {
    if (!ReadFrame(fFd, fIn) || fIn.size() < TQVLMXCommand::kHeaderSize)
      return {};
    return TQVLMXCommandRef(TQVLMXCommand::CreateFromPacket(fIn.data(), fIn.size()));
  }

  // INIT, IDEN, CHAL, HAND, HSOK, then the service's STAT.
  void Handshake(const TQVLMXClientAppIdentInfo& aIdent) {
    const TQVLMXHandshakeSettings settings = QVLMXHandshakeSettings();
    if (!Send(BuildIdentPacket(cmdINIT, aIdent)))
      Fail("handshake: INIT");
    TQVLMXCommandRef iden = Receive();
    if (!iden || iden->CommandSig() != cmdIDEN)
      Fail("handshake: IDEN");
    const TQVLMXClientAppIdentInfo service = TQVLMXClientAppIdentInfo::Decode(iden->Payload().data());
    TQVLMXCommandRef chal = Receive();
    TQVLMXChallenge challenge;
    if (!chal || !ReadChallengePacket(*chal, settings, challenge))
      Fail("handshake: CHAL");
    if (!Send(BuildAnswerPacket(0, service.LibIdent.SessGUID, settings)))
      Fail("handshake: HAND");
    TQVLMXCommandRef ok = Receive();
    TQVLMXCommandRef stat = Receive();
    if (!ok || ok->CommandSig() != cmdHSOK || !stat || stat->CommandSig() != cmdSTAT)
      Fail("handshake: HSOK/STAT");
  }

  bool RoundTrip() {
    ++fPid;
    platform::PutLE32(fPing.data() + hoSourcePID, fPid);
    return WriteFrame(fFd, fPing.data(), static_cast<std::uint32_t>(fPing.size()), fScratch) && ReadFrame(fFd, fIn) &&
           fIn.size() == kPacketSize;
  }

private:
  int fFd;
  std::uint32_t fPid = 0;
  std::vector<std::uint8_t> fPing, fIn, fScratch;
};

// ---- The baseline: a plain ping-pong server ------------------------------

class PingPongServer {
public:
  PingPongServer() : fPath(platform::PipePath("{BENCH-PLAIN}")) {
    ::unlink(fPath.c_str());
    fListen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, fPath.c_str(), sizeof addr.sun_path - 1);
    if (::bind(fListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fListen, 64) != 0)
      Fail("ping-pong listen");
  }
  ~PingPongServer() {
    ::shutdown(fListen, SHUT_RDWR);
    ::close(fListen);
    for (auto& t : fThreads)
      t.join();
    ::unlink(fPath.c_str());
  }
  int Connect() {
    int client = ConnectTo(fPath);
    int served = ::accept4(fListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (served < 0)
      Fail("ping-pong accept");
    // Answers each frame with the same bytes, as the echo node does.
    fThreads.emplace_back([served] {
      std::vector<std::uint8_t> in, scratch;
      while (ReadFrame(served, in))
        if (!WriteFrame(served, in.data(), static_cast<std::uint32_t>(in.size()), scratch))
          break;
      ::close(served);
    });
    return client;
  }

private:
  fs::path fPath;
  int fListen = -1;
  std::vector<std::thread> fThreads;
};

// ---- The service stack ---------------------------------------------------

class TEchoNode final : public TQVLMXCommandNode {
public:
  explicit TEchoNode(TQVLMXCommandRouter& aRouter) : TQVLMXCommandNode("Echo", kEchoNode, false, aRouter) {}
  ~TEchoNode() override { Deactivate(); }

protected:
  void ProcessCommand(TQVLMXCommand& aCommand) override {
    if (aCommand.CommandSig() == kPing) {
      TQVLMXCommandRef reply(TQVLMXCommand::CreateCopyBuffer(aCommand.Payload().data(), aCommand.PayloadSize()));
      Reply(kPong, aCommand, *reply);
    } else if (aCommand.CommandSig() == kRequest && aCommand.HasPayload(0, 8)) {
      const std::uint32_t size = aCommand.ReadUInt32(4);
      if (!aCommand.HasPayload(8, size))
        return;
      TQVLMXCommandRef reply(TQVLMXCommand::CreateCopyBuffer(aCommand.Payload().data(), 8 + size));
      Reply(kReply, aCommand, *reply);
    }
  }
};

TQVLMXIdentInfo Ident(const char* aId) {
  TQVLMXIdentInfo ident;
  ident.Id = TQVLMXIdentInfoId::FromText(aId);
  ident.Version = {1, 0, 0, 0};
  ident.SetName("Pipe bench");
  ident.AppGUID = QVLMXHandshakeSettings().LibraryGUID;
  return ident;
}

class ServiceStack {
public:
  ServiceStack() {
    fRouter.OnCanAcceptSocket = [](TQVLMXCommandSocket&, std::uint32_t& aCode, std::string& aMsg,
                                   TQVLMXErrorCode& aErrCode, bool& aCanAccept) {
      aCode = scReady;
      aMsg.clear();
      aErrCode = ecUnknown;
      aCanAccept = true;
    };
    fServer.OnClientConnect = [this](TQVLMXCommandSocketServer&, std::unique_ptr<TQVLMXCommandSocket> aSocket) {
      fRouter.AddSocket(std::move(aSocket));
    };
    fNode = NewNode<TEchoNode>(fRouter);
    fServer.Start();
    if (!fServer.WaitUntilListening(10000))
      Fail("the service stack does not listen");
  }
  ~ServiceStack() {
    fServer.Terminate();
    fServer.WaitFor();
    fNode.reset();
  }

private:
  TQVLMXCommandRouter fRouter{true, 4, 0};
  TQVLMXCommandSocketServer fServer{kPipeName};
  std::unique_ptr<TEchoNode> fNode;
};

// ---- The client library --------------------------------------------------

class TBenchNode final : public fontlib::TFontLibRequestNode {
public:
  explicit TBenchNode(std::shared_ptr<fontlib::TClientRouterLink> aRouter)
      : TFontLibRequestNode("bench", std::move(aRouter), kEchoNode, kReply, "bench reply") {
    AddRef();
  }
  fontlib::IInterface* FeatureInterface() override { return nullptr; }

  // One request; waits for its callback, as a client program would, on an
  // event (no spinning or yielding meanwhile).
  bool RoundTrip() {
    Request(kRequest, fData, sizeof fData, &TBenchNode::Done, this);
    return fDone.Wait(30000) == platform::WaitResult::Signaled;
  }

private:
  static void Done(void* aUserData, std::uint32_t, const void*, std::uint32_t) {
    static_cast<TBenchNode*>(aUserData)->fDone.Set();
  }
  std::uint8_t fData[kRequestData] = {};
  platform::Event fDone{false, false};
};

// One connection of the client library: its router and a request node.
class LibraryClient {
public:
  LibraryClient() : fLink(fontlib::CreateClientRouter()) {
    fLink->SetStatusHandler([this](TQVLMXStatusCode aStatus, std::int32_t, const std::string&) {
      if (aStatus == scReady) {
        fReady = 1;
        fReady.notify_all();
      }
    });
    fNode = new TBenchNode(fLink);
    auto pipe = std::make_unique<TNamedPipeClientSocket>();
    if (!pipe->Connect(kPipeName))
      Fail("client library: connect");
    fLink->AddSocket(std::move(pipe));
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (fReady.load() == 0) {
      if (Clock::now() > deadline)
        Fail("client library: no STAT scReady");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~LibraryClient() {
    fNode->Release();
    fLink->Stop();
  }
  bool RoundTrip() { return fNode->RoundTrip(); }

private:
  std::shared_ptr<fontlib::TClientRouterLink> fLink;
  TBenchNode* fNode = nullptr;
  std::atomic<int> fReady{0};
};

// ---- Measuring -----------------------------------------------------------

// What one batch cost: the mean wall time of one round trip, and the CPU
// time and context switches of the whole process per round trip (all
// connections together), which a loaded machine disturbs far less.
struct Cost {
  double wallUs = 0;
  double cpuUs = 0;
  double switches = 0;
};

// The process's CPU time (µs) and context switches so far.
std::pair<double, double> ProcessUsage() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const double cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  return {cpu, static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw)};
}

// Runs aRounds round trips on each connection, all connections at once.
Cost Measure(const std::vector<std::function<bool()>>& aConnections, int aRounds) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (const auto& roundTrip : aConnections)
    threads.emplace_back([&, roundTrip] {
      ++ready;
      while (!go.load())
        std::this_thread::yield();
      for (int i = 0; i < aRounds; ++i)
        if (!roundTrip()) {
          failed = true;
          return;
        }
    });
  while (ready.load() < static_cast<int>(aConnections.size()))
    std::this_thread::yield();
  const auto [cpuBefore, switchesBefore] = ProcessUsage();
  const auto start = Clock::now();
  go = true;
  for (auto& t : threads)
    t.join();
  const double elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  const auto [cpuAfter, switchesAfter] = ProcessUsage();
  if (failed)
    Fail("a round trip failed");
  const double trips = static_cast<double>(aRounds) * static_cast<double>(aConnections.size());
  return {elapsed / aRounds, (cpuAfter - cpuBefore) / trips, (switchesAfter - switchesBefore) / trips};
}

double Median(std::vector<double> aValues) {
  std::sort(aValues.begin(), aValues.end());
  return aValues[aValues.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
  int rounds = 4000;
  int batches = 7;
  std::vector<int> connectionCounts = {1, 8};
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0)
      rounds = std::max(100, std::atoi(argv[i + 1]));
    else if (std::strcmp(argv[i], "--batches") == 0)
      batches = std::max(1, std::atoi(argv[i + 1]));
    else if (std::strcmp(argv[i], "--connections") == 0)
      connectionCounts = {std::max(1, std::atoi(argv[i + 1]))};
    else if (std::strcmp(argv[i], "--only") == 0)
      only = argv[i + 1];
  }
  // A machine root of its own, so that the bench never meets a real service.
  char rootTemplate[] = "/tmp/qv-pipe-bench.XXXXXX";
  if (!::mkdtemp(rootTemplate))
    Fail("mkdtemp");
  ::setenv("QUORVANE_ROOT", rootTemplate, 1);
  // The linked units start and end as in a client program.
  TUnitInitializer::RegisterDone();
  TUnitInitializer::Initialize();

  {
    // One process serves both ends: the service keeps its ident per router
    // and the library uses the process's.
    TQVLMXCommandSocketHandshake::SetLibIdent(Ident("NMBL"));
    TQVLMXCommandSocketHandshake::SetAppIdent(Ident("BNCH"));
    PingPongServer plain;
    ServiceStack stack;
    const TQVLMXClientAppIdentInfo clientIdent = TQVLMXCommandSocketHandshake::LocalClientAppIdent();

    std::printf("Round trip of a %u-byte request, median of %d batches of %d round trips per connection\n",
                kPacketSize, batches, rounds);
    std::printf("%-12s %14s %14s %14s %10s %10s\n", "connections", "ping-pong us", "service us", "library us",
                "service x", "library x");
    // The cost side, printed after the times: per round trip, the process's
    // CPU time and context switches (medians of the same batches).
    std::vector<std::string> costLines;
    for (int connections : connectionCounts) {
      std::vector<std::unique_ptr<FrameClient>> plainClients, stackClients;
      std::vector<std::unique_ptr<LibraryClient>> libraryClients;
      std::vector<std::function<bool()>> plainTrips, stackTrips, libraryTrips;
      for (int c = 0; c < connections; ++c) {
        plainClients.push_back(std::make_unique<FrameClient>(plain.Connect()));
        stackClients.push_back(std::make_unique<FrameClient>(ConnectTo(platform::PipePath(kPipeName))));
        stackClients.back()->Handshake(clientIdent);
        libraryClients.push_back(std::make_unique<LibraryClient>());
        plainTrips.push_back([p = plainClients.back().get()] { return p->RoundTrip(); });
        stackTrips.push_back([p = stackClients.back().get()] { return p->RoundTrip(); });
        libraryTrips.push_back([p = libraryClients.back().get()] { return p->RoundTrip(); });
      }
      // Warm up every path once: thread stacks, allocator arenas, caches.
      auto measure = [&](const char* aPath, const std::vector<std::function<bool()>>& aTrips, int aRounds) {
        return only.empty() || only == aPath ? Measure(aTrips, aRounds) : Cost{};
      };
      measure("plain", plainTrips, rounds / 4);
      measure("service", stackTrips, rounds / 4);
      measure("library", libraryTrips, rounds / 4);
      std::vector<Cost> plainCosts, stackCosts, libraryCosts;
      for (int b = 0; b < batches; ++b) {
        plainCosts.push_back(measure("plain", plainTrips, rounds));
        stackCosts.push_back(measure("service", stackTrips, rounds));
        libraryCosts.push_back(measure("library", libraryTrips, rounds));
      }
      auto median = [](const std::vector<Cost>& aCosts, double Cost::*aField) {
        std::vector<double> values;
        for (const Cost& c : aCosts)
          values.push_back(c.*aField);
        return Median(std::move(values));
      };
      const double plainUs = median(plainCosts, &Cost::wallUs), stackUs = median(stackCosts, &Cost::wallUs),
                   libraryUs = median(libraryCosts, &Cost::wallUs);
      std::printf("%-12d %14.1f %14.1f %14.1f %10.2f %10.2f\n", connections, plainUs, stackUs, libraryUs,
                  stackUs / plainUs, libraryUs / plainUs);
      std::fflush(stdout);
      const double plainCpu = median(plainCosts, &Cost::cpuUs), stackCpu = median(stackCosts, &Cost::cpuUs),
                   libraryCpu = median(libraryCosts, &Cost::cpuUs);
      char line[200];
      std::snprintf(line, sizeof line, "%-12d %14.1f %14.1f %14.1f %10.2f %10.2f   %4.1f %4.1f %4.1f", connections,
                    plainCpu, stackCpu, libraryCpu, stackCpu / plainCpu, libraryCpu / plainCpu,
                    median(plainCosts, &Cost::switches), median(stackCosts, &Cost::switches),
                    median(libraryCosts, &Cost::switches));
      costLines.push_back(line);
    }
    std::printf("\nCPU time (us) and context switches of the process per round trip\n");
    std::printf("%-12s %14s %14s %14s %10s %10s   %s\n", "connections", "ping-pong cpu", "service cpu", "library cpu",
                "service x", "library x", "switches p/s/l");
    for (const std::string& line : costLines)
      std::printf("%s\n", line.c_str());
  }
  TUnitInitializer::Finalize();
  std::error_code ec;
  fs::remove_all(rootTemplate, ec);
  return 0;
}
