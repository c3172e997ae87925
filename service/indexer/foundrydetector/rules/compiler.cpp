/*
 * Compiles a rule text into a tree of TRule nodes in one pass from left to right. Compile keeps a
 * stack of states, saying what each open level still expects, and a stack of open brackets; the
 * Read helpers take tokens at the shared cursor fPos, and a closing bracket hands its finished
 * node to its parent. There is no operator precedence: a level holds one operator and at most two
 * operands, so longer rules need brackets. The cursor lives in the object, so one compiler can
 * serve one Compile call at a time.
 */
#include "service/indexer/foundrydetector/rules/compiler.h"

#include <vector>

namespace qv {

namespace {

bool IsBlank(char aChar) { return aChar == ' ' || aChar == '\t' || aChar == '\r' || aChar == '\n'; }

} // namespace

// Stops at the first character that is no digit and leaves fPos there. For 99999999999 the value
// rests at 9999999999 after ten digits and the eleventh is merely skipped, so int64_t cannot
// overflow.
int64_t TRuleCompiler::ReadInteger() {
  const size_t start = fPos;
  int64_t value = 0;
  // fPos counts from 1, so fPos - 1 is the index and fPos == fSize is still the last character.
  while (fPos <= fSize && fData[fPos - 1] >= '0' && fData[fPos - 1] <= '9') {
    // Ids beyond 32 bits name no expression; the value only has to stay above them.
    if (value <= INT32_MAX)
      value = value * 10 + (fData[fPos - 1] - '0');
    ++fPos;
  }
  if (fPos == start)
    RaiseError("Rule compiler error: Expecting integer at %d", {static_cast<int64_t>(start)});
  return value;
}

// Takes capitals only and does not check the word; SetOperation receives it as it is. A word ends
// at any other character, so "1AND2" reads like "1 AND 2".
std::string TRuleCompiler::ReadWord() {
  const size_t start = fPos;
  while (fPos <= fSize && fData[fPos - 1] >= 'A' && fData[fPos - 1] <= 'Z')
    ++fPos;
  if (fPos == start)
    RaiseError("Rule compiler error: Expecting operand at %d", {static_cast<int64_t>(start)});
  return std::string(fData.substr(start - 1, fPos - start));
}

TBaseRule* TRuleCompiler::ReadOperand() {
  const int64_t id = ReadInteger();
  // The range is tested before the cast, because a larger id could wrap round to that of an
  // existing expression.
  TExpression* expression = id <= INT32_MAX ? fExpressions->Find(static_cast<int32_t>(id)) : nullptr;
  if (!expression)
    RaiseError("Rule compiler error: Expression does not exist \"%d\"", {id});
  return expression;
}

std::unique_ptr<TRule> TRuleCompiler::Compile(std::string_view aRule) {
  fData = aRule;
  fSize = aRule.size();
  fPos = 1;
  // A level moves from csNeedLeft through csNeedOp and csNeedRight to csDone, as in "1 AND 2".
  std::vector<TRuleCompilerStatus> states{csNeedLeft};
  auto top = std::make_unique<TRule>();
  // Brackets opened and not closed yet, innermost last; each becomes an
  // operand of its parent at its closing bracket.
  std::vector<std::unique_ptr<TRule>> open;
  TRule* current = top.get();
  const auto pop = [&states] {
    if (states.empty())
      RaiseError("Rule compiler error: Expression error");
    const TRuleCompilerStatus state = states.back();
    states.pop_back();
    return state;
  };
  try {
    while (fPos <= fSize) {
      const char c = fData[fPos - 1];
      if (IsBlank(c)) {
        ++fPos;
      } else if (c == '(') {
        if (states.back() != csNeedLeft && states.back() != csNeedRight)
          RaiseError("Rule compiler error: Unexpected bracket at %d", {static_cast<int64_t>(fPos)});
        // The parent's state stays on the stack beneath the new csNeedLeft; the closing bracket
        // therefore pops twice, first its own state and then the parent's.
        open.push_back(std::make_unique<TSubRule>(current));
        current = open.back().get();
        states.push_back(csNeedLeft);
        ++fPos;
      } else if (c == ')') {
        if (!current->fParent)
          RaiseError("Rule compiler error: Bracket mismatch at %d", {static_cast<int64_t>(fPos)});
        const TRuleCompilerStatus state = pop();
        // A bracket with a single operand, as in "(5)", becomes an AND without a right side.
        if (state == csNeedOp) {
          current->fOpCode = roAnd;
          current->fRight = nullptr;
        } else if (state != csDone) {
          RaiseError("Rule compiler error: Evaluation not completed at %d", {static_cast<int64_t>(fPos)});
        }
        TRule* parent = current->fParent;
        // Ownership leaves the open list here, while current still points at the node until it is
        // set to the parent.
        std::unique_ptr<TRule> sub = std::move(open.back());
        open.pop_back();
        const TRuleCompilerStatus parentState = pop();
        if (parentState == csNeedLeft) {
          parent->SetLeft(std::move(sub));
          states.push_back(csNeedOp);
        } else if (parentState == csNeedRight) {
          parent->SetRight(std::move(sub));
          states.push_back(csDone);
        } else {
          RaiseError("Rule compiler error: Evaluation not completed at %d", {static_cast<int64_t>(fPos)});
        }
        current = parent;
        ++fPos;
      } else if (c == '!') {
        // Negates the operand that follows: an expression or a bracket.
        if (states.back() == csNeedLeft)
          current->fNegLeft = !current->fNegLeft;
        else if (states.back() == csNeedRight)
          current->fNegRight = !current->fNegRight;
        else
          RaiseError("Rule compiler error: Unexpected negation at %d", {static_cast<int64_t>(fPos)});
        // The state stays as it was, so the operand is still due, and a second "!" flips the flag
        // back.
        ++fPos;
      } else {
        switch (pop()) {
          case csNeedLeft:
            current->SetLeft(ReadOperand());
            states.push_back(csNeedOp);
            break;
          case csNeedOp:
            current->SetOperation(ReadWord());
            states.push_back(csNeedRight);
            break;
          case csNeedRight:
            current->SetRight(ReadOperand());
            states.push_back(csDone);
            break;
          case csDone:
            RaiseError("Rule compiler error: Expression error");
        }
      }
    }
    // A current node other than the top one means that a bracket was left open.
    if (current != top.get())
      RaiseError("Rule compiler error: Bracket imbalance");
    // A lone "5" ends in csNeedOp and is accepted, while a blank text is still in csNeedLeft and
    // is refused.
    const TRuleCompilerStatus state = pop();
    if (state == csNeedOp) {
      top->fOpCode = roAnd;
      top->fRight = nullptr;
    } else if (state != csDone) {
      RaiseError("Rule compiler error: Incomplete expression");
    }
  } catch (const ERuleException& e) {
    // Errors of the rule classes are raised again as this compiler's own exception, so callers
    // have one type to catch.
    RaiseError("Rule exception: %s", {e.Message()});
  }
  return top;
}

} // namespace qv
