/*
 * Builds the statement by having rule methods append text to shared fragments: joined tables,
 * conditions and one optional grouping. Compile loads the source, and Build resets the fragments,
 * runs the rules in a fixed order and concatenates the result. A rule called outside Build would
 * append to what the last compile left behind. A rule that meets something it cannot express
 * raises, and Compile turns that into a logged failure, so half-built text does not reach the
 * caller.
 */
#include "service/lettermill/viewgenerator/compiler.h"

#include "foundation/debug/logging.h"
#include "foundation/rtl/inifiles.h"
#include "foundation/rtl/sysutils.h"
#include "service/utils/taglist.h"

namespace qv {

namespace {

constexpr std::string_view kFields = "fields";

// Texts of the tags criterion (T7 tags_fonts, T8 tags).
constexpr std::string_view kTagsIncluded =
    "  AND T1.id = T7.font_id   AND T7.tag_id = T8.id   AND T8.name COLLATE NOCASE IN (%s) ";
// Exclusion is a subquery and not a join, so a font without tags passes it and the rows counted by
// the grouping stay unaffected.
constexpr std::string_view kTagsExcluded =
    "  AND T1.id NOT IN (     SELECT       S1.font_id     FROM       tags_fonts AS S1,       tags AS S2     WHERE"
    "       S1.tag_id = S2.id       AND S2.name COLLATE NOCASE IN (%s)   ) ";
// WHERE leaves just the rows of the listed tags, so the count equals the number of listed names
// when a font carries them all. With two names, a font that has one of them counts 1 and is
// dropped.
constexpr std::string_view kTagsGrouping = "  GROUP BY     T7.font_id   HAVING     COUNT(T7.tag_id) = %d ";

} // namespace

int TViewCompiler::LogTagId() {
  static const int tag = TLogCollector::RegLogTag("Modules.ViewGenerator.Compiler");
  return tag;
}

TViewCompiler::TViewCompiler() : fSource(std::make_unique<TMemIniFile>()) {}

TViewCompiler::~TViewCompiler() = default;

// For example, O'Hara becomes 'O''Hara'; the two reserved extra bytes are the enclosing quotes.
std::string TViewCompiler::QuoteText(std::string_view aText) {
  std::string quoted;
  quoted.reserve(aText.size() + 2);
  quoted += '\'';
  for (char c : aText) {
    // SQLite reads statement text up to the first NUL, so the literal would be cut off before its
    // closing quote.
    if (c == '\0')
      RaiseError("A text of a view may not hold a NUL character");
    if (c == '\'')
      quoted += '\'';
    quoted += c;
  }
  quoted += '\'';
  return quoted;
}

// Escapes for LIKE first and quotes for SQL second: 5%_a becomes '%5\%\_a%' ESCAPE '\'.
std::string TViewCompiler::QuoteContains(std::string_view aText) {
  std::string pattern = "%";
  for (char c : aText) {
    // The backslash is the escape character itself, so a plain one in the text needs escaping too.
    if (c == '\\' || c == '%' || c == '_')
      pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return QuoteText(pattern) + " ESCAPE '\\'";
}

bool TViewCompiler::Compile(std::string_view aSource, std::string& aOutput) {
  fOutput.clear();
  try {
    fSource->SetText(aSource);
    Build();
    aOutput = fOutput;
    return true;
  } catch (const Exception& e) {
    LogError("Got an error during the compile of a view: \"%s\"", {e.Message()});
    return false;
  }
}

bool TViewCompiler::HasField(std::string_view aKey) const { return fSource->ValueExists(kFields, aKey); }

bool TViewCompiler::ReadYes(std::string_view aKey) const {
  // Any integer but 0 is yes, and so is a value that is no integer.
  return fSource->ReadBool(kFields, aKey, true);
}

void TViewCompiler::Build() {
  fSelColumns = "SELECT DISTINCT T1.id AS font_id";
  fJoinTables = " FROM fonts AS T1, fonts_data AS T2";
  // The base condition opens WHERE, which lets each rule simply append " AND ...". A source with
  // just installed=1 ends in "WHERE T1.id = T2.font_id AND T1.installed='Y'".
  fExpressions = " WHERE T1.id = T2.font_id";
  fGrouping.clear();
  fFamiliesJoined = false;
  // A section that exists but holds no known key is different: it yields the base statement, which
  // selects the fonts that have font data.
  if (!fSource->SectionExists(kFields)) {
    fOutput = kEmptyView;
    return;
  }
  for (std::string_view key : {"fullfontname", "fontname", "family", "foundry"})
    if (HasField(key))
      TextRule(key);
  for (std::string_view key : {"installed", "loaded"})
    if (HasField(key))
      FlagRule(key, "T1");
  for (std::string_view key : {"regular", "italic", "monospaced", "symbol", "variation"})
    if (HasField(key))
      FlagRule(key, "T2");
  if (HasField("available"))
    AvailableRule();
  for (std::string_view key : {"weight", "width", "classification"})
    if (HasField(key))
      IntegerRule(key);
  if (HasField("color"))
    ColorRule();
  // Called without a check here because the rule tests its own three keys.
  FeatureRule();
  if (HasField("tags"))
    TagRule();
  if (HasField("comment"))
    TextRule("comment");
  fOutput = fSelColumns + fJoinTables + fExpressions + fGrouping;
}

void TViewCompiler::TextRule(std::string_view aKey) {
  const std::string op = fSource->ReadString(kFields, std::string(aKey) + "op", "");
  if (op.empty())
    return;
  const std::string value = fSource->ReadString(kFields, aKey, "");
  std::string column;
  if (aKey == "family" || aKey == "fontname") {
    column = aKey == "family" ? "T3.name" : "T3.name || ' ' || T2.style";
    // The family and fontname criteria both read T3. Joining it a second time under the same alias
    // would make the column names ambiguous.
    if (!fFamiliesJoined) {
      fJoinTables += ", families AS T3";
      fExpressions += " AND T2.family_id = T3.id";
      fFamiliesJoined = true;
    }
  } else if (aKey == "foundry") {
    column = "T4.name";
    fJoinTables += ", foundries AS T4";
    fExpressions += " AND T2.foundry_id = T4.id";
  } else if (aKey == "comment") {
    // This is an inner join, so a font without a user data row cannot match a comment criterion.
    column = "T9.comment";
    fJoinTables += ", fonts_userdata AS T9";
    fExpressions += " AND T1.id = T9.font_id";
  } else {
    column = "fullfontname";
  }
  // Raising here abandons the whole compile, so the joins already appended do no harm.
  if (op != "like")
    RaiseError("Operation %s is not supported (yet)", {op});
  fExpressions += " AND " + column + " LIKE " + QuoteContains(value);
}

void TViewCompiler::FlagRule(std::string_view aKey, std::string_view aTable) {
  fExpressions += SafeFormat(" AND %s.%s='%s'", {aTable, aKey, ReadYes(aKey) ? "Y" : "N"});
}

// The left join keeps fonts whose collection has no available resource. Their count is NULL, which
// COALESCE turns into 0 so that the "no" case can match them.
void TViewCompiler::AvailableRule() {
  fJoinTables +=
      " LEFT JOIN (SELECT collection_id, count(*) AS count_available FROM resources WHERE available='Y' GROUP BY"
      " collection_id) AS T5 ON T1.collection_id = T5.collection_id ";
  fExpressions += ReadYes("available") ? " AND COALESCE(count_available, 0) > 0" : " AND COALESCE(count_available, 0) = 0";
}

// An unknown or absent operator adds no condition, where TextRule would raise for an unknown one.
// With weight=400, weightop=between and weightr=700 the rule adds "weight BETWEEN 400 AND 700".
void TViewCompiler::IntegerRule(std::string_view aKey) {
  const std::string key(aKey);
  const int32_t value = fSource->ReadInteger(kFields, key, 0);
  const std::string op = fSource->ReadString(kFields, key + "op", "");
  const std::string v = std::to_string(value);
  if (op == "is") {
    fExpressions += " AND " + key + "=" + v;
  } else if (op == "isnot") {
    fExpressions += " AND " + key + "!=" + v;
  } else if (op == "below") {
    fExpressions += " AND " + key + "<" + v;
  } else if (op == "above") {
    fExpressions += " AND " + key + ">" + v;
  } else if (op == "between" && HasField(key + "r")) {
    const int32_t upper = fSource->ReadInteger(kFields, key + "r", 0);
    if (value < upper)
      fExpressions += " AND " + key + " BETWEEN " + v + " AND " + std::to_string(upper);
  }
}

void TViewCompiler::ColorRule() { fExpressions += ReadYes("color") ? " AND T2.color > 0" : " AND T2.color = 0"; }

void TViewCompiler::FeatureRule() {
  // features, then features2 only with features, features3 only with features2.
  const char* keys[] = {"features", "features2", "features3"};
  const char* tables[] = {"T10", "T11", "T12"};
  for (int i = 0; i < 3 && HasField(keys[i]); ++i) {
    // Each feature gets its own alias because one row of features_fonts holds one feature id; a
    // font must have a separate row for each requested feature.
    fJoinTables += SafeFormat(", features_fonts AS %s", {tables[i]});
    fExpressions += SafeFormat(" AND T1.id = %s.font_id AND %s.feature_id=%d",
                               {tables[i], tables[i], fSource->ReadInteger(kFields, keys[i], 0)});
  }
}

// Splits the names by a leading minus. For the tags serif and -script, 'serif' goes to the join
// with a required count of 1, and 'script' goes to the NOT IN subquery.
void TViewCompiler::TagRule() {
  const std::string value = fSource->ReadString(kFields, "tags", "");
  if (Trim(value).empty()) {
    // A tags key without a value selects no fonts, instead of being ignored like an absent key.
    fExpressions += " AND 1=2";
    return;
  }
  LogText("CompileTagsField: %s", {value});
  TTagStringList tags;
  tags.SetTagString(value);
  if (tags.Count() == 0) {
    fExpressions += " AND 1=2";
    return;
  }
  std::string included, excluded;
  int count = 0;
  for (int i = 0; i < tags.Count(); ++i) {
    std::string_view name = tags.Strings(i);
    const bool exclude = name.front() == '-';
    if (exclude)
      name.remove_prefix(1);
    std::string& list = exclude ? excluded : included;
    if (!list.empty())
      list += ',';
    list += QuoteText(name);
    if (!exclude)
      ++count;
  }
  // T7 exists just when there are included tags, so the grouping that refers to it is set here and
  // nowhere else.
  if (count > 0) {
    fJoinTables += ", tags_fonts AS T7, tags AS T8";
    fExpressions += SafeFormat(kTagsIncluded, {included});
    fGrouping = SafeFormat(kTagsGrouping, {count});
  }
  if (!excluded.empty())
    fExpressions += SafeFormat(kTagsExcluded, {excluded});
}

} // namespace qv
