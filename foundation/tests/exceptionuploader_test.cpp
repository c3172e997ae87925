// The error-report uploader against a real HTTPS server (python3's
// http.server in TLS, with a certificate made here by openssl): what is
// asked and posted, the markers it leaves, and that nothing reaches a
// server without the user's leave, with an untrusted certificate or over
// plain http.
#include "foundation/utils/exceptionuploader.h"

#include "foundation/rtl/unicode.h"
#include "foundation/utils/exceptionhandler.h"
#include "foundation/ncl/system.h"
#include "platform/registry.h"
#include "testing/child_process.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"
#include "testing/tls_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace qv {
namespace {
namespace exceptionuploader_test {

namespace fs = std::filesystem;

// Request handler spliced into the server's Python script, which has to supply folder, os,
// http.server and urllib; only the email modules are imported here. Each request becomes one line
// of requests.log, written before the answer goes out, so a client that has its answer can rely on
// the entry. Values are logged as hex, since a blank or line break inside them would otherwise
// split a word or a line. The answers are read from files in the folder at each request, so a test
// can change them while the server runs.
constexpr const char* kHandler = R"PY(
import email.parser, email.policy

def setting(name, default):
    try:
        with open(os.path.join(folder, name)) as f:
            return f.read().strip()
    except OSError:
        return default

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def record(self, words):
        with open(os.path.join(folder, 'requests.log'), 'a') as f:
            f.write(' '.join(words) + '\n')

