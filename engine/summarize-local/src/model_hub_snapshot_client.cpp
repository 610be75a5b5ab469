/*
 * Brings the wanted files of one model repository into the local hub cache at a single commit and
 * returns the path of that snapshot folder. downloadSnapshot checks the names it is given, asks
 * list() for the commit hash and the file names, filters those by the caller's globs, then fetches
 * them one by one through a ModelHubClient. The step order matters: names are checked before they
 * enter a path, and the ref is written after the last file. Byte counts flow back through
 * options.onBytes into a FractionReporter, which shares the counter of finished files with the
 * download loop. A failure at any step ends the call with a one-line download error.
 */
#include "klovi/summarize_local/model_hub_snapshot_client.h"

#include <fmt/format.h>
#include <fnmatch.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>

#include "klovi/json/parser.h"
#include "klovi/model_hub/hub_names.h"
#include "klovi/model_hub/hub_snapshot_resolver.h"
#include "klovi/model_hub/staging_sweep.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/url.h"

namespace klovi::summarize {
namespace {

using engine::HubError;

// A listing is a few kilobytes even for large repositories; more than this
// is not a listing.
constexpr std::size_t kMaxListingBytes = 16 * 1024 * 1024;

LLMRunnerError failure(std::string message) { return LLMRunnerError::download(std::move(message)); }

// Messages of the layers below may carry line breaks; ours is one line.
std::string oneLine(std::string text) {
  // Each break becomes a blank of its own, so "a\r\nb" turns into "a", two blanks and "b".
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return text;
}

// The caller's progress, as a fraction that never goes back: a transfer
// that starts over must not make the bar jump backwards.
class FractionReporter {
 public:
  // Holds the caller's callback by reference, so it must outlive the reporter. The file count is a
  // divisor and must not be 0; downloadSnapshot returns early when no file is wanted.
  FractionReporter(const SnapshotDownloader::Progress& progress, std::size_t files)
      : progress_(progress), files_(static_cast<double>(files)) {}

  // Every file has the same share of the bar, whatever its size. With 1 of 4 files done and 50 of
  // 200 bytes of the next, the fraction is (1 + 0.25) / 4 = 0.3125.
  void fileBytes(std::size_t filesDone, std::int64_t have, std::int64_t total) {
    // Without a known total there is no share to compute; the bar then waits for filesDone.
    if (total <= 0) return;
    report(
        (static_cast<double>(filesDone) + static_cast<double>(have) / static_cast<double>(total)) /
        files_);
  }
  void filesDone(std::size_t done) { report(static_cast<double>(done) / files_); }

 private:
  void report(double fraction) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    // An equal fraction is dropped too, so the callback sees strictly rising values, and 0 itself
    // is not reported because last_ starts there.
    if (fraction <= last_) return;
    last_ = fraction;
    if (progress_) progress_(fraction);
  }

  const SnapshotDownloader::Progress& progress_;
  double files_;
  double last_ = 0;
};

}  // namespace

ModelHubSnapshotClient::ModelHubSnapshotClient(platform::HttpClient& http,
                                               engine::HubClientOptions options,
                                               platform::FileSystem& fs,
                                               platform::Environment& environment)
    : http_(http), options_(std::move(options)), fs_(fs), environment_(environment) {
  // list() appends "/api/..." to the endpoint, so a trailing slash would be doubled. The empty
  // check comes first because back() on an empty string is undefined.
  while (!options_.endpoint.empty() && options_.endpoint.back() == '/') {
    options_.endpoint.pop_back();
  }
}

