// The main window's side of typing into the window behind, for its tests: a
// titled top-level window that says "ready 0x<window>" once it shows and is
// active, then runs one call per line of its standard input:
//   plain <code points, hex, comma-separated>
//   paste <code points, ...>   (the text put on the clipboard first)
//   both <code points, ...> <code points, ...> ...   plain calls in a row
//   grabbed <a line as above>   the window grabs the keyboard and lets it go
//                               right before the call, as a menu does
// and answers "result <0|1> active <0|1>": what the call returned and
// whether the window was active again afterwards, once the keycodes used are
// given back ("both": "result <0|1 per call> pending <0|1> ms <the longest
// call's milliseconds> active <0|1>", pending whether keycodes were still to
// be given back as the calls had returned). It ends with exit code 0 when its
// standard input closes.
//   qv-windowtyper-host [--target]
// With --target it is the application behind instead: a line edit that
// says "text <its UTF-8 text, hex>" whenever its text changes.
#include "desktop/panels/windowtyper.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// Events handled until aCondition holds, at most 20 s.
template <class F>
bool ProcessUntil(F aCondition) {
  QElapsedTimer clock;
  clock.start();
  while (!aCondition() && clock.elapsed() < 20000)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  return aCondition();
}

std::u32string CodePoints(const std::string& aList) {
  std::u32string text;
  std::size_t at = 0;
  while (at < aList.size()) {
    std::size_t end = aList.find(',', at);
    if (end == std::string::npos)
      end = aList.size();
    text += static_cast<char32_t>(std::stoul(aList.substr(at, end - at), nullptr, 16));
    at = end + 1;
  }
  return text;
}

std::string Hex(const QString& aText) {
  std::string hex;
  for (const char byte : aText.toUtf8()) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(byte));
    hex += digits;
  }
  return hex;
}

// A toolkit's own text field behind: its keymap follows the server's
// through XKB, as every Qt or GTK application's does.
int RunTarget(QApplication& aApplication) {
  QLineEdit edit;
  edit.setWindowTitle("Window typer target");
  edit.resize(300, 60);
  edit.show();
  edit.activateWindow();
  if (!ProcessUntil([&] { return edit.windowHandle()->isExposed() && QApplication::activeWindow() == &edit; }))
    return 3;
  QObject::connect(&edit, &QLineEdit::textChanged, [](const QString& aText) {
    std::printf("text %s\n", Hex(aText).c_str());
    std::fflush(stdout);
  });
  std::printf("ready 0x%lx\n", static_cast<unsigned long>(edit.winId()));
  std::fflush(stdout);
  QSocketNotifier stdinReady(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&stdinReady, &QSocketNotifier::activated, [&] {
    char buffer[64];
    if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
      aApplication.quit();
  });
  return aApplication.exec();
}

} // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "--target")
    return RunTarget(application);
  QWidget window;
  window.setWindowTitle("Window typer host");
  window.resize(300, 200);
  window.show();
  window.activateWindow();
  if (!ProcessUntil([&] { return window.windowHandle()->isExposed() && QApplication::activeWindow() == &window; }))
    return 3;
  std::printf("ready 0x%lx\n", static_cast<unsigned long>(window.winId()));
  std::fflush(stdout);

  std::string input;
  QSocketNotifier stdinReady(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&stdinReady, &QSocketNotifier::activated, [&] {
    char buffer[256];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
      application.quit();
      return;
    }
    input.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = input.find('\n')) != std::string::npos; input.erase(0, end + 1)) {
      std::string line = input.substr(0, end);
      if (line.rfind("grabbed ", 0) == 0) {
        line.erase(0, 8);
        window.grabKeyboard();
        window.releaseKeyboard();
      }
      const std::size_t blank = line.find(' ');
      const std::string command = line.substr(0, blank);
      const auto settled = [&] {
        return ProcessUntil([&] { return QApplication::activeWindow() == &window && !qv::IsWindowTypingPending(); });
      };
      if (command == "both") {
        std::string results;
        qint64 longest = 0;
        for (std::size_t at = blank; at != std::string::npos;) {
          const std::size_t next = line.find(' ', at + 1);
          const std::u32string text = CodePoints(line.substr(at + 1, next == std::string::npos ? next : next - at - 1));
          QElapsedTimer clock;
          clock.start();
          results += qv::TypeIntoWindowBehind(window, text, qv::TWindowTypeMode::wtmPlain) ? "1 " : "0 ";
          longest = std::max(longest, clock.elapsed());
          at = next;
        }
        const bool pending = qv::IsWindowTypingPending();
        const bool active = settled();
        std::printf("result %spending %d ms %lld active %d\n", results.c_str(), pending ? 1 : 0,
                    static_cast<long long>(longest), active ? 1 : 0);
        std::fflush(stdout);
        continue;
      }
      const std::u32string text = blank == std::string::npos ? std::u32string() : CodePoints(line.substr(blank + 1));
      qv::TWindowTypeMode mode = qv::TWindowTypeMode::wtmPlain;
      if (command == "paste") {
        mode = qv::TWindowTypeMode::wtmPaste;
        QApplication::clipboard()->setText(QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size())));
      }
      const bool result = qv::TypeIntoWindowBehind(window, text, mode);
      const bool active = settled();
      std::printf("result %d active %d\n", result ? 1 : 0, active ? 1 : 0);
      std::fflush(stdout);
    }
  });
  return application.exec();
}
