// ModelHubClient: downloads one file of a model repository from the model
// hub into the hub cache (the layout HubSnapshotResolver reads):
//   blobs/<etag>                       the content, placed only when whole
//   snapshots/<commit>/<file>          a relative link to the blob
//   refs/<revision>                    the commit, for named revisions
//
// The bytes first go to a staging file "CFNetworkDownload_<etag>.tmp" in the
// staging folder (the per-user temporary folder that the staging sweep and
// watch look after). A transfer that fails leaves it there; the next call
// for the same file resumes it with a Range request when the server allows
// (206), else starts over. The staging file is locked while it is written,
// so two downloads of one file never write into it together.
//
// Names of repositories, files and revisions follow HubNames; anything else
// is refused before any request.
//
// The cache, the staging folder and their locks are reached only through the
// FileSystem the client is given.
//
// Threading: one call at a time per client; the HTTP client and the file
// system must outlive it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "klovi/platform/file_system.h"
#include "klovi/platform/http_client.h"

namespace klovi::engine {

struct HubError {
  enum class Kind {
    kInvalidArgument,  // a repository, file or revision name (or a request
                       // field, such as the token) we refuse
    kNotFound,         // 404: no such repository, revision or file
    kUnauthorized,     // 401, 403
    kHttp,             // any other unexpected status
    kBadResponse,      // no usable commit, etag or size in the answer
    kTimedOut,         // a deadline passed (the staging file is kept)
    kInterrupted,      // the transfer broke off (the staging file is kept)
    kConnection,       // no connection to the hub
    kBusy,             // another download of the same file is running
    kIo,               // the cache or staging folder could not be written
  };
  Kind kind = Kind::kIo;
  std::string message;
  int status = 0;   // the HTTP status, when there was one
  int osError = 0;  // the errno of a kIo fault, when the system gave one
};

// A few words for the kind of fault ("not found (404)", "no network
// connection to the model hub", ...): what a person reads in a download
// failure and what the warm-up's error classes recognise.
std::string_view describe(HubError::Kind kind);

// The hub fault for an HTTP exchange that gave no response: kTimedOut for a
// lapsed limit; kConnection when no connection came about (no network,
// refused, unknown host, TLS); kInvalidArgument for a malformed request
// field; kInterrupted for everything else (the connection broke, or the
// answer was unusable). The message is the HTTP error's.
HubError hubError(const platform::HttpError& error);

struct HubClientOptions {
  std::string endpoint = "https://huggingface.co";  // no trailing slash needed
  std::string hubRoot;                              // the hub cache root
  std::string stagingDirectory;                     // where partial downloads are written
  std::optional<std::string> token;                 // sent as a bearer token, never logged
  // Connecting, the longest wait for the next byte, and the whole exchange
  // (none).
  platform::HttpLimits limits{30, 60, 0};
  // When set, told on the calling thread after every piece of a file's
  // content is written: how many bytes of the file the staging file holds
  // and the file's whole size. Starts past 0 for a resumed transfer and
  // goes back to 0 when the server sends the whole file again.
  std::function<void(std::int64_t have, std::int64_t total)> onBytes;
};

class ModelHubClient {
 public:
  // Requires: `http` and `fs` outlive the client.
  ModelHubClient(platform::HttpClient& http, platform::FileSystem& fs, HubClientOptions options);

  // Makes sure `filename` of `repoId` at `revision` is in the cache and
  // answers its snapshot path. Asks the hub for the file's commit, etag and
  // size first; a blob already whole in the cache is not downloaded again.
  // Errors: see HubError. On kTimedOut and kInterrupted the staging file
  // keeps what arrived, for the next call to resume.
  [[nodiscard]] std::expected<std::string, HubError> downloadFile(
      std::string_view repoId, std::string_view filename, std::string_view revision = "main");

  // Downloads `filename` of `repoId` at `revision` to the plain file
  // `destination` (its folder made as needed), replacing it only once the
  // whole content has arrived; a destination that already has the hub's
  // size is kept as it is. Same errors and staging as downloadFile().
  [[nodiscard]] std::expected<void, HubError> downloadFileTo(std::string_view repoId,
                                                             std::string_view filename,
                                                             std::string_view revision,
                                                             const std::string& destination);

  // The staging file a download of the blob with `etag` uses.
  std::string stagingPath(std::string_view etag) const;

  // The file system the cache is reached through.
  platform::FileSystem& fileSystem() const { return fs_; }

 private:
  struct Metadata {
    std::string commit;
    std::string etag;
    std::int64_t size = 0;
  };

  std::string fileUrl(std::string_view repoId, std::string_view filename,
                      std::string_view revision) const;
  [[nodiscard]] std::expected<Metadata, HubError> metadata(const std::string& url,
                                                           std::string_view revision);
  // Answers the still locked, whole staging file.
  [[nodiscard]] std::expected<std::unique_ptr<platform::File>, HubError> fetchInto(
      const std::string& url, const Metadata& meta, const std::string& staging);
  std::vector<std::pair<std::string, std::string>> baseHeaders() const;
  // Fetches into the staging file and moves the whole file to `target`.
  [[nodiscard]] std::expected<void, HubError> fetchAndPlace(const std::string& url,
                                                            const Metadata& meta,
                                                            const std::string& target);

  platform::HttpClient& http_;
  platform::FileSystem& fs_;
  HubClientOptions options_;
};

}  // namespace klovi::engine
