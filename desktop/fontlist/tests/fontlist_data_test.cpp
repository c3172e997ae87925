// The font list's records, column texts and grouping: the dynamic set's
// wire form, change notifications, cell texts and placeholders, the sort
// rules, categories and duplicates, and the texts of every corpus face.
#include "desktop/fontlist/columns.h"
#include "desktop/fontlist/nodedata.h"
#include "desktop/fontlist/sortset.h"
#include "fontlist_fixture.h"
#include "foundation/rtl/stream.h"
#include "protocol/tanglewood/changenotifier.h"
#include "testing/corpus.h"
#include "testing/fontconfig.h"
#include "testing/run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace qv::desktop {
namespace {
namespace fontlist_data_test {

using testing::DynamicBlob;
using testing::TestFont;
using testing::TestView;

// ---- dynamic rows ----

TEST(FontInfoSet, ReadsRowsWithExactFlagsAndAnyIntegerOrTextLetter) {
  // Flags other than exactly "Y" read as false.
  TBinarySerializer w;
  // The blob opens with two numbers, 11 columns and 2 rows, followed by the column names and the
  // rows. Writing them as narrow integers checks that the reader takes the width from the stored
  // letter and does not expect 4 bytes.
  w.WriteShortInt(11);  // "B": any integer letter of 4 bytes or less
  w.WriteSmallInt(2);   // "S"
  // All columns get the same name, so the values can only be told apart by position.
  for (int i = 0; i < 11; ++i)
    w.WriteAnsiString("c");
  // Writes the eleven values of a row in the order the reader takes them. The flag goes out as
  // ANSI string, string, ANSI character and wide character, so the exact "Y" rule is tested on
  // each form. An empty flag becomes N in the last two, which can't be empty.
  const auto row = [&w](int aId, const char* aFlag, const char* aTags) {
    w.WriteInteger(aId);
    w.WriteSmallInt(7);
    w.WriteAnsiString(aFlag);  // "A"
    w.WriteString(std::string_view(aFlag));
    w.WriteAnsiChar(aFlag[0] ? aFlag[0] : 'N');  // "a"
    w.WriteWord(3);
    w.WriteString(std::string_view("Foundry"));
    w.WriteByte(60);
    w.WriteWideChar(aFlag[0] ? static_cast<char16_t>(aFlag[0]) : u'N');  // "w"
    w.WriteString(std::string_view(aTags));
    w.WriteString(std::string_view("note"));
  };
  row(5, "Y", "1,2");
  row(6, "y", "");
  const std::string blob = w.AsRawByteString();
  TFontInfoSet set;
  ASSERT_TRUE(set.DeSerialize(blob.data(), blob.size()));
  ASSERT_EQ(set.Count(), 2);
  const TFontInfoRow& yes = *set.Items(0);
  EXPECT_EQ(yes.FontId, 5);
  EXPECT_EQ(yes.CollectionId, 7);
  EXPECT_TRUE(yes.Available && yes.Installed && yes.Loaded && yes.Grouped);
  EXPECT_EQ(yes.FoundryId, 3);
  EXPECT_EQ(yes.Foundry, "Foundry");
  EXPECT_EQ(yes.Rating, 60);
  EXPECT_EQ(yes.TagString, "1,2");
  // Tag text alone does not set HasTags, because reading a row converts no tags.
  EXPECT_FALSE(yes.HasTags);
  EXPECT_EQ(yes.Comment, "note");
  const TFontInfoRow& lower = *set.Items(1);
  EXPECT_FALSE(lower.Available || lower.Installed || lower.Loaded || lower.Grouped);
  EXPECT_EQ(lower.TagString, "");
}

TEST(FontInfoSet, EmptyBlobAndFaultsOfTheReader) {
  TFontInfoSet empty;
  const std::string none = DynamicBlob({});
  EXPECT_TRUE(empty.DeSerialize(none.data(), none.size()));
  EXPECT_EQ(empty.Count(), 0);

  TestFont a, b;
  a.Id = 1;
  b.Id = 2;
  const std::string two = DynamicBlob({a, b});
  // A blob cut inside the second row: the reader's error, the first row stays.
  TFontInfoSet cut;
  try {
    // Five bytes less cuts into the last row only, so the first one has been read in full before
    // the exception leaves DeSerialize.
    cut.DeSerialize(two.data(), two.size() - 5);
    FAIL() << "a cut blob was read";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "InternalRead: Insufficient data available");
  }
  EXPECT_EQ(cut.Count(), 1);
  // A row count beyond the bytes, or below 0, is refused before anything is
  // reserved.
  for (const auto& [count, message] : {std::pair<int, const char*>{0x7FFFFFFF, "InternalRead: Insufficient data available"},
                                       {-1, "ReadCount: Invalid count -1"}}) {
    // The blob ends right after its two counts. A reader that reserved room for 0x7FFFFFFF rows
    // first could fail with std::bad_alloc or std::length_error instead, which the second handler
    // reports as a failure.
    TBinarySerializer w;
    w.WriteInteger(0);
    w.WriteInteger(count);
    const std::string hostile = w.AsRawByteString();
    TFontInfoSet big;
    try {
      big.DeSerialize(hostile.data(), hostile.size());
      ADD_FAILURE() << "count " << count << " was read";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), message);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "count " << count << ": " << e.what();
    }
    EXPECT_EQ(big.Count(), 0);
  }
  // A 64-bit integer or a null where an integer belongs fails the read.
  for (int kind = 0; kind < 2; ++kind) {
    // The bad value stands where the id belongs, at the start of the only row. The 64-bit integer
    // holds 1, which would fit an int, so it is the stored kind that is refused and not the
    // number's size.
    TBinarySerializer v;
    v.WriteInteger(11);
    v.WriteInteger(1);
    for (int i = 0; i < 11; ++i)
      v.WriteString(std::string_view("c"));
    if (kind == 0)
      v.WriteInt64(1);
    else
      v.WriteNull();
    const std::string blob = v.AsRawByteString();
    TFontInfoSet set;
    EXPECT_THROW(set.DeSerialize(blob.data(), blob.size()), Exception) << kind;
  }
  EXPECT_THROW(empty.Items(0), EFontInfoSetException);
}

