/*
 * Gives each settings segment its words and serves the settings rows as per-segment lists, one
 * joined list and a lookup by id. Every list is built on first use and then kept in a
 * function-local static, so the returned references stay usable for the life of the program. The
 * joined list copies the segment lists, the id map points into the joined list, and the entry and
 * tab lookups go through that map.
 */
#include "klovi/app/settings/settings_index.h"

#include "settings/settings_catalogue.h"

namespace klovi::app {
namespace {

struct SegmentWords {
  std::string_view raw;
  std::string_view title;
  std::string_view tab;
};

// Indexed by the numeric value of SettingsSegment, so the order here must match the enum. The tab
// word can differ from the raw one, as with quickNotes and quicknotes.
constexpr std::array<SegmentWords, 7> kSegments = {{
    {"general", "General", "general"},
    {"transcription", "Transcription", "transcription"},
    {"summaries", "Summaries", "summaries"},
    {"providers", "Providers", "providers"},
    {"recordings", "Recordings", "recordings"},
    {"quickNotes", "Quick Notes", "quicknotes"},
    {"dictation", "Dictation", "dictation"},
}};

const SegmentWords& wordsOf(SettingsSegment segment) {
  return kSegments[static_cast<std::size_t>(segment)];
}

}  // namespace

std::string_view rawValue(SettingsSegment segment) { return wordsOf(segment).raw; }
std::string_view title(SettingsSegment segment) { return wordsOf(segment).title; }
std::string_view tabToken(SettingsSegment segment) { return wordsOf(segment).tab; }

// The match is exact and case-sensitive against the raw word, so the tab word "quicknotes" gives
// nullopt.
std::optional<SettingsSegment> parseSettingsSegment(std::string_view raw) {
  for (SettingsSegment segment : kAllSettingsSegments) {
    if (rawValue(segment) == raw) return segment;
  }
  return std::nullopt;
}

// A general row with section "Audio" gives "General › Audio"; without a section the title stands
// alone.
std::string SettingsIndexEntry::breadcrumb() const {
  std::string crumb(title(segment));
  if (!section.empty()) crumb += " \u203A " + section;
  return crumb;
}

const std::vector<SettingsIndexEntry>& SettingsIndex::general() {
  static const auto rows = internal::generalRows();
  return rows;
}
const std::vector<SettingsIndexEntry>& SettingsIndex::transcription() {
  static const auto rows = internal::transcriptionRows();
  return rows;
}
const std::vector<SettingsIndexEntry>& SettingsIndex::summaries() {
  static const auto rows = internal::summariesRows();
  return rows;
}
const std::vector<SettingsIndexEntry>& SettingsIndex::providers() {
  static const auto rows = internal::providersRows();
  return rows;
}
const std::vector<SettingsIndexEntry>& SettingsIndex::recordings() {
  static const auto rows = internal::recordingsRows();
  return rows;
}
const std::vector<SettingsIndexEntry>& SettingsIndex::quickNotes() {
  static const auto rows = internal::quickNotesRows();
  return rows;
}
const std::vector<SettingsIndexEntry>& SettingsIndex::dictation() {
  static const auto rows = internal::dictationRows();
  return rows;
}

const std::vector<SettingsIndexEntry>& SettingsIndex::all() {
  static const std::vector<SettingsIndexEntry> rows = [] {
    std::vector<SettingsIndexEntry> joined;
    for (const auto* list : {&general(), &transcription(), &summaries(), &providers(),
                             &recordings(), &quickNotes(), &dictation()}) {
      joined.insert(joined.end(), list->begin(), list->end());
    }
    return joined;
  }();
  return rows;
}

const std::map<std::string, const SettingsIndexEntry*, std::less<>>& SettingsIndex::byID() {
  static const auto ids = [] {
    std::map<std::string, const SettingsIndexEntry*, std::less<>> map;
    // The loop variable must be a reference, since the map keeps the address of each row inside
    // the static list. If an id repeats, emplace keeps the first row.
    for (const SettingsIndexEntry& row : all()) map.emplace(row.id, &row);
    return map;
  }();
  return ids;
}

const SettingsIndexEntry* SettingsIndex::entry(std::string_view id) {
  const auto found = byID().find(id);
  return found == byID().end() ? nullptr : found->second;
}

std::optional<std::string> SettingsIndex::tabOfSetting(std::string_view id) {
  const SettingsIndexEntry* row = entry(id);
  if (row == nullptr) return std::nullopt;
  return std::string(tabToken(row->segment));
}

}  // namespace klovi::app
