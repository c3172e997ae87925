// The software update against a real HTTPS server (python3's http.server in
// TLS, its certificate made here by openssl and trusted through the user's
// CA file setting): the check's request and the window's answer to every
// kind of versioninfo document, the download of a matching installer to
// the pending update and its start with the installer's three arguments, a
// wrong digest, an untrusted server, a plain http endpoint, the links of
// the endpoint's text, the background check's interval, a cancelled
// download, and which recorded updates never run.
#include "desktop/fontlist/tests/memory_settings.h"
#include "desktop/client/utils/guisync.h"
#include "desktop/ncl/languagemanager.h"
#include "desktop/shell/dialogs/update.h"
#include "desktop/shell/forms/update.h"
#include "desktop/shell/gui/richview.h"
#include "desktop/shell/utils/downloader.h"
#include "foundation/ncl/system.h"
#include "platform/registry.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"
#include "testing/tls_server.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

namespace qv::dialogs {
namespace {
namespace update_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The endpoint: "process.php" answers the file "versioninfo" with the
// status in "status"; "files/NAME" answers that file of the folder (with
// "slow" trickled a kilobyte at a time, with "nolength" without its
// length). Every request is logged as its path and its query's pairs, the
// values in hexadecimal.
constexpr const char* kHandler = R"PY(
import time

def setting(name, default):
    try:
        with open(os.path.join(folder, name), 'rb') as f:
            return f.read()
    except OSError:
        return default

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        pairs = urllib.parse.parse_qsl(url.query, keep_blank_values=True)
        with open(os.path.join(folder, 'requests.log'), 'a') as f:
            f.write(' '.join([url.path] + [k + '=' + v.encode().hex() for k, v in pairs]) + '\n')
        if url.path == '/process.php':
            status, data = int(setting('status', b'200')), setting('versioninfo', b'')
        else:
            status, data = 200, setting(os.path.join('files', os.path.basename(url.path)), None)
            if data is None:
                status, data = 404, b'missing'
        self.send_response(status)
        if setting('nolength', None) is None:
            self.send_header('Content-Length', str(len(data)))
        else:
            self.send_header('Connection', 'close')
            self.close_connection = True
        self.end_headers()
        if setting('slow', None) is None or url.path == '/process.php':
            self.wfile.write(data)
            return
        try:
            for at in range(0, len(data), 1024):
                self.wfile.write(data[at:at + 1024])
                self.wfile.flush()
                time.sleep(0.05)
        except OSError:
            pass
)PY";

struct Installer {
  std::string Id;
  std::string Url;
  std::string Signature;
  std::string Version = "99.0.0.0";
  // Left empty, the nocache element is missing from the document altogether; otherwise its text is
  // expected back as the "nocache" query value of the download request.
  std::string NoCache;
};

// Only aText is wrapped in CDATA, so it may hold markup but not "]]>"; every other value goes in
// as it is and must be valid XML text. aVersion is the whole attribute with its leading space, so
// an empty string gives a root element without a version.
std::string VersionInfo(const std::string& aHave, const std::string& aText, const std::vector<Installer>& aInstallers,
                        const std::string& aRoot = "versioninfo", const std::string& aVersion = " version=\"0.1\"") {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + aRoot + aVersion + ">\n<haveupdate>" + aHave +
                    "</haveupdate>\n<updateinfo><![CDATA[" + aText + "]]></updateinfo>\n";
  for (const Installer& installer : aInstallers) {
    xml += "<installer id=\"" + installer.Id + "\" version=\"" + installer.Version + "\"><url>" + installer.Url +
           "</url><signature>" + installer.Signature + "</signature>";
    if (!installer.NoCache.empty())
      xml += "<nocache>" + installer.NoCache + "</nocache>";
    xml += "</installer>\n";
  }
  return xml + "</" + aRoot + ">\n";
}

// sha256sum prints 64 hexadecimal digits, then the file's name; the first 64 characters are the
// digest. Taking it from an outside tool means that the tests do not check the program's hashing
// against itself.
std::string Sha256Sum(const fs::path& aFile) {
  return qv::testing::RunProgram({"sha256sum", aFile.string()}).substr(0, 64);
}

// Undoes the handler's hex(), two digits to a byte: "6465" gives 0x64 and 0x65, which is "de". The
// bound i + 1 < size() leaves out a lone last digit and also holds for an empty value, which stays
// empty.
std::string FromHex(const std::string& aHex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < aHex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(aHex.substr(i, 2), nullptr, 16));
  return bytes;
}

