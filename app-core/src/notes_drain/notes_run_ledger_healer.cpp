#include "klovi/app/notes_drain/notes_run_ledger_healer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "env/owner_append_file.h"
#include "klovi/json/json_value.h"
#include "klovi/json/parser.h"
#include "klovi/json/utf8.h"
#include "klovi/json/writer.h"
#include "klovi/library/history_vocabulary.h"
#include "klovi/library/recording_ledger_reader.h"
#include "klovi/platform/file_util.h"

namespace klovi::app {
namespace {

using json::JSONValue;

constexpr std::string_view kImportPrefix = "IMPORT_";

bool isDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// <digits>_<digits>, whole.
bool isSecondAndCount(std::string_view text) {
  const auto underscore = text.find('_');
  return underscore != std::string_view::npos && isDigits(text.substr(0, underscore)) &&
         isDigits(text.substr(underscore + 1));
}

bool isImportMarker(std::string_view marker) {
  return marker.starts_with(kImportPrefix) && isSecondAndCount(marker.substr(kImportPrefix.size()));
}

std::string_view statusText(NotesRunHealing healing) {
  return healing == NotesRunHealing::delivered ? "ok" : "failed";
}

std::int64_t wholeSeconds(std::chrono::system_clock::time_point instant) {
  return std::chrono::duration_cast<std::chrono::seconds>(instant.time_since_epoch()).count();
}

std::int64_t integerOf(const JSONValue& value) {
  if (const auto integer = value.intValue()) return *integer;
  const auto number = value.numericValue();
  // A whole-seconds stamp outside the 64-bit range is not one the queue or
  // the pipeline wrote; it reads as missing.
  if (!number || !std::isfinite(*number) || std::fabs(*number) >= 9.2e18) return 0;
  return static_cast<std::int64_t>(*number);
}

// The number after the "-" of a later import chain; 0 for every other marker.
int chainSuffix(std::string_view marker) {
  const auto dash = marker.rfind('-');
  if (dash == std::string_view::npos) return 0;
  int value = 0;
  for (const char c : marker.substr(dash + 1)) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

bool NotesRunLedgerHealer::isRunMarker(std::string_view marker) {
  constexpr std::string_view kPending = "TRANSCRIPT_PENDING_";
  constexpr std::string_view kJoined = "JOINED_";
  if (!marker.starts_with(kPending)) return false;
  auto rest = marker.substr(kPending.size());
  if (rest.starts_with(kJoined) && isSecondAndCount(rest.substr(kJoined.size()))) return true;
  return isSecondAndCount(rest);
}

bool NotesRunLedgerHealer::namesRunArtifact(std::string_view marker) {
  return isRunMarker(marker) || isImportMarker(marker);
}

std::optional<std::string> NotesRunLedgerHealer::runArtifactMarker(std::string_view marker) {
  if (namesRunArtifact(marker)) return std::string(marker);
  const auto dash = marker.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto head = marker.substr(0, dash);
  const auto tail = marker.substr(dash + 1);
  if (tail.empty() || tail.size() > 2 || !isDigits(tail) || tail.front() == '0')
    return std::nullopt;
  const int value = chainSuffix(marker);
  if (value < 2 || value > 99) return std::nullopt;
  if (!isImportMarker(head)) return std::nullopt;
  return std::string(head);
}

std::string NotesRunLedgerHealer::runArtifactPath(std::string_view marker) const {
  return platform::joinPath(platform::joinPath(stateDir_, "runs"), std::string(marker) + ".json");
}

std::optional<NotesRunLedgerHealer::RunArtifact> NotesRunLedgerHealer::readRunArtifact(
    const std::string& marker) const {
  const auto bytes = platform::readFile(*fs_, runArtifactPath(marker), kRunFileReadCap);
  if (!bytes) return std::nullopt;
  const auto root = json::parseValue(*bytes);
  if (!root || !root->objectValue()) return std::nullopt;
  const auto& object = *root->objectValue();
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const auto it = object.find(key);
    if (it == object.end() || !it->second.stringValue()) return std::nullopt;
    return *it->second.stringValue();
  };
  const auto integer = [&](const char* key) -> std::int64_t {
    const auto it = object.find(key);
    return it == object.end() ? 0 : integerOf(it->second);
  };
  if (const auto named = text("marker"); named && *named != marker) return std::nullopt;
  return RunArtifact{.marker = marker,
                     .target = text("target").value_or(""),
                     .status = text("status").value_or(""),
                     .startedAt = integer("started_at"),
                     .finishedAt = integer("finished_at"),
                     .op = text("op"),
                     .healed = text("healed"),
                     .source = text("source")};
}

std::set<std::string> NotesRunLedgerHealer::queuedLedgerMarkers() const {
  auto file = fs_->open(platform::joinPath(stateDir_, "usage.jsonl"),
                        {.read = true, .noFollow = true, .nonBlocking = true});
  if (!file) return {};
  const auto status = (*file)->stat();
  if (!status || !status->isRegular()) return {};
  auto bytes = (*file)->readAll(kLedgerReadCap);
  if (!bytes) return {};
  // A ledger longer than the cap is cut mid-line: the fragment after the
  // last line feed is not a whole line and is left out.
  if (bytes->size() >= kLedgerReadCap) {
    const auto lastFeed = bytes->rfind('\n');
    bytes->resize(lastFeed == std::string::npos ? 0 : lastFeed + 1);
  }
  const auto text = json::repairedUtf8(*bytes);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::set<std::string> queued;
  for (const auto& row : library::RecordingLedgerReader::fold(lines)) {
    if (row.runStatus == library::HistoryRunStatus::queued) queued.insert(row.id);
  }
  return queued;
}

std::set<std::string> NotesRunLedgerHealer::queuedMarkers() const {
  const auto names = fs_->listDirectory(platform::joinPath(stateDir_, "runs"));
  if (!names) return {};
  std::set<std::string> queued;
  for (const auto& entry : *names) {
    if (!entry.name.ends_with(".json")) continue;
    const auto marker = entry.name.substr(0, entry.name.size() - 5);
    if (!namesRunArtifact(marker)) continue;
    const auto artifact = readRunArtifact(marker);
    if (artifact && artifact->status == "queued") queued.insert(marker);
  }
  return queued;
}

std::string NotesRunLedgerHealer::jsonString(std::string_view text) {
  return "\"" + json::escaped(text, json::WritePolicy::ledgerLine()) + "\"";
}

std::string NotesRunLedgerHealer::deliveryAmendmentLine(std::string_view marker,
                                                        std::string_view target,
                                                        std::string_view status, std::int64_t ts) {
  std::string line = "{\"ts\":" + std::to_string(ts) +
                     ",\"dur_sec\":0.0,\"words\":0,\"words_me\":0,\"words_others\":0,"
                     "\"talk_sec_me\":0.0,\"talk_sec_others\":0.0,\"segments\":0,"
                     "\"has_speakers\":false,\"status\":" +
                     jsonString(status) + ",\"summary\":\"ok\"";
  if (!target.empty()) line += ",\"target\":" + jsonString(target);
  line += ",\"marker\":" + jsonString(marker) + ",\"event\":\"delivery\"}";
  return line;
}

std::string NotesRunLedgerHealer::runArtifactText(const std::string& marker,
                                                  const RunArtifact& artifact,
                                                  std::string_view status) {
  std::string text = "{\"marker\":" + jsonString(marker) +
                     ",\"target\":" + jsonString(artifact.target) +
                     ",\"status\":" + jsonString(status) +
                     ",\"started_at\":" + std::to_string(artifact.startedAt) +
                     ",\"finished_at\":" + std::to_string(artifact.finishedAt);
  if (artifact.op && !artifact.op->empty()) text += ",\"op\":" + jsonString(*artifact.op);
  if (artifact.source && !artifact.source->empty()) {
    text += ",\"source\":" + jsonString(*artifact.source);
  }
  text += ",\"healed\":\"delivery\"}\n";
  return text;
}

bool NotesRunLedgerHealer::appendDeliveryAmendment(const std::string& marker,
                                                   std::string_view target,
                                                   std::string_view status) const {
  const auto ts = wholeSeconds(clock_->now());
  // The leading line feed keeps the amendment off a line another writer
  // left unfinished.
  const std::string bytes = "\n" + deliveryAmendmentLine(marker, target, status, ts) + "\n";
  const auto path = platform::joinPath(stateDir_, "usage.jsonl");
  auto file = internal::openOwnerAppendFile(*fs_, path);
  if (!file) return false;
  const auto before = file->stat();
  if (!before) return false;
  if (!file->write(bytes)) return false;
  if (!file->sync()) return false;
  // A ledger made by this write needs its folder entry flushed as well; a
  // failure leaves the line in place, so it is not reported.
  if (before->size == 0) (void)fs_->syncDirectory(stateDir_);
  return true;
}

bool NotesRunLedgerHealer::writeRunArtifact(const std::string& marker, const RunArtifact& artifact,
                                            std::string_view status) const {
  // writeFileAtomically flushes the temporary file before the rename and
  // the folder after it, and removes the temporary file on failure.
  const auto written = platform::writeFileAtomically(
      *fs_, runArtifactPath(marker), runArtifactText(marker, artifact, status), {.mode = 0600});
  return written.has_value();
}

bool NotesRunLedgerHealer::heal(const std::string& marker, NotesRunHealing healing,
                                const std::optional<std::set<std::string>>& queuedMarkers,
                                bool ownsRunArtifact) const {
  const auto status = statusText(healing);
  const auto isQueued = [&] {
    if (queuedMarkers) return queuedMarkers->contains(marker);
    return queuedLedgerMarkers().contains(marker);
  };
  const auto runMarker = ownsRunArtifact ? runArtifactMarker(marker) : std::nullopt;
  if (!runMarker) return isQueued() && appendDeliveryAmendment(marker, "", status);

  const auto artifact = readRunArtifact(*runMarker);
  if (!artifact) return isQueued() && appendDeliveryAmendment(marker, "", status);
  const bool healedFailureNowDelivered = artifact->status == "failed" &&
                                         healing == NotesRunHealing::delivered &&
                                         artifact->healed == "delivery";
  if (artifact->status == "queued" || healedFailureNowDelivered) {
    if (!appendDeliveryAmendment(marker, artifact->target, status)) return false;
    return writeRunArtifact(*runMarker, *artifact, status);
  }
  return isImportMarker(*runMarker) && isQueued() && appendDeliveryAmendment(marker, "", status);
}

std::size_t NotesRunLedgerHealer::reconcile(
    const std::map<std::string, library::DeliveryJoin>& joins) const {
  const auto ledgerQueued = queuedLedgerMarkers();
  // The newest later chain of each import marker among the joins.
  std::map<std::string, std::pair<int, std::string>> newest;
  for (const auto& [key, join] : joins) {
    const auto runMarker = runArtifactMarker(key);
    if (!runMarker || *runMarker == key) continue;
    const int suffix = chainSuffix(key);
    auto [it, inserted] = newest.try_emplace(*runMarker, suffix, key);
    if (!inserted && suffix > it->second.first) it->second = {suffix, key};
  }
  std::set<std::string> candidates = ledgerQueued;
  for (const auto& marker : queuedMarkers()) {
    const auto it = newest.find(marker);
    candidates.insert(it == newest.end() ? marker : it->second.second);
  }
  std::size_t healed = 0;
  for (const auto& candidate : candidates) {
    const auto join = joins.find(candidate);
    if (join == joins.end()) continue;
    const auto runMarker = runArtifactMarker(candidate);
    bool owns = true;
    if (runMarker) {
      const auto it = newest.find(*runMarker);
      owns = candidate == (it == newest.end() ? *runMarker : it->second.second);
    }
    std::optional<NotesRunHealing> healing;
    if (join->second.status == library::DeliveryJoinStatus::delivered) {
      healing = NotesRunHealing::delivered;
    } else if (join->second.status == library::DeliveryJoinStatus::failed &&
               (join->second.retryable == false || join->second.indeterminate)) {
      healing = NotesRunHealing::failed;
    }
    if (healing && heal(candidate, *healing, ledgerQueued, owns)) ++healed;
  }
  return healed;
}

}  // namespace klovi::app
