#pragma once
// Metric expressions: a glyph's side bearings and advances given as small
// expressions (=A, =H*2, +=10, =max(n, o), =lsb("O")-5). Numbers, + - * /,
// parentheses and min, max, abs, round are evaluated here; every name and
// every other function call goes to the owner's callback.
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fontengine {

enum TExpressionDestination : uint8_t { edLSB, edRSB, edAW, edTSB, edBSB, edAH };

enum TExpressionTokenType : uint8_t {
  etUnknown, etEOS, etSpace, etComma, etNumber, etCallback, etPlus, etMinus, etMultiply, etDivide, etMin, etMax,
  etAbs, etRound, etLeftParenthesis, etRightParenthesis
};

class TBasicExpression;

// Answers a name (function name empty, one parameter) or a function call
// (its name and its arguments) with a value and whether it succeeded.
using TBasicExpressionCallback =
    std::function<void(TBasicExpression& aExpression, TExpressionDestination aDestination, double& aValue,
                       bool& aSuccess, const std::vector<std::string>& aParameters, const std::string& aFunction)>;

class TBasicExpression : public TObjectEx {
public:
  TBasicExpression(TExpressionDestination aDestination, TBasicExpressionCallback aCallback);

  // True when the whole text parsed without failure; the result, rounded
  // (halves to even), is then in Value().
  bool Process(std::string_view aText);
  int32_t Value() const { return fValue; }
  TExpressionDestination Destination() const { return fDestination; }

private:
  void NextToken();
  bool ReadName();
  bool ReadArguments();
  double Expression();
  double Term();
  double Factor();
  double CallBack();
  bool Expect(TExpressionTokenType aType);

  TExpressionDestination fDestination;
  TBasicExpressionCallback fCallback;
  std::u32string fInput;
  bool fFailed = false;
  int32_t fValue = 0;
  std::string fFunction;
  std::vector<std::string> fParameters;
  TExpressionTokenType fTokenType = etUnknown;
  size_t fNextCharPos = 0;
  size_t fTokenStart = 0;
  double fNumber = 0;
};

} // namespace qv::fontengine
