#pragma once
// The suite's one way of talking HTTP to the outside (libcurl), under the
// rules every such contact keeps: https only, also after no redirection
// (none is followed), the server's certificate and host name always
// verified against the system's authorities plus an optional CA file,
// bounded connect and transfer times, and bounded answers. A request is
// made on the calling thread and ends in bounded time.
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

QV_DECLARE_EXCEPTION(EHttpClientException, Exception);

struct THttpOptions {
  std::string UserAgent = "Mozilla/3.0 (compatible; Quorvane)";
  std::string CAFile;            // trusted besides the system's authorities
  long ConnectTimeOut = 30;      // seconds
  long TransferTimeOut = 300;    // seconds for the whole transfer; 0: none
  // A transfer slower than one byte a second for this long ends as failed
  // (what bounds a transfer without an overall limit).
  long StallTimeOut = 60;        // seconds
};

struct THttpResponse {
  bool Completed = false;  // the transfer ran to its end (with any status)
  bool Aborted = false;    // the caller's progress handler stopped it
  long Status = 0;         // the HTTP status, once completed
  std::string Error;       // why it did not complete
};

class THttpClient {
public:
  explicit THttpClient(THttpOptions aOptions = {});

  // An https:// address with something after the scheme and no blanks.
  static bool IsHttpsUrl(std::string_view aUrl);
  // Percent-encoding of a query value or form field (RFC 3986 unreserved
  // characters stay).
  static std::string Escape(std::string_view aText);

  // A GET whose answer, up to aMaxSize bytes, lands in aBody (a longer one
  // fails the transfer).
  THttpResponse Get(const std::string& aUrl, std::string& aBody, std::size_t aMaxSize);
  // A multipart form POST of the fields as given.
  THttpResponse PostForm(const std::string& aUrl, const std::vector<std::pair<std::string, std::string>>& aFields,
                         std::string& aBody, std::size_t aMaxSize);

  // Called with each piece of the answer; false ends the transfer as failed.
  using TReceive = std::function<bool(const char* aData, std::size_t aSize)>;
  // Called as the transfer goes (aTotal -1 while unknown); false aborts it.
  using TProgress = std::function<bool(std::uint64_t aReceived, std::int64_t aTotal)>;
  // A GET whose answer goes to aReceive.
  THttpResponse Download(const std::string& aUrl, const TReceive& aReceive, const TProgress& aProgress);

private:
  THttpOptions fOptions;
};

} // namespace qv
