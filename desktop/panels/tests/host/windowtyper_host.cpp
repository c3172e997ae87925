// The main window's side of typing into the window behind, for its tests: a
// titled top-level window that says "ready 0x<window>" once it shows and is
// active, then runs one call per line of its standard input:
//   plain <code points, hex, comma-separated>
//   paste <code points, ...>   (the text put on the clipboard first)
// and answers "result <0|1> active <0|1>": what the call returned and
// whether the window was active again afterwards. It ends with exit code 0
// when its standard input closes.
#include "desktop/panels/windowtyper.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QWidget>
#include <QWindow>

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

} // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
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
      const std::string line = input.substr(0, end);
      const std::size_t blank = line.find(' ');
      const std::string command = line.substr(0, blank);
      const std::u32string text = blank == std::string::npos ? std::u32string() : CodePoints(line.substr(blank + 1));
      qv::TWindowTypeMode mode = qv::TWindowTypeMode::wtmPlain;
      if (command == "paste") {
        mode = qv::TWindowTypeMode::wtmPaste;
        QApplication::clipboard()->setText(QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size())));
      }
      const bool result = qv::TypeIntoWindowBehind(window, text, mode);
      const bool active = ProcessUntil([&] { return QApplication::activeWindow() == &window; });
      std::printf("result %d active %d\n", result ? 1 : 0, active ? 1 : 0);
      std::fflush(stdout);
    }
  });
  return application.exec();
}