// Binary mode keeps the bytes as they are, and a file that cannot be opened reads as an empty
// string.
std::string ReadFile(const fs::path& aFile) {
  std::ifstream in(aFile, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The window as the tests drive it: shown without a modal loop of its own.
class TestUpdateForm : public forms::TUpdateForm {
public:
  // Counts the calls of ShowModal, so a test can tell a window that was never brought up (0) from
  // one brought up exactly once (1).
  int Shown = 0;

protected:
  // Returns at once, so the test keeps control and can call Check or click links itself. The
  // show() is still needed: the tests ask isVisible() of the window and of its label, and a child
  // widget is visible only while its window is.
  void ShowModal() override {
    ++Shown;
    show();
  }
};

// Each test gets a new fixture and with it a scratch folder, a server, a certificate and settings
// of its own. The windows are made in the test bodies and so are gone before TearDown runs.
class Update : public ::testing::Test {
protected:
  // The order matters: the certificate has to exist before the server starts with it, and the
  // server has to run before UserSettings can store its address, which contains the port.
  void SetUp() override {
    fFolder = qv::testing::ScratchDir("update");
    fTemp = fFolder / "tmp";
    fs::create_directories(fTemp);
    // The old value has to be read before setenv replaces it. Pointing TMPDIR into the scratch
    // folder makes the downloads land where Downloads() can list them, apart from other programs'
    // files.
    if (const char* tmp = std::getenv("TMPDIR"))
      fOldTemp = tmp;
    ::setenv("TMPDIR", fTemp.c_str(), 1);
    fCertificate = qv::testing::MakeCertificate(fFolder, "endpoint");
    // The handler opens its setting files anew for each request, so a test can change the status,
    // the document or the speed between two requests without a restart.
    fServer = std::make_unique<qv::testing::TlsServer>(fFolder / "server", fCertificate, kHandler);
    ASSERT_GT(fServer->Port(), 0);
    fs::create_directories(fFolder / "server" / "files");
    UserSettings(fServer->Base(), fCertificate.Cert.string());
    // This flag is no member of the fixture, so a value left by an earlier test would carry over
    // into this one.
    UpdateRestartRequested = false;
    // The dummy installer records its arguments, one a line.
    fArgs = fFolder / "installer-args";
    // The script writes to a ".part" file and renames it at the end. InstallerArguments waits only
    // until the final name exists, so without the rename it could read a list that is still being
    // written.
    fInstaller = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + fArgs.string() +
                 ".part'\nmv '" + fArgs.string() + ".part' '" + fArgs.string() + "'\n";
    ServeFile("setup.sh", fInstaller);
  }
  // An empty old value stands for a variable that was not set, so it is removed again rather than
  // set to an empty string.
  void TearDown() override {
    if (fOldTemp.empty())
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", fOldTemp.c_str(), 1);
  }

  // Stores where the check goes and which CA file it trusts. A test may call it again between two
  // windows, as the one with the untrusted server does, to change both for the next check.
  static void UserSettings(const std::string& aEndpoint, const std::string& aCAFile) {
    const platform::RegKey key = platform::RegKey::Create(platform::HKEY_CURRENT_USER, kUpdateSettingsKey);
    key.WriteString(kUpdateEndpointValue, aEndpoint);
    key.WriteString(kUpdateCAFileValue, aCAFile);
  }
  // The stream is a temporary and closes at the end of the statement, so the file is complete
  // before a digest is taken of it or a request asks for it.
  void ServeFile(const std::string& aName, const std::string& aBytes) const {
    std::ofstream(fFolder / "server" / "files" / aName, std::ios::binary) << aBytes;
  }
  fs::path Served(const std::string& aName) const { return fFolder / "server" / "files" / aName; }
  // Base() already ends in a slash. The handler looks only at the last part of the path, so aName
  // has to be a plain file name.
  std::string FileUrl(const std::string& aName) const { return fServer->Base() + "files/" + aName; }

  // The requests logged so far: path and the query's pairs in order.
  struct Request {
    std::string Path;
    // A list of pairs and not a map, so that the order of the keys and any repeated key stay
    // visible to the tests.
    std::vector<std::pair<std::string, std::string>> Query;
  };
  // Splits each log line at its spaces and each pair at its first "="; hexadecimal values contain
  // neither. "/process.php plt=6f74686572" becomes that path with the pair "plt" and "other".
  // Without a log file the list is empty, which means that no request has arrived.
  std::vector<Request> Requests() const {
    std::vector<Request> requests;
    std::ifstream in(fFolder / "server" / "requests.log");
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      Request request;
      words >> request.Path;
      for (std::string pair; words >> pair;)
        request.Query.emplace_back(pair.substr(0, pair.find('=')), FromHex(pair.substr(pair.find('=') + 1)));
      requests.push_back(std::move(request));
    }
    return requests;
  }

  // The two markers keep a missing key and a missing value apart from an empty one. The tests need
  // this: after a failed download Path is there but empty, while Signature and Version do not
  // exist.
  static std::string Recorded(const std::string& aName) {
    platform::RegKey key;
    if (platform::RegOpenKeyEx(platform::HKEY_CURRENT_USER, "Software\\Quorvane\\Glyphwarden\\Updates",
                               platform::KEY_READ, key) != platform::ERROR_SUCCESS)
      return "<no key>";
    const auto value = key.TryReadValue(aName);
    return value ? value->AsString() : "<none>";
  }
  // The download folders in the temporary folder.
  std::vector<fs::path> Downloads() const {
    // Takes whatever lies at the top of the temporary folder, without looking at names, so that a
    // leftover of any kind makes a check for an empty list fail.
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(fTemp))
      found.push_back(entry.path());
    return found;
  }
  // The installer's arguments once it ran (bounded wait), else empty.
  std::vector<std::string> InstallerArguments(std::chrono::milliseconds aWait = 20s) const {
    // The installer is a process of its own, so its result is polled for. The steady clock keeps
    // the limit right even if the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + aWait;
    while (!fs::exists(fArgs) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    // After a timeout the file does not exist and the list stays empty, so the caller's comparison
    // fails instead of the test hanging.
    std::vector<std::string> args;
    std::ifstream in(fArgs);
    for (std::string line; std::getline(in, line);)
      args.push_back(line);
    return args;
  }

  // A foreground window that has asked the endpoint.
  std::unique_ptr<TestUpdateForm> Checked(const std::string& aVersionInfo) {
    // The document has to be in place before the check asks for it. Start arms the timer for a
    // foreground window, and Check is then called directly instead of waiting for the tick. The
    // timer must be off afterwards, or a second request would follow and upset the tests that
    // count them.
    fServer->Set("versioninfo", aVersionInfo);
    auto form = std::make_unique<TestUpdateForm>();
    form->Start(false, &fSettings);
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_EQ(form->Shown, 1);
    form->Check();
    EXPECT_FALSE(form->Timer1->isActive());
    return form;
  }
  // The link whose target is aTarget, clicked.
  static void Click(TestUpdateForm& aForm, const std::string& aTarget) {
    // Looks up the index of the first link with this target and hands it to LinkClicked, which
    // takes positions and not addresses. A target that is not in the text fails the test instead
    // of being passed over.
    for (std::size_t i = 0; i < aForm.URLs().size(); ++i)
      if (aForm.URLs()[i] == aTarget) {
        aForm.LinkClicked(static_cast<int>(i));
        return;
      }
    ADD_FAILURE() << "no link " << aTarget;
  }
  static bool WaitForPage(TestUpdateForm& aForm, std::initializer_list<int> aPages) {
    // qWaitFor runs the event loop, so the download's messages can reach the window meanwhile. The
    // page alone is not enough: DownloadThread() must be null as well, so that the download has
    // ended before the test looks at files and records. The limit is one minute.
    return QTest::qWaitFor(
        [&] {
          for (const int page : aPages)
            if (aForm.CurrentPage() == page && aForm.DownloadThread() == nullptr)
              return true;
          return false;
        },
        60000);
  }

  // Declared first, so it is constructed before the other members and destroyed after them.
  desktop::TGuiSynchronizeHook fHook;
  fs::path fFolder, fTemp, fArgs;
  std::string fOldTemp, fInstaller;
  qv::testing::Certificate fCertificate;
  std::unique_ptr<qv::testing::TlsServer> fServer;
  // The windows get a pointer to this store in Start, so it has to outlive them; as a member of
  // the fixture it outlives every window local to a test body.
  qv::testing::MemorySettingsStore fSettings;
};

// ---- the answer ---------------------------------------------------------------

TEST_F(Update, TheCheckSendsItsQueryAndTheWindowShowsEveryKindOfAnswer) {
  // Only the form of a digest; no installer is downloaded in this test, so the addresses beside it
  // are never asked.
  const std::string digest(64, 'a');
  struct Case {
    const char* name;
    std::string document;
    std::string status = "200";
    std::string error;   // empty: the answer's text is shown
    bool hasUpdates = false;
    // The expected IDs in document order. The text "seven" is expected to become 0, which is why
    // the first case lists 1 and then 0.
    std::vector<std::int32_t> ids;
  };
  // The bad documents come with status 200, so only their content can fail them; the last case is
  // the reverse, a good document under status 503. The white space around the first text has to be
  // gone from StatusText.
  const std::vector<Case> cases = {
      {"an update with two installers",
       VersionInfo("true", "  \r\n[h2]New[/h2] version 99 [a=$install$1]Get it[/a]\t\n ",
                   {{"1", "https://x/a", digest}, {"seven", "https://x/b", digest, "2.0", "n1"}}),
       "200", "", true, {1, 0}},
      {"no update", VersionInfo("false", "You are up to date", {}), "200", "", false, {}},
      {"root element x", VersionInfo("true", "t", {}, "x"), "200", "Invalid versioninfo format"},
      {"no format version", VersionInfo("true", "t", {}, "versioninfo", ""), "200", "Unsupported versioninfo format"},
      {"a newer format version", VersionInfo("true", "t", {}, "versioninfo", " version=\"0.2\""), "200",
       "Unsupported versioninfo format"},
      {"no haveupdate", "<versioninfo version=\"0.1\"><updateinfo>t</updateinfo></versioninfo>", "200",
       "Invalid versioninfo format"},
      {"an empty updateinfo", "<versioninfo version=\"0.1\"><haveupdate>true</haveupdate><updateinfo/></versioninfo>",
       "200", "Invalid versioninfo format"},
      {"an installer without its url",
       "<versioninfo version=\"0.1\"><haveupdate>true</haveupdate><updateinfo>t</updateinfo>"
       "<installer id=\"1\" version=\"2\"><signature>s</signature></installer></versioninfo>",
       "200", "Invalid versioninfo format"},
      {"an installer without its version",
       "<versioninfo version=\"0.1\"><haveupdate>true</haveupdate><updateinfo>t</updateinfo>"
       "<installer id=\"1\"><url>u</url><signature>s</signature></installer></versioninfo>",
       "200", "Invalid versioninfo format"},
      {"a document type with an entity",
       "<?xml version=\"1.0\"?><!DOCTYPE versioninfo [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
       "<versioninfo version=\"0.1\"><haveupdate>true</haveupdate><updateinfo>&e;</updateinfo></versioninfo>",
       "200", "Invalid versioninfo format"},
      {"no XML", "Service Unavailable", "200", "Invalid versioninfo format"},
      {"an error status", VersionInfo("true", "t", {}), "503", "HTTP status 503"},
  };
  // Each round deletes "auto.update" before its check, so whether the section exists afterwards
  // tells about this check alone and not about an earlier round.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fServer->Set("status", c.status);
    fSettings.WriteString("appearance", "lang", "de");
    fSettings.DeleteSection("auto.update");
    auto form = Checked(c.document);
    EXPECT_EQ(form->CurrentPage(), TAbstractUpdateDialog::tsUpdateAvailable);
    EXPECT_EQ(form->btnCancel->text(), "&Close");
    if (c.error.empty()) {
      EXPECT_EQ(form->UpdateInfo().HasUpdates(), c.hasUpdates);
      EXPECT_EQ(form->StatusText(), c.hasUpdates ? "[h2]New[/h2] version 99 [a=$install$1]Get it[/a]"
                                                 : "You are up to date");
      std::vector<std::int32_t> ids;
      for (const auto& installer : form->UpdateInfo().Installers())
        ids.push_back(installer->ID);
      EXPECT_EQ(ids, c.ids);
      // Only a good answer counts as a check.
      EXPECT_TRUE(fSettings.SectionExists("auto.update"));
    } else {
      // rfind with position 0 can match only at the very start, so this tests for a prefix. The
      // reason is compared with the end of the text, and then looked for in what the view really
      // displays.
      EXPECT_EQ(form->StatusText().rfind("[h2]Update check failed[/h2]", 0), 0u) << form->StatusText();
      EXPECT_NE(form->StatusText().find("Glyphwarden is allowed to make outgoing connections"), std::string::npos);
      EXPECT_EQ(form->StatusText().substr(form->StatusText().size() - c.error.size()), c.error);
      EXPECT_NE(form->rvContent->toPlainText().toStdString().find(c.error), std::string::npos);
      EXPECT_FALSE(fSettings.SectionExists("auto.update"));
      EXPECT_TRUE(form->UpdateInfo().Installers().empty());
    }
  }
  // The second installer of the first answer: "seven" is no number.
  fServer->Set("status", "200");
  // The windows of the loop are gone, so the first document is asked for once more, with the
  // status back at 200 after the 503 of the last case.
  auto form = Checked(cases[0].document);
  // The argument is an ID and not a position: 0 finds the second installer, 1 the first, and 2,
  // which no installer has, gives null.
  const TInstallerInfo* second = form->UpdateInfo().GetInstallerInfo(0);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Version, "2.0");
  EXPECT_EQ(second->URL, "https://x/b");
  EXPECT_EQ(second->NoCache, "n1");
  EXPECT_EQ(form->UpdateInfo().GetInstallerInfo(1)->NoCache, "");
  EXPECT_EQ(form->UpdateInfo().GetInstallerInfo(2), nullptr);

  // What the last request said, key by key and in this order.
  const std::vector<Request> requests = Requests();
  // One request for each case and one for the window above, 13 for the 12 cases. A check that
  // asked twice, or not at all, would show here.
  ASSERT_EQ(requests.size(), cases.size() + 1);
  EXPECT_EQ(requests.back().Path, "/process.php");
  std::vector<std::string> keys;
  std::map<std::string, std::string> values;
  // The list keeps the order and any repetition for the comparison of the keys; the map serves to
  // look up single values.
  for (const auto& [key, value] : requests.back().Query) {
    keys.push_back(key);
    values[key] = value;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"plt", "pltver", "pltverbld", "pltversp", "pltlng", "app", "ver", "tar",
                                            "arc", "lng", "sid", "mod", "hash"}));
  EXPECT_EQ(values["plt"], "other");
  EXPECT_EQ(values["pltver"], "");
  // The language code depends on the machine that runs the test, so only its length of two letters
  // is checked.
  EXPECT_EQ(values["pltlng"].size(), 2u);
  EXPECT_EQ(values["app"], "gw");
  EXPECT_EQ(values["ver"], "12.0.0.0");
  // The program's real architecture, not the 32 bits of another platform.
