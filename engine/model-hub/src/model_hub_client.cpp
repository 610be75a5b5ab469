/*
 * Downloads one file from the model hub, into the hub cache or to a path the caller names. A HEAD
 * request first settles commit, etag and size; the etag names the staging file, and the size
 * decides whether a transfer is skipped, resumed or rejected. Bytes are appended to the locked
 * staging file, synced and renamed into place, or copied when the rename would cross file systems.
 * For the cache, the snapshot link and then the ref follow, so a ref is written only after the
 * file it leads to is there.
 */
#include "klovi/model_hub/model_hub_client.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "klovi/model_hub/hub_names.h"
#include "klovi/model_hub/hub_snapshot_resolver.h"
#include "klovi/model_hub/staging_sweep.h"
#include "klovi/platform/try.h"
#include "klovi/platform/url.h"
#include "staging_io.h"

namespace klovi::engine {
namespace {

using Kind = HubError::Kind;

HubError error(Kind kind, std::string message, int status = 0) {
  return HubError{kind, std::move(message), status};
}

HubError ioError(std::string_view what, const std::string& path, const platform::Error& cause) {
  // A code of 0 means there is no errno to explain, so the error's own message is used. The code
  // is also kept in osError for callers that need to tell failures apart.
  const std::string reason =
      cause.code() != 0 ? platform::errnoMessage(cause.code()) : cause.message();
  HubError failed = error(Kind::kIo, fmt::format("{} {}: {}", what, path, reason));
  failed.osError = cause.code();
  return failed;
}

// The etag as a blob name: weak marker and quotes dropped; only name
// characters, so the server cannot pick a path.
std::optional<std::string> blobName(std::string etag) {
  if (etag.starts_with("W/")) etag.erase(0, 2);
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') {
    etag = etag.substr(1, etag.size() - 2);
  }
  // Two hundred characters leave room for what is added to the name: stagingPath() adds 18 in
  // front and 4 behind, 222 in all, below the usual limit of 255 for a file name. A leading dot
  // would make a hidden file.
  if (etag.size() > 200 || etag.starts_with('.') || !HubNames::isPart(etag)) return std::nullopt;
  return etag;
}

std::optional<std::int64_t> parseSize(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The whole text must be a number: "12abc" stops early and is refused, and a value too large for
  // 64 bits sets the error code. Zero passes, as a file may be empty.
  if (ec != std::errc() || end != text->data() + text->size() || value < 0) return std::nullopt;
  return value;
}

HubError statusError(int status, const std::string& url) {
  if (status == 404) return error(Kind::kNotFound, "not found: " + url, status);
  if (status == 401 || status == 403) {
    return error(Kind::kUnauthorized, fmt::format("HTTP {} for {}", status, url), status);
  }
  return error(Kind::kHttp, fmt::format("HTTP {} for {}", status, url), status);
}

// Writes `text` to `path` through a temporary name in the same folder.
[[nodiscard]] std::expected<void, platform::Error> writeSmallFile(platform::FileSystem& fs,
                                                                  const std::string& path,
                                                                  std::string_view text) {
  std::string temp = fmt::format("{}.klovi-{}.tmp", path, ::getpid());
  auto file = fs.open(
      temp, {.write = true, .create = true, .truncate = true, .noFollow = true, .mode = 0644});
  if (!file) return std::unexpected(file.error());
  auto written = (*file)->write(text);
  file->reset();
  // The rename swaps the name in one step, so a reader of the path finds the old text or the new,
  // never a half-written one.
  if (written) written = fs.rename(temp, path);
  // The failure is the answer; a temporary file that stays is harmless.
  if (!written) (void)fs.unlink(temp);
  return written;
}

// Points `link` at `target`, replacing whatever link is there.
[[nodiscard]] std::expected<void, platform::Error> placeLink(platform::FileSystem& fs,
                                                             const std::string& target,
                                                             const std::string& link) {
  std::string temp = fmt::format("{}.klovi-{}.lnk", link, ::getpid());
  (void)fs.unlink(temp);  // a leftover of an earlier try, if any
  // A symbolic link cannot be created over an existing name, so it is made under a temporary name
  // and renamed over the old link. The path is then never without a link in between.
  KLOVI_TRY(fs.symlink(target, temp));
  auto moved = fs.rename(temp, link);
  if (!moved) (void)fs.unlink(temp);
  return moved;
}

// Copies a whole staging file next to its blob and renames it into place;
// used when the staging folder lies on another file system.
bool copyInto(platform::FileSystem& fs, platform::File& from, const std::string& blob) {
  // While this name exists and is fresh, HubSnapshotResolver::hasActiveDownload() reports the
  // repository as still downloading.
  std::string partial = blob + ".incomplete";
  auto to = fs.open(
      partial, {.write = true, .create = true, .truncate = true, .noFollow = true, .mode = 0644});
  if (!to) return false;
  constexpr std::size_t kChunk = 1 << 20;
  std::uint64_t offset = 0;
  for (;;) {
    auto piece = from.readAt(offset, kChunk);
    if (!piece) break;
    // An empty piece marks the end of the source. The copy is synced before the rename, so the
    // final name is not given to data that has yet to reach the disk.
    if (piece->empty()) {
      const bool synced = (*to)->sync().has_value();
      to->reset();
      if (synced && fs.rename(partial, blob)) return true;
      break;
    }
    if (!(*to)->write(*piece)) break;
    offset += piece->size();
  }
  to->reset();
  (void)fs.unlink(partial);
  return false;
}

}  // namespace

