// Owns the X clipboard for the rich-text copy's tests: copies the text of its
// arguments as the panels do, says "ready" on standard output once the
// clipboard is its own and keeps it until its standard input closes.
//   qv-rtfclip-host TEXT INCLUDE_RTF(0|1) FONT SIZE SYMBOL(0|1) STYLE
#include "desktop/panels/utils/rtf.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 7)
    return 2;
  // Taken before Qt reads the arguments.
  const std::string text = argv[1], font = argv[3];
  const bool includeRtf = std::string(argv[2]) == "1", symbol = std::string(argv[5]) == "1";
  const int size = std::atoi(argv[4]);
  const auto style = static_cast<qv::desktop::TFontStyles>(std::atoi(argv[6]));
  QGuiApplication application(argc, argv);
  qv::desktop::CopyTextWithRtf(text, includeRtf, font, size, symbol, style);
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[64];
    if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
      application.quit();
  });
  std::puts("ready");
  std::fflush(stdout);
  return application.exec();
}