#if defined(__x86_64__)
  EXPECT_EQ(values["tar"], "x64");
  EXPECT_EQ(values["arc"], "x64");
#endif
  EXPECT_EQ(values["lng"], "de");
  // "0" marks a check that the user asked for; the background check sends "1".
  EXPECT_EQ(values["mod"], "0");
  EXPECT_EQ(values["hash"], TSystemUtils::ModuleHash());
  // The machine's identifier only as a keyed digest (machine-id(5) asks
  // for that), never as it is.
  std::string machineId;
  std::getline(std::ifstream("/etc/machine-id"), machineId);
  if (!machineId.empty()) {
    // The expected value is an HMAC-SHA256 worked out by Python, with the machine key as the key
    // and the machine's identifier as the message. Python's print adds a line end, hence the "\n"
    // in the comparison below.
    const std::string expected = qv::testing::RunProgram(
        {"python3", "-c",
         "import hmac, hashlib, sys; print(hmac.new(sys.argv[1].encode(), sys.argv[2].encode(), "
         "hashlib.sha256).hexdigest())",
         kDefaultUpdateMachineKey, machineId});
    EXPECT_EQ(values["sid"] + "\n", expected);
    EXPECT_EQ(values["sid"].find(machineId), std::string::npos);
    // Another key (the user's setting), another identifier.
    EXPECT_NE(MachineIdentifier("other key"), values["sid"]);
  }
}

