#include "klovi/voice/capture/output_duck_snapshot_file.h"

#include <algorithm>
#include <cstdio>

#include "klovi/app/env/app_environment.h"
#include "klovi/platform/digest.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/unicode.h"

namespace klovi::voice::OutputDuckSnapshotFile {
namespace {

constexpr std::size_t kMaxEntries = 100000;
constexpr std::size_t kMaxSnapshots = 4096;

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string name(const std::string& deviceUID) {
  const auto digest = platform::sha256(deviceUID);
  std::string out(prefix);
  char hex[3];
  for (std::size_t i = 0; i < 8; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    out += hex;
  }
  return out;
}

std::string path(const std::string& stateDir, const std::string& deviceUID) {
  return stateDir + "/" + name(deviceUID);
}

bool isSnapshotName(std::string_view candidate) {
  if (!candidate.starts_with(prefix)) return false;
  candidate.remove_prefix(prefix.size());
  return candidate.size() == 16 && std::all_of(candidate.begin(), candidate.end(), isHex);
}

ReadOutcome readText(platform::FileSystem& fs, const std::string& filePath) {
  auto file = fs.open(filePath, {.read = true, .noFollow = true, .nonBlocking = true});
  if (!file) {
    if (file.error().isNotFound()) return Missing{};
    return Unreadable{};
  }
  const auto status = (*file)->stat();
  if (!status) return Unreadable{};
  if (!status->isRegular() || status->size > maxBytes) return NotRecord{};
  auto bytes = (*file)->readAll(maxBytes);
  if (!bytes) return Unreadable{};
  return platform::unicode::repairedUtf8(*bytes);
}

bool write(platform::FileSystem& fs, const OutputDuckSnapshot& snapshot,
           const std::string& stateDir) {
  const auto text = snapshot.serialized();
  if (!text) return false;
  app::AppEnvironment::secureStateDir(stateDir, fs);
  // The rename is what a crash of this process needs: the kernel keeps what
  // a killed process wrote, and the record takes its place whole. A record
  // outliving a power loss would name streams of a sound server that ended
  // with it (the UID carries the server run), which the sweep drops, so
  // neither the file nor the folder is synced: a duck and its restore write
  // one record per stream three times, and a sync costs about a millisecond
  // each, inside the duck.
  platform::AtomicWriteOptions options;
  options.syncFile = false;
  options.syncDirectory = false;
  return platform::writeFileAtomically(fs, path(stateDir, snapshot.deviceUID), *text, options)
      .has_value();
}

std::optional<OutputDuckSnapshot> read(platform::FileSystem& fs, const std::string& stateDir,
                                       const std::string& deviceUID) {
  const ReadOutcome outcome = readText(fs, path(stateDir, deviceUID));
  const auto* text = std::get_if<std::string>(&outcome);
  if (text == nullptr) return std::nullopt;
  return OutputDuckSnapshot::parse(*text);
}

bool exists(platform::FileSystem& fs, const std::string& stateDir, const std::string& deviceUID) {
  return fs.lstat(path(stateDir, deviceUID)).has_value();
}

bool clear(platform::FileSystem& fs, const std::string& stateDir, const std::string& deviceUID) {
  const auto removed = fs.unlink(path(stateDir, deviceUID));
  return removed.has_value() || removed.error().isNotFound();
}

Listing list(platform::FileSystem& fs, const std::string& stateDir) {
  Listing listing;
  const auto status = fs.stat(stateDir);
  if (!status || !status->isDirectory()) return listing;
  const Listing unreadable{{}, {}, {}, true};
  if (!fs.checkAccess(stateDir, {.read = true, .execute = true})) return unreadable;
  auto folder = fs.open(stateDir, {.read = true});
  if (!folder) return unreadable;
  std::vector<std::string> names;
  std::size_t examined = 0;
  for (;;) {
    auto batch = (*folder)->readDirectory(1024);
    if (!batch) return unreadable;
    for (const auto& entryName : batch->names) {
      if (entryName == "." || entryName == "..") continue;
      // Past the limits the folder is not worth the time a duck would
      // spend on it: it counts as unreadable, and no duck happens.
      if (++examined > kMaxEntries) return unreadable;
      if (!isSnapshotName(entryName)) continue;
      if (names.size() == kMaxSnapshots) return unreadable;
      names.push_back(entryName);
    }
    if (batch->atEnd) break;
  }
  std::sort(names.begin(), names.end());
  for (const auto& entryName : names) {
    const std::string entryPath = stateDir + "/" + entryName;
    const ReadOutcome outcome = readText(fs, entryPath);
    if (std::holds_alternative<Missing>(outcome)) continue;  // went away in between
    if (std::holds_alternative<Unreadable>(outcome)) {
      listing.unreadable.push_back(entryPath);
      continue;
    }
    const auto* text = std::get_if<std::string>(&outcome);
    const auto record = text != nullptr ? OutputDuckSnapshot::parse(*text) : std::nullopt;
    if (!record || name(record->deviceUID) != entryName) {
      listing.damaged.push_back(entryPath);
      continue;
    }
    listing.records.push_back(*record);
  }
  return listing;
}

}  // namespace klovi::voice::OutputDuckSnapshotFile
