// The program Glyphwarden as a real process on a virtual screen with a
// downloaded update recorded: it starts the installer instead of itself,
// with the installer's three arguments and nothing else; once the update
// is no longer newer, the next start clears the record and starts as usual.
// Help > Check for Updates offers an update downloaded meanwhile, and its
// "Restart Glyphwarden Now" ends the program and starts the installer.
#include "desktop/shell/tests/process_host.h"
#include "desktop/shell/tests/shell_fixture.h"

#include "foundation/glyphwarden/mutex.h"
#include "platform/named_mutex.h"
#include "platform/registry.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace qv::glyphwarden::testing {
namespace {
namespace update_process_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kExe = QV_GLYPHWARDEN_EXE;
constexpr const char* kUpdatesKey = "Software\\Quorvane\\Glyphwarden\\Updates";

class UpdateProcess : public ::testing::Test {
protected:
  ~UpdateProcess() override {
    EXPECT_FALSE(platform::NamedMutex::IsHeld("Global\\TMainFormGlyphwarden"));
    EXPECT_FALSE(platform::NamedMutex::IsHeld(kAppMutexName));
  }

  fs::path Root() const { return std::getenv("QUORVANE_ROOT"); }
  // A download as the update window leaves it: a private folder of the
  // temporary folder, the installer under its fixed name; recorded.
  fs::path Download(const std::string& aVersion) {
    const fs::path folder = fTemp / "glyphwarden-update-Ab3dE9";
    fs::create_directories(folder);
    EXPECT_EQ(::chmod(folder.c_str(), 0700), 0);
    const fs::path installer = folder / "GlyphwardenSetup";
    std::ofstream(installer) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" << fArgs.string()
                             << ".part'\nmv '" << fArgs.string() << ".part' '" << fArgs.string() << "'\n";
    const std::string digest = qv::testing::RunProgram({"sha256sum", installer.string()}).substr(0, 64);
    const platform::RegKey key = platform::RegKey::Create(platform::HKEY_CURRENT_USER, kUpdatesKey);
    key.WriteString("Signature", digest);
    key.WriteString("Version", aVersion);
    key.WriteString("Path", installer.string());
    return installer;
  }
  // The installer's arguments, one a line, once it ran (bounded wait).
  std::vector<std::string> InstallerArguments() const {
    for (const auto deadline = std::chrono::steady_clock::now() + 20s;
         !fs::exists(fArgs) && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(20ms);
    std::vector<std::string> seen;
    std::ifstream in(fArgs);
    for (std::string line; std::getline(in, line);)
      seen.push_back(line);
    return seen;
  }
  std::unique_ptr<Process> Start() {
    std::vector<std::string> environment = fX.Environment();
    environment.push_back("TMPDIR=" + fTemp.string());
    return std::make_unique<Process>(std::vector<std::string>{kExe}, environment);
  }
  static std::string Recorded(const std::string& aName) {
    const platform::RegKey key = platform::RegKey::Open(platform::HKEY_CURRENT_USER, kUpdatesKey);
    const auto value = key.TryReadValue(aName);
    return value ? value->AsString() : "<none>";
  }

  XServer fX;
  fs::path fTemp = Root() / "tmp";
  fs::path fArgs = Root() / "installer-args";
};

TEST_F(UpdateProcess, ARecordedUpdateStartsItsInstallerInsteadOfTheProgram) {
  const fs::path installer = Download("12.1.0.0");
  const fs::path folder = installer.parent_path();

  // No service runs: a start as usual would show its splash for 8 seconds.
  auto program = Start();
  EXPECT_EQ(program->Wait(20s), 0);
  EXPECT_LT(program->Seconds(), 6.0);
  EXPECT_EQ(InstallerArguments(), (std::vector<std::string>{"/SP-", "/SILENT", "/NOICONS"}));
  EXPECT_TRUE(FindWindows("^Glyphwarden").empty());
  // The record stays until a start finds it no longer newer.
  EXPECT_EQ(Recorded("Path"), installer.string());

  // The installer put version 12.0.0.0 in place: the record is cleared,
  // the download removed, and the program starts (its splash; a SIGTERM
  // ends it).
  platform::RegKey::Open(platform::HKEY_CURRENT_USER, kUpdatesKey, platform::KEY_ALL_ACCESS)
      .WriteString("Version", "12.0.0.0");
  fs::remove(fArgs);
  auto next = Start();
  for (const auto deadline = std::chrono::steady_clock::now() + 20s;
       (Recorded("Path") != "" || fs::exists(folder)) && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(Recorded("Path"), "");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(WaitForWindow("", 20s, true).empty());
  next->Signal(SIGTERM);
  EXPECT_EQ(next->Wait(20s), 0);
  EXPECT_FALSE(fs::exists(fArgs));
}

TEST_F(UpdateProcess, TheUpdateWindowsRestartEndsTheProgramAndStartsTheInstaller) {
  ServiceProgram service;
  ASSERT_TRUE(service.Start());
  {
    desktop::TGlyphwardenClientModuleList modules;
    desktop::testing::ClientHost host(modules);
    ASSERT_TRUE(host.Connect());
  }
  auto program = Start();
  const std::string window = WaitForWindow("^Glyphwarden 12\\.0\\.0\\.0$");
  ASSERT_FALSE(window.empty());
  // Downloaded meanwhile: Help > Check for Updates offers it at once.
  Download("12.1.0.0");
  Keys(window, {"alt+h"});
  Keys(window, {"c"});
  const std::string update = WaitForWindow("^Software Update$", 30s, true);
  ASSERT_FALSE(update.empty());
  EXPECT_FALSE(fs::exists(fArgs));
  Keys(update, {"Return"});
  EXPECT_EQ(program->Wait(30s), 0);
  EXPECT_EQ(InstallerArguments(), (std::vector<std::string>{"/SP-", "/SILENT", "/NOICONS"}));
  EXPECT_TRUE(FindWindows("^Glyphwarden").empty());
}

} // namespace
} // namespace update_process_test
} // namespace
} // namespace qv::glyphwarden::testing
