#include "klovi/voice/quick_notes/quick_notes_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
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

// What the index says of one capture id.
constexpr std::uint32_t kNoPromotion = UINT32_MAX;

struct CaptureState {
  std::uint32_t promotion = kNoPromotion;  // the last promote event's fields
  bool deleted = false;
  bool selected = false;  // a row was made from its capture event
};

// The capture ids the index names, open-addressed in one array: the load
// looks up nearly every event's id, and a node per id costs a cache miss
// per lookup. A slot is a hash tag and an entry number, so the array stays
// small enough to keep in cache; an entry holds a short id (a UUID) in its
// own cache line, so a hit reads one line, not the line and the index.
class CaptureTable {
 public:
  explicit CaptureTable(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    slots_.resize(capacity);
    entries_.reserve(expected);
  }

  static std::size_t hashOf(std::string_view id) { return std::hash<std::string_view>()(id); }

  // Asks for the slot where the id of `hash` is looked up first.
  void prefetch(std::size_t hash) const { __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]); }

  // The entry of `id`, whose hashOf() is `hash`, made when new. Indices
  // stay valid; `id` must outlive the table.
  std::uint32_t indexOf(std::string_view id, std::size_t hash) {
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    for (;;) {
      const std::size_t mask = slots_.size() - 1;
      for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        if (slot.entry == kEmpty) {
          if ((entries_.size() + 1) * 4 > slots_.size() * 3) break;
          slot = {tag, static_cast<std::uint32_t>(entries_.size())};
          Entry& made = entries_.emplace_back();
          made.hash = hash;
          made.length = static_cast<std::uint32_t>(id.size());
          if (id.size() <= kInline) {
            std::memcpy(made.bytes, id.data(), id.size());
          } else {
            std::memcpy(made.bytes, &id, sizeof id);
          }
          return slot.entry;
        }
        if (slot.tag == tag && entries_[slot.entry].id() == id) return slot.entry;
      }
      grow();
    }
  }
  CaptureState& operator[](std::uint32_t index) { return entries_[index].state; }
  const CaptureState& operator[](std::uint32_t index) const { return entries_[index].state; }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  static constexpr std::size_t kInline = 36;
  struct Slot {
    std::uint32_t tag = 0;  // the hash's high half
    std::uint32_t entry = kEmpty;
  };
  struct alignas(64) Entry {
    std::size_t hash = 0;
    std::uint32_t length = 0;
    // The id itself when short, else a view of it.
    char bytes[kInline] = {};
    CaptureState state;

    std::string_view id() const {
      if (length <= kInline) return {bytes, length};
      std::string_view view;
      std::memcpy(&view, bytes, sizeof view);
      return view;
    }
  };
  static_assert(sizeof(Entry) == 64);

  void grow() {
    slots_.assign(slots_.size() * 2, Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (std::uint32_t n = 0; n < entries_.size(); ++n) {
      std::size_t i = entries_[n].hash & mask;
      while (slots_[i].entry != kEmpty) i = (i + 1) & mask;
      slots_[i] = {static_cast<std::uint32_t>(entries_[n].hash >> 32), n};
    }
  }

  std::vector<Slot> slots_;
  std::vector<Entry> entries_;
};

// One pairing key of one month file: the selected captures that have it,
// the bullets that carry it, and the text of the first of those.
struct Pairing {
  int captures = 0;
  int bullets = 0;
  std::string_view text;
};

// The pairings of one month file, open-addressed in one array: a capture
// and a bullet each look one up, and a node per key would cost an
// allocation and a cache miss each; a table per file stays small while
// that file's bullets are read.
class PairingTable {
 public:
  explicit PairingTable(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    slots_.assign(capacity, kNone);
    entries_.reserve(expected);
  }