TEST(FontInfoRow, ChangeNotificationsPatchTheirFields) {
  TFontInfoRow row;
  // Each call sends a fresh notification with one change, while the row keeps what earlier calls
  // have set.
  const auto apply = [&row](auto aSet) {
    TChangeNotification change(1);
    aSet(change);
    row.Update(change);
  };
  apply([](TChangeNotification& c) { c.SetAvailable(true); });
  EXPECT_TRUE(row.Available);
  apply([](TChangeNotification& c) { c.SetInstalled(true); });
  EXPECT_TRUE(row.Installed);
  apply([](TChangeNotification& c) { c.SetLoaded(true); });
  EXPECT_TRUE(row.Loaded);
  apply([](TChangeNotification& c) { c.SetInstalledLoaded(false, false); });
  EXPECT_FALSE(row.Installed || row.Loaded);
  apply([](TChangeNotification& c) { c.SetFoundry(9, "Nine"); });
  EXPECT_EQ(row.FoundryId, 9);
  EXPECT_EQ(row.Foundry, "Nine");
  apply([](TChangeNotification& c) { c.SetRating(80); });
  EXPECT_EQ(row.Rating, 80);
  apply([](TChangeNotification& c) { c.SetGrouped(true); });
  EXPECT_TRUE(row.Grouped);
  apply([](TChangeNotification& c) { c.SetComment("a note"); });
  EXPECT_EQ(row.Comment, "a note");
  apply([](TChangeNotification& c) { c.SetResources(); });  // changes nothing
  EXPECT_EQ(row.Rating, 80);

  // Tags: converted on first use, again after a change.
  int conversions = 0;
  const TTagTextConverter convert = [&conversions](std::string& aTags, TCardinalList& aIds) {
    ++conversions;
    aIds.clear();
    if (aTags.empty())
      return false;
    aTags = "names of " + aTags;
    aIds.push_back(1);
    return true;
  };
  // The empty text is converted too and counts as the first conversion. SetTags makes the row
  // dirty, so the next call converts again, and the one after it has to reuse the result: another
  // conversion would give "names of names of 4,5" and a count of 3.
  EXPECT_EQ(row.TagText(convert), "");
  EXPECT_FALSE(row.TagsDirty);
  apply([](TChangeNotification& c) { c.SetTags("4,5"); });
  EXPECT_TRUE(row.TagsDirty);
  EXPECT_FALSE(row.HasTags);
  EXPECT_EQ(row.TagText(convert), "names of 4,5");
  EXPECT_EQ(row.TagText(convert), "names of 4,5");
  EXPECT_EQ(conversions, 2);
}

