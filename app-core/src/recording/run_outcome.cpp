/*
 * Reads the result files that runs leave in the state folder and tracks which of those results
 * count as seen. RunOutcomeReader turns each acceptable file into a RunOutcome and passes over the
 * rest. RunOutcomeWatermark then judges an outcome by a baseline time plus a capped map of single
 * entries, and acknowledging() returns an updated copy. encode() and decode() carry that state
 * through JSON and have to agree on member names and kind texts.
 */
#include "klovi/app/recording/run_outcome.h"

#include <algorithm>
#include <cmath>

#include "klovi/app/imports/run_marker.h"
#include "klovi/json/json_members.h"
#include "klovi/json/json_value.h"
#include "klovi/json/parser.h"
#include "klovi/json/writer.h"
#include "klovi/library/bounded_directory.h"
#include "klovi/library/state_file.h"

namespace klovi::app {
namespace {

using json::JSONValue;

constexpr std::string_view kSuffix = ".json";
constexpr double kLatestFinish = 1e12;

// A whole, finite, non-negative number below 10^12; Booleans never count.
std::optional<std::int64_t> finishedAtValue(const JSONValue& value) {
  // The kind is checked first, so the numericValue() read below is reached only for numbers.
  if (value.kind() != JSONValue::Kind::integer && value.kind() != JSONValue::Kind::number) {
    return std::nullopt;
  }
  const double seconds = *value.numericValue();
  // Fractions are refused, not rounded: 1700000000.5 gives nothing, while 1700000000.0 passes. The
  // upper bound also keeps the cast below well inside 64 bits.
  if (!std::isfinite(seconds) || seconds < 0 || seconds >= kLatestFinish ||
      std::floor(seconds) != seconds) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(seconds);
}

using json::member;

// One run file read with `parser`, which a whole folder's read shares: a
// parser's buffers cost more to make than a small file costs to parse.
std::optional<RunOutcome> readOutcome(platform::FileSystem& fs, json::Parser& parser,
                                      const std::string& path, const std::string& marker) {
  // Not following a final link, never blocking on a FIFO, regular files of
  // at most kReadCap bytes only.
  const auto bytes = library::StateFile::readSmall(fs, path);
  if (!bytes) return std::nullopt;
  auto parsed = parser.parseValue(*bytes);
  if (!parsed || parsed->kind() != JSONValue::Kind::object) return std::nullopt;
  const JSONValue::Object& object = *parsed->objectValue();
  const JSONValue* status = member(object, "status");
  if (status == nullptr || status->stringValue() == nullptr) return std::nullopt;
  const JSONValue* finished = member(object, "finished_at");
  const auto finishedAt = finished ? finishedAtValue(*finished) : std::nullopt;
  if (!finishedAt) return std::nullopt;
  // The marker inside the file is optional, but when present it must match the one taken from the
  // file name. A file copied to another run's name is therefore dropped.
  if (const JSONValue* named = member(object, "marker")) {
    if (named->stringValue() == nullptr || *named->stringValue() != marker) return std::nullopt;
  }
  RunOutcome outcome{marker, RunOutcome::kindForStatus(*status->stringValue()), *finishedAt};
  // The reason matters for failures alone. One that is missing or not a string leaves `stopped` at
  // its default and does not reject the file.
  if (const JSONValue* reason = member(object, "reason");
      outcome.kind == RunOutcome::Kind::failure && reason != nullptr &&
      reason->stringValue() != nullptr) {
    outcome.stopped = reason->stringValue()->starts_with(RunOutcome::kStoppedReason);
  }
  return outcome;
}

}  // namespace

RunOutcome::Kind RunOutcome::kindForStatus(std::string_view status) {
  if (status == "ok") return Kind::success;
  if (status == "queued") return Kind::delivering;
  // Every other status text, including an unknown one, counts as a failure, so it is shown and not
  // lost.
  return Kind::failure;
}

// These texts are what encode() stores. Changing one makes decode() refuse watermarks already
// written with the old text.
std::string_view rawValue(RunOutcome::Kind kind) {
  switch (kind) {
    case RunOutcome::Kind::success:
      return "success";
    case RunOutcome::Kind::failure:
      return "failure";
    case RunOutcome::Kind::delivering:
      return "delivering";
  }
  // Reached only for a value outside the enumerators; the switch has no default.
  return "failure";
}

std::optional<RunOutcome::Kind> parseRunOutcomeKind(std::string_view text) {
  // Searches through rawValue(), so the two directions share one set of texts. A new kind has to
  // be added to this list as well.
  for (auto kind :
       {RunOutcome::Kind::success, RunOutcome::Kind::failure, RunOutcome::Kind::delivering}) {
    if (rawValue(kind) == text) return kind;
  }
  return std::nullopt;
}

std::string RunOutcomeReader::directory(const std::string& stateDir) { return stateDir + "/runs"; }

bool RunOutcomeReader::isRunMarker(std::string_view marker) {
  return RunMarker::isRecording(marker) || RunMarker::isImport(marker);
}

// Returns outcomes in listing order, unsorted. A file that cannot be read or does not qualify is
// skipped without failing the rest.
std::vector<RunOutcome> RunOutcomeReader::read(platform::FileSystem& fs,
                                               const std::string& stateDir) {
  const std::string folder = directory(stateDir);
  std::vector<RunOutcome> outcomes;
  json::Parser parser;
  for (const std::string& name : library::BoundedDirectory::names(fs, folder, kListingLimit)) {
    if (!name.ends_with(kSuffix)) continue;
    const std::string marker = name.substr(0, name.size() - kSuffix.size());
    // Checked on the name alone, before the file is opened, so unrelated JSON files in the folder
    // cost no read.
    if (!isRunMarker(marker)) continue;
    if (auto found = readOutcome(fs, parser, folder + "/" + name, marker)) {
      outcomes.push_back(*found);
    }
  }
  return outcomes;
}

std::optional<RunOutcome> RunOutcomeReader::outcome(platform::FileSystem& fs,
                                                    const std::string& path,
                                                    const std::string& marker) {
  json::Parser parser;
  return readOutcome(fs, parser, path, marker);
}

RunOutcomeWatermark RunOutcomeWatermark::fresh(double nowSeconds) {
  RunOutcomeWatermark watermark;
  // Rounded down to match whole-second finish times: a clock of 1000.9 gives baseline 1000, so an
  // outcome at 1000 is seen and one at 1001 is not.
  watermark.baseline = static_cast<std::int64_t>(std::floor(nowSeconds));
  return watermark;
}

// An entry for the marker overrides the baseline. With the entry {failure, 120}, a failure at 120
// is seen, but a success at 120 or a failure at 121 is unseen again. Without an entry, only a
// finish time after the baseline is unseen. A delivery is not a result yet and never counts.
bool RunOutcomeWatermark::isUnseen(const RunOutcome& outcome) const {
  if (outcome.kind == RunOutcome::Kind::delivering) return false;
  if (const auto entry = seen.find(outcome.marker); entry != seen.end()) {
    return entry->second.kind != outcome.kind || entry->second.finishedAt < outcome.finishedAt;
  }
  return outcome.finishedAt > baseline;
}

RunOutcomeWatermark RunOutcomeWatermark::acknowledging(
    const std::vector<RunOutcome>& outcomes) const {
  RunOutcomeWatermark next = *this;
  for (const RunOutcome& outcome : outcomes) {
    // Outcomes already covered by the baseline or by an entry add nothing, which keeps the map
    // small. Deliveries are never unseen, so they are not recorded either.
    if (next.isUnseen(outcome)) {
      next.seen[outcome.marker] = Seen{outcome.kind, outcome.finishedAt};
    }
  }
  // Over the cap, the oldest entries go and the baseline rises to cover them. With a cap of 2,
  // baseline 5 and entries ending at 10, 20 and 30, the one at 10 is dropped and the baseline
  // becomes 10, so that outcome stays seen.
  if (next.seen.size() > kCap) {
    std::vector<std::pair<std::string, Seen>> entries(next.seen.begin(), next.seen.end());
    // The map is already in marker order, so a stable sort by end time
    // breaks ties by marker, ascending.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return a.second.finishedAt < b.second.finishedAt;
    });
    const std::size_t drop = entries.size() - kCap;
    for (std::size_t i = 0; i < drop; ++i) {
      // The maximum keeps the baseline from moving back when a dropped entry is older than it,
      // which would turn seen outcomes unseen.
      next.baseline = std::max(next.baseline, entries[i].second.finishedAt);
      next.seen.erase(entries[i].first);
    }
  }
  return next;
}

