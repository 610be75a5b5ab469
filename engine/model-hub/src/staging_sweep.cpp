/*
 * Deletes leftover download staging files from the user's own temporary folder once a
 * byte-for-byte copy is found among the blobs under the hub root. sweep gathers the staging files,
 * keeps those old enough, indexes blobs of the same sizes, compares contents, and hands the
 * matches to removeSoleMatches, which deletes a file only when no other file matched the same
 * blob. The ledger is read before the deletions and rewritten after them, so that records of
 * vanished files drop out. Failures to list, open or stat are not reported; they only shrink what
 * is considered.
 */
#include "klovi/model_hub/staging_sweep.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>

#include "klovi/model_hub/hub_snapshot_resolver.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "staging_io.h"
#include "staging_matches.h"

namespace klovi::engine::ModelDownloadStaging {
namespace {

using staging_internal::trimmed;

// Links resolved when the path exists; otherwise its lexical normal form,
// so ".." can never step outside a folder unnoticed.
std::string resolved(platform::FileSystem& fs, const std::string& path) {
  if (auto real = fs.realPath(path)) return *real;
  // For example, "/a/b/../c/" becomes "/a/c": lexically_normal keeps a trailing slash, which the
  // loop removes so that equal folders compare equal.
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

std::string baseTemporaryDirectory(platform::Environment& environment) {
  std::string base = trimmed(environment.get("TMPDIR").value_or(""));
  return base.empty() ? std::string("/tmp") : base;
}

std::string userFolderName() { return fmt::format("klovi-{}", ::getuid()); }

// Names in a folder, sorted; none when it cannot be listed.
std::vector<std::string> listNames(platform::FileSystem& fs, const std::string& directory) {
  auto entries = fs.listDirectory(directory);
  if (!entries) return {};
  std::vector<std::string> names;
  names.reserve(entries->size());
  for (platform::DirEntry& entry : *entries) names.push_back(std::move(entry.name));
  return names;
}

double secondsOf(std::chrono::system_clock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// The birth time in seconds since 1970; 0 when the file system keeps none.
double createdSeconds(const platform::FileStatus& status) {
  return status.created ? secondsOf(*status.created) : 0;
}

bool isPlainDirectory(platform::FileSystem& fs, const std::string& path) {
  auto status = fs.lstat(path);
  return status && status->isDirectory();
}

// Refuses a link at the path and does not wait on a FIFO; callers still have to check that the
// opened file is regular.
std::unique_ptr<platform::File> openForCompare(platform::FileSystem& fs, const std::string& path) {
  auto file = fs.open(path, {.read = true, .noFollow = true, .nonBlocking = true});
  return file ? std::move(*file) : nullptr;
}

// Two statuses count as the same file when device, inode and size agree. The device is narrowed to
// 32 bits, so both sides of a comparison must come through here.
FileIdentity identityOf(const platform::FileStatus& status) {
  return FileIdentity{static_cast<std::int32_t>(status.device), status.inode,
                      static_cast<std::int64_t>(status.size)};
}

}  // namespace

// The newline is added before writing so that it normally goes out in one write with its line. A
// short write continues where it stopped, an interrupted one is retried, and other errors drop the
// rest.
void standardErrorLog(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

bool isStagingFileName(std::string_view name) {
  // The strict > demands at least one character between prefix and suffix and keeps the two from
  // overlapping in a short name.
  return name.size() > kStagingPrefix.size() + kStagingSuffix.size() &&
         name.starts_with(kStagingPrefix) && name.ends_with(kStagingSuffix);
}

std::optional<std::string> userTemporaryDirectory(platform::FileSystem& fs,
                                                  platform::Environment& environment) {
  const std::string path = baseTemporaryDirectory(environment) + "/" + userFolderName();
  // Links are resolved first, so the owner and mode tested belong to the folder whose path is
  // returned. The mask 022 covers the write bits of group and others: mode 0755 passes, while 0775
  // leaves 020 and fails.
  auto real = fs.realPath(path);
  if (!real) return std::nullopt;
  auto status = fs.stat(*real);
  // A shared /tmp lets anyone make this name first: only a folder of our
  // own that nobody else can write to is trusted with model downloads.
  if (!status || !status->isDirectory() || status->owner != ::getuid() ||
      (status->mode & 022) != 0) {
    return std::nullopt;
  }
  return *real;
}

std::optional<std::string> createUserTemporaryDirectory(platform::FileSystem& fs,
                                                        platform::Environment& environment) {
  const std::string base = baseTemporaryDirectory(environment);
  // Either may already be there, or fail; the check below decides.
  (void)fs.createDirectories(base);
  (void)fs.createDirectory(base + "/" + userFolderName(), 0700);
  return userTemporaryDirectory(fs, environment);
}

std::vector<std::string> defaultTemporaryDirectories(platform::FileSystem& fs,
                                                     platform::Environment& environment) {
  std::vector<std::string> out;
  auto add = [&out, &fs](const std::string& path) {
    std::string clean = trimmed(path);
    if (clean.empty()) return;
    std::string r = resolved(fs, clean);
    if (std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
  };
  if (auto user = userTemporaryDirectory(fs, environment)) add(*user);
  // Normally the parent of the user folder, so the confinement step in sweep drops it again.
  add(baseTemporaryDirectory(environment));
  return out;
}

std::vector<std::string> confinedToUserTemporaryDirectory(
    const std::vector<std::string>& directories, platform::FileSystem& fs,
    platform::Environment& environment) {
  std::optional<std::string> user = userTemporaryDirectory(fs, environment);
  // Without an acceptable user folder nothing may be swept, so the list is empty rather than
  // unfiltered.
  if (!user) return {};
  std::vector<std::string> kept;
  for (const std::string& directory : directories) {
    std::string r = resolved(fs, directory);
    // Being a prefix is not enough: for the user folder "/tmp/klovi-501", "/tmp/klovi-501/a" is
    // inside, but "/tmp/klovi-5012" has '2' where the slash must be and is refused.
    bool inside = r == *user || (r.size() > user->size() && r.starts_with(*user) &&
                                 (user->back() == '/' || r[user->size()] == '/'));
    if (inside && std::find(kept.begin(), kept.end(), r) == kept.end()) kept.push_back(r);
  }
  return kept;
}

std::map<std::string, StagingFacts> stagingFiles(platform::FileSystem& fs,
                                                 const std::string& directory) {
  // Keyed by the full path, which sweep compares with ledger paths by exact text.
  std::map<std::string, StagingFacts> files;
  for (const std::string& name : listNames(fs, directory)) {
    if (!isStagingFileName(name)) continue;
    std::string path = directory + (directory.ends_with('/') ? "" : "/") + name;
    auto status = fs.lstat(path);
    if (!status || !status->isRegular()) continue;
    files[path] = StagingFacts{static_cast<std::int64_t>(status->size), secondsOf(status->modified),
                               createdSeconds(*status)};
  }
  return files;
}

// Appends to `index`, so that blobsBySize can gather several repositories in one map. Only the
// sizes asked for enter it, which spares content comparisons later, and size 0 never does, so an
// empty staging file matches nothing.
void blobsBySizeOfRepository(platform::FileSystem& fs, const std::string& repository,
                             const std::set<std::int64_t>& sizes, BlobIndex& index) {
  if (sizes.empty() || !isPlainDirectory(fs, repository)) return;
  const std::string blobs = repository + "/blobs";
  if (!isPlainDirectory(fs, blobs)) return;
  for (const std::string& name : listNames(fs, blobs)) {
    std::string path = blobs + "/" + name;
    auto status = fs.lstat(path);
    if (!status || !status->isRegular() || status->size < 1) continue;
    auto size = static_cast<std::int64_t>(status->size);
    if (!sizes.contains(size)) continue;
    index[size].push_back(Blob{path, size, createdSeconds(*status)});
  }
}

BlobIndex blobsBySize(platform::FileSystem& fs, const std::string& hubRoot,
                      const std::set<std::int64_t>& sizes) {
  BlobIndex index;
  for (const std::string& name : listNames(fs, hubRoot)) {
    if (name.starts_with('.')) continue;
    blobsBySizeOfRepository(fs, hubRoot + "/" + name, sizes, index);
  }
  return index;
}

// Compares contents through open handles whose sizes must still equal `size`, and returns the
// identity of `file`, not of the blob. removeIfUnchanged needs it later to tell whether the path
// still leads to the file that was compared.
std::optional<FileIdentity> identityIfIdentical(platform::FileSystem& fs, const std::string& file,
                                                const std::string& blob, std::int64_t size) {
  std::unique_ptr<platform::File> a = openForCompare(fs, file);
  if (!a) return std::nullopt;
  std::unique_ptr<platform::File> b = openForCompare(fs, blob);
  if (!b) return std::nullopt;
  auto sa = a->stat();
  auto sb = b->stat();
  if (!sa || !sb) return std::nullopt;
  if (!sa->isRegular() || !sb->isRegular() || static_cast<std::int64_t>(sa->size) != size ||
      static_cast<std::int64_t>(sb->size) != size) {
    return std::nullopt;
  }
  FileIdentity identity = identityOf(*sa);
  // Same device and inode mean two names for one file, so there is nothing to read.
  if (sa->device == sb->device && sa->inode == sb->inode) return identity;

  std::uint64_t offset = 0;
  while (offset < static_cast<std::uint64_t>(size)) {
    auto turn = static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(size) - offset, kCompareBuffer));
    auto left = a->readAt(offset, turn);
    auto right = b->readAt(offset, turn);
    if (!left || !right || left->size() != turn || right->size() != turn) return std::nullopt;
    if (*left != *right) return std::nullopt;
    offset += turn;
  }
  return identity;
}

std::optional<std::pair<Blob, FileIdentity>> firstIdenticalBlob(platform::FileSystem& fs,
                                                                const std::string& file,
                                                                std::int64_t size,
                                                                const BlobIndex& index) {
  auto it = index.find(size);
  if (it == index.end()) return std::nullopt;
  std::size_t compared = 0;
  for (const Blob& blob : it->second) {
    // Caps how many blobs are read per staging file. When the cap ends the search, nullopt means
    // only that no copy was proven, and the file stays.
    if (compared++ == kBlobsCompared) break;
    if (auto identity = identityIfIdentical(fs, file, blob.url, size)) {
      return std::make_pair(blob, *identity);
    }
  }
  return std::nullopt;
}

// Deletes only under a staging name, and only after a new open shows the same device, inode and
// size as at the comparison; a file that differs in these is left. True means that the unlink
// succeeded.
bool removeIfUnchanged(platform::FileSystem& fs, const std::string& path,
                       const FileIdentity& identity) {
  if (!isStagingFileName(staging_internal::lastComponent(path))) return false;
  std::unique_ptr<platform::File> file = openForCompare(fs, path);
  if (!file) return false;
  auto status = file->stat();
  if (!status || !status->isRegular() || identityOf(*status) != identity) return false;
  return fs.unlink(path).has_value();
}

std::string formatBytes(std::int64_t bytes) {
  if (bytes < 1024) return bytes == 1 ? "1 byte" : fmt::format("{} bytes", bytes);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  // 1536 bytes give "1.50 KB". The loop stops at the last unit, so 2048 TB stays in TB.
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.2f} {}", value, kUnits[unit]);
}

void removeSoleMatches(platform::FileSystem& fs, const std::vector<Match>& matches,
                       Outcome& outcome, const Log& log, std::vector<Match>* kept) {
  // The groups point into `matches`, so that vector must not change during the loop and must not
  // be passed as `kept` too.
  std::map<std::string, std::vector<const Match*>> byBlob;
  for (const Match& match : matches) byBlob[match.blob.url].push_back(&match);
  for (const auto& [blob, group] : byBlob) {
    const std::string blobName = staging_internal::lastComponent(blob);
    if (group.size() == 1) {
      const Match& match = *group.front();
      if (removeIfUnchanged(fs, match.path, match.identity)) {
        outcome.removedPaths.push_back(match.path);
        outcome.freedBytes += match.facts.size;
        log(fmt::format("[model-staging] removed {} ({} bytes, byte-identical to {})", match.path,
                        match.facts.size, blobName));
      } else if (kept != nullptr) {
        kept->push_back(match);
      }
      continue;
    }
    log(fmt::format(
        "[model-staging] leaving {} files that all match {} \u2014 cannot tell which is ours",
        group.size(), blobName));
    if (kept != nullptr) {
      for (const Match* match : group) kept->push_back(*match);
    }
  }
}

// `now` is in seconds since 1970, like the modification times it is compared with.
Outcome sweep(const SweepOptions& options, double now, const Log& log, platform::FileSystem& fs,
              platform::Environment& environment) {
  // Confinement applies to directories given in the options as well, so they cannot widen the
  // sweep beyond the user folder.
  std::vector<std::string> directories = confinedToUserTemporaryDirectory(
      options.temporaryDirectories ? *options.temporaryDirectories
                                   : defaultTemporaryDirectories(fs, environment),
      fs, environment);
  const std::string hubRoot =
      options.hubRoot ? *options.hubRoot : HubSnapshotResolver::defaultHubRoot(environment);
  const std::string ledger =
      options.ledger ? *options.ledger : ledgerURL(environment.variables(), environment);

  std::map<std::string, StagingFacts> all;
  for (const std::string& directory : directories) all.merge(stagingFiles(fs, directory));
  const std::vector<Record> records = readRecords(ledger, fs);

  Outcome outcome;
  std::set<std::string> dropping;
  if (!all.empty()) {
    std::vector<std::pair<std::string, StagingFacts>> candidates;
    std::set<std::int64_t> sizes;
    for (const auto& [path, facts] : all) {
      // A recently changed file may still be in use by a download. A modification time in the
      // future gives a negative age and normally keeps the file out too.
      if (now - facts.modified >= kMinimumAge) {
        candidates.emplace_back(path, facts);
        sizes.insert(facts.size);
      }
    }
    if (!candidates.empty()) {
      BlobIndex index = blobsBySize(fs, hubRoot, sizes);
      std::vector<Match> matches;
      for (const auto& [path, facts] : candidates) {
        auto found = firstIdenticalBlob(fs, path, facts.size, index);
        if (!found) continue;
        const Blob& blob = found->first;
        // Only a copy made before the blob can be the download's leftover;
        // without both birth times nothing can be told.
        if (blob.created > 0 && facts.created > 0 && facts.created < blob.created) {
          // With birth times of 100 for the file and 160 for the blob, the file is a match; with
          // equal times it is not.
          matches.push_back(Match{path, facts, blob, found->second});
        }
      }
      removeSoleMatches(fs, matches, outcome, log, nullptr);
      dropping.insert(outcome.removedPaths.begin(), outcome.removedPaths.end());
    }
  }
  for (const Record& record : records) {
    // A path in `all` was on disk at the listing; if this sweep removed it, its record is already
    // in `dropping`.
    if (all.contains(record.path)) continue;
    // lstat keeps the record of a dangling link, which stat would report as absent.
    if (!fs.lstat(record.path)) dropping.insert(record.path);
  }
  if (!dropping.empty()) {
    // rewrite trims to kMaxRecords by itself, so the second branch is needed only when there is
    // nothing to drop. If neither applies, the ledger is not touched.
    rewrite(ledger, dropping, fs);
  } else if (records.size() > kMaxRecords) {
    rewrite(ledger, {}, fs);
  }
  if (!outcome.removedPaths.empty()) {
    log(fmt::format("[model-staging] freed {} ({} leftover model-download {})",
                    formatBytes(outcome.freedBytes), outcome.removedCount(),
                    outcome.removedCount() == 1 ? "file" : "files"));
  }
  return outcome;
}

}  // namespace klovi::engine::ModelDownloadStaging
