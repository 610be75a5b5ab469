/*
 * Checks how a cached model snapshot is found from a revision and when it counts as complete,
 * against an in-memory file system and a hand-set clock. The fixture lays out blobs, links and
 * refs; found() looks up the directory, complete() judges the snapshot folder alone, and cached()
 * starts from the repository and also takes running downloads into account.
 */
#include "klovi/model_hub/hub_snapshot_resolver.h"

#include <gtest/gtest.h>

#include <chrono>

#include "klovi/platform/file_util.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/mem_file_system.h"

namespace klovi::engine {
namespace {

constexpr const char* kRepo = "mlx-community/Llama-3.2-3B-Instruct-4bit";
constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";

// The hub cache in memory, at a fixed moment.
class HubSnapshotTest : public ::testing::Test {
 protected:
  std::string root() const { return "/hub"; }
  std::string repoDir() const { return HubSnapshotResolver::repoDirectory(kRepo, root()); }
  std::string snapshot() const { return repoDir() + "/snapshots/" + kCommit; }

  // A failed ASSERT here only leaves the helper and the test goes on. Truncation lets setRef()
  // replace an earlier ref.
  void write(const std::string& path, std::string_view bytes) {
    ASSERT_TRUE(fs_.createDirectories(platform::parentPath(path)));
    auto file = fs_.open(path, {.write = true, .create = true, .truncate = true});
    ASSERT_TRUE(file);
    ASSERT_TRUE((*file)->write(bytes));
  }
  // A snapshot whose files are links into blobs, as the hub client lays it out.
  void add(const std::string& name, std::string_view bytes = "x") {
    // Blobs are numbered from 0 in the order of the add() calls, and removeTree() does not reset
    // the count.
    std::string blob = repoDir() + "/blobs/" + std::to_string(next_++);
    write(blob, bytes);
    ASSERT_TRUE(fs_.createDirectories(snapshot()));
    ASSERT_TRUE(fs_.symlink(blob, snapshot() + "/" + name));
  }
  void addBasics() {
    for (const char* name : {"config.json", "tokenizer.json", "tokenizer_config.json"}) add(name);
  }
  void setRef(const std::string& text) { write(repoDir() + "/refs/main", text); }
  // Uses lstat so that a link is removed as a link instead of being followed to its blob. Children
  // go before their directory, and a missing path is accepted.
  void removeTree(const std::string& path) {
    auto status = fs_.lstat(path);
    if (!status) return;
    if (status->isDirectory()) {
      auto entries = fs_.listDirectory(path);
      ASSERT_TRUE(entries);
      for (const platform::DirEntry& entry : *entries) removeTree(path + "/" + entry.name);
      ASSERT_TRUE(fs_.removeDirectory(path));
    } else {
      ASSERT_TRUE(fs_.unlink(path));
    }
  }
  std::optional<std::string> found(std::string_view revision = "main") {
    return HubSnapshotResolver::snapshotDirectory(fs_, kRepo, revision, root());
  }
  bool complete() { return HubSnapshotResolver::isCompleteSnapshot(fs_, snapshot()); }
  bool cached() { return HubSnapshotResolver::isComplete(fs_, clock_, kRepo, root()); }

