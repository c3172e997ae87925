#pragma once
#include <filesystem>
#include <string_view>

namespace qv::testing {

// The real-font corpus that scripts/corpus.sh unpacks: $QV_CORPUS_DIR, else
// ~/.cache/quorvane-corpus. Each Debian package lies in a folder of its own.
std::filesystem::path CorpusDir();

// A file of the corpus by package and path inside the package, for example
// CorpusFile("fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf").
// Empty when the corpus or the file is missing.
std::filesystem::path CorpusFile(std::string_view package, std::string_view path);

// True when a missing corpus must fail the test instead of skipping it (CI=true).
bool CorpusRequired();

} // namespace qv::testing

// Binds `var` to a corpus file, or skips the test (fails it under CI=true)
// when the corpus has not been fetched.
#define QV_CORPUS_FILE(var, aPackage, aPath)                                        \
  const std::filesystem::path var = ::qv::testing::CorpusFile(aPackage, aPath);    \
  if (var.empty()) {                                                               \
    if (::qv::testing::CorpusRequired())                                           \
      FAIL() << "corpus file missing: " << aPackage << "/" << aPath                \
             << " (run scripts/corpus.sh)";                                        \
    GTEST_SKIP() << "corpus file missing: " << aPackage << "/" << aPath            \
                 << " (run scripts/corpus.sh)";                                    \
  }
