#pragma once
// Foundry rules: expressions test one field of a font's information (its
// copyright, typographic family or subfamily, vendor tag); a rule combines
// two operands (expressions or bracketed sub-rules) with AND, OR or XOR and
// names the foundry it yields. Comparisons without regard to case follow the
// service's locale.
#include "foundation/utils/exceptions.h"
#include "service/indexer/foundrydetector/consts.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TDBConnection;
class TFontFormatInformation;

QV_DECLARE_EXCEPTION(ERuleException, Exception);

class TBaseRule : public TObjectEx {
  QV_OBJECT(TBaseRule, ERuleException)

public:
  virtual bool Evaluate(const TFontFormatInformation& aInfo) const = 0;
};

// One row of foundries_expressions.
class TExpression : public TBaseRule {
  QV_OBJECT(TExpression, ERuleException)

public:
  // Raises "Compile error: Unknown field %s" or "Compile error: Unknown
  // operation %s" for names that are not the catalogue's.
  void Compile(int32_t aExprId, std::string_view aField, std::string_view aNegate, std::string_view aOperation,
               std::string aValue, std::string_view aCaseSens);
  bool Evaluate(const TFontFormatInformation& aInfo) const override;

  int32_t ExprId() const { return fExprId; }

  int32_t fExprId = 0;
  TExpressionField fField = efCopyright;
  TExpressionOpCode fOpCode = eoContains;
  bool fCaseSens = false;
  bool fNegate = false;
  std::string fValue;

private:
  std::u32string fValue32;  // the value as code points, and upper-cased
  std::u32string fValueUpper;
};

class TExpressionList : public TObjectEx {
  QV_OBJECT(TExpressionList, ERuleException)

public:
  // The first expression with that id, or none.
  TExpression* Find(int32_t aId) const;
  void Clear() { fItems.clear(); }
  void LoadFromDatabase(TDBConnection& aConn);
  void Add(std::unique_ptr<TExpression> aExpression) { fItems.push_back(std::move(aExpression)); }
  size_t Count() const { return fItems.size(); }

private:
  std::vector<std::unique_ptr<TExpression>> fItems;
};

class TRule : public TBaseRule {
  QV_OBJECT(TRule, ERuleException)

public:
  explicit TRule(TRule* aParent = nullptr) : fParent(aParent) {}

  // Right first (true without one), then left, each inverted when its
  // negation is set; both are always evaluated.
  bool Evaluate(const TFontFormatInformation& aInfo) const override;
  // Raises "Compile error: Unknown operation %s" for any other name.
  void SetOperation(std::string_view aName);
  // An expression of the list (not owned) or an owned sub-rule.
  void SetLeft(TBaseRule* aOperand) { fLeft = aOperand; }
  void SetRight(TBaseRule* aOperand) { fRight = aOperand; }
  void SetLeft(std::unique_ptr<TRule> aSubRule);
  void SetRight(std::unique_ptr<TRule> aSubRule);

  TBaseRule* fLeft = nullptr;
  TBaseRule* fRight = nullptr;
  bool fNegLeft = false;
  bool fNegRight = false;
  TRuleOpCode fOpCode = roAnd;
  int32_t fResult = 0;  // the foundry the rule yields
  TRule* fParent;       // the enclosing rule while compiling

private:
  std::vector<std::unique_ptr<TRule>> fSubRules;  // sub-rules this rule owns
};

// A bracketed part of a rule.
class TSubRule : public TRule {
  QV_OBJECT(TSubRule, ERuleException)

public:
  using TRule::TRule;
};

class TRuleList : public TObjectEx {
  QV_OBJECT(TRuleList, ERuleException)

public:
  void Clear() { fItems.clear(); }
  // A rule that does not compile stops the loading with the compiler's
  // error; the rules before it stay.
  void LoadFromDatabase(const TExpressionList& aExpressions, TDBConnection& aConn);
  void Add(std::unique_ptr<TRule> aRule) { fItems.push_back(std::move(aRule)); }
  size_t Count() const { return fItems.size(); }
  const TRule& Items(size_t aIndex) const { return *fItems[aIndex]; }

private:
  std::vector<std::unique_ptr<TRule>> fItems;
};

// Text comparisons of the rules, in the service's locale.
std::u32string LocaleUpperCase(std::u32string_view aText);

} // namespace qv
