/*
 * Deletes leftover model-download staging files once the hub folder holds a blob with the same
 * bytes. sweep confines the folders to the user's own temporary directory, lists staging files,
 * indexes hub blobs by size and compares files with blobs; removeSoleMatches then deletes a file
 * only if no other staging file matched the same blob. The identity taken while comparing is
 * checked again by removeIfUnchanged before the unlink. Folders that cannot be listed count as
 * empty, so failures lead to fewer deletions. Last, sweep drops ledger records whose files are
 * gone.
 */
#include "klovi/engine/staging_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>

#include "klovi/engine/hub_snapshot_resolver.h"
#include "klovi/platform/environment.h"
#include "staging_io.h"
#include "staging_matches.h"

namespace klovi::engine::ModelDownloadStaging {
namespace {

using staging_internal::Fd;

using staging_internal::trimmed;

// Links resolved when the path exists; otherwise its lexical normal form,
// so ".." can never step outside a folder unnoticed.
std::string resolved(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) != nullptr) return buffer;
  // The fallback works on the text alone: a missing /tmp/a/../b/ becomes /tmp/b once the trailing
  // slash is stripped.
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
std::vector<std::string> listNames(const std::string& directory) {
  // unique_ptr does not call its deleter on a null pointer, so a failed opendir never reaches
  // closedir.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
  if (!dir) return {};
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  // readdir promises no order. Sorting makes it repeatable which blobs are compared first.
  std::sort(names.begin(), names.end());
  return names;
}

// A created value of 0 means the birth time is unknown, and sweep tests for that before comparing
// times. Only mode, size and modification time are filled in st; its other fields stay zero and
// must not be relied on.
struct Examined {
  struct stat st {};
  double created = 0;
};

// lstat plus the birth time, which only statx reports.
std::optional<Examined> examine(const std::string& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) !=
      0) {
    return std::nullopt;
  }
  Examined e;
  e.st.st_mode = sx.stx_mode;
  e.st.st_size = static_cast<off_t>(sx.stx_size);
  e.st.st_mtim.tv_sec = sx.stx_mtime.tv_sec;
  e.st.st_mtim.tv_nsec = sx.stx_mtime.tv_nsec;
  // The returned mask tells whether the file system supplied a birth time at all. A reported time
  // of zero or before 1970 is treated as unknown too.
  if ((sx.stx_mask & STATX_BTIME) != 0 && sx.stx_btime.tv_sec >= 1) {
    e.created = staging_internal::secondsOf(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
  }
  return e;
}

