#pragma once
// Names of the parts of foundry rules and expressions, as the catalogue's
// rows spell them (matched exactly, case-sensitive).
#include <array>
#include <string_view>

namespace qv {

enum TExpressionField { efCopyright, efFamily, efStyle, efFoundry };
enum TExpressionOpCode { eoContains, eoStartsWith, eoIs, eoEndsWith };
enum TRuleOpCode { roAnd, roOr, roXor };
enum TRuleCompilerStatus { csNeedLeft, csNeedOp, csNeedRight, csDone };

inline constexpr std::array<std::string_view, 4> cExpressionFieldNames = {"copyright", "family", "style", "foundry"};
inline constexpr std::array<std::string_view, 4> cExpressionOpCodeNames = {"contains", "starts", "is", "ends"};
inline constexpr std::array<std::string_view, 3> cRuleOpCodeNames = {"AND", "OR", "XOR"};

} // namespace qv