TEST_F(Update, AnUntrustedServerAndAPlainHttpEndpointFailTheCheckAndAskNothing) {
  // Made in the same way as the server's certificate but unrelated to it, so trusting this one
  // must not make the server trusted.
  const qv::testing::Certificate stranger = qv::testing::MakeCertificate(fFolder, "stranger");
  const std::string http = "http://127.0.0.1:" + std::to_string(fServer->Port()) + "/";
  struct Case {
    const char* name;
    std::string endpoint, caFile;
  };
  // Each case spoils one thing. The plain http case keeps the right CA file, so that only its
  // scheme is left to fail it.
  for (const Case& c : {Case{"no CA file", fServer->Base(), ""}, Case{"another CA file", fServer->Base(),
                                                                       stranger.Cert.string()},
                        Case{"plain http", http, fCertificate.Cert.string()}}) {
    SCOPED_TRACE(c.name);
    UserSettings(c.endpoint, c.caFile);
    auto form = Checked(VersionInfo("true", "t", {}));
    EXPECT_EQ(form->StatusText().rfind("[h2]Update check failed[/h2]", 0), 0u) << form->StatusText();
    EXPECT_FALSE(form->UpdateInfo().HasUpdates());
    EXPECT_FALSE(fSettings.SectionExists("auto.update"));
  }
  // The handler logs a request before it answers, so an empty log means that none of the three
  // checks got a request through.
  EXPECT_TRUE(Requests().empty());
}

