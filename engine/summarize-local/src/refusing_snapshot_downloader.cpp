/*
 * Fails every fetch without attempting a download; the error joins the stored reason and the
 * repository id, and the other arguments are ignored.
 */
#include "klovi/summarize_local/refusing_snapshot_downloader.h"

namespace klovi::summarize {

std::expected<std::string, LLMRunnerError> RefusingSnapshotDownloader::fetchSnapshot(
    std::string_view repositoryId, const std::optional<std::string>& /*revision*/,
    const std::vector<std::string>& /*patterns*/, bool /*latest*/,
    const Progress& /*progress*/) const {
  return std::unexpected(
      LLMRunnerError::download(reason_ + " (" + std::string(repositoryId) + ")"));
}

}  // namespace klovi::summarize
