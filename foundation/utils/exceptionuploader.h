#pragma once
// The desktop program's sender of error reports. Every program of the suite
// writes its reports ("*.dat") into the shared report folder; a background
// thread asks the error-report endpoint whether it wants each report it has
// not handled yet, uploads the wanted ones as a multipart form and leaves a
// marker (".prd", the endpoint's answer or "Ignored") beside each handled
// report, so that no report is looked at twice.
//
// Nothing leaves the machine unless the user allowed it: the switch, the
// endpoint (https only) and an extra CA file are values of the user's own
// key HKCU "Software\Quorvane\Glyphwarden", read at every round. The server's
// certificate and host name are always verified. An upload that fails (no
// connection, TLS, HTTP status 400 or more) leaves no marker: the report is
// sent again by a later run.
#include "foundation/oop/patterns/singleton.h"
#include "foundation/threading/threadex.h"
#include "foundation/utils/initializer.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

QV_DECLARE_EXCEPTION(EExceptionUploaderException, EThreadExException);

// Where the settings live and what they are called.
inline constexpr std::string_view kUploaderKey = "Software\\Quorvane\\Glyphwarden";
inline constexpr std::string_view kUploaderEnabledValue = "UploadErrorReports";     // REG_DWORD, default 0
inline constexpr std::string_view kUploaderEndpointValue = "ErrorReportEndpoint";   // REG_SZ, default empty
inline constexpr std::string_view kUploaderCAFileValue = "ErrorReportCAFile";       // REG_SZ, default empty

struct TExceptionUploaderSettings {
  bool Enabled = false;
  std::string Endpoint;
  std::string CAFile;  // trusted besides the system's authorities

  // The calling user's values; defaults for what is missing or unreadable.
  static TExceptionUploaderSettings Read();
  // An https:// address with a host; anything else is never contacted.
  bool EndpointUsable() const;
};

// Answers of the asking step.
enum TUploadAnswer : int { uaNone = 0, uaAccept = 1, uaStop = 2, uaDiscard = 3 };

class TExceptionUploaderInstance : public TThreadEx {
  QV_OBJECT(TExceptionUploaderInstance, EExceptionUploaderException)

public:
  static constexpr uint32_t kRoundWait = 600000;   // ms between rounds
  static constexpr size_t kMaxLines = 4096;        // longer reports are never sent
  static constexpr uint32_t kMaxUploads = 10;      // per run
  static constexpr const char* kUserAgent = "Mozilla/3.0 (compatible; Quorvane)";

  // Starts at once.
  TExceptionUploaderInstance();
  ~TExceptionUploaderInstance() override;

  // Rounds over the report folder finished so far, and a bounded wait for
  // a number of them (for the programs' tests).
  uint32_t RoundsDone() const;
  bool WaitForRounds(uint32_t aCount, uint32_t aTimeOut) const;

  // The report's lines as the file's byte-order mark says (UTF-8 without one).
  static std::vector<std::string> LoadReportLines(const std::filesystem::path& aFile);
  // The lines joined with CR LF, a line break after the last one too.
  static std::string ReportText(const std::vector<std::string>& aLines);

protected:
  void Execute() override;
  void TerminateRequested() override;

private:
  TUploadAnswer Ask(const TExceptionUploaderSettings& aSettings, const std::string& aText);
  // The endpoint's answer; false when the upload failed.
  bool Upload(const TExceptionUploaderSettings& aSettings, const std::string& aText, std::string& aResult);
  static void Mark(const std::filesystem::path& aReport, std::string_view aText);
  void RoundDone();

  std::unique_ptr<platform::Event> fWaitSignal;
  mutable std::mutex fRoundLock;
  mutable std::condition_variable fRoundChanged;
  uint32_t fRounds = 0;
};

// The process's one uploader.
class TExceptionUploader : public TSingleton<TExceptionUploaderInstance> {};

// Start-up procedure (priority 9): creates the uploader at ieInitialize
// and frees it, waiting for an upload under way, at ieFinalize. Only the
// desktop program registers it (TUnitRegistration), since only it sends
// the reports of the whole suite.
void ExceptionUploaderUnit(TInitializerEvent aEvent);

} // namespace qv