TEST(NodeData, KindByLevelAndTheDescriptorOfANode) {
  struct Case {
    int level;
    bool categories, families;
    TNodeKind kind;
  };
  // Categories take the top level if there are any, families the next free one, and fonts what is
  // left. So level 1 is a family with both groupings on, but a font with just one of them.
  const Case cases[] = {{0, true, false, nkCategory}, {0, true, true, nkCategory}, {0, false, true, nkFamily},
                        {0, false, false, nkFont},    {1, true, true, nkFamily},   {1, true, false, nkFont},
                        {1, false, true, nkFont},     {2, true, true, nkFont}};
  for (const Case& c : cases)
    EXPECT_EQ(NodeKindAt(c.level, c.categories, c.families), c.kind) << c.level << c.categories << c.families;

  TestFont f;
  f.Id = 42;
  f.Collection = 17;
  f.Type = 3;
  f.Family = "Inter";
  f.Style = "Bold Italic";
  f.Italic = "Y";
  f.Weight = 700;
  f.Loaded = "N";
  TestView view({f});
  TNodeInfo node;
  node.Data = view.Row(0);
  node.Info = view.Info(0);
  const TBasicFontInfo info(node);
  EXPECT_EQ(info.FontId(), 42);
  EXPECT_EQ(info.CollectionId(), 17);
  EXPECT_EQ(info.FontType(), ftOpenTypeCFF);
  EXPECT_EQ(info.FullFontName(), u"Inter Bold Italic");
  EXPECT_EQ(info.FamilyName(), u"Inter");
  EXPECT_TRUE(info.IsItalic());
  EXPECT_EQ(info.Weight(), 700);
  EXPECT_FALSE(info.Loaded());
  const TBasicFontInfo copy(info);
  EXPECT_EQ(copy.FullFontName(), info.FullFontName());
}

// ---- saving a font's file ----

