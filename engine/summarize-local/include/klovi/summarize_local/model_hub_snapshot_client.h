// ModelHubSnapshotClient: the HubSnapshotClient over model-hub's
// ModelHubClient. It asks the hub which files the repository holds at the
// revision (GET <endpoint>/api/models/<owner>/<name>/revision/<revision>,
// answered with the commit "sha" and "siblings":[{"rfilename": ...}]),
// keeps those whose names match one of the glob patterns (fnmatch, where
// "*" also matches "/"), downloads each one pinned to that commit into the
// hub cache (blobs/, snapshots/<commit>/, then refs/<revision> once every
// file is whole) and answers the snapshot folder. Partial transfers stay in
// the staging folder and the next call resumes them (ModelHubClient).
//
// File names come from the server: a listed name that matches the patterns
// but breaks the rule of engine::HubNames (an absolute path, "..", an empty
// part, a character outside letters, digits, '.', '_' and '-') fails the
// whole download before any file is fetched.
//
// Immutable; calls may overlap (the HTTP client allows concurrent sends).
// Calls block while they download.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/model_hub/model_hub_client.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/http_client.h"
#include "klovi/summarize_local/local_first_hub_downloader.h"

namespace klovi::summarize {

class ModelHubSnapshotClient final : public HubSnapshotClient {
 public:
  // `options`: the hub endpoint, token, limits and hub cache root (empty:
  // the default cache of `environment`'s home folder); an empty staging
  // folder means the per-user temporary folder, created on the first
  // download; its onBytes is the client's own. The cache and the staging
  // folder are reached through `fs`. `http`, `fs` and `environment` must
  // outlive the client.
  ModelHubSnapshotClient(platform::HttpClient& http, engine::HubClientOptions options,
                         platform::FileSystem& fs, platform::Environment& environment);

  // Downloads the files of owner/name at `revision` that match `patterns`
  // and answers "<hub root>/models--<owner>--<name>/snapshots/<commit>".
  // `progress` gets the fraction done (files done plus the bytes of the
  // current file), never decreasing, 1 at the end; a file already whole in
  // the cache counts at once.
  // Errors (kind download, one line, never the token): a refused owner,
  // name or revision; the repository or revision not on the hub; access
  // refused; an unusable listing; no listed file matching the patterns; an
  // unsafe listed file name; a transfer that failed, broke off or stalled
  // past the deadline (what arrived is kept for the next call); a cache or
  // staging folder that cannot be written.
  [[nodiscard]] std::expected<std::string, LLMRunnerError> downloadSnapshot(
      std::string_view owner, std::string_view name, std::string_view revision,
      const std::vector<std::string>& patterns,
      const SnapshotDownloader::Progress& progress) const override;

 private:
  struct Listing {
    std::string commit;
    std::vector<std::string> files;
  };

  [[nodiscard]] std::expected<Listing, LLMRunnerError> list(const std::string& repoId,
                                                            std::string_view revision) const;

  platform::HttpClient& http_;
  engine::HubClientOptions options_;
  platform::FileSystem& fs_;
  platform::Environment& environment_;
};

}  // namespace klovi::summarize
