/*
 * Offers the error reports found in the report folder to a configured endpoint, from a background
 * thread that works in rounds. Each round of Execute reads the settings afresh, lists the reports,
 * skips those with a marker, and takes the rest through loading, asking, uploading and marking.
 * The last answer and the number of uploads are locals of Execute and so carry over from round to
 * round. Other threads meet it through the wait event, which cuts the pause short, and the round
 * counter, which has its own lock.
 */
#include "foundation/utils/exceptionuploader.h"

#include "foundation/ncl/system.h"
#include "foundation/rtl/unicode.h"
#include "foundation/utils/exceptionhandler.h"
#include "foundation/utils/httpclient.h"
#include "platform/event.h"
#include "platform/registry.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

namespace qv {

namespace fs = std::filesystem;

namespace {

// An endpoint's answers are one word; a body larger than this is no answer.
constexpr size_t kMaxAnswerSize = 64 * 1024;

THttpClient NewClient(const TExceptionUploaderSettings& aSettings) {
  THttpOptions options;
  options.UserAgent = TExceptionUploaderInstance::kUserAgent;
  options.CAFile = aSettings.CAFile;
  return THttpClient(options);
}

// False (with the reason) for a transfer error or an HTTP status of 400 or
// more.
bool Succeeded(const THttpResponse& aResponse, std::string& aError) {
  if (!aResponse.Completed) {
    aError = aResponse.Error;
    return false;
  }
  if (aResponse.Status >= 400) {
    aError = SafeFormat("HTTP status %d", {static_cast<int64_t>(aResponse.Status)});
    return false;
  }
  return true;
}

// Splits at CR LF, LF or CR; a final line break adds no empty line.
std::vector<std::string> SplitLines(std::string_view aText) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The text "a\r\n\r\nb" gives "a", "" and "b": the LF of a CR LF pair is skipped with its CR,
  // while a second break in a row yields an empty line.
  for (size_t i = 0; i < aText.size(); ++i) {
    if (aText[i] != '\r' && aText[i] != '\n')
      continue;
    lines.emplace_back(aText.substr(start, i - start));
    if (aText[i] == '\r' && i + 1 < aText.size() && aText[i + 1] == '\n')
      ++i;
    start = i + 1;
  }
  if (start < aText.size())
    lines.emplace_back(aText.substr(start));
  return lines;
}

} // namespace

// --------------------------------------------------------------- settings

TExceptionUploaderSettings TExceptionUploaderSettings::Read() {
  TExceptionUploaderSettings settings;
  try {
    platform::RegKey key;
    if (platform::RegOpenKeyEx(platform::HKEY_CURRENT_USER, kUploaderKey, platform::KEY_READ, key) !=
        platform::ERROR_SUCCESS)
      return settings;
    // The value must be a DWORD; text such as "1" has the wrong type and leaves Enabled false.
    if (auto value = key.TryReadValue(kUploaderEnabledValue); value && value->type == platform::REG_DWORD)
      settings.Enabled = value->AsDword() != 0;
    for (auto [name, target] : {std::pair{kUploaderEndpointValue, &settings.Endpoint},
                                std::pair{kUploaderCAFileValue, &settings.CAFile}})
      if (auto value = key.TryReadValue(name);
          value && (value->type == platform::REG_SZ || value->type == platform::REG_EXPAND_SZ))
        *target = value->AsString();
  } catch (const std::exception&) {
    // An unreadable key allows nothing.
    return TExceptionUploaderSettings();
  }
  return settings;
}

bool TExceptionUploaderSettings::EndpointUsable() const { return THttpClient::IsHttpsUrl(Endpoint); }

// --------------------------------------------------------------- instance

TExceptionUploaderInstance::TExceptionUploaderInstance()
    : TThreadEx(StaticClassName()), fWaitSignal(NewObjectEvent(this, "fWaitSignal")) {
  // The thread starts from the constructor's body, when the event, the lock and the counter exist,
  // because Execute uses them.
  Start();
}

