// The session's font list through fontconfig: the faces fc-list shows for
// the same configuration, following its folders at once, and single files.
#include "platform/fontconfig.h"

#include "testing/corpus.h"
#include "testing/fontconfig.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace qv::platform {
namespace {
namespace fontconfig_test {

// Compares ListFonts with the fc-list program run on the same font folders, and QueryFontFile with
// single files. Both lists are reduced to rows of family, style and full name, so they can be
// compared as sets whatever their order. The folder's contents change between listings, to show
// that additions and removals appear in the next call.
constexpr const char* kDejaVu = "usr/share/fonts/truetype/dejavu/";
constexpr const char* kTimes = "usr/share/texlive/texmf-dist/fonts/type1/urw/times/";

std::set<std::string> ListedRows() {
  std::set<std::string> rows;
  for (const FontFace& face : ListFonts())
    rows.insert(face.family + "|" + face.style + "|" + face.fullName);
  return rows;
}

// A font may carry several names, for instance one per language. The index [0] takes the first of
// each, and the bars match the rows built by ListedRows.
std::set<std::string> FcListRows() {
  std::istringstream lines(testing::RunProgram({"fc-list", "--format", "%{family[0]}|%{style[0]}|%{fullname[0]}\n"}));
  std::set<std::string> rows;
  for (std::string line; std::getline(lines, line);)
    rows.insert(line);
  return rows;
}

TEST(Fontconfig, TheListIsWhatFcListShowsAndFollowsItsFoldersAtOnce) {
  QV_CORPUS_FILE(sans, "fonts-dejavu-core", std::string(kDejaVu) + "DejaVuSans.ttf");
  QV_CORPUS_FILE(mono, "fonts-dejavu-core", std::string(kDejaVu) + "DejaVuSansMono.ttf");
  QV_CORPUS_FILE(pfb, "texlive-fonts-recommended", std::string(kTimes) + "utmr8a.pfb");
  const fs::path fonts = testing::ScratchDir("fc-fonts");
  fs::copy_file(sans, fonts / "DejaVuSans.ttf");
  fs::copy_file(pfb, fonts / "utmr8a.pfb");
  testing::UseFontconfigFolders({fonts});

  EXPECT_EQ(ListedRows(), FcListRows());
  // The literal rows matter too: two empty lists would pass the comparison with fc-list.
  EXPECT_EQ(ListedRows(), (std::set<std::string>{"DejaVu Sans|Book|DejaVu Sans",
                                                 "Nimbus Roman No9 L|Regular|Nimbus Roman No9 L Regular"}));

  // A font added a moment ago is listed without waiting for a rescan interval.
  fs::copy_file(mono, fonts / "DejaVuSansMono.ttf");
  // One list is kept for both searches below, since the iterators point into it and are compared
  // with its end.
  const std::vector<FontFace> faces = ListFonts();
  auto it = std::find_if(faces.begin(), faces.end(), [](const FontFace& f) { return f.family == "DejaVu Sans Mono"; });
  ASSERT_NE(it, faces.end());
  EXPECT_TRUE(it->mono);
  EXPECT_FALSE(it->italic);
  EXPECT_FALSE(it->symbol);
  EXPECT_TRUE(it->outline);
  EXPECT_TRUE(it->otLayout);
  EXPECT_EQ(it->format, "TrueType");
  // Weight is on the scale where regular is 400; fontconfig's own value for regular is 80.
  EXPECT_EQ(it->weight, 400);
  EXPECT_EQ(it->file, (fonts / "DejaVuSansMono.ttf").string());
  auto type1 = std::find_if(faces.begin(), faces.end(), [](const FontFace& f) { return f.format == "Type 1"; });
  ASSERT_NE(type1, faces.end());
  // OpenType layout tables belong to sfnt fonts, so a Type 1 face has none.
  EXPECT_FALSE(type1->otLayout);

  fs::remove(fonts / "DejaVuSans.ttf");
  EXPECT_EQ(ListedRows().count("DejaVu Sans|Book|DejaVu Sans"), 0u);
  EXPECT_EQ(ListedRows(), FcListRows());
  // The listings just above have already taken in the removal, so a rescan finds nothing new.
  EXPECT_FALSE(RescanFonts());  // nothing changed since
}

TEST(Fontconfig, QueryFontFileReadsOneFileWhateverTheConfiguration) {
  QV_CORPUS_FILE(pfb, "texlive-fonts-recommended", std::string(kTimes) + "utmr8a.pfb");
  const std::vector<FontFace> faces = QueryFontFile(pfb.string());
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].fullName, "Nimbus Roman No9 L Regular");
  EXPECT_EQ(faces[0].format, "Type 1");
  // The metrics file alone holds no outlines and yields no face; a missing file likewise gives an
  // empty list.
  EXPECT_TRUE(QueryFontFile(pfb.parent_path() / "utmr8a.pfm").empty());
  EXPECT_TRUE(QueryFontFile((testing::MachineRoot() / "missing.ttf").string()).empty());
}

} // namespace fontconfig_test
} // namespace
} // namespace qv::platform