// ---- the download -------------------------------------------------------------

TEST_F(Update, AMatchingInstallerIsRecordedAndRunsAtTheNextStartWithItsThreeArguments) {
  const std::string digest = Sha256Sum(Served("setup.sh"));
  auto form = Checked(VersionInfo("true", "[a=$install$3]Download[/a]",
                                  {{"3", FileUrl("setup.sh"), digest, "99.1.0.0", "abc"}}));
  Click(*form, "$install$3");
  EXPECT_EQ(form->CurrentPage(), TAbstractUpdateDialog::tsDownloadUpdate);
  EXPECT_TRUE(form->lblDownloadProgress->isVisible());
  // The status text is added to the failure message because it holds the window's own reason when
  // the download did not finish.
  ASSERT_TRUE(WaitForPage(*form, {TAbstractUpdateDialog::tsDownloadFinished})) << form->StatusText();
  EXPECT_EQ(form->pbDownload->value(), 100);
  EXPECT_NE(form->lblDownloadProgress->text().indexOf("KB downloaded"), -1);
  EXPECT_EQ(Requests().back().Path, "/files/setup.sh");
  // The nocache text of the document travels as the only query pair of the download.
  EXPECT_EQ(Requests().back().Query, (std::vector<std::pair<std::string, std::string>>{{"nocache", "abc"}}));

  // The record: the digest sha256sum gives, the version, and the download
  // in a private folder of its own under the fixed name.
  EXPECT_EQ(Recorded("Signature"), digest);
  EXPECT_EQ(Recorded("Version"), "99.1.0.0");
  const fs::path path = Recorded("Path");
  EXPECT_EQ(path.filename(), kInstallerFileName);
  // The layout is the temporary folder, then a folder with the fixed prefix, then the fixed file
  // name, so two steps up from the file lead to fTemp.
  EXPECT_EQ(path.parent_path().parent_path(), fTemp);
  EXPECT_EQ(path.parent_path().filename().string().rfind(kDownloadFolderPrefix, 0), 0u);
  // lstat does not follow a link, so it describes the entry itself. The mask 07777 also covers the
  // set-id and sticky bits, so the mode has to be exactly 0700: access for the owner and nobody
  // else.
  struct stat st {};
  ASSERT_EQ(::lstat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(Sha256Sum(path), digest);
  EXPECT_EQ(ReadFile(path), fInstaller);

  // The window goes; the recorded download stays.
  form.reset();
  EXPECT_TRUE(fs::exists(path));
  // A foreground check now opens on the downloaded update.
  auto again = std::make_unique<TestUpdateForm>();
  again->Start(false, &fSettings);
  // The window takes this page from the record alone. Its timer stays off, so no new check is
  // sent.
  EXPECT_EQ(again->CurrentPage(), TAbstractUpdateDialog::tsDownloadFinished);
  EXPECT_FALSE(again->Timer1->isActive());
  again.reset();

  // The next start: the installer runs from its checked bytes with one
  // argument each.
  EXPECT_TRUE(InstallPendingUpdate(true));
  EXPECT_EQ(InstallerArguments(), (std::vector<std::string>{"/SP-", "/SILENT", "/NOICONS"}));
  // A successful start keeps the record; a refused or failed one empties Path, as the last test
  // shows.
  EXPECT_EQ(Recorded("Path"), path.string());
}

TEST_F(Update, AWrongDigestRecordsNothingAndLeavesNoFile) {
  // The first value has the right length but the wrong digits, the second has 32 digits instead of
  // 64, and the third is empty. None of them may let the download pass.
  for (const std::string& signature : {std::string(64, '0'), std::string("d41d8cd98f00b204e9800998ecf8427e"),
                                       std::string()}) {
    SCOPED_TRACE(signature);
    auto form = Checked(VersionInfo("true", "[a=$install$1]Download[/a]", {{"1", FileUrl("setup.sh"), signature}}));
    Click(*form, "$install$1");
    ASSERT_TRUE(WaitForPage(*form, {TAbstractUpdateDialog::tsUpdateAvailable}));
    EXPECT_EQ(form->StatusText().rfind("[h2]Update failed[/h2]", 0), 0u);
    // 34 is the length of the expected message, so this compares the end of the status text.
    EXPECT_EQ(form->StatusText().substr(form->StatusText().size() - 34), "Signature check failed (0x0000004)");
    EXPECT_EQ(Recorded("Signature"), "<none>");
    EXPECT_EQ(Recorded("Version"), "<none>");
    EXPECT_EQ(Recorded("Path"), "");
    EXPECT_TRUE(Downloads().empty());
  }
  // A download that fails (the file is missing, the answer an error page)
  // fails its digest too; a server that cannot be reached leaves nothing.
  auto form = Checked(VersionInfo("true", "[a=$install$1]Download[/a][a=$install$2]Download[/a]",
                                  {{"1", FileUrl("gone.sh"), Sha256Sum(Served("setup.sh"))},
                                   {"2", "https://127.0.0.1:1/setup.sh", Sha256Sum(Served("setup.sh"))}}));
  // The digest is the right one for setup.sh, but gone.sh is answered with status 404 and the body
  // "missing". Those bytes are what gets checked, so the failure shows up as a wrong signature.
  Click(*form, "$install$1");
  ASSERT_TRUE(WaitForPage(*form, {TAbstractUpdateDialog::tsUpdateAvailable}));
  EXPECT_NE(form->StatusText().find("Signature check failed"), std::string::npos);
  // Asks for the same document again in a new window, this time to follow its second link. The
  // file is read completely before Checked stores the text again.
  auto unreachable = Checked(ReadFile(fFolder / "server" / "versioninfo"));
  Click(*unreachable, "$install$2");
  ASSERT_TRUE(WaitForPage(*unreachable, {TAbstractUpdateDialog::tsUpdateAvailable}));
  // A server that cannot be reached is reported under the heading of a failed check, not under
  // "Update failed" as a wrong digest is.
  EXPECT_EQ(unreachable->StatusText().rfind("[h2]Update check failed[/h2]", 0), 0u);
  EXPECT_EQ(Recorded("Signature"), "<none>");
  EXPECT_TRUE(Downloads().empty());
}

TEST_F(Update, CancelDuringTheDownloadEndsItAndRemovesTheFile) {
  // 2 << 20 is 2,097,152 bytes. The slow handler sends 1,024 at a time with a pause of 0.05
  // seconds, which makes 2,048 pieces and more than 100 seconds. The waits below end after 30, so
  // the download is still running when it is cancelled.
  std::string big(2 << 20, 'x');
  ServeFile("big.bin", big);
  fServer->Set("slow", "1");
  fServer->Set("nolength", "1");
  auto form = Checked(
      VersionInfo("true", "[a=$install$1]Download[/a]", {{"1", FileUrl("big.bin"), Sha256Sum(Served("big.bin"))}}));
  Click(*form, "$install$1");
  // Without a length the label counts kilobytes and the bar stays at 0.
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->lblDownloadProgress->text().contains("KB downloaded"); }, 30000));
  EXPECT_EQ(form->lblDownloadProgress->text().indexOf(" of "), -1);
  EXPECT_EQ(form->pbDownload->value(), 0);
  // Shows that a download folder does exist at this point; otherwise the empty list after the
  // cancel would prove nothing.
  EXPECT_EQ(Downloads().size(), 1u);
  form->btnCancel->click();
  EXPECT_FALSE(form->isVisible());
  // Cancel hides the window at once, but the thread ends a little later. The wait keeps the event
  // loop running until the window has let go of it; only then is the folder expected to be gone.
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->DownloadThread() == nullptr; }, 30000));
  EXPECT_EQ(form->result(), mrCancel);
  EXPECT_TRUE(Downloads().empty());
  EXPECT_EQ(Recorded("Signature"), "<none>");

  // Esc is Cancel.
  auto escaped = Checked(ReadFile(fFolder / "server" / "versioninfo"));
  Click(*escaped, "$install$1");
  ASSERT_TRUE(QTest::qWaitFor([&] { return escaped->lblDownloadProgress->text().contains("KB downloaded"); }, 30000));
  QTest::keyClick(escaped.get(), Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return escaped->DownloadThread() == nullptr; }, 30000));
  EXPECT_FALSE(escaped->isVisible());
  EXPECT_TRUE(Downloads().empty());

  // A window freed while its download runs takes the download with it.
  auto second = Checked(ReadFile(fFolder / "server" / "versioninfo"));
  Click(*second, "$install$1");
  ASSERT_TRUE(QTest::qWaitFor([&] { return second->lblDownloadProgress->text().contains("KB downloaded"); }, 30000));
  // No event loop runs between this line and the next check, so the destructor itself has to end
  // the download and remove its file before it returns.
  second.reset();
  EXPECT_TRUE(Downloads().empty());
}

