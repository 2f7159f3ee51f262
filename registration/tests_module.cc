// The entry of a module of tests that a load driver (load_driver.h) loads after the
// library.
#include <gtest/gtest.h>

extern "C" __attribute__((visibility("default"))) int dcbstateRunTests(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
