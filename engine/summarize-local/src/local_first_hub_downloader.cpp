/*
 * Resolves a repository id and revision to a snapshot directory, preferring what is already on
 * disk. LocalFirstHubDownloader looks in the hub cache unless the latest is asked for, then
 * delegates to its remote, inside the tracker if one is set. HubBridge offers the same
 * fetchSnapshot call over a client that takes owner and name separately.
 */
#include "klovi/summarize_local/local_first_hub_downloader.h"

#include <utility>

#include "klovi/model_hub/hub_snapshot_resolver.h"

namespace klovi::summarize {

LocalFirstHubDownloader::LocalFirstHubDownloader(std::shared_ptr<const SnapshotDownloader> remote,
                                                 platform::FileSystem& fs, std::string hubRoot,
                                                 StagingTracker tracker)
    : remote_(std::move(remote)),
      fs_(fs),
      hubRoot_(std::move(hubRoot)),
      tracker_(std::move(tracker)) {}

std::expected<std::string, LLMRunnerError> LocalFirstHubDownloader::fetchSnapshot(
    std::string_view repositoryId, const std::optional<std::string>& revision,
    const std::vector<std::string>& patterns, bool latest, const Progress& progress) const {
  // A cache hit returns without consulting patterns or calling progress.
  if (!latest) {
    std::optional<std::string> local = engine::HubSnapshotResolver::snapshotDirectory(
        fs_, repositoryId, revision.value_or("main"), hubRoot_);
    if (local) return *local;
  }
  // Captures this call's arguments by reference, so a tracker must not keep the operation after
  // fetchSnapshot returns.
  const Operation operation = [&] {
    return remote_->fetchSnapshot(repositoryId, revision, patterns, latest, progress);
  };
  if (!tracker_) return operation();
  return tracker_(engine::HubSnapshotResolver::repoDirectory(repositoryId, hubRoot_), operation);
}

HubBridge::HubBridge(std::shared_ptr<const HubSnapshotClient> upstream)
    : upstream_(std::move(upstream)) {}

std::expected<std::string, LLMRunnerError> HubBridge::fetchSnapshot(
    std::string_view repositoryId, const std::optional<std::string>& revision,
    const std::vector<std::string>& patterns, bool /*latest*/, const Progress& progress) const {
  const std::size_t slash = repositoryId.find('/');
  // Both halves must be non-empty: "/name" has its slash at 0, and "owner/" has it at 5 with size
  // 6, so 5 + 1 equals the size.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == repositoryId.size()) {
    return std::unexpected(
        LLMRunnerError::download("invalid repository id: " + std::string(repositoryId)));
  }
  return upstream_->downloadSnapshot(repositoryId.substr(0, slash), repositoryId.substr(slash + 1),
                                     revision.value_or("main"), patterns, progress);
}

}  // namespace klovi::summarize
