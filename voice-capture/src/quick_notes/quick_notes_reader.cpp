#include "klovi/voice/quick_notes/quick_notes_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <unordered_map>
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

// What the index says of one capture id.
struct CaptureState {
  const QuickNoteIndexEventView* promotion = nullptr;  // the last promote event
  bool deleted = false;
  bool selected = false;  // a row was made from its capture event
};

// The capture ids the index names, open-addressed in one array: the load
// looks up nearly every event's id, and a node per id costs a cache miss
// per lookup.
class CaptureTable {
 public:
  explicit CaptureTable(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < expected) capacity *= 2;
    slots_.resize(capacity);
    states_.reserve(expected);
  }

  // The entry of `id`, made when new. Indices stay valid; `id` must
  // outlive the table.
  std::uint32_t indexOf(std::string_view id) {
    const std::size_t hash = std::hash<std::string_view>()(id);
    for (;;) {
      const std::size_t mask = slots_.size() - 1;
      for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        if (slot.state == kEmpty) {
          if ((states_.size() + 1) * 4 > slots_.size() * 3) break;
          slot = {hash, id, static_cast<std::uint32_t>(states_.size())};
          states_.emplace_back();
          return slot.state;
        }
        if (slot.hash == hash && slot.id == id) return slot.state;
      }
      grow();
    }
  }
  CaptureState& operator[](std::uint32_t index) { return states_[index]; }
  const CaptureState& operator[](std::uint32_t index) const { return states_[index]; }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  struct Slot {
    std::size_t hash = 0;
    std::string_view id;
    std::uint32_t state = kEmpty;
  };

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.state == kEmpty) continue;
      std::size_t i = slot.hash & mask;
      while (slots_[i].state != kEmpty) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::vector<CaptureState> states_;
};

struct Cap {
  const QuickNoteIndexEventView* event;
  std::uint32_t state;  // in the CaptureTable
  platform::Instant date;
  std::size_t file;  // index into the files met
  Key key;
};

// One pairing key of one month file: the selected captures that have it,
// the bullets that carry it, and the text of the first of those.
struct Pairing {
  int captures = 0;
  int bullets = 0;
  std::string_view text;
};

