// The corpus helper the real-font tests share: a missing corpus file skips
// the test, or fails it once the corpus is required (the test scripts say
// so after fetching it), and a file that is there is handed over.
#include "testing/child_process.h"
#include "testing/corpus.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {
namespace corpushelper_test {

namespace fs = std::filesystem;

enum Outcome { kReached = 1, kFailed = 2, kSkipped = 3, kNeither = 4 };

void UseCorpusFile(bool& aReached) {
  QV_CORPUS_FILE(file, "fonts-test-package", "usr/share/fonts/one.ttf");
  aReached = !file.empty();
}

// What the helper does to a test in a child process with this environment
// (the child's own copy of the running test takes the failure or skip).
int OutcomeWith(const char* aRequired, const char* aCI, const fs::path& aCorpus) {
  qv::testing::ChildProcess child([&] {
    if (!std::freopen("/dev/null", "w", stdout))  // the child's failure report is not the test's
      return kNeither;
    for (const auto& [name, value] : {std::pair{"QV_CORPUS_REQUIRED", aRequired}, std::pair{"CI", aCI}}) {
      if (value)
        ::setenv(name, value, 1);
      else
        ::unsetenv(name);
    }
    ::setenv("QV_CORPUS_DIR", aCorpus.c_str(), 1);
    // Only what the helper adds counts: the child inherits the parent's
    // results of the cases before.
    const ::testing::TestResult& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
    const int before = result.total_part_count();
    bool reached = false;
    UseCorpusFile(reached);
    if (reached)
      return kReached;
    for (int i = before; i < result.total_part_count(); ++i) {
      if (result.GetTestPartResult(i).fatally_failed())
        return kFailed;
      if (result.GetTestPartResult(i).skipped())
        return kSkipped;
    }
    return kNeither;
  });
  return child.Wait();
}

TEST(CorpusHelper, AMissingFileSkipsUnlessTheCorpusIsRequired) {
  const fs::path empty = qv::testing::ScratchDir("empty-corpus");
  const fs::path corpus = qv::testing::ScratchDir("corpus");
  fs::create_directories(corpus / "fonts-test-package" / "usr/share/fonts");
  std::ofstream(corpus / "fonts-test-package" / "usr/share/fonts/one.ttf") << "font";
  const struct {
    const char* required;
    const char* ci;
    bool present;
    int outcome;
  } cases[] = {
      {nullptr, nullptr, false, kSkipped}, {"0", nullptr, false, kSkipped},  {"1", nullptr, false, kFailed},
      {nullptr, "true", false, kFailed},   {nullptr, "false", false, kSkipped}, {"1", nullptr, true, kReached},
      {nullptr, nullptr, true, kReached},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("QV_CORPUS_REQUIRED=") + (c.required ? c.required : "(unset)") +
                 " CI=" + (c.ci ? c.ci : "(unset)") + (c.present ? ", file present" : ", file missing"));
    EXPECT_EQ(OutcomeWith(c.required, c.ci, c.present ? corpus : empty), c.outcome);
  }
}

} // namespace corpushelper_test
} // namespace
