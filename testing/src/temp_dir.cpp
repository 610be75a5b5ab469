#include "klovi/testing/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "klovi/testing/leftover_reaper.h"

namespace klovi::testing {

TempDir::TempDir() {
  std::string pattern = ::testing::TempDir();
  if (pattern.empty() || pattern.back() != '/') pattern += '/';
  // The test's mark in the name lets its reaper find the folder once the
  // test is gone without removing it (see leftover_reaper.h).
  const std::string mark = ownerMark();
  pattern += mark.empty() ? "klovi-test-XXXXXX" : "klovi-test-" + mark + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed for " << pattern;
  }
  path_ = pattern;
}

TempDir::~TempDir() { removeTree(path_); }

}  // namespace klovi::testing
