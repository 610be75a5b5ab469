// The warm-up's summary-model prefetch through the real model-hub client
// and libcurl, against a loopback server that plays the hub: an unsharded
// and a sharded repository made complete, and the failures a client is
// told apart by.
#include "klovi/engine/warmup_snapshot_fetch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "klovi/model_hub/hub_snapshot_resolver.h"
#include "klovi/platform/http_client.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/loopback_hub.h"
#include "staging_fixture.h"

namespace klovi::engine {
namespace {

// Forty hex digits, the form of a Git commit id, which the served repositories report as their
// commit.
constexpr const char* kCommit = "fedcba9876543210fedcba9876543210fedcba98";
// An id with no GGUF build mapped to it is fetched as the repository it names.
constexpr std::string_view kRepo = "org/safetensors-model";

// Puts the real client and the prefetcher together over temporary folders. HTTP runs on the real
// clock, while the prefetcher gets a manual one.
class WarmupSnapshotFetchTest : public ::testing::Test {
 protected:
  // The repository starts without files; each test serves the ones it needs.
  WarmupSnapshotFetchTest() { hub_.add(std::string(kRepo), {kCommit, {}, {}}); }

  void serve(const std::string& file, std::string content) {
    // Every served file gets its own etag, e1, e2 and so on, so no two of them look like the same
    // content.
    hub_.addFile(std::string(kRepo), file, {std::move(content), "e" + std::to_string(++etags_)});
  }
  void serveTokenizerAndConfig() {
    for (const char* file : {"config.json", "tokenizer.json", "tokenizer_config.json"}) {
      serve(file, std::string("{\"file\":\"") + file + "\"}");
    }
  }
  ModelHubClient client(std::string endpoint) {
    HubClientOptions options;
    options.endpoint = std::move(endpoint);
    // The client stores files under this root, while the prefetcher checks the cache below
    // f_.home(). Both must lead to the same cache, or a fetched snapshot would still count as
    // incomplete.
    options.hubRoot = f_.hubRoot();
    options.stagingDirectory = f_.userTemp();
    options.limits.connectSeconds = 10;
    return ModelHubClient(*http_, platform::FileSystem::posix(), options);
  }
  [[nodiscard]] std::expected<void, WarmupError> prefetch(ModelHubClient& c) {
    // A new prefetcher is made for every call, so a second call can learn that the model is
    // complete from the disk alone.
    HubSummaryModelPrefetcher prefetcher(f_.home(), platform::FileSystem::posix(), clock_,
                                         hubSnapshotFetch(c));
    return prefetcher.prefetch(kRepo);
  }

