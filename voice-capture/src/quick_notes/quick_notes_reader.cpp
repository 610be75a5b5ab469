#include "klovi/voice/quick_notes/quick_notes_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <utility>

#include "klovi/platform/unicode.h"
#include "klovi/voice/quick_notes/month_file.h"
#include "quick_notes/load_workers.h"
#include "quick_notes/month_file_scanner.h"
#include "quick_notes/wall_clock.h"

namespace klovi::voice {
namespace {

constexpr std::size_t kMaxFiles = 240;
// Ids a worker folds at the least: fewer cost more to share out than to
// fold on one thread.
constexpr std::size_t kLeastShare = 8192;
// Rows a worker makes at the least.
constexpr std::size_t kLeastRows = 4096;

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

struct Promotion;

// What the index says of one capture id.
struct CaptureState {
  const Promotion* promotion = nullptr;  // the last promote event's fields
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
// the bullets that carry it, and where the texts of those bullets are kept
// (a chain in file order through the file's KeptText list).
struct Pairing {
  int captures = 0;
  int bullets = 0;
  std::uint32_t next = UINT32_MAX;  // the first, then the next to hand out
  std::uint32_t last = UINT32_MAX;
};

// A bullet's text kept from a month file for the captures of its key, in
// the file's kept bytes, and the next kept text of the same key.
struct KeptText {
  std::size_t at = 0;
  std::size_t length = 0;
  std::uint32_t sameKey = UINT32_MAX;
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

// A capture event that may become a row, with its id's hash, its time and
// that time's day and minute on the wall clock.
struct CaptureEvent {
  std::string_view id;
  std::size_t hash;
  std::uint32_t target;  // its run's spelling of the target (Lookups::spellings)
  std::int64_t length;
  platform::Instant date;
  internal::WallClock::Reading reading;
};

constexpr std::uint32_t kNoPromotion = UINT32_MAX;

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
  // A span of its run's Lookups::promotionBytes; length 0 also for a
  // missing field.
  struct Field {
    std::uint32_t at = 0;
    std::uint32_t length = 0;
  };
  Field mode;
  Field target;
  Field chain;
  Field connector;
  std::uint32_t part = 0;  // the index's run it was read in
};

// The events that fold into a capture (promote and delete events naming
// one) and the capture events that may become rows, picked as the events
// come, each kept as the few fields the load needs: a whole event is
// large, and keeping them all would stream the index through memory again.
struct alignas(64) Lookups {
  Lookups(std::uint32_t part, std::size_t shares, const platform::TimeZone& zone)
      : part(part), wallClock(zone), foldsOf(shares), capturesOf(shares) {}

  std::uint32_t part = 0;
  // A capture's time is read, and placed on the wall clock, as its event
  // is scanned: on the thread of its run of the index.
  internal::WallClock wallClock;
  std::vector<FoldEvent> folds;
  std::vector<CaptureEvent> captures;
  std::vector<Promotion> promotions;
  std::string promotionBytes;
  // The ids are shared out among the workers that fold them by their hash
  // (shareOf): the places of each share's folds and captures, in order.
  std::vector<std::vector<std::uint32_t>> foldsOf;
  std::vector<std::vector<std::uint32_t>> capturesOf;
  static std::size_t shareOf(std::size_t hash, std::size_t shares) {
    // The capture table's slots take the hash's low bits; a share others.
    return (hash >> 24) & (shares - 1);
  }
  void place(std::vector<std::vector<std::uint32_t>>& of, std::size_t hash, std::size_t at) {
    of[shareOf(hash, of.size())].push_back(static_cast<std::uint32_t>(at));
  }

  // Per capture event: whether it makes a row, and its last promote event.
  struct Choice {
    bool chosen = false;
    const Promotion* promotion = nullptr;
  };
  std::vector<Choice> choices;
  // The targets as written, each spelling once, numbered as first met; the
  // last one met is checked first, as captures of one file follow each
  // other.
  std::vector<std::string_view> spellings;
  std::unordered_map<std::string_view, std::uint32_t> spellingIndex;
  std::uint32_t lastSpelling = UINT32_MAX;

