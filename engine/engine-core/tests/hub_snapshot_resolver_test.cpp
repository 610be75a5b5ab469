/*
 * Checks when a model repository in a Hugging Face style cache counts as found and as complete.
 * Each test builds the cache by hand in a temporary folder, with blobs, links to them under one
 * commit's snapshot, and an optional refs/main, and then asks HubSnapshotResolver.
 * isCompleteSnapshot judges one snapshot folder by its files, while isComplete starts from the
 * repository name and also minds downloads in progress.
 */
#include "klovi/engine/hub_snapshot_resolver.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "support/staging_fixture.h"

namespace klovi::engine {
namespace {

using klovi::testing::writeFile;

constexpr const char* kRepo = "mlx-community/Llama-3.2-3B-Instruct-4bit";
// 40 hex digits, the length of a commit hash; the ref tests shorten or alter it to make invalid
// ones.
constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";

class HubSnapshotTest : public ::testing::Test {
 protected:
  std::string root() const { return dir_.path(); }
  std::string repoDir() const { return HubSnapshotResolver::repoDirectory(kRepo, root()); }
  std::string snapshot() const { return repoDir() + "/snapshots/" + kCommit; }

  // A snapshot whose files are links into blobs, as the hub client lays it out.
  void add(const std::string& name, std::string_view bytes = "x") {
    std::filesystem::create_directories(repoDir() + "/blobs");
    std::filesystem::create_directories(snapshot());
    std::string blob = repoDir() + "/blobs/" + std::to_string(next_++);
    writeFile(blob, bytes);
    std::filesystem::create_symlink(blob, snapshot() + "/" + name);
  }
  void addBasics() {
    for (const char* name : {"config.json", "tokenizer.json", "tokenizer_config.json"}) add(name);
  }
  void setRef(const std::string& text) {
    std::filesystem::create_directories(repoDir() + "/refs");
    writeFile(repoDir() + "/refs/main", text);
  }
  std::optional<std::string> found(std::string_view revision = "main") const {
    return HubSnapshotResolver::snapshotDirectory(kRepo, revision, root());
  }

