/*
 * Loads the foundry expressions and rules from the catalogue and evaluates them against a font's
 * information. An expression compares one text field with a fixed value, as code points; a rule
 * joins two operands and may nest further rules. Expressions must be loaded first and outlive the
 * rules, which hold plain pointers to them. Case-blind comparisons all go through UpperChar, so
 * they share one locale chosen on first use.
 */
#include "service/indexer/foundrydetector/rules.h"

#include "foundation/rtl/unicode.h"
#include "platform/codepage.h"
#include "service/db.h"
#include "service/fontformatinformation.h"
#include "service/indexer/foundrydetector/rules/compiler.h"

#include <cwctype>
#include <langinfo.h>
#include <locale.h>

namespace qv {

namespace {

// The service's locale for case rules: the environment's when it speaks
// UTF-8, else the C library's Unicode locale.
locale_t ServiceLocale() {
  // Set up once, on the first call, and kept for the life of the process, so later changes to the
  // environment have no effect.
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (l) {
      const std::string_view codeset = nl_langinfo_l(CODESET, l);
      if (codeset == "UTF-8")
        return l;
      // Freed only after the codeset check, because the codeset text may belong to the locale.
      freelocale(l);
    }
    l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
  }();
  return locale;
}

char32_t UpperChar(char32_t aChar) {
  // ASCII never asks the locale, so "i" becomes "I" even under a Turkish one, where towupper would
  // give U+0130.
  if (aChar < 0x80)
    return aChar >= 'a' && aChar <= 'z' ? aChar - 32 : aChar;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(aChar), ServiceLocale()));
}

// The position of the name becomes the enum value, so each name array must keep the order of its
// enum: "is" at index 2 gives eoIs. The function relies on RaiseError not returning.
template <class E>
E FindName(std::string_view aName, const auto& aNames, const char* aError) {
  for (size_t i = 0; i < aNames.size(); ++i)
    if (aNames[i] == aName)
      return static_cast<E>(i);
  TExpression::RaiseError(aError, {aName});
}

// The caller must make sure that aAt plus the value's length stays within the text; no bounds are
// checked here.
bool EqualFrom(std::u32string_view aText, size_t aAt, std::u32string_view aValue, bool aCaseSens) {
  for (size_t i = 0; i < aValue.size(); ++i) {
    const char32_t a = aText[aAt + i];
    const char32_t b = aValue[i];
    if (a != b && (aCaseSens || UpperChar(a) != UpperChar(b)))
      return false;
  }
  return true;
}

std::string FieldText(const TFontFormatInformation& aInfo, TExpressionField aField) {
  switch (aField) {
    case efCopyright: return aInfo.fJoinedCopyright;
    case efFamily: return aInfo.fFamilyPref;
    case efStyle: return aInfo.fSubFamilyPref;
    case efFoundry: {
      std::string text;
      // The tag's bytes are characters of the ANSI code page.
      if (!platform::CodePageToUtf8(platform::kAnsiCodePage, std::string_view(aInfo.fFoundry.Tag, 4), text))
        text.assign(aInfo.fFoundry.Tag, 4);
      // All four characters are kept, padding included: a tag "ABC " passes "starts" with "ABC"
      // but not "is".
      return text;
    }
  }
  return {};
}

// Runs a whole-table query, raising the loaders' texts.
std::unique_ptr<TDBResultSet> LoadTable(TDBConnection& aConn, std::string_view aSQL) {
  std::unique_ptr<TDBQuery> query = aConn.NewQuery();
  if (!query->Prepare(aSQL))
    TRuleList::RaiseError("Failed to prepare query: %s", {aConn.GetLastError()});
  std::unique_ptr<TDBResultSet> rows = aConn.NewResultSet();
  if (!query->Execute(rows.get()))
    TRuleList::RaiseError("Failed to execute query: %s", {aConn.GetLastError()});
  return rows;
}

// Finds columns by name, since SELECT * fixes no order. A missing column raises even when the
// table has no rows.
int Column(TDBResultSet& aRows, std::string_view aName) {
  const int index = aRows.GetColumnIndex(aName);
  if (index < 0)
    TRuleList::RaiseError("Failed to execute query: no column %s", {aName});
  return index;
}

} // namespace

// Maps one code point to one, so the length never changes and no letter expands into two.
std::u32string LocaleUpperCase(std::u32string_view aText) {
  std::u32string upper(aText);
  for (char32_t& c : upper)
    c = UpperChar(c);
  return upper;
}

// -------------------------------------------------------------- TExpression

void TExpression::Compile(int32_t aExprId, std::string_view aField, std::string_view aNegate,
                          std::string_view aOperation, std::string aValue, std::string_view aCaseSens) {
  fExprId = aExprId;
  fField = FindName<TExpressionField>(aField, cExpressionFieldNames, "Compile error: Unknown field %s");
  fOpCode = FindName<TExpressionOpCode>(aOperation, cExpressionOpCodeNames, "Compile error: Unknown operation %s");
  fNegate = aNegate == "Y";
  fCaseSens = aCaseSens == "Y";
  fValue = std::move(aValue);
  // Both forms are prepared here once, so Evaluate converts only the font's text for each call.
  fValue32 = Utf8ToUtf32(fValue);
  fValueUpper = LocaleUpperCase(fValue32);
}

