// Metric expressions.
#include "fontengine/base/expressions.h"

#include <gtest/gtest.h>

namespace {
namespace expressions_test {

using namespace qv::fontengine;

// Runs metric expressions through TBasicExpression and checks both the success flag and the
// integer result. Names and function calls in an expression go to a callback, for which Evaluator
// supplies fixed answers while recording each request as a Call. The first test walks a table of
// texts, and the second inspects the recorded calls to see how arguments were split and unquoted.
struct Call {
  std::string function;
  std::vector<std::string> parameters;
};

// self() answers 40, every other call 10 (or fails for the name "fail").
struct Evaluator {
  // Declared before expression because the callback appends to it. The callback captures this, so
  // an Evaluator must stay where it was built.
  std::vector<Call> calls;
  TBasicExpression expression{edLSB, [this](TBasicExpression&, TExpressionDestination, double& value,
                                            bool& success, const std::vector<std::string>& parameters,
                                            const std::string& function) {
                                calls.push_back({function, parameters});
                                // The empty test comes first because parameters[0] must not be
                                // read when a call has no arguments.
                                success = parameters.empty() || parameters[0] != "fail";
                                value = function == "self" ? 40 : 10;
                              }};
};

TEST(MetricExpressions, Evaluates) {
  // Halves go to the even neighbour: 7/2 = 3.5 gives 4, but 5/2 = 2.5 gives 2. A leading += or -=
  // works on self(), so "+=5" is 40 + 5 = 45. The value in a failing row is never compared.
  const struct {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"=10", true, 10},        {"10*2+1", true, 21},     {"-(3)", true, -3},       {"=7/2", true, 4},
      {"=5/2", true, 2},        {"=10/0", false, 0},      {"=max(1, 2", false, 0},  {"=1 2", false, 0},
      {"+=5", true, 45},        {"-=5", true, 35},        {"=abs(-3)", true, 3},    {"=round(2.5)", true, 2},
      {"=min(3, 1)", true, 1},  {"=max(3, 1)", true, 3},  {"=2*(3+4)", true, 14},   {"=1.5+1.5", true, 3},
      {"=A*2", true, 20},       {"=\"fail\"", false, 0},  {"=+-2", true, -2},       {"=1.2.3", false, 0},
      {"=min(1 2)", false, 0},  {"=(1", false, 0},        {"=", false, 0},          {"=#", false, 0},
      {"=\"open", false, 0},    {"=lsb(\"O\")-5", true, 5}, {"=f(a, \"b\", )", true, 10},
      {"=f(a b)", false, 0},    {"=f(a", false, 0},
  };
  for (const auto& c : cases) {
    Evaluator e;
    EXPECT_EQ(e.expression.Process(c.text), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(e.expression.Value(), c.value) << c.text;
    }
  }
}

TEST(MetricExpressions, CallbackArguments) {
  Evaluator e;
  ASSERT_TRUE(e.expression.Process("=A"));
  ASSERT_EQ(e.calls.size(), 1u);
  EXPECT_EQ(e.calls[0].function, "");
  EXPECT_EQ(e.calls[0].parameters, std::vector<std::string>{"A"});

  // Calls accumulate across Process, so clearing makes calls[0] belong to the next expression.
  e.calls.clear();
  ASSERT_TRUE(e.expression.Process("=lsb(\"O\")"));
  EXPECT_EQ(e.calls[0].function, "lsb");
  EXPECT_EQ(e.calls[0].parameters, std::vector<std::string>{"O"});

  e.calls.clear();
  ASSERT_TRUE(e.expression.Process("=\"a.sc\"+10"));
  EXPECT_EQ(e.calls[0].parameters, std::vector<std::string>{"a.sc"});
  EXPECT_EQ(e.expression.Value(), 20);

  e.calls.clear();
  // Plain names start with an ASCII letter; others are quoted, arguments take any letter.
  ASSERT_TRUE(e.expression.Process("=max(n, o) + \"\xC3\xA9t\xC3\xA9\" + rsb(\xC3\xA9)"));
  // The arguments n and o are looked up first, then the quoted name and rsb make four; max itself
  // never reaches the callback.
  ASSERT_EQ(e.calls.size(), 4u);
  EXPECT_EQ(e.calls[2].parameters, std::vector<std::string>{"\xC3\xA9t\xC3\xA9"});
  EXPECT_EQ(e.calls[3].parameters, std::vector<std::string>{"\xC3\xA9"});
  EXPECT_FALSE(e.expression.Process("=\xC3\xA9t\xC3\xA9"));

  e.calls.clear();
  ASSERT_TRUE(e.expression.Process("=f(a, b2, c.sc)"));
  EXPECT_EQ(e.calls[0].parameters, (std::vector<std::string>{"a", "b2", "c.sc"}));

  // Without a callback a name cannot be resolved, while plain numbers still evaluate.
  TBasicExpression none(edAW, nullptr);
  EXPECT_FALSE(none.Process("=A"));
  EXPECT_TRUE(none.Process("=3"));
}

} // namespace expressions_test
} // namespace
