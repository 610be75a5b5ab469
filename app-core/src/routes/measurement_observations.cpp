#include "klovi/app/routes/measurement_observations.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>
#include <vector>

#include "klovi/json/parser.h"
#include "klovi/library/recording_ledger_reader.h"

namespace klovi::app {
namespace {

// The last `cap` bytes of the regular file at `path`, starting at a line
// boundary. One byte before the window is read too: when it is a line feed
// the window's first line is whole, otherwise that line was cut by the
// window and is dropped.
std::string tail(platform::FileSystem& fs, const std::string& path, std::size_t cap) {
  if (cap == 0 || path.empty()) return {};
  platform::OpenOptions options;
  options.read = true;
  options.noFollow = true;
  options.nonBlocking = true;
  auto file = fs.open(path, options);
  if (!file) return {};
  const auto status = (*file)->stat();
  if (!status || status->type != platform::FileType::regular) return {};
  if (status->size <= cap) {
    auto bytes = (*file)->readAt(0, cap);
    return bytes ? std::move(*bytes) : std::string();
  }
  auto bytes = (*file)->readAt(status->size - cap - 1, cap + 1);
  if (!bytes || bytes->empty()) return {};
  if ((*bytes)[0] == '\n') return bytes->substr(1);
  const std::size_t newline = bytes->find('\n');
  if (newline == std::string::npos) return {};
  return bytes->substr(newline + 1);
}

// The non-empty pieces between line feeds (a last piece without one
// included) that are short enough to decode.
std::vector<std::string> decodableLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    const std::size_t length = end - start;
    if (length > 0 && length <= MeasurementObservations::maxLineBytes) {
      lines.emplace_back(bytes.substr(start, length));
    }
    start = end + 1;
  }
  return lines;
}

std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// An internet date-time to the second with a zone: "2025-01-15T10:00:00Z"
// or "...+02:00". Fractional seconds are refused, as the index never writes
// them.
std::optional<platform::Instant> parseInternetDate(std::string_view text) {
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 ||
      *second > 59) {
    return std::nullopt;
  }
  int offsetMinutes = 0;
  const std::string_view zone = text.substr(19);
  if (zone == "Z" || zone == "z") {
    offsetMinutes = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    const auto zoneHour = digits(zone, 1, 2), zoneMinute = digits(zone, 4, 2);
    if (!zoneHour || !zoneMinute || *zoneHour > 23 || *zoneMinute > 59) return std::nullopt;
    offsetMinutes = (*zoneHour * 60 + *zoneMinute) * (zone[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  const std::chrono::year_month_day date(std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day)));
  if (!date.ok()) return std::nullopt;
  return platform::Instant(std::chrono::sys_days(date)) + std::chrono::hours(*hour) +
         std::chrono::minutes(*minute - offsetMinutes) + std::chrono::seconds(*second);
}

// The moment of a captured quick note on `line`; none for any other line.
std::optional<platform::Instant> captureMoment(const std::string& line) {
  const auto value = json::parseValue(line);
  if (!value || value->objectValue() == nullptr) return std::nullopt;
  const auto& object = *value->objectValue();
  const auto member = [&](std::string_view name) -> const json::JSONValue* {
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &found->second;
  };
  const auto* event = member("event");
  const auto* ts = member("ts");
  const auto* length = member("text_length");
  if (event != nullptr && event->stringValue() == nullptr) return std::nullopt;
  if (ts != nullptr && ts->stringValue() == nullptr) return std::nullopt;
  if (length != nullptr && length->kind() != json::JSONValue::Kind::integer) return std::nullopt;
  if (event == nullptr || *event->stringValue() != "capture") return std::nullopt;
  if (length != nullptr && *length->intValue() <= 0) return std::nullopt;
  if (ts == nullptr) return std::nullopt;
  return parseInternetDate(*ts->stringValue());
}

std::optional<platform::Instant> later(std::optional<platform::Instant> a,
                                       std::optional<platform::Instant> b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

}  // namespace

MeasurementObservations::Sources MeasurementObservations::Sources::of(
    const AppEnvironment& env, platform::Environment& system) {
  Sources sources;
  sources.usageLedgerPath = env.stateDir + "/usage.jsonl";
  if (const auto root = env.quickNotesRootDir(system)) {
    sources.quickNotesIndexPath = *root + "/quicknotes-index.jsonl";
  }
  return sources;
}

MeasurementObservations::MeasurementObservations(int notes,
                                                 std::optional<platform::Instant> activity)
    : deliveredNotes(std::clamp(notes, 0, noteCountCap)), lastActivity(activity) {}

MeasurementObservations MeasurementObservations::read(platform::FileSystem& fs,
                                                      const Sources& sources, bool countNotes,
                                                      platform::Instant now,
                                                      std::size_t tailBytes) {
  int notes = 0;
  std::optional<platform::Instant> ledgerLatest;
  {
    // Scoped so the ledger's bytes and outcomes are gone before the index
    // is read: at most one file's tail is held at a time.
    const auto outcomes = library::RecordingLedgerReader::runOutcomes(
        decodableLines(tail(fs, sources.usageLedgerPath, tailBytes)));
    for (const auto& outcome : outcomes) {
      if (outcome.runStatus != library::HistoryRunStatus::ok ||
          outcome.source != library::HistorySource::recording) {
        continue;
      }
      if (countNotes && notes < noteCountCap) ++notes;
      // Beyond what an instant holds; the fold has already dropped impossible times.
      if (!std::isfinite(outcome.ts) || std::fabs(outcome.ts) > 9.0e9) continue;
      const auto moment = platform::Instant(std::chrono::duration_cast<platform::Instant::duration>(
          std::chrono::duration<double>(outcome.ts)));
      if (moment <= now) ledgerLatest = later(ledgerLatest, moment);
    }
  }
  std::optional<platform::Instant> captureLatest;
  for (const auto& line : decodableLines(tail(fs, sources.quickNotesIndexPath, tailBytes))) {
    const auto moment = captureMoment(line);
    if (moment && *moment <= now) captureLatest = later(captureLatest, moment);
  }
  return MeasurementObservations(notes, later(ledgerLatest, captureLatest));
}

}  // namespace klovi::app
