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

// True when a missing corpus must fail the test instead of skipping it:
// QV_CORPUS_REQUIRED=1 (scripts/test.sh sets it once scripts/corpus.sh has
// fetched the corpus) or CI=true.
bool CorpusRequired();

} // namespace qv::testing

// Ends the test (or the helper it is used in) because corpus files are
// missing: a skip with the reason, or a failure when the corpus is required.
// A helper that uses it leaves the test to check HasFatalFailure() and
// IsSkipped() after the call.
#define QV_CORPUS_MISSING(what)                                                    \
  do {                                                                             \
    if (::qv::testing::CorpusRequired())                                           \
      FAIL() << "corpus missing: " << what << " (run scripts/corpus.sh)";          \
    GTEST_SKIP() << "corpus missing: " << what << " (run scripts/corpus.sh)";      \
  } while (false)

// Binds `var` to a corpus file, or skips the test (fails it when the corpus
// is required) when the corpus has not been fetched.
#define QV_CORPUS_FILE(var, aPackage, aPath)                                        \
  const std::filesystem::path var = ::qv::testing::CorpusFile(aPackage, aPath);    \
  if (var.empty())                                                                 \
  QV_CORPUS_MISSING(aPackage << "/" << aPath)
