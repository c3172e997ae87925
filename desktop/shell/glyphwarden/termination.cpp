#include "desktop/shell/glyphwarden/termination.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace qv::glyphwarden {

namespace {

constexpr std::array<int, 3> kSignals{SIGTERM, SIGHUP, SIGINT};

// The write end of the self-pipe; the handler only writes one byte to it,
// which is async-signal-safe. -1 while no object listens.
std::atomic<int> gWriteFd{-1};
int gReadFd = -1;
std::array<struct sigaction, kSignals.size()> gPrevious{};

void OnSignal(int) {
  const int saved = errno;
  const int fd = gWriteFd.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);  // a full pipe already holds a request
  }
  errno = saved;
}

} // namespace

TTerminationRequests::TTerminationRequests() {
  if (gWriteFd.load() >= 0)
    throw ETerminationRequests("termination requests are already handled");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    throw ETerminationRequests("cannot create the termination pipe");
  gReadFd = fds[0];
  gWriteFd.store(fds[1]);
  struct sigaction action{};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < kSignals.size(); ++i)
    ::sigaction(kSignals[i], &action, &gPrevious[i]);
}

void TTerminationRequests::Listen(std::function<void()> aOnRequest) {
  fOnRequest = std::move(aOnRequest);
  fNotifier = std::make_unique<QSocketNotifier>(gReadFd, QSocketNotifier::Read);
  connect(fNotifier.get(), &QSocketNotifier::activated, this, [this] {
    Drain();
    Request();
  });
  // The session manager asks every client to save before the session ends;
  // the session then ends the client, so it closes now, saving as it goes.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    connect(app, &QGuiApplication::commitDataRequest, this, [this] { Request(); });
}

TTerminationRequests::~TTerminationRequests() {
  for (size_t i = 0; i < kSignals.size(); ++i)
    ::sigaction(kSignals[i], &gPrevious[i], nullptr);
  fNotifier.reset();
  const int writeFd = gWriteFd.exchange(-1);
  ::close(writeFd);
  ::close(gReadFd);
  gReadFd = -1;
}

void TTerminationRequests::Drain() {
  char buf[64];
  while (::read(gReadFd, buf, sizeof buf) > 0) {
  }
}

void TTerminationRequests::Request() {
  // The close runs once; later signals wait for the close under way.
  if (fRequested)
    return;
  fRequested = true;
  if (fOnRequest)
    fOnRequest();
}

} // namespace qv::glyphwarden