HubError hubError(const platform::HttpError& e) {
  switch (e.kind()) {
    case platform::HttpErrorKind::timedOut:
      return error(Kind::kTimedOut, e.message());
    case platform::HttpErrorKind::hostNotFound:
    case platform::HttpErrorKind::resolverFailed:
    case platform::HttpErrorKind::noNetwork:
    case platform::HttpErrorKind::refused:
    case platform::HttpErrorKind::tls:
      return error(Kind::kConnection, e.message());
    case platform::HttpErrorKind::invalidRequest:
      return error(Kind::kInvalidArgument, e.message());
    default:
      return error(Kind::kInterrupted, e.message());
  }
}

ModelHubClient::ModelHubClient(platform::HttpClient& http, platform::FileSystem& fs,
                               HubClientOptions options)
    : http_(http), fs_(fs), options_(std::move(options)) {
  // fileUrl() adds its own slash, so one left here would be doubled in each address.
  while (!options_.endpoint.empty() && options_.endpoint.back() == '/')
    options_.endpoint.pop_back();
}

// The name depends on the etag alone, so a later try for the same content finds the same file and
// resumes it. Since blobName() refuses an empty etag, the result also meets the sweep's test for
// staging file names.
std::string ModelHubClient::stagingPath(std::string_view etag) const {
  return fmt::format("{}/{}{}{}", options_.stagingDirectory, ModelDownloadStaging::kStagingPrefix,
                     etag, ModelDownloadStaging::kStagingSuffix);
}

std::vector<std::pair<std::string, std::string>> ModelHubClient::baseHeaders() const {
  // Without compression the bytes on the wire are the file's own bytes, which the size check and
  // the resume offsets rely on.
  std::vector<std::pair<std::string, std::string>> headers{{"Accept-Encoding", "identity"},
                                                           {"User-Agent", "klovi-engine"}};
  if (options_.token && !options_.token->empty()) {
    headers.emplace_back("Authorization", "Bearer " + *options_.token);
  }
  return headers;
}