// lstat looks at the link itself, so a link to a directory does not count as one.
bool isPlainDirectory(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The open does not follow a final link or wait on a FIFO, but it can still succeed on something
// that is not a regular file. Callers therefore check the type with fstat on the descriptor.
Fd openForCompare(const std::string& path) {
  return Fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

}  // namespace

void standardErrorLog(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  (void)staging_internal::writeFully(STDERR_FILENO, text);
}

bool isStagingFileName(std::string_view name) {
  // The length test demands at least one character between prefix and suffix. Without it a short
  // name could pass both tests with shared characters: given prefix "a." and suffix ".b", the name
  // "a.b" would match.
  return name.size() > kStagingPrefix.size() + kStagingSuffix.size() &&
         name.starts_with(kStagingPrefix) && name.ends_with(kStagingSuffix);
}

std::optional<std::string> userTemporaryDirectory(platform::Environment& environment) {
  const std::string path = baseTemporaryDirectory(environment) + "/" + userFolderName();
  char buffer[PATH_MAX];
  // The path is resolved first and the checks run on the result, which is also what is returned.
  // confinedToUserTemporaryDirectory can therefore compare it directly with other resolved paths.
  // The mask 022 covers write access for group and others: mode 0755 passes, 0775 does not.
  if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  struct stat st {};
  // A shared /tmp lets anyone make this name first: only a folder of our
  // own that nobody else can write to is trusted with model downloads.
  if (::stat(buffer, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 022) != 0) {
    return std::nullopt;
  }
  return std::string(buffer);
}

std::optional<std::string> userTemporaryDirectory() {
  return userTemporaryDirectory(platform::Environment::process());
}

std::optional<std::string> createUserTemporaryDirectory(platform::Environment& environment) {
  const std::string base = baseTemporaryDirectory(environment);
  std::error_code ignored;
  std::filesystem::create_directories(base, ignored);
  ::mkdir((base + "/" + userFolderName()).c_str(), 0700);
  // The mkdir result is ignored because the folder may exist already. This call decides whether
  // what is there now is acceptable, so a folder owned by another user still yields nullopt.
  return userTemporaryDirectory(environment);
}

std::vector<std::string> defaultTemporaryDirectories(platform::Environment& environment) {
  std::vector<std::string> out;
  auto add = [&out](const std::string& path) {
    std::string clean = trimmed(path);
    if (clean.empty()) return;
    // Duplicates are looked for after resolving, so two spellings of one folder give a single
    // entry.
    std::string r = resolved(clean);
    if (std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
  };
  if (auto user = userTemporaryDirectory(environment)) add(*user);
  add(baseTemporaryDirectory(environment));
  return out;
}

std::vector<std::string> confinedToUserTemporaryDirectory(
    const std::vector<std::string>& directories, platform::Environment& environment) {
  std::optional<std::string> user = userTemporaryDirectory(environment);
  if (!user) return {};
  std::vector<std::string> kept;
  for (const std::string& directory : directories) {
    std::string r = resolved(directory);
    // The character after the prefix has to be a slash: with /tmp/klovi-1000 as the user's folder,
    // /tmp/klovi-1000/x is inside but /tmp/klovi-10001 is not. A user folder of "/" already ends
    // in a slash, hence the extra case.
    bool inside = r == *user || (r.size() > user->size() && r.starts_with(*user) &&
                                 (user->back() == '/' || r[user->size()] == '/'));
    if (inside && std::find(kept.begin(), kept.end(), r) == kept.end()) kept.push_back(r);
  }
  return kept;
}

// Looks at the folder's direct entries only. Links with a staging name are left out, because
// examine reports the link and not its target.
std::map<std::string, StagingFacts> stagingFiles(const std::string& directory) {
  std::map<std::string, StagingFacts> files;
  for (const std::string& name : listNames(directory)) {
    if (!isStagingFileName(name)) continue;
    std::string path = directory + (directory.ends_with('/') ? "" : "/") + name;
    std::optional<Examined> e = examine(path);
    if (!e || !S_ISREG(e->st.st_mode)) continue;
    files[path] = StagingFacts{
        static_cast<std::int64_t>(e->st.st_size),
        staging_internal::secondsOf(e->st.st_mtim.tv_sec, e->st.st_mtim.tv_nsec), e->created};
  }
  return files;
}

void blobsBySizeOfRepository(const std::string& repository, const std::set<std::int64_t>& sizes,
                             BlobIndex& index) {
  if (sizes.empty() || !isPlainDirectory(repository)) return;
  const std::string blobs = repository + "/blobs";
  if (!isPlainDirectory(blobs)) return;
  for (const std::string& name : listNames(blobs)) {
    std::string path = blobs + "/" + name;
    std::optional<Examined> e = examine(path);
    if (!e || !S_ISREG(e->st.st_mode) || e->st.st_size < 1) continue;
    auto size = static_cast<std::int64_t>(e->st.st_size);
    // Only sizes that some candidate has are indexed, since files of different sizes cannot be
    // identical.
    if (!sizes.contains(size)) continue;
    index[size].push_back(Blob{path, size, e->created});
  }
}

// The index collects blobs across repositories. Within one size they are ordered by repository
// name and then blob name, and firstIdenticalBlob tries them in that order.
BlobIndex blobsBySize(const std::string& hubRoot, const std::set<std::int64_t>& sizes) {
  BlobIndex index;
  for (const std::string& name : listNames(hubRoot)) {
    if (name.starts_with('.')) continue;
    blobsBySizeOfRepository(hubRoot + "/" + name, sizes, index);
  }
  return index;
}

// The identity returned is that of file, not of blob, because file is the one that may be deleted.
// Both descriptors stay open from fstat to the last read, so the checks and the compared bytes
// concern the same two inodes.
std::optional<FileIdentity> identityIfIdentical(const std::string& file, const std::string& blob,
                                                std::int64_t size) {
  Fd a = openForCompare(file);
  if (!a.valid()) return std::nullopt;
  Fd b = openForCompare(blob);
  if (!b.valid()) return std::nullopt;
  struct stat sa {
  }, sb{};
  if (::fstat(a.get(), &sa) != 0 || ::fstat(b.get(), &sb) != 0) return std::nullopt;
  if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != size || sb.st_size != size) {
    return std::nullopt;
  }
  // removeIfUnchanged compares against these narrowed values and has to apply the same casts.
  FileIdentity identity{static_cast<std::int32_t>(sa.st_dev), static_cast<std::uint64_t>(sa.st_ino),
                        size};
  // Two names for one inode are identical by definition, so nothing needs to be read.
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return identity;

  std::vector<char> left(kCompareBuffer), right(kCompareBuffer);
  std::int64_t remaining = size;
  while (remaining > 0) {
    // The last turn is cut to what is left: a size of two and a half buffers takes two full turns
    // and one half turn.
    auto turn = static_cast<std::size_t>(std::min<std::int64_t>(remaining, kCompareBuffer));
    std::int64_t gotA = staging_internal::readFully(a.get(), left.data(), turn);
    std::int64_t gotB = staging_internal::readFully(b.get(), right.data(), turn);
    // A file that shrank since fstat gives a short count, and a failed read gives a negative one.
    // Both count as not identical.
    if (gotA != static_cast<std::int64_t>(turn) || gotB != static_cast<std::int64_t>(turn)) {
      return std::nullopt;
    }
    if (!std::equal(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(turn),
                    right.begin())) {
      return std::nullopt;
    }
    remaining -= static_cast<std::int64_t>(turn);
  }
  return identity;
}

std::optional<std::pair<Blob, FileIdentity>> firstIdenticalBlob(const std::string& file,
                                                                std::int64_t size,
                                                                const BlobIndex& index) {
  auto it = index.find(size);
  if (it == index.end()) return std::nullopt;
  std::size_t compared = 0;
  for (const Blob& blob : it->second) {
    // The post-increment lets exactly kBlobsCompared blobs through. If that were 3, the counter
    // would read 0, 1 and 2 for the compared ones and stop at the fourth. This bounds the reading
    // done for one file when many blobs share its size.
    if (compared++ == kBlobsCompared) break;
    if (auto identity = identityIfIdentical(file, blob.url, size)) {
      return std::make_pair(blob, *identity);
    }
  }
  return std::nullopt;
}

// Unlinks the path only if it has a staging name and still leads to the file that was compared. A
// replaced file shows up by its device or inode, a grown or shortened one by its size.
bool removeIfUnchanged(const std::string& path, const FileIdentity& identity) {
  if (!isStagingFileName(staging_internal::lastComponent(path))) return false;
  Fd fd = openForCompare(path);
  if (!fd.valid()) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::int32_t>(st.st_dev) != identity.device ||
      static_cast<std::uint64_t>(st.st_ino) != identity.inode || st.st_size != identity.size) {
    return false;
  }
  bool removed = ::unlink(path.c_str()) == 0;
  fd.close();
  return removed;
}

