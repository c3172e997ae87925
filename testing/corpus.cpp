/*
 * Locates corpus files from environment variables, which are read again on every call.
 */
#include "testing/corpus.h"

#include <cstdlib>
#include <string>

namespace qv::testing {

std::filesystem::path CorpusDir() {
  // A variable set to an empty string counts as unset, here and for HOME.
  if (const char* dir = std::getenv("QV_CORPUS_DIR"); dir && *dir)
    return dir;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/root") / ".cache" / "quorvane-corpus";
}

std::filesystem::path CorpusFile(std::string_view package, std::string_view path) {
  std::filesystem::path file = CorpusDir() / std::string(package) / std::string(path);
  std::error_code ec;
  // With the error_code overload, an unreadable path gives false instead of throwing.
  return std::filesystem::is_regular_file(file, ec) ? file : std::filesystem::path();
}

bool CorpusRequired() {
  const char* required = std::getenv("QV_CORPUS_REQUIRED");
  if (required && std::string_view(required) == "1")
    return true;
  const char* ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

} // namespace qv::testing