std::string ModelHubClient::fileUrl(std::string_view repoId, std::string_view filename,
                                    std::string_view revision) const {
  std::string url = options_.endpoint + "/" + std::string(repoId) + "/resolve/" +
                    platform::percentEncode(revision) + "/";
  std::string_view rest = filename;
  for (;;) {
    std::size_t slash = rest.find('/');
    // Each part is encoded by itself so that the slashes between folders stay separators:
    // "a/b.gguf" is encoded as "a" and "b.gguf" and joined again.
    url += platform::percentEncode(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    url += "/";
    rest.remove_prefix(slash + 1);
  }
  return url;
}

std::expected<ModelHubClient::Metadata, HubError> ModelHubClient::metadata(
    const std::string& url, std::string_view revision) {
  // The hub names the commit and the content's etag and size on its first
  // answer; a redirect to the file store would lose them.
  platform::HttpRequest request;
  request.method = "HEAD";
  request.url = url;
  request.headers = baseHeaders();
  auto head = http_.send(request, options_.limits,
                         [](const platform::HttpHead&, std::string_view) { return true; });
  if (!head) return std::unexpected(hubError(head.error()));
  // Redirects from 300 to 399 are accepted here, because the redirect answer itself carries the
  // headers wanted.
  if (head->status < 200 || head->status >= 400) {
    return std::unexpected(statusError(head->status, url));
  }
  Metadata meta;
  if (auto commit = head->header("x-repo-commit")) meta.commit = *commit;
  // A revision that is already a commit hash can stand in for a missing header. A branch name
  // cannot, because the snapshot folder needs a hash.
  if (meta.commit.empty() && HubSnapshotResolver::isCommitHash(revision)) meta.commit = revision;
  if (!HubSnapshotResolver::isCommitHash(meta.commit)) {
    return std::unexpected(error(Kind::kBadResponse, "no commit hash in the answer for " + url));
  }
  // The linked headers describe the stored content and come first. On a redirect, the plain etag
  // and content-length may describe the redirect answer instead of the file.
  std::optional<std::string> etag = head->header("x-linked-etag");
  if (!etag) etag = head->header("etag");
  std::optional<std::string> name = etag ? blobName(*etag) : std::nullopt;
  if (!name) return std::unexpected(error(Kind::kBadResponse, "no usable etag for " + url));
  meta.etag = *name;
  std::optional<std::int64_t> size = parseSize(head->header("x-linked-size"));
  if (!size) size = parseSize(head->header("content-length"));
  if (!size) return std::unexpected(error(Kind::kBadResponse, "no size for " + url));
  meta.size = *size;
  return meta;
}

// Brings the staging file to its full size and returns it still open, since the caller needs the
// lock to last until the file has moved.
std::expected<std::unique_ptr<platform::File>, HubError> ModelHubClient::fetchInto(
    const std::string& url, const Metadata& meta, const std::string& staging) {
  // Appending: every piece goes where the staging file ends, which is where
  // the transfer stands (the file is cut to 0 whenever it starts over).
  auto opened = fs_.open(
      staging, {.read = true, .append = true, .create = true, .noFollow = true, .mode = 0600});
  if (!opened) return std::unexpected(ioError("cannot open", staging, opened.error()));
  std::unique_ptr<platform::File> file = std::move(*opened);
  // The lock comes before the size is read or anything is cut, so neither can disturb another
  // download. For the same reason the open above does not truncate.
  if (auto locked = file->tryLock(); !locked) {
    if (locked.error().isWouldBlock()) {
      return std::unexpected(error(Kind::kBusy, "another download is writing " + staging));
    }
    return std::unexpected(ioError("cannot lock", staging, locked.error()));
  }
  auto status = file->stat();
  if (!status || !status->isRegular()) {
    return std::unexpected(error(Kind::kIo, "not a regular file: " + staging));
  }
  auto have = static_cast<std::int64_t>(status->size);
  // More bytes than the file has cannot be the start of it, so they are dropped. Exactly as many
  // skip the loop below and go straight to the sync.
  if (have > meta.size) {
    if (auto cut = file->truncate(0); !cut) {
      return std::unexpected(ioError("cannot truncate", staging, cut.error()));
    }
    have = 0;
  }

  // The second round is reached only after status 416; each other outcome returns or leaves the
  // loop in the first.
  for (int attempt = 0; attempt < 2 && have < meta.size; ++attempt) {
    platform::HttpRequest request;
    request.url = url;
    request.headers = baseHeaders();
    request.followRedirects = true;
    // With 700 of 1000 bytes held, the request starts at byte 700 and the answer must begin its
    // range with "bytes 700-".
    if (have > 0) request.rangeFrom = static_cast<std::uint64_t>(have);
    std::int64_t offset = have;
    bool decided = false;
    std::optional<HubError> stop;
    // Called for each piece of the body; the first piece decides from the status how to go on.
    // Returning false ends the transfer, with the reason left in stop.
    auto sink = [&](const platform::HttpHead& head, std::string_view chunk) {
      if (!decided) {
        decided = true;
        if (head.status == 200) {
          // The server sends the whole file: start over.
          offset = 0;
          if (auto cut = file->truncate(0); !cut) {
            stop = ioError("cannot truncate", staging, cut.error());
            return false;
          }
        } else if (head.status == 206) {
          std::optional<std::string> range = head.header("content-range");
          std::string expected = fmt::format("bytes {}-", offset);
          // Appending bytes from another offset could give a file of the right length with the
          // wrong content, so the transfer ends before anything is written.
          if (!range || !range->starts_with(expected)) {
            stop = error(Kind::kBadResponse, "the server resumed at another offset", 206);
            return false;
          }
        } else {
          return true;  // an error page: judged by its status below
        }
      }
      // Later pieces skip the decision above, so the status is tested again here to keep an error
      // page out of the staging file.
      if (head.status != 200 && head.status != 206) return true;
      if (auto written = file->write(chunk); !written) {
        stop = ioError("cannot write", staging, written.error());
        return false;
      }
      offset += static_cast<std::int64_t>(chunk.size());
      if (options_.onBytes) options_.onBytes(offset, meta.size);
      return true;
    };
    auto response = http_.send(request, options_.limits, sink);
    // Looked at before the response, because a transfer ended by the sink may also come back as a
    // failed send, which would hide the real reason.
    if (stop) return std::unexpected(*stop);
    if (!response) return std::unexpected(hubError(response.error()));
    if (response->status == 416) {
      // What we hold does not fit the file any more: start over once.
      if (auto cut = file->truncate(0); !cut) {
        return std::unexpected(ioError("cannot truncate", staging, cut.error()));
      }
      have = 0;
      continue;
    }
    if (response->status != 200 && response->status != 206) {
      return std::unexpected(statusError(response->status, url));
    }
    auto now = file->stat();
    if (!now) return std::unexpected(ioError("cannot stat", staging, now.error()));
    // The size comes from the file and not from the sink's count, which feeds only the progress
    // callback and does not exist when no body arrived.
    have = static_cast<std::int64_t>(now->size);
    break;
  }
  // The partial file stays on disk, so the next call resumes where this one ended.
  if (have != meta.size) {
    return std::unexpected(
        error(Kind::kInterrupted,
              fmt::format("the transfer ended after {} of {} bytes", have, meta.size)));
  }
  // Synced before the caller renames it, so a crash does not leave the final name on data that was
  // never written out.
  if (auto synced = file->sync(); !synced) {
    return std::unexpected(ioError("cannot sync", staging, synced.error()));
  }
  return file;
}

std::expected<void, HubError> ModelHubClient::fetchAndPlace(const std::string& url,
                                                            const Metadata& meta,
                                                            const std::string& target) {
  // The file is not fetched again when a regular file of the expected size is there. Links are not
  // followed, so a link at the target does not count and is replaced by the rename.
  if (auto there = fs_.lstat(target);
      there && there->isRegular() && static_cast<std::int64_t>(there->size) == meta.size) {
    return {};
  }
  const std::string staging = stagingPath(meta.etag);
  // The staging file stays locked until it has moved, so no other download
  // starts writing into it meanwhile.
  auto locked = fetchInto(url, meta, staging);
  if (!locked) return std::unexpected(locked.error());
  if (auto moved = fs_.rename(staging, target); !moved) {
    // EXDEV means the two paths lie on different file systems, the one failure that a copy can get
    // around.
    if (moved.error().code() != EXDEV) {
      return std::unexpected(ioError("cannot move into place", target, moved.error()));
    }
    auto from = fs_.open(staging, {.read = true, .noFollow = true});
    if (!from || !copyInto(fs_, **from, target)) {
      const platform::Error cause =
          from ? platform::Error::io("copy failed", target) : from.error();
      return std::unexpected(ioError("cannot copy into place", target, cause));
    }
    // Should this fail, the copy left behind is the staging sweep's to remove.
    (void)fs_.unlink(staging);
  }
  return {};
}

std::expected<void, HubError> ModelHubClient::downloadFileTo(std::string_view repoId,
                                                             std::string_view filename,
                                                             std::string_view revision,
                                                             const std::string& destination) {
  // Checked before any address or path is built from the names, since the checks are what keep
  // ".." and empty parts out of them.
  if (!HubNames::isRepoId(repoId) || !HubNames::isFileName(filename) ||
      !HubNames::isRevision(revision) || destination.empty()) {
    return std::unexpected(error(Kind::kInvalidArgument, "refused repository, file or revision"));
  }
  const std::string url = fileUrl(repoId, filename, revision);
  auto meta = metadata(url, revision);
  if (!meta) return std::unexpected(meta.error());
  if (!fs_.createDirectories(staging_internal::parentOf(destination))) {
    return std::unexpected(error(Kind::kIo, "cannot create the folder of " + destination));
  }
  return fetchAndPlace(url, *meta, destination);
}

std::expected<std::string, HubError> ModelHubClient::downloadFile(std::string_view repoId,
                                                                  std::string_view filename,
                                                                  std::string_view revision) {
  if (!HubNames::isRepoId(repoId) || !HubNames::isFileName(filename) ||
      !HubNames::isRevision(revision)) {
    return std::unexpected(error(Kind::kInvalidArgument, "refused repository, file or revision"));
  }
  const std::string url = fileUrl(repoId, filename, revision);
  auto meta = metadata(url, revision);
  if (!meta) return std::unexpected(meta.error());

  const std::string repo = HubSnapshotResolver::repoDirectory(repoId, options_.hubRoot);
  const std::string blobs = repo + "/blobs";
  const std::string blob = blobs + "/" + meta->etag;
  if (auto made = fs_.createDirectories(blobs); !made) {
    const platform::Error& cause = made.error();
    return std::unexpected(
        error(Kind::kIo,
              "cannot create " + blobs + ": " +
                  (cause.code() != 0 ? platform::errnoMessage(cause.code()) : cause.message())));
  }

  // A blob is named by its etag, so revisions that share the same content find it already there
  // and only need a new link.
  auto placed = fetchAndPlace(url, *meta, blob);
  if (!placed) return std::unexpected(placed.error());

  const std::string pointer = repo + "/snapshots/" + meta->commit + "/" + std::string(filename);
  auto pointerFolder = fs_.createDirectories(staging_internal::parentOf(pointer));
  std::string target;
  // The link climbs from the file's folder to the repository: two levels for the commit and
  // snapshots folders, plus one for each slash in the name. "config.json" gives "../../blobs/" and
  // "a/b.gguf" gives "../../../blobs/". Being relative, the link still works when the cache is
  // moved.
  for (std::size_t i = 0, depth = 2 + static_cast<std::size_t>(
                                          std::count(filename.begin(), filename.end(), '/'));
       i < depth; ++i) {
    target += "../";
  }
  target += "blobs/" + meta->etag;
  if (pointerFolder) pointerFolder = placeLink(fs_, target, pointer);
  if (!pointerFolder)
    return std::unexpected(ioError("cannot link", pointer, pointerFolder.error()));
  // A commit hash needs no ref, as snapshotDirectory() uses it directly. A branch gets one, and a
  // name with slashes needs its folders created first.
  if (!HubSnapshotResolver::isCommitHash(revision)) {
    const std::string ref = repo + "/refs/" + std::string(revision);
    auto written = fs_.createDirectories(staging_internal::parentOf(ref));
    if (written) written = writeSmallFile(fs_, ref, meta->commit);
    if (!written) return std::unexpected(ioError("cannot write", ref, written.error()));
  }
  return pointer;
}

// The phrases are fixed and hold no path or address; those details are in the error's message.
std::string_view describe(HubError::Kind kind) {
  switch (kind) {
    case HubError::Kind::kNotFound:
      return "not found (404)";
    case HubError::Kind::kConnection:
      return "no network connection to the model hub";
    case HubError::Kind::kTimedOut:
      return "the network connection timed out";
    case HubError::Kind::kInterrupted:
      return "the network connection broke off";
    case HubError::Kind::kUnauthorized:
      return "the model hub refused access";
    case HubError::Kind::kHttp:
      return "the model hub answered with an error";
    case HubError::Kind::kBadResponse:
      return "the model hub's answer was unusable";
    case HubError::Kind::kBusy:
      return "another download of the file is running";
    case HubError::Kind::kInvalidArgument:
      return "the name was refused";
    case HubError::Kind::kIo:
      return "the model cache could not be written";
  }
  return "the download failed";
}

}  // namespace klovi::engine