  klovi::testing::TempDir dir_;
  int next_ = 0;
};

TEST_F(HubSnapshotTest, RepositoryFolderName) {
  EXPECT_EQ(HubSnapshotResolver::repoDirectory(kRepo, "/hub"),
            "/hub/models--mlx-community--Llama-3.2-3B-Instruct-4bit");
}

TEST_F(HubSnapshotTest, RefMustHoldACommitHash) {
  addBasics();
  add("model.safetensors");
  setRef(std::string(kCommit) + "\n");
  EXPECT_EQ(found(), snapshot());
  // Dropping the first digit leaves 39, which is too short. The next case adds a "g" to get back
  // to 40 characters, so there only the non-hex letter can be the reason for the refusal.
  setRef(std::string(kCommit).substr(1));
  EXPECT_EQ(found(), std::nullopt);
  setRef(std::string(kCommit).substr(1) + "g");
  EXPECT_EQ(found(), std::nullopt);
  // A hash as the revision is used without reading refs.
  EXPECT_EQ(found(kCommit), snapshot());
  // A revision that would climb out of the refs folder finds nothing.
  EXPECT_EQ(found("../../x"), std::nullopt);
}

TEST_F(HubSnapshotTest, SingleFileWeightsPass) {
  addBasics();
  add("model.safetensors");
  EXPECT_TRUE(HubSnapshotResolver::isCompleteSnapshot(snapshot()));
}

TEST_F(HubSnapshotTest, ShardsNeedTheirIndex) {
  addBasics();
  add("model-00001-of-00002.safetensors");
  add("model-00002-of-00002.safetensors");
  // All the shards are there, but without the index nothing tells which files the weights consist
  // of.
  EXPECT_FALSE(HubSnapshotResolver::isCompleteSnapshot(snapshot()));
  add("model.safetensors.index.json",
      R"({"weight_map":{"a":"model-00001-of-00002.safetensors","b":"model-00002-of-00002.safetensors"}})");
  EXPECT_TRUE(HubSnapshotResolver::isCompleteSnapshot(snapshot()));
}

TEST_F(HubSnapshotTest, IndexDecidesAlone) {
  // An empty map, a value that is not a string, a map of the wrong type, text that is not JSON,
  // and a file that is not in the snapshot.
  const char* badIndexes[] = {R"({"weight_map":{}})", R"({"weight_map":{"a":1}})",
                              R"({"weight_map":[]})", "not json",
                              R"({"weight_map":{"a":"missing.safetensors"}})"};
  for (const char* index : badIndexes) {
    // Starting afresh lets the same names be linked again in each round.
    std::filesystem::remove_all(repoDir());
    addBasics();
    // This file would pass as the only weights, so each refusal below is due to the index.
    add("model.safetensors");
    add("model.safetensors.index.json", index);
    EXPECT_FALSE(HubSnapshotResolver::isCompleteSnapshot(snapshot())) << index;
  }
}

TEST_F(HubSnapshotTest, LinkToMissingBlobFails) {
  addBasics();
  add("model.safetensors");
  // Removes the blob and keeps the link, so the name is still listed in the folder but leads
  // nowhere.
  std::filesystem::remove(std::filesystem::read_symlink(snapshot() + "/model.safetensors"));
  EXPECT_FALSE(HubSnapshotResolver::isCompleteSnapshot(snapshot()));
  std::filesystem::remove_all(repoDir());
  add("model.safetensors");
  add("config.json");
  EXPECT_FALSE(HubSnapshotResolver::isCompleteSnapshot(snapshot()));  // no tokenizer files
}

TEST_F(HubSnapshotTest, GgufSnapshotsNeedMagicAndEverySplit) {
  add("llama-q4.gguf", "GGUF....");
  // A GGUF snapshot passes without the config and tokenizer files that safetensors weights need.
  EXPECT_TRUE(HubSnapshotResolver::isCompleteSnapshot(snapshot()));
  add("big-00001-of-00002.gguf", "GGUF");
  // The complete llama-q4.gguf does not make up for the missing second split; one incomplete or
  // invalid GGUF file fails the whole snapshot.
  EXPECT_FALSE(HubSnapshotResolver::isCompleteSnapshot(snapshot()));
  add("big-00002-of-00002.gguf", "GGUF");
  EXPECT_TRUE(HubSnapshotResolver::isCompleteSnapshot(snapshot()));
  add("bad.gguf", "GGML");
  EXPECT_FALSE(HubSnapshotResolver::isCompleteSnapshot(snapshot()));
}

TEST_F(HubSnapshotTest, RecentIncompleteBlobMeansDownloadInProgress) {
  addBasics();
  add("model.safetensors");
  setRef(kCommit);
  EXPECT_TRUE(HubSnapshotResolver::isComplete(kRepo, root()));
  std::string partial = repoDir() + "/blobs/abc.incomplete";
  writeFile(partial, "part");
  // Ten minutes old still counts as a running download and two hours old no longer does, so the
  // limit lies somewhere between.
  testing::setModified(partial, testing::nowSeconds() - 600);
  EXPECT_FALSE(HubSnapshotResolver::isComplete(kRepo, root()));
  // Finding the snapshot folder does not depend on the partial blob; only the completeness check
  // does.
  EXPECT_EQ(found(), snapshot());
  testing::setModified(partial, testing::nowSeconds() - 7200);
  EXPECT_TRUE(HubSnapshotResolver::isComplete(kRepo, root()));
}

TEST_F(HubSnapshotTest, NoBlobsFolderIsNoDownload) {
  // Nothing has been added, so not even the repository folder exists; that must read as no
  // download rather than as an error.
  EXPECT_FALSE(HubSnapshotResolver::hasActiveDownload(repoDir()));
  EXPECT_FALSE(HubSnapshotResolver::isComplete(kRepo, root()));
}

}  // namespace
}  // namespace klovi::engine
