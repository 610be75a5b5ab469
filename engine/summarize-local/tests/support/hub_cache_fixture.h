// A temporary home folder with a model-hub cache for runner tests: HOME
// points at it, snapshots are laid out as the hub client leaves them
// (refs/main, snapshots/<commit>/<file>), and a scripted remote downloader
// "downloads" by laying out a snapshot, so the runner's whole road runs on
// real files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "gguf_model_writer.h"
#include "klovi/model_hub/hub_snapshot_resolver.h"
#include "klovi/summarize_local/snapshot_downloader.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::summarize::testing {

inline constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";

class TempHome {
 public:
  const std::string& path() const { return dir_.path(); }
  std::string hubRoot() const { return dir_ / ".cache/huggingface/hub"; }

  // Lays out a snapshot of `repoId` at "main" holding one GGUF model.
  std::string installModel(const std::string& repoId, const GgufModelSpec& spec) const {
    const std::string snapshot = snapshotFolder(repoId);
    std::filesystem::create_directories(snapshot);
    EXPECT_EQ(writeGgufModel(snapshot + "/model-Q4_0.gguf", spec), "");
    writeRef(repoId);
    return snapshot;
  }

  // A snapshot whose GGUF file has the magic but nothing loadable after it.
  std::string installBrokenModel(const std::string& repoId) const {
    const std::string snapshot = snapshotFolder(repoId);
    std::filesystem::create_directories(snapshot);
    std::ofstream(snapshot + "/model.gguf", std::ios::binary) << "GGUF broken";
    writeRef(repoId);
    return snapshot;
  }

  std::string snapshotFolder(const std::string& repoId) const {
    return engine::HubSnapshotResolver::repoDirectory(repoId, hubRoot()) + "/snapshots/" + kCommit;
  }

 private:
  void writeRef(const std::string& repoId) const {
    const std::string refs =
        engine::HubSnapshotResolver::repoDirectory(repoId, hubRoot()) + "/refs";
    std::filesystem::create_directories(refs);
    std::ofstream(refs + "/main") << kCommit << "\n";
  }

  klovi::testing::TempDir dir_;
};

// The remote side of downloads, scripted: it records each call and either
// lays out the model it was given or fails.
class ScriptedRemote final : public SnapshotDownloader {
 public:
  struct Call {
    std::string repositoryId;
    std::optional<std::string> revision;
    std::vector<std::string> patterns;
    bool latest = false;
  };

  ScriptedRemote(const TempHome& home, GgufModelSpec spec) : home_(home), spec_(spec) {}

  void failWith(std::string message) { failure_ = std::move(message); }

  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> guard(mu_);
    return calls_;
  }

  [[nodiscard]] std::expected<std::string, LLMRunnerError> fetchSnapshot(
      std::string_view repositoryId, const std::optional<std::string>& revision,
      const std::vector<std::string>& patterns, bool latest,
      const Progress& /*progress*/) const override {
    {
      std::lock_guard<std::mutex> guard(mu_);
      calls_.push_back({std::string(repositoryId), revision, patterns, latest});
    }
    if (!failure_.empty()) return std::unexpected(LLMRunnerError::download(failure_));
    return home_.installModel(std::string(repositoryId), spec_);
  }

 private:
  const TempHome& home_;
  GgufModelSpec spec_;
  std::string failure_;
  mutable std::mutex mu_;
  mutable std::vector<Call> calls_;
};

}  // namespace klovi::summarize::testing
