#include "klovi/app/history/usage_stats.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "klovi/delivery/core/json.h"
#include "klovi/delivery/core/scenario_tags.h"
#include "klovi/platform/calendar.h"
#include "klovi/platform/try.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

using delivery::DecodeFailure;
using delivery::LineDecoder;
using delivery::ObjectReader;

struct Entry {
  double ts = 0;
  double durSec = 0;
  long long words = 0;
  double talkSecMe = 0;
  double talkSecOthers = 0;
  bool hasSpeakers = false;
  std::string status;
  std::optional<std::string> event;
  std::optional<std::string> marker;
  std::optional<std::string> source;
  std::optional<std::string> audio;
  std::size_t line = 0;  // position among the decoded entries

  // Every required key must be there with its type; keys that are read but
  // not used still decide whether the line is a ledger entry at all.
  [[nodiscard]] static std::expected<Entry, DecodeFailure> decode(const ObjectReader& reader) {
    Entry entry;
    entry.ts = KLOVI_TRY(reader.number("ts"));
    entry.durSec = KLOVI_TRY(reader.number("dur_sec"));
    entry.words = KLOVI_TRY(reader.int64("words"));
    KLOVI_TRY(reader.int64("words_me"));
    KLOVI_TRY(reader.int64("words_others"));
    entry.talkSecMe = KLOVI_TRY(reader.number("talk_sec_me"));
    entry.talkSecOthers = KLOVI_TRY(reader.number("talk_sec_others"));
    KLOVI_TRY(reader.int64("segments"));
    entry.hasSpeakers = KLOVI_TRY(reader.boolean("has_speakers"));
    entry.status = KLOVI_TRY(reader.string("status"));
    KLOVI_TRY(reader.string("summary"));
    entry.event = KLOVI_TRY(reader.optionalString("event"));
    entry.marker = KLOVI_TRY(reader.optionalString("marker"));
    entry.source = KLOVI_TRY(reader.optionalString("source"));
    entry.audio = KLOVI_TRY(reader.optionalString("audio"));
    return entry;
  }
};

double clampSeconds(double value) {
  if (!std::isfinite(value) || value < 0) return 0;
  return std::min(value, UsageStatsAggregator::kClampMax);
}

long long clampWords(long long value) {
  return std::clamp<long long>(value, 0, static_cast<long long>(UsageStatsAggregator::kClampMax));
}

// The last kReadCap bytes of the ledger as UTF-8 (invalid sequences
// replaced); empty when it cannot be opened as a regular file. Bytes
// appended after the size was taken are left for the next read.
std::string readLedgerTail(platform::FileSystem& fs, const std::string& path) {
  auto file = fs.open(path, {.read = true, .noFollow = true, .nonBlocking = true});
  if (!file) return {};
  auto status = (*file)->stat();
  if (!status || !status->isRegular()) return {};
  const std::uint64_t cap = UsageStatsAggregator::kReadCap;
  const std::uint64_t start = status->size > cap ? status->size - cap : 0;
  auto bytes = (*file)->readAt(start, static_cast<std::size_t>(status->size - start));
  if (!bytes) return {};
  return platform::unicode::repairedUtf8(*bytes);
}

std::vector<std::string_view> ledgerLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t feed = text.find('\n', at);
    if (feed == std::string_view::npos) feed = text.size();
    std::string_view line = text.substr(at, feed - at);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    at = feed + 1;
  }
  return lines;
}

// Later in the ledger: a greater time, or the same time on a later line.
bool later(const Entry& a, const Entry& b) {
  return a.ts > b.ts || (a.ts == b.ts && a.line > b.line);
}

bool hasMarker(const Entry& entry) { return entry.marker && !entry.marker->empty(); }

// The system clock counts nanoseconds in 64 bits (about 292 years either
// side of 1970): a time outside this range has no calendar day here.
constexpr double kCalendarRange = 9e9;

struct CalendarDay {
  long long day = 0;  // days since 1970-01-01 of the local date
  int weekday = 0;
};

std::optional<CalendarDay> calendarDay(double ts, const platform::TimeZone& zone) {
  if (!std::isfinite(ts) || std::fabs(ts) > kCalendarRange) return std::nullopt;
  const platform::Instant instant(
      std::chrono::duration_cast<platform::Instant::duration>(std::chrono::duration<double>(ts)));
  auto fields = platform::dateComponents(instant, zone);
  if (!fields) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(fields->year),
                                         std::chrono::month(static_cast<unsigned>(fields->month)),
                                         std::chrono::day(static_cast<unsigned>(fields->day))};
  if (!date.ok()) return std::nullopt;
  return CalendarDay{std::chrono::sys_days(date).time_since_epoch().count(), fields->weekday};
}

// The ledger's entries in line order, each numbered by its place, without
// the lines a scenario tag marks as made by a test run.
std::vector<Entry> decodeEntries(const std::vector<std::string_view>& lines) {
  LineDecoder decoder;
  delivery::ScenarioTags tags;
  for (std::string_view line : lines) tags.add(line, decoder);

  std::vector<Entry> entries;
  for (std::string_view line : lines) {
    auto decoded = decoder.visit(
        line, [](const delivery::ValueReader& root) -> std::expected<Entry, DecodeFailure> {
          ObjectReader object = KLOVI_TRY(root.readObject());
          return Entry::decode(object);
        });
    if (!decoded) continue;
    if (!tags.isEmpty() && tags.contains(decoded->marker, decoded->audio)) continue;
    decoded->line = entries.size();
    entries.push_back(std::move(*decoded));
  }
  return entries;
}

