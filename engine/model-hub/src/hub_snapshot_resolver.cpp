/*
 * Finds a model's snapshot in the hub cache and judges whether it is whole, without reading any
 * weights in full. A repository id becomes a folder, a revision becomes a commit hash, either
 * directly or through a ref file, and the hash leads to the snapshot folder. What counts as whole
 * depends on what is listed there: GGUF files are judged by magic and split numbers, safetensors
 * by their index or, without one, by their names. Doubt counts against the model, so a folder or
 * file that cannot be read gives incomplete or still downloading.
 */
#include "klovi/model_hub/hub_snapshot_resolver.h"

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "klovi/json/parser.h"
#include "staging_io.h"

namespace klovi::engine {
namespace {

constexpr std::size_t kMaxIndexBytes = 64 * 1024 * 1024;

// Missing and failed are kept apart because hasActiveDownload() answers them in opposite ways: no
// blobs folder means no download, an unreadable one might hide a download.
enum class Listing { kOk, kMissing, kFailed };

Listing listNames(platform::FileSystem& fs, const std::string& directory,
                  std::vector<std::string>& names) {
  auto entries = fs.listDirectory(directory);
  if (!entries) return entries.error().isNotFound() ? Listing::kMissing : Listing::kFailed;
  for (platform::DirEntry& entry : *entries) names.push_back(std::move(entry.name));
  return Listing::kOk;
}

// Looked up following links: a link to a missing blob does not exist.
bool exists(platform::FileSystem& fs, const std::string& path) { return fs.stat(path).has_value(); }

// The whole file when it holds at most `cap` bytes.
std::optional<std::string> readText(platform::FileSystem& fs, const std::string& path,
                                    std::size_t cap) {
  auto file = fs.open(path, {.read = true});
  if (!file) return std::nullopt;
  // One byte more than the cap is asked for, so a file that is too long shows itself by its size
  // instead of passing as a cut-off text.
  auto text = (*file)->readAll(cap + 1);
  if (!text || text->size() > cap) return std::nullopt;
  return std::move(*text);
}

using staging_internal::trimmed;

bool indexedWeightsComplete(platform::FileSystem& fs, const std::string& snapshot) {
  std::optional<std::string> text =
      readText(fs, snapshot + "/model.safetensors.index.json", kMaxIndexBytes);
  if (!text) return false;
  json::Parser parser({.wideIntegersAsDoubles = false});
  auto doc = parser.parse(*text);
  if (!doc || !doc->isObject()) return false;
  std::optional<json::Node> weightMap = doc->find("weight_map");
  if (!weightMap || !weightMap->isObject()) return false;
  // Many tensors usually share one weight file; the set makes each file be looked up once.
  std::set<std::string> files;
  for (const json::Member& field : weightMap->members()) {
    std::optional<std::string_view> file = field.value.stringValue();
    if (!file) return false;
    files.emplace(*file);
  }
  // An index that names no file would otherwise pass the loop below without a single check.
  if (files.empty()) return false;
  for (const std::string& file : files) {
    // A name that climbs out of the snapshot is not one of its files.
    if (file.empty() || file.front() == '/' || file.find("..") != std::string::npos) return false;
    if (!exists(fs, snapshot + "/" + file)) return false;
  }
  return true;
}

bool hasGgufMagic(platform::FileSystem& fs, const std::string& path) {
  auto file = fs.open(path, {.read = true});
  if (!file) return false;
  auto magic = (*file)->readAt(0, 4);
  return magic && *magic == "GGUF";
}

bool ggufWeightsComplete(platform::FileSystem& fs, const std::string& snapshot,
                         const std::vector<std::string>& names) {
  // Takes names such as "model-00002-of-00003.gguf" apart into prefix "model", part 2 and total 3.
  // Five digits at most keep std::stoi within int.
  static const std::regex kSplit("^(.*)-([0-9]{5})-of-([0-9]{5})\\.gguf$");
  std::map<std::string, std::pair<int, std::set<int>>> splits;  // prefix -> (count, parts)
  for (const std::string& name : names) {
    if (!name.ends_with(".gguf")) continue;
    if (!exists(fs, snapshot + "/" + name) || !hasGgufMagic(fs, snapshot + "/" + name)) {
      return false;
    }
    std::smatch m;
    if (std::regex_match(name, m, kSplit)) {
      auto& [count, parts] = splits[m[1].str()];
      int total = std::stoi(m[3].str());
      // A count of 0 means the prefix was not seen before. Parts of one prefix that disagree on
      // the total cannot form one set.
      if (count != 0 && count != total) return false;
      count = total;
      parts.insert(std::stoi(m[2].str()));
    }
  }
  for (const auto& [prefix, split] : splits) {
    const auto& [count, parts] = split;
    // Distinct numbers, as many as the total, the lowest 1 and the highest the total, can only be
    // 1 to the total without a gap. Parts {1, 3} of 3 fail on the size, parts {0, 1, 2} of 3 on
    // the lowest.
    if (count < 1 || static_cast<int>(parts.size()) != count || *parts.begin() != 1 ||
        *parts.rbegin() != count) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string HubSnapshotResolver::defaultHubRoot(platform::Environment& env) {
  std::string home = env.get("HOME").value_or("");
  // An empty HOME is treated like an unset one. When homeDirectory() gives nothing either, the
  // root becomes "/.cache/huggingface/hub".
  if (home.empty()) {
    auto fromUsers = env.homeDirectory();
    home = fromUsers ? *fromUsers : std::string();
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home + "/.cache/huggingface/hub";
}

std::string HubSnapshotResolver::repoDirectory(std::string_view repoId, std::string_view hubRoot) {
  std::string root(hubRoot);
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // The id is flattened into one folder name: "org/name" gives "models--org--name".
  std::string folder = "models--";
  for (char c : repoId) {
    if (c == '/') {
      folder += "--";
    } else {
      folder.push_back(c);
    }
  }
  return root + "/" + folder;
}

bool HubSnapshotResolver::isCommitHash(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::optional<std::string> HubSnapshotResolver::snapshotDirectory(platform::FileSystem& fs,
                                                                  std::string_view repoId,
                                                                  std::string_view revision,
                                                                  std::string_view hubRoot) {
  const std::string repo = repoDirectory(repoId, hubRoot);
  std::string commit;
  if (isCommitHash(revision)) {
    commit = revision;
  } else {
    // A revision naming a path ("../x") is no ref of ours.
    if (revision.empty() || revision.find("..") != std::string_view::npos) return std::nullopt;
    std::optional<std::string> text = readText(fs, repo + "/refs/" + std::string(revision), 4096);
    if (!text) return std::nullopt;
    commit = trimmed(*text);
  }
  // Text read from a ref file must pass the same test as a hash given by the caller before it
  // becomes part of a path.
  if (!isCommitHash(commit)) return std::nullopt;
  const std::string snapshot = repo + "/snapshots/" + commit;
  auto status = fs.stat(snapshot);
  if (!status || !status->isDirectory()) return std::nullopt;
  if (!isCompleteSnapshot(fs, snapshot)) return std::nullopt;
  return snapshot;
}

bool HubSnapshotResolver::isCompleteSnapshot(platform::FileSystem& fs,
                                             const std::string& snapshot) {
  std::vector<std::string> names;
  if (listNames(fs, snapshot, names) != Listing::kOk) return false;
  const std::set<std::string> listed(names.begin(), names.end());
  auto present = [&](const std::string& name) {
    // A name can be listed while its link leads nowhere, so both the listing and the target are
    // asked.
    return listed.contains(name) && exists(fs, snapshot + "/" + name);
  };
  for (const std::string& name : names) {
    // A single GGUF file settles the kind of the whole snapshot: the JSON files required below are
    // then not looked for.
    if (name.ends_with(".gguf")) return ggufWeightsComplete(fs, snapshot, names);
  }
  for (const char* required : {"config.json", "tokenizer.json", "tokenizer_config.json"}) {
    if (!present(required)) return false;
  }
  if (present("model.safetensors.index.json")) return indexedWeightsComplete(fs, snapshot);

  static const std::regex kShard("-[0-9]+-of-[0-9]+\\.safetensors$");
  bool any = false;
  for (const std::string& name : names) {
    if (!name.ends_with(".safetensors")) continue;
    any = true;
    // Without an index nothing tells how many shards belong together, so a name like
    // "model-00001-of-00002.safetensors" makes the snapshot incomplete even if all shards are
    // there.
    if (!exists(fs, snapshot + "/" + name) || std::regex_search(name, kShard)) return false;
  }
  return any;
}

bool HubSnapshotResolver::hasActiveDownload(platform::FileSystem& fs, platform::Clock& clock,
                                            const std::string& repoDirectory) {
  std::vector<std::string> names;
  const std::string blobs = repoDirectory + "/blobs";
  Listing listing = listNames(fs, blobs, names);
  if (listing == Listing::kMissing) return false;
  if (listing == Listing::kFailed) return true;
  const double now = platform::unixSecondsWithFraction(clock.now());
  for (const std::string& name : names) {
    if (!name.ends_with(".incomplete")) continue;
    auto status = fs.stat(blobs + "/" + name);
    // The file was listed a moment ago and is gone or unreadable now, which can happen while a
    // download finishes, so it counts as active.
    if (!status) return true;
    const double modified = platform::unixSecondsWithFraction(status->modified);
    // The absolute difference also counts a file stamped slightly in the future, as clocks that
    // disagree can produce. Older partial files are taken as abandoned.
    if (std::fabs(now - modified) < kActiveDownloadWindow) return true;
  }
  return false;
}

bool HubSnapshotResolver::isComplete(platform::FileSystem& fs, platform::Clock& clock,
                                     std::string_view repoId, std::string_view hubRoot) {
  // Checked first, so a snapshot whose files all exist is still not complete while a partial blob
  // is being written.
  if (hasActiveDownload(fs, clock, repoDirectory(repoId, hubRoot))) return false;
  return snapshotDirectory(fs, repoId, "main", hubRoot).has_value();
}

}  // namespace klovi::engine
