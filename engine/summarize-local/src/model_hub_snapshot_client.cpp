#include "klovi/summarize/model_hub_snapshot_client.h"

#include <fmt/format.h>
#include <fnmatch.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <utility>

#include "klovi/engine/curl_hub_transport.h"
#include "klovi/engine/hub_snapshot_resolver.h"
#include "klovi/engine/staging_sweep.h"
#include "klovi/json/parser.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/file_util.h"

namespace klovi::summarize {
namespace {

using engine::HubError;

// A listing is a few kilobytes even for large repositories; more than this
// is not a listing.
constexpr std::size_t kMaxListingBytes = 16 * 1024 * 1024;

bool isNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// One path component as the hub cache may hold it: never "." or "..".
bool isPlainName(std::string_view part) {
  if (part.empty() || part == "." || part == ".." || part.size() > 255) return false;
  return std::all_of(part.begin(), part.end(), isNameChar);
}

// A revision becomes refs/<revision> in the cache: "main", "v1.0",
// "refs/pr/1", never a way out of the repository folder.
bool isSafeRevision(std::string_view revision) {
  std::size_t components = 0;
  std::size_t from = 0;
  while (from <= revision.size()) {
    std::size_t slash = revision.find('/', from);
    if (slash == std::string_view::npos) slash = revision.size();
    if (!isPlainName(revision.substr(from, slash - from))) return false;
    ++components;
    from = slash + 1;
  }
  return components <= 8;
}

LLMRunnerError failure(std::string message) { return LLMRunnerError::download(std::move(message)); }

// Messages of the layers below may carry line breaks; ours is one line.
std::string oneLine(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return text;
}

std::optional<std::int64_t> parseNumber(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// Passes every exchange through and reports the bytes of file bodies as
// they arrive: where the body starts in the file (a resumed transfer starts
// past 0) plus what came so far, out of the file's whole size.
class ByteCountingTransport final : public engine::HubTransport {
 public:
  using OnBytes = std::function<void(std::int64_t have, std::int64_t total)>;

  ByteCountingTransport(engine::HubTransport& inner, OnBytes onBytes)
      : inner_(inner), onBytes_(std::move(onBytes)) {}

  std::expected<engine::HubResponse, engine::TransportError> send(
      const engine::HubRequest& request, const engine::HubDeadlines& deadlines,
      const BodySink& sink) override {
    if (request.method != "GET") return inner_.send(request, deadlines, sink);
    bool decided = false;
    std::int64_t start = 0;
    std::int64_t total = 0;
    std::int64_t got = 0;
    auto counting = [&](const engine::HubResponse& head, std::string_view chunk) {
      if (!decided) {
        decided = true;
        if (head.status == 200) {
          if (const std::string* length = head.header("content-length")) {
            total = parseNumber(*length).value_or(0);
          }
        } else if (head.status == 206) {
          // "bytes <first>-<last>/<size>"
          if (const std::string* range = head.header("content-range")) {
            std::string_view text = *range;
            std::size_t dash = text.find('-');
            std::size_t slash = text.find('/');
            if (text.starts_with("bytes ") && dash != std::string_view::npos &&
                slash != std::string_view::npos && dash < slash) {
              start = parseNumber(text.substr(6, dash - 6)).value_or(0);
              total = parseNumber(text.substr(slash + 1)).value_or(0);
            }
          }
        }
      }
      const bool go = sink(head, chunk);
      if (go && total > 0) {
        got += static_cast<std::int64_t>(chunk.size());
        onBytes_(std::min(start + got, total), total);
      }
      return go;
    };
    return inner_.send(request, deadlines, counting);
  }

 private:
  engine::HubTransport& inner_;
  OnBytes onBytes_;
};

// The caller's progress, as a fraction that never goes back: a transfer
// that starts over must not make the bar jump backwards.
class FractionReporter {
 public:
  FractionReporter(const SnapshotDownloader::Progress& progress, std::size_t files)
      : progress_(progress), files_(static_cast<double>(files)) {}

  void fileBytes(std::size_t filesDone, std::int64_t have, std::int64_t total) {
    report(
        (static_cast<double>(filesDone) + static_cast<double>(have) / static_cast<double>(total)) /
        files_);
  }
  void filesDone(std::size_t done) { report(static_cast<double>(done) / files_); }

 private:
  void report(double fraction) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    if (fraction <= last_) return;
    last_ = fraction;
    if (progress_) progress_(fraction);
  }

  const SnapshotDownloader::Progress& progress_;
  double files_;
  double last_ = 0;
};

}  // namespace

ModelHubSnapshotClient::ModelHubSnapshotClient(std::shared_ptr<engine::HubTransport> transport,
                                               engine::HubClientOptions options,
                                               platform::Environment& environment)
    : transport_(std::move(transport)), options_(std::move(options)), environment_(environment) {
  while (!options_.endpoint.empty() && options_.endpoint.back() == '/') {
    options_.endpoint.pop_back();
  }
}

bool ModelHubSnapshotClient::isSafeFileName(std::string_view path) {
  if (path.empty() || path.size() > 1024 || path.front() == '/') return false;
  std::size_t from = 0;
  while (from <= path.size()) {
    std::size_t slash = path.find('/', from);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(from, slash - from);
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7f || c == '\\') return false;
    }
    from = slash + 1;
  }
  return true;
}

