/*
 * Keeps a JSON record of one resplit run on disk, so that a later run of the same manifest can
 * carry on from it. open finds the record by a digest of the manifest and loads what it can, save
 * writes the whole state back, and finish removes the file. The public fields are the working
 * state between those calls, while the path, run start and pid are fixed by open. ledgerHolds
 * looks at the usage ledger instead and tells whether a given line is already in it.
 */
#include "klovi/engine/resplit_run_record.h"

#include <fmt/format.h>

#include <charconv>

#include "klovi/delivery/core/profile_fingerprint.h"
#include "klovi/engine/usage_ledger.h"
#include "klovi/json/parser.h"
#include "klovi/json/writer.h"
#include "klovi/platform/file_util.h"

namespace klovi::engine {
namespace {

using json::JSONValue;

const std::string* textAt(const JSONValue::Object& object, std::string_view key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : found->second.stringValue();
}

// A missing key and a value that is not a string both read as nullopt, so a damaged field is
// treated as one that was never set.
std::optional<std::string> optionalText(const JSONValue::Object& object, std::string_view key) {
  const std::string* text = textAt(object, key);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

void put(JSONValue::Object& object, std::string_view key, const std::optional<std::string>& text) {
  if (text) object.emplace(std::string(key), JSONValue::string(*text));
}

// The counterpart of pieceObject: the keys in the two must agree, or a field is lost between one
// run and the next. A piece without a summary word reads as "skipped".
ResplitRunRecord::Piece pieceFrom(const JSONValue::Object& object) {
  ResplitRunRecord::Piece piece;
  piece.plannedPath = optionalText(object, "planned_path");
  piece.plannedDigest = optionalText(object, "planned_digest");
  piece.summaryWord = optionalText(object, "summary").value_or("skipped");
  piece.fallbackFrom = optionalText(object, "fallback_from");
  piece.provider = optionalText(object, "provider");
  piece.model = optionalText(object, "model");
  piece.landing = optionalText(object, "landing");
  piece.path = optionalText(object, "path");
  piece.artifactId = optionalText(object, "artifact_id").value_or(std::string());
  piece.line = optionalText(object, "line");
  return piece;
}

JSONValue pieceObject(const ResplitRunRecord::Piece& piece) {
  JSONValue::Object object{{"summary", JSONValue::string(piece.summaryWord)}};
  put(object, "planned_path", piece.plannedPath);
  put(object, "planned_digest", piece.plannedDigest);
  put(object, "fallback_from", piece.fallbackFrom);
  put(object, "provider", piece.provider);
  put(object, "model", piece.model);
  put(object, "landing", piece.landing);
  put(object, "path", piece.path);
  // An empty id is left out, and pieceFrom turns the missing key back into an empty string.
  if (!piece.artifactId.empty()) object.emplace("artifact_id", JSONValue::string(piece.artifactId));
  put(object, "line", piece.line);
  return JSONValue::object(std::move(object));
}

// The whole key has to be a non-negative decimal number that fits: "7" passes, while "7x", "-1"
// and an empty key do not. `index` may be changed even when the result is false, so it counts only
// after a true.
bool indexFrom(std::string_view key, std::int64_t& index) {
  auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), index);
  return ec == std::errc() && end == key.data() + key.size() && index >= 0;
}

}  // namespace

std::string ResplitRunRecord::digest(std::string_view content) {
  // Padded to 16 hex digits, so digests have one fixed length.
  return fmt::format("{:016x}", delivery::ProfileFingerprint::fnv1a64(content));
}

