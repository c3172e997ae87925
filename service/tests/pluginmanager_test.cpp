// The plug-in manager with dummy installers made here: the digest and
// version checks before anything runs, a target application that runs, an
// installer that hangs, the installed data a success leaves, uninstallers
// the service does not trust, and the reconciling at the next start. The
// application metadata's parse and its factory come first.
#include "foundation/rtl/inifiles.h"
#include "platform/process_runner.h"
#include "service/lettermill/pluginmanager.h"
#include "service/lettermill/pluginmanager/appmeta.h"
#include "service/db/virtualset.h"
#include "service/pipenodes/pluginmanager.h"
#include "service/tests/service_nodes_fixture.h"
#include "testing/eventually.h"

#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv {

// A kind of this test: holds, and answers every key of its own section.
class TTestAppSection : public TAbstractAppMetaDataSection {
  QV_OBJECT(TTestAppSection, EAppMetaDataException)

public:
  using TAbstractAppMetaDataSection::TAbstractAppMetaDataSection;
  // Holding without looking at the machine lets a parse get past this section, so the tests can
  // reach the paths of [metainfo] and AppInstalled() can become true.
  bool Evaluate() override { return true; }
  // A missing key gives false and leaves aValue as it was, which is how a [metainfo] without
  // plg_install_name fails its parse. A key that is present but empty still gives true with an
  // empty value.
  bool GetValue(std::string_view aName, std::string& aValue) override {
    if (!fIniData->ValueExists(fName, aName))
      return false;
    aValue = fIniData->ReadString(fName, aName, "");
    return true;
  }
};

