#include "foundation/utils/exceptionuploader.h"

#include "foundation/ncl/system.h"
#include "foundation/rtl/unicode.h"
#include "foundation/utils/exceptionhandler.h"
#include "platform/event.h"
#include "platform/registry.h"

#include <curl/curl.h>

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
constexpr long kConnectTimeOutSeconds = 30;
constexpr long kTransferTimeOutSeconds = 300;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TCurlDeleter {
  void operator()(CURL* aCurl) const { curl_easy_cleanup(aCurl); }
};
struct TMimeDeleter {
  void operator()(curl_mime* aMime) const { curl_mime_free(aMime); }
};

size_t CollectBody(char* aData, size_t aSize, size_t aCount, void* aTarget) {
  auto* body = static_cast<std::string*>(aTarget);
  const size_t bytes = aSize * aCount;
  if (body->size() + bytes > kMaxAnswerSize)
    return 0;  // ends the transfer as failed
  body->append(aData, bytes);
  return bytes;
}

// A handle that speaks HTTPS only, verifies the peer and its host name,
// follows no redirection and gives up in bounded time.
std::unique_ptr<CURL, TCurlDeleter> NewClient(const TExceptionUploaderSettings& aSettings, std::string& aBody) {
  GlobalInit();
  std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
  if (!curl)
    return curl;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_USERAGENT, TExceptionUploaderInstance::kUserAgent);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // The extra authority comes beside the system's (its folder stays in use).
  if (!aSettings.CAFile.empty())
    curl_easy_setopt(c, CURLOPT_CAINFO, aSettings.CAFile.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeOutSeconds);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, kTransferTimeOutSeconds);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &aBody);
  return curl;
}

// Runs the transfer; false (with the reason) for a transfer error or an
// HTTP status of 400 or more.
bool Perform(CURL* aCurl, std::string& aError) {
  const CURLcode code = curl_easy_perform(aCurl);
  if (code != CURLE_OK) {
    aError = curl_easy_strerror(code);
    return false;
  }
  long status = 0;
  curl_easy_getinfo(aCurl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400) {
    aError = SafeFormat("HTTP status %d", {static_cast<int64_t>(status)});
    return false;
  }
  return true;
}

std::string Escape(CURL* aCurl, const std::string& aText) {
  char* escaped = curl_easy_escape(aCurl, aText.data(), static_cast<int>(aText.size()));
  if (!escaped)
    throw EExceptionUploaderException("Out of memory while encoding");
  std::string result(escaped);
  curl_free(escaped);
  return result;
}

bool StartsWithNoCase(std::string_view aText, std::string_view aPrefix) {
  if (aText.size() < aPrefix.size())
    return false;
  for (size_t i = 0; i < aPrefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(aText[i])) != aPrefix[i])
      return false;
  return true;
}

// Splits at CR LF, LF or CR; a final line break adds no empty line.
std::vector<std::string> SplitLines(std::string_view aText) {
  std::vector<std::string> lines;
  size_t start = 0;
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

bool TExceptionUploaderSettings::EndpointUsable() const {
  constexpr std::string_view scheme = "https://";
  return StartsWithNoCase(Endpoint, scheme) && Endpoint.size() > scheme.size() &&
         Endpoint.find_first_of(" \t\r\n", 0) == std::string::npos;
}

// --------------------------------------------------------------- instance

TExceptionUploaderInstance::TExceptionUploaderInstance()
    : TThreadEx(StaticClassName()), fWaitSignal(NewObjectEvent(this, "fWaitSignal")) {
  Start();
}

TExceptionUploaderInstance::~TExceptionUploaderInstance() { Shutdown(); }

void TExceptionUploaderInstance::TerminateRequested() { fWaitSignal->Set(); }

uint32_t TExceptionUploaderInstance::RoundsDone() const {
  std::lock_guard guard(fRoundLock);
  return fRounds;
}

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

TUploadAnswer TExceptionUploaderInstance::Ask(const TExceptionUploaderSettings& aSettings, const std::string& aText) {
  try {
    std::string body;
    auto curl = NewClient(aSettings, body);
    if (!curl)
      return uaStop;
    // The size is the text's length in characters (UTF-16 code units).
    const std::string url =
        aSettings.Endpoint + SafeFormat("?app=%s&ver=%s&size=%d",
                                        {Escape(curl.get(), TSystemUtils::AppName()),
                                         Escape(curl.get(), TSystemUtils::AppVersion()),
                                         static_cast<int64_t>(Utf16Length(aText))});
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
    std::string error;
    if (!Perform(curl.get(), error)) {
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
    std::string body;
    auto curl = NewClient(aSettings, body);
    if (!curl)
      return false;
    std::unique_ptr<curl_mime, TMimeDeleter> form(curl_mime_init(curl.get()));
    if (!form)
      return false;
    const std::pair<const char*, std::string> fields[] = {
        {"app", TSystemUtils::AppName()}, {"ver", TSystemUtils::AppVersion()}, {"data", aText}};
    for (const auto& [name, value] : fields) {
      curl_mimepart* part = curl_mime_addpart(form.get());
      const std::string encoded = Escape(curl.get(), value);
      if (!part || curl_mime_name(part, name) != CURLE_OK ||
          curl_mime_data(part, encoded.data(), encoded.size()) != CURLE_OK)
        return false;
    }
    curl_easy_setopt(curl.get(), CURLOPT_URL, aSettings.Endpoint.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, form.get());
    std::string error;
    if (!Perform(curl.get(), error)) {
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

void TExceptionUploaderInstance::Mark(const fs::path& aReport, std::string_view aText) {
  fs::path marker = aReport;
  marker.replace_extension(".prd");
  std::ofstream out(marker, std::ios::binary | std::ios::trunc);
  out << aText << "\r\n";
}

void TExceptionUploaderInstance::Execute() {
  TUploadAnswer kept = uaNone;
  uint32_t uploads = 0;
  while (!CheckTerminated() && uploads < kMaxUploads && kept != uaStop) {
    const TExceptionUploaderSettings settings = TExceptionUploaderSettings::Read();
    const fs::path folder = TExceptionHandler::ReportFolder();
    std::error_code ec;
    // Without the user's leave nothing is read, asked or marked.
    if (settings.Enabled && settings.EndpointUsable() && fs::is_directory(folder, ec)) {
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
        if (lines.size() > kMaxLines) {
          Mark(report, "Ignored - Too Large");
          continue;
        }
        const std::string text = ReportText(lines);
        // Once the endpoint discarded a report, the rest of the run is
        // marked without asking.
        if (kept == uaNone || kept == uaAccept)
          kept = Ask(settings, text);
        if (kept == uaAccept) {
          std::string result;
          if (!Upload(settings, text, result)) {
            // Unmarked, the report goes at a later run; this one stops.
            kept = uaStop;
            break;
          }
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