// Resolves a revision to a commit hash and the names of the files at that commit, in one request.
// repoId must hold a slash, as the one built by downloadSnapshot does.
std::expected<ModelHubSnapshotClient::Listing, LLMRunnerError> ModelHubSnapshotClient::list(
    const std::string& repoId, std::string_view revision) const {
  const std::size_t slash = repoId.find('/');
  platform::HttpRequest request;
  // The two halves of the id are encoded apart, so the slash between them comes from the format
  // string and stays a path separator.
  request.url = fmt::format("{}/api/models/{}/{}/revision/{}", options_.endpoint,
                            platform::percentEncode(std::string_view(repoId).substr(0, slash)),
                            platform::percentEncode(std::string_view(repoId).substr(slash + 1)),
                            platform::percentEncode(revision));
  request.headers = {{"Accept", "application/json"}, {"User-Agent", "klovi-engine"}};
  request.followRedirects = true;
  // An empty token counts as none; otherwise the request would carry a "Bearer " header with
  // nothing after it.
  if (options_.token && !options_.token->empty()) {
    request.headers.emplace_back("Authorization", "Bearer " + *options_.token);
  }
  auto sent = http_.fetch(request, options_.limits, kMaxListingBytes);
  const std::string listing = fmt::format("the file list of {} at {}", repoId, revision);
  // Tested ahead of the general failure below, which would report an oversized answer as a failed
  // fetch.
  if (!sent && sent.error().kind() == platform::HttpErrorKind::tooLarge) {
    return std::unexpected(failure(listing + " is too large to be a file list"));
  }
  if (!sent) {
    const HubError error = engine::hubError(sent.error());
    return std::unexpected(failure(oneLine(fmt::format(
        "could not fetch {}: {} ({})", listing, engine::describe(error.kind), error.message))));
  }
  if (sent->head.status == 404) {
    return std::unexpected(
        failure(fmt::format("{} at revision {} is not on the model hub (404)", repoId, revision)));
  }
  if (sent->head.status == 401 || sent->head.status == 403) {
    return std::unexpected(failure(fmt::format(
        "the model hub refused access to {} (HTTP {}): it is private, gated or does not exist",
        repoId, sent->head.status)));
  }
  if (sent->head.status != 200) {
    return std::unexpected(
        failure(fmt::format("the model hub answered HTTP {} for {}", sent->head.status, listing)));
  }

  const LLMRunnerError unusable =
      failure("the model hub's answer for " + listing + " was unusable");
  json::Parser parser({.wideIntegersAsDoubles = false});
  auto root = parser.parse(sent->body);
  if (!root || !root->isObject()) return std::unexpected(unusable);
  const std::optional<json::Node> sha = root->find("sha");
  const std::optional<json::Node> siblings = root->find("siblings");
  // The hash becomes a folder name under snapshots/ and the revision of every later request, so an
  // answer without a well-formed one is unusable.
  if (!sha || !sha->isString() || !engine::HubSnapshotResolver::isCommitHash(sha->string()) ||
      !siblings || !siblings->isArray()) {
    return std::unexpected(unusable);
  }
  Listing result;
  result.commit = std::string(sha->string());
  for (const json::Node& sibling : siblings->elements()) {
    std::optional<json::Node> file = sibling.isObject() ? sibling.find("rfilename") : std::nullopt;
    // One malformed entry rejects the whole listing: skipping it could leave a snapshot that lacks
    // a file without anybody noticing.
    if (!file || !file->isString()) return std::unexpected(unusable);
    result.files.emplace_back(file->string());
  }
  return result;
}