  testing::StagingFolders f_;
  klovi::testing::LoopbackHub hub_;
  std::unique_ptr<platform::HttpClient> http_ = platform::makeHttpClient(platform::Clock::real());
  platform::ManualClock clock_;
  int etags_ = 0;
};

TEST_F(WarmupSnapshotFetchTest, UnshardedModelBecomesComplete) {
  serveTokenizerAndConfig();
  serve("model.safetensors", std::string(4096, 'w'));
  ModelHubClient c = client(hub_.endpoint());
  auto done = prefetch(c);
  ASSERT_TRUE(done.has_value()) << done.error().description;
  EXPECT_TRUE(
      HubSnapshotResolver::isComplete(platform::FileSystem::posix(), clock_, kRepo, f_.hubRoot()));
  const std::size_t gets = hub_.rangesSeen().size();
  // One download for each file: the three small JSON files and the weights.
  EXPECT_EQ(gets, 4u);
  // Complete now: a second prefetch downloads nothing.
  ASSERT_TRUE(prefetch(c).has_value());
  EXPECT_EQ(hub_.rangesSeen().size(), gets);
}

TEST_F(WarmupSnapshotFetchTest, ShardedModelFetchesEveryShardItsIndexNames) {
  serveTokenizerAndConfig();
  // The index maps three weights to two shards and names the first shard twice. It must still be
  // downloaded once, so the count below is 3 JSON files + 1 index + 2 shards = 6.
  serve("model.safetensors.index.json",
        "{\"metadata\":{},\"weight_map\":{\"a\":\"model-00001-of-00002.safetensors\","
        "\"b\":\"model-00002-of-00002.safetensors\",\"c\":\"model-00001-of-00002.safetensors\"}}");
  serve("model-00001-of-00002.safetensors", "one");
  serve("model-00002-of-00002.safetensors", "two");
  ModelHubClient c = client(hub_.endpoint());
  auto done = prefetch(c);
  ASSERT_TRUE(done.has_value()) << done.error().description;
  EXPECT_TRUE(
      HubSnapshotResolver::isComplete(platform::FileSystem::posix(), clock_, kRepo, f_.hubRoot()));
  EXPECT_EQ(hub_.rangesSeen().size(), 6u);
}

TEST_F(WarmupSnapshotFetchTest, OnDeviceIdIsFetchedAsItsOneGgufFile) {
  // The repository offers two builds with equal bytes but different etags. The count of one
  // further down shows that the Q8_0 file was not fetched along with the other.
  const std::string gguf = "GGUF" + std::string(4096, 'g');
  hub_.add("bartowski/Llama-3.2-3B-Instruct-GGUF",
           {kCommit,
            {{"Llama-3.2-3B-Instruct-Q4_K_M.gguf", {gguf, "q4"}},
             {"Llama-3.2-3B-Instruct-Q8_0.gguf", {gguf, "q8"}}},
            {}});
  ModelHubClient c = client(hub_.endpoint());
  HubSummaryModelPrefetcher prefetcher(f_.home(), platform::FileSystem::posix(), clock_,
                                       hubSnapshotFetch(c));
  auto done = prefetcher.prefetch(HubSummaryModelPrefetcher::kDefaultModelId);
  ASSERT_TRUE(done.has_value()) << done.error().description;
  EXPECT_EQ(hub_.rangesSeen().size(), 1u) << "the Q4_K_M file only";
  EXPECT_TRUE(HubSnapshotResolver::isComplete(
      platform::FileSystem::posix(), clock_, "bartowski/Llama-3.2-3B-Instruct-GGUF", f_.hubRoot()));
  // The requested id must not get a cache folder of its own; the files belong to the repository
  // they came from.
  EXPECT_FALSE(std::filesystem::exists(HubSnapshotResolver::repoDirectory(
      HubSummaryModelPrefetcher::kDefaultModelId, f_.hubRoot())));
}

TEST_F(WarmupSnapshotFetchTest, FailuresCarryTheWordsOfTheirClass) {
  serve("config.json", "{}");  // the tokenizer files are missing
  ModelHubClient missing = client(hub_.endpoint());
  auto notFound = prefetch(missing);
  ASSERT_FALSE(notFound.has_value());
  EXPECT_EQ(notFound.error().kind, WarmupError::Kind::kSummaryModel);
  // A prefix check, so whatever detail follows the status is left open. config.json is served,
  // which is why the first missing file to be named is tokenizer.json.
  EXPECT_EQ(notFound.error().description.rfind(
                "could not download tokenizer.json of org/safetensors-model: not found (404)", 0),
            0u)
      << notFound.error().description;
  // The class is worked out from the description text, so rewording a message can change the
  // class.
  EXPECT_EQ(warmupErrorClass(notFound.error().description), "not_found");

  // Nothing listens on port 1 of the loopback address.
  ModelHubClient unreachable = client("http://127.0.0.1:1");
  auto offline = prefetch(unreachable);
  ASSERT_FALSE(offline.has_value());
  // The connection error's exact words are not compared, just the class they lead to.
  EXPECT_EQ(warmupErrorClass(offline.error().description), "connection")
      << offline.error().description;
  EXPECT_FALSE(
      HubSnapshotResolver::isComplete(platform::FileSystem::posix(), clock_, kRepo, f_.hubRoot()));
}

// No hub here: a hub that never accepted a connection can miss its stop.
TEST(WarmupLazyFetchTest, ClientThatCannotBeMadeFailsTheFetch) {
  // The factory stands in for making a client. Its error must come back from the fetch unchanged,
  // with no download tried.
  auto fetch = lazyHubSnapshotFetch([]() -> std::expected<ModelHubClient*, WarmupError> {
    return std::unexpected(WarmupError::summaryModel("no staging folder"));
  });
  auto done = fetch(kRepo);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().description, "no staging folder");
}

}  // namespace
}  // namespace klovi::engine
