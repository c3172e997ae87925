// Group names in natural order: digit runs by value, case ignored, ties by
// code point.
#include "protocol/tanglewood/groupmanager.h"

#include <gtest/gtest.h>

namespace qv {
namespace {
namespace groupnames_test {

int Sign(int aValue) { return aValue < 0 ? -1 : aValue > 0 ? 1 : 0; }

TEST(CompareGroupNames, NaturalOrderWithoutCaseThenByCodePoint) {
  struct Case {
    const char* left;
    const char* right;
    int order;
  };
  const Case cases[] = {
      {"Group 2", "Group 10", -1},
      {"Group 10", "Group 2", 1},
      {"group 2", "Group 10", -1},
      {"Group 002", "Group 2", -1},  // equal by value: the code points decide
      {"Group 2a", "Group 2B", -1},  // case ignored
      {"Serif", "serif", -1},        // equal without case: upper case first
      {"serif", "Serif", 1},
      {"Serif", "Serif", 0},
      {"", "A", -1},
      {"A", "A1", -1},
      {"Étude 9", "étude 12", -1},   // beyond ASCII
      {"Ölig", "ölig", -1},
      {"99999999999999999999", "100000000000000000000", -1},  // longer than any integer
  };
  for (const Case& c : cases)
    EXPECT_EQ(Sign(CompareGroupNames(c.left, c.right)), c.order) << c.left << " vs " << c.right;
}

} // namespace groupnames_test
} // namespace
} // namespace qv
