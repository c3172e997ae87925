// The rich-text clipboard writer: every character's RTF form, whole
// documents for plain, styled, multi-line and symbol texts, and the copies
// read back from a real X clipboard (a virtual screen of the test's own, a
// small program owning the selection) with xclip and checked with unrtf.
#include "desktop/panels/utils/rtf.h"

#include "desktop/panels/tests/line_process.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace qv::desktop {
namespace {
namespace rtf_test {
namespace {

using ::qv::desktop::testing::TLineProcess;

TEST(Rtf, EveryCharacterHasItsForm) {
  struct TCase {
    std::uint32_t Code;
    const char* Rtf;
  };
  const TCase cases[] = {
      {'a', "a"},          {' ', " "},           {'\\', "\\\\"},           {'{', "\\{"},
      {'}', "\\}"},        {0, "\\'00"},         {'\t', "\\'09"},          {0x1F, "\\'1f"},
      {0x7E, "~"},         {0x7F, "\\'7f"},      {0xA0, "\\'a0"},          {0xE9, "\\'e9"},
      {0xFF, "\\'ff"},     {0x100, "\\u256\\'3f"}, {0x20AC, "\\u8364\\'3f"}, {0x7FFF, "\\u32767\\'3f"},
      {0x8000, "\\u-32768\\'3f"}, {0xD83D, "\\u-10179\\'3f"}, {0xFFFD, "\\u-3\\'3f"}, {0x1F600, "\\u63\\'3f"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(RtfEncodeChar(c.Code), c.Rtf) << std::hex << c.Code;
}

TEST(Rtf, DocumentsNameTheFontAndKeepTheStyleOnEveryLine) {
  struct TCase {
    const char* Name;
    std::string Text, Font;
    TFontStyles Style;
    bool Trailing, Symbol;
    // In points, while RTF counts half points: 12 is expected as \fs24 and 9 as \fs18.
    int Size;
    std::string Rtf;
  };
  // Stops inside the font table, before its first entry, so that the case with empty text can
  // close the table at once.
  const std::string head = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl";
  // CR, LF and CR LF each count as one break. Style, font and size are repeated after a break, but
  // an empty line is a bare \par. Text is UTF-8 and leaves as UTF-16 units, so U+1F600 gives the
  // pair 0xD83D and 0xDE00, written as -10179 and -8704, not the single question mark
  // RtfEncodeChar gives for the whole code. Symbol text is marked by charset 2 and names its font
  // even when empty.
  const TCase cases[] = {
      {"braces", "a{b}", "Arial", 0, false, false, 12,
       head + "{\\f0\\fnil\\fcharset0 Arial;}}\r\n\\pard\\f0\\fs24 a\\{b\\}}"},
      {"bold italic on two lines", "one\r\ntwo", "DejaVu Sans", FontStyles({fsBold, fsItalic}), false, false, 10,
       head + "{\\f0\\fnil\\fcharset0 DejaVu Sans;}}\r\n\\pard\\b\\i\\f0\\fs20 one\\par\r\n\\b\\i\\f0\\fs20 two}"},
      {"italic, a paragraph after the last line", "x", "Serif", FontStyles({fsItalic}), true, false, 9,
       head + "{\\f0\\fnil\\fcharset0 Serif;}}\r\n\\pard\\i\\f0\\fs18 x\\par\r\n}"},
      {"CR, LF, an empty line and a break at the end", "a\rb\n\nc\n", "F", 0, false, false, 8,
       head + "{\\f0\\fnil\\fcharset0 F;}}\r\n\\pard\\f0\\fs16 a\\par\r\n\\f0\\fs16 b\\par\r\n\\par\r\n\\f0\\fs16 c\\par\r\n}"},
      {"beyond Latin-1 and a surrogate pair", "\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBD\xF0\x9F\x98\x80", "F", 0, false, false,
       12, head + "{\\f0\\fnil\\fcharset0 F;}}\r\n\\pard\\f0\\fs24 \\'e9\\u8364\\'3f\\u-3\\'3f\\u-10179\\'3f\\u-8704\\'3f}"},
      {"symbol font, one entry for all lines", "ab\ncd", "Symbol", FontStyles({fsBold}), false, true, 12,
       head + "{\\f0\\fnil\\fcharset2 Symbol;}}\r\n\\pard\\b\\f0\\fs24 ab\\par\r\n\\b\\f0\\fs24 cd}"},
      {"empty symbol text", "", "Symbol", 0, false, true, 12, head + "{\\f0\\fnil\\fcharset2 Symbol;}}\r\n\\pard}"},
      {"empty text names no font", "", "F", 0, false, false, 12, head + "}\r\n\\pard}"},
      {"a font name that would end the table", "z", "Odd {Name}\\ \xC3\xA9", 0, false, false, 12,
       head + "{\\f0\\fnil\\fcharset0 Odd \\{Name\\}\\\\ \\'e9;}}\r\n\\pard\\f0\\fs24 z}"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TextToRtf(c.Text, c.Font, c.Style, c.Trailing, c.Symbol, c.Size), c.Rtf) << c.Name;
}

// --- The X clipboard ------------------------------------------------------

// Xvfb on a display it chose itself.
class TVirtualScreen {
public:
  // With -displayfd 1 the server picks a free display and prints its number on standard output
  // once it is ready. The -noreset option keeps it from resetting when its last client leaves,
  // which happens between the copies.
  TVirtualScreen()
      : fServer({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset"},
                {}, true) {
    // Reading the number also waits for the server to start. An answer of 99 becomes ":99"; with
    // no answer fDisplay stays empty, and the test stops at its first assertion.
    const std::string number = fServer.ReadLine(std::chrono::seconds(60));
    if (!number.empty())
      fDisplay = ":" + number;
  }
  ~TVirtualScreen() {
    // Ends the server and waits for it, for 20 seconds at the longest, before the process object
    // goes.
    fServer.Signal(SIGTERM);
    fServer.Wait(std::chrono::seconds(20));
  }
  const std::string& Display() const { return fDisplay; }

private:
  TLineProcess fServer;
  std::string fDisplay;
};

// What another program reads from the clipboard as aTarget (nothing when the
// owner does not offer it).
std::string ReadClipboard(const TVirtualScreen& aScreen, const std::string& aTarget, int* aExitCode = nullptr) {
  // The time limit is there because xclip waits for the selection's owner to answer, and an owner
  // that hangs would otherwise hang the test.
  return qv::testing::RunProgram({"timeout", "60", "env", "DISPLAY=" + aScreen.Display(), "xclip", "-selection",
                                  "clipboard", "-t", aTarget, "-o"},
                                 aExitCode);
}

// Splits at LF and drops empty lines, so "a\n\nb" gives "a" and "b". A last line without a break
// is kept, which makes back() the last line with any text.
std::vector<std::string> Lines(const std::string& aText) {
  std::vector<std::string> lines;
  std::string line;
  for (const char c : aText) {
    if (c != '\n') {
      line += c;
    } else if (!line.empty()) {
      lines.push_back(line);
      line.clear();
    }
  }
  if (!line.empty())
    lines.push_back(line);
  return lines;
}

// Compares whole items: "text/plain" does not match "text/plain;charset=utf-8".
bool Contains(const std::vector<std::string>& aList, const std::string& aItem) {
  return std::find(aList.begin(), aList.end(), aItem) != aList.end();
}

// Runs the clipboard's owner for one copy while aRead looks at it.
template <class F>
void WhileCopied(const TVirtualScreen& aScreen, const std::string& aText, bool aIncludeRtf, const std::string& aFont,
                 F aRead) {
  // Its own runtime folder, private as Qt wants it.
  const std::filesystem::path runtime = qv::testing::ScratchDir("runtime");
  // Replaces the mode rather than adding to it, so group and others lose their access.
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  TLineProcess host({QV_RTFCLIP_HOST, aText, aIncludeRtf ? "1" : "0", aFont, "12", "0", "0"},
                    {"DISPLAY=" + aScreen.Display(), "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + runtime.string(),
                     std::string("LSAN_OPTIONS=suppressions=") + QV_RTFCLIP_LSAN_SUPP});
  // Reading must wait for this line, as the clipboard may have no owner before it. A failure here
  // leaves only this helper: aRead is skipped and the test goes on to its next copy.
  ASSERT_EQ(host.ReadLine(std::chrono::seconds(60)), "ready");
  // The host has to be alive during the reads, because under X the owner hands out the data on
  // request. An ASSERT inside aRead returns from aRead alone, so the host is still shut down
  // below.
  aRead();
  // The end of its input tells the host to quit. The exit code is checked too, so a crash on the
  // way out, or a leak the sanitizer reports, fails the test.
  host.CloseInput();
  EXPECT_EQ(host.Wait(std::chrono::seconds(60)), 0);
}

std::string ReadRtfWith(const char* aMode, const std::string& aRtf) {
  const std::filesystem::path file = qv::testing::ScratchDir("rtf") / "clip.rtf";
  // Binary mode keeps the CR LF pairs as they are. The temporary stream is closed at the end of
  // this statement, so the file is complete before unrtf opens it.
  std::ofstream(file, std::ios::binary) << aRtf;
  return qv::testing::RunProgram({"unrtf", aMode, file.string()});
}

TEST(RtfClipboard, AnotherProgramReadsTheTextAndTheRtfFromTheXClipboard) {
  // One screen serves the three copies, each with a host of its own.
  const TVirtualScreen screen;
  ASSERT_FALSE(screen.Display().empty());

  WhileCopied(screen, "a{b}", true, "DejaVu Sans", [&] {
    // TARGETS is the X selection's standard request for the list of formats the owner offers.
    const std::vector<std::string> targets = Lines(ReadClipboard(screen, "TARGETS"));
    EXPECT_TRUE(Contains(targets, "text/rtf"));
    EXPECT_TRUE(Contains(targets, "text/plain;charset=utf-8"));
    EXPECT_TRUE(Contains(targets, "UTF8_STRING"));
    const std::string rtf = ReadClipboard(screen, "text/rtf");
    EXPECT_EQ(rtf, "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 DejaVu Sans;}}\r\n"
                   "\\pard\\f0\\fs24 a\\{b\\}}");
    const std::vector<std::string> text = Lines(ReadRtfWith("--text", rtf));
    ASSERT_FALSE(text.empty());
    // Only the last line is compared, since unrtf prints heading lines of its own before the text.
    EXPECT_EQ(text.back(), "a{b}");
    EXPECT_EQ(ReadClipboard(screen, "text/plain;charset=utf-8"), "a{b}");
    EXPECT_EQ(ReadClipboard(screen, "UTF8_STRING"), "a{b}");
  });

  // A reader of its own decodes the escapes back to the characters.
  const std::string accents = "\xC3\xA9 \xE2\x82\xAC \xEF\xBF\xBD";
  WhileCopied(screen, accents, true, "DejaVu Sans", [&] {
    const std::string html = ReadRtfWith("--html", ReadClipboard(screen, "text/rtf"));
    EXPECT_NE(html.find("&eacute; &euro; &#65533;"), std::string::npos) << html;
    EXPECT_EQ(ReadClipboard(screen, "text/plain;charset=utf-8"), accents);
  });

  // Without the RTF flag the rich format is neither listed nor delivered, while the plain text
  // still arrives with its line break unchanged.
  WhileCopied(screen, "x\ny", false, "DejaVu Sans", [&] {
    const std::vector<std::string> targets = Lines(ReadClipboard(screen, "TARGETS"));
    EXPECT_FALSE(Contains(targets, "text/rtf"));
    EXPECT_TRUE(Contains(targets, "text/plain;charset=utf-8"));
    int code = 0;
    EXPECT_EQ(ReadClipboard(screen, "text/rtf", &code), "");
    EXPECT_EQ(ReadClipboard(screen, "text/plain;charset=utf-8"), "x\ny");
  });
}

} // namespace
} // namespace rtf_test
} // namespace
} // namespace qv::desktop
