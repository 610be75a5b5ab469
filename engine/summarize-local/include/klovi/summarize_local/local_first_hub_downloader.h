// LocalFirstHubDownloader: a SnapshotDownloader that answers a complete
// snapshot already in the hub cache without asking anyone, and otherwise
// runs the remote downloader under the download-staging tracker.
//
// HubBridge: the SnapshotDownloader over a model-hub client; it checks the
// repository id before any network access.
//
// Both are immutable and may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "klovi/platform/file_system.h"
#include "klovi/summarize_local/snapshot_downloader.h"

namespace klovi::summarize {

class LocalFirstHubDownloader final : public SnapshotDownloader {
 public:
  using Operation = std::function<std::expected<std::string, LLMRunnerError>()>;
  // Runs a download while watching for the partial files it leaves in the
  // temporary folders, given the repository's cache folder; answers the
  // operation's result unchanged. The default runs the operation alone.
  using StagingTracker = std::function<std::expected<std::string, LLMRunnerError>(
      const std::string& repoFolder, const Operation& operation)>;

  // The cache under `hubRoot` is looked at through `fs`, which must outlive
  // the downloader. Requires: `remote` is not null.
  LocalFirstHubDownloader(std::shared_ptr<const SnapshotDownloader> remote,
                          platform::FileSystem& fs, std::string hubRoot,
                          StagingTracker tracker = {});

  // With `latest` false and a complete snapshot of `revision` (none:
  // "main") in the cache: that folder, at once; the remote is not asked and
  // no progress is reported. Otherwise: the remote's answer for the same
  // arguments (revision passed on unchanged), run under the tracker.
  [[nodiscard]] std::expected<std::string, LLMRunnerError> fetchSnapshot(
      std::string_view repositoryId, const std::optional<std::string>& revision,
      const std::vector<std::string>& patterns, bool latest,
      const Progress& progress) const override;

 private:
  std::shared_ptr<const SnapshotDownloader> remote_;
  platform::FileSystem& fs_;
  std::string hubRoot_;
  StagingTracker tracker_;
};

// The model-hub client as HubBridge sees it.
class HubSnapshotClient {
 public:
  virtual ~HubSnapshotClient() = default;
  // Downloads the files of owner/name at `revision` that match `patterns`
  // into the hub cache and answers the snapshot folder; forwards progress.
  [[nodiscard]] virtual std::expected<std::string, LLMRunnerError> downloadSnapshot(
      std::string_view owner, std::string_view name, std::string_view revision,
      const std::vector<std::string>& patterns,
      const SnapshotDownloader::Progress& progress) const = 0;
};

class HubBridge final : public SnapshotDownloader {
 public:
  // Requires: `upstream` is not null.
  explicit HubBridge(std::shared_ptr<const HubSnapshotClient> upstream);

  // Splits the id at its first "/" into a non-empty owner and name (else a
  // download error naming the id, with no network access) and downloads
  // that repository at `revision` (none: "main") with the patterns,
  // forwarding progress unchanged. `latest` is not used.
  [[nodiscard]] std::expected<std::string, LLMRunnerError> fetchSnapshot(
      std::string_view repositoryId, const std::optional<std::string>& revision,
      const std::vector<std::string>& patterns, bool latest,
      const Progress& progress) const override;

 private:
  std::shared_ptr<const HubSnapshotClient> upstream_;
};

}  // namespace klovi::summarize