  // Must stay above memory_, which takes the clock in its initializer; members are built in the
  // order they are declared.
  platform::ManualClock clock_{platform::fromUnixSeconds(1'700'000'000)};
  platform::MemFileSystem memory_{clock_};
  platform::FileSystem& fs_ = memory_;
  int next_ = 0;
};

TEST_F(HubSnapshotTest, RepositoryFolderName) {
  EXPECT_EQ(HubSnapshotResolver::repoDirectory(kRepo, "/hub"),
            "/hub/models--mlx-community--Llama-3.2-3B-Instruct-4bit");
}

TEST_F(HubSnapshotTest, RefMustHoldACommitHash) {
  addBasics();
  add("model.safetensors");
  // The trailing newline must be ignored.
  setRef(std::string(kCommit) + "\n");
  EXPECT_EQ(found(), snapshot());
  // 39 digits, one short of a commit hash.
  setRef(std::string(kCommit).substr(1));
  EXPECT_EQ(found(), std::nullopt);
  // 40 characters again, but the last is not a hex digit.
  setRef(std::string(kCommit).substr(1) + "g");
  EXPECT_EQ(found(), std::nullopt);
  // A hash as the revision is used without reading refs.
  EXPECT_EQ(found(kCommit), snapshot());
  EXPECT_EQ(found("../../x"), std::nullopt);
}

TEST_F(HubSnapshotTest, SingleFileWeightsPass) {
  addBasics();
  add("model.safetensors");
  EXPECT_TRUE(complete());
}

TEST_F(HubSnapshotTest, ShardsNeedTheirIndex) {
  addBasics();
  add("model-00001-of-00002.safetensors");
  add("model-00002-of-00002.safetensors");
  // Both shards are there, yet without the index nothing says that they are all.
  EXPECT_FALSE(complete());
  add("model.safetensors.index.json",
      R"({"weight_map":{"a":"model-00001-of-00002.safetensors","b":"model-00002-of-00002.safetensors"}})");
  EXPECT_TRUE(complete());
}

// A good single weights file is present in every round, but once an index exists it alone decides,
// so an empty, malformed or unfulfilled one fails the snapshot.
TEST_F(HubSnapshotTest, IndexDecidesAlone) {
  const char* badIndexes[] = {R"({"weight_map":{}})", R"({"weight_map":{"a":1}})",
                              R"({"weight_map":[]})", "not json",
                              R"({"weight_map":{"a":"missing.safetensors"}})"};
  for (const char* index : badIndexes) {
    removeTree(repoDir());
    addBasics();
    add("model.safetensors");
    add("model.safetensors.index.json", index);
    EXPECT_FALSE(complete()) << index;
  }
}

TEST_F(HubSnapshotTest, LinkToMissingBlobFails) {
  addBasics();
  add("model.safetensors");
  // addBasics() used blobs 0 to 2, so the weights are number 3. The link itself stays and now
  // dangles.
  ASSERT_TRUE(fs_.unlink(repoDir() + "/blobs/3"));  // the weights' blob
  EXPECT_FALSE(complete());
  removeTree(repoDir());
  add("model.safetensors");
  add("config.json");
  EXPECT_FALSE(complete());  // no tokenizer files
}

TEST_F(HubSnapshotTest, GgufSnapshotsNeedMagicAndEverySplit) {
  add("llama-q4.gguf", "GGUF....");
  // A GGUF snapshot passes without config or tokenizer files.
  EXPECT_TRUE(complete());
  add("big-00001-of-00002.gguf", "GGUF");
  EXPECT_FALSE(complete());
  add("big-00002-of-00002.gguf", "GGUF");
  EXPECT_TRUE(complete());
  // One file with the wrong first bytes fails the whole snapshot, although the others are whole.
  add("bad.gguf", "GGML");
  EXPECT_FALSE(complete());
}

TEST_F(HubSnapshotTest, RecentIncompleteBlobMeansDownloadInProgress) {
  addBasics();
  add("model.safetensors");
  setRef(kCommit);
  EXPECT_TRUE(cached());
  std::string partial = repoDir() + "/blobs/abc.incomplete";
  write(partial, "part");
  // Changed ten minutes ago, an hour from now, and two hours ago.
  ASSERT_TRUE(fs_.setModified(partial, clock_.now() - std::chrono::minutes(10)));
  EXPECT_FALSE(cached());
  // The lookup ignores the partial blob; only isComplete() reacts to it.
  EXPECT_EQ(found(), snapshot());
  // A time ahead of the clock still counts as recent, at least up to 59 minutes.
  ASSERT_TRUE(fs_.setModified(partial, clock_.now() + std::chrono::minutes(59)));
  EXPECT_FALSE(cached());
  // Two hours without a change means the download was abandoned, so the snapshot counts again.
  ASSERT_TRUE(fs_.setModified(partial, clock_.now() - std::chrono::hours(2)));
  EXPECT_TRUE(cached());
  // The same file is recent again once the clock goes back to its day.
  clock_.setNow(clock_.now() - std::chrono::hours(2));
  EXPECT_FALSE(cached());
}

TEST_F(HubSnapshotTest, NoBlobsFolderIsNoDownload) {
  // Nothing has been added, so the repository folder doesn't exist either; that must read as no
  // download, not as an error.
  EXPECT_FALSE(HubSnapshotResolver::hasActiveDownload(fs_, clock_, repoDir()));
  EXPECT_FALSE(cached());
}

}  // namespace
}  // namespace klovi::engine