std::expected<ModelHubSnapshotClient::Listing, LLMRunnerError> ModelHubSnapshotClient::list(
    const std::string& repoId, std::string_view revision) const {
  const std::size_t slash = repoId.find('/');
  const std::string url =
      fmt::format("{}/api/models/{}/{}/revision/{}", options_.endpoint,
                  engine::CurlHubTransport::escape(std::string_view(repoId).substr(0, slash)),
                  engine::CurlHubTransport::escape(std::string_view(repoId).substr(slash + 1)),
                  engine::CurlHubTransport::escape(revision));
  engine::HubRequest request{
      "GET", url, {{"Accept", "application/json"}, {"User-Agent", "klovi-engine"}}, true};
  if (options_.token && !options_.token->empty()) {
    request.headers.emplace_back("Authorization", "Bearer " + *options_.token);
  }
  std::string body;
  bool tooLarge = false;
  auto sent = transport_->send(request, options_.deadlines,
                               [&](const engine::HubResponse&, std::string_view chunk) {
                                 if (body.size() + chunk.size() > kMaxListingBytes) {
                                   tooLarge = true;
                                   return false;
                                 }
                                 body.append(chunk);
                                 return true;
                               });
  const std::string listing = fmt::format("the file list of {} at {}", repoId, revision);
  if (tooLarge) return std::unexpected(failure(listing + " is too large to be a file list"));
  if (!sent) {
    const engine::TransportError& error = sent.error();
    std::string_view reason = "the network connection broke off";
    if (error.kind == engine::TransportError::Kind::kTimedOut) {
      reason = "the network connection timed out";
    } else if (error.kind == engine::TransportError::Kind::kConnection) {
      reason = "no network connection to the model hub";
    }
    return std::unexpected(failure(
        oneLine(fmt::format("could not fetch {}: {} ({})", listing, reason, error.message))));
  }
  if (sent->status == 404) {
    return std::unexpected(
        failure(fmt::format("{} at revision {} is not on the model hub (404)", repoId, revision)));
  }
  if (sent->status == 401 || sent->status == 403) {
    return std::unexpected(failure(fmt::format(
        "the model hub refused access to {} (HTTP {}): it is private, gated or does not exist",
        repoId, sent->status)));
  }
  if (sent->status != 200) {
    return std::unexpected(
        failure(fmt::format("the model hub answered HTTP {} for {}", sent->status, listing)));
  }

  const LLMRunnerError unusable =
      failure("the model hub's answer for " + listing + " was unusable");
  json::Parser parser({.wideIntegersAsDoubles = false});
  auto root = parser.parse(body);
  if (!root || !root->isObject()) return std::unexpected(unusable);
  const std::optional<json::Node> sha = root->find("sha");
  const std::optional<json::Node> siblings = root->find("siblings");
  if (!sha || !sha->isString() || !engine::HubSnapshotResolver::isCommitHash(sha->string()) ||
      !siblings || !siblings->isArray()) {
    return std::unexpected(unusable);
  }
  Listing result;
  result.commit = std::string(sha->string());
  for (const json::Node& sibling : siblings->elements()) {
    std::optional<json::Node> file = sibling.isObject() ? sibling.find("rfilename") : std::nullopt;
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
  if (!isPlainName(owner) || !isPlainName(name)) {
    return std::unexpected(failure("the model repository id was refused"));
  }
  const std::string repoId = fmt::format("{}/{}", owner, name);
  if (!isSafeRevision(revision)) {
    return std::unexpected(failure("the revision of " + repoId + " was refused"));
  }

  std::expected<Listing, LLMRunnerError> listing = list(repoId, revision);
  if (!listing) return std::unexpected(listing.error());

  // The glob's "*" also matches "/", as the hub's own clients match.
  std::set<std::string> wanted;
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
  for (const std::string& file : wanted) {
    if (!isSafeFileName(file)) {
      return std::unexpected(
          failure("the model hub listed a file name for " + repoId + " that is not a safe path"));
    }
  }

  engine::HubClientOptions options = options_;
  if (options.hubRoot.empty()) {
    options.hubRoot = engine::HubSnapshotResolver::defaultHubRoot(environment_);
  }
  if (options.stagingDirectory.empty()) {
    std::optional<std::string> staging =
        engine::ModelDownloadStaging::createUserTemporaryDirectory(environment_);
    if (!staging) {
      return std::unexpected(failure("cannot create the folder for partial model downloads"));
    }
    options.stagingDirectory = *staging;
  }

  FractionReporter reporter(progress, wanted.size());
  std::size_t done = 0;
  ByteCountingTransport counting(*transport_, [&](std::int64_t have, std::int64_t total) {
    reporter.fileBytes(done, have, total);
  });
  engine::ModelHubClient client(counting, options);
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
    if (*placed != snapshot + "/" + file) {
      return std::unexpected(
          failure(fmt::format("the model hub answered another commit for {} of {}", file, repoId)));
    }
    reporter.filesDone(++done);
  }

  // The revision points at the snapshot only once all of it is there.
  if (!engine::HubSnapshotResolver::isCommitHash(revision)) {
    platform::FileSystem& fs = platform::FileSystem::posix();
    const std::string ref = repo + "/refs/" + std::string(revision);
    std::expected<void, platform::Error> written = fs.createDirectories(platform::parentPath(ref));
    if (written) {
      written = platform::writeFileAtomically(fs, ref, listing->commit,
                                              platform::AtomicWriteOptions{0644, true});
    }
    if (!written) {
      return std::unexpected(failure(oneLine("could not write the revision of " + repoId + ": " +
                                             written.error().toString())));
    }
  }
  return snapshot;
}

}  // namespace klovi::summarize
