#pragma once
// Real processes of the desktop program under a virtual X server of the
// test's own: the server, the program started with chosen arguments and
// environment, and what xdotool and xwd see on the screen.
#include "testing/run_program.h"
#include "testing/spawn_vectors.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qv::glyphwarden::testing {

// A started program; the destructor kills it when it still runs.
class Process {
public:
  // With aOutput, the program's standard output and error go to that file.
  Process(const std::vector<std::string>& aArgs, const std::vector<std::string>& aEnvironment = {},
          const std::string& aOutput = {}) {
    const std::vector<char*> argv = ::qv::testing::SpawnPointers(aArgs);
    const std::vector<std::string> env = ::qv::testing::SpawnEnvironment(aEnvironment);
    const std::vector<char*> envp = ::qv::testing::SpawnPointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!aOutput.empty()) {
      posix_spawn_file_actions_addopen(&actions, 1, aOutput.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    if (::posix_spawn(&fPid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
      fPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    fStarted = std::chrono::steady_clock::now();
  }
  ~Process() {
    if (fPid > 0 && !fReaped) {
      ::kill(fPid, SIGKILL);
      ::waitpid(fPid, nullptr, 0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return fPid; }
  void Signal(int aSignal) { ::kill(fPid, aSignal); }
  // Exit code, 128 + signal, or -1 when still running after aTimeout.
  int Wait(std::chrono::milliseconds aTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + aTimeout;
    while (!fReaped) {
      int status = 0;
      const pid_t done = ::waitpid(fPid, &status, WNOHANG);
      if (done == fPid) {
        fReaped = true;
        fEnded = std::chrono::steady_clock::now();
        fCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline)
        return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fCode;
  }
  // From the start to the end, once ended.
  double Seconds() const { return std::chrono::duration<double>(fEnded - fStarted).count(); }

private:
  pid_t fPid = -1;
  bool fReaped = false;
  int fCode = -1;
  std::chrono::steady_clock::time_point fStarted, fEnded;
};

// Xvfb on a free display; the test process's DISPLAY points at it.
class XServer {
public:
  XServer() {
    int fds[2];
    if (::pipe(fds) != 0)
      return;
    const std::string fd = std::to_string(fds[1]);
    fServer = std::make_unique<Process>(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", fd, "-screen", "0",
                                                                 "1024x768x24", "-nolisten", "tcp", "-noreset"});
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    ::close(fds[0]);
    fDisplay = ":" + number;
    ::setenv("DISPLAY", fDisplay.c_str(), 1);
  }
  ~XServer() {
    ::unsetenv("DISPLAY");
    if (fServer) {
      fServer->Signal(SIGTERM);
      fServer->Wait(std::chrono::seconds(10));
    }
  }
  const std::string& Display() const { return fDisplay; }
  // What a program started on this display needs in its environment.
  // (Under the sanitizers, the X platform's own leaks at exit are not the
  // program's.)
  std::vector<std::string> Environment() const {
    return {"DISPLAY=" + fDisplay, "QT_QPA_PLATFORM=xcb", std::string("LSAN_OPTIONS=suppressions=") + QV_SHELL_LSAN_SUPP};
  }

private:
  std::unique_ptr<Process> fServer;
  std::string fDisplay;
};

// The windows whose name matches the regular expression (with aVisible,
// only those shown on the screen).
inline std::vector<std::string> FindWindows(const std::string& aName, bool aVisible = false) {
  int code = 0;
  std::vector<std::string> args{"xdotool", "search"};
  if (aVisible)
    args.push_back("--onlyvisible");
  args.insert(args.end(), {"--name", aName});
  const std::string out = qv::testing::RunProgram(args, &code);
  std::vector<std::string> ids;
  std::string line;
  for (const char c : out) {
    if (c == '\n') {
      if (!line.empty())
        ids.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return ids;
}

// Waits until a window of that name shows; its id, or empty.
inline std::string WaitForWindow(const std::string& aName, std::chrono::seconds aTimeout = std::chrono::seconds(60),
                                 bool aVisible = false) {
  const auto deadline = std::chrono::steady_clock::now() + aTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::vector<std::string> ids = FindWindows(aName, aVisible);
    if (!ids.empty())
      return ids.front();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

// A screenshot of the whole screen; its size in bytes.
inline std::uintmax_t Screenshot(const std::filesystem::path& aFile) {
  int code = 0;
  qv::testing::RunProgram({"xwd", "-root", "-silent", "-out", aFile.string()}, &code);
  std::error_code ec;
  const auto size = std::filesystem::file_size(aFile, ec);
  return ec ? 0 : size;
}

// A screenshot of one window by its id; its size in bytes. Of the whole
// screen (Screenshot), this X server shows the program's modal dialogs black.
inline std::uintmax_t WindowShot(const std::string& aWindow, const std::filesystem::path& aFile) {
  int code = 0;
  qv::testing::RunProgram({"xwd", "-id", aWindow, "-silent", "-out", aFile.string()}, &code);
  std::error_code ec;
  const auto size = std::filesystem::file_size(aFile, ec);
  return code == 0 && !ec ? size : 0;
}

// Pixels of a screenshot that are plainly red (the failure lines' colour).
inline std::size_t RedPixels(const std::filesystem::path& aFile) {
  std::ifstream in(aFile, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.size() < 100)
    return 0;
  auto field = [&](std::size_t aIndex) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + 4 * aIndex;
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
  };
  // The header's fields: size, width, height, bits per pixel, bytes per
  // line, colour count; pixels are blue, green, red from the lowest byte.
  const std::size_t offset = field(0) + 12u * field(19);
  const std::size_t width = field(4), height = field(5), bytes = field(11) / 8, line = field(12);
  std::size_t red = 0;
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t at = offset + y * line + x * bytes;
      if (bytes < 3 || at + 2 >= data.size())
        return red;
      const auto b = static_cast<unsigned char>(data[at]), g = static_cast<unsigned char>(data[at + 1]),
                 r = static_cast<unsigned char>(data[at + 2]);
      red += r > 200 && g < 90 && b < 90;
    }
  return red;
}

// A window that is not mapped yet refuses the focus (X's BadMatch) and
// xdotool then sends nothing: tried again until it takes them, bounded.
inline void Keys(const std::string& aWindow, const std::vector<std::string>& aKeys) {
  std::vector<std::string> args{"xdotool", "windowfocus", "--sync", aWindow, "key", "--clearmodifiers"};
  args.insert(args.end(), aKeys.begin(), aKeys.end());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int code = 0;
  do {
    qv::testing::RunProgram(args, &code);
    if (code == 0)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < deadline);
}

// Processes of aExe running under this test's machine root, but aExcept.
inline std::vector<pid_t> ProgramsOfThisRoot(const std::string& aExe, pid_t aExcept = 0) {
  std::vector<pid_t> found;
  const std::string root = std::getenv("QUORVANE_ROOT");
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path() / "exe", ec).string() != aExe || ec)
      continue;
    std::ifstream environment(entry.path() / "environ");
    std::string variable;
    bool ours = false;
    while (std::getline(environment, variable, '\0'))
      ours |= variable == "QUORVANE_ROOT=" + root;
    const pid_t pid = std::stoi(name);
    if (ours && pid != aExcept)
      found.push_back(pid);
  }
  return found;
}

// The progress popup at 96 dots per inch: its size and the line under its
// subject.
constexpr int kPanelWidth = 340;
constexpr int kPanelHeight = 160;
constexpr int kPanelLine = 23;

// A window's place and size: X, Y, WIDTH, HEIGHT (and SCREEN, WINDOW).
inline std::map<std::string, int> WindowGeometry(const std::string& aWindow) {
  const std::string out = qv::testing::RunProgram({"xdotool", "getwindowgeometry", "--shell", aWindow});
  std::map<std::string, int> values;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (const auto eq = line.find('='); eq != std::string::npos)
      values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  return values;
}

// The pixels of an xwd screenshot as 0xRRGGBB.
class Shot {
public:
  explicit Shot(const std::filesystem::path& aFile) {
    std::ifstream in(aFile, std::ios::binary);
    fData.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (fData.size() < 100)
      return;
    fOffset = Field(0) + 12u * Field(19);
    fWidth = static_cast<int>(Field(4));
    fHeight = static_cast<int>(Field(5));
    fBytes = Field(11) / 8;
    fLine = Field(12);
  }
  std::uint32_t Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= fWidth || y >= fHeight || fBytes < 3)
      return 0xFFFFFFFF;
    const std::size_t at = fOffset + static_cast<std::size_t>(y) * fLine + static_cast<std::size_t>(x) * fBytes;
    if (at + 2 >= fData.size())
      return 0xFFFFFFFF;
    const auto* p = reinterpret_cast<const unsigned char*>(fData.data()) + at;
    return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
  }
  // Whether the pixels from (x0, y) to (x1, y) all have aColour.
  bool Row(int x0, int x1, int y, std::uint32_t aColour) const {
    for (int x = x0; x <= x1; ++x)
      if (Pixel(x, y) != aColour)
        return false;
    return true;
  }
  bool Column(int x, int y0, int y1, std::uint32_t aColour) const {
    for (int y = y0; y <= y1; ++y)
      if (Pixel(x, y) != aColour)
        return false;
    return true;
  }
  // The pixels of the rectangle from (x0, y0) to (x1, y1), row by row.
  std::vector<std::uint32_t> Area(int x0, int y0, int x1, int y1) const {
    std::vector<std::uint32_t> pixels;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        pixels.push_back(Pixel(x, y));
    return pixels;
  }

private:
  std::uint32_t Field(std::size_t aIndex) const {
    const auto* p = reinterpret_cast<const unsigned char*>(fData.data()) + 4 * aIndex;
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
  }
  std::string fData;
  std::size_t fOffset = 0, fBytes = 0, fLine = 0;
  int fWidth = 0, fHeight = 0;
};

// The popup's box in the window (aWindow's geometry): a frame of one colour,
// kPanelWidth by kPanelHeight, flush with the window's right edge, with its
// line under the subject; the gap between its bottom and the window's
// bottom (and in aTop its top), or -1 when there is no such box in the
// lower part of the window.
inline int PopupGap(const Shot& aShot, std::map<std::string, int>& aWindow, int* aTop = nullptr) {
  const int right = aWindow["X"] + aWindow["WIDTH"] - 1;
  const int left = right - kPanelWidth + 1;
  const int bottom = aWindow["Y"] + aWindow["HEIGHT"];
  for (int top = bottom - kPanelHeight; top > bottom - kPanelHeight - 100; --top) {
    const std::uint32_t frame = aShot.Pixel(left, top);
    if (aShot.Pixel(left + 1, top + 1) == frame || aShot.Pixel(left + 2, top + kPanelLine + 2) == frame)
      continue;
    const int last = top + kPanelHeight - 1;
    if (aShot.Row(left, right, top, frame) && aShot.Row(left, right, top + kPanelLine, frame) &&
        aShot.Row(left, right, last, frame) && aShot.Column(left, top, last, frame) &&
        aShot.Column(right, top, last, frame)) {
      if (aTop != nullptr)
        *aTop = top;
      return bottom - (last + 1);
    }
  }
  return -1;
}

} // namespace qv::glyphwarden::testing