  // The entry of `key`, made when new when `add`; else kNone for an
  // unknown key.
  static constexpr std::uint32_t kNone = UINT32_MAX;
  std::uint32_t find(const Key& key, bool add) {
    const std::size_t hash = hashOf(key);
    for (;;) {
      const std::size_t mask = slots_.size() - 1;
      for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        std::uint32_t& slot = slots_[i];
        if (slot == kNone) {
          if (!add) return kNone;
          if ((entries_.size() + 1) * 4 > slots_.size() * 3) break;
          slot = static_cast<std::uint32_t>(entries_.size());
          entries_.push_back({key, hash, {}});
          return slot;
        }
        const Entry& e = entries_[slot];
        if (e.hash == hash && e.key == key) return slot;
      }
      grow();
    }
  }
  Pairing& operator[](std::uint32_t index) { return entries_[index].pairing; }

 private:
  struct Entry {
    Key key;
    std::size_t hash;
    Pairing pairing;
  };

  static std::size_t hashOf(const Key& k) {
    // A 64-bit mix of the three numbers; the low bits pick the slot.
    std::uint64_t h = (static_cast<std::uint64_t>(k.day) * 10000 + k.minute) * 1000003 +
                      static_cast<std::uint64_t>(k.length);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return static_cast<std::size_t>(h);
  }

  void grow() {
    slots_.assign(slots_.size() * 2, kNone);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint32_t n = 0; n < entries_.size(); ++n) {
      std::size_t i = entries_[n].hash & mask;
      while (slots_[i] != kNone) i = (i + 1) & mask;
      slots_[i] = n;
    }
  }

  std::vector<std::uint32_t> slots_;
  std::vector<Entry> entries_;
};

// A capture event that may become a row, with its id's hash.
struct CaptureEvent {
  std::string_view id;
  std::size_t hash;
  std::string_view ts;
  std::string_view target;
  std::int64_t length;
};

// A promote or delete event naming a capture, with that id's hash.
struct FoldEvent {
  std::string_view id;  // the capture's
  std::size_t hash;
  std::uint32_t promotion;  // into Lookups::promotions; kNoPromotion: a delete
};

// What a row shows of a promote event: its fields copied out of the index
// as the event is scanned, while its line is in the cache. The rows are made
// in day order, and reading the fields where they lie would cost a miss
// per row across the whole index.
struct Promotion {
  // A span of Lookups::promotionBytes; length 0 also for a missing field.
  struct Field {
    std::uint32_t at = 0;
    std::uint32_t length = 0;
  };
  Field mode;
  Field target;
  Field chain;
  Field connector;
};

// The events that fold into a capture (promote and delete events naming
// one) and the capture events that may become rows, picked as the events
// come, each kept as the few fields the load needs: a whole event is
// large, and keeping them all would stream the index through memory again.
struct Lookups {
  std::vector<FoldEvent> folds;
  std::vector<CaptureEvent> captures;
  std::vector<Promotion> promotions;
  std::string promotionBytes;

  Promotion::Field keep(std::string_view text) {
    const Promotion::Field field{static_cast<std::uint32_t>(promotionBytes.size()),
                                 static_cast<std::uint32_t>(text.size())};
    promotionBytes += text;
    return field;
  }
  Promotion::Field keep(const std::optional<std::string_view>& text) {
    return text ? keep(*text) : Promotion::Field{};
  }
  std::string_view text(Promotion::Field field) const {
    return std::string_view(promotionBytes).substr(field.at, field.length);
  }

  void add(const QuickNoteIndexEventView& e) {
    if (e.event == "capture") {
      if (e.mode != "app" || !e.text_length || *e.text_length < 1 || !e.target ||
          e.target->empty()) {
        return;
      }
      captures.push_back({e.id, CaptureTable::hashOf(e.id), e.ts, *e.target, *e.text_length});
    } else if (e.capture_id && e.event == "promote") {
      folds.push_back({*e.capture_id, CaptureTable::hashOf(*e.capture_id),
                       static_cast<std::uint32_t>(promotions.size())});
      promotions.push_back(
          {keep(e.mode), keep(e.target), keep(e.delivery_artifact_id), keep(e.connector)});
    } else if (e.capture_id && e.event == "delete") {
      folds.push_back({*e.capture_id, CaptureTable::hashOf(*e.capture_id), kNoPromotion});
    }
  }
};

