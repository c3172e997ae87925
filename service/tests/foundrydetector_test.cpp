// Foundry detection: the rule compiler's texts and positions, and the
// detector on a real catalogue with its shipped vendor tags, expressions
// and rules.
#include "service/db/sqlite3.h"
#include "service/fontformatinformation.h"
#include "service/indexer/foundrydetector.h"
#include "service/indexer/foundrydetector/rules/compiler.h"
#include "service/lettermill/dbmgr.h"
#include "service/tests/db_fixture.h"

#include <gtest/gtest.h>

namespace qv {
namespace {
namespace foundrydetector_test {

// Takes booleans and hands Compile the "Y" and "N" texts it expects, with the negation before the
// operation. Compile may throw, and the tests for bad fields and operations rely on that passing
// through.
std::unique_ptr<TExpression> Expression(int32_t aId, const char* aField, const char* aOperation, const char* aValue,
                                        bool aCaseSens = false, bool aNegate = false) {
  auto e = std::make_unique<TExpression>();
  e->Compile(aId, aField, aNegate ? "Y" : "N", aOperation, aValue, aCaseSens ? "Y" : "N");
  return e;
}

TFontFormatInformation Info(const char* aCopyright, const char* aFamily, const char* aStyle, const char* aVendor) {
  TFontFormatInformation info;
  info.fJoinedCopyright = aCopyright;
  info.fFamilyPref = aFamily;
  info.fSubFamilyPref = aStyle;
  // Copies exactly four characters without looking for an end, so aVendor must have at least four.
  // Short tags are padded with blanks, as in "MS  ".
  for (int i = 0; i < 4; ++i)
    info.fFoundry.Tag[i] = aVendor[i];
  // The detector treats fonts by type; a test for a PostScript font overwrites this afterwards.
  info.fFontType = ftOpenTypeTT;
  return info;
}

// Holds three expressions under the ids 5, 6 and 7, the numbers by which the rule texts name them.
// An id such as 99 is therefore unknown.
class RuleCompiler : public ::testing::Test {
protected:
  void SetUp() override {
    fExpressions.Add(Expression(5, "copyright", "contains", "Adobe"));
    fExpressions.Add(Expression(6, "family", "starts", "Myriad"));
    fExpressions.Add(Expression(7, "style", "is", "Bold"));
  }
  TExpressionList fExpressions;
};

TEST_F(RuleCompiler, TextsCompileOrFailWithTheirPositions) {
  // Positions count from 1 and point at the offending token: in "5 6" the second operand is the
  // third character, and in "5 AND 6)" the bracket is the eighth. There is no precedence between
  // operations, so "5 AND 6 OR 7" is refused until brackets pair the operands.
  const struct {
    const char* text;
    const char* error;  // empty: compiles
  } cases[] = {
      {"5 AND 6", ""},
      {"(5 OR 6) AND 7", ""},
      {"(5)", ""},
      {"5", ""},
      {" ( 5 XOR ( 6 AND 7 ) ) ", ""},
      {"!5 AND !(6 OR 7)", ""},
      {"5 AND", "Rule compiler error: Incomplete expression"},
      {"5 6", "Rule compiler error: Expecting operand at 3"},
      {"5 AND 99", "Rule compiler error: Expression does not exist \"99\""},
      {"5 NAND 6", "Rule exception: Compile error: Unknown operation NAND"},
      {"5 AND 6 OR 7", "Rule compiler error: Expression error"},
      {"AND 5", "Rule compiler error: Expecting integer at 1"},
      {"5 AND 6)", "Rule compiler error: Bracket mismatch at 8"},
      {"(5 AND 6", "Rule compiler error: Bracket imbalance"},
      {"5 (6)", "Rule compiler error: Unexpected bracket at 3"},
      {"(5 AND) OR 6", "Rule compiler error: Evaluation not completed at 7"},
      {"", "Rule compiler error: Incomplete expression"},
  };
  for (const auto& c : cases) {
    // A new compiler for each text, so that a failure halfway through one cannot colour the next.
    TRuleCompiler compiler(fExpressions);
    try {
      std::unique_ptr<TRule> rule = compiler.Compile(c.text);
      // Reached only when the text compiled, so the expected error must be empty here. The catch
      // below covers the opposite case; an exception of another type fails the test.
      EXPECT_STREQ(c.error, "") << c.text;
    } catch (const ERuleCompilerException& e) {
      EXPECT_EQ(e.Message(), c.error) << c.text;
    }
  }
}

TEST_F(RuleCompiler, BracketsNestAndEveryOperandIsEvaluated) {
  TRuleCompiler compiler(fExpressions);
  std::unique_ptr<TRule> rule = compiler.Compile("(5 OR 6) AND 7");
  ASSERT_NE(dynamic_cast<TSubRule*>(rule->fLeft), nullptr);
  // Compares addresses: the rule points at the list's own expression instead of a copy, so the
  // list must outlive the rules compiled from it.
  EXPECT_EQ(rule->fRight, fExpressions.Find(7));
  EXPECT_TRUE(rule->Evaluate(Info("", "Myriad Pro", "BOLD", "    ")));
  EXPECT_FALSE(rule->Evaluate(Info("(c) Adobe", "Minion", "Regular", "    ")));
  EXPECT_TRUE(compiler.Compile("5 XOR 6")->Evaluate(Info("Adobe", "Minion", "", "    ")));
  EXPECT_FALSE(compiler.Compile("5 XOR 6")->Evaluate(Info("Adobe", "Myriad", "", "    ")));
  EXPECT_TRUE(compiler.Compile("!5 AND !(6 OR 7)")->Evaluate(Info("Bitstream", "Vera", "Roman", "    ")));
}

TEST(FoundryExpressions, EachOperationWithAndWithoutCase) {
  const TFontFormatInformation info = Info("Copyright Ädobe Systems", "ITC Garamond", "Bold Italic", "ADBE");
  // An empty value fails "contains" but passes "starts", so the two must not be folded into one
  // rule. "is" needs the whole text, hence "Bold" fails on "Bold Italic". The last two rows differ
  // in negation alone and must give opposite results.
  const struct {
    const char* field;
    const char* op;
    const char* value;
    bool caseSens;
    bool negate;
    bool expected;
  } cases[] = {
      {"copyright", "contains", "ädobe", false, false, true},  // case rules beyond ASCII
      {"copyright", "contains", "ädobe", true, false, false},
      {"copyright", "contains", "", false, false, false},      // an empty value never matches
      {"family", "starts", "itc ", false, false, true},
      {"family", "starts", "itc ", true, false, false},
      {"family", "starts", "", true, false, true},
      {"family", "starts", "ITC Garamond Extra", false, false, false},
      {"style", "is", "BOLD ITALIC", false, false, true},
      {"style", "is", "Bold", false, false, false},
      {"style", "ends", "italic", false, false, true},
      {"style", "ends", "italic", true, false, false},
      {"foundry", "is", "ADBE", true, false, true},
      {"foundry", "is", "ADBE", true, true, false},
  };
  for (const auto& c : cases) {
    auto e = Expression(1, c.field, c.op, c.value, c.caseSens, c.negate);
    EXPECT_EQ(e->Evaluate(info), c.expected) << c.field << " " << c.op << " " << c.value;
  }
  // Field names are matched with their case, so "Family" is unknown where "family" is not. Both
  // mistakes surface while compiling, before any font is evaluated.
  EXPECT_THROW(Expression(1, "Family", "is", "x"), ERuleException);
  EXPECT_THROW(Expression(1, "family", "equals", "x"), ERuleException);
}

class FoundryDetector : public ::testing::Test {
protected:
  void SetUp() override {
    testing::EnsureSQLite();
    EnsureBaseDatabases();
    std::string message;
    // The upgrade must succeed before the connection is opened, since the tests count on the
    // tables and their shipped rows.
    ASSERT_EQ(TMainDBMgr::CheckDatabaseUpgrade("MAIN", message, 1.23), dcrOk) << message;
    fConn = TMainDBMgr::NewConnection("test");
  }
  void TearDown() override { fConn->Disconnect(); }

