// The font readers over the real-font corpus: qv-fontdump's reading of
// every sfnt font, collection and Type 1 font agrees with an independent
// reading through fontTools (service/tests/tools/fontref.py), collection
// members with fc-scan; malformed fonts give findings and never a crash.
#include "foundation/streams/pointerstream.h"
#include "service/filesystem/memoryfile.h"
#include "service/tests/font_reading.h"
#include "testing/child_process.h"
#include "testing/corpus.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {
namespace fontreaders_corpus_test {

using namespace qv;
namespace fs = std::filesystem;

std::string Lower(std::string aText) {
  std::transform(aText.begin(), aText.end(), aText.begin(), [](unsigned char c) { return std::tolower(c); });
  return aText;
}

// Every font file of the corpus (or of one package), symlinked copies left out.
std::vector<std::string> CorpusFonts(const fs::path& aDir) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(aDir)) {
    if (!entry.is_regular_file() || entry.is_symlink())
      continue;
    const std::string ext = Lower(entry.path().extension().string());
    if (ext == ".ttf" || ext == ".otf" || ext == ".ttc" || ext == ".otc" || ext == ".pfm")
      files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Runs a program with an argument vector; its standard output goes to a file.
int RunProgram(const std::vector<std::string>& aArgv, const fs::path& aOutput) {
  qv::testing::ChildProcess child([&] {
    const int fd = ::open(aOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0)
      return 126;
    setenv("LC_ALL", "en_US.UTF-8", 1);
    std::vector<char*> argv;
    for (const std::string& arg : aArgv)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    return 127;
  });
  return child.Wait(std::chrono::minutes(4));
}

std::string Slurp(const fs::path& aFile) {
  std::ifstream in(aFile);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(FontReadersCorpus, EveryFontAgreesWithFontTools) {
  QV_CORPUS_FILE(sentinel, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const std::vector<std::string> fonts = CorpusFonts(qv::testing::CorpusDir());
  ASSERT_GT(fonts.size(), 400u);
  const fs::path work = fs::path(std::getenv("QUORVANE_ROOT")) / "corpus-check";
  fs::create_directories(work);

  std::vector<std::string> argv = {QV_FONTDUMP_EXE};
  argv.insert(argv.end(), fonts.begin(), fonts.end());
  ASSERT_EQ(RunProgram(argv, work / "dump.jsonl"), 0) << Slurp(work / "dump.jsonl");
  const int rc = RunProgram({"/usr/bin/python3", QV_FONT_REFERENCE_SCRIPT, (work / "dump.jsonl").string()}, work / "report.txt");
  EXPECT_EQ(rc, 0) << Slurp(work / "report.txt");
}

TEST(FontReadersCorpus, MalformedFontsGiveFindingsNeverACrash) {
  QV_CORPUS_FILE(sentinel, "fonts-dclfonts", "usr/share/fonts/truetype/dclfonts/DCLMarker-Regular.ttf");
  const fixtures::ScopedLocale locale("en_US.UTF-8");
  std::map<std::string, std::string> lastFinding;
  for (const char* package : {"fonts-dclfonts", "fonts-samyak-orya", "fonts-mona", "fonts-povray", "fonts-ldco"}) {
    for (const std::string& path : CorpusFonts(qv::testing::CorpusDir() / package)) {
      TMemoryFile file;
      ASSERT_TRUE(file.LoadFromFile(path)) << path;
      const fixtures::ReadResult r =
          fixtures::ReadFont(std::string(reinterpret_cast<const char*>(file.Memory()), file.Size()));
      ASSERT_TRUE(r.font) << path;
      // Either read, or refused with the error that ended the reading last.
      if (!r.error.empty()) {
        EXPECT_EQ(r.font->Integrity().GetLastIssue(), "[E] " + r.error) << path;
      }
      lastFinding[fs::path(path).filename().string()] = r.font->Integrity().GetLastIssue();
    }
  }
  EXPECT_EQ(lastFinding["DCLMarker-Bold.ttf"], "[E] No maxp table found");
  EXPECT_EQ(lastFinding["mona.ttf"], "[W] OS/2 version (2) size mismatch; expected 96 read 86 table size: 86");
  EXPECT_EQ(lastFinding["timrom.ttf"], "[W] Table checksum for OS/2 failed. 0x259B054F expected but 0x0550259B found");
  EXPECT_EQ(lastFinding["Samyak-Oriya.ttf"], "");
}

} // namespace fontreaders_corpus_test
} // namespace
