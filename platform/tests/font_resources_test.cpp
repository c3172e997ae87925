// The session's loaded-font table: faces counted per file, Windows'
// reference counts shared by the session's processes, the links fontconfig
// follows, Type 1 pairs, files that are no fonts, and DeleteFileW's errors.
#include "platform/font_resources.h"

#include "platform/fontconfig.h"
#include "platform/session.h"
#include "testing/child_process.h"
#include "testing/corpus.h"
#include "testing/fontconfig.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace fs = std::filesystem;

namespace qv::platform {
namespace {
namespace font_resources_test {

// Exercises adding, removing and deleting fonts the way Windows programs do. Adding a file returns
// its number of faces, raises a count shared by the session's processes and puts a link into the
// session's fonts folder, which fontconfig reads. The tests therefore look at three things
// together: the returned counts, the links in that folder and the families ListFonts reports.
constexpr const char* kTimes = "usr/share/texlive/texmf-dist/fonts/type1/urw/times/";

bool Listed(const std::string& aFamily) {
  for (const FontFace& face : ListFonts())
    if (face.family == aFamily)
      return true;
  return false;
}

// The error_code overloads keep a missing or unreadable folder from throwing; it simply counts as
// zero links.
std::size_t Links() {
  std::error_code ec;
  std::size_t count = 0;
  for (fs::directory_iterator it(SessionFontsDir(CurrentSessionId()), ec), end; !ec && it != end; it.increment(ec))
    ++count;
  return count;
}

class FontResources : public ::testing::Test {
protected:
  // The folder is made first, so that it exists when fontconfig is pointed at it and when Links
  // counts its entries.
  void SetUp() override {
    fs::create_directories(SessionFontsDir(CurrentSessionId()));
    testing::UseFontconfigFolders({SessionFontsDir(CurrentSessionId())});
  }
};

TEST_F(FontResources, CountsAcrossProcessesAndTheLastRemoveUnlinks) {
  QV_CORPUS_FILE(sans, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  EXPECT_EQ(AddFontResourceW(sans.string()), 1);
  EXPECT_TRUE(Listed("DejaVu Sans"));
  // Another process of the session adds it too, by a path of another spelling.
  testing::ChildProcess child([&] { return AddFontResourceW((sans.parent_path() / "." / "DejaVuSans.ttf").string()); });
  EXPECT_EQ(child.Wait(), 1);
  EXPECT_EQ(AddFontResourceW(sans.string()), 1);
  EXPECT_EQ(LoadedFontCount(sans.string()), 3);
  EXPECT_EQ(Links(), 1u);
  // Three removes succeed, the fourth finds nothing.
  int removed = 0;
  // The bound of ten ends the loop even if removing never returns 0.
  while (removed < 10 && RemoveFontResourceW(sans.string()) != 0)
    ++removed;
  EXPECT_EQ(removed, 3);
  EXPECT_EQ(Links(), 0u);
  EXPECT_FALSE(Listed("DejaVu Sans"));
}

TEST_F(FontResources, CollectionsAndType1PairsAndFilesThatAreNoFonts) {
  QV_CORPUS_FILE(ttc, "fonts-wqy-microhei", "usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
  QV_CORPUS_FILE(pfb, "texlive-fonts-recommended", std::string(kTimes) + "utmr8a.pfb");
  QV_CORPUS_FILE(pfm, "texlive-fonts-recommended", std::string(kTimes) + "utmr8a.pfm");
  EXPECT_EQ(AddFontResourceW(ttc.string()), 2);
  // A Type 1 font is named by its metrics file and its outline file, joined by a bar. It counts as
  // one face but needs two links, so with the collection's one link there are three.
  const std::string pair = pfm.string() + "|" + pfb.string();
  EXPECT_EQ(AddFontResourceW(pair), 1);
  EXPECT_EQ(Links(), 3u);
  EXPECT_TRUE(Listed("Nimbus Roman No9 L"));
  EXPECT_NE(RemoveFontResourceW(pair), 0);
  EXPECT_FALSE(Listed("Nimbus Roman No9 L"));
  EXPECT_TRUE(Listed("WenQuanYi Micro Hei"));

  const fs::path text = testing::ScratchDir("nofont") / "readme.ttf";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // file is added.
  std::ofstream(text) << "not a font";
  EXPECT_EQ(AddFontResourceW(text.string()), 0);
  EXPECT_EQ(AddFontResourceW((text.parent_path() / "missing.ttf").string()), 0);
  EXPECT_EQ(RemoveFontResourceW(text.string()), 0);
  EXPECT_EQ(Links(), 1u);
}

TEST_F(FontResources, DeleteFileErrorsComeFromErrno) {
  const fs::path dir = testing::ScratchDir("delete");
  const fs::path file = dir / "a.ttf";
  std::ofstream(file) << "x";
  EXPECT_EQ(DeleteFileW(file.string()), ERROR_SUCCESS);
  EXPECT_EQ(DeleteFileW(file.string()), ERROR_FILE_NOT_FOUND);
  // A missing parent folder gives the same error as a missing file.
  EXPECT_EQ(DeleteFileW((dir / "no" / "b.ttf").string()), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DeleteFileW(dir.string()), ERROR_ACCESS_DENIED);
  EXPECT_EQ(WindowsErrorOfErrno(EACCES), ERROR_ACCESS_DENIED);
  EXPECT_EQ(WindowsErrorOfErrno(EPERM), ERROR_ACCESS_DENIED);
  EXPECT_EQ(WindowsErrorOfErrno(EIO), ERROR_GEN_FAILURE);
}

} // namespace font_resources_test
} // namespace
} // namespace qv::platform
