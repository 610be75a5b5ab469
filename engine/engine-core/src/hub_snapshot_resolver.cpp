/*
 * Finds a model's snapshot folder in the local Hugging Face cache and judges from the files on
 * disk whether it is complete. snapshotDirectory turns a repository id and a revision into a
 * commit folder and accepts it only if isCompleteSnapshot does. isComplete asks hasActiveDownload
 * first, so a repository still being written is not reported as complete. Nothing is cached
 * between calls, so an answer holds only for the moment the disk was read.
 */
#include "klovi/engine/hub_snapshot_resolver.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "klovi/json/parser.h"
#include "klovi/platform/environment.h"
#include "staging_io.h"

namespace klovi::engine {
namespace {

// Limits the memory one index may take. A larger file counts as unreadable, which makes the
// snapshot incomplete.
constexpr std::size_t kMaxIndexBytes = 64 * 1024 * 1024;

// kMissing and kFailed are kept apart because hasActiveDownload answers them in opposite ways: no
// blobs folder means no download, while an unreadable one is taken as a download in progress.
enum class Listing { kOk, kMissing, kFailed };

Listing listNames(const std::string& directory, std::vector<std::string>& names) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
  if (!dir) return errno == ENOENT ? Listing::kMissing : Listing::kFailed;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return Listing::kOk;
}

// Looked up following links: a link to a missing blob does not exist.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string> readText(const std::string& path, std::size_t cap) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  // Asking for one byte more than the cap tells a file of exactly `cap` bytes, which passes, from
  // a longer one. With a cap of 4096, getting 4097 bytes means the file is too long.
  text.resize(cap + 1);
  in.read(text.data(), static_cast<std::streamsize>(cap + 1));
  // Reaching the end of the file early sets eof and fail but not bad, so a short file is not an
  // error here.
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > cap) return std::nullopt;
  return text;
}

using staging_internal::trimmed;

bool indexedWeightsComplete(const std::string& snapshot) {
  std::optional<std::string> text =
      readText(snapshot + "/model.safetensors.index.json", kMaxIndexBytes);
  if (!text) return false;
  json::Parser parser({.wideIntegersAsDoubles = false});
  auto doc = parser.parse(*text);
  if (!doc || !doc->isObject()) return false;
  std::optional<json::Node> weightMap = doc->find("weight_map");
  if (!weightMap || !weightMap->isObject()) return false;
  // Many tensors usually name the same file; the set makes each file be looked up once.
  std::set<std::string> files;
  for (const json::Member& field : weightMap->members()) {
    std::optional<std::string_view> file = field.value.stringValue();
    if (!file) return false;
    files.emplace(*file);
  }
  if (files.empty()) return false;
  for (const std::string& file : files) {
    // A name that climbs out of the snapshot is not one of its files.
    if (file.empty() || file.front() == '/' || file.find("..") != std::string::npos) return false;
    if (!exists(snapshot + "/" + file)) return false;
  }
  return true;
}

bool hasGgufMagic(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  // A file shorter than four bytes fails the read and so has no magic.
  return in.read(magic, 4) && std::string_view(magic, 4) == "GGUF";
}