bool TExpression::Evaluate(const TFontFormatInformation& aInfo) const {
  const std::u32string text = Utf8ToUtf32(FieldText(aInfo, fField));
  const std::u32string_view v = fValue32;
  bool result = false;
  switch (fOpCode) {
    case eoContains:
      // An empty value is contained in nothing, though "starts" and "ends" hold for any text with
      // it and "is" only for empty text.
      if (!v.empty())
        result = fCaseSens ? text.find(v) != std::u32string::npos
                           : LocaleUpperCase(text).find(fValueUpper) != std::u32string::npos;
      break;
    case eoStartsWith:
      result = text.size() >= v.size() && EqualFrom(text, 0, v, fCaseSens);
      break;
    case eoIs:
      result = text.size() == v.size() && EqualFrom(text, 0, v, fCaseSens);
      break;
    case eoEndsWith:
      // The size test must come first, or the unsigned subtraction would wrap. For "Mono Bold" and
      // "bold" the comparison starts at 9 - 4 = 5.
      result = text.size() >= v.size() && EqualFrom(text, text.size() - v.size(), v, fCaseSens);
      break;
  }
  // Negation flips the result last, so a negated "contains" with an empty value holds for every
  // font.
  return result != fNegate;
}

// ---------------------------------------------------------- TExpressionList

TExpression* TExpressionList::Find(int32_t aId) const {
  for (const auto& item : fItems)
    if (item->fExprId == aId)
      return item.get();
  return nullptr;
}

void TExpressionList::LoadFromDatabase(TDBConnection& aConn) {
  // Frees the old expressions, so rules compiled against them must not be evaluated afterwards
  // until they are loaded again.
  Clear();
  std::unique_ptr<TDBResultSet> rows = LoadTable(aConn, "SELECT * FROM foundries_expressions ORDER BY id");
  const int id = Column(*rows, "id"), field = Column(*rows, "field"), negate = Column(*rows, "negate"),
            operation = Column(*rows, "operation"), value = Column(*rows, "value"),
            casesens = Column(*rows, "casesens");
  TDBRow* row = nullptr;
  while (rows->FetchRow(row)) {
    auto expression = std::make_unique<TExpression>();
    expression->Compile(static_cast<int32_t>(RowInt(*row, id)), RowText(*row, field), RowText(*row, negate),
                        RowText(*row, operation), RowText(*row, value), RowText(*row, casesens));
    Add(std::move(expression));
  }
}

// -------------------------------------------------------------------- TRule

bool TRule::Evaluate(const TFontFormatInformation& aInfo) const {
  // A missing operand counts as true before its negation. A rule with only a left side therefore
  // gives that side under AND, always true under OR, and its opposite under XOR.
  const bool right = (fRight ? fRight->Evaluate(aInfo) : true) != fNegRight;
  const bool left = (fLeft ? fLeft->Evaluate(aInfo) : true) != fNegLeft;
  switch (fOpCode) {
    case roAnd: return left && right;
    case roOr: return left || right;
    case roXor: return left != right;
  }
  return false;
}

void TRule::SetOperation(std::string_view aName) {
  for (size_t i = 0; i < cRuleOpCodeNames.size(); ++i)
    if (cRuleOpCodeNames[i] == aName) {
      fOpCode = static_cast<TRuleOpCode>(i);
      return;
    }
  RaiseError("Compile error: Unknown operation %s", {aName});
}

void TRule::SetLeft(std::unique_ptr<TRule> aSubRule) {
  // The plain pointer is taken before the move empties aSubRule. It stays valid as fSubRules
  // grows, because only the owning pointers move, not the rule itself.
  fLeft = aSubRule.get();
  fSubRules.push_back(std::move(aSubRule));
}

void TRule::SetRight(std::unique_ptr<TRule> aSubRule) {
  fRight = aSubRule.get();
  fSubRules.push_back(std::move(aSubRule));
}

// ---------------------------------------------------------------- TRuleList

void TRuleList::LoadFromDatabase(const TExpressionList& aExpressions, TDBConnection& aConn) {
  Clear();
  std::unique_ptr<TDBResultSet> rows = LoadTable(aConn, "SELECT * FROM foundries_rules ORDER BY id");
  const int rule = Column(*rows, "rule"), foundry = Column(*rows, "foundry_id");
  // One compiler serves all rows. It is given only the rule text, so the foundry number is set on
  // the compiled rule afterwards.
  TRuleCompiler compiler(aExpressions);
  TDBRow* row = nullptr;
  while (rows->FetchRow(row)) {
    std::unique_ptr<TRule> compiled = compiler.Compile(RowText(*row, rule));
    compiled->fResult = static_cast<int32_t>(RowInt(*row, foundry));
    Add(std::move(compiled));
  }
}

} // namespace qv