    def answer(self, status, text):
        data = text.encode()
        self.send_response(status)
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        words = ['GET', url.path, self.headers.get('User-Agent', '').encode().hex()]
        words += [k + '=' + query.get(k, [''])[0].encode().hex() for k in ('app', 'ver', 'size')]
        self.record(words)
        self.answer(200, setting('get_answer', 'Accept'))

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', '0')))
        head = b'Content-Type: ' + self.headers['Content-Type'].encode() + b'\r\n\r\n'
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
        words = ['POST', urllib.parse.urlsplit(self.path).path]
        for part in message.iter_parts():
            name = part.get_param('name', header='content-disposition')
            value = urllib.parse.unquote_to_bytes(part.get_payload(decode=True))
            words.append(name + '=' + value.hex())
        self.record(words)
        self.answer(int(setting('post_status', '200')), setting('post_answer', 'Thank you'))
)PY";

// Gives lower-case digits like Python's bytes.hex() in the handler, so expected and logged words
// compare as plain strings. Reading each byte as unsigned char keeps the shift and the index right
// above 127: 0xC3 gives "c3".
std::string Hex(std::string_view aBytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : aBytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

using testing::Certificate;
using testing::MakeCertificate;

// The test's own HTTPS server; it answers as the files of its folder say
// and logs every request.
class TlsServer : public testing::TlsServer {
public:
  TlsServer(const fs::path& aFolder, const Certificate& aCertificate)
      : testing::TlsServer(aFolder, aCertificate, kHandler) {}

  std::string Url() const { return Base() + "error.php"; }

  // The requests logged so far: their words.
  std::vector<std::vector<std::string>> Requests() const {
    // Reads the whole log afresh at each call, so the result includes the requests of earlier
    // rounds. While there is no log file yet the list is empty.
    std::vector<std::vector<std::string>> requests;
    std::ifstream in(Folder() / "requests.log");
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      // Splitting at blanks is enough because the values are hex: "GET /error.php 51 app=41" gives
      // four words, and an empty value still leaves the word "app=".
      requests.emplace_back(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
    }
    return requests;
  }
};

// Starts a server with a fresh certificate for each test and makes sure the report folder exists.
// The uploader gets its settings from the registry and its reports from that folder, so a test
// prepares both before it runs a round and afterwards judges by the server's log and the marker
// files.
class ExceptionUploader : public ::testing::Test {
protected:
  void SetUp() override {
    fFolder = testing::ScratchDir("uploader");
    fCertificate = MakeCertificate(fFolder, "endpoint");
    fServer = std::make_unique<TlsServer>(fFolder / "server", fCertificate);
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on with a server
    // that has no port.
    ASSERT_GT(fServer->Port(), 0);
    // Report() opens its file without checking the result, so a missing folder would show only
    // later, as a report that was never sent.
    fs::create_directories(TExceptionHandler::ReportFolder());
  }

  // Writes all three values at every call, so nothing from an earlier case stays in force. aCAFile
  // names an extra authority to trust; the test's server is accepted only when this is its own
  // certificate.
  static void Settings(uint32_t aEnabled, const std::string& aEndpoint, const std::string& aCAFile) {
    const platform::RegKey key = platform::RegKey::Create(platform::HKEY_CURRENT_USER, kUploaderKey);
    key.WriteDword(kUploaderEnabledValue, aEnabled);
    key.WriteString(kUploaderEndpointValue, aEndpoint);
    key.WriteString(kUploaderCAFileValue, aCAFile);
  }
  void Allow() const { Settings(1, fServer->Url(), fCertificate.Cert.string()); }

  // A report as the programs write them: UTF-16LE with its mark, CR LF lines.
  static fs::path Report(const std::string& aName, const std::vector<std::string>& aLines) {
    const fs::path file = TExceptionHandler::ReportFolder() / (aName + ".dat");
    std::string text;
    for (const std::string& line : aLines)
      text += line + "\r\n";
    std::ofstream(file, std::ios::binary) << "\xFF\xFE" << Utf8ToUtf16LE(text);
    return file;
  }
  // The marker lies beside its report under the same name, report1.prd for report1.dat. The text
  // "(none)" tells a missing marker from an empty one, which would give an empty string.
  static std::string Marker(const fs::path& aReport) {
    fs::path marker = aReport;
    marker.replace_extension(".prd");
    std::ifstream in(marker, std::ios::binary);
    if (!in)
      return "(none)";
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text;
  }

  // One round of a new uploader, which is then freed.
  static void RunOneRound() {
    // The uploader ends with this function, so the next round starts with a new object and only
    // the files and the registry carry over. That is how the tests imitate a later run of the
    // program. A failed ASSERT_TRUE leaves just this helper; the calling test goes on to its own
    // checks.
    TExceptionUploaderInstance uploader;
    ASSERT_TRUE(uploader.WaitForRounds(1, 120000));
  }

  fs::path fFolder;
  Certificate fCertificate;
  std::unique_ptr<TlsServer> fServer;
};

TEST_F(ExceptionUploader, AnAcceptedReportIsAskedPostedAndMarkedWithTheAnswerAndAHugeOneIsNeverSent) {
  // The second line has characters of two, three and four UTF-8 bytes, and the empty third line
  // must survive the conversion and the upload.
  const std::vector<std::string> lines = {"Exception EAccessViolation", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E",
                                          "", "end"};
  const fs::path report = Report("report1", lines);
  // 5000 lines of four letters plus CR LF make 30000 characters, which is over the uploader's
  // limit.
  const fs::path huge = Report("huge", std::vector<std::string>(5000, "line"));
  Allow();
  fServer->Set("post_answer", "Stored as 42");
  RunOneRound();

  const std::string text = "Exception EAccessViolation\r\nCaf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E\r\n\r\nend\r\n";
  const auto requests = fServer->Requests();
  // One question and one post, both for report1; the huge report is turned down locally and causes
  // no request.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], (std::vector<std::string>{"GET", "/error.php", Hex(TExceptionUploaderInstance::kUserAgent),
                                                   "app=" + Hex(TSystemUtils::AppName()),
                                                   "ver=" + Hex(TSystemUtils::AppVersion()),
                                                   // characters: the clef is two UTF-16 code units
                                                   "size=" + Hex(std::to_string(Utf16Length(text)))}));
  // The first line counts 26 + 2 = 28, the second 4 + 1 + 1 + 1 + 2 + 2 = 11 with the clef as two
  // units, the empty one 2 and the last 3 + 2 = 5, together 46.
  EXPECT_EQ(Utf16Length(text), 46u);
  EXPECT_EQ(requests[1], (std::vector<std::string>{"POST", "/error.php", "app=" + Hex(TSystemUtils::AppName()),
                                                   "ver=" + Hex(TSystemUtils::AppVersion()), "data=" + Hex(text)}));
  EXPECT_EQ(Marker(report), "Stored as 42\r\n");
  EXPECT_EQ(Marker(huge), "Ignored - Too Large\r\n");

  // Marked reports are never looked at again.
  RunOneRound();
  // The log still holds the two requests of the first round, so an unchanged count means that this
  // round sent none.
  EXPECT_EQ(fServer->Requests().size(), 2u);
}