// The entries that stand for a note: every successful run, and a queued
// run that is its marker's latest and was delivered later.
std::vector<const Entry*> noteEntries(const std::vector<Entry>& entries) {
  // Per marker: the latest successful delivery and the latest queued run.
  std::map<std::string_view, const Entry*> delivered;
  std::map<std::string_view, const Entry*> queued;
  for (const Entry& entry : entries) {
    if (!hasMarker(entry)) continue;
    std::map<std::string_view, const Entry*>* index = nullptr;
    if (entry.event == "delivery" && entry.status == "ok") {
      index = &delivered;
    } else if (!entry.event && entry.status == "queued") {
      index = &queued;
    }
    if (index == nullptr) continue;
    const Entry*& latest = (*index)[*entry.marker];
    if (latest == nullptr || later(entry, *latest)) latest = &entry;
  }

  std::vector<const Entry*> notes;
  for (const Entry& entry : entries) {
    if (entry.event || entry.source == "split") continue;
    if (entry.status == "ok") {
      notes.push_back(&entry);
    } else if (entry.status == "queued" && hasMarker(entry)) {
      const auto latestQueued = queued.find(*entry.marker);
      const auto latestDelivery = delivered.find(*entry.marker);
      if (latestQueued != queued.end() && latestQueued->second == &entry &&
          latestDelivery != delivered.end() && later(*latestDelivery->second, entry)) {
        notes.push_back(&entry);
      }
    }
  }
  return notes;
}

// The weekday (1 to 7) with the most notes, the earliest among equals; none
// without notes.
std::optional<int> busiestWeekday(const std::array<long long, 8>& perWeekday) {
  std::optional<int> busiest;
  for (int weekday = 1; weekday <= 7; ++weekday) {
    if (perWeekday[weekday] == 0) continue;
    if (!busiest || perWeekday[weekday] > perWeekday[*busiest]) busiest = weekday;
  }
  return busiest;
}

// The longest run of consecutive days with a note, and the run that ends
// today (or yesterday, when today has none yet).
void addStreaks(UsageStats& stats, const std::set<long long>& days, double now,
                const platform::TimeZone& zone) {
  if (days.empty()) return;
  long long best = 1;
  long long run = 1;
  for (auto it = std::next(days.begin()); it != days.end(); ++it) {
    run = (*it == *std::prev(it) + 1) ? run + 1 : 1;
    best = std::max(best, run);
  }
  stats.bestStreak = best;
  if (const auto today = calendarDay(now, zone)) {
    long long day = today->day;
    if (!days.contains(day)) --day;
    while (days.contains(day)) {
      ++stats.currentStreak;
      --day;
    }
  }
}

}  // namespace

const UsageStats& UsageStats::empty() {
  static const UsageStats* const value = new UsageStats();
  return *value;
}

UsageStatsAggregator::UsageStatsAggregator(platform::FileSystem& fs, const AppEnvironment& env)
    : fs_(fs), stateDir_(env.stateDir) {}

UsageStats UsageStatsAggregator::aggregate(double now, const platform::TimeZone& zone) const {
  const std::string text = readLedgerTail(fs_, stateDir_ + "/usage.jsonl");
  const std::vector<std::string_view> lines = ledgerLines(text);
  if (lines.empty()) return UsageStats::empty();
  const std::vector<Entry> entries = decodeEntries(lines);
  const std::vector<const Entry*> notes = noteEntries(entries);
  if (notes.empty()) return UsageStats::empty();

  UsageStats stats;
  stats.noteCount = static_cast<long long>(notes.size());
  double talkMe = 0;
  double talkOthers = 0;
  const Entry* longest = nullptr;
  std::array<long long, 8> perWeekday{};
  std::set<long long> days;
  for (const Entry* note : notes) {
    if (note->ts >= now - kWeekSeconds) ++stats.notesThisWeek;
    const double seconds = clampSeconds(note->durSec);
    stats.totalSeconds += seconds;
    stats.totalWords += clampWords(note->words);
    if (longest == nullptr || seconds > clampSeconds(longest->durSec)) longest = note;
    if (note->hasSpeakers) {
      talkMe += clampSeconds(note->talkSecMe);
      talkOthers += clampSeconds(note->talkSecOthers);
    }
    if (!stats.since || note->ts < *stats.since) stats.since = note->ts;
    if (const auto day = calendarDay(note->ts, zone)) {
      days.insert(day->day);
      if (day->weekday >= 1 && day->weekday <= 7) ++perWeekday[day->weekday];
    }
  }
  stats.avgSeconds = stats.totalSeconds / static_cast<double>(stats.noteCount);
  stats.longestSeconds = clampSeconds(longest->durSec);
  stats.longestDate = longest->ts;
  if (talkMe + talkOthers > 0)
    stats.talkRatioMe = std::clamp(talkMe / (talkMe + talkOthers), 0.0, 1.0);
  stats.busiestWeekday = busiestWeekday(perWeekday);
  addStreaks(stats, days, now, zone);
  return stats;
}

}  // namespace klovi::app
