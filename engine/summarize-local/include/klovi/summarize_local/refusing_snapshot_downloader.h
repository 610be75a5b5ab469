// RefusingSnapshotDownloader: the remote side of the on-device runner for
// callers that must never download a model (the clean-up of a quick note,
// the provider check and model list): every fetch fails with kind download
// and the caller's reason, naming the repository. Without any network or
// disk access.
//
// Immutable; any thread may call it.
#pragma once

#include <string>

#include "klovi/summarize_local/snapshot_downloader.h"

namespace klovi::summarize {

class RefusingSnapshotDownloader final : public SnapshotDownloader {
 public:
  // `reason` begins the error message, which ends with " (<repository id>)".
  explicit RefusingSnapshotDownloader(std::string reason) : reason_(std::move(reason)) {}

  // Always a download error: reason + " (" + repositoryId + ")".
  [[nodiscard]] std::expected<std::string, LLMRunnerError> fetchSnapshot(
      std::string_view repositoryId, const std::optional<std::string>& revision,
      const std::vector<std::string>& patterns, bool latest,
      const Progress& progress) const override;

 private:
  std::string reason_;
};

}  // namespace klovi::summarize
