#pragma once
// What the benchmarks share: the fonts of the test corpus, and a reference
// program timed in the benchmark's own run (started with its output
// discarded, waited for, its wall time taken).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace qv::bench {

struct Font {
  std::string main;
  std::string outline;  // the .pfb of a Type 1 font
};

// The sfnt fonts and the Type 1 fonts with their outline files below aDir,
// by path; links are left out.
inline std::vector<Font> CorpusFonts(const std::filesystem::path& aDir) {
  namespace fs = std::filesystem;
  std::vector<Font> fonts;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(aDir, ec); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file() || it->is_symlink())
      continue;
    std::string ext = it->path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".ttf" || ext == ".otf" || ext == ".ttc" || ext == ".otc") {
      fonts.push_back({it->path().string(), {}});
    } else if (ext == ".pfm") {
      fs::path pfb = it->path();
      pfb.replace_extension(".pfb");
      if (fs::is_regular_file(pfb))
        fonts.push_back({it->path().string(), pfb.string()});
    }
  }
  std::sort(fonts.begin(), fonts.end(), [](const Font& a, const Font& b) { return a.main < b.main; });
  return fonts;
}

// Seconds aArgs (the program's path first) took, with the variables of
// aEnv ("NAME=value") set over this process's environment; -1 when the
// program could not run or ended with an error.
inline double TimedRun(std::vector<std::string> aArgs, std::vector<std::string> aEnv = {}) {
  std::vector<char*> argv;
  for (std::string& a : aArgs)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  // The environment is made before the fork: the child only calls what is
  // safe after forking a process with threads.
  std::vector<char*> envp;
  for (std::string& e : aEnv)
    envp.push_back(e.data());
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const std::string& own : aEnv)
      replaced = replaced || std::strncmp(*e, own.c_str(), own.find('=') + 1) == 0;
    if (!replaced)
      envp.push_back(*e);
  }
  envp.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace qv::bench