std::expected<std::string, LLMRunnerError> ModelHubSnapshotClient::downloadSnapshot(
    std::string_view owner, std::string_view name, std::string_view revision,
    const std::vector<std::string>& patterns, const SnapshotDownloader::Progress& progress) const {
  // Owner, name and revision become folder names in the cache; what they
  // hold is not echoed back, as it may be anything.
  if (!engine::HubNames::isPart(owner) || !engine::HubNames::isPart(name)) {
    return std::unexpected(failure("the model repository id was refused"));
  }
  const std::string repoId = fmt::format("{}/{}", owner, name);
  if (!engine::HubNames::isRevision(revision)) {
    return std::unexpected(failure("the revision of " + repoId + " was refused"));
  }

  std::expected<Listing, LLMRunnerError> listing = list(repoId, revision);
  if (!listing) return std::unexpected(listing.error());

  // The glob's "*" also matches "/", as the hub's own clients match.
  std::set<std::string> wanted;
  // The set drops repeated names, so each file is fetched once and wanted.size() is the right
  // divisor for the progress. An empty pattern list takes every file.
  for (const std::string& file : listing->files) {
    const bool matches = patterns.empty() ||
                         std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) {
                           return ::fnmatch(p.c_str(), file.c_str(), 0) == 0;
                         });
    if (matches) wanted.insert(file);
  }
  if (wanted.empty()) {
    std::string globs;
    for (const std::string& p : patterns) globs += (globs.empty() ? "" : ", ") + p;
    return std::unexpected(
        failure(fmt::format("{} has no file matching {} at revision {}", repoId, globs, revision)));
  }
  // Only wanted names are checked, so an odd name no pattern selects does not stop the download.
  // All of them are checked before the first byte is fetched.
  for (const std::string& file : wanted) {
    if (!engine::HubNames::isFileName(file)) {
      return std::unexpected(
          failure("the model hub listed a file name for " + repoId + " that is not a safe path"));
    }
  }

  // Works on a copy, as this method is const and fills in folders and a callback that belong to
  // this call alone.
  engine::HubClientOptions options = options_;
  if (options.hubRoot.empty()) {
    options.hubRoot = engine::HubSnapshotResolver::defaultHubRoot(environment_);
  }
  if (options.stagingDirectory.empty()) {
    std::optional<std::string> staging =
        engine::ModelDownloadStaging::createUserTemporaryDirectory(fs_, environment_);
    if (!staging) {
      return std::unexpected(failure("cannot create the folder for partial model downloads"));
    }
    options.stagingDirectory = *staging;
  }

  FractionReporter reporter(progress, wanted.size());
  std::size_t done = 0;
  // Captures done by reference, so the callback sees the count the loop below raises. The reporter
  // and done are declared before the client and so outlive it.
  options.onBytes = [&](std::int64_t have, std::int64_t total) {
    reporter.fileBytes(done, have, total);
  };
  engine::ModelHubClient client(http_, fs_, options);
  const std::string repo = engine::HubSnapshotResolver::repoDirectory(repoId, options.hubRoot);
  const std::string snapshot = repo + "/snapshots/" + listing->commit;
  // Every file is fetched at the listed commit, so a revision that moves
  // during the download cannot mix two versions in one snapshot.
  for (const std::string& file : wanted) {
    std::expected<std::string, HubError> placed =
        client.downloadFile(repoId, file, listing->commit);
    if (!placed) {
      return std::unexpected(
          failure(oneLine(fmt::format("could not download {} of {}: {} ({})", file, repoId,
                                      describe(placed.error().kind), placed.error().message))));
    }
    // The returned path is computed here, not taken from the client, so each file must have landed
    // exactly in that folder.
    if (*placed != snapshot + "/" + file) {
      return std::unexpected(
          failure(fmt::format("the model hub answered another commit for {} of {}", file, repoId)));
    }
    // Also moves the bar on for a file whose total size was never known.
    reporter.filesDone(++done);
  }

  // The revision points at the snapshot only once all of it is there.
  if (!engine::HubSnapshotResolver::isCommitHash(revision)) {
    platform::FileSystem& fs = fs_;
    const std::string ref = repo + "/refs/" + std::string(revision);
    // Creates the parent of the ref rather than just refs/, which also covers a revision with a
    // slash in it.
    std::expected<void, platform::Error> written = fs.createDirectories(platform::parentPath(ref));
    if (written) {
      written = platform::writeFileAtomically(fs, ref, listing->commit,
                                              {.mode = 0644, .syncDirectory = true});
    }
    if (!written) {
      return std::unexpected(failure(oneLine("could not write the revision of " + repoId + ": " +
                                             written.error().toString())));
    }
  }
  return snapshot;
}

}  // namespace klovi::summarize
