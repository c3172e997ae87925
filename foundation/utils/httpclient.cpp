/*
 * Carries out HTTPS requests with libcurl on the calling thread. Get, PostForm and Download first
 * check the address, then obtain a configured handle from NewHandle, attach their callbacks and
 * let Perform run the transfer. An unacceptable address or a failed transfer is reported in the
 * THttpResponse, whereas running out of memory during the setup raises EHttpClientException. The
 * callbacks receive pointers to locals or arguments of the running call, which therefore have to
 * outlive Perform.
 */
#include "foundation/utils/httpclient.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>

namespace qv {

namespace {

void GlobalInit() {
  // Concurrent first requests wait here until the one global initialization has finished.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TCurlDeleter {
  void operator()(CURL* aCurl) const { curl_easy_cleanup(aCurl); }
};
struct TMimeDeleter {
  void operator()(curl_mime* aMime) const { curl_mime_free(aMime); }
};
using TCurl = std::unique_ptr<CURL, TCurlDeleter>;

struct TCollect {
  std::string* Body;
  std::size_t MaxSize;
};

size_t CollectBody(char* aData, size_t aSize, size_t aCount, void* aTarget) {
  auto* collect = static_cast<TCollect*>(aTarget);
  const size_t bytes = aSize * aCount;
  // Tested before appending, so the body never exceeds the limit: with MaxSize 10 and 8 bytes
  // held, a piece of 4 is refused and the 8 stay. libcurl treats a return value other than the
  // byte count as a write error.
  if (collect->Body->size() + bytes > collect->MaxSize)
    return 0;  // ends the transfer as failed
  collect->Body->append(aData, bytes);
  return bytes;
}

size_t ReceivePiece(char* aData, size_t aSize, size_t aCount, void* aTarget) {
  const auto* receive = static_cast<const THttpClient::TReceive*>(aTarget);
  const size_t bytes = aSize * aCount;
  // A refusal by the receiver ends as a write error, so the response has Aborted false, unlike a
  // stop by the progress handler.
  return (*receive)(aData, bytes) ? bytes : 0;
}

struct TProgressCall {
  const THttpClient::TProgress* Progress;
  bool Aborted = false;
};

// libcurl gives a total of 0 while the size is unknown, which is passed on as -1. A nonzero result
// stops the transfer; the flag lets Perform tell this from other failures.
int ReportProgress(void* aTarget, curl_off_t aTotal, curl_off_t aReceived, curl_off_t, curl_off_t) {
  auto* call = static_cast<TProgressCall*>(aTarget);
  if ((*call->Progress)(static_cast<std::uint64_t>(aReceived), aTotal > 0 ? static_cast<std::int64_t>(aTotal) : -1))
    return 0;
  call->Aborted = true;
  return 1;
}

// A handle that speaks HTTPS only, verifies the peer and its host name,
// follows no redirection and gives up in bounded time.
TCurl NewHandle(const THttpOptions& aOptions, const std::string& aUrl) {
  GlobalInit();
  TCurl curl(curl_easy_init());
  if (!curl)
    throw EHttpClientException("Out of memory while starting a transfer");
  CURL* c = curl.get();
  // libcurl copies string options, so aUrl need not outlive this call. Numeric options are read as
  // long through a variadic call, hence the L suffixes and the long fields in THttpOptions.
  curl_easy_setopt(c, CURLOPT_URL, aUrl.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, aOptions.UserAgent.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // The extra authority comes beside the system's (its folder stays in use).
  if (!aOptions.CAFile.empty())
    curl_easy_setopt(c, CURLOPT_CAINFO, aOptions.CAFile.c_str());
  // Keeps libcurl from using signals for its timeouts, since those would affect the whole process
  // when requests run on several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, aOptions.ConnectTimeOut);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, aOptions.TransferTimeOut);
  // Together with the next option this ends a stalled transfer even when TransferTimeOut is 0,
  // which means no overall limit.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, aOptions.StallTimeOut);
  return curl;
}

// Completed says nothing about success at the HTTP level: a 404, or a redirection that is not
// followed, completes with that Status. After a failure Status stays 0 and Error holds the reason.
THttpResponse Perform(CURL* aCurl, const TProgressCall* aProgress = nullptr) {
  THttpResponse response;
  const CURLcode code = curl_easy_perform(aCurl);
  if (code != CURLE_OK) {
    response.Aborted = aProgress != nullptr && aProgress->Aborted;
    response.Error = response.Aborted ? "The transfer was aborted" : curl_easy_strerror(code);
    return response;
  }
  response.Completed = true;
  curl_easy_getinfo(aCurl, CURLINFO_RESPONSE_CODE, &response.Status);
  return response;
}

THttpResponse Refused() {
  THttpResponse response;
  response.Error = "Only https addresses are contacted";
  return response;
}

} // namespace

THttpClient::THttpClient(THttpOptions aOptions) : fOptions(std::move(aOptions)) {}

bool THttpClient::IsHttpsUrl(std::string_view aUrl) {
  constexpr std::string_view scheme = "https://";
  // The bare scheme, 8 characters long, is refused too.
  if (aUrl.size() <= scheme.size())
    return false;
  for (size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(aUrl[i])) != scheme[i])
      return false;
  // Refuses control characters, line breaks included, as well as blanks. The unsigned cast keeps
  // bytes from 0x80 up from counting as negative and being refused.
  for (const char c : aUrl)
    if (static_cast<unsigned char>(c) <= ' ')
      return false;
  return true;
}

std::string THttpClient::Escape(std::string_view aText) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : aText) {
    // Unsigned, because a negative char would break isalnum and the index into kHex. A blank,
    // 0x20, gives digits 2 and 0, so "%20"; a UTF-8 letter becomes one escape per byte.
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

THttpResponse THttpClient::Get(const std::string& aUrl, std::string& aBody, std::size_t aMaxSize) {
  // Cleared before the address check, so a refused request leaves no old answer behind. After a
  // failed transfer the body may hold the part received so far.
  aBody.clear();
  if (!IsHttpsUrl(aUrl))
    return Refused();
  TCurl curl = NewHandle(fOptions, aUrl);
  TCollect collect{&aBody, aMaxSize};
  curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &collect);
  return Perform(curl.get());
}

