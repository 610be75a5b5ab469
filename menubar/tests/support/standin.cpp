#include "support/standin.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace klovi::menubar::testing {

klovi::testing::ChildProcess Standin::start(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::filesystem::copy_file(KLOVI_MENUBAR_TEST_STANDIN, path,
                             std::filesystem::copy_options::overwrite_existing);
  return klovi::testing::ChildProcess(
      {path}, klovi::testing::ChildOptions{.in = klovi::testing::Stdio::discard()});
}

Standin::Standin(const std::string& path) : process_(start(path)) {
  EXPECT_EQ(process_.readLine(), "ready\n") << path;
}

}  // namespace klovi::menubar::testing