  std::uint32_t spellingOf(std::string_view target) {
    if (lastSpelling != UINT32_MAX && spellings[lastSpelling] == target) return lastSpelling;
    auto [at, added] =
        spellingIndex.try_emplace(target, static_cast<std::uint32_t>(spellings.size()));
    if (added) spellings.push_back(target);
    return lastSpelling = at->second;
  }

  Promotion::Field keep(std::string_view text) {
    const Promotion::Field field{static_cast<std::uint32_t>(promotionBytes.size()),
                                 static_cast<std::uint32_t>(text.size())};
    promotionBytes += text;
    return field;
  }
  Promotion::Field keep(const std::optional<std::string_view>& text) {
    return text ? keep(*text) : Promotion::Field{};
  }

  void add(const QuickNoteIndexEventView& e) {
    if (e.event == "capture") {
      if (e.mode != "app" || !e.text_length || *e.text_length < 1 || !e.target ||
          e.target->empty()) {
        return;
      }
      // A time that does not read makes the event no row and claims no id.
      const auto date = QuickNotesReader::parseTimestamp(e.ts);
      if (!date) return;
      captures.push_back({e.id, CaptureTable::hashOf(e.id), spellingOf(*e.target), *e.text_length,
                          *date, wallClock.at(*date)});
      choices.emplace_back();
      place(capturesOf, captures.back().hash, captures.size() - 1);
    } else if (e.capture_id && e.event == "promote") {
      folds.push_back({*e.capture_id, CaptureTable::hashOf(*e.capture_id),
                       static_cast<std::uint32_t>(promotions.size())});
      promotions.push_back(
          {keep(e.mode), keep(e.target), keep(e.delivery_artifact_id), keep(e.connector), part});
      place(foldsOf, folds.back().hash, folds.size() - 1);
    } else if (e.capture_id && e.event == "delete") {
      folds.push_back({*e.capture_id, CaptureTable::hashOf(*e.capture_id), kNoPromotion});
      place(foldsOf, folds.back().hash, folds.size() - 1);
    }
  }
};

// Calls `each(i, entry)` for the lookups at `places`, in order, with the
// place and the entry of the lookup's id. The slots are asked for a few
// lookups ahead: the table is too large for the cache and the lookups are
// random.
template <typename Lookup, typename Each>
void forEachEntry(CaptureTable& table, const std::vector<Lookup>& lookups,
                  const std::vector<std::uint32_t>& places, Each&& each) {
  constexpr std::size_t kAhead = 8;
  for (std::size_t n = 0; n < places.size(); ++n) {
    if (n + kAhead < places.size()) table.prefetch(lookups[places[n + kAhead]].hash);
    const Lookup& lookup = lookups[places[n]];
    each(places[n], table.indexOf(lookup.id, lookup.hash));
  }
}

// A selected capture, with what its row needs from the index.
struct Cap {
  Promotion::Field id;         // in its run's id bytes
  std::uint32_t part;          // the index's run of its capture event
  const Promotion* promotion;  // of the last promote event, if any
  platform::Instant date;
  std::uint32_t file;  // index into the files met
  std::uint32_t pairing = PairingTable::kNone;
  Key key;
  std::optional<std::string_view> text;  // in its month file's text
};

int twoDigits(std::string_view text, std::size_t at) {
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// The bytes a load's rows point into, in one batch: the ids and the
// promote events' fields (each by the index's run they came from), the
// month files' paths and their texts.
struct RowBytes {
  std::size_t firstPromotions = 0;  // the ids of each run come first
  std::size_t firstPath = 0;
  std::size_t firstText = 0;
};

// A promote event's field as a row shows it: none when missing or empty.
void setNonEmpty(std::optional<SharedText>& field, SharedText::Batch::Share& texts,
                 std::string_view value) {
  if (!value.empty()) field.emplace(texts.text(value));
}

std::string_view within(const std::string& bytes, Promotion::Field field) {
  return std::string_view(bytes).substr(field.at, field.length);
}

// Fills a row made in place in its section: a row built apart and moved in
// would be moved field by field and destroyed, once more per row.
void fillRow(QuickNoteListItem& row, const Cap& cap, const std::vector<std::string>& bytes,
             SharedText::Batch::Share& texts, const RowBytes& at) {
  row.id = texts.text(within(bytes[cap.part], cap.id));
  row.capturedAt = cap.date;
  row.textLength = cap.key.length;
  row.monthFile = texts.text(bytes[at.firstPath + cap.file]);
  if (cap.text) row.text.emplace(texts.text(*cap.text));
  if (const Promotion* promotion = cap.promotion) {
    const std::string& fields = bytes[at.firstPromotions + promotion->part];
    row.promoted = true;
    setNonEmpty(row.promotedTarget, texts, within(fields, promotion->target));
    row.promotedMode.emplace(texts.text(within(fields, promotion->mode)));
    setNonEmpty(row.promotedChainId, texts, within(fields, promotion->chain));
    setNonEmpty(row.promotedConnector, texts, within(fields, promotion->connector));
  }
}

// Sorts `keys` greatest first on `threads` threads: each sorts a run of
// its own, and the runs are merged two by two.
template <typename Key>
void sortDescending(std::vector<Key>& keys, std::size_t threads) {
  threads = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(keys.size() / 4096, 1));
  std::vector<std::size_t> bounds;
  for (std::size_t t = 0; t <= threads; ++t) bounds.push_back(keys.size() * t / threads);
  internal::forEachAtOnce(threads, threads, [&](std::size_t run) {
    std::sort(keys.begin() + static_cast<std::ptrdiff_t>(bounds[run]),
              keys.begin() + static_cast<std::ptrdiff_t>(bounds[run + 1]), std::greater<>());
  });
  // A merge is one pass over its runs: no gain in sharing them out.
  for (std::size_t width = 1; width < threads; width *= 2) {
    for (std::size_t run = 0; run + width < threads; run += 2 * width) {
      const auto begin = keys.begin();
      std::inplace_merge(
          begin + static_cast<std::ptrdiff_t>(bounds[run]),
          begin + static_cast<std::ptrdiff_t>(bounds[run + width]),
          begin + static_cast<std::ptrdiff_t>(bounds[std::min(run + 2 * width, threads)]),
          std::greater<>());
    }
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
  return buildSectionsInParts(
      1,
      [&source](const PartSink& each) {
        source([&each](const QuickNoteIndexEventView& e) { each(0, e); });
      },
      readMonthFile, zone);
}

std::vector<QuickNoteDaySection> QuickNotesReader::buildSectionsInParts(
    std::size_t partCount, const PartSource& source, const ReadMonthFile& readMonthFile,
    const platform::TimeZone& zone) {
  return buildSectionsInParts(
      partCount, source,
      [&readMonthFile](const std::string& path, const MonthFilePiece& piece) {
        const std::optional<std::string> text = readMonthFile(path);
        if (text) piece(*text);
        return text.has_value();
      },
      zone);
}

std::vector<QuickNoteDaySection> QuickNotesReader::buildSectionsInParts(
    std::size_t partCount, const PartSource& source, const StreamMonthFile& readMonthFile,
    const platform::TimeZone& zone) {
  partCount = std::max<std::size_t>(partCount, 1);
  // As many shares of the ids as runs (a power of two, so that a share is a
  // mask of the hash's bits); fewer workers may fold them.
  const std::size_t idShares = std::bit_floor(partCount);
  std::vector<Lookups> parts;
  parts.reserve(partCount);
  for (std::size_t part = 0; part < partCount; ++part) {
    parts.emplace_back(static_cast<std::uint32_t>(part), idShares, zone);
  }
  source([&parts](std::size_t part, const QuickNoteIndexEventView& e) { parts[part].add(e); });
  // One entry per capture id that any event names, so each event costs one
  // lookup. The ids fold apart from each other, so they are shared out by
  // their hash among workers, each with a table of its own (small enough to
  // stay near its core) and each going through every run in index order
  // for the events of its own ids: the last promote event is the one
  // remembered, a delete hides its capture wherever it stands, and of an
  // id's capture events the first one left makes the row.
  std::size_t named = 0;
  for (const Lookups& lookups : parts) named += lookups.folds.size() + lookups.captures.size();
  // Each worker folds the shares that agree with its number in their low
  // bits, a share at a time: an id lies in one share, so its events still
  // come in index order.
  const std::size_t folders =
      std::bit_floor(std::clamp<std::size_t>(named / kLeastShare, 1, idShares));
  internal::forEachAtOnce(folders, folders, [&](std::size_t folder) {
    CaptureTable captures(named / folders + 16);
    for (std::size_t share = folder; share < idShares; share += folders) {
      for (const Lookups& lookups : parts) {
        forEachEntry(captures, lookups.folds, lookups.foldsOf[share],
                     [&](std::size_t i, std::uint32_t entry) {
                       const FoldEvent& e = lookups.folds[i];
                       if (e.promotion != kNoPromotion) {
                         captures[entry].promotion = &lookups.promotions[e.promotion];
                       } else {
                         captures[entry].deleted = true;
                       }
                     });
      }
      for (Lookups& lookups : parts) {
        forEachEntry(captures, lookups.captures, lookups.capturesOf[share],
                     [&](std::size_t i, std::uint32_t entry) {
                       CaptureState& state = captures[entry];
                       if (state.deleted || state.selected) return;
                       state.selected = true;
                       lookups.choices[i] = {true, state.promotion};
                     });
      }
    }
  });

  std::vector<Cap> caps;
  // The month files, each normalized path once, numbered as their runs'
  // spellings name them.
  std::vector<std::string> files;
  std::unordered_map<std::string, std::uint32_t> fileIndex;
  std::vector<std::vector<std::uint32_t>> fileOf(parts.size());
  for (std::size_t part = 0; part < parts.size(); ++part) {
    for (std::string_view spelling : parts[part].spellings) {
      auto [at, added] = fileIndex.try_emplace(MonthFile::normalizedPath(spelling),
                                               static_cast<std::uint32_t>(files.size()));
      if (added) files.push_back(at->first);
      fileOf[part].push_back(at->second);
    }
  }
  // The selected captures in index order, each run's made at once beside
  // the others'; each selected capture's id is copied into its run's id
  // bytes as the index's bytes stream past: the rows are made in day order,
  // far from the index order their ids stand in, and reading them there
  // would cost a miss per row.
  std::vector<std::size_t> firstCap{0};
  for (const Lookups& lookups : parts) {
    std::size_t chosen = 0;
    for (const Lookups::Choice& choice : lookups.choices) chosen += choice.chosen;
    firstCap.push_back(firstCap.back() + chosen);
  }
  caps.resize(firstCap.back());
  std::vector<std::string> idBytes(parts.size());
  internal::forEachAtOnce(parts.size(), parts.size(), [&](std::size_t part) {
    const Lookups& lookups = parts[part];
    std::size_t made = firstCap[part];
    for (std::size_t i = 0; i < lookups.captures.size(); ++i) {
      const Lookups::Choice& choice = lookups.choices[i];
      if (!choice.chosen) continue;
      const CaptureEvent& e = lookups.captures[i];
      const Promotion::Field id{static_cast<std::uint32_t>(idBytes[part].size()),
                                static_cast<std::uint32_t>(e.id.size())};
      idBytes[part] += e.id;
      caps[made++] = {id,
                      static_cast<std::uint32_t>(part),
                      choice.promotion,
                      e.date,
                      fileOf[part][e.target],
                      PairingTable::kNone,
                      {e.reading.day, e.reading.minute, e.length},
                      std::nullopt};
    }
  });
  // Per file and key: how many selected captures share it, and, once the
  // file is read, how many bullets carry it; the files' tables are filled
  // at once, a file by one worker, each from its own captures in index
  // order.
  std::vector<std::size_t> firstOfFile(files.size() + 1, 0);
  for (const Cap& cap : caps) ++firstOfFile[cap.file + 1];
  for (std::size_t file = 0; file < files.size(); ++file) {
    firstOfFile[file + 1] += firstOfFile[file];
  }
  std::vector<std::uint32_t> capsOfFile(caps.size());
  {
    std::vector<std::size_t> filled(firstOfFile.begin(), firstOfFile.end() - 1);
    for (std::uint32_t i = 0; i < caps.size(); ++i) capsOfFile[filled[caps[i].file]++] = i;
  }
  std::vector<PairingTable> pairings;
  pairings.reserve(files.size());
  for (std::size_t file = 0; file < files.size(); ++file) {
    pairings.emplace_back(firstOfFile[file + 1] - firstOfFile[file]);
  }
  internal::forEachAtOnce(partCount, files.size(), [&](std::size_t file) {
    PairingTable& keys = pairings[file];
    for (std::size_t n = firstOfFile[file]; n < firstOfFile[file + 1]; ++n) {
      Cap& cap = caps[capsOfFile[n]];
      cap.pairing = keys.find(cap.key, true);
      ++keys[cap.pairing].captures;
    }
  });

  // Everything the rows show, in the buffers of the batch they will share;
  // each month file's texts are kept in its place there, so that the
  // texts' views stay valid as the vector is handed over (its strings stay
  // put).
  const RowBytes at{parts.size(), 2 * parts.size(), 2 * parts.size() + files.size()};
  std::vector<std::string> buffers(at.firstText + files.size());
  auto fileText = [&buffers, &at](std::uint32_t file) -> std::string& {
    return buffers[at.firstText + file];
  };
  // The files in the order a walk over the rows would read them: as their
  // captures meet them. The first 240 are read.
  std::vector<std::uint32_t> order;
  {
    std::vector<bool> listed(files.size(), false);
    for (const Cap& cap : caps) {
      if (listed[cap.file]) continue;
      listed[cap.file] = true;
      order.push_back(cap.file);
    }
  }
  if (order.size() > kMaxFiles) order.resize(kMaxFiles);
  // Each file is read whole, a piece at a time, and its bullets paired by
  // one worker, which alone touches its texts, its pairings and its
  // captures. Only the texts of bullets that some capture's key asks for
  // are kept, so a file costs the memory of its pieces and those texts.
  internal::forEachAtOnce(partCount, order.size(), [&](std::size_t place) {
    const std::uint32_t file = order[place];
    std::string& kept = fileText(file);
    std::vector<KeptText> texts;
    PairingTable& keys = pairings[file];
    std::string repaired;
    internal::MonthFileScanner scanner([&](std::string_view day, std::string_view time,
                                           std::string_view text, std::uint64_t, std::size_t) {
      // A byte that is not UTF-8 is shown replaced, and counted so.
      if (!platform::unicode::isValidUtf8(text)) {
        repaired = platform::unicode::repairedUtf8(text);
        text = repaired;
      }
      const Key key{day.empty() ? -1
                                : twoDigits(day, 0) * 1000000 + twoDigits(day, 2) * 10000 +
                                      twoDigits(day, 5) * 100 + twoDigits(day, 8),
                    twoDigits(time, 0) * 100 + twoDigits(time, 3),
                    static_cast<std::int64_t>(characterCount(text))};
      // A bullet no selected capture asks for pairs with nothing.
      const std::uint32_t hit = keys.find(key, false);
      if (hit == PairingTable::kNone) return;
      Pairing& pairing = keys[hit];
      const auto made = static_cast<std::uint32_t>(texts.size());
      texts.push_back({kept.size(), text.size()});
      kept += text;
      if (pairing.bullets++ == 0) {
        pairing.next = made;
      } else {
        texts[pairing.last].sameKey = made;
      }
      pairing.last = made;
    });
    if (!readMonthFile(files[file], [&scanner](std::string_view piece) { scanner.add(piece); })) {
      // What a read that failed part-way gave cannot be trusted to pair.
      kept.clear();
      kept.shrink_to_fit();
      return;
    }
    scanner.finish();
    // Where a key's captures and bullets are as many, the k-th capture of
    // it (in index order) takes the text of its k-th bullet (in file
    // order): notes of one minute and one length are written in the order
    // they were captured. Where they are not, a note is missing or was
    // added by hand, and no text can be told to be whose.
    for (std::size_t n = firstOfFile[file]; n < firstOfFile[file + 1]; ++n) {
      Cap& cap = caps[capsOfFile[n]];
      Pairing& pairing = keys[cap.pairing];
      if (pairing.captures != pairing.bullets) continue;
      const KeptText& text = texts[pairing.next];
      cap.text = std::string_view(kept).substr(text.at, text.length);
      pairing.next = text.sameKey;
    }
  });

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
  sortDescending(keys, partCount);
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
  for (std::size_t part = 0; part < parts.size(); ++part) {
    buffers[part] = std::move(idBytes[part]);
    buffers[at.firstPromotions + part] = std::move(parts[part].promotionBytes);
  }
  for (std::size_t file = 0; file < files.size(); ++file) {
    buffers[at.firstPath + file] = std::move(files[file]);
  }
  // A row's texts: its id, path and text, and four promote fields at most.
  constexpr std::size_t kTextsPerRow = 7;
  SharedText::Batch batch(std::move(buffers), caps.size() * kTextsPerRow);
  // The sections, then their rows made on several threads at once: each
  // worker fills whole sections, about as many rows for each.
  struct Span {
    std::size_t begin, end;
  };
  std::vector<QuickNoteDaySection> sections;
  std::vector<Span> spans;
  for (std::size_t begin = 0; begin < places.size();) {
    const int day = places[begin].day;
    std::size_t end = begin + 1;
    while (end < places.size() && places[end].day == day) ++end;
    QuickNoteDaySection& section = sections.emplace_back();
    section.id = fmt::format("{:04d}-{:02d}-{:02d}", day / 10000, day / 100 % 100, day % 100);
    section.items.reserve(end - begin);
    spans.push_back({begin, end});
    begin = end;
  }
  const std::size_t workers =
      std::clamp<std::size_t>(places.size() / kLeastRows, 1, std::min(partCount, sections.size()));
  std::vector<std::size_t> firstSection{0};
  for (std::size_t s = 0; s < sections.size() && firstSection.size() < workers; ++s) {
    if (spans[s].end * workers >= places.size() * firstSection.size())
      firstSection.push_back(s + 1);
  }
  firstSection.push_back(sections.size());
  std::vector<SharedText::Batch::Share> shares;
  for (std::size_t w = 0; w + 1 < firstSection.size(); ++w) {
    const std::size_t rows = firstSection[w + 1] > firstSection[w]
                                 ? spans[firstSection[w + 1] - 1].end - spans[firstSection[w]].begin
                                 : 0;
    shares.push_back(batch.share(rows * kTextsPerRow));
  }
  internal::forEachAtOnce(shares.size(), shares.size(), [&](std::size_t w) {
    // A row reads its capture and promote event in day order, scattered
    // over what the index gave; asking for them a few rows early keeps
    // the rows from waiting on memory.
    constexpr std::size_t kAhead = 8;
    const std::size_t last = spans.empty() ? 0 : spans[firstSection[w + 1] - 1].end;
    auto prefetch = [&](std::size_t i) {
      if (i >= last) return;
      const Cap& cap = caps[places[i].cap];
      if (cap.promotion != nullptr) __builtin_prefetch(cap.promotion);
    };
    for (std::size_t s = firstSection[w]; s < firstSection[w + 1]; ++s) {
      for (std::size_t i = spans[s].begin; i < spans[s].end; ++i) {
        prefetch(i + kAhead);
        fillRow(sections[s].items.emplace_back(), caps[places[i].cap], batch.buffers(), shares[w],
                at);
      }
    }
  });
  return sections;
}

}  // namespace klovi::voice