// ---- links --------------------------------------------------------------------

TEST_F(Update, LinksOpenOnlyWebAndMailAddressesAndInstallerChoices) {
  const std::string digest = Sha256Sum(Served("setup.sh"));
  // The order counts: the first two are the only ones that may open, and the last is the only one
  // that may start a download. The tests below pick them by position.
  const std::vector<std::string> targets = {"https://www.quorvane.example/news", "mailto:support@quorvane.example",
                                            "file:///etc/passwd", "/usr/bin/xterm", "xterm", "http://plain.example/",
                                            "javascript:alert(1)", "$install", "$install3", "$install$x",
                                            "$INSTALL$4"};
  std::string text;
  for (const std::string& target : targets)
    text += "[a=" + target + "]link[/a] ";
  auto form = Checked(VersionInfo("true", text, {{"4", FileUrl("setup.sh"), digest}}));
  std::vector<std::string> opened;
  // Takes the place of the real opening, so no browser or mail program starts and the addresses
  // can be compared.
  form->OpenURL = [&](const std::string& aURL) { opened.push_back(aURL); };
  // With the links in the same order as the targets, index i in the loop below is targets[i].
  ASSERT_EQ(form->URLs(), targets);
  // Stops one short of the end, because the last target is the valid installer choice and would
  // leave the page.
  for (std::size_t i = 0; i + 1 < targets.size(); ++i) {
    form->LinkClicked(static_cast<int>(i));
    EXPECT_EQ(form->CurrentPage(), TAbstractUpdateDialog::tsUpdateAvailable) << targets[i];
  }
  // One below the first index and one past the last: both have to be ignored without touching the
  // list.
  form->LinkClicked(-1);
  form->LinkClicked(static_cast<int>(targets.size()));
  EXPECT_EQ(opened, (std::vector<std::string>{targets[0], targets[1]}));
  EXPECT_TRUE(Downloads().empty());
  // The prefix in any case, a "$" and the installer's id.
  form->LinkClicked(static_cast<int>(targets.size() - 1));
  EXPECT_EQ(form->CurrentPage(), TAbstractUpdateDialog::tsDownloadUpdate);
  ASSERT_TRUE(WaitForPage(*form, {TAbstractUpdateDialog::tsDownloadFinished}));
  EXPECT_EQ(Recorded("Signature"), digest);
  // The links of a failure text are the window's own.
  form->ShowStatusText("[a=https://www.quorvane.example/download]site[/a]");
  // The new text brings a link list of its own. Index 0 now leads to the download page and no
  // longer to the news page that held this index before.
  form->LinkClicked(0);
  EXPECT_EQ(opened.back(), "https://www.quorvane.example/download");
}