// Each GGUF file must exist and begin with the magic, and split files must also form full sets.
// "m-00002-of-00003.gguf" is recorded under prefix "m" as part 2 of 3.
bool ggufWeightsComplete(const std::string& snapshot, const std::vector<std::string>& names) {
  static const std::regex kSplit("^(.*)-([0-9]{5})-of-([0-9]{5})\\.gguf$");
  std::map<std::string, std::pair<int, std::set<int>>> splits;  // prefix -> (count, parts)
  for (const std::string& name : names) {
    if (!name.ends_with(".gguf")) continue;
    if (!exists(snapshot + "/" + name) || !hasGgufMagic(snapshot + "/" + name)) return false;
    std::smatch m;
    if (std::regex_match(name, m, kSplit)) {
      auto& [count, parts] = splits[m[1].str()];
      int total = std::stoi(m[3].str());
      // A new map entry starts with count 0, which means no total seen yet. Parts of one prefix
      // that disagree on the total fail the snapshot.
      if (count != 0 && count != total) return false;
      count = total;
      parts.insert(std::stoi(m[2].str()));
    }
  }
  for (const auto& [prefix, split] : splits) {
    const auto& [count, parts] = split;
    // The parts are distinct, so a size equal to count with lowest 1 and highest count leaves no
    // gap: {1, 2, 3} of 3 passes, {1, 3} does not. The first two tests also ensure the set is not
    // empty before begin and rbegin are read.
    if (count < 1 || static_cast<int>(parts.size()) != count || *parts.begin() != 1 ||
        *parts.rbegin() != count) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string HubSnapshotResolver::defaultHubRoot() {
  return defaultHubRoot(platform::Environment::process());
}

std::string HubSnapshotResolver::defaultHubRoot(platform::Environment& env) {
  std::string home = env.get("HOME").value_or("");
  // An empty HOME is treated like an unset one.
  if (home.empty()) {
    auto fromUsers = env.homeDirectory();
    home = fromUsers ? *fromUsers : std::string();
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home + "/.cache/huggingface/hub";
}

std::string HubSnapshotResolver::repoDirectory(std::string_view repoId,
                                               std::optional<std::string> hubRoot) {
  std::string root = hubRoot ? *hubRoot : defaultHubRoot();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // "org/name" becomes the folder "models--org--name".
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
  // Only a full 40-digit hash counts; a shortened one is looked up as a ref name by
  // snapshotDirectory.
  if (text.size() != 40) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::optional<std::string> HubSnapshotResolver::snapshotDirectory(
    std::string_view repoId, std::string_view revision, std::optional<std::string> hubRoot) {
  const std::string repo = repoDirectory(repoId, std::move(hubRoot));
  std::string commit;
  if (isCommitHash(revision)) {
    commit = revision;
  } else {
    // A revision naming a path ("../x") is no ref of ours.
    if (revision.empty() || revision.find("..") != std::string_view::npos) return std::nullopt;
    std::optional<std::string> text = readText(repo + "/refs/" + std::string(revision), 4096);
    if (!text) return std::nullopt;
    commit = trimmed(*text);
  }
  // The content of a ref file is checked as well, so text that is not a hash never becomes part of
  // the snapshot path.
  if (!isCommitHash(commit)) return std::nullopt;
  const std::string snapshot = repo + "/snapshots/" + commit;
  struct stat st {};
  if (::stat(snapshot.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  if (!isCompleteSnapshot(snapshot)) return std::nullopt;
  return snapshot;
}

bool HubSnapshotResolver::isCompleteSnapshot(const std::string& snapshot) {
  std::vector<std::string> names;
  if (listNames(snapshot, names) != Listing::kOk) return false;
  const std::set<std::string> listed(names.begin(), names.end());
  auto present = [&](const std::string& name) {
    // A name can be listed while its link leads to a missing blob, so both tests are needed.
    return listed.contains(name) && exists(snapshot + "/" + name);
  };
  for (const std::string& name : names) {
    // One GGUF name decides the whole answer; such a snapshot is not asked for the config and
    // tokenizer files below.
    if (name.ends_with(".gguf")) return ggufWeightsComplete(snapshot, names);
  }
  for (const char* required : {"config.json", "tokenizer.json", "tokenizer_config.json"}) {
    if (!present(required)) return false;
  }
  // The index goes first because it names the files that must exist. Sharded weights are accepted
  // only through it.
  if (present("model.safetensors.index.json")) return indexedWeightsComplete(snapshot);

  static const std::regex kShard("-[0-9]+-of-[0-9]+\\.safetensors$");
  bool any = false;
  for (const std::string& name : names) {
    if (!name.ends_with(".safetensors")) continue;
    any = true;
    // Without an index, "model-00001-of-00002.safetensors" is refused even if its partner is there
    // too.
    if (!exists(snapshot + "/" + name) || std::regex_search(name, kShard)) return false;
  }
  return any;
}

bool HubSnapshotResolver::hasActiveDownload(const std::string& repoDirectory) {
  std::vector<std::string> names;
  const std::string blobs = repoDirectory + "/blobs";
  Listing listing = listNames(blobs, names);
  if (listing == Listing::kMissing) return false;
  if (listing == Listing::kFailed) return true;
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (const std::string& name : names) {
    if (!name.ends_with(".incomplete")) continue;
    struct stat st {};
    // A file that was listed but cannot be examined now may have just been renamed or removed, so
    // the answer leans towards a running download.
    if (::stat((blobs + "/" + name).c_str(), &st) != 0) return true;
    double modified =
        static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    // The absolute difference also covers a modification time slightly ahead of the clock. Older
    // .incomplete files do not count as a download.
    if (std::fabs(now - modified) < kActiveDownloadWindow) return true;
  }
  return false;
}

bool HubSnapshotResolver::isComplete(std::string_view repoId, std::optional<std::string> hubRoot) {
  // hubRoot is copied here because the next call moves it away.
  if (hasActiveDownload(repoDirectory(repoId, hubRoot))) return false;
  return snapshotDirectory(repoId, "main", std::move(hubRoot)).has_value();
}

}  // namespace klovi::engine
