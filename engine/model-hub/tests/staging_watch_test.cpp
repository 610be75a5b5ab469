#include "klovi/model_hub/staging_watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <expected>
#include <filesystem>
#include <mutex>

#include "klovi/model_hub/model_hub_client.h"
#include "klovi/platform/http_client.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/loopback_hub.h"
#include "staging_fixture.h"

namespace klovi::engine {
namespace {

namespace staging = ModelDownloadStaging;
using klovi::testing::writeFile;
using testing::birthTime;

TEST(StagingWatchIntervalTest, Clamps) {
  EXPECT_EQ(staging::watchPollInterval(0), 0.05);
  EXPECT_EQ(staging::watchPollInterval(0.05), 0.05);
  EXPECT_EQ(staging::watchPollInterval(-1), 0.05);
  EXPECT_EQ(staging::watchPollInterval(std::numeric_limits<double>::infinity()), 3);
  EXPECT_EQ(staging::watchPollInterval(std::nan("")), 3);
  EXPECT_EQ(staging::watchPollInterval(7200), 3600);
  EXPECT_EQ(staging::watchPollInterval(3), 3);
}

class StagingWatchTest : public ::testing::Test {
 protected:
  // An hour between looks: within a test only a real file event makes the
  // watcher look.
  staging::WatchOptions options() {
    staging::WatchOptions o;
    o.pollInterval = 3600;
    o.log = [this](std::string_view line) { log_.emplace_back(line); };
    o.onRecorded = [this](const staging::Record&) {
      std::lock_guard lock(mu_);
      ++recorded_;
      cv_.notify_all();
    };
    return o;
  }
  // Blocks until the watcher has made `count` records (a stuck watcher
  // fails the test after a minute rather than hanging it).
  bool waitForRecords(int count) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::minutes(1), [&] { return recorded_ >= count; });
  }
  template <typename Operation>
  auto watched(Operation&& operation) {
    return staging::watchDownload(f_.repo(), options(), std::forward<Operation>(operation), fs_,
                                  f_.env, clock_);
  }
  std::vector<staging::Record> ledger() { return staging::readRecords(f_.ledger(), fs_); }
  // The staging file comes into sight whole: written under a name that is
  // not a staging name, then renamed, as a watcher may look at any moment.
  void appear(const std::string& path, std::string_view bytes) {
    writeFile(path + ".part", bytes);
    std::filesystem::rename(path + ".part", path);
  }

  // Real files and the real clock: the watch compares the files' birth
  // times with the download's start.
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  platform::Clock& clock_ = platform::Clock::real();
  testing::StagingFolders f_;
  std::vector<std::string> log_;
  std::mutex mu_;
  std::condition_variable cv_;
  int recorded_ = 0;
};

TEST_F(StagingWatchTest, NewStagingFileIsRecordedWhenItAppears) {
  std::string path = f_.staging("new");
  int answer = watched([&] {
    appear(path, "partial");
    EXPECT_TRUE(waitForRecords(1));
    return 42;
  });
  EXPECT_EQ(answer, 42);
  std::vector<staging::Record> records = ledger();
  ASSERT_EQ(records.size(), 1u);  // the release step does not record it twice
  EXPECT_EQ(records[0].path, path);
  EXPECT_EQ(records[0].bytes, 7);
  EXPECT_EQ(records[0].pid, ::getpid());
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(log_.empty());
}

TEST_F(StagingWatchTest, StagingFileFromBeforeIsNeitherRecordedNorRemoved) {
  std::string old = f_.staging("old");
  writeFile(old, "same bytes");
  watched([&] {
    f_.blob("b", "same bytes", birthTime(old));
    return 0;
  });
  EXPECT_TRUE(std::filesystem::exists(old));
  EXPECT_TRUE(ledger().empty());
}