int twoDigits(std::string_view text, std::size_t at) {
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

std::optional<std::string> nonEmpty(const std::optional<std::string_view>& value) {
  if (!value || value->empty()) return std::nullopt;
  return std::string(*value);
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
  std::vector<QuickNoteIndexEventView> views;
  views.reserve(events.size());
  for (const QuickNoteIndexEvent& e : events) views.push_back(QuickNoteIndexEventView::of(e));
  return buildSections(std::span<const QuickNoteIndexEventView>(views), readMonthFile, zone);
}

std::vector<QuickNoteDaySection> QuickNotesReader::buildSections(
    std::span<const QuickNoteIndexEventView> events, const ReadMonthFile& readMonthFile,
    const platform::TimeZone& zone) {
  // One entry per capture id that any event names, so each event costs one
  // lookup. The views point into `events`, which outlives this call.
  CaptureTable captures(events.size());
  for (const QuickNoteIndexEventView& e : events) {
    if (!e.capture_id) continue;
    if (e.event == "promote") captures[captures.indexOf(*e.capture_id)].promotion = &e;
    if (e.event == "delete") captures[captures.indexOf(*e.capture_id)].deleted = true;
  }

  std::vector<Cap> caps;
  caps.reserve(events.size());
  std::vector<std::string> files;
  std::unordered_map<std::string, std::size_t> fileIndex;
  // Targets as written, so each spelling is normalized once.
  std::unordered_map<std::string_view, std::size_t> targetIndex;
  internal::WallClock wallClock(zone);
  for (const QuickNoteIndexEventView& e : events) {
    if (e.event != "capture" || e.mode != "app" || !e.text_length || *e.text_length < 1 ||
        !e.target || e.target->empty()) {
      continue;
    }
    const std::uint32_t state = captures.indexOf(e.id);
    if (captures[state].deleted || captures[state].selected) continue;
    const auto date = parseTimestamp(e.ts);
    if (!date) continue;
    captures[state].selected = true;
    auto [known, firstSpelling] = targetIndex.try_emplace(*e.target, 0);
    if (firstSpelling) {
      auto [at, added] = fileIndex.try_emplace(MonthFile::normalizedPath(*e.target), files.size());
      if (added) files.push_back(at->first);
      known->second = at->second;
    }
    const internal::WallClock::Reading reading = wallClock.at(*date);
    caps.push_back(
        {&e, state, *date, known->second, {reading.day, reading.minute, *e.text_length}});
  }

  // Per file and key: how many selected captures share it, and, once the
  // file is read, how many bullets carry it.
  std::vector<std::unordered_map<Key, Pairing, KeyHash>> pairings(files.size());
  std::vector<Pairing*> pairingOf(caps.size());
  for (std::size_t i = 0; i < caps.size(); ++i) {
    pairingOf[i] = &pairings[caps[i].file][caps[i].key];
    ++pairingOf[i]->captures;
  }

  // Views into these texts stay valid: the vector never grows.
  std::vector<std::string> fileTexts(files.size());
  std::vector<bool> fileRead(files.size(), false);
  std::size_t cached = 0;
  std::size_t bytesRead = 0;
  auto readBullets = [&](std::size_t file) -> bool {
    if (fileRead[file]) return true;
    if (cached >= kMaxFiles || bytesRead >= kMaxBytes) return false;
    fileTexts[file] = readMonthFile(files[file]).value_or("");
    bytesRead += fileTexts[file].size();
    auto& keys = pairings[file];
    MonthFile::forEachBullet(
        fileTexts[file], [&](std::string_view day, std::string_view time, std::string_view text) {
          const Key key{day.empty() ? -1
                                    : twoDigits(day, 0) * 1000000 + twoDigits(day, 2) * 10000 +
                                          twoDigits(day, 5) * 100 + twoDigits(day, 8),
                        twoDigits(time, 0) * 100 + twoDigits(time, 3),
                        static_cast<std::int64_t>(characterCount(text))};
          // A bullet no selected capture asks for pairs with nothing.
          auto hit = keys.find(key);
          if (hit == keys.end()) return;
          if (hit->second.bullets++ == 0) hit->second.text = text;
        });
    ++cached;
    fileRead[file] = true;
    return true;
  };

  // Newest day first; within a day latest first, then later capture first.
  // The sort runs over compact copies of what it compares.
  struct Place {
    int day;
    platform::Instant date;
    std::size_t cap;
  };
  std::vector<Place> places;
  places.reserve(caps.size());
  for (std::size_t i = 0; i < caps.size(); ++i)
    places.push_back({caps[i].key.day, caps[i].date, i});
  std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
    if (a.day != b.day) return a.day > b.day;
    if (a.date != b.date) return a.date > b.date;
    return a.cap > b.cap;
  });
  std::vector<std::size_t> order(places.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = places[i].cap;

  // Files are read in index order, as the caps met them, so that the
  // limits on files and bytes keep the same files.
  std::vector<const std::string_view*> texts(caps.size(), nullptr);
  for (std::size_t i = 0; i < caps.size(); ++i) {
    if (pairingOf[i]->captures != 1 || !readBullets(caps[i].file)) continue;
    if (pairingOf[i]->bullets == 1) texts[i] = &pairingOf[i]->text;
  }

  std::vector<QuickNoteDaySection> sections;
  for (std::size_t begin = 0; begin < order.size();) {
    const int day = caps[order[begin]].key.day;
    std::size_t end = begin + 1;
    while (end < order.size() && caps[order[end]].key.day == day) ++end;
    QuickNoteDaySection& section = sections.emplace_back();
    section.id = fmt::format("{:04d}-{:02d}-{:02d}", day / 10000, day / 100 % 100, day % 100);
    section.items.reserve(end - begin);
    for (; begin < end; ++begin) {
      const std::size_t i = order[begin];
      const Cap& cap = caps[i];
      QuickNoteListItem& item = section.items.emplace_back();
      item.id = cap.event->id;
      item.capturedAt = cap.date;
      item.textLength = cap.key.length;
      item.monthFile = files[cap.file];
      if (texts[i] != nullptr) item.text = std::string(*texts[i]);
      if (const QuickNoteIndexEventView* p = captures[cap.state].promotion) {
        item.promoted = true;
        item.promotedTarget = nonEmpty(p->target);
        item.promotedMode = std::string(p->mode);
        item.promotedChainId = nonEmpty(p->delivery_artifact_id);
        item.promotedConnector = nonEmpty(p->connector);
      }
    }
  }
  return sections;
}

}  // namespace klovi::voice
