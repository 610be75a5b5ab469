/*
 * Runs the hub client against a loopback HTTP server and real temporary folders, covering the
 * cache layout, refused names, and downloads that break off. The server can be told to cut, stall
 * or ignore ranges, and it logs the range of each file request. Tests compare that log with the
 * blob, staging file and links on disk to see whether a download was resumed, restarted or
 * skipped.
 */
#include "klovi/model_hub/model_hub_client.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "klovi/model_hub/hub_snapshot_resolver.h"
#include "klovi/model_hub/staging_sweep.h"
#include "klovi/platform/http_client.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/loopback_hub.h"
#include "staging_fixture.h"

namespace klovi::engine {
namespace {

using klovi::testing::readFile;

constexpr const char* kCommit = "89abcdef0123456789abcdef0123456789abcdef";

class ModelHubClientTest : public ::testing::Test {
 protected:
  ModelHubClientTest() {
    // Begins with the GGUF magic because isComplete() checks it. The digits that follow vary, so
    // bytes joined at a wrong offset would not compare equal.
    content_ = "GGUF";
    for (int i = 0; content_.size() < 300000; ++i) content_ += std::to_string(i * 7919 % 1000);
    hub_.add("org/llm", {kCommit, {{"model.gguf", {content_, "5eed0f"}}}, {}});
  }

  // Every call builds a new client, so a resumed download can rely only on what the previous one
  // left on disk.
  ModelHubClient client(double stallSeconds = 30) {
    HubClientOptions options;
    options.endpoint = hub_.endpoint();
    options.hubRoot = f_.hubRoot();
    options.stagingDirectory = f_.userTemp();
    options.limits.idleSeconds = stallSeconds;
    options.limits.connectSeconds = 10;
    return ModelHubClient(*http_, fs_, options);
  }
  std::string blob() const { return f_.repo("models--org--llm") + "/blobs/5eed0f"; }
  // The name carries the blob's id, which is how a later call finds the partial file that belongs
  // to it.
  std::string staging() const { return f_.userTemp() + "/CFNetworkDownload_5eed0f.tmp"; }
  std::vector<std::string> stagingNames() {
    std::vector<std::string> names;
    for (const auto& [path, facts] : ModelDownloadStaging::stagingFiles(fs_, f_.userTemp())) {
      names.push_back(path);
    }
    return names;
  }

  // Real files and real HTTP over loopback, as a download meets them.
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  platform::Clock& clock_ = platform::Clock::real();
  testing::StagingFolders f_;
  klovi::testing::LoopbackHub hub_;
  std::unique_ptr<platform::HttpClient> http_ = platform::makeHttpClient(platform::Clock::real());
  std::string content_;
};

TEST_F(ModelHubClientTest, DownloadsIntoTheCacheLayout) {
  auto path = client().downloadFile("org/llm", "model.gguf");
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(*path, f_.repo("models--org--llm") + "/snapshots/" + kCommit + "/model.gguf");
  EXPECT_EQ(readFile(*path), content_);
  // The snapshot entry is a link; the bytes live in the blob.
  EXPECT_TRUE(std::filesystem::is_symlink(*path));
  EXPECT_EQ(readFile(blob()), content_);
  EXPECT_EQ(readFile(f_.repo("models--org--llm") + "/refs/main"), kCommit);
  EXPECT_TRUE(stagingNames().empty());
  EXPECT_TRUE(HubSnapshotResolver::isComplete(fs_, clock_, "org/llm", f_.hubRoot()));

  // A second call finds the blob whole and fetches nothing.
  ASSERT_TRUE(client().downloadFile("org/llm", "model.gguf"));
  // Still one entry after two calls, so the second one requested no file.
  EXPECT_EQ(hub_.rangesSeen().size(), 1u);
}

TEST_F(ModelHubClientTest, MissingFileIsNotFoundAndLeavesNothing) {
  auto path = client().downloadFile("org/llm", "absent.gguf");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().kind, HubError::Kind::kNotFound);
  EXPECT_EQ(path.error().status, 404);
  EXPECT_TRUE(stagingNames().empty());
}

TEST_F(ModelHubClientTest, RefusesNamesThatLeaveTheCache) {
  for (auto [repo, file, revision] :
       {std::tuple{"../etc", "model.gguf", "main"}, std::tuple{"org/llm", "../x", "main"},
        std::tuple{"org/llm", "/abs", "main"}, std::tuple{"org/llm", "model.gguf", "../../x"},
        std::tuple{"a/b/c", "model.gguf", "main"}}) {
    auto path = client().downloadFile(repo, file, revision);
    ASSERT_FALSE(path) << repo << " " << file << " " << revision;
    EXPECT_EQ(path.error().kind, HubError::Kind::kInvalidArgument);
  }
  // Names are checked before any request goes out: the server saw no file request for the five
  // refusals.
  EXPECT_TRUE(hub_.rangesSeen().empty());
}

TEST_F(ModelHubClientTest, CutConnectionLeavesStagingThatTheNextCallResumes) {
  hub_.cutAfter(100000);
  auto first = client().downloadFile("org/llm", "model.gguf");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, HubError::Kind::kInterrupted);
  // The blob must not appear until it is whole; the part received stays under the staging name.
  EXPECT_FALSE(std::filesystem::exists(blob()));
  EXPECT_EQ(stagingNames(), std::vector<std::string>{staging()});
  EXPECT_EQ(std::filesystem::file_size(staging()), 100000u);
  EXPECT_FALSE(HubSnapshotResolver::isComplete(fs_, clock_, "org/llm", f_.hubRoot()));

