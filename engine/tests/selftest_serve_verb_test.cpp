// `klovi-engine --selftest-serve` run as a real child process: every check
// passes and the tally closes the output.
#include <gtest/gtest.h>

#include <filesystem>

#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::engine {
namespace {

TEST(SelftestServeVerbTest, AllSevenChecksPass) {
  klovi::testing::TempDir dir;
  klovi::testing::ProcessResult r = klovi::testing::runProcess(
      {KLOVI_ENGINE_BINARY, "--selftest-serve"}, "",
      {"HOME=" + dir.path(), "TMPDIR=" + dir.path(), "PATH=/usr/bin:/bin"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "ok   - serve two jobs then max-jobs\n"
            "ok   - serve result 1 ok\n"
            "ok   - serve result 2 ok\n"
            "ok   - serve exit line\n"
            "ok   - serve transcript written\n"
            "ok   - serve request grammar\n"
            "ok   - serve bad request refused\n"
            "7/7 passed\n");
  // The scratch folder is gone.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace klovi::engine
