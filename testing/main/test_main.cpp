// The main of every test program: a child role when the test binary was
// started again as a child (see klovi/testing/child_role.h), else the tests,
// watched by a reaper that ends what they leave behind (leftover_reaper.h).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "klovi/testing/child_role.h"
#include "klovi/testing/leftover_reaper.h"

int main(int argc, char** argv) {
  klovi::testing::runChildRoleIfAsked(argc, argv);
  // Before the first thread: the reaper is forked from this one.
  klovi::testing::watchThisTest();
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
