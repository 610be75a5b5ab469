// app::SettingsIndex: the settings catalogue, a fixed list of every row the
// settings window can show (segment, section, label, hint, the words a user
// may type to find it, what it controls and when it is shown), and the
// segments of the window's rail. The search ranks these rows, the focus
// coordinator scrolls to one, and --setting opens one by its id.
//
// Threading: the catalogue is built once, thread-safely, on first use and
// never changes; read it from any thread.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace klovi::app {

// The rail's segments, in rail order.
enum class SettingsSegment {
  general,
  transcription,
  summaries,
  providers,
  recordings,
  quickNotes,
  dictation,
};

inline constexpr std::array<SettingsSegment, 7> kAllSettingsSegments = {
    SettingsSegment::general,   SettingsSegment::transcription, SettingsSegment::summaries,
    SettingsSegment::providers, SettingsSegment::recordings,    SettingsSegment::quickNotes,
    SettingsSegment::dictation};

// "general", ..., "quickNotes", "dictation".
std::string_view rawValue(SettingsSegment segment);
// The segment of an exact raw value; none for any other text.
std::optional<SettingsSegment> parseSettingsSegment(std::string_view raw);
// "General", "Transcription", "Summaries", "Providers", "Recordings",
// "Quick Notes", "Dictation".
std::string_view title(SettingsSegment segment);
// The word that requests the segment's tab: the raw value, lower case
// ("quicknotes" for quickNotes).
std::string_view tabToken(SettingsSegment segment);

// The quick-note placement fields the quick-note settings may show.
enum class QuickNoteField { mode, pinnedNote, folder };

// The condition under which a row is shown.
struct SettingsRequirement {
  enum class Kind {
    provider,               // `provider` is among the providers in use
    quickNoteField,         // `field` is shown
    obsidianDestination,    // the meeting destination is an Obsidian vault
    appleNotesDestination,  // an Apple Notes destination is in use
    anyTestableProvider,    // a provider other than "local-mlx" is in use
  };
  Kind kind = Kind::provider;
  std::string provider;
  QuickNoteField field = QuickNoteField::mode;

  friend bool operator==(const SettingsRequirement&, const SettingsRequirement&) = default;
};

struct SettingsIndexEntry {
  // What a row controls.
  struct Target {
    enum class Kind {
      setting,   // `name`: the KloviSettings member it edits
      external,  // `name`: a thing outside the record ("loginItem", ...)
      action,    // a button or status line; holds no value. `name`: the
                 // command that choosing the row in the search runs, or
                 // empty (the search only brings the row into view)
    };
    Kind kind = Kind::action;
    std::string name;

    // The commands of action rows.
    static constexpr std::string_view kOpenQuickNotesWindow = "quickNotes.window";

    friend bool operator==(const Target&, const Target&) = default;
  };

  std::string id;  // "<tab token>.<hyphenated name>", unique
  SettingsSegment segment = SettingsSegment::general;
  std::string section;  // empty: directly under the segment
  std::string label;
  std::string hint;
  std::vector<std::string> synonyms;  // lower case
  Target target;
  std::optional<SettingsRequirement> requirement;

  // The segment's title, then " › " and the section when there is one.
  std::string breadcrumb() const;

  friend bool operator==(const SettingsIndexEntry&, const SettingsIndexEntry&) = default;
};

class SettingsIndex {
 public:
  SettingsIndex() = delete;

  // The rows of one segment, in display order.
  static const std::vector<SettingsIndexEntry>& general();
  static const std::vector<SettingsIndexEntry>& transcription();
  static const std::vector<SettingsIndexEntry>& summaries();
  static const std::vector<SettingsIndexEntry>& providers();
  static const std::vector<SettingsIndexEntry>& recordings();
  static const std::vector<SettingsIndexEntry>& quickNotes();
  static const std::vector<SettingsIndexEntry>& dictation();

  // The seven lists joined in rail order (58 rows).
  static const std::vector<SettingsIndexEntry>& all();
  // Every row of all() by its id.
  static const std::map<std::string, const SettingsIndexEntry*, std::less<>>& byID();

  // The row with exactly this id (case-sensitive), or none. The pointer
  // lives for the whole program.
  static const SettingsIndexEntry* entry(std::string_view id);

  // The tab token of the segment showing the row `id`, or none: what
  // LaunchOptions::parse asks of the catalogue.
  static std::optional<std::string> tabOfSetting(std::string_view id);
};

}  // namespace klovi::app