TEST_F(StagingWatchTest, CopyOfABlobStoredByTheDownloadIsReleased) {
  std::string path = f_.staging("copy");
  watched([&] {
    writeFile(path, "model!");
    EXPECT_TRUE(waitForRecords(1));
    f_.blob("etag1", "model!", birthTime(path));
    return 0;
  });
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::exists(f_.repo() + "/blobs/etag1"));
  EXPECT_TRUE(ledger().empty());
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "[model-staging] removed " + path + " (6 bytes, byte-identical to etag1)",
                      "[model-staging] released 1 staging file, 6 bytes not left in the temp "
                      "directory"}));
}

// The failure a download hands back, passed through the watch untouched.
struct DownloadFailed {
  std::string message;
};

TEST_F(StagingWatchTest, CopyOfABlobFromBeforeTheDownloadIsKeptAndRecorded) {
  std::string blob = f_.blob("older", "content");
  std::string path = f_.staging("late");
  auto result = watched([&] {
    testing::writeFileBornAfter(path, "content", birthTime(blob));
    return std::expected<int, DownloadFailed>(std::unexpected(DownloadFailed{"download failed"}));
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "download failed");
  EXPECT_TRUE(std::filesystem::exists(path));
  std::vector<staging::Record> records = ledger();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].path, path);
}

TEST_F(StagingWatchTest, WatcherStopsAtSixtyFourAndReleaseRecordsTheRest) {
  watched([&] {
    for (int i = 0; i < 70; ++i) writeFile(f_.staging(std::to_string(i)), "x");
    EXPECT_TRUE(waitForRecords(64));
    return 0;
  });
  EXPECT_EQ(recorded_, 64);
  std::vector<staging::Record> records = ledger();
  EXPECT_EQ(records.size(), 70u);
  std::set<std::string> paths;
  for (const auto& r : records) paths.insert(r.path);
  EXPECT_EQ(paths.size(), 70u);
}

TEST_F(StagingWatchTest, WithoutUserTemporaryFolderTheDownloadRunsUnwatched) {
  std::filesystem::remove_all(f_.userTemp());
  int answer = watched([] { return 7; });
  EXPECT_EQ(answer, 7);
  EXPECT_FALSE(std::filesystem::exists(f_.ledger()));
}

// The client's partial download survives a cut connection as a recorded
// staging file; the resumed download moves it into place, and the sweep
// then clears its record and never touches the model.
TEST_F(StagingWatchTest, CutAndResumedDownloadLeavesNoStrayCopies) {
  constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";
  std::string content(200000, 'g');
  klovi::testing::LoopbackHub hub;
  hub.add("org/m", {kCommit, {{"w.gguf", {content, "e7a9"}}}, {}});
  std::unique_ptr<platform::HttpClient> http = platform::makeHttpClient(platform::Clock::real());
  HubClientOptions clientOptions;
  clientOptions.endpoint = hub.endpoint();
  clientOptions.hubRoot = f_.hubRoot();
  clientOptions.stagingDirectory = f_.userTemp();
  ModelHubClient client(*http, fs_, clientOptions);

  hub.cutAfter(50000);
  auto first = watched([&] { return client.downloadFile("org/m", "w.gguf"); });
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, HubError::Kind::kInterrupted);
  std::string partial = client.stagingPath("e7a9");
  std::vector<staging::Record> records = ledger();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].path, partial);

  hub.cutAfter(std::nullopt);
  auto second = watched([&] { return client.downloadFile("org/m", "w.gguf"); });
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_FALSE(std::filesystem::exists(partial));

  staging::Outcome swept = staging::sweep(
      {}, testing::nowSeconds() + staging::kMinimumAge + 60, [](std::string_view) {}, fs_, f_.env);
  EXPECT_EQ(swept.removedCount(), 0u);
  EXPECT_TRUE(ledger().empty());
  EXPECT_EQ(klovi::testing::readFile(*second), content);
  EXPECT_TRUE(staging::stagingFiles(fs_, f_.userTemp()).empty());
}

}  // namespace
}  // namespace klovi::engine
