/*
 * Checks two ways to get a model snapshot: a downloader that looks in the local hub cache before
 * it turns to a remote, and a bridge that turns a repository id into a request to a hub client.
 * The downloader tests work on files under a temporary home, with a scripted remote that keeps a
 * list of its calls and can be told to fail. The answer and that list together show which source
 * served the request. The bridge tests need no cache, since their client just notes its arguments.
 */
#include "klovi/summarize_local/local_first_hub_downloader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hub_cache_fixture.h"

namespace klovi::summarize {
namespace {

using ::testing::ElementsAre;
using testing::GgufModelSpec;

constexpr const char* kModel = "owner/model";

class LocalFirstHubDownloaderTest : public ::testing::Test {
 protected:
  // Fields are built in the order they are declared, so home_ must stay above remote_, which is
  // given it here.
  LocalFirstHubDownloaderTest()
      : remote_(std::make_shared<testing::ScriptedRemote>(home_, GgufModelSpec{})) {}

  testing::TempHome home_;
  std::shared_ptr<testing::ScriptedRemote> remote_;
};

TEST_F(LocalFirstHubDownloaderTest, CompleteLocalSnapshotIsUsedWithoutTheRemote) {
  const std::string snapshot = home_.installModel(kModel, GgufModelSpec{});
  // With the remote set to fail, a success can only have come from the disk.
  remote_->failWith("network is down");
  bool progressed = false;
  LocalFirstHubDownloader downloader(remote_, platform::FileSystem::posix(), home_.hubRoot());
  auto folder = downloader.fetchSnapshot(kModel, std::nullopt, {"*.gguf"}, false,
                                         [&](double) { progressed = true; });
  ASSERT_TRUE(folder.has_value()) << folder.error().message();
  EXPECT_EQ(*folder, snapshot);
  EXPECT_TRUE(remote_->calls().empty());
  EXPECT_FALSE(progressed);
}

TEST_F(LocalFirstHubDownloaderTest, LatestAlwaysAsksTheRemote) {
  home_.installModel(kModel, GgufModelSpec{});
  remote_->failWith("network is down");
  LocalFirstHubDownloader downloader(remote_, platform::FileSystem::posix(), home_.hubRoot());
  // The fourth argument asks for the latest state. The complete snapshot on disk is then no
  // substitute, even when the remote fails.
  auto folder = downloader.fetchSnapshot(kModel, std::nullopt, {"*.gguf"}, true, {});
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().kind(), LLMRunnerError::Kind::download);
  auto calls = remote_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].revision, std::nullopt);  // passed on unchanged
  EXPECT_TRUE(calls[0].latest);
}

TEST_F(LocalFirstHubDownloaderTest, MissingSnapshotIsFetchedUnderTheStagingTracker) {
  std::vector<std::string> tracked;
  LocalFirstHubDownloader downloader(
      remote_, platform::FileSystem::posix(), home_.hubRoot(),
      [&](const std::string& repoFolder, const LocalFirstHubDownloader::Operation& operation) {
        // The tracker gets the work as a callable and has to run it and return its result;
        // otherwise nothing would be fetched.
        tracked.push_back(repoFolder);
        return operation();
      });
  auto folder = downloader.fetchSnapshot(kModel, std::string("main"), {"*.gguf"}, false, {});
  ASSERT_TRUE(folder.has_value()) << folder.error().message();
  EXPECT_EQ(*folder, home_.snapshotFolder(kModel));
  // The tracked path is the repository's folder, not the snapshot's: "owner/model" becomes
  // "models--owner--model".
  EXPECT_THAT(tracked, ElementsAre(home_.hubRoot() + "/models--owner--model"));
  ASSERT_EQ(remote_->calls().size(), 1u);
  EXPECT_EQ(remote_->calls()[0].revision, "main");
}

// A hub client that records what it was asked.
class RecordingClient final : public HubSnapshotClient {
 public:
  [[nodiscard]] std::expected<std::string, LLMRunnerError> downloadSnapshot(
      std::string_view owner, std::string_view name, std::string_view revision,
      const std::vector<std::string>& patterns,
      const SnapshotDownloader::Progress& progress) const override {
    // Just the first pattern is noted. The list is mutable because the overridden method is const.
    asked.push_back(std::string(owner) + "|" + std::string(name) + "|" + std::string(revision) +
                    "|" + (patterns.empty() ? "" : patterns.front()));
    if (progress) progress(0.5);
    return std::string("/snapshots/x");
  }
  mutable std::vector<std::string> asked;
};

TEST(HubBridgeTest, RepositoryIdIsSplitAtTheFirstSlashBeforeAnyRequest) {
  auto client = std::make_shared<RecordingClient>();
  HubBridge bridge(client);
  // In turn: no slash, an empty owner, an empty name, and nothing at all.
  for (const char* bad : {"no-owner", "/name", "owner/", ""}) {
    auto result = bridge.fetchSnapshot(bad, std::nullopt, {}, false, {});
    ASSERT_FALSE(result.has_value()) << bad;
    EXPECT_EQ(result.error().kind(), LLMRunnerError::Kind::download);
    EXPECT_EQ(result.error().message(), std::string("invalid repository id: ") + bad);
  }
  EXPECT_TRUE(client->asked.empty());

  std::vector<double> progress;
  auto ok = bridge.fetchSnapshot("org/repo/extra", std::nullopt, {"*.gguf"}, true,
                                 [&](double f) { progress.push_back(f); });
  ASSERT_TRUE(ok.has_value());
  // "org/repo/extra" gives owner "org" and name "repo/extra". The absent revision reaches the
  // client as "main".
  EXPECT_THAT(client->asked, ElementsAre("org|repo/extra|main|*.gguf"));
  EXPECT_THAT(progress, ElementsAre(0.5));
}

}  // namespace
}  // namespace klovi::summarize
