#pragma once
// A real HTTPS server for tests: python3's http.server in TLS on
// 127.0.0.1 with a certificate made by openssl for that address. The
// test gives the request handler (a Python class named Handler, which sees
// the server's folder, certificate and key as `folder`, `cert`, `key`); the
// server prints its port and serves until the object goes (stopped and
// reaped).
#include "testing/child_process.h"
#include "testing/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace qv::testing {

// A self-signed certificate for 127.0.0.1 and its key.
struct Certificate {
  std::filesystem::path Cert, Key;
};

inline Certificate MakeCertificate(const std::filesystem::path& aFolder, const std::string& aName) {
  Certificate made{aFolder / (aName + ".pem"), aFolder / (aName + ".key")};
  RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-days", "2", "-subj", "/CN=" + aName, "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
              made.Key.string(), "-out", made.Cert.string()});
  return made;
}

class TlsServer {
public:
  // aHandler: Python source defining class Handler.
  TlsServer(const std::filesystem::path& aFolder, const Certificate& aCertificate, const std::string& aHandler)
      : fFolder(aFolder) {
    std::filesystem::create_directories(aFolder);
    const std::filesystem::path script = aFolder / "server.py";
    std::ofstream(script) << "import http.server, os, ssl, sys, urllib.parse\n"
                             "folder, cert, key = sys.argv[1:4]\n"
                          << aHandler
                          << "\nserver = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)\n"
                             "server.daemon_threads = True\n"
                             "context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
                             "context.load_cert_chain(cert, key)\n"
                             "server.socket = context.wrap_socket(server.socket, server_side=True)\n"
                             "print(server.server_address[1], flush=True)\n"
                             "server.serve_forever()\n";
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
      return;
    const std::string folder = aFolder.string(), cert = aCertificate.Cert.string(), key = aCertificate.Key.string(),
                      path = script.string();
    fChild = std::make_unique<ChildProcess>([&] {
      ::dup2(out[1], 1);
      const char* argv[] = {"/usr/bin/python3", path.c_str(), folder.c_str(), cert.c_str(), key.c_str(), nullptr};
      ::execv(argv[0], const_cast<char* const*>(argv));
      return 127;
    });
    ::close(out[1]);
    // The port, once the server listens.
    std::string line;
    pollfd ready{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && ::poll(&ready, 1, 30000) > 0) {
      char buffer[64];
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0)
        break;
      line.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    fPort = std::atoi(line.c_str());
  }
  ~TlsServer() {
    if (fChild) {
      fChild->Kill(SIGTERM);
      fChild->Wait();
    }
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  int Port() const { return fPort; }
  std::string Base() const { return "https://127.0.0.1:" + std::to_string(fPort) + "/"; }
  const std::filesystem::path& Folder() const { return fFolder; }
  // A file of the server's folder, which the handler may read per request.
  void Set(const std::string& aName, const std::string& aValue) const { std::ofstream(fFolder / aName) << aValue; }

private:
  std::filesystem::path fFolder;
  std::unique_ptr<ChildProcess> fChild;
  int fPort = 0;
};

} // namespace qv::testing
