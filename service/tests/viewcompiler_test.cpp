// The view query compiler: the statement text each source becomes. (What
// the statements select is checked against hand-written SQL in
// viewgenerator_test.cpp.)
#include "service/lettermill/viewgenerator/compiler.h"

#include "foundation/rtl/inifiles.h"

#include <gtest/gtest.h>

namespace qv {
namespace {
namespace viewcompiler_test {

// Conditions that need no further table are appended to this text. Cases that join another table
// change the FROM list and so are written out in full.
const std::string kStart = "SELECT DISTINCT T1.id AS font_id FROM fonts AS T1, fonts_data AS T2 WHERE T1.id = T2.font_id";

// A literal with the NUL characters inside it.
template <std::size_t N>
std::string Bytes(const char (&aText)[N]) {
  // N counts the terminator the compiler adds, so one is taken off. Building the string from a
  // plain pointer would stop at the first NUL.
  return std::string(aText, N - 1);
}

// The preset text shows up in the comparison if Compile returns true without writing its output.
std::string Compiled(const std::string& aFields) {
  TViewCompiler compiler;
  std::string out = "unchanged";
  EXPECT_TRUE(compiler.Compile("[ident]\ndispname=x\n[fields]\n" + aFields, out)) << aFields;
  return out;
}

// The comparison is exact down to the spaces. A condition is dropped when its field is unknown or
// its operator is missing or unknown. BETWEEN needs an upper bound above the lower one: 400 to 500
// is kept, 400 to 400 is not. $10 is read as hexadecimal 16 and abc as 0. Flags turn into 'Y' for
// 2 or yes and 'N' for 0.
TEST(ViewCompiler, StatementsOfSources) {
  // Conditions follow the compiler's order, not the source's: fontname comes before family
  // although family is written first. Wanted tags are joined and counted, so HAVING compares with
  // the number of wanted tags; unwanted ones go into a NOT IN subquery. A tag list with nothing in
  // it becomes 1=2.
  const struct {
    const char* fields;
    std::string statement;
  } cases[] = {
      {"", kStart},
      {"nothing=1\nfamilyop=like", kStart},
      {"weight=400\nweightop=between\nweightr=400", kStart},
      {"weight=400\nweightop=between\nweightr=500", kStart + " AND weight BETWEEN 400 AND 500"},
      {"weight=400\nweightop=between", kStart},
      {"weight=400\nweightop=near", kStart},
      {"width=$10\nwidthop=isnot", kStart + " AND width!=16"},
      {"classification=abc\nclassificationop=is", kStart + " AND classification=0"},
      {"weight=-5\nweightop=below", kStart + " AND weight<-5"},
      {"installed=0\nloaded=2\nitalic=yes", kStart + " AND T1.installed='N' AND T1.loaded='Y' AND T2.italic='Y'"},
      {"color=1", kStart + " AND T2.color > 0"},
      {"available=0",
       "SELECT DISTINCT T1.id AS font_id FROM fonts AS T1, fonts_data AS T2 LEFT JOIN (SELECT collection_id, "
       "count(*) AS count_available FROM resources WHERE available='Y' GROUP BY collection_id) AS T5 ON "
       "T1.collection_id = T5.collection_id  WHERE T1.id = T2.font_id AND COALESCE(count_available, 0) = 0"},
      {"features2=5\nfeatures3=6", kStart},
      {"features=4\nfeatures3=6",
       "SELECT DISTINCT T1.id AS font_id FROM fonts AS T1, fonts_data AS T2, features_fonts AS T10 WHERE T1.id = "
       "T2.font_id AND T1.id = T10.font_id AND T10.feature_id=4"},
      {"family=O'Brien 50%\nfamilyop=like\nfontname=_x\\\nfontnameop=like",
       "SELECT DISTINCT T1.id AS font_id FROM fonts AS T1, fonts_data AS T2, families AS T3 WHERE T1.id = "
       "T2.font_id AND T2.family_id = T3.id AND T3.name || ' ' || T2.style LIKE '%\\_x\\\\%' ESCAPE '\\' AND "
       "T3.name LIKE '%O''Brien 50\\%%' ESCAPE '\\'"},
      {"fullfontname=a\nfullfontnameop=", kStart},
      {"tags=  ", kStart + " AND 1=2"},
      {"tags=, ,", kStart + " AND 1=2"},
      {"tags=-Serif,-Bob's",
       kStart + "  AND T1.id NOT IN (     SELECT       S1.font_id     FROM       tags_fonts AS S1,       tags AS S2     "
                "WHERE       S1.tag_id = S2.id       AND S2.name COLLATE NOCASE IN ('Bob''s','Serif')   ) "},
      {"tags=Sans,-Serif\ncomment=nice\ncommentop=like",
       "SELECT DISTINCT T1.id AS font_id FROM fonts AS T1, fonts_data AS T2, tags_fonts AS T7, tags AS T8, "
       "fonts_userdata AS T9 WHERE T1.id = T2.font_id  AND T1.id = T7.font_id   AND T7.tag_id = T8.id   AND T8.name "
       "COLLATE NOCASE IN ('Sans')   AND T1.id NOT IN (     SELECT       S1.font_id     FROM       tags_fonts AS S1,  "
       "     tags AS S2     WHERE       S1.tag_id = S2.id       AND S2.name COLLATE NOCASE IN ('Serif')   )  AND "
       "T1.id = T9.font_id AND T9.comment LIKE '%nice%' ESCAPE '\\'  GROUP BY     T7.font_id   HAVING     "
       "COUNT(T7.tag_id) = 1 "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Compiled(c.fields), c.statement) << c.fields;
}

TEST(ViewCompiler, SourcesWithoutFieldsSelectNothingAndBadOnesFail) {
  TViewCompiler compiler;
  std::string out = "unchanged";
  // CRLF line ends are accepted, and a missing fields section counts as success with a fixed
  // statement.
  ASSERT_TRUE(compiler.Compile("[ident]\r\ndispname=Mine\r\n", out));
  EXPECT_EQ(out, TViewCompiler::kEmptyView);
  // The parsed source stays readable after the compile.
  EXPECT_EQ(compiler.Source().ReadString("ident", "dispname", ""), "Mine");

  out = "unchanged";
  EXPECT_FALSE(compiler.Compile("[fields]\nfamily=x\nfamilyop=LIKE", out));  // operator words are exact
  // Bytes keeps the NUL inside the value. A search text or tag holding one fails the compile, and
  // a failed compile leaves the output string as it was.
  EXPECT_FALSE(compiler.Compile(Bytes("[fields]\nfamily=a\0b\nfamilyop=like"), out));
  EXPECT_FALSE(compiler.Compile(Bytes("[fields]\ntags=a\0b"), out));
  EXPECT_EQ(out, "unchanged");
}

TEST(ViewCompiler, QuotingIsTheSQLiteStringForm) {
  EXPECT_EQ(TViewCompiler::QuoteText("it's"), "'it''s'");
  // Two quotes become four, and the enclosing pair makes six.
  EXPECT_EQ(TViewCompiler::QuoteText("''"), "''''''");
  EXPECT_EQ(TViewCompiler::QuoteText(""), "''");
  // The backslash is the escape character of the pattern, so it is doubled itself; otherwise it
  // would take the special meaning from whatever follows it.
  EXPECT_EQ(TViewCompiler::QuoteContains("a%b_c\\d'e"), "'%a\\%b\\_c\\\\d''e%' ESCAPE '\\'");
  // The argument is two characters long, 'a' and NUL. Passed as a plain literal it would arrive as
  // a valid "a".
  EXPECT_THROW(TViewCompiler::QuoteText(Bytes("a\0")), EViewCompilerException);
}

} // namespace viewcompiler_test
} // namespace
} // namespace qv