// ---- the automatic check ------------------------------------------------------

TEST_F(Update, TheBackgroundCheckKeepsItsIntervalAndShowsTheWindowOnlyForAnUpdate) {
  fServer->Set("versioninfo", VersionInfo("true", "news", {}));
  // Switched off: nothing, not even the date.
  fSettings.WriteInteger("auto.update", "interval", 0);
  {
    // Each window lives in a block of its own, so it is gone before the settings change for the
    // next step.
    TestUpdateForm form;
    form.Start(true, &fSettings);
    EXPECT_FALSE(form.Timer1->isActive());
    // ReadIntegerEx reports whether the value exists at all, so a missing date cannot be mistaken
    // for a stored 0.
    std::int32_t day = 0;
    EXPECT_FALSE(fSettings.ReadIntegerEx("auto.update", "last.check", day));
  }
  // The first run only records the day.
  fSettings.DeleteSection("auto.update");
  // A date with its time is a number of days with a fraction, and lround goes to the nearest whole
  // day: 45000.25 gives 45000, but 45000.75 gives 45001. The window has to arrive at the same
  // number for the comparisons with "last.check" to hold.
  const std::int32_t today = static_cast<std::int32_t>(
      std::lround(TSystemUtils::UnixTimeToLocalDateTime(TSystemUtils::NowUnixTime())));
  {
    TestUpdateForm form;
    form.Start(true, &fSettings);
    EXPECT_FALSE(form.Timer1->isActive());
    EXPECT_EQ(fSettings.ReadInteger("auto.update", "last.check", 0), today);
  }
  // Within the interval: nothing; after it: the check, and the window
  // comes up for the update, on its first tick.
  fSettings.WriteInteger("auto.update", "last.check", today - 6);
  {
    TestUpdateForm form;
    form.Start(true, &fSettings);
    EXPECT_FALSE(form.Timer1->isActive());
  }
  // The test stores no interval after deleting the section, so the default applies. Six days are
  // still within it and eight are past it.
  fSettings.WriteInteger("auto.update", "last.check", today - 8);
  {
    TestUpdateForm form;
    form.Start(true, &fSettings);
    EXPECT_TRUE(form.Timer1->isActive());
    EXPECT_EQ(form.Shown, 0);
    // Nothing calls Check here; the event loop inside qWaitFor lets the timer fire, which covers
    // the way from the tick to the visible window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.Shown == 1; }, 10000));
    EXPECT_EQ(form.StatusText(), "news");
    EXPECT_EQ(fSettings.ReadInteger("auto.update", "last.check", 0), today);
    // The only request of the test so far, so the three earlier starts asked nothing.
    EXPECT_EQ(Requests().size(), 1u);
    // "mod" is the twelfth of the 13 keys, so its index is 11.
    EXPECT_EQ(Requests().back().Query[11], (std::pair<std::string, std::string>{"mod", "1"}));
  }
  // No update, or no answer: the window stays hidden.
  for (const char* status : {"200", "500"}) {
    fServer->Set("status", status);
    fServer->Set("versioninfo", VersionInfo("false", "nothing new", {}));
    // The check before has stored today as its date; without a date well in the past, Start would
    // find no check due.
    fSettings.WriteInteger("auto.update", "last.check", today - 30);
    TestUpdateForm form;
    form.Start(true, &fSettings);
    form.Check();
    EXPECT_EQ(form.Shown, 0) << status;
  }
}

// ---- the pending update -------------------------------------------------------

