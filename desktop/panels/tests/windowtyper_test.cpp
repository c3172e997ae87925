// Typing into the window behind the main window, on a virtual screen of each
// test's own: a plain X client below the window of a small Qt program
// receives the characters as their keysyms (Latin-1, other BMP and
// supplementary-plane characters, a line break as Enter) or Ctrl+V with the
// clipboard's text readable, and so does a Qt line edit there; windows
// without a title are passed over; the program's window has the focus again
// afterwards and the keyboard mapping is as before. On the offscreen
// platform (this test program's) nothing is sent.
#include "desktop/panels/windowtyper.h"

#include "desktop/panels/tests/line_process.h"
#include "testing/temp_root.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {
namespace windowtyper_test {

using std::chrono::seconds;
using ::qv::desktop::testing::TLineProcess;

// Xvfb on a display it chose itself, and the programs started on it: key
// recorders first (each new window maps above the ones before), then the
// typing program on top.
class TScreen {
public:
  TScreen()
      : fServer({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp", "-noreset"},
                {}, true) {
    const std::string number = fServer.ReadLine();
    if (!number.empty())
      fDisplay = ":" + number;
    fRuntime = ::qv::testing::ScratchDir("runtime");
    std::filesystem::permissions(fRuntime, std::filesystem::perms::owner_all);
  }
  ~TScreen() {
    for (auto& program : fPrograms) {
      program->CloseInput();
      EXPECT_EQ(program->Wait(), 0);
    }
    fPrograms.clear();
    fServer.Signal(SIGTERM);
    fServer.Wait();
  }
  const std::string& Display() const { return fDisplay; }

  // A started program and its window ("ready 0x<id>"); null when it did not
  // come up.
  TLineProcess* Start(const std::vector<std::string>& aArgs, std::string& aWindow) {
    fPrograms.push_back(std::make_unique<TLineProcess>(
        aArgs,
        std::vector<std::string>{"DISPLAY=" + fDisplay, "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + fRuntime.string(),
                                 std::string("LSAN_OPTIONS=suppressions=") + QV_WINDOWTYPER_LSAN_SUPP},
        true));
    const std::string ready = fPrograms.back()->ReadLine();
    if (ready.rfind("ready ", 0) != 0)
      return nullptr;
    aWindow = ready.substr(6);
    return fPrograms.back().get();
  }
  TLineProcess* Recorder(const std::string& aTitle, std::string& aWindow) {
    return Start({QV_KEYRECORDER, aTitle}, aWindow);
  }
  TLineProcess* Typer(std::string& aWindow) { return Start({QV_WINDOWTYPER_HOST}, aWindow); }
  TLineProcess* QtTarget(std::string& aWindow) { return Start({QV_WINDOWTYPER_HOST, "--target"}, aWindow); }

  // A key recorder titled "Recorder" with the typing program on top of it;
  // Typer is null unless the screen and both came up.
  struct TRecorderBelowTyper {
    TLineProcess *Recorder = nullptr, *Typer = nullptr;
    std::string TyperWindow;
  };
  TRecorderBelowTyper RecorderBelowTyper() {
    TRecorderBelowTyper both;
    std::string recorderWindow;
    if (!fDisplay.empty())
      both.Recorder = Recorder("Recorder", recorderWindow);
    if (both.Recorder)
      both.Typer = Typer(both.TyperWindow);
    return both;
  }

private:
  TLineProcess fServer;
  std::string fDisplay;
  std::filesystem::path fRuntime;
  std::vector<std::unique_ptr<TLineProcess>> fPrograms;
};

TEST(WindowTyper, PlainModeTypesEachCharacterAsItsKeysymAndGivesTheFocusBack) {
  TScreen screen;
  ASSERT_FALSE(screen.Display().empty());
  std::string recorderWindow, typerWindow;
  TLineProcess* recorder = screen.Recorder("Recorder", recorderWindow);
  ASSERT_NE(recorder, nullptr);
  TLineProcess* typer = screen.Typer(typerWindow);
  ASSERT_NE(typer, nullptr);
  const std::string mapping = recorder->Ask("mapping");

  // é (Latin-1), € (a BMP keysym of its own), 😀 (supplementary plane), a
  // line break (Enter), é again (a keycode already bound in this call) and
  // "A" (a character some keycode of the keyboard has already).
  ASSERT_EQ(typer->Ask("plain e9,20ac,1f600,a,e9,41"), "result 1 active 1");
  for (const char* expected : {"key e9 0", "key 10020ac 0", "key 101f600 0", "key ff0d 0", "key e9 0", "key 41 0"})
    EXPECT_EQ(recorder->ReadLine(), expected);
  EXPECT_EQ(recorder->Ask("focus"), "focus " + typerWindow);
  EXPECT_EQ(recorder->Ask("mapping"), mapping);
}

// Hex code points joined by commas, as the host reads them.
std::string CodeList(const std::vector<char32_t>& aText) {
  std::string list;
  for (const char32_t c : aText) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%x", static_cast<unsigned>(c));
    list += (list.empty() ? "" : ",") + std::string(digits);
  }
  return list;
}

// The keysym the recorder reads for a character the host types.
std::string KeyLine(char32_t aChar) {
  char line[32];
  std::snprintf(line, sizeof line, "key %x 0",
                static_cast<unsigned>(aChar <= 0xFF ? aChar : 0x1000000 + static_cast<unsigned>(aChar)));
  return line;
}

// A call returns once its keys are out; the keycodes they were typed with
// are given back afterwards on the event loop. Calls right after each other
// keep their keys apart and in order: the second reuses the keycode the
// first bound to é and gets free ones for its other characters, and behind
// a text of more different characters than the keyboard has keycodes (no
// keyboard has 300), which goes in rounds, the others wait their turn.
TEST(WindowTyper, CallsInARowReturnAtOnceAndTheTargetGetsTheTextsInOrder) {
  TScreen screen;
  const TScreen::TRecorderBelowTyper both = screen.RecorderBelowTyper();
  ASSERT_NE(both.Typer, nullptr);
  TLineProcess *recorder = both.Recorder, *typer = both.Typer;
  const std::string& typerWindow = both.TyperWindow;
  const std::string mapping = recorder->Ask("mapping");

  std::vector<char32_t> many;
  for (char32_t c = 0x400; c < 0x400 + 300; ++c)
    many.push_back(c);
  const struct {
    const char* Name;
    std::vector<std::vector<char32_t>> Texts;
  } cases[] = {
      {"short texts", {{0xe9, 0x20ac}, {0x1f600, 0xe9, 0x41}}},
      // An empty text behind it does not hold up the next one.
      {"behind a text in rounds", {many, {}, {0xe9, 0x1f600}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string command = "both", results = "result ";
    for (const std::vector<char32_t>& text : c.Texts) {
      command += " " + CodeList(text);
      results += "1 ";
    }
    const std::string answer = typer->Ask(command);
    ASSERT_EQ(answer.rfind(results, 0), 0u) << answer;
    int pending = -1, active = -1;
    long long ms = -1;
    ASSERT_EQ(std::sscanf(answer.c_str() + results.size(), "pending %d ms %lld active %d", &pending, &ms, &active), 3)
        << answer;
    EXPECT_EQ(active, 1);
    // The keycodes were still bound as the calls had returned: no call
    // waited for the target to read its keys.
    EXPECT_EQ(pending, 1);
    EXPECT_LT(ms, 200) << "a call held the GUI thread";
    for (const std::vector<char32_t>& text : c.Texts)
      for (const char32_t expected : text)
        ASSERT_EQ(recorder->ReadLine(), KeyLine(expected));
    EXPECT_EQ(recorder->Ask("focus"), "focus " + typerWindow);
    EXPECT_EQ(recorder->Ask("mapping"), mapping);
  }
}

// The action runs as the menu that chose it closes: the keys come after
// the program's letting go of its keyboard grab and reach the target, not
// the window that held the grab.
TEST(WindowTyper, KeysFollowAKeyboardGrabOurWindowHasJustLetGo) {
  TScreen screen;
  const TScreen::TRecorderBelowTyper both = screen.RecorderBelowTyper();
  ASSERT_NE(both.Typer, nullptr);

  ASSERT_EQ(both.Typer->Ask("grabbed plain e9,1f600"), "result 1 active 1");
  // The recorder answers after every key it was sent.
  std::vector<std::string> lines{both.Recorder->Ask("focus")};
  while (!lines.back().empty() && lines.back().rfind("focus ", 0) != 0)
    lines.push_back(both.Recorder->ReadLine());
  EXPECT_EQ(lines, (std::vector<std::string>{"key e9 0", "key 101f600 0", "focus " + both.TyperWindow}));
}

TEST(WindowTyper, PasteModeSendsControlVAndTheTargetReadsTheClipboard) {
  TScreen screen;
  ASSERT_FALSE(screen.Display().empty());
  std::string recorderWindow, typerWindow;
  TLineProcess* recorder = screen.Recorder("Recorder", recorderWindow);
  ASSERT_NE(recorder, nullptr);
  TLineProcess* typer = screen.Typer(typerWindow);
  ASSERT_NE(typer, nullptr);
  const std::string mapping = recorder->Ask("mapping");

  ASSERT_EQ(typer->Ask("paste e9"), "result 1 active 1");
  EXPECT_EQ(recorder->ReadLine(), "key ffe3 0"); // Control_L
  EXPECT_EQ(recorder->ReadLine(), "key 76 4");   // v with Control held
  EXPECT_EQ(recorder->ReadLine(), "clipboard c3a9");
  EXPECT_EQ(recorder->Ask("focus"), "focus " + typerWindow);
  EXPECT_EQ(recorder->Ask("mapping"), mapping);
}

// A toolkit reads a key through its own copy of the keymap, fetched when the
// server says the mapping changed: the keys must still mean the characters
// when it gets there.
TEST(WindowTyper, AToolkitsTextFieldBehindGetsTheTypedAndThePastedText) {
  TScreen screen;
  ASSERT_FALSE(screen.Display().empty());
  std::string targetWindow, typerWindow;
  TLineProcess* target = screen.QtTarget(targetWindow);
  ASSERT_NE(target, nullptr);
  TLineProcess* typer = screen.Typer(typerWindow);
  ASSERT_NE(typer, nullptr);

  ASSERT_EQ(typer->Ask("plain e9,1f600,3042"), "result 1 active 1");
  for (const char* expected : {"text c3a9", "text c3a9f09f9880", "text c3a9f09f9880e38182"})
    EXPECT_EQ(target->ReadLine(), expected);
  ASSERT_EQ(typer->Ask("paste 20ac"), "result 1 active 1");
  EXPECT_EQ(target->ReadLine(), "text c3a9f09f9880e38182e282ac");
}

TEST(WindowTyper, UntitledWindowsArePassedOverAndWithoutTargetNothingIsSent) {
  TScreen screen;
  ASSERT_FALSE(screen.Display().empty());
  std::string typerWindow;
  {
    // Alone on the screen: nothing below, our window keeps the focus.
    TLineProcess* typer = screen.Typer(typerWindow);
    ASSERT_NE(typer, nullptr);
    EXPECT_EQ(typer->Ask("plain e9"), "result 0 active 1");
    typer->CloseInput();
    ASSERT_EQ(typer->Wait(), 0);
  }
  std::string titledWindow, untitledWindow;
  TLineProcess* titled = screen.Recorder("Editor", titledWindow);
  ASSERT_NE(titled, nullptr);
  TLineProcess* untitled = screen.Recorder("", untitledWindow);
  ASSERT_NE(untitled, nullptr);
  TLineProcess* typer = screen.Typer(typerWindow);
  ASSERT_NE(typer, nullptr);

  ASSERT_EQ(typer->Ask("plain e9"), "result 1 active 1");
  EXPECT_EQ(titled->ReadLine(), "key e9 0");
  // Its answer comes after every key it was sent.
  EXPECT_EQ(untitled->Ask("focus"), "focus " + typerWindow);
}

TEST(WindowTyper, WithoutAnXDisplayNothingIsSent) {
  QWidget window;
  window.setWindowTitle("Offscreen");
  window.show();
  EXPECT_FALSE(TypeIntoWindowBehind(window, U"\u00e9", TWindowTypeMode::wtmPlain));
  EXPECT_FALSE(TypeIntoWindowBehind(window, U"\u00e9", TWindowTypeMode::wtmPaste));
}

} // namespace windowtyper_test
} // namespace
} // namespace qv
