#include "testing/temp_root.h"

#include <gtest/gtest.h>

// Every test process runs under its own machine root.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qv::testing::TempRoot root;
  return RUN_ALL_TESTS();
}
