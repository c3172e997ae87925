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
// Each table has a second column set measured while the machine is loaded:
// the benchmark starts one busy process per processor (as `stress --cpu`
// does), runs the same batches, and ends them again. Last, with every
// connection still open and no load, it counts how often the process's
// threads woke in a quiet second: a pipe that polls would wake there.
//
//   pipe_bench [--rounds N] [--batches N] [--connections N] [--only plain|service|library]
//              [--load 0|1] [--idle-ms N]
//
// --only runs one path alone (the others print as 0), for perf or strace;
// --load 0 leaves the loaded column set out.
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
#include <csignal>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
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

// ---- Load and idle wake-ups ---------------------------------------------

// Keeps a processor busy until killed (the child's whole life).
[[noreturn]] void Burn(pid_t aParent) {
  // Ends with the benchmark, however that ends (also when it ended before
  // this line).
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != aParent)
    std::_Exit(0);
  volatile std::uint64_t spin = 0;
  for (;;)
    spin = spin + 1;
}

// One busy process per processor while it lives.
class BusyLoad {
public:
  explicit BusyLoad(const char* aSelf) {
    const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    char arg0[] = "pipe_bench";
    char arg1[] = "--burn";
    std::string parent = std::to_string(::getpid());
    char* argv[] = {arg0, arg1, parent.data(), nullptr};
    for (unsigned i = 0; i < count; ++i) {
      pid_t pid = 0;
      if (::posix_spawn(&pid, aSelf, nullptr, nullptr, argv, environ) != 0)
        Fail("cannot start a busy process");
      fPids.push_back(pid);
    }
  }
  ~BusyLoad() {
    for (pid_t pid : fPids)
      ::kill(pid, SIGKILL);
    for (pid_t pid : fPids)
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
  }
  BusyLoad(const BusyLoad&) = delete;
  BusyLoad& operator=(const BusyLoad&) = delete;

private:
  std::vector<pid_t> fPids;
};

// Voluntary context switches (sleeps that ended) of every thread of the
// process but the calling one.
long OtherThreadsWakeUps() {
  const pid_t self = ::gettid();
  long total = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == std::to_string(self))
      continue;
    std::ifstream status(it->path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        total += std::stol(line.substr(24));
  }
  return total;
}

std::string CostLine(int aConnections, const std::string& aQuiet, const std::string& aLoaded) {
  char head[16];
  std::snprintf(head, sizeof head, "%-6d ", aConnections);
  return head + aQuiet + " | " + aLoaded;
}