namespace {
namespace pluginmanager_test {

namespace fs = std::filesystem;

// Ties the registration to a scope, since the factory is static and outlives each test. A text
// with type=testapp parses only while one of these is alive, and two must not overlap, because
// registering a name twice is an error.
struct TestKind {
  TestKind() { TAppMetaDataFactory::RegisterClass("testapp", AppMetaDataClassOf<TTestAppSection>()); }
  ~TestKind() { TAppMetaDataFactory::UnRegisterClass(AppMetaDataClassOf<TTestAppSection>()); }
};

// One metadata object goes through all the rows, so a row also shows that nothing of the parse
// before it is left, whether that one succeeded or failed.
TEST(AppMetaData, TheKindsOfThisSystemStopAtTheirFirstSection) {
  TApplicationMetaData meta;
  struct Case {
    const char* text;
    bool parsed;
  };
  // The rows end their lines with \r\n, \n and a lone \r, and all three are taken. The row with
  // all three paths still reports an empty application path, because an info section does not hold
  // here.
  const Case cases[] = {
      {"", false},                                                       // no metainfo section
      {"[meta1]#13#10type=registry#13#10[metainfo]#13#10type=info", false},  // one line, no section
      {"[meta1]\r\ntype=Registry\r\nkey=x\r\n[metainfo]\ntype=info", true},  // kinds ignore case
      {"[metainfo]\ntype=info\napp_install_path=/a\nplg_install_path=/b\nplg_install_name=c", true},
      {"[meta1]\rtype=module\r[metainfo]\rtype=info", true},
      {"[meta1]\ntype=file\n[metainfo]\ntype=info", false},  // an unknown kind
      {"[meta1]\nkey=x\n", false},                           // no type at all
  };
  for (const Case& c : cases) {
    EXPECT_EQ(meta.Parse(c.text), c.parsed) << c.text;
    EXPECT_FALSE(meta.AppInstalled()) << c.text;
    EXPECT_EQ(meta.AppInstallPath(), "") << c.text;
  }

  // What the kinds answer before they ever held.
  ASSERT_TRUE(meta.Parse("[m]\ntype=module"));
  // These are built by hand on the parsed metadata and Evaluate() is not called on them, so
  // GetValue() has only its starting values to give: "-" for the version parts and "False" for the
  // result.
  TModuleAppMetaDataSection module("m", meta);
  TEvalAppMetaDataSection eval("e", meta);
  TInfoAppMetaDataSection info("i", meta);
  std::string value;
  for (const char* name : {"major", "minor", "release", "build"}) {
    EXPECT_TRUE(module.GetValue(name, value));
    EXPECT_EQ(value, "-");
  }
  // Keys are compared with their case, unlike the kind names: "major" is answered and "Major" is
  // not.
  EXPECT_FALSE(module.GetValue("Major", value));
  EXPECT_TRUE(eval.GetValue("result", value));
  EXPECT_EQ(value, "False");
  EXPECT_FALSE(eval.GetValue("value3", value));
  EXPECT_TRUE(info.GetValue("plg_install_name", value));
  EXPECT_FALSE(info.GetValue("PLG_INSTALL_NAME", value));
}

TEST(AppMetaData, AKindThatHoldsReachesTheMetainfoPaths) {
  TestKind kind;
  TApplicationMetaData meta;
  ASSERT_TRUE(meta.Parse("[metainfo]\ntype=TestApp\napp_install_path=/opt/App/app.exe\n"
                         "plg_install_path=/opt/App/Plug-Ins/\nplg_install_name=QVFontHandler.pln\n"));
  EXPECT_TRUE(meta.AppInstalled());
  EXPECT_EQ(meta.AppInstallPath(), "/opt/App/app.exe");
  EXPECT_EQ(meta.PlgInstallPath(), "/opt/App/Plug-Ins/");
  EXPECT_EQ(meta.PlgInstallName(), "QVFontHandler.pln");
  // Missing paths fail the parse in their order; a section named otherwise is no metainfo.
  EXPECT_FALSE(meta.Parse("[metainfo]\ntype=testapp\napp_install_path=/a\nplg_install_path=/b\n"));
  // All three paths are present here, so the spelling [MetaInfo] alone fails the parse. Section
  // names keep their case although type=TestApp above was found as testapp.
  EXPECT_FALSE(meta.Parse("[MetaInfo]\ntype=testapp\napp_install_path=/a\nplg_install_path=/b\nplg_install_name=c"));
  EXPECT_FALSE(meta.Parse("[a]\ntype=testapp\n[b]\ntype=testapp\n"));
  // The first section holds but [metainfo] does not, so the application does not count as
  // installed. The parse succeeds without any path, while the same lack failed it above for a
  // [metainfo] that held.
  ASSERT_TRUE(meta.Parse("[a]\ntype=testapp\n[metainfo]\ntype=eval"));
  EXPECT_FALSE(meta.AppInstalled());
}

// A factory of its own, for the texts of the registration operations.
struct TTestFactory : TClassFactory<TTestFactory, TAppMetaDataClass, TAbstractAppMetaDataSection> {};

// The order matters: the two "Empty factory" texts can only come before the first registration.
// Unregistering at the end leaves the factory empty again, so the test can be repeated in one
// process.
TEST(AppMetaData, FactoryRegistrationErrorsCarryTheirTexts) {
  // Turns a call into the text of its error. A call that does not throw gives "no error", which
  // then fails the comparison with a readable difference; an exception of another type is not
  // caught and fails the test.
  const auto message = [](auto&& aCall) {
    try {
      aCall();
    } catch (const EClassFactoryException& e) {
      return e.Message();
    }
    return std::string("no error");
  };
  const TAppMetaDataClass cls = AppMetaDataClassOf<TTestAppSection>();
  EXPECT_FALSE(TTestFactory::Registered("x"));
  EXPECT_EQ(message([&] { TTestFactory::UnRegisterClass(cls); }), "UnRegisterClass: Empty factory, cannot unregister");
  EXPECT_EQ(message([] { TTestFactory::FindClassType("x"); }), "FindClassType: Empty factory, cannot create instance");
  // Registered as "Kind", the class is then refused as "kind" and found as "KIND", so names ignore
  // case. The error quotes the name as the failing call spelled it, not as it was registered.
  TTestFactory::RegisterClass("Kind", cls);
  EXPECT_EQ(message([&] { TTestFactory::RegisterClass("kind", cls); }), "RegisterClass: Class already registered \"kind\"");
  EXPECT_EQ(message([] { TTestFactory::FindClassType("other"); }), "FindClassType: Class not registered \"other\"");
  EXPECT_TRUE(TTestFactory::Registered("KIND"));
  TTestFactory::UnRegisterClass(cls);
  EXPECT_FALSE(TTestFactory::Registered("kind"));
  // Nothing in this test registers these four, so they have to be in the application's factory
  // already.
  for (const char* kind : {"registry", "module", "eval", "info"})
    EXPECT_TRUE(TAppMetaDataFactory::Registered(kind)) << kind;
}

// ------------------------------------------------------------------ module

std::string Quote(const std::string& aText) {
  // Makes an SQL string literal by doubling each single quote: it's becomes 'it''s'. Line breaks
  // pass through unchanged, which the metadata needs, as its sections and keys stand on lines of
  // their own.
  std::string out = "'";
  for (char c : aText)
    out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Each test gets an empty target application folder and a plug-in folder with one download
// directory. The installers are shell scripts that write fMarker, so whether that file exists
// tells whether anything ran.
class PluginManagerTest : public testing::ServiceNodesTest {
protected:
  void RegisterUnits() override {
    LettermillPluginManagerUnit(ieInitialize);
    PipeNodesPluginManagerUnit(ieInitialize);
  }
  // The tests start the service themselves, because the reconciling test has to put its rows and
  // files in place before the start.
  bool StartAtSetUp() const override { return false; }

  void SetUp() override {
    testing::ServiceNodesTest::SetUp();
    fPlugins = ServiceFolder(TServiceFolder::sfPlugins);
    fApp = testing::ScratchDir("app");
    fMarker = fApp / "marker";
    // Whether the target application runs is asked of the whole machine, by
    // its file name: each test process's application has a name of its own,
    // so that one a test runs in another process is not taken for it.
    fTargetName = "TargetApp-" + std::to_string(::getpid()) + ".exe";
    fs::create_directories(fPlugins / "plugin_fonthandler_test_1_0_1");
    // The blank in the name is deliberate: an installer command line split at blanks would hand
    // the folder over as two arguments, and the recorded arguments would show it.
    fs::create_directories(fApp / "Plug Ins");
    // The databases are made and upgraded here and not left to the service's start, since rows are
    // inserted into the plugins table before that in the reconciling test.
    EnsureBaseDatabases();
    std::string message;
    ASSERT_EQ(TMainDBMgr::CheckDatabaseUpgrade(TMainDBMgr::kCheckName, message, TMainDBMgr::kExpectedVersion), dcrOk)
        << message;
  }
  void TearDown() override {
    // The check keeps the starting value -1 away from kill(), where it would mean every process
    // this user may signal. The wait reaps the child, so no dead entry with the target's name
    // stays behind.
    if (fTarget > 0) {
      ::kill(fTarget, SIGKILL);
      ::waitpid(fTarget, nullptr, 0);
    }
    testing::ServiceNodesTest::TearDown();
  }

  // An installer script that records its arguments, one a line, then runs
  // aBody; it carries the version record aVersion.
  std::string MakeInstaller(const std::string& aVersion, const std::string& aBody = "exit 0",
                            const char* aName = "plugin_fonthandler_test_1_0_1.exe") {
    const fs::path path = fPlugins / "plugin_fonthandler_test_1_0_1" / aName;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The shell must not read on into the version record, so the script leaves through aBody's
    // exit or the "exit 0" after it. The NUL bytes around the record are added as strings, because
    // a NUL inside a literal would end the output there.
    out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << fMarker.string() << "'\n"
        << aBody << "\nexit 0\n" << std::string(1, '\0') << "QV-FILE-VERSION:" << aVersion << std::string(1, '\0');
    // Closing writes out the buffered bytes before sha256sum reads them, and Linux refuses to
    // execute a file that is still open for writing.
    out.close();
    // This replaces the whole mode: the owner may read, write and run, the others may only read.
    // The uninstaller test starts from here when it adds write access for others.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    // sha256sum prints the digest first and the file name after it; the first 64 characters are
    // the digest in lower case. It depends on the version and the body, so a rebuilt script needs
    // its new digest in the row.
    return testing::RunProgram({"sha256sum", path.string()}).substr(0, 64);
  }
  // The plug-in folder ends in a slash because the install path is that folder with the name put
  // straight after it: ".../Plug Ins/" and "QVFontHandler.pln".
  std::string Metadata() const {
    return "[metainfo]\ntype=testapp\napp_install_path=" + (fApp / fTargetName).string() +
           "\nplg_install_path=" + (fApp / "Plug Ins").string() + "/\nplg_install_name=QVFontHandler.pln\n";
  }
  // A plug-in row; its id.
  int AddPlugin(const std::string& aDigest, const std::string& aExtra = "") {
    const std::string sql =
        "INSERT INTO plugins (name, description, shortname, author, icon, version_installed, version_internet, "
        "version_downloaded, downloadpath, downloadname, installed, installpath, installer_crc, uninstallpath, "
        "lmxclientid, lmxclientguid, appmetadata, appavailable, appinstallpath, statuscode, statusdate) VALUES "
        "('Test', 'd', 'T', 'Quorvane', '0', 0, 0, 4294967297, 'plugin_fonthandler_test_1_0_1\\', "
        "'plugin_fonthandler_test_1_0_1.exe', 'N', '', " +
        Quote(aDigest) + ", '', 'IDPL', '', " + Quote(Metadata()) + ", 'N', '', 0, 0); " + aExtra +
        " SELECT last_insert_rowid();";
    return std::stoi(Sqlite(sql));
  }
  // Columns come back joined by "|" with a line break at the end, and an empty column leaves
  // nothing between its bars: "0|N|||0\n" has two empty ones.
  std::string Row(int aId, const char* aColumns) {
    return Sqlite(std::string("SELECT ") + aColumns + " FROM plugins WHERE id = " + std::to_string(aId));
  }
  void RunTarget() {
    const fs::path program = fApp / fTargetName;
    // A copy of sleep gives a real process with the target's own file name. Its 300 seconds bound
    // how long it stays if the test process dies before TearDown.
    fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
    fTarget = ::fork();
    // If the exec fails, the child leaves by _exit(), so it neither runs the test program's exit
    // handlers nor writes its buffered output a second time.
    if (fTarget == 0) {
      ::execl(program.c_str(), fTargetName.c_str(), "300", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The name is matched without regard to case.
    const std::string otherCase = "targetapp-" + std::to_string(::getpid()) + ".EXE";
    // Until the exec is done the child still runs the test program, so the target is not there
    // right after fork().
    ASSERT_TRUE(testing::Eventually([&] { return platform::IsProgramRunning(otherCase); }));
  }
  TPluginManager& Plugins() { return Module<TPluginManager>(); }

  // As a member it registers the test kind before SetUp() and keeps it until after TearDown(), so
  // the rows' metadata can be parsed for as long as the service runs.
  TestKind fKind;
  fs::path fPlugins;
  fs::path fApp;
  fs::path fMarker;
  std::string fTargetName;
  pid_t fTarget = -1;
};

TEST_F(PluginManagerTest, AnInstallerRunsOnlyWhenItsDigestVersionAndTargetAllowIt) {
  StartService();
  const std::string digest = MakeInstaller("1.0.1.0");
  ASSERT_EQ(digest.size(), 64u);
  // The digest in upper case is used by the last row. That row ends at psAppRunning and not at
  // psInstallerRejected, so the comparison ignores case.
  std::string upper = digest;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    const char* what;
    std::string digest;
    std::function<void()> before;
    int32_t result;
    int status;
  };
  // The row with the running target must stay last: the target lives until TearDown(), and an
  // installer of a later row would find it running too.
  const Case cases[] = {
      {"digest mismatch", std::string(63, '0') + "1", {}, -1, psInstallerRejected},
      {"a digest of MD5 length", digest.substr(0, 32), {}, -1, psInstallerRejected},
      {"wrong version", digest, [&] { MakeInstaller("1.0.1.1"); }, -1, psInstallerRejected},
      {"no version", digest, [&] { MakeInstaller("x"); }, -1, psInstallerRejected},
      {"missing installer", digest, [&] { fs::remove(fPlugins / "plugin_fonthandler_test_1_0_1" / "plugin_fonthandler_test_1_0_1.exe"); }, -1, psInstallerMissing},
      {"installer behind a link", digest, [&] {
         // The link leads to the very file whose digest is in the row, so content and version are
         // right and only the link can be the reason for the refusal.
         const fs::path dir = fPlugins / "plugin_fonthandler_test_1_0_1";
         fs::rename(dir / "plugin_fonthandler_test_1_0_1.exe", dir / "real.exe");
         fs::create_symlink(dir / "real.exe", dir / "plugin_fonthandler_test_1_0_1.exe");
       }, -1, psInstallerRejected},
      {"target runs", upper, [&] { RunTarget(); }, -1, psAppRunning},
  };
  for (const Case& c : cases) {
    // What the row before left must go first. If its symbolic link stayed, MakeInstaller() would
    // write through it into real.exe and this row would test a linked installer again.
    fs::remove(fPlugins / "plugin_fonthandler_test_1_0_1" / "plugin_fonthandler_test_1_0_1.exe");
    fs::remove(fPlugins / "plugin_fonthandler_test_1_0_1" / "real.exe");
    const std::string fresh = MakeInstaller("1.0.1.0");
    // A row naming the good digest gets that of the file just built; the others keep the text they
    // test.
    const int id = AddPlugin(c.digest == digest ? fresh : c.digest);
    if (c.before)
      c.before();
    fs::remove(fMarker);
    EXPECT_EQ(Plugins().InstallPlugin(id), c.result) << c.what;
    EXPECT_EQ(Row(id, "statuscode, installed"), std::to_string(c.status) + "|N\n") << c.what;
    EXPECT_FALSE(fs::exists(fMarker)) << c.what << ": the installer ran";
  }
}

TEST_F(PluginManagerTest, ASuccessRecordsTheInstallAndTheInstallerSawItsFolderAsOneArgument) {
  StartService();
  std::string digest = MakeInstaller("1.0.1.0");
  for (char& c : digest)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const int id = AddPlugin(digest);
  EXPECT_EQ(Plugins().InstallPlugin(id), 0);
  const std::string folder = (fApp / "Plug Ins").string() + "/";
  // The marker holds one argument a line, so the folder with its blank must appear whole on the
  // /DIR= line.
  EXPECT_EQ(testing::ReadAll(fMarker),
            "/SP-\n/VERYSILENT\n/NORESTART\n/SUPPRESSMSGBOXES\n/NOICONS\n/DIR=" + folder + "\n");
  // The install path is the folder and the name from the metadata. The uninstaller's path is kept
  // relative to the plug-in folder and with a backslash, and the installed version is the
  // downloaded one, 4294967297.
  EXPECT_EQ(Row(id, "statuscode, installed, installpath, uninstallpath, version_installed, appavailable, appinstallpath"),
            "0|Y|" + folder + "QVFontHandler.pln|plugin_fonthandler_test_1_0_1\\unins000.exe|4294967297|Y|" +
                (fApp / fTargetName).string() + "\n");

  // With this system's own kinds the application does not count as installed.
  const int plain = AddPlugin(digest, "UPDATE plugins SET appmetadata = '[metainfo]\ntype=info' WHERE id = last_insert_rowid();");
  // The marker of the successful install has to go, because one check below covers both of the
  // next two installs.
  fs::remove(fMarker);
  EXPECT_EQ(Plugins().InstallPlugin(plain), -1);
  EXPECT_EQ(Row(plain, "statuscode, appavailable"), "6|N\n");
  const int broken = AddPlugin(digest, "UPDATE plugins SET appmetadata = '[m]\ntype=file' WHERE id = last_insert_rowid();");
  EXPECT_EQ(Plugins().InstallPlugin(broken), -1);
  // Metadata that cannot be parsed ends at 13, while metadata that parses but finds no application
  // ends at 6 with appavailable N.
  EXPECT_EQ(Row(broken, "statuscode"), "13\n");
  EXPECT_FALSE(fs::exists(fMarker));
  // An id without a row is answered with -1, the same result as a refused install.
  EXPECT_EQ(Plugins().InstallPlugin(9999), -1);
}

TEST_F(PluginManagerTest, AHangingInstallerIsKilledWithItsGroup) {
  StartService();
  // The script writes its own process id here, then leaves one sleep in the background and waits
  // for another. Killing only the shell would leave the sleeps running.
  const fs::path pidFile = fApp / "pid";
  const std::string digest =
      MakeInstaller("1.0.1.0", "echo $$ > '" + pidFile.string() + "'\nsleep 300 &\nsleep 300");
  const int id = AddPlugin(digest);
  // The limit has to end before the sleeps' 300 seconds, or the script would reach its "exit 0"
  // and count as a success.
  Plugins().SetRunLimit(700);
  EXPECT_EQ(Plugins().InstallPlugin(id), platform::kStillActive);
  EXPECT_EQ(Row(id, "statuscode, installed"), "4|N\n");
  // The shell's process id also serves as the group's id, which requires that the installer was
  // started as the leader of a group of its own.
  const pid_t group = static_cast<pid_t>(std::stol(testing::ReadAll(pidFile)));
  // Signal 0 only asks whether the group still has a process, and ESRCH means it has none. Killed
  // processes count until they are reaped, hence the polling.
  EXPECT_TRUE(testing::Eventually([&] { return ::kill(-group, 0) != 0 && errno == ESRCH; }))
      << "a process of the installer's group is left";
}

TEST_F(PluginManagerTest, UninstallersRunOnlyFromTheServicesOwnPluginFolder) {
  StartService();
  const std::string digest = MakeInstaller("1.0.1.0");
  const int id = AddPlugin(digest);
  ASSERT_EQ(Plugins().InstallPlugin(id), 0);
  const fs::path uninstaller = fPlugins / "plugin_fonthandler_test_1_0_1" / "unins000.exe";

  // Missing: the update ends at 8 and installs nothing.
  fs::remove(fMarker);
  // Only the installer was written so far, so the uninstaller named in the row does not exist. The
  // update stops there, and the plug-in stays marked as installed.
  EXPECT_EQ(Plugins().UpdatePlugin(id), -1);
  EXPECT_EQ(Row(id, "statuscode, installed"), "8|Y\n");
  EXPECT_FALSE(fs::exists(fMarker));

  // Writable by others, or reached through a link: as good as missing.
  MakeInstaller("1.0.1.0", "exit 0", "unins000.exe");
  // Write access for others is the one thing changed on a file that is otherwise acceptable, so it
  // alone must cause the refusal. It is taken back before the link is tried.
  fs::permissions(uninstaller, fs::perms::others_write, fs::perm_options::add);
  EXPECT_EQ(Plugins().UnInstallPlugin(id), -1);
  EXPECT_EQ(Row(id, "statuscode"), "8\n");
  fs::permissions(uninstaller, fs::perms::others_write, fs::perm_options::remove);
  fs::rename(uninstaller, fApp / "elsewhere.exe");
  fs::create_symlink(fApp / "elsewhere.exe", uninstaller);
  EXPECT_FALSE(fs::exists(fMarker));
  EXPECT_EQ(Plugins().UnInstallPlugin(id), -1);
  EXPECT_EQ(Row(id, "statuscode"), "8\n");
  EXPECT_FALSE(fs::exists(fMarker));

  // A trusted one runs; a failing one leaves the plug-in installed.
  fs::remove(uninstaller);
  // The link was removed first, otherwise this would write into elsewhere.exe behind it. The
  // digest returned is not needed: the row still holds the installer's, and the uninstaller runs
  // all the same.
  MakeInstaller("1.0.1.0", "exit 5", "unins000.exe");
  // The script's exit code comes back as the result, and the row keeps installed at Y, so the
  // uninstall can be tried again.
  EXPECT_EQ(Plugins().UnInstallPlugin(id), 5);
  EXPECT_EQ(Row(id, "statuscode, installed"), "5|Y\n");
  MakeInstaller("1.0.1.0", "exit 0", "unins000.exe");
  EXPECT_EQ(Plugins().UnInstallPlugin(id), 0);
  // An uninstaller gets the silent switches only, without the /NOICONS and /DIR= of an install.
  EXPECT_EQ(testing::ReadAll(fMarker), "/SP-\n/VERYSILENT\n/NORESTART\n/SUPPRESSMSGBOXES\n");
  EXPECT_EQ(Row(id, "statuscode, installed, installpath, uninstallpath, version_installed"), "0|N|||0\n");
}

TEST_F(PluginManagerTest, TheStartReconcilesTheTableWithTheDisk) {
  // An installed plug-in whose file is gone (its application with it), left
  // uninstalling; its uninstaller.
  const int gone = AddPlugin(std::string(64, '0'),
                             "UPDATE plugins SET appmetadata = '[metainfo]', installed = 'Y', installpath = " +
                                 Quote((fApp / "gone.pln").string()) +
                                 ", uninstallpath = 'plugin_fonthandler_test_1_0_1\\unins000.exe', "
                                 "version_installed = 4294967297, statuscode = 10 WHERE id = last_insert_rowid();");
  // This is the uninstaller the first row names. The start has to run it to finish the uninstall
  // that the row was left in.
  MakeInstaller("1.0.1.0", "exit 0", "unins000.exe");
  // One not marked installed whose file is there, of a newer version.
  const int found = AddPlugin(std::string(64, '0'), "UPDATE plugins SET statuscode = 9 WHERE id = last_insert_rowid();");
  {
    std::ofstream plugin(fApp / "Plug Ins" / "QVFontHandler.pln", std::ios::binary);
    plugin << "plug-in" << std::string(1, '\0') << "QV-FILE-VERSION:1.0.2.7" << std::string(1, '\0');
  }
  // Both rows and their files are in place before this call. The checks follow without waiting, so
  // the reconciling is done by the time it returns.
  StartService();
  EXPECT_EQ(testing::ReadAll(fMarker), "/SP-\n/VERYSILENT\n/NORESTART\n/SUPPRESSMSGBOXES\n");
  EXPECT_EQ(Row(gone, "statuscode, installed, installpath, uninstallpath, version_installed"), "0|N|||0\n");
  EXPECT_EQ(Row(found, "statuscode, installed, installpath, uninstallpath, version_installed, appavailable"),
            "0|Y|" + (fApp / "Plug Ins").string() + "/QVFontHandler.pln|plugin_fonthandler_test_1_0_2\\unins000.exe|" +
                std::to_string(TPluginManager::PackVersion(1, 0, 2, 0)) + "|Y\n");
}

TEST_F(PluginManagerTest, ThePipeNodeInstallsWithoutAnsweringAndListsOnRequest) {
  StartService();
  const std::string digest = MakeInstaller("1.0.1.0");
  const int id = AddPlugin(digest);
  // Status 42 is a mark: an install or update that touched this row would overwrite it, and the
  // last line of the test checks that it is still there.
  const int other = AddPlugin(digest, "UPDATE plugins SET statuscode = 42 WHERE id = last_insert_rowid();");
  constexpr uint32_t kPMGR = QVLMXSig("PMGR");
  using testing::LE32;
  using testing::Packet;

  // Another user's install is refused; a request too short for the id calls nothing.
  EXPECT_EQ(AsNobody([&](testing::RawClient& aClient) {
              if (!aClient.Send(Packet("INST", kPMGR, LE32(1) + LE32(4) + LE32(static_cast<uint32_t>(other)) + '\0')))
                return 20;
              // The numbers tell the failures apart: 20 for a request that could not be sent, 21
              // for one that was answered. Silence gives the expected 0.
              return aClient.Receive(1500) ? 21 : 0;
            }),
            0);
  testing::RawClient client;
  ASSERT_TRUE(Connect(client));
  // The length field promises four bytes for the plug-in id but only three follow.
  ASSERT_TRUE(client.Send(Packet("UPDT", kPMGR, LE32(2) + LE32(4) + LE32(static_cast<uint32_t>(other)).substr(0, 3))));
  ASSERT_TRUE(client.Send(Packet("LIST", kPMGR, "abc")));  // no request id: no answer

  // 13 bytes: [id][4][plug-in id][0]; nothing comes back.
  ASSERT_TRUE(client.Send(Packet("INST", kPMGR, LE32(3) + LE32(4) + LE32(static_cast<uint32_t>(id)) + '\0')));
  // An install has no answer to wait for, so the row is polled until it shows the success.
  ASSERT_TRUE(testing::Eventually([&] { return Row(id, "statuscode, installed") == "0|Y\n"; },
                                  std::chrono::seconds(60), std::chrono::milliseconds(50)))
      << Row(id, "statuscode, installed");
  ASSERT_TRUE(client.Send(Packet("LIST", kPMGR, LE32(4))));
  TQVLMXCommandRef reply = client.Receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->CommandTagAsString(), "LIST");
  EXPECT_EQ(reply->ReadUInt32(0), 4u);  // the first answer is the list's: INST and the short ones had none
  TVirtualResultSet list;
  // The list starts after the request id and its size, four bytes each. A single byte follows it,
  // which makes the payload the size plus 9.
  ASSERT_TRUE(list.DeSerialize(reply->Payload().data() + 8, reply->ReadUInt32(4)));
  EXPECT_EQ(list.NumRows(), std::stoi(Sqlite("SELECT count(*) FROM plugins")));
  EXPECT_EQ(reply->PayloadSize(), reply->ReadUInt32(4) + 9);
  EXPECT_EQ(Row(other, "statuscode, installed"), "42|N\n");
}

} // namespace pluginmanager_test
} // namespace
} // namespace qv
