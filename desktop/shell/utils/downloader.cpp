/*
 * Fetches one URL on a worker thread and writes the body to a descriptor it owns. DoWork gives the
 * HTTP client two callbacks: one writes each piece to the file, the other, ReceiveData, measures
 * the speed, reports progress and answers whether to go on. Failures met while writing are noted
 * during the transfer and raised only after the file is closed.
 */
#include "desktop/shell/utils/downloader.h"

#include "foundation/utils/format.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace qv::utils {

namespace {
constexpr auto kSpeedSample = std::chrono::milliseconds(1000);
}

TDownloadThreadEx::TDownloadThreadEx(std::string aURL, platform::UniqueFd aFile, THttpOptions aOptions)
    : TProgressThreadEx(StaticClassName()), fURL(std::move(aURL)), fFile(std::move(aFile)),
      fOptions(std::move(aOptions)) {}

// Called here because DoWork uses this class's members, which are destroyed right after this body.
TDownloadThreadEx::~TDownloadThreadEx() { Shutdown(); }

void TDownloadThreadEx::DoWork() {
  fSample = TClock::now();
  fSampleBytes = 0;
  std::string writeError;
  const auto receive = [&](const char* aData, std::size_t aSize) {
    // Tested before writing, so the file never grows past kMaxSize; a body of exactly that size
    // still passes.
    if (fWritten + aSize > kMaxSize) {
      writeError = "The download is too large";
      return false;
    }
    for (std::size_t done = 0; done < aSize;) {
      const ssize_t n = ::write(fFile.Get(), aData + done, aSize - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0) {
        writeError = std::string("Writing the download failed: ") + std::strerror(errno);
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    fWritten += aSize;
    return true;
  };
  const THttpResponse response = THttpClient(fOptions).Download(
      fURL, receive, [this](std::uint64_t aReceived, std::int64_t aTotal) { return ReceiveData(aReceived, aTotal); });
  // Closed before anything is raised, and the result kept, since a write error may surface only at
  // close.
  const bool closed = ::close(fFile.Release()) == 0;
  if (response.Aborted || Aborted())
    RaiseAborted();
  // Comes before the test of Completed, so that the local cause is reported rather than the
  // client's general error.
  if (!writeError.empty())
    RaiseError(writeError);
  if (!response.Completed)
    RaiseError(response.Error);
  if (!closed)
    RaiseError("Writing the download failed");
  fStatus = response.Status;
}

bool TDownloadThreadEx::ReceiveData(std::uint64_t aReceived, std::int64_t aTotal) {
  if (Aborted() || Terminated())
    return false;
  const TClock::time_point now = TClock::now();
  if (now - fSample >= kSpeedSample) {
    fSpeed = static_cast<double>(aReceived - fSampleBytes);
    fSampleBytes = aReceived;
    fSample = now;
  }
  const double received = static_cast<double>(aReceived) / 1024, speed = fSpeed / 1024;
  // With a known total, 512 of 2048 bytes give position 25; without one the position stays 0.
  if (aTotal > 0) {
    const double total = static_cast<double>(aTotal) / 1024;
    ReportProgress(SafeFormat("%.0n of %.0n KB downloaded (%.0n KB/s)", {received, total, speed}),
                   static_cast<int>(std::lround(static_cast<double>(aReceived) * 100 / static_cast<double>(aTotal))));
  } else {
    ReportProgress(SafeFormat("%.0n KB downloaded (%0.n KB/s)", {received, speed}), 0);
  }
  return true;
}

} // namespace qv::utils
