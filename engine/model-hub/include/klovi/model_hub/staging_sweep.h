// ModelDownloadStaging (sweep): removes the leftover staging files of model
// downloads from the per-user temporary folder, and tidies the staging
// ledger (staging_ledger.h).
//
// A staging file is a regular file named "CFNetworkDownload_" + at least one
// character + ".tmp": the partial download that the model-hub client
// (model_hub_client.h) writes before it moves a whole file into the hub
// cache. The sweep removes one only when it was last modified at least
// 6 hours ago, its content is byte for byte that of a blob in the hub cache
// that was created after it, and no other staging file matches that blob.
// The ledger never decides what is removed.
//
// The per-user temporary folder is "klovi-<uid>" inside TMPDIR (else /tmp),
// owned by the user and writable by no one else; without one nothing is
// listed. Directories outside it are never listed.
//
// Nothing here fails its caller: every file-system failure counts as no
// match or as nothing being there. Files and folders are reached only
// through the FileSystem given, TMPDIR and HOME only through the Environment
// given (both must outlive the call). All functions block on file-system
// calls and may run on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "klovi/model_hub/staging_ledger.h"

namespace klovi::platform {
class Environment;
class FileSystem;
}  // namespace klovi::platform

namespace klovi::engine::ModelDownloadStaging {

inline constexpr std::string_view kStagingPrefix = "CFNetworkDownload_";
inline constexpr std::string_view kStagingSuffix = ".tmp";
inline constexpr double kMinimumAge = 21600;
inline constexpr std::size_t kBlobsCompared = 64;
inline constexpr std::size_t kCompareBuffer = 1024 * 1024;

struct FileIdentity {
  std::int32_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct Blob {
  std::string url;  // path of a regular file in a repository's blobs folder
  std::int64_t size = 0;
  double created = 0;  // birth time, seconds since 1970; 0 when unknown
  friend bool operator==(const Blob&, const Blob&) = default;
};

struct StagingFacts {
  std::int64_t size = 0;
  double modified = 0;
  double created = 0;  // 0 when the file system reports no birth time
  friend bool operator==(const StagingFacts&, const StagingFacts&) = default;
};

using BlobIndex = std::map<std::int64_t, std::vector<Blob>>;

struct Outcome {
  std::vector<std::string> removedPaths;  // in the order of removal
  std::int64_t freedBytes = 0;
  std::size_t removedCount() const { return removedPaths.size(); }
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Takes one line of text without its line feed.
using Log = std::function<void(std::string_view line)>;

// Writes the line and a line feed to standard error in one write.
void standardErrorLog(std::string_view line);

// True for "CFNetworkDownload_" + at least one character + ".tmp".
bool isStagingFileName(std::string_view name);

// The per-user temporary folder with links resolved, or none when it is
// missing, not a folder, not owned by this user or writable by others.
// `environment` gives TMPDIR.
std::optional<std::string> userTemporaryDirectory(platform::FileSystem& fs,
                                                  platform::Environment& environment);

// Creates the per-user temporary folder (mode 0700) when missing and answers
// it as userTemporaryDirectory() does.
std::optional<std::string> createUserTemporaryDirectory(platform::FileSystem& fs,
                                                        platform::Environment& environment);

// The per-user temporary folder (when there is one), then TMPDIR (else
// /tmp), each with links resolved and listed once.
std::vector<std::string> defaultTemporaryDirectories(platform::FileSystem& fs,
                                                     platform::Environment& environment);

// The given folders, links resolved, that are the per-user temporary folder
// or lie inside it, each once, in order. Empty without a per-user folder.
std::vector<std::string> confinedToUserTemporaryDirectory(
    const std::vector<std::string>& directories, platform::FileSystem& fs,
    platform::Environment& environment);

// The staging files directly in `directory` (regular files only, examined
// without following links), path to facts. A folder that cannot be listed
// gives none.
std::map<std::string, StagingFacts> stagingFiles(platform::FileSystem& fs,
                                                 const std::string& directory);

// Blobs of the given sizes (at least 1 byte) in every repository folder
// under the hub root (hidden entries skipped), or in one repository folder.
// A repository or blobs folder that is a symbolic link is not read.
BlobIndex blobsBySize(platform::FileSystem& fs, const std::string& hubRoot,
                      const std::set<std::int64_t>& sizes);
void blobsBySizeOfRepository(platform::FileSystem& fs, const std::string& repository,
                             const std::set<std::int64_t>& sizes, BlobIndex& index);

// The staging file's identity when it and the blob are regular files of
// `size` bytes with the same content; none otherwise.
std::optional<FileIdentity> identityIfIdentical(platform::FileSystem& fs, const std::string& file,
                                                const std::string& blob, std::int64_t size);

// The first of at most 64 blobs of `size` that is identical to the file.
std::optional<std::pair<Blob, FileIdentity>> firstIdenticalBlob(platform::FileSystem& fs,
                                                                const std::string& file,
                                                                std::int64_t size,
                                                                const BlobIndex& index);

// Removes the staging file when its name still passes the name test and it
// is still the regular file of `identity`; true when it was removed.
bool removeIfUnchanged(platform::FileSystem& fs, const std::string& path,
                       const FileIdentity& identity);

// "1 byte", "1023 bytes", "1.00 KB", "1.50 GB", ...
std::string formatBytes(std::int64_t bytes);

struct SweepOptions {
  std::optional<std::vector<std::string>> temporaryDirectories;  // none: defaults
  std::optional<std::string> hubRoot;                            // none: ~/.cache/huggingface/hub
  std::optional<std::string> ledger;                             // none: ledgerURL(environment)
};

// One sweep at `now` (seconds since 1970). Logs its lines through `log`;
// `environment` supplies the defaults.
Outcome sweep(const SweepOptions& options, double now, const Log& log, platform::FileSystem& fs,
              platform::Environment& environment);

}  // namespace klovi::engine::ModelDownloadStaging
