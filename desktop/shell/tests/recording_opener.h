#pragma once
// A recording xdg-open first on PATH for one test: every start of the
// desktop's opener is written down with its arguments, each ended by a NUL,
// one start per line; the test reads what was opened.
#include "testing/temp_root.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qv::glyphwarden::testing {

class RecordingOpener {
public:
  RecordingOpener() {
    namespace fs = std::filesystem;
    const fs::path folder = qv::testing::ScratchDir("opener");
    fRecord = folder / "opened";
    const fs::path script = folder / "xdg-open";
    {
      std::ofstream out(script);
      out << "#!/bin/sh\n"
             "for a in \"$@\"; do printf '%s\\0' \"$a\"; done >> '" << fRecord.string() << "'\n"
             "printf '\\n' >> '" << fRecord.string() << "'\n";
    }
    fs::permissions(script, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    fOldPath = path != nullptr ? path : "";
    ::setenv("PATH", (folder.string() + ":" + fOldPath).c_str(), 1);
  }
  ~RecordingOpener() { ::setenv("PATH", fOldPath.c_str(), 1); }
  RecordingOpener(const RecordingOpener&) = delete;
  RecordingOpener& operator=(const RecordingOpener&) = delete;

  // One entry per start: its arguments.
  std::vector<std::vector<std::string>> Starts() const {
    std::ifstream in(fRecord, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::vector<std::string>> starts;
    std::vector<std::string> args;
    std::string arg;
    for (const char c : data) {
      if (c == '\0') {
        args.push_back(arg);
        arg.clear();
      } else if (c == '\n' && arg.empty()) {
        starts.push_back(args);
        args.clear();
      } else {
        arg += c;
      }
    }
    return starts;
  }
  void Clear() const { std::ofstream(fRecord, std::ios::trunc); }

private:
  std::filesystem::path fRecord;
  std::string fOldPath;
};

} // namespace qv::glyphwarden::testing