TEST(BasicFontInfo, SavesTheFileOfTheFaceFontconfigFindsByFullName) {
  QV_CORPUS_FILE(dejavu, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
  QV_CORPUS_FILE(urw, "fonts-urw-base35", "usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1");
  // The Type 1 folder is included so that the Nimbus face is found and refused for its format, not
  // for being absent.
  qv::testing::UseFontconfigFolders({dejavu.parent_path(), urw.parent_path()});
  std::ifstream file(dejavu, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

  struct Case {
    const char16_t* name;
    TFontType type;
    bool saved;
  };
  // The first four cases name the same face, so only the type can make them differ. The last two
  // have an accepted type and fail on what the lookup finds.
  const Case cases[] = {
      {u"DejaVu Sans Bold", ftOpenTypeTT, true},
      {u"DejaVu Sans Bold", ftPostScript, false},           // a Type 1 font
      {u"DejaVu Sans Bold", ftOpenTypeCollectionTT, false},  // collections
      {u"DejaVu Sans Bold", ftTrueTypeCollection_Obsolete, false},
      {u"DejaVu Sans Boldest", ftOpenTypeTT, false},         // the mapper would answer another face
      {u"Nimbus Sans Regular", ftOpenTypeTT, false},         // found, but a Type 1 file
  };
  for (const Case& c : cases) {
    const TBasicFontInfo info(1, true, 700, false, c.type, u"", c.name, 1);
    TMemoryStream stream;
    EXPECT_EQ(info.SaveFontToStream(stream), c.saved) << static_cast<int>(c.type);
    if (c.saved) {
      // Asserted before the read below, which asks for as many bytes as the file has. The read
      // also needs the position moved back to the start.
      ASSERT_EQ(stream.Size(), static_cast<std::int64_t>(bytes.size()));
      std::string written(bytes.size(), '\0');
      stream.SetPosition(0);
      stream.ReadBuffer(written.data(), static_cast<std::int64_t>(written.size()));
      EXPECT_EQ(written, bytes);
    } else {
      // A refusal must leave nothing in the stream, not even part of a file.
      EXPECT_EQ(stream.Size(), 0);
    }
  }
}

// ---- column texts ----

std::string Cell(const TestFont& aFont, int aColumn) {
  TestView view({aFont});
  return FontCellText(*view.Row(0), *view.Info(0), aColumn, {});
}

TEST(FontListColumns, TextForms) {
  // A weight that has its own name shows the name alone, and one in between adds its number in
  // brackets. 0 and 1001 lie just outside the accepted range, while 1000 still has a name.
  const std::pair<int, const char*> weights[] = {{400, "Normal"}, {1000, "Super-bold"}, {420, "Normal (420)"},
                                                 {0, "--"},       {1001, "--"},        {149, "Thin (149)"},
                                                 {950, "Extra-black"}, {350, "Semi-light"}, {275, "Light (275)"}};
  for (const auto& [weight, text] : weights)
    EXPECT_EQ(WeightText(weight), text) << weight;
  // The low bits choose the licence and the higher ones add a remark: 0x102 is 0x2, restricted,
  // with 0x100, no subsetting, and 0x204 is 0x4 with 0x200, bitmap only. In -1 all bits are set,
  // yet it must read as no value.
  const std::pair<int, const char*> embeddings[] = {{0, "Installable"},
                                                    {0x8, "Editable"},
                                                    {0x108, "Editable, No subsetting"},
                                                    {0x102, "Restricted license, No subsetting"},
                                                    {0x4, "Print and preview"},
                                                    {0x204, "Print and preview, Bitmap only"},
                                                    {-1, "--"}};
  for (const auto& [embedding, text] : embeddings)
    EXPECT_EQ(EmbeddingText(embedding), text) << embedding;
  EXPECT_EQ(WidthText(1), "Ultra-condensed");
  EXPECT_EQ(WidthText(9), "Ultra-expanded");
  EXPECT_EQ(WidthText(10), "--");

  TestFont f;
  f.Type = 3;
  f.Variation = "Y";
  EXPECT_EQ(Cell(f, ctFontType), "OpenType CFF (VAR)");
  // 130 is 128 + 2 and still gets a plain type name; DupeOrder also drops the 128 when it scores a
  // type.
  f.Type = 130;
  f.Variation = "N";
  EXPECT_EQ(Cell(f, ctFontType), "OpenType TT");
  // The limit itself is no date and the next value is one, the same border that DateRule uses for
  // sorting. For the real date only the text's length is checked, not the day it names.
  f.Created = 315532800;
  EXPECT_EQ(Cell(f, ctCreated), "--");
  f.Created = 315532801;
  EXPECT_NE(Cell(f, ctCreated), "--");
  EXPECT_EQ(Cell(f, ctCreated).size(), std::string("dd-mm-yyyy hh:mm:ss").size());
  f.Glyphs = -1;
  EXPECT_EQ(Cell(f, ctGlyphs), "--");
  const std::pair<const char*, const char*> kerning[] = {{"H", "Both"}, {"L", "kern"}, {"Y", "OTLF"}, {"N", "None"},
                                                         {"", "-"}};
  for (const auto& [flag, text] : kerning) {
    f.Kerning = flag;
    EXPECT_EQ(Cell(f, ctKerning), text);
  }
  f.Italic = "x";
  EXPECT_EQ(Cell(f, ctItalic), "-");
  f.Classification = 7;
  EXPECT_EQ(Cell(f, ctClassification), "Undefined");
  f.Classification = -1;
  EXPECT_EQ(Cell(f, ctClassification), "-");
  f.Grouped = "Y";
  EXPECT_EQ(Cell(f, ctGrouped), "Yes");
  f.Version = -5;
  EXPECT_EQ(Cell(f, ctVersion), "--");
}

TEST(FontListColumns, PreviewPlaceholdersInAnyCase) {
  TestFont f;
  f.Family = "DejaVu Sans";
  f.Style = "Bold";
  f.Weight = 420;
  f.Glyphs = 6196;
  f.Chars = 5898;
  f.Size = 2048;
  f.Foundry = "PfEd";
  TestView view({f});
  const auto preview = [&view](const char* aTemplate) {
    return PreviewText(aTemplate, *view.Row(0), *view.Info(0), {});
  };
  EXPECT_EQ(preview("{font_name} / {Font_Chars} / {FONT_GLYPHS}"), "DejaVu Sans Bold / 5898 / 6196");
  EXPECT_EQ(preview("{FONT_WEIGHT}, {font_foundry}, {FONT_FILE_SIZE_BYTES}, {font_file_size}"),
            "Normal (420), PfEd, 2048, 2.00 KB");
  // Each occurrence is replaced, not just the first. The empty template below falls back to a
  // sample sentence.
  EXPECT_EQ(preview("{FONT_FAMILY}{FONT_FAMILY}"), "DejaVu SansDejaVu Sans");
  EXPECT_EQ(preview(""), "The quick brown fox");
}

// Every OpenType face of the corpus as the service's reader records it: the
// Weight, Width, Glyphs and Type cells say what fontTools reads of it.
TEST(FontListColumns, CorpusFacesShowFontToolsValues) {
  const std::vector<testing::CorpusFace> faces = testing::CorpusFaces();
  if (faces.empty())
    QV_CORPUS_MISSING("fonts-dejavu-core");
  // With too few faces the loop would pass without proving much, so a thin corpus fails here.
  ASSERT_GT(faces.size(), 50u);
  std::vector<TestFont> fonts;
  for (const auto& face : faces)
    fonts.push_back(face.Font);
  TestView view(fonts);
  for (std::size_t i = 0; i < faces.size(); ++i) {
    // The expected texts are, in order, a label for messages, the accepted type names joined by
    // bars, the weight, the width and the glyph count.
    const auto& e = faces[i].Expected;
    TDBRow& row = *view.Row(static_cast<int>(i));
    TFontInfoRow& info = *view.Info(static_cast<int>(i));
    const std::string type = FontCellText(row, info, ctFontType, {});
    // Bars at both ends make the search match whole names: "|OpenType TT|" is not found in
    // "|OpenType TT (VAR)|".
    const std::string kinds = "|" + e[1] + "|";
    EXPECT_NE(kinds.find("|" + type + "|"), std::string::npos) << e[0] << ": " << type << " for " << e[1];
    EXPECT_EQ(FontCellText(row, info, ctWeight, {}), e[2]) << e[0];
    EXPECT_EQ(FontCellText(row, info, ctWidth, {}), e[3]) << e[0];
    EXPECT_EQ(FontCellText(row, info, ctGlyphs, {}), e[4]) << e[0];
  }
}

// ---- sorting and categories ----

int Compare(const TestFont& aA, const TestFont& aB, int aColumn) {
  // aA becomes row 0, so a negative result means that aA sorts first.
  TestView view({aA, aB});
  return CompareFontRows(*view.Row(0), *view.Info(0), *view.Row(1), *view.Info(1), aColumn);
}

TEST(SortSet, ColumnRulesPutMissingValuesLast) {
  TestFont rated, unrated, heavy, weightless;
  rated.Rating = 20;
  unrated.Rating = 0;
  // The rating rule turns 0 into -10000, so 20 against it is positive. The weight rule below goes
  // the other way and turns 0 into 10000, behind 900.
  EXPECT_GT(Compare(rated, unrated, ctRating), 0);  // unrated first ascending
  heavy.Weight = 900;
  weightless.Weight = 0;
  EXPECT_LT(Compare(heavy, weightless, ctWeight), 0);  // weight 0 after every weight
  TestFont upright, italic;
  italic.Italic = "Y";
  // The preview column has no rule of its own and gives 0, so the chain decides; these fonts
  // differ there only in the italic rank.
  EXPECT_LT(Compare(upright, italic, ctPreview), 0);  // the chain: upright first
  // Capitals have the lower character codes, so a plain comparison would put ALPHB first. Without
  // regard to case the last letter decides, a before b.
  TestFont a, b;
  a.Family = "alpha";
  b.Family = "ALPHB";
  EXPECT_LT(Compare(a, b, ctFontFamilyName), 0);
  TestFont dated, undated;
  undated.Created = 315532800;
  EXPECT_LT(Compare(dated, undated, ctCreated), 0);
  TestFont typed, untyped;
  untyped.Type = 0;
  EXPECT_LT(Compare(typed, untyped, ctFontType), 0);
  TestFont yes, no;
  yes.Symbol = "Y";
  EXPECT_LT(Compare(yes, no, ctSymbol), 0);
  TestFont loaded, unloaded;
  unloaded.Loaded = "N";
  EXPECT_LT(Compare(loaded, unloaded, ctState), 0);
  TestFont noted, plain;
  noted.Comment = "x";
  EXPECT_LT(Compare(noted, plain, ctNote), 0);
}

TEST(SortSet, RatingBucketsAndCaptions) {
  std::vector<TestFont> fonts;
  // Sorted, these ratings are 0, 0, 20, 21, 100, and SplitKey makes them 0, 0, 1, 2, 5, hence four
  // categories. 20 and 21 lie on either side of a bucket's edge.
  for (int rating : {20, 21, 0, 100, 0}) {
    TestFont f;
    f.Id = static_cast<int>(fonts.size()) + 1;
    f.FamilyId = f.Id % 2;
    f.Rating = rating;
    fonts.push_back(f);
  }
  TestView view(fonts);
  TSortSet set(view.Static.get(), view.Dynamic.get());
  set.Sort(ckRating, false);
  ASSERT_EQ(set.GetCategoryCount(), 4);  // not rated, 1..20, 21..40, 81..100
  EXPECT_EQ(set.GetRootNodeCount(), 4);
  std::vector<std::string> captions;
  for (int c = 0; c < set.GetCategoryCount(); ++c) {
    TNodeInfo node;
    node.Data = set.GetNode(c, 0, 0)->Data;
    node.Info = set.GetNode(c, 0, 0)->Info;
    node.FontCount = static_cast<std::uint32_t>(set.GetFontCount(c));
    node.FamilyCount = 1;
    // Even categories take the long counts and odd ones the short, so one pass covers both forms.
    // FamilyCount does not show, as family grouping is off.
    captions.push_back(CategoryCaption(ckRating, node, false, c % 2 == 0));
  }
  EXPECT_EQ(captions, (std::vector<std::string>{"Not rated (2 fonts)", "Very bad (1)", "Bad (1 font)",
                                                "Very good (1)"}));
  EXPECT_EQ(set.GetNode(9, 0, 0), nullptr);
  // Category 0 holds the two unrated fonts, so index 2 is the first one past its end.
  EXPECT_EQ(set.GetNode(0, 0, 2), nullptr);

  TestView none(std::vector<TestFont>{});
  TSortSet empty(none.Static.get(), none.Dynamic.get());
  empty.Sort(ckNone, false);
  // Sort adds the ckNone category even without fonts. Its one group is empty, so the root count,
  // which counts fonts here, is 0.
  EXPECT_EQ(empty.GetCategoryCount(), 1);
  EXPECT_EQ(empty.GetRootNodeCount(), 0);
}

TEST(SortSet, ShorterDynamicSetRaisesTheRangeError) {
  TestFont a, b;
  b.Id = 2;
  TestView view({a, b});
  // TSortSet does not own its sets, so this one is held in a local that outlives it. Sort fetches
  // a second static row and asks for Items(1), which a set of one row does not have.
  auto shorter = testing::DynamicSet({a});
  TSortSet set(view.Static.get(), shorter.get());
  EXPECT_THROW(set.Sort(ckNone, false), EFontInfoSetException);
}

TEST(SortSet, DuplicatesLeaveEveryCopyButTheBest) {
  // Three copies of one font (styles differing only in case), one of another.
  std::vector<TestFont> fonts(4);
  for (int i = 0; i < 4; ++i)
    fonts[static_cast<std::size_t>(i)].Id = i + 1;
  fonts[0].Style = "regular";
  fonts[1].Version = 2000;  // the best copy: the highest version
  fonts[2].Type = 5;        // a Type 1 copy ranks below OpenType
  fonts[2].Version = 3000;
  fonts[3].FamilyId = 2;
  TestView view(fonts);
  TSortSetEntry a{view.Row(0), view.Info(0)}, b{view.Row(1), view.Info(1)};
  EXPECT_EQ(a.CompFont(b), 0);
  TSortSet set(view.Static.get(), view.Dynamic.get());
  // Fonts 1 to 3 form one group. Font 3 falls behind on its type score before versions are
  // compared, so font 2 leads with version 2000 and is taken out, while 1 and 3 stay. Font 4 is
  // the only copy in its family, leads its own group and is taken out too.
  set.SortDupes();
  EXPECT_EQ(set.Input().size(), 2u);
  EXPECT_TRUE(set.IsDupe(1));
  EXPECT_FALSE(set.IsDupe(2));
  EXPECT_TRUE(set.IsDupe(3));
  EXPECT_FALSE(set.IsDupe(4));
}

TEST(SortSet, FamilyRepresentative) {
  std::vector<TestFont> fonts(4);
  fonts[0].Italic = "Y";
  fonts[1].Weight = 700;
  fonts[2].Style = "Book";
  fonts[3].Style = "Regular";
  TestView view(fonts);
  std::vector<TNodeInfo> nodes(4);
  for (int i = 0; i < 4; ++i) {
    nodes[static_cast<std::size_t>(i)].Data = view.Row(i);
    nodes[static_cast<std::size_t>(i)].Info = view.Info(i);
  }
  const TNodeInfo* best = &nodes[0];
  // One pass with a running best: font 1 replaces the italic font 0 despite weight 700, font 2
  // wins on weight, and font 3 ties with it up to the style name, where Regular beats Book.
  for (const TNodeInfo& later : nodes)
    if (&later != best && PrefersAsRepresentative(*best, later))
      best = &later;
  EXPECT_EQ(best, &nodes[3]);  // upright, weight 400, then "Regular"
}

} // namespace fontlist_data_test
} // namespace
} // namespace qv::desktop
