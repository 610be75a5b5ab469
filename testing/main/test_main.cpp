// The main of every test program: a child role when the test binary was
// started again as a child (see klovi/testing/child_role.h), else the tests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "klovi/testing/child_role.h"

int main(int argc, char** argv) {
  klovi::testing::runChildRoleIfAsked(argc, argv);
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