TEST_F(Update, OnlyANewerCheckedDownloadOfOursRuns) {
  // A download as the window makes one.
  const auto download = [&](const std::string& aBytes) {
    // CreateDownloadFile makes the private folder and fills in the path. The descriptor is closed
    // when the lambda returns, so the file is complete and no longer open for writing before it is
    // checked.
    std::string path, error;
    platform::UniqueFd file = CreateDownloadFile(path, error);
    EXPECT_TRUE(file) << error;
    // A short write would change the digest, and a case would then be refused for a reason other
    // than its own.
    EXPECT_EQ(::write(file.Get(), aBytes.data(), aBytes.size()), static_cast<ssize_t>(aBytes.size()));
    return path;
  };
  const auto record = [](const std::string& aSignature, const std::string& aVersion, const std::string& aPath) {
    const platform::RegKey key =
        platform::RegKey::Create(platform::HKEY_CURRENT_USER, "Software\\Quorvane\\Glyphwarden\\Updates");
    for (const auto& [name, value] : {std::pair{"Signature", aSignature}, {"Version", aVersion}, {"Path", aPath}})
      if (value == "<none>")
        key.DeleteValue(name);
      else
        key.WriteString(name, value);
  };
  const std::string digest = Sha256Sum(Served("setup.sh"));
  // The right name and the right bytes in the wrong place: it lies beside the temporary folder, so
  // its location is the only thing that can refuse it.
  const std::string outside = (fFolder / kInstallerFileName).string();
  std::ofstream(outside) << fInstaller;
  struct Case {
    const char* name;
    // Called in the loop and not while the table is built. Each round ends by deleting all
    // download folders, so files made in advance would be gone before their turn.
    std::function<std::string()> prepare;  // the recorded path
    std::string signature, version;
    // False where the recorded path is not accepted as one of our own downloads: the record is
    // dropped, but the file it names has to be left alone.
    bool removed;  // the download is gone afterwards
  };
  const std::vector<Case> cases = {
      {"not newer", [&] { return download(fInstaller); }, digest, "12.0.0.0", true},
      {"older", [&] { return download(fInstaller); }, digest, "11.9", true},
      {"no version", [&] { return download(fInstaller); }, digest, "<none>", true},
      {"no signature", [&] { return download(fInstaller); }, "<none>", "99.0.0.0", true},
      {"changed after the download", [&] { return download(fInstaller + "echo more\n"); }, digest, "99.0.0.0", true},
      {"an MD5 signature", [&] { return download(fInstaller); }, Sha256Sum(Served("setup.sh")).substr(0, 32),
       "99.0.0.0", true},
      {"outside the download folders", [&] { return outside; }, digest, "99.0.0.0", false},
      {"a folder others may enter",
       [&] {
         const std::string path = download(fInstaller);
         ::chmod(fs::path(path).parent_path().c_str(), 0755);
         return path;
       },
       digest, "99.0.0.0", true},
      {"a link to an installer",
       [&] {
         // Makes a real download folder, then puts a link in the place of the file. The link leads
         // to bytes with the right digest, so it has to be refused for being a link.
         const std::string path = download("");
         fs::remove(path);
         fs::create_symlink(outside, path);
         return path;
       },
       digest, "99.0.0.0", true},
      {"a path with dots",
       [&] {
         const fs::path folder = fs::path(download(fInstaller)).parent_path();
         // The path goes out of the folder and back in, so it reaches the very file that was
         // downloaded. It is still refused, and the file stays.
         return folder.string() + "/../" + folder.filename().string() + "/" + kInstallerFileName;
       },
       digest, "99.0.0.0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.prepare();
    record(c.signature, c.version, path);
    EXPECT_FALSE(InstallPendingUpdate(true));
    // Every refusal empties Path, so the next start does not find the same update pending again.
    EXPECT_EQ(Recorded("Path"), "");
    // symlink_status looks at the entry itself. A plain exists() would follow the link of the link
    // case and report on its target instead.
    EXPECT_EQ(fs::exists(fs::symlink_status(path)), !c.removed);
    for (const fs::path& folder : Downloads())
      fs::remove_all(folder);
  }
  EXPECT_FALSE(fs::exists(fArgs));
  // This file was named directly in one case and was the target of the link in another; neither
  // refusal may delete it.
  EXPECT_TRUE(fs::exists(outside));

  // Asked without running, a valid update answers true and runs nothing;
  // then it runs, once.
  const std::string path = download(fInstaller);
  record(digest, "99.0.0.0", path);
  EXPECT_TRUE(InstallPendingUpdate(false));
  // Asking must leave the record as it was, or the call that really runs the update would find
  // nothing.
  EXPECT_EQ(Recorded("Path"), path);
  EXPECT_TRUE(InstallPendingUpdate(true));
  EXPECT_EQ(InstallerArguments(), (std::vector<std::string>{"/SP-", "/SILENT", "/NOICONS"}));
  // An installer that cannot start keeps nothing from starting.
  fs::remove(fArgs);
  // The literal is split because a hexadecimal escape takes every hexadecimal digit that follows,
  // and "E" is one; written in one piece it would not be the byte 0x7f followed by "ELF".
  const std::string broken = download("\x7f" "ELF not really");
  // The digest is taken from the broken file itself, so the signature check passes and only the
  // start can fail. The call then has to answer false and empty Path, so the next start does not
  // try it again.
  record(Sha256Sum(broken), "99.0.0.0", broken);
  EXPECT_FALSE(InstallPendingUpdate(true));
  EXPECT_EQ(Recorded("Path"), "");
}

} // namespace
} // namespace update_test
} // namespace
} // namespace qv::dialogs