THttpResponse THttpClient::PostForm(const std::string& aUrl,
                                    const std::vector<std::pair<std::string, std::string>>& aFields,
                                    std::string& aBody, std::size_t aMaxSize) {
  aBody.clear();
  if (!IsHttpsUrl(aUrl))
    return Refused();
  TCurl curl = NewHandle(fOptions, aUrl);
  // Declared after the handle and so freed before it, but not until Perform has returned: the
  // handle refers to the form without copying it.
  std::unique_ptr<curl_mime, TMimeDeleter> form(curl_mime_init(curl.get()));
  if (!form)
    throw EHttpClientException("Out of memory while building a form");
  for (const auto& [name, value] : aFields) {
    curl_mimepart* part = curl_mime_addpart(form.get());
    // The value goes in with its length and may contain zero bytes; the name ends at its first
    // one.
    if (!part || curl_mime_name(part, name.c_str()) != CURLE_OK ||
        curl_mime_data(part, value.data(), value.size()) != CURLE_OK)
      throw EHttpClientException("Out of memory while building a form");
  }
  TCollect collect{&aBody, aMaxSize};
  curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, form.get());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &collect);
  return Perform(curl.get());
}

THttpResponse THttpClient::Download(const std::string& aUrl, const TReceive& aReceive, const TProgress& aProgress) {
  if (!IsHttpsUrl(aUrl))
    return Refused();
  TCurl curl = NewHandle(fOptions, aUrl);
  TProgressCall progress{&aProgress};
  curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &ReceivePiece);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &aReceive);
  // libcurl reports no progress by default. Without a handler that stays so, and progress.Aborted
  // remains false for Perform.
  if (aProgress) {
    curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, &ReportProgress);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &progress);
  }
  return Perform(curl.get(), &progress);
}

} // namespace qv