// Calls `each(lookup, entry)` for every lookup in order, with its id's
// entry. The slots are asked for a few lookups ahead: the table is too
// large for the cache and the lookups are random.
template <typename Lookup, typename Each>
void forEachEntry(CaptureTable& table, const std::vector<Lookup>& lookups, Each&& each) {
  constexpr std::size_t kAhead = 8;
  for (std::size_t i = 0; i < lookups.size(); ++i) {
    if (i + kAhead < lookups.size()) table.prefetch(lookups[i + kAhead].hash);
    each(lookups[i], table.indexOf(lookups[i].id, lookups[i].hash));
  }
}

// A selected capture, with what its row needs from the index.
struct Cap {
  std::string_view id;
  const Promotion* promotion;  // of the last promote event, if any
  platform::Instant date;
  std::uint32_t file;  // index into the files met
  std::uint32_t pairing = PairingTable::kNone;
  Key key;
  std::optional<std::string_view> text;
};

int twoDigits(std::string_view text, std::size_t at) {
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// A promote event's field as a row shows it: none when missing or empty.
void setNonEmpty(std::optional<std::string>& field, std::string_view value) {
  if (!value.empty()) field.emplace(value);
}

// Fills a row made in place in its section: a row built apart and moved in
// would be moved field by field and destroyed, once more per row.
void fillRow(QuickNoteListItem& row, const Cap& cap, std::string& id, const std::string& monthFile,
             const Lookups& lookups) {
  row.id = std::move(id);
  row.capturedAt = cap.date;
  row.textLength = cap.key.length;
  row.monthFile = monthFile;
  if (cap.text) row.text.emplace(*cap.text);
  if (const Promotion* promotion = cap.promotion) {
    row.promoted = true;
    setNonEmpty(row.promotedTarget, lookups.text(promotion->target));
    row.promotedMode.emplace(lookups.text(promotion->mode));
    setNonEmpty(row.promotedChainId, lookups.text(promotion->chain));
    setNonEmpty(row.promotedConnector, lookups.text(promotion->connector));
  }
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
  // Whole seconds hold every four-digit year; the clock's nanoseconds reach
  // only from 1677 to 2262, and a time beyond them would wrap into another
  // date, so it reads as none.
  constexpr std::chrono::seconds kEarliest =
      std::chrono::duration_cast<std::chrono::seconds>(platform::Instant::duration::min());
  constexpr std::chrono::seconds kLatest =
      std::chrono::duration_cast<std::chrono::seconds>(platform::Instant::duration::max());
  const std::chrono::seconds sinceEpoch =
      std::chrono::sys_days(date).time_since_epoch() + std::chrono::hours(hour) +
      std::chrono::minutes(minute - offsetMinutes) + std::chrono::seconds(second);
  if (sinceEpoch < kEarliest || sinceEpoch > kLatest) return std::nullopt;
  return platform::Instant(sinceEpoch);
}

std::vector<QuickNoteDaySection> QuickNotesReader::buildSections(
    const std::vector<QuickNoteIndexEvent>& events, const ReadMonthFile& readMonthFile,
    const platform::TimeZone& zone) {
  return buildSectionsFrom(
      [&events](const EventSink& each) {
        for (const QuickNoteIndexEvent& e : events) each(QuickNoteIndexEventView::of(e));
      },
      readMonthFile, zone);
}

std::vector<QuickNoteDaySection> QuickNotesReader::buildSections(
    std::span<const QuickNoteIndexEventView> events, const ReadMonthFile& readMonthFile,
    const platform::TimeZone& zone) {
  return buildSectionsFrom(
      [events](const EventSink& each) {
        for (const QuickNoteIndexEventView& e : events) each(e);
      },
      readMonthFile, zone);
}

std::vector<QuickNoteDaySection> QuickNotesReader::buildSectionsFrom(
    const EventSource& source, const ReadMonthFile& readMonthFile, const platform::TimeZone& zone) {
  Lookups lookups;
  source([&lookups](const QuickNoteIndexEventView& e) { lookups.add(e); });
  // One entry per capture id that any event names, so each event costs one
  // lookup.
  CaptureTable captures(lookups.folds.size() + lookups.captures.size());
  forEachEntry(captures, lookups.folds, [&captures](const FoldEvent& e, std::uint32_t entry) {
    if (e.promotion != kNoPromotion) {
      captures[entry].promotion = e.promotion;
    } else {
      captures[entry].deleted = true;
    }
  });

  std::vector<Cap> caps;
  caps.reserve(lookups.captures.size());
  std::vector<std::string> files;
  std::unordered_map<std::string, std::uint32_t> fileIndex;
  // Targets as written, so each spelling is normalized once; the last one
  // met is checked first, as captures of one file often follow each other.
  std::unordered_map<std::string_view, std::uint32_t> targetIndex;
  std::string_view lastTarget;
  std::uint32_t lastFile = 0;
  internal::WallClock wallClock(zone);
  forEachEntry(captures, lookups.captures, [&](const CaptureEvent& e, std::uint32_t state) {
    if (captures[state].deleted || captures[state].selected) return;
    const auto date = parseTimestamp(e.ts);
    if (!date) return;
    captures[state].selected = true;
    if (lastTarget.data() == nullptr || e.target != lastTarget) {
      auto [known, firstSpelling] = targetIndex.try_emplace(e.target, 0);
      if (firstSpelling) {
        auto [at, added] = fileIndex.try_emplace(MonthFile::normalizedPath(e.target),
                                                 static_cast<std::uint32_t>(files.size()));
        if (added) files.push_back(at->first);
        known->second = at->second;
      }
      lastTarget = e.target;
      lastFile = known->second;
    }
    const internal::WallClock::Reading reading = wallClock.at(*date);
    const std::uint32_t promotion = captures[state].promotion;
    caps.push_back({e.id,
                    promotion == kNoPromotion ? nullptr : &lookups.promotions[promotion],
                    *date,
                    lastFile,
                    PairingTable::kNone,
                    {reading.day, reading.minute, e.length},
                    std::nullopt});
  });
  // The rows are made in day order, far from the index order their ids
  // stand in: each id is copied into the string its row will own now, in
  // index order, from the index's bytes as they stream past; the row then
  // takes the string over.
  std::vector<std::string> ids;
  ids.reserve(caps.size());
  for (const Cap& cap : caps) ids.emplace_back(cap.id);

  // Per file and key: how many selected captures share it, and, once the
  // file is read, how many bullets carry it.
  std::vector<std::size_t> capsPerFile(files.size(), 0);
  for (const Cap& cap : caps) ++capsPerFile[cap.file];
  std::vector<PairingTable> pairings;
  pairings.reserve(files.size());
  for (std::size_t count : capsPerFile) pairings.emplace_back(count);
  for (Cap& cap : caps) {
    cap.pairing = pairings[cap.file].find(cap.key, true);
    ++pairings[cap.file][cap.pairing].captures;
  }

  // Views into these texts stay valid: the vector never grows.
  std::vector<std::string> fileTexts(files.size());
  std::vector<bool> fileRead(files.size(), false);
  std::size_t cached = 0;
  std::size_t bytesRead = 0;
  auto readBullets = [&](std::uint32_t file) -> bool {
    if (fileRead[file]) return true;
    if (cached >= kMaxFiles || bytesRead >= kMaxBytes) return false;
    fileTexts[file] = readMonthFile(files[file]).value_or("");
    bytesRead += fileTexts[file].size();
    PairingTable& keys = pairings[file];
    MonthFile::forEachBullet(
        fileTexts[file], [&](std::string_view day, std::string_view time, std::string_view text) {
          const Key key{day.empty() ? -1
                                    : twoDigits(day, 0) * 1000000 + twoDigits(day, 2) * 10000 +
                                          twoDigits(day, 5) * 100 + twoDigits(day, 8),
                        twoDigits(time, 0) * 100 + twoDigits(time, 3),
                        static_cast<std::int64_t>(characterCount(text))};
          // A bullet no selected capture asks for pairs with nothing.
          const std::uint32_t hit = keys.find(key, false);
          if (hit == PairingTable::kNone) return;
          if (keys[hit].bullets++ == 0) keys[hit].text = text;
        });
    ++cached;
    fileRead[file] = true;
    return true;
  };

  // Files are read in index order, as the caps met them, so that the
  // limits on files and bytes keep the same files.
  for (Cap& cap : caps) {
    Pairing& pairing = pairings[cap.file][cap.pairing];
    if (pairing.captures != 1 || !readBullets(cap.file)) continue;
    if (pairing.bullets == 1) cap.text = pairing.text;
  }

  // Newest day first; within a day latest first, then later capture first:
  // one 128-bit key per row holds the three in that order of significance
  // (the signed two flipped to sort as unsigned), so the sort compares
  // single numbers.
  using SortKey = unsigned __int128;
  std::vector<SortKey> keys;
  keys.reserve(caps.size());
  for (std::size_t i = 0; i < caps.size(); ++i) {
    const auto day = static_cast<std::uint32_t>(caps[i].key.day) ^ 0x80000000u;
    const auto date = static_cast<std::uint64_t>(caps[i].date.time_since_epoch().count()) ^
                      (std::uint64_t{1} << 63);
    keys.push_back(SortKey{day} << 96 | SortKey{date} << 32 | static_cast<std::uint32_t>(i));
  }
  std::sort(keys.begin(), keys.end(), std::greater<>());
  struct Place {
    int day;
    std::uint32_t cap;
  };
  std::vector<Place> places;
  places.reserve(keys.size());
  for (const SortKey key : keys) {
    const auto day = static_cast<std::uint32_t>(key >> 96) ^ 0x80000000u;
    places.push_back({static_cast<int>(day), static_cast<std::uint32_t>(key)});
  }
  // The bytes a row copies lie all over the index and month files; asking
  // for them a few rows early keeps the copies from waiting on memory.
  constexpr std::size_t kAhead = 8;
  auto lastByte = [](std::string_view text) { return text.data() + text.size() - !text.empty(); };
  auto prefetch = [&](std::size_t i) {
    if (i >= places.size()) return;
    const Cap& cap = caps[places[i].cap];
    // First and last bytes: a short string often straddles two lines.
    __builtin_prefetch(&ids[places[i].cap]);
    if (cap.text) {
      __builtin_prefetch(cap.text->data());
      __builtin_prefetch(lastByte(*cap.text));
    }
    if (cap.promotion != nullptr) __builtin_prefetch(cap.promotion);
  };
  for (std::size_t i = 0; i < kAhead; ++i) prefetch(i);

  std::vector<QuickNoteDaySection> sections;
  for (std::size_t begin = 0; begin < places.size();) {
    const int day = places[begin].day;
    std::size_t end = begin + 1;
    while (end < places.size() && places[end].day == day) ++end;
    QuickNoteDaySection& section = sections.emplace_back();
    section.id = fmt::format("{:04d}-{:02d}-{:02d}", day / 10000, day / 100 % 100, day % 100);
    section.items.reserve(end - begin);
    for (; begin < end; ++begin) {
      prefetch(begin + kAhead);
      const Cap& cap = caps[places[begin].cap];
      fillRow(section.items.emplace_back(), cap, ids[places[begin].cap], files[cap.file], lookups);
    }
  }
  return sections;
}

}  // namespace klovi::voice
