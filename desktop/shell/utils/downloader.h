#pragma once
// TDownloadThreadEx: a progress worker that downloads one https address
// into one file, reporting the kilobytes received and the speed; an abort
// ends the transfer at its next piece.
#include "desktop/threading/progressthread.h"
#include "foundation/utils/httpclient.h"
#include "platform/unique_fd.h"

#include <cstdint>
#include <string>

namespace qv::utils {

using threading::EProgressThreadException;
QV_DECLARE_EXCEPTION(EDownloadThreadException, EProgressThreadException);

class TDownloadThreadEx : public threading::TProgressThreadEx {
  QV_OBJECT(TDownloadThreadEx, EDownloadThreadException)

public:
  // Answers larger than this are no installer.
  static constexpr std::uint64_t kMaxSize = std::uint64_t{1} << 30;

  // Suspended. aFile: the target, open for writing and empty; the worker
  // owns it from now on and closes it when the work ends.
  TDownloadThreadEx(std::string aURL, platform::UniqueFd aFile, THttpOptions aOptions);
  ~TDownloadThreadEx() override;

  const std::string& URL() const { return fURL; }
  // The HTTP status of the finished transfer (it is not judged here: a
  // wrong file fails its digest).
  long Status() const { return fStatus; }

protected:
  void DoWork() override;

private:
  bool ReceiveData(std::uint64_t aReceived, std::int64_t aTotal);

  std::string fURL;
  platform::UniqueFd fFile;
  THttpOptions fOptions;
  long fStatus = 0;
  std::uint64_t fWritten = 0;
  TClock::time_point fSample;
  std::uint64_t fSampleBytes = 0;
  double fSpeed = 0;  // bytes in the last whole second measured
};

} // namespace qv::utils