ResplitRunRecord ResplitRunRecord::open(platform::FileSystem& fs, platform::Environment& env,
                                        std::string_view manifestPath,
                                        std::string_view manifestBytes, std::int64_t runStart,
                                        std::int32_t pid) {
  ResplitRunRecord record;
  // The NUL keeps path and content apart in the hashed text: without it, "a" with "bc" and "ab"
  // with "c" would hash the same. Since the bytes are part of it, an edited manifest looks for a
  // record under another name and starts afresh.
  record.path_ = platform::joinPath(
      platform::joinPath(usageStateDirectory(env), "resplit-runs"),
      digest(std::string(manifestPath) + std::string(1, '\0') + std::string(manifestBytes)) +
          ".json");
  record.runStart_ = runStart;
  record.pid_ = pid;
  auto bytes = platform::readFile(fs, record.path_);
  auto parsed = bytes ? json::parseValue(*bytes) : std::unexpected(json::ParseError{});
  // A record that is missing, unreadable or not a JSON object is no error: the run starts new,
  // with the run start and pid passed in.
  if (!parsed || parsed->objectValue() == nullptr) return record;
  const JSONValue::Object& object = *parsed->objectValue();
  auto number = [&object](std::string_view key) -> std::optional<std::int64_t> {
    auto found = object.find(key);
    return found == object.end() ? std::nullopt : found->second.intValue();
  };
  const std::optional<std::int64_t> start = number("run_start");
  const std::optional<std::int64_t> owner = number("pid");
  // Both numbers are needed to resume. With either one missing the rest of the record is ignored,
  // pieces included.
  if (!start || !owner) return record;
  record.resumed_ = true;
  // The earlier run's start and pid replace the caller's. ResplitLedger::markerId builds its ids
  // from such a pair, so the same pair gives the same ids again after a restart.
  record.runStart_ = *start;
  record.pid_ = static_cast<std::int32_t>(*owner);
  if (auto pieces = object.find("pieces");
      pieces != object.end() && pieces->second.objectValue() != nullptr) {
    for (const auto& [key, value] : *pieces->second.objectValue()) {
      std::int64_t index = 0;
      // A bad entry is passed over by itself, and the other pieces are still loaded.
      if (value.objectValue() == nullptr || !indexFrom(key, index)) continue;
      record.pieces[index] = pieceFrom(*value.objectValue());
    }
  }
  if (auto archiving = object.find("archiving"); archiving != object.end()) {
    record.archiving = archiving->second.boolValue().value_or(false);
  }
  record.archivedTo = optionalText(object, "archived_to");
  record.splitLine = optionalText(object, "split_line");
  return record;
}

std::expected<void, platform::Error> ResplitRunRecord::save(platform::FileSystem& fs) const {
  JSONValue::Object pieceObjects;
  for (const auto& [index, piece] : pieces) {
    // JSON keys are strings, so the index is written in decimal, the form indexFrom reads back.
    pieceObjects.emplace(fmt::format("{}", index), pieceObject(piece));
  }
  JSONValue::Object object{{"run_start", JSONValue::integer(runStart_)},
                           {"pid", JSONValue::integer(pid_)},
                           {"pieces", JSONValue::object(std::move(pieceObjects))},
                           {"archiving", JSONValue::boolean(archiving)}};
  put(object, "archived_to", archivedTo);
  put(object, "split_line", splitLine);
  auto text = json::write(object, json::WritePolicy::canonical());
  if (!text) return std::unexpected(platform::Error::invalidArgument("unencodable run record"));
  const std::string folder = platform::parentPath(path_);
  // The folder is created open to its owner only. The record is then replaced atomically, so an
  // interrupted save does not leave half a record for open to read.
  if (auto made = fs.createDirectories(folder, 0700); !made) return std::unexpected(made.error());
  return platform::writeFileAtomically(fs, path_, *text);
}

void ResplitRunRecord::finish(platform::FileSystem& fs) const {
  // A record left behind only makes the next run of this manifest find its
  // pieces done; nothing is lost by it.
  (void)fs.unlink(path_);
}

bool ResplitRunRecord::ledgerHolds(platform::FileSystem& fs, platform::Environment& env,
                                   std::string_view line) {
  auto ledger = platform::readFile(fs, platform::joinPath(usageStateDirectory(env), "usage.jsonl"));
  if (!ledger) return false;
  // The newline is part of the search, so a last line that was cut off before its newline does not
  // count as held.
  const std::string whole = std::string(line) + "\n";
  for (std::size_t at = ledger->find(whole); at != std::string::npos;
       at = ledger->find(whole, at + 1)) {
    // The match must also begin a line; one that starts inside a longer line is passed over and
    // the search goes on one byte later.
    if (at == 0 || (*ledger)[at - 1] == '\n') return true;
  }
  return false;
}

}  // namespace klovi::engine
