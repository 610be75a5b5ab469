#include "klovi/voice/quick_notes/quick_notes_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "klovi/platform/unicode.h"
#include "klovi/voice/quick_notes/month_file.h"
#include "quick_notes/wall_clock.h"

namespace klovi::voice {
namespace {

constexpr std::size_t kMaxFiles = 240;
constexpr std::size_t kMaxBytes = 64 * 1024 * 1024;

// User-perceived characters, the unit of `text_length`. Plain ASCII without
// a carriage return is one character per byte, which spares the grapheme
// walk for most notes.
std::size_t characterCount(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\r')
      return platform::unicode::graphemeCount(text);
  }
  return text.size();
}

// What pairs a capture with a bullet: day (YYYYMMDD, -1 for a bullet under
// no heading), minute (HHMM) and length in user-perceived characters.
struct Key {
  int day = 0;
  int minute = 0;
  std::int64_t length = 0;
  friend bool operator==(const Key&, const Key&) = default;
};
struct KeyHash {
  std::size_t operator()(const Key& k) const {
    return std::hash<std::int64_t>()(
        (static_cast<std::int64_t>(k.day) * 10000 + k.minute) * 1000003 + k.length);
  }
};

struct Cap {
  const QuickNoteIndexEvent* event;
  platform::Instant date;
  std::size_t file;  // index into the files met
  Key key;
};

// One month file's bullets by key: how many, and the text of the first.
struct FileBullets {
  std::string text;
  std::unordered_map<Key, std::pair<int, std::string_view>, KeyHash> byKey;
};

int twoDigits(std::string_view text, std::size_t at) {
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

std::optional<std::string> nonEmpty(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  return value;
}

int digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<platform::Instant> QuickNotesReader::parseTimestamp(std::string_view text) {
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T') ||
      text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const int year = digits(text, 0, 4);
  const int month = digits(text, 5, 2);
  const int day = digits(text, 8, 2);
  const int hour = digits(text, 11, 2);
  const int minute = digits(text, 14, 2);
  const int second = digits(text, 17, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  int offsetMinutes = 0;
  const std::string_view zone = text.substr(19);
  if (zone != "Z") {
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') {
      return std::nullopt;
    }
    const int h = digits(zone, 1, 2);
    const int m = digits(zone, 4, 2);
    if (h < 0 || h > 23 || m < 0 || m > 59) return std::nullopt;
    offsetMinutes = (h * 60 + m) * (zone[0] == '-' ? -1 : 1);
  }
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return std::nullopt;
  return platform::Instant(std::chrono::sys_days(date)) + std::chrono::hours(hour) +
         std::chrono::minutes(minute - offsetMinutes) + std::chrono::seconds(second);
}

std::vector<QuickNoteDaySection> QuickNotesReader::buildSections(
    const std::vector<QuickNoteIndexEvent>& events, const ReadMonthFile& readMonthFile,
    const platform::TimeZone& zone) {
  // The views below point into `events`, which outlives this call.
  std::unordered_map<std::string_view, const QuickNoteIndexEvent*> promotions;
  std::unordered_set<std::string_view> deleted;
  for (const QuickNoteIndexEvent& e : events) {
    if (!e.capture_id) continue;
    if (e.event == "promote") promotions[*e.capture_id] = &e;
    if (e.event == "delete") deleted.insert(*e.capture_id);
  }

  std::vector<Cap> caps;
  std::vector<std::string> files;
  std::unordered_map<std::string, std::size_t> fileIndex;
  std::unordered_set<std::string_view> selected;
  internal::WallClock wallClock(zone);
  for (const QuickNoteIndexEvent& e : events) {
    if (e.event != "capture" || e.mode != "app" || !e.text_length || *e.text_length < 1 ||
        !e.target || e.target->empty() || deleted.contains(e.id) || selected.contains(e.id)) {
      continue;
    }
    const auto date = parseTimestamp(e.ts);
    if (!date) continue;
    selected.insert(e.id);
    std::string target = MonthFile::normalizedPath(*e.target);
    auto [at, added] = fileIndex.try_emplace(std::move(target), files.size());
    if (added) files.push_back(at->first);
    const internal::WallClock::Reading reading = wallClock.at(*date);
    caps.push_back({&e, *date, at->second, {reading.day, reading.minute, *e.text_length}});
  }

  // Per file: how many selected captures share each key.
  std::vector<std::unordered_map<Key, int, KeyHash>> counts(files.size());
  for (const Cap& cap : caps) ++counts[cap.file][cap.key];

  std::vector<std::unique_ptr<FileBullets>> cache(files.size());
  std::size_t cached = 0;
  std::size_t bytesRead = 0;
  auto bulletsFor = [&](std::size_t file) -> const FileBullets* {
    if (cache[file]) return cache[file].get();
    if (cached >= kMaxFiles || bytesRead >= kMaxBytes) return nullptr;
    auto bullets = std::make_unique<FileBullets>();
    bullets->text = readMonthFile(files[file]).value_or("");
    bytesRead += bullets->text.size();
    MonthFile::forEachBullet(
        bullets->text, [&](std::string_view day, std::string_view time, std::string_view text) {
          const Key key{day.empty() ? -1
                                    : twoDigits(day, 0) * 1000000 + twoDigits(day, 2) * 10000 +
                                          twoDigits(day, 5) * 100 + twoDigits(day, 8),
                        twoDigits(time, 0) * 100 + twoDigits(time, 3),
                        static_cast<std::int64_t>(characterCount(text))};
          auto [entry, first] = bullets->byKey.try_emplace(key, 0, text);
          ++entry->second.first;
        });
    ++cached;
    cache[file] = std::move(bullets);
    return cache[file].get();
  };

  std::vector<QuickNoteListItem> rows;
  rows.reserve(caps.size());
  for (const Cap& cap : caps) {
    QuickNoteListItem item;
    item.id = cap.event->id;
    item.capturedAt = cap.date;
    item.textLength = cap.key.length;
    item.monthFile = files[cap.file];
    if (counts[cap.file][cap.key] == 1) {
      if (const FileBullets* bullets = bulletsFor(cap.file)) {
        if (auto hit = bullets->byKey.find(cap.key);
            hit != bullets->byKey.end() && hit->second.first == 1) {
          item.text = std::string(hit->second.second);
        }
      }
    }
    if (auto p = promotions.find(cap.event->id); p != promotions.end()) {
      item.promoted = true;
      item.promotedTarget = nonEmpty(p->second->target);
      item.promotedMode = p->second->mode;
      item.promotedChainId = nonEmpty(p->second->delivery_artifact_id);
      item.promotedConnector = nonEmpty(p->second->connector);
    }
    rows.push_back(std::move(item));
  }

  // Newest day first; within a day latest first, then later capture first.
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (caps[a].key.day != caps[b].key.day) return caps[a].key.day > caps[b].key.day;
    if (rows[a].capturedAt != rows[b].capturedAt) return rows[a].capturedAt > rows[b].capturedAt;
    return a > b;
  });
  std::vector<QuickNoteDaySection> sections;
  int sectionDay = -2;
  for (std::size_t i : order) {
    if (sections.empty() || caps[i].key.day != sectionDay) {
      sectionDay = caps[i].key.day;
      sections.push_back({fmt::format("{:04d}-{:02d}-{:02d}", sectionDay / 10000,
                                      sectionDay / 100 % 100, sectionDay % 100),
                          {}});
    }
    sections.back().items.push_back(std::move(rows[i]));
  }
  return sections;
}

}  // namespace klovi::voice