// The marker is the member name under "seen", so each run has a single entry there.
std::string RunOutcomeWatermark::encode() const {
  JSONValue::Object seenMembers;
  for (const auto& [marker, entry] : seen) {
    JSONValue::Object value;
    value.emplace("kind", JSONValue::string(std::string(rawValue(entry.kind))));
    value.emplace("finishedAt", JSONValue::integer(entry.finishedAt));
    seenMembers.emplace(marker, JSONValue::object(std::move(value)));
  }
  JSONValue::Object root;
  root.emplace("baseline", JSONValue::integer(baseline));
  root.emplace("seen", JSONValue::object(std::move(seenMembers)));
  // Integers and strings only: writing cannot fail.
  return json::write(root, json::WritePolicy{}).value_or("");
}

// All or nothing: one malformed entry rejects the whole text, and the model then starts over with
// a fresh watermark. Members not asked for here are ignored.
std::optional<RunOutcomeWatermark> RunOutcomeWatermark::decode(std::string_view bytes) {
  auto parsed = json::parseValue(bytes);
  if (!parsed || parsed->kind() != JSONValue::Kind::object) return std::nullopt;
  const JSONValue::Object& root = *parsed->objectValue();
  const JSONValue* baseline = member(root, "baseline");
  const JSONValue* seen = member(root, "seen");
  // Both members are required; an empty "seen" object is fine, a missing one is not.
  if (baseline == nullptr || !baseline->intValue() || seen == nullptr ||
      seen->kind() != JSONValue::Kind::object) {
    return std::nullopt;
  }
  RunOutcomeWatermark watermark;
  watermark.baseline = *baseline->intValue();
  for (const auto& [marker, value] : *seen->objectValue()) {
    if (value.kind() != JSONValue::Kind::object) return std::nullopt;
    const JSONValue* kindText = member(*value.objectValue(), "kind");
    const JSONValue* finishedAt = member(*value.objectValue(), "finishedAt");
    if (kindText == nullptr || kindText->stringValue() == nullptr || finishedAt == nullptr ||
        !finishedAt->intValue()) {
      return std::nullopt;
    }
    // An unknown kind text cannot be compared with later outcomes, so it rejects the watermark as
    // well.
    const auto kind = parseRunOutcomeKind(*kindText->stringValue());
    if (!kind) return std::nullopt;
    watermark.seen.emplace(marker, Seen{*kind, *finishedAt->intValue()});
  }
  return watermark;
}

}  // namespace klovi::app
