// The sweep-model-staging verb run as the real program: its one JSON line,
// its log lines on standard error and its status.
#include <gtest/gtest.h>

#include <filesystem>

#include "klovi/model_hub/staging_ledger.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "staging_fixture.h"

namespace klovi::engine {
namespace {

using klovi::testing::ProcessResult;
using klovi::testing::writeFile;

// Runs the verb against folders that belong to the test: home, state and temporary directory all
// come from f_, so a sweep cannot reach the downloads of the person running it.
class SweepModelStagingVerbTest : public ::testing::Test {
 protected:
  ProcessResult sweep(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {KLOVI_ENGINE_BINARY, "sweep-model-staging"};
    args.insert(args.end(), extra.begin(), extra.end());
    return klovi::testing::runProcess(args, "",
                                      {"HOME=" + f_.home(), "KLOVI_STATE_DIR=" + f_.state(),
                                       "TMPDIR=" + f_.tmpBase(), "PATH=/usr/bin:/bin"});
  }
  testing::StagingFolders f_;
};

TEST_F(SweepModelStagingVerbTest, NothingLeftOverPrintsZerosAndIgnoresOperands) {
  // Just written, so it may belong to a download still under way; it has to survive the sweep.
  writeFile(f_.staging("young"), "downloading");
  ProcessResult r = sweep({"extra"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"freed_bytes\":0,\"removed\":0}\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(std::filesystem::exists(f_.staging("young")));
}

TEST_F(SweepModelStagingVerbTest, RemovesOldLeftoverAndPrunesTheLedger) {
  std::string path = f_.staging("left");
  writeFile(path, "model bytes");
  // The blob has the same bytes and takes its time from the leftover's birth time, so the leftover
  // must exist first. The log line names this blob as the match.
  f_.blob("0a1b", "model bytes", testing::birthTime(path));
  // Seven hours, or 25,200 seconds, back; a fresh file would be kept, as the test above shows.
  testing::setModified(path, testing::nowSeconds() - 7 * 3600);
  // The second value is the file's size: "model bytes" is 11 characters long, the number
  // freed_bytes reports.
  ModelDownloadStaging::append({path, 11, 99, 1e9}, f_.ledger(), platform::FileSystem::posix());

  ProcessResult r = sweep();

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"freed_bytes\":11,\"removed\":1}\n");
  EXPECT_EQ(r.err, "[model-staging] removed " + path +
                       " (11 bytes, byte-identical to 0a1b)\n"
                       "[model-staging] freed 11 bytes (1 leftover model-download file)\n");
  EXPECT_FALSE(std::filesystem::exists(path));
  // Only the duplicate goes; the cached blob stays.
  EXPECT_TRUE(std::filesystem::exists(f_.repo() + "/blobs/0a1b"));
  EXPECT_TRUE(
      ModelDownloadStaging::readRecords(f_.ledger(), platform::FileSystem::posix()).empty());
}

}  // namespace
}  // namespace klovi::engine