TEST_F(ExceptionUploader, DiscardMarksEveryReportIgnoredAfterOneQuestion) {
  const fs::path first = Report("a", {"one"});
  const fs::path second = Report("b", {"two"});
  Allow();
  fServer->Set("get_answer", "Discard");
  RunOneRound();
  const auto requests = fServer->Requests();
  // Two reports but a single GET: the answer Discard settles the whole round, and the other report
  // is marked without a question of its own.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0][0], "GET");
  EXPECT_EQ(Marker(first), "Ignored\r\n");
  EXPECT_EQ(Marker(second), "Ignored\r\n");
}

TEST_F(ExceptionUploader, AFailedPostLeavesNoMarkerAndTheNextRunSendsTheReportAgain) {
  const fs::path report = Report("again", {"first line", "second line"});
  Allow();
  fServer->Set("post_status", "500");
  RunOneRound();
  auto requests = fServer->Requests();
  // The post did reach the server, which logs before it answers. Only the status 500 keeps the
  // marker from being written, and without a marker the report stays due for the next round.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1][0], "POST");
  EXPECT_EQ(Marker(report), "(none)");

  fServer->Set("post_status", "200");
  RunOneRound();
  requests = fServer->Requests();
  // The log runs on across rounds: entries 0 and 1 belong to the failed attempt, 2 and 3 are the
  // new question and the new post.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[3][0], "POST");
  EXPECT_EQ(requests[3].back(), "data=" + Hex("first line\r\nsecond line\r\n"));
  EXPECT_EQ(Marker(report), "Thank you\r\n");
}

TEST_F(ExceptionUploader, NothingReachesAServerWithoutLeaveTrustOrHttps) {
  // Made in the same way as the server's certificate but not the one the server presents, so
  // trusting it must not make the connection acceptable.
  const Certificate stranger = MakeCertificate(fFolder, "stranger");
  const std::string http = "http://127.0.0.1:" + std::to_string(fServer->Port()) + "/error.php";
  // Each case breaks one condition of Allow() and keeps the others, so a failure points at the
  // condition named in the trace.
  const struct {
    const char* name;
    uint32_t enabled;
    std::string endpoint;
    std::string caFile;
  } cases[] = {
      {"uploads off", 0, fServer->Url(), fCertificate.Cert.string()},
      {"no endpoint", 1, "", fCertificate.Cert.string()},
      {"untrusted certificate", 1, fServer->Url(), stranger.Cert.string()},
      {"no extra authority", 1, fServer->Url(), ""},
      {"plain http", 1, http, fCertificate.Cert.string()},
  };
  // One report serves all the cases. It has to stay unmarked through them, or the final round
  // would have nothing left to send.
  const fs::path report = Report("private", {"secret"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings(c.enabled, c.endpoint, c.caFile);
    RunOneRound();
    EXPECT_TRUE(fServer->Requests().empty());
    EXPECT_EQ(Marker(report), "(none)");
  }
  // The same report goes once the user allows it.
  Allow();
  RunOneRound();
  // The log was empty until now, so these two are the question and the post of the permitted
  // round.
  EXPECT_EQ(fServer->Requests().size(), 2u);
  EXPECT_EQ(Marker(report), "Thank you\r\n");
}

TEST(ExceptionUploaderReports, LinesFollowTheByteOrderMark) {
  const fs::path file = testing::ScratchDir("lines") / "lines.dat";
  // The cases mix CR LF, LF and a lone CR, with and without a line end at the close, and all give
  // the same three lines; a final CR LF adds no empty fourth one. Bytes without a mark are read as
  // UTF-8. The UTF-8 mark is a literal of its own because the "a" after it would otherwise be
  // taken as another digit of the hex escape.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"UTF-16LE", "\xFF\xFE" + Utf8ToUtf16LE("a\r\nb\xC3\xA9\nc")},
      {"UTF-8 mark", "\xEF\xBB\xBF" "a\rb\xC3\xA9\r\nc\r\n"},
      {"no mark", "a\nb\xC3\xA9\nc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    EXPECT_EQ(TExceptionUploaderInstance::LoadReportLines(file), (std::vector<std::string>{"a", "b\xC3\xA9", "c"}));
  }
  // Each line is closed by CR LF, the last and the empty one included, so {"x", ""} ends in two
  // line ends.
  EXPECT_EQ(TExceptionUploaderInstance::ReportText({"x", ""}), "x\r\n\r\n");
}

} // namespace exceptionuploader_test
} // namespace
} // namespace qv