  hub_.cutAfter(std::nullopt);
  auto second = client().downloadFile("org/llm", "model.gguf");
  ASSERT_TRUE(second) << second.error().message;
  // The first request has no range. The second starts at byte 100000, exactly the size of the
  // staging file, so no byte is fetched twice or skipped.
  EXPECT_EQ(hub_.rangesSeen(), (std::vector<std::string>{"", "bytes=100000-"}));
  EXPECT_EQ(readFile(blob()), content_);
  EXPECT_TRUE(stagingNames().empty());
}

TEST_F(ModelHubClientTest, ServerWithoutRangesStartsOver) {
  hub_.cutAfter(50000);
  ASSERT_FALSE(client().downloadFile("org/llm", "model.gguf"));
  hub_.cutAfter(std::nullopt);
  // The server now answers with the whole file. The 50000 staged bytes must be discarded, since
  // appending to them would give about 350000 bytes instead of 300000.
  hub_.honourRanges(false);
  auto path = client().downloadFile("org/llm", "model.gguf");
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(readFile(blob()), content_);
}

TEST_F(ModelHubClientTest, StalledServerFailsByTheStallDeadlineAndTheNextCallResumes) {
  hub_.stallAfter(1000);
  // The short idle limit makes the stall end the call after 0.3 seconds instead of 30.
  auto path = client(0.3).downloadFile("org/llm", "model.gguf");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().kind, HubError::Kind::kTimedOut);
  EXPECT_FALSE(std::filesystem::exists(blob()));
  EXPECT_EQ(std::filesystem::file_size(staging()), 1000u);

  // What arrived before the stall is kept whole and picked up from there.
  hub_.stallAfter(std::nullopt);
  auto resumed = client().downloadFile("org/llm", "model.gguf");
  ASSERT_TRUE(resumed) << resumed.error().message;
  // A time-out is resumed just like a cut: 1000 bytes were staged, so the next request starts at
  // byte 1000.
  EXPECT_EQ(hub_.rangesSeen(), (std::vector<std::string>{"", "bytes=1000-"}));
  EXPECT_EQ(readFile(blob()), content_);
}

TEST_F(ModelHubClientTest, PlainDestinationIsReplacedOnlyWhenWhole) {
  std::string destination = f_.root() + "/models/org/llm/openai_whisper-x/ggml-model.bin";
  std::filesystem::create_directories(std::filesystem::path(destination).parent_path());
  klovi::testing::writeFile(destination, "older model");
  hub_.cutAfter(1000);
  auto cut = client().downloadFileTo("org/llm", "model.gguf", "main", destination);
  ASSERT_FALSE(cut);
  // The older model must survive a failed download, so new bytes can't be written straight into
  // the destination.
  EXPECT_EQ(readFile(destination), "older model");
  hub_.cutAfter(std::nullopt);
  auto whole = client().downloadFileTo("org/llm", "model.gguf", "main", destination);
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(readFile(destination), content_);
  EXPECT_TRUE(stagingNames().empty());
  // With a plain destination no snapshot folder is made in the cache.
  EXPECT_FALSE(std::filesystem::exists(f_.repo("models--org--llm") + "/snapshots"));
}

TEST_F(ModelHubClientTest, ClosedPortIsAConnectionError) {
  // Built by hand because client() always points at the loopback server. The test relies on
  // nothing listening on port 1.
  HubClientOptions options;
  options.endpoint = "http://127.0.0.1:1";
  options.hubRoot = f_.hubRoot();
  options.stagingDirectory = f_.userTemp();
  auto path = ModelHubClient(*http_, fs_, options).downloadFile("org/llm", "model.gguf");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().kind, HubError::Kind::kConnection);
}

}  // namespace
}  // namespace klovi::engine
