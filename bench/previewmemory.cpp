// Whether the service's memory levels off under previews: the service
// program runs as a service (the service control stand-in, a machine root of
// its own) on an indexed library folder of corpus fonts, and clients over
// four connections ask it for 50,000 previews, by path and by bytes, a few
// requests in flight on each connection. The service's resident size is read
// from /proc before the run, after the first half and after the second half;
// the figure is the second half's growth as a share of the size after the
// first (the first half brings the service to its working size: connections,
// workers, caches, the allocator's pools). Goal: under 2 %.
//
//   previewmemory-bench [--previews N] [--connections N] [--window N] [--mixed]
//
// --mixed asks for a font summary with every block (the file's bytes among
// them) after each preview, for 2N requests in all.
#include "foundation/lists/cardinallist.h"
#include "platform/paths.h"
#include "platform/service_control.h"
#include "protocol/tanglewood/previewgenerator.h"
#include "protocol/tests/raw_client.h"
#include "testing/corpus.h"
#include "testing/process_memory.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace qv;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qv::testing::ResidentKiB;

namespace {

constexpr std::uint32_t kPreviewNode = QVLMXSig("PGEN");
constexpr std::uint32_t kSummaryNode = QVLMXSig("SGEN");

struct CorpusFont {
  const char* package;
  const char* path;
};

// Sizes from a few kilobytes to five megabytes; a Type 1 pair (two files per
// collection); a collection file.
const CorpusFont kFonts[] = {
    {"fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
    {"fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf"},
    {"fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"},
    {"librust-ttf-parser-dev", "usr/share/cargo/registry/ttf-parser-0.15.2/examples/wasm/TTC.ttc"},
    {"fonts-karla", "usr/share/fonts/truetype/karla-variable/Karla[wght].ttf"},
    {"fonts-open-sans", "usr/share/fonts/truetype/open-sans/OpenSans-Bold.ttf"},
    {"texlive-fonts-recommended", "usr/share/texlive/texmf-dist/fonts/type1/urw/times/utmr8a.pfm"},
    {"texlive-fonts-recommended", "usr/share/texlive/texmf-dist/fonts/type1/urw/times/utmr8a.pfb"},
    {"fonts-wqy-microhei", "usr/share/fonts/truetype/wqy/wqy-microhei.ttc"},
};

fs::path CataloguePath() { return platform::CommonAppDataDir() / "Quorvane Lettermill" / "data" / "fonts.db3"; }

std::string Catalogue(const std::string& aSQL) {
  int code = 0;
  std::string out =
      qv::testing::RunProgram({"sqlite3", "-cmd", ".timeout 30000", CataloguePath().string(), aSQL}, &code);
  return code == 0 ? out : std::string();
}

std::vector<std::uint32_t> Column(const std::string& aSQL) {
  std::vector<std::uint32_t> values;
  std::istringstream in(Catalogue(aSQL));
  for (std::string line; std::getline(in, line);)
    if (!line.empty())
      values.push_back(static_cast<std::uint32_t>(std::stoul(line)));
  return values;
}

template <class F>
bool SpinUntil(F&& aCondition, std::chrono::seconds aLimit) {
  const auto end = Clock::now() + aLimit;
  while (!aCondition()) {
    if (Clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// CPU seconds a process has used (user and system), -1 when it cannot be read.
double CpuSeconds(std::uint32_t aPid) {
  std::ifstream in("/proc/" + std::to_string(aPid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const std::size_t end = stat.rfind(')');  // the command name may hold spaces
  if (end == std::string::npos)
    return -1;
  std::istringstream fields(stat.substr(end + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14)
      user = std::stoull(field);
    else if (i == 15)
      system = std::stoull(field);
  }
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

class Service {
public:
  bool Record() {
    using namespace platform;
    if (OpenSCManager({}, {}, SC_MANAGER_ALL_ACCESS, fManager) != ERROR_SUCCESS)
      return false;
    ServiceConfig config;
    config.serviceName = "QVlmx";
    config.displayName = "Quorvane Lettermill";
    config.binaryPathName = std::string("\"") + QV_LETTERMILL_EXE + "\"";
    return CreateService(fManager, config, SERVICE_ALL_ACCESS, fService) == ERROR_SUCCESS;
  }
  bool Start() {
    using namespace platform;
    return StartService(fService) == ERROR_SUCCESS &&
           WaitForServiceState(fService, SERVICE_RUNNING, 60000) == ERROR_SUCCESS;
  }
  bool Stop() { return platform::StopServiceAndWait(fService, 60000) == platform::ERROR_SUCCESS; }
  std::uint32_t Pid() {
    platform::SERVICE_STATUS_PROCESS status;
    return platform::QueryServiceStatusEx(fService, status) == platform::ERROR_SUCCESS ? status.dwProcessId : 0;
  }
  ~Service() {
    platform::SERVICE_STATUS_PROCESS status;
    if (fService.IsOpen() && platform::QueryServiceStatusEx(fService, status) == platform::ERROR_SUCCESS &&
        status.dwCurrentState != platform::SERVICE_STOPPED)
      Stop();
  }

private:
  platform::ScManagerHandle fManager;
  platform::ScServiceHandle fService;
};

TQVLMXCommandRef Packet(std::uint32_t aCommand, std::uint32_t aNode, const std::string& aPayload) {
  TQVLMXCommandRef p(TQVLMXCommand::CreateCopyBuffer(aPayload.data(), static_cast<std::uint32_t>(aPayload.size())));
  p->SetCommandSig(aCommand);
  p->SetDestNID(aNode);
  p->SetSourceNID(QVLMXSig("CLNT"));
  return p;
}

std::string LE(std::uint32_t aValue, int aBytes) {
  std::string s(static_cast<std::size_t>(aBytes), '\0');
  for (int i = 0; i < aBytes; ++i)
    s[static_cast<std::size_t>(i)] = static_cast<char>(aValue >> (8 * i));
  return s;
}

struct Load {
  std::vector<std::uint32_t> collections;
  std::vector<std::uint32_t> fonts;
  bool mixed = false;
  int window = 4;
};

// The request of number aNumber: one id (by path on odd rounds of the
// collections), every fifth request three of them.
TQVLMXCommandRef Request(const Load& aLoad, std::uint32_t aNumber, bool aSummary) {
  const std::size_t n = aLoad.collections.size();
  if (aSummary) {
    const std::uint32_t font = aLoad.fonts[aNumber % aLoad.fonts.size()];
    const std::string ids = TCardinalList{font}.Serialize();
    const std::string payload = LE(aNumber, 4) + LE(511, 2) + LE(static_cast<std::uint32_t>(ids.size()), 4) + ids + '\0';
    return Packet(QVLMXSig("SREQ"), kSummaryNode, payload);
  }
  TCardinalList ids;
  for (std::uint32_t k = 0; k < (aNumber % 5 == 0 ? 3u : 1u); ++k) {
    const std::uint32_t at = aNumber + k;
    const std::uint32_t id = aLoad.collections[at % n];
    ids.push_back((at / n) % 2 ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(id)) : id);
  }
  return Packet(QVLMXSig("PREQ"), kPreviewNode,
                TPreviewGeneratorPacket::Build(static_cast<std::int32_t>(aNumber), ids.Serialize()));
}

struct Connection {
  qv::testing::RawClient client;
  // The last packet number sent to each node: a node with ordered delivery
  // takes its packets in number order.
  std::uint32_t previewPackets = 0, summaryPackets = 0;
};

// aCount requests over one connection, aLoad.window of them in flight; false
// when a reply is missing or is not the answer it should be.
bool RunConnection(Connection& aConnection, const Load& aLoad, std::uint32_t aFirst, int aCount) {
  const int perRequest = aLoad.mixed ? 2 : 1;
  const int total = aCount * perRequest;
  int sent = 0, received = 0;
  auto send = [&] {
    const std::uint32_t number = aFirst + static_cast<std::uint32_t>(sent / perRequest);
    const bool summary = aLoad.mixed && sent % 2 == 1;
    ++sent;
    TQVLMXCommandRef packet = Request(aLoad, number, summary);
    packet->SetSourcePID(summary ? ++aConnection.summaryPackets : ++aConnection.previewPackets);
    return aConnection.client.Send(packet);
  };
  while (sent < total && sent - received < aLoad.window)
    if (!send())
      return false;
  while (received < total) {
    TQVLMXCommandRef reply = aConnection.client.Receive();
    if (!reply) {
      std::fprintf(stderr, "no reply (pipe error %u) after %d of %d sent\n", aConnection.client.LastError, received, sent);
      return false;
    }
    const std::string tag = reply->CommandTagAsString();
    if (tag != "PRDY" && tag != "SRDY") {
      std::fprintf(stderr, "unexpected %s\n", tag.c_str());
      return false;
    }
    ++received;
    if (sent < total && !send())
      return false;
  }
  return true;
}

// aCount requests spread over the connections, each connection's numbers
// going on from aFirst.
bool RunPhase(std::vector<std::unique_ptr<Connection>>& aClients, const Load& aLoad, std::uint32_t aFirst,
              int aCount) {
  std::atomic<bool> ok{true};
  std::vector<std::thread> threads;
  const int per = aCount / static_cast<int>(aClients.size());
  for (std::size_t c = 0; c < aClients.size(); ++c)
    threads.emplace_back([&, c] {
      const std::uint32_t first = aFirst + static_cast<std::uint32_t>(c) * static_cast<std::uint32_t>(per);
      if (!RunConnection(*aClients[c], aLoad, first, per))
        ok = false;
    });
  for (std::thread& t : threads)
    t.join();
  return ok;
}

} // namespace

int main(int argc, char** argv) {
  int previews = 50000, connections = 4;
  Load load;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--previews" && i + 1 < argc)
      previews = std::atoi(argv[++i]);
    else if (arg == "--connections" && i + 1 < argc)
      connections = std::atoi(argv[++i]);
    else if (arg == "--window" && i + 1 < argc)
      load.window = std::atoi(argv[++i]);
    else if (arg == "--mixed")
      load.mixed = true;
    else {
      std::fprintf(stderr, "usage: %s [--previews N] [--connections N] [--window N] [--mixed]\n", argv[0]);
      return 2;
    }
  }
  if (previews < 2 * connections || connections < 1 || load.window < 1) {
    std::fprintf(stderr, "too few previews or connections\n");
    return 2;
  }

  qv::testing::TempRoot root;
  const fs::path folder = root.Path() / "library";
  fs::create_directories(folder);
  for (const CorpusFont& font : kFonts) {
    const fs::path source = qv::testing::CorpusFile(font.package, font.path);
    if (source.empty()) {
      std::fprintf(stderr, "corpus file missing: %s/%s (run scripts/corpus.sh)\n", font.package, font.path);
      return 1;
    }
    fs::copy_file(source, folder / source.filename());
  }

  Service service;
  // The first start makes the databases; the folder is recorded while the
  // service is stopped and indexed at the next start.
  if (!service.Record() || !service.Start() ||
      !SpinUntil([] { return fs::exists(CataloguePath()); }, std::chrono::seconds(60)) || !service.Stop()) {
    std::fprintf(stderr, "the service did not start\n");
    return 1;
  }
  Catalogue("INSERT INTO library (path, flags, provider, forcerefresh, interval) VALUES ('" + folder.string() +
            "/', 2, 'F', 'Y', 0)");
  if (!service.Start() ||
      !SpinUntil(
          [] {
            return Catalogue("SELECT COUNT(*) FROM library WHERE forcerefresh = 'N' AND (flags & 7680) = 0 AND "
                             "refreshed > 0") == "1\n";
          },
          std::chrono::seconds(300))) {
    std::fprintf(stderr, "the library folder was not indexed\n");
    return 1;
  }
  load.collections = Column("SELECT collection_id FROM resources WHERE parent_id = -1 ORDER BY collection_id");
  load.fonts = Column("SELECT id FROM fonts ORDER BY id DESC");
  const std::uint32_t pid = service.Pid();
  if (load.collections.size() + 1 < std::size(kFonts) || load.fonts.empty() || pid == 0) {
    std::fprintf(stderr, "the catalogue holds %zu collections, %zu fonts\n", load.collections.size(),
                 load.fonts.size());
    return 1;
  }

  std::fprintf(stderr, "service process %u\n", pid);
  std::vector<std::unique_ptr<Connection>> clients;
  for (int c = 0; c < connections; ++c) {
    auto client = std::make_unique<Connection>();
    if (!client->client.Connect() || !client->client.Handshake() || !client->client.Receive()) {
      std::fprintf(stderr, "connection %d failed\n", c);
      return 1;
    }
    clients.push_back(std::move(client));
  }

  const long before = ResidentKiB(pid);
  const double cpuBefore = CpuSeconds(pid);
  const auto start = Clock::now();
  const int half = previews / 2;
  if (!RunPhase(clients, load, 0, half)) {
    std::fprintf(stderr, "a request of the first half was not answered\n");
    std::ifstream log(platform::ServiceLogPath("QVlmx"));
    std::fprintf(stderr, "%s\n", std::string(std::istreambuf_iterator<char>(log), {}).c_str());
    return 1;
  }
  const long middle = ResidentKiB(pid);
  if (!RunPhase(clients, load, static_cast<std::uint32_t>(half), previews - half)) {
    std::fprintf(stderr, "a request of the second half was not answered\n");
    return 1;
  }
  const long after = ResidentKiB(pid);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = CpuSeconds(pid) - cpuBefore;

  std::printf("collections: %zu, fonts: %zu, connections: %d, in flight per connection: %d%s\n",
              load.collections.size(), load.fonts.size(), connections, load.window,
              load.mixed ? ", a summary after each preview" : "");
  std::printf("previews: %d in %.1f s (%.0f/s), the service's CPU time %.1f s (%.0f us a preview)\n", previews, seconds,
              previews / seconds, cpu, cpu * 1e6 / previews);
  std::printf("resident before:            %8.1f MiB\n", before / 1024.0);
  std::printf("after the first half:       %8.1f MiB (%+.1f %%)\n", middle / 1024.0,
              100.0 * (middle - before) / static_cast<double>(before));
  std::printf("after the second half:      %8.1f MiB\n", after / 1024.0);
  std::printf("growth of the second half:  %+.2f %% (goal: under 2 %%)\n",
              100.0 * (after - middle) / static_cast<double>(middle));
  clients.clear();
  return service.Stop() ? 0 : 1;
}