  // Returns the first column of the first row, or -1 when there is no row, a value that a COUNT
  // cannot give.
  int64_t Count(const std::string& aSQL) {
    auto rows = fConn->NewResultSet();
    EXPECT_TRUE(fConn->Query(std::string_view(aSQL), rows.get())) << fConn->GetLastError();
    TDBRow* row = nullptr;
    return rows->FetchRow(row) ? row->FieldByIndex(0)->AsInt64() : -1;
  }

  std::unique_ptr<TSQLite3Connection> fConn;
};

TEST_F(FoundryDetector, VendorTagsAndRulesGiveBothFoundries) {
  TFoundryDetector detector(*fConn);
  // The first result is the foundry taken from the font file, the second the one found by the
  // rules. In the second, -1 means that no rule gave an answer, whether none held or none was
  // asked.
  int32_t file = 0, system = 0;

  // A known tag whose rules are asked: Adobe by tag, and by the first rule.
  detector.CalculateFoundry(Info("(c) Adobe Systems", "Myriad", "Regular", "ADBE"), file, system);
  EXPECT_EQ(file, 2);
  EXPECT_EQ(system, 2);
  // A known tag that skips the rules.
  detector.CalculateFoundry(Info("(c) Adobe Systems", "Segoe", "Regular", "MS  "), file, system);
  EXPECT_EQ(file, 8);
  EXPECT_EQ(system, -1);
  // Four blanks, not known yet: one new foundry, found again the second time.
  const int64_t before = Count("SELECT COUNT(*) FROM foundries");
  detector.CalculateFoundry(Info("Nobody", "Nothing", "Regular", "    "), file, system);
  EXPECT_GT(file, 20);
  EXPECT_EQ(system, -1);
  int32_t again = 0;
  detector.CalculateFoundry(Info("Nobody", "Nothing", "Regular", "    "), again, system);
  EXPECT_EQ(again, file);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM foundries"), before + 1);
  // The signature is the tag's four bytes read as one number: four blanks are 0x20202020, or
  // 538976288, the same in either byte order.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM foundries_known WHERE name = 'UNKNOWN-    ' AND process = 'Y' AND origin = 2 "
                  "AND signature = 538976288"),
            1);
  // A PostScript font keeps file foundry 1 and is still matched: URW by case-sensitive copyright.
  TFontFormatInformation postscript = Info("Copyright URW Software", "Nimbus", "Regular", "    ");
  postscript.fFontType = ftPostScript;
  detector.CalculateFoundry(postscript, file, system);
  // The blank tag is known by now, yet the file foundry is 1: for PostScript fonts the tag is not
  // consulted.
  EXPECT_EQ(file, 1);
  EXPECT_EQ(system, 6);
  // The first rule that holds wins: Adobe (rule 1) before Linotype (rule 2).
  detector.CalculateFoundry(Info("Adobe and Linotype", "X", "", "ZZZZ"), file, system);
  EXPECT_EQ(system, 2);
}

TEST_F(FoundryDetector, ARuleThatDoesNotCompileFailsTheDetector) {
  ASSERT_TRUE(fConn->Query(std::string_view("INSERT INTO foundries_rules (rule, foundry_id) VALUES ('1 AND', 2)")));
  // Rules are compiled in the constructor, so a single broken row, here one lacking its second
  // operand, prevents any detector from being made on this catalogue.
  EXPECT_THROW(TFoundryDetector detector(*fConn), ERuleCompilerException);
}

} // namespace foundrydetector_test
} // namespace
} // namespace qv
