// The session's font snapshot: what fc-list shows for the same
// configuration, its hash, the dump's bytes, and how reports of one style
// merge.
#include "clientlib/utils/enumfonts.h"

#include "foundation/utils/serialization.h"
#include "platform/fontconfig.h"
#include "testing/corpus.h"
#include "testing/fontconfig.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace qv {
namespace {
namespace enumfonts_test {

// Kept without a leading slash, like the Type 1 path below, and with a trailing one so that a file
// name can follow directly. The uses wrap it in std::string because a pointer and a literal cannot
// be added.
constexpr const char* kDejaVu = "usr/share/fonts/truetype/dejavu/";

// Builds a font report by hand, so the tests below need no installed fonts. Flags other than
// outline keep the defaults of platform::FontFace, and a test that needs one sets it on the
// returned value.
platform::FontFace Face(std::string aFamily, std::string aStyle, std::string aFullName, std::string aFormat = "TrueType",
                        int aWeight = 400) {
  platform::FontFace face;
  face.family = std::move(aFamily);
  face.style = std::move(aStyle);
  face.fullName = std::move(aFullName);
  face.format = std::move(aFormat);
  face.weight = aWeight;
  face.outline = true;
  return face;
}

// Writes each style as family|style|full name, the same shape as the fc-list format string below,
// so the two sets compare directly. A set hides duplicates, which is why the test also compares
// StyleCount(). The callers hold the snapshot's lock while they read it.
std::set<std::string> SnapshotRows(const TEnumFonts& aEnum) {
  std::set<std::string> rows;
  for (const auto& item : aEnum.Items())
    for (const auto& style : item->SubItems())
      rows.insert(item->FaceName() + "|" + style->StyleName() + "|" + style->FullName());
  return rows;
}

TEST(EnumFonts, TheSnapshotHoldsTheStylesFcListShowsForTheSession) {
  QV_CORPUS_FILE(sans, "fonts-dejavu-core", std::string(kDejaVu) + "DejaVuSans.ttf");
  QV_CORPUS_FILE(bold, "fonts-dejavu-core", std::string(kDejaVu) + "DejaVuSans-Bold.ttf");
  QV_CORPUS_FILE(mono, "fonts-dejavu-core", std::string(kDejaVu) + "DejaVuSansMono.ttf");
  QV_CORPUS_FILE(pfb, "texlive-fonts-recommended",
                 "usr/share/texlive/texmf-dist/fonts/type1/urw/times/utmr8a.pfb");
  const fs::path fonts = testing::ScratchDir("session-fonts");
  for (const fs::path& file : {sans, bold, mono, pfb})
    fs::copy_file(file, fonts / file.filename());
  // The same face twice (a second folder) is one style.
  const fs::path again = testing::ScratchDir("again");
  fs::copy_file(sans, again / "copy.ttf");
  // Must come before both the refresh and fc-list, since the comparison means something only if
  // the two read the same folders.
  testing::UseFontconfigFolders({fonts, again});

  TEnumFonts snapshot;
  std::lock_guard guard(snapshot);
  // Without an argument the snapshot asks the session for its fonts; the other tests pass the
  // reports themselves.
  snapshot.Refresh();
  // Fontconfig can hold several names for one face, for example in several languages; [0] takes
  // the first of each list.
  std::istringstream lines(
      testing::RunProgram({"fc-list", "--format", "%{family[0]}|%{style[0]}|%{fullname[0]}\n"}));
  // The copied file prints the same line as its original, and the set folds the two. Five files
  // therefore give four rows: two for DejaVu Sans, one for the mono face and one for the Type 1
  // font.
  std::set<std::string> expected;
  for (std::string line; std::getline(lines, line);)
    expected.insert(line);
  EXPECT_EQ(SnapshotRows(snapshot), expected);
  EXPECT_EQ(snapshot.StyleCount(), expected.size());
  // Fatal on a mismatch, because the lines below index the items up to 2.
  ASSERT_EQ(snapshot.FontCount(), 3u);
  EXPECT_EQ(snapshot.Items()[0]->FaceName(), "DejaVu Sans");  // sorted by face name
  EXPECT_EQ(snapshot.Items()[1]->FaceName(), "DejaVu Sans Mono");
  EXPECT_EQ(snapshot.Items()[2]->FaceName(), "Nimbus Roman No9 L");

  const TEnumFontsSubItem& monoStyle = *snapshot.Items()[1]->SubItems()[0];
  EXPECT_TRUE(monoStyle.Mono());
  // This file counts as OpenType with TrueType outlines, while its WinType is still plain
  // TRUETYPE_FONTTYPE. The merge test shows the same kind coming from the otLayout flag.
  EXPECT_EQ(monoStyle.FontType(), efOpenTypeTT);
  EXPECT_EQ(monoStyle.WinType(), TRUETYPE_FONTTYPE);
  EXPECT_EQ(monoStyle.Weight(), 400);
  const TEnumFontsSubItem& type1 = *snapshot.Items()[2]->SubItems()[0];
  EXPECT_EQ(type1.FontType(), efType1);
  EXPECT_EQ(type1.WinType(), DEVICE_FONTTYPE);
  EXPECT_EQ(type1.FaceName(), "Nimbus Roman No9 L");
}

TEST(EnumFonts, NamesDecideTheHashWeightsAndFlagsDoNot) {
  TEnumFonts snapshot;
  std::lock_guard guard(snapshot);
  // Zero stands for a snapshot that holds nothing; Clear() must lead back to it at the end.
  EXPECT_EQ(snapshot.Hash(), 0u);
  snapshot.Refresh({Face("Foo", "Regular", "Foo Regular"), Face("Foo", "Bold", "Foo Bold", "TrueType", 700)});
  const uint32_t hash = snapshot.Hash();
  EXPECT_NE(hash, 0u);
  // Only a weight (and a flag) changed.
  platform::FontFace heavier = Face("Foo", "Bold", "Foo Bold", "TrueType", 800);
  heavier.italic = true;
  snapshot.Refresh({Face("Foo", "Regular", "Foo Regular"), heavier});
  EXPECT_EQ(snapshot.Hash(), hash);
  // A third style is added while the first two keep their names, so the new hash can come only
  // from the addition.
  snapshot.Refresh({Face("Foo", "Regular", "Foo Regular"), heavier, Face("Foo", "Italic", "Foo Italic")});
  EXPECT_NE(snapshot.Hash(), hash);
  // The weight is back at 700 and just the full name differs from the first refresh, "Foo Heavy"
  // for "Foo Bold". One changed name is enough to change the hash.
  snapshot.Refresh({Face("Foo", "Regular", "Foo Regular"), Face("Foo", "Bold", "Foo Heavy", "TrueType", 700)});
  EXPECT_NE(snapshot.Hash(), hash);
  snapshot.Clear();
  EXPECT_EQ(snapshot.Hash(), 0u);
  EXPECT_EQ(snapshot.StyleCount(), 0u);
}

TEST(EnumFonts, ReportsOfOneStyleMergeAndTheirKindsAreKept) {
  // Has the same names as the plain Sym report and differs in the symbol flag alone, so the merged
  // style shows whether the flag of the second report survives.
  platform::FontFace symbolReport = Face("Sym", "Regular", "Sym Regular");
  symbolReport.symbol = true;
  platform::FontFace raster = Face("Bitmap", "Regular", "Bitmap Regular", "PCF");
  raster.outline = false;
  platform::FontFace cff = Face("Otto", "Regular", "Otto Regular", "CFF");
  platform::FontFace layout = Face("Laid", "Regular", "Laid Regular");
  layout.otLayout = true;
  TEnumFonts snapshot;
  std::lock_guard guard(snapshot);
  // Nine reports go in. The bitmap face is dropped, which leaves eight, and the two Sym reports
  // become one, which leaves the seven styles counted at the end.
  snapshot.Refresh({Face("Case", "Regular", "Case Regular"), Face("CASE", "Bold", "Case Bold"),
                    Face("Sym", "Regular", "Sym Regular"), symbolReport, raster,
                    Face("Twin", "Regular", "Twin Regular"), Face("Twin", "Regular", "Twin Regular", "Type 1"), cff,
                    layout});
  std::vector<std::string> faces;
  for (const auto& item : snapshot.Items())
    faces.push_back(item->FaceName());
  // One face for two spellings; the bitmap-only face left out.
  EXPECT_EQ(faces, (std::vector<std::string>{"CASE", "Laid", "Otto", "Sym", "Twin"}));
  EXPECT_EQ(snapshot.Items()[0]->SubItems().size(), 2u);
  ASSERT_EQ(snapshot.Items()[3]->SubItems().size(), 1u);
  EXPECT_TRUE(snapshot.Items()[3]->SubItems()[0]->Symbol());
  // The same full name as TrueType and as device font: two styles.
  const auto& twins = snapshot.Items()[4]->SubItems();
  ASSERT_EQ(twins.size(), 2u);
  // Compares the two types with each other, so the test does not depend on which twin comes first.
  EXPECT_NE(twins[0]->WinType(), twins[1]->WinType());
  EXPECT_EQ(snapshot.Items()[1]->SubItems()[0]->FontType(), efOpenTypeTT);
  EXPECT_EQ(snapshot.Items()[2]->SubItems()[0]->FontType(), efOpenTypePS);
  // The full name alone would fit both twins, so the lookup also passes the type. A TrueType
  // report without otLayout is efTrueType, unlike Laid above.
  EXPECT_EQ(snapshot.Items()[4]->GetItem("Twin Regular", TRUETYPE_FONTTYPE, "")->FontType(), efTrueType);
  EXPECT_EQ(snapshot.StyleCount(), 7u);
}

TEST(EnumFonts, TheDumpIsTheUpdateIdThenATableWithTheUserFirst) {
  TEnumFonts snapshot;
  std::lock_guard guard(snapshot);
  snapshot.SetUserSid("1000");
  // An empty snapshot dumps the user's row alone.
  for (int filled = 0; filled < 2; ++filled) {
    if (filled) {
      platform::FontFace mono = Face("Mono", "Bold", "Mono Bold", "TrueType", 700);
      mono.mono = true;
      snapshot.Refresh({mono});
    }
    const std::string dump = SerializeEnumFonts(snapshot, filled ? 0x01020304u : 0u);
    ASSERT_GE(dump.size(), 4u);
    // The id is stored low byte first: 0x01020304 becomes 04 03 02 01. The explicit lengths matter
    // for the zero id, whose bytes would otherwise end a C string at once.
    EXPECT_EQ(dump.substr(0, 4), filled ? std::string("\x04\x03\x02\x01", 4) : std::string(4, '\0'));
    TBinaryDeSerializer reader(dump.data() + 4, dump.size() - 4);
    EXPECT_EQ(reader.NextTokenType(), 'S');
    EXPECT_EQ(reader.ReadShortInt(), 9);
    EXPECT_EQ(reader.NextTokenType(), 'c');
    // The row count includes the user's row, so one font gives 2.
    EXPECT_EQ(reader.ReadCardinal(), filled ? 2u : 1u);
    std::vector<std::string> columns;
    for (int i = 0; i < 9; ++i)
      columns.push_back(reader.ReadString());
    EXPECT_EQ(columns, (std::vector<std::string>{"fullname", "facename", "style", "italic", "symbol", "mono", "weight",
                                                 "type", "wintype"}));
    // The user's row borrows the font columns: the label sits in fullname, the id in facename and
    // an empty text in style. The three flags are true and the numbers are zero.
    EXPECT_EQ(reader.ReadString(), "UserSID");
    EXPECT_EQ(reader.ReadString(), "1000");
    EXPECT_EQ(reader.ReadString(), "");
    EXPECT_TRUE(reader.ReadBoolean());
    EXPECT_TRUE(reader.ReadBoolean());
    EXPECT_TRUE(reader.ReadBoolean());
    EXPECT_EQ(reader.ReadInteger(), 0);
    EXPECT_EQ(reader.ReadCardinal(), 0u);
    EXPECT_EQ(reader.ReadCardinal(), 0u);
    if (filled) {
      EXPECT_EQ(reader.ReadString(), "Mono Bold");
      EXPECT_EQ(reader.ReadString(), "Mono");
      EXPECT_EQ(reader.ReadString(), "Bold");
      // Flags come in column order, italic, symbol, mono, so only the third is true here.
      EXPECT_FALSE(reader.ReadBoolean());
      EXPECT_FALSE(reader.ReadBoolean());
      EXPECT_TRUE(reader.ReadBoolean());
      EXPECT_EQ(reader.ReadInteger(), 700);
      EXPECT_EQ(reader.ReadCardinal(), efTrueType);
      EXPECT_EQ(reader.ReadCardinal(), TRUETYPE_FONTTYPE);
    }
    // Proves that nothing follows the last row.
    EXPECT_EQ(reader.Remaining(), 0u);
  }
}

} // namespace enumfonts_test
} // namespace
} // namespace qv
