#pragma once
// The compiler of foundry rule texts: an expression id, an operator word
// (AND, OR, XOR) and an expression id, where either operand may be a
// bracketed rule of the same form and a bracket may hold a single operand;
// blanks separate tokens anywhere. "!" before an operand negates it.
// Positions in messages count from 1.
#include "service/indexer/foundrydetector/rules.h"

namespace qv {

QV_DECLARE_EXCEPTION(ERuleCompilerException, Exception);

class TRuleCompiler : public TObjectEx {
  QV_OBJECT(TRuleCompiler, ERuleCompilerException)

public:
  // The expressions rules refer to; not owned.
  explicit TRuleCompiler(const TExpressionList& aExpressions) : fExpressions(&aExpressions) {}

  std::unique_ptr<TRule> Compile(std::string_view aRule);

private:
  int64_t ReadInteger();
  std::string ReadWord();
  TBaseRule* ReadOperand();

  const TExpressionList* fExpressions;
  std::string_view fData;
  size_t fSize = 0;
  size_t fPos = 1;
};

} // namespace qv