std::string formatBytes(std::int64_t bytes) {
  if (bytes < 1024) return bytes == 1 ? "1 byte" : fmt::format("{} bytes", bytes);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // Each step divides by 1024: 1536 bytes print as "1.50 KB" and 1048576 as "1.00 MB". TB is the
  // last unit, so larger values just grow, as in "1024.00 TB".
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.2f} {}", value, kUnits[unit]);
}

void removeSoleMatches(const std::vector<Match>& matches, Outcome& outcome, const Log& log,
                       std::vector<Match>* kept) {
  // The groups hold pointers into matches, so kept must not be the same vector: a push_back could
  // move the elements they point to.
  std::map<std::string, std::vector<const Match*>> byBlob;
  for (const Match& match : matches) byBlob[match.blob.url].push_back(&match);
  for (const auto& [blob, group] : byBlob) {
    const std::string blobName = staging_internal::lastComponent(blob);
    if (group.size() == 1) {
      const Match& match = *group.front();
      if (removeIfUnchanged(match.path, match.identity)) {
        outcome.removedPaths.push_back(match.path);
        outcome.freedBytes += match.facts.size;
        log(fmt::format("[model-staging] removed {} ({} bytes, byte-identical to {})", match.path,
                        match.facts.size, blobName));
      } else if (kept != nullptr) {
        // A file that changed since the comparison or could not be unlinked goes back to the
        // caller, if it asked for those.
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

Outcome sweep(const SweepOptions& options, double now, const Log& log,
              platform::Environment& environment) {
  // Folders passed in the options are confined just like the default ones, so a caller cannot
  // widen the sweep beyond the user's folder.
  std::vector<std::string> directories = confinedToUserTemporaryDirectory(
      options.temporaryDirectories ? *options.temporaryDirectories
                                   : defaultTemporaryDirectories(environment),
      environment);
  const std::string hubRoot =
      options.hubRoot ? *options.hubRoot : HubSnapshotResolver::defaultHubRoot(environment);
  const std::string ledger = options.ledger ? *options.ledger : ledgerURL(environment.variables());

  std::map<std::string, StagingFacts> all;
  for (const std::string& directory : directories) all.merge(stagingFiles(directory));
  const std::vector<Record> records = readRecords(ledger);

  Outcome outcome;
  std::set<std::string> dropping;
  if (!all.empty()) {
    std::vector<std::pair<std::string, StagingFacts>> candidates;
    std::set<std::int64_t> sizes;
    for (const auto& [path, facts] : all) {
      // A recently modified file may still be in use by a download. It stays in the full list, so
      // its ledger record survives below. A modification time in the future gives a negative age
      // and is skipped as well.
      if (now - facts.modified >= kMinimumAge) {
        candidates.emplace_back(path, facts);
        sizes.insert(facts.size);
      }
    }
    if (!candidates.empty()) {
      BlobIndex index = blobsBySize(hubRoot, sizes);
      std::vector<Match> matches;
      for (const auto& [path, facts] : candidates) {
        auto found = firstIdenticalBlob(path, facts.size, index);
        if (!found) continue;
        const Blob& blob = found->first;
        // Only a copy made before the blob can be the download's leftover;
        // without both birth times nothing can be told.
        if (blob.created > 0 && facts.created > 0 && facts.created < blob.created) {
          // Equal birth times do not qualify, since they do not show which file came first.
          matches.push_back(Match{path, facts, blob, found->second});
        }
      }
      removeSoleMatches(matches, outcome, log, nullptr);
      dropping.insert(outcome.removedPaths.begin(), outcome.removedPaths.end());
    }
  }
  for (const Record& record : records) {
    // Files seen at the start of the sweep were dealt with above. For the other records lstat
    // decides: a path that it still finds, such as one outside the swept folders, keeps its
    // record.
    if (all.contains(record.path)) continue;
    struct stat st {};
    if (::lstat(record.path.c_str(), &st) != 0) dropping.insert(record.path);
  }
  if (!dropping.empty()) {
    // rewrite trims to kMaxRecords by itself, so the branch below is needed only when there is
    // nothing to drop but the ledger has grown too long.
    rewrite(ledger, dropping);
  } else if (records.size() > kMaxRecords) {
    rewrite(ledger, {});
  }
  if (!outcome.removedPaths.empty()) {
    log(fmt::format("[model-staging] freed {} ({} leftover model-download {})",
                    formatBytes(outcome.freedBytes), outcome.removedCount(),
                    outcome.removedCount() == 1 ? "file" : "files"));
  }
  return outcome;
}

}  // namespace klovi::engine::ModelDownloadStaging