// Shutdown is called here because Execute works with members of this class, which are gone once
// this destructor has run.
TExceptionUploaderInstance::~TExceptionUploaderInstance() { Shutdown(); }

// Ends Execute's ten-minute wait early, so that its loop gets to test CheckTerminated.
void TExceptionUploaderInstance::TerminateRequested() { fWaitSignal->Set(); }

uint32_t TExceptionUploaderInstance::RoundsDone() const {
  std::lock_guard guard(fRoundLock);
  return fRounds;
}

// aCount is a total since the thread started, not a number of further rounds, so rounds already
// finished count at once. False means the time ran out first.
bool TExceptionUploaderInstance::WaitForRounds(uint32_t aCount, uint32_t aTimeOut) const {
  std::unique_lock lock(fRoundLock);
  return fRoundChanged.wait_for(lock, std::chrono::milliseconds(aTimeOut), [&] { return fRounds >= aCount; });
}

void TExceptionUploaderInstance::RoundDone() {
  std::lock_guard guard(fRoundLock);
  ++fRounds;
  fRoundChanged.notify_all();
}

std::vector<std::string> TExceptionUploaderInstance::LoadReportLines(const fs::path& aFile) {
  std::ifstream in(aFile, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto has = [&](std::string_view aMark) { return bytes.compare(0, aMark.size(), aMark) == 0; };
  std::string text;
  if (has("\xFF\xFE")) {
    text = Utf16LEToUtf8(bytes.data() + 2, (bytes.size() - 2) / 2);
  } else if (has("\xFE\xFF")) {
    // After the mark the byte count is rounded down to even, so that each swap has a pair: a
    // 7-byte file leaves 5 bytes, of which 4 are used as two code units.
    std::string swapped = bytes.substr(2, (bytes.size() - 2) & ~size_t{1});
    for (size_t i = 0; i + 1 < swapped.size(); i += 2)
      std::swap(swapped[i], swapped[i + 1]);
    text = Utf16LEToUtf8(swapped.data(), swapped.size() / 2);
  } else if (has("\xEF\xBB\xBF")) {
    text = bytes.substr(3);
  } else {
    text = bytes;
  }
  return SplitLines(text);
}

std::string TExceptionUploaderInstance::ReportText(const std::vector<std::string>& aLines) {
  std::string text;
  for (const std::string& line : aLines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

// Only the exact bodies "Accept" and "Discard" let the run go on; other text, a different case, a
// trailing line break or a failed request gives uaStop. The endpoint is joined outside the format
// string, so that a percent sign in it is not read as a format specifier.
TUploadAnswer TExceptionUploaderInstance::Ask(const TExceptionUploaderSettings& aSettings, const std::string& aText) {
  try {
    // The size is the text's length in characters (UTF-16 code units).
    const std::string url =
        aSettings.Endpoint + SafeFormat("?app=%s&ver=%s&size=%d",
                                        {THttpClient::Escape(TSystemUtils::AppName()),
                                         THttpClient::Escape(TSystemUtils::AppVersion()),
                                         static_cast<int64_t>(Utf16Length(aText))});
    std::string body, error;
    if (!Succeeded(NewClient(aSettings).Get(url, body, kMaxAnswerSize), error)) {
      LogError("Asking the error-report endpoint failed: %s", {error});
      return uaStop;
    }
    if (body == "Accept")
      return uaAccept;
    if (body == "Discard")
      return uaDiscard;
    return uaStop;
  } catch (const std::exception& e) {
    LogError("Asking the error-report endpoint failed: %s", {std::string(e.what())});
    return uaStop;
  }
}

bool TExceptionUploaderInstance::Upload(const TExceptionUploaderSettings& aSettings, const std::string& aText,
                                        std::string& aResult) {
  try {
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& [name, value] : {std::pair<const char*, std::string>{"app", TSystemUtils::AppName()},
                                      {"ver", TSystemUtils::AppVersion()},
                                      {"data", aText}})
      fields.emplace_back(name, THttpClient::Escape(value));
    std::string body, error;
    if (!Succeeded(NewClient(aSettings).PostForm(aSettings.Endpoint, fields, body, kMaxAnswerSize), error)) {
      LogError("Uploading an error report failed: %s", {error});
      return false;
    }
    aResult = body;
    return true;
  } catch (const std::exception& e) {
    LogError("Uploading an error report failed: %s", {std::string(e.what())});
    return false;
  }
}

// The marker takes the report's name with the extension changed, "x.dat" to "x.prd". Execute tests
// only whether it exists and does not read the text back.
void TExceptionUploaderInstance::Mark(const fs::path& aReport, std::string_view aText) {
  fs::path marker = aReport;
  marker.replace_extension(".prd");
  std::ofstream out(marker, std::ios::binary | std::ios::trunc);
  out << aText << "\r\n";
}

void TExceptionUploaderInstance::Execute() {
  // Both outlive a round: after a Discard, reports found in later rounds are marked without asking
  // too, and the ten uploads are a limit for the thread's whole life.
  TUploadAnswer kept = uaNone;
  uint32_t uploads = 0;
  while (!CheckTerminated() && uploads < kMaxUploads && kept != uaStop) {
    const TExceptionUploaderSettings settings = TExceptionUploaderSettings::Read();
    const fs::path folder = TExceptionHandler::ReportFolder();
    std::error_code ec;
    // Without the user's leave nothing is read, asked or marked.
    if (settings.Enabled && settings.EndpointUsable() && fs::is_directory(folder, ec)) {
      // The paths are gathered before the first is handled, because Mark adds files to this same
      // folder, and whether a running directory iteration shows them is unspecified.
      std::vector<fs::path> reports;
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".dat" && it->is_regular_file(ec))
          reports.push_back(it->path());
      for (const fs::path& report : reports) {
        if (CheckTerminated() || uploads >= kMaxUploads)
          break;
        fs::path marker = report;
        marker.replace_extension(".prd");
        if (fs::exists(marker, ec))
          continue;
        const std::vector<std::string> lines = LoadReportLines(report);
        // A report of 4096 lines still goes on; one of 4097 is marked, so later rounds do not load
        // it again.
        if (lines.size() > kMaxLines) {
          Mark(report, "Ignored - Too Large");
          continue;
        }
        const std::string text = ReportText(lines);
        // Once the endpoint discarded a report, the rest of the run is
        // marked without asking.
        if (kept == uaNone || kept == uaAccept)
          kept = Ask(settings, text);
        // An Accept holds for one report only: the next one is asked about again, with its own
        // size.
        if (kept == uaAccept) {
          std::string result;
          if (!Upload(settings, text, result)) {
            // Unmarked, the report goes at a later run; this one stops.
            kept = uaStop;
            break;
          }
          // Marking follows the upload, so a process that ends in between leaves the report to be
          // sent again rather than lost.
          Mark(report, result);
          ++uploads;
        } else if (kept == uaDiscard) {
          Mark(report, "Ignored");
        } else {
          break;
        }
      }
    } else if (settings.Enabled && !settings.Endpoint.empty() && !settings.EndpointUsable()) {
      LogError("The error-report endpoint \"%s\" is no https address; nothing is sent", {settings.Endpoint});
    }
    // Counted before the pause, so that WaitForRounds can return as soon as the round's work is
    // done. Rounds with uploading switched off count as well.
    RoundDone();
    fWaitSignal->Wait(kRoundWait);
  }
}

// ------------------------------------------------------------------- unit

void ExceptionUploaderUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister:
      TUnitInitializer::Register(ExceptionUploaderUnit, 9);
      break;
    case ieInitialize:
      TExceptionUploader::Instance();
      break;
    case ieFinalize:
      if (TExceptionUploader::HasInstance())
        TExceptionUploader::FreeInstance();
      break;
  }
}

} // namespace qv
