#include "klovi/voice/quick_notes/quick_notes_reader.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "klovi/platform/unicode.h"
#include "klovi/voice/quick_notes/month_file.h"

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

struct Cap {
  std::string id;
  platform::Instant date;
  std::string target;
  std::int64_t length = 0;
  std::string key;  // day, tab, minute, tab, length
  std::size_t position = 0;
};

using BulletMap = std::unordered_map<std::string, std::vector<std::string>>;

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
  std::unordered_map<std::string, const QuickNoteIndexEvent*> promotions;
  std::unordered_set<std::string> deleted;
  for (const QuickNoteIndexEvent& e : events) {
    if (!e.capture_id) continue;
    if (e.event == "promote") promotions[*e.capture_id] = &e;
    if (e.event == "delete") deleted.insert(*e.capture_id);
  }

  std::vector<Cap> caps;
  std::unordered_set<std::string> selected;
  for (const QuickNoteIndexEvent& e : events) {
    if (e.event != "capture" || e.mode != "app" || !e.text_length || *e.text_length < 1 ||
        !e.target || e.target->empty() || deleted.contains(e.id) || selected.contains(e.id)) {
      continue;
    }
    const auto date = parseTimestamp(e.ts);
    if (!date) continue;
    selected.insert(e.id);
    const std::string day = MonthFile::dayKey(*date, zone);
    std::string key =
        day + '\t' + MonthFile::timeKey(*date, zone) + '\t' + std::to_string(*e.text_length);
    caps.push_back({e.id, *date, MonthFile::normalizedPath(*e.target), *e.text_length,
                    std::move(key), caps.size()});
  }

  // Per file: how many selected captures share each key.
  std::unordered_map<std::string, std::unordered_map<std::string, int>> counts;
  for (const Cap& cap : caps) ++counts[cap.target][cap.key];

  std::unordered_map<std::string, BulletMap> cache;
  std::size_t bytesRead = 0;
  static const BulletMap kEmpty;
  auto bulletsFor = [&](const std::string& path) -> const BulletMap& {
    if (auto hit = cache.find(path); hit != cache.end()) return hit->second;
    if (cache.size() >= kMaxFiles || bytesRead >= kMaxBytes) return kEmpty;
    const std::string text = readMonthFile(path).value_or("");
    bytesRead += text.size();
    BulletMap map;
    for (MonthFile::Bullet& b : MonthFile::parseBullets(text)) {
      std::string key = b.day + '\t' + b.time + '\t' + std::to_string(characterCount(b.text));
      map[std::move(key)].push_back(std::move(b.text));
    }
    return cache.emplace(path, std::move(map)).first->second;
  };

  std::vector<std::pair<std::string, QuickNoteListItem>> rows;  // day key, row
  rows.reserve(caps.size());
  for (const Cap& cap : caps) {
    QuickNoteListItem item;
    item.id = cap.id;
    item.capturedAt = cap.date;
    item.textLength = cap.length;
    item.monthFile = cap.target;
    if (counts[cap.target][cap.key] == 1) {
      const BulletMap& bullets = bulletsFor(cap.target);
      if (auto texts = bullets.find(cap.key); texts != bullets.end() && texts->second.size() == 1) {
        item.text = texts->second.front();
      }
    }
    if (auto p = promotions.find(cap.id); p != promotions.end()) {
      item.promoted = true;
      item.promotedTarget = nonEmpty(p->second->target);
      item.promotedMode = p->second->mode;
      item.promotedChainId = nonEmpty(p->second->delivery_artifact_id);
      item.promotedConnector = nonEmpty(p->second->connector);
    }
    rows.emplace_back(cap.key.substr(0, 10), std::move(item));
  }

  // Newest day first; within a day latest first, then later capture first.
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (rows[a].first != rows[b].first) return rows[a].first > rows[b].first;
    if (rows[a].second.capturedAt != rows[b].second.capturedAt) {
      return rows[a].second.capturedAt > rows[b].second.capturedAt;
    }
    return a > b;
  });
  std::vector<QuickNoteDaySection> sections;
  for (std::size_t i : order) {
    if (sections.empty() || sections.back().id != rows[i].first) {
      sections.push_back({rows[i].first, {}});
    }
    sections.back().items.push_back(std::move(rows[i].second));
  }
  return sections;
}

}  // namespace klovi::voice