double Median(std::vector<double> aValues) {
  std::sort(aValues.begin(), aValues.end());
  return aValues[aValues.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--burn") == 0)
    Burn(static_cast<pid_t>(std::atoi(argv[2])));
  int rounds = 4000;
  int batches = 7;
  int idleMs = 1000;
  bool load = true;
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
    else if (std::strcmp(argv[i], "--load") == 0)
      load = std::atoi(argv[i + 1]) != 0;
    else if (std::strcmp(argv[i], "--idle-ms") == 0)
      idleMs = std::max(100, std::atoi(argv[i + 1]));
  }
  // The busy processes are this program again.
  char self[4096];
  const ssize_t selfLength = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (selfLength <= 0)
    Fail("cannot find the program's own file");
  self[selfLength] = 0;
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

    std::printf("Round trip of a %u-byte request, median of %d batches of %d round trips per connection;\n"
                "quiet, then with one busy process on each of %u processors\n",
                kPacketSize, batches, rounds, std::max(1u, std::thread::hardware_concurrency()));
    std::printf("%-6s %10s %10s %10s %8s %8s | %10s %10s %10s %8s %8s\n", "conns", "ping-pong", "service",
                "library", "serv x", "lib x", "ping-pong", "service", "library", "serv x", "lib x");
    std::printf("%-6s %10s %10s %10s %8s %8s | %10s %10s %10s %8s %8s\n", "", "us", "us", "us", "", "",
                "loaded us", "loaded us", "loaded us", "loaded", "loaded");
    // The cost side, printed after the times: per round trip, the process's
    // CPU time and context switches (medians of the same batches).
    std::vector<std::string> costLines, idleLines;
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
      auto measure = [&](const char* aPath, const std::vector<std::function<bool()>>& aTrips, int aRounds) {
        return only.empty() || only == aPath ? Measure(aTrips, aRounds) : Cost{};
      };
      // The three paths' costs of one column set.
      struct Set {
        std::vector<Cost> plain, stack, library;
      };
      auto run = [&] {
        // Warm up every path once: thread stacks, allocator arenas, caches.
        measure("plain", plainTrips, rounds / 4);
        measure("service", stackTrips, rounds / 4);
        measure("library", libraryTrips, rounds / 4);
        Set set;
        for (int b = 0; b < batches; ++b) {
          set.plain.push_back(measure("plain", plainTrips, rounds));
          set.stack.push_back(measure("service", stackTrips, rounds));
          set.library.push_back(measure("library", libraryTrips, rounds));
        }
        return set;
      };
      const Set quiet = run();
      Set loaded;
      if (load) {
        BusyLoad busy(self);
        loaded = run();
      }
      auto median = [](const std::vector<Cost>& aCosts, double Cost::*aField) {
        std::vector<double> values;
        for (const Cost& c : aCosts)
          values.push_back(c.*aField);
        return values.empty() ? 0.0 : Median(std::move(values));
      };
      // One column set: the three figures and the two ratios.
      auto columns = [&](const Set& aSet, double Cost::*aField, bool aSwitches) {
        const double p = median(aSet.plain, aField), s = median(aSet.stack, aField),
                     l = median(aSet.library, aField);
        char text[120];
        std::snprintf(text, sizeof text, "%10.1f %10.1f %10.1f %8.2f %8.2f", p, s, l, p > 0 ? s / p : 0.0,
                      p > 0 ? l / p : 0.0);
        std::string out = text;
        if (aSwitches) {
          std::snprintf(text, sizeof text, "  %4.1f %4.1f %4.1f", median(aSet.plain, &Cost::switches),
                        median(aSet.stack, &Cost::switches), median(aSet.library, &Cost::switches));
          out += text;
        }
        return out;
      };
      std::printf("%-6d %s | %s\n", connections, columns(quiet, &Cost::wallUs, false).c_str(),
                  columns(loaded, &Cost::wallUs, false).c_str());
      std::fflush(stdout);
      costLines.push_back(CostLine(connections, columns(quiet, &Cost::cpuUs, true), columns(loaded, &Cost::cpuUs, true)));
      // Every connection open, nothing sent, no load: nothing should wake.
      const long before = OtherThreadsWakeUps();
      std::this_thread::sleep_for(std::chrono::milliseconds(idleMs));
      const long woken = OtherThreadsWakeUps() - before;
      char line[120];
      std::snprintf(line, sizeof line, "%-6d %10.1f", connections, static_cast<double>(woken) * 1000.0 / idleMs);
      idleLines.push_back(line);
    }
    std::printf("\nCPU time (us) and context switches (p/s/l) of the process per round trip, quiet | loaded\n");
    std::printf("%-6s %10s %10s %10s %8s %8s  %14s | %10s %10s %10s %8s %8s  %14s\n", "conns", "ping-pong", "service",
                "library", "serv x", "lib x", "switches", "ping-pong", "service", "library", "serv x", "lib x",
                "switches");
    for (const std::string& line : costLines)
      std::printf("%s\n", line.c_str());
    std::printf("\nWake-ups per second of the idle process's threads, every connection open\n");
    std::printf("%-6s %10s\n", "conns", "wake-ups/s");
    for (const std::string& line : idleLines)
      std::printf("%s\n", line.c_str());
  }
  TUnitInitializer::Finalize();
  std::error_code ec;
  fs::remove_all(rootTemplate, ec);
  return 0;
}
