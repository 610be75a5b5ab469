// SnapshotDownloader: fetches a snapshot of a model-hub repository into the
// local hub cache and answers its folder. The runner's loading goes through
// one (LocalFirstHubDownloader over HubBridge over a hub client).
//
// Blocking. Implementations are immutable and may be called from any thread.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/summarize/llm_runner_error.h"

namespace klovi::summarize {

class SnapshotDownloader {
 public:
  // Receives the fraction done, 0 to 1.
  using Progress = std::function<void(double fraction)>;

  virtual ~SnapshotDownloader() = default;

  // Fetches `repositoryId` at `revision` (none: the downloader's default),
  // limited to the files matching the glob `patterns`; `latest` asks for
  // the newest revision even when a copy is cached. Answers the snapshot
  // folder. Errors: kind download (invalid id, network, disk).
  [[nodiscard]] virtual std::expected<std::string, LLMRunnerError> fetchSnapshot(
      std::string_view repositoryId, const std::optional<std::string>& revision,
      const std::vector<std::string>& patterns, bool latest, const Progress& progress) const = 0;
};

}  // namespace klovi::summarize
