// The program launcher with real programs: a document goes to a recording
// xdg-open found on PATH as one argument, blanks and quotes and all; a
// program runs itself with its arguments split by the fixed rules and
// nothing expanded, waited for with its exit code and its owner shown again;
// without an opener a document fails with the system's text.
#include "desktop/export/qvcexecutor.h"
#include "testing/temp_root.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace qv::desktop {
namespace {
namespace qvcexecutor_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A shell script that writes its argument count and arguments (one a line)
// to aRecord, whole, then exits with aCode.
void WriteRecorder(const fs::path& aScript, const fs::path& aRecord, int aCode = 0) {
  std::ofstream(aScript) << "#!/bin/sh\n{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '"
                         << aRecord.string() << ".tmp' && mv '" << aRecord.string() << ".tmp' '" << aRecord.string()
                         << "'\nexit " << aCode << "\n";
  fs::permissions(aScript, fs::perms::owner_all);
}

// The record once it is there (a detached program writes it when it runs).
std::string WaitForRecord(const fs::path& aRecord) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(aRecord) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  std::ifstream in(aRecord);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// PATH for one test, restored after it.
class ScopedPath {
public:
  explicit ScopedPath(const std::string& aPath) {
    if (const char* old = std::getenv("PATH"))
      fOld = old;
    ::setenv("PATH", aPath.c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", fOld.c_str(), 1); }

private:
  std::string fOld;
};

class Launcher : public ::testing::Test {
protected:
  void SetUp() override {
    fDir = qv::testing::ScratchDir("launcher");
    fs::create_directories(fDir / "bin");
    WriteRecorder(fDir / "bin" / "xdg-open", fDir / "opened");
  }
  fs::path fDir;
};

TEST_F(Launcher, ADocumentGoesToTheAssociatedProgramAsItsOneArgument) {
  ScopedPath path((fDir / "bin").string() + ":/usr/bin:/bin");
  const fs::path folder = fDir / "Web \"Export\" $(x)";
  fs::create_directories(folder);
  const fs::path page = folder / "index.html";
  std::ofstream(page) << "<p>x</p>";
  EXPECT_EQ(TqvcExecutor::FindAssociatedProgram(), (fDir / "bin" / "xdg-open").string());

  // Not waited for (as the export opens its page), then waited for.
  for (const bool wait : {false, true}) {
    fs::remove(fDir / "opened");
    TqvcExecutor executor;
    executor.FileName = page.string();
    executor.Wait = wait;
    executor.HideOwner = false;
    EXPECT_FALSE(executor.Execute()) << executor.ErrorMessage();
    EXPECT_EQ(executor.ErrorMessage(), "");
    if (wait) {
      EXPECT_EQ(executor.ExitCode(), 0);
      EXPECT_TRUE(fs::exists(fDir / "opened"));
    }
    EXPECT_EQ(WaitForRecord(fDir / "opened"), "1\n" + page.string() + "\n") << wait;
  }

  // A relative name is the current folder's file.
  const fs::path current = fs::current_path();
  fs::current_path(folder);
  fs::remove(fDir / "opened");
  TqvcExecutor relative;
  relative.FileName = "index.html";
  relative.Wait = true;
  EXPECT_FALSE(relative.Execute());
  fs::current_path(current);
  EXPECT_EQ(WaitForRecord(fDir / "opened"), "1\n" + page.string() + "\n");
}

TEST_F(Launcher, AProgramRunsItselfWithItsArgumentsAndIsWaitedFor) {
  ScopedPath path((fDir / "bin").string() + ":/usr/bin:/bin");
  const fs::path program = fDir / "tool with blank";
  WriteRecorder(program, fDir / "ran", 3);
  QWidget owner;
  owner.show();

  TqvcExecutor executor(&owner);
  executor.FileName = program.string();
  executor.CommandLine = "one \"two three\" $(touch " + (fDir / "pwned").string() + ") 'q'";
  executor.Wait = true;
  EXPECT_FALSE(executor.Execute()) << executor.ErrorMessage();
  EXPECT_EQ(executor.ExitCode(), 3);
  EXPECT_TRUE(owner.isVisible());
  EXPECT_EQ(WaitForRecord(fDir / "ran"),
            "5\none\ntwo three\n$(touch\n" + (fDir / "pwned").string() + ")\n'q'\n");
  EXPECT_FALSE(fs::exists(fDir / "pwned"));
  EXPECT_FALSE(fs::exists(fDir / "opened"));

  // Not waited for: the owner stays shown although it is to be hidden.
  fs::remove(fDir / "ran");
  executor.Wait = false;
  executor.HideOwner = true;
  EXPECT_FALSE(executor.Execute());
  EXPECT_TRUE(owner.isVisible());
  EXPECT_EQ(executor.ExitCode(), -1);
  EXPECT_FALSE(WaitForRecord(fDir / "ran").empty());
}

TEST_F(Launcher, WithoutAnOpenerADocumentFailsWithTheSystemsText) {
  // No xdg-open on PATH; relative and empty entries never count.
  fs::create_directories(fDir / "empty");
  const fs::path current = fs::current_path();
  fs::current_path(fDir / "bin");
  ScopedPath path(":.:bin:" + (fDir / "empty").string());
  EXPECT_EQ(TqvcExecutor::FindAssociatedProgram(), "");
  const fs::path page = fDir / "index.html";
  std::ofstream(page) << "<p>x</p>";
  TqvcExecutor executor;
  executor.FileName = page.string();
  executor.Wait = false;
  EXPECT_TRUE(executor.Execute());
  fs::current_path(current);
  EXPECT_EQ(executor.ErrorMessage(), std::make_error_code(std::errc::no_such_file_or_directory).message());
  EXPECT_FALSE(fs::exists(fDir / "opened"));

  TqvcExecutor nothing;
  EXPECT_TRUE(nothing.Execute());
}

} // namespace
} // namespace qvcexecutor_test
} // namespace
} // namespace qv::desktop
