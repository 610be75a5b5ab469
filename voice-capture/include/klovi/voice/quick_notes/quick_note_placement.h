// QuickNotePlacementPolicy: which placements the quick-note settings offer
// for the current quick-note routing (a vault or folder, Apple Notes,
// Notion), and which extra fields a chosen placement needs. Reads nothing.
//
// Threading: pure; any thread.
#pragma once

#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "klovi/app/destinations/quick_note_routing.h"
#include "klovi/voice/quick_notes/quick_note_mode.h"

namespace klovi::voice {

// Where a quick note goes inside an Apple Notes destination: the day's or
// week's note, or one named note.
enum class AppleNotesQuickNoteMode { periodic, note };
// Where a quick note goes inside a Notion destination.
enum class NotionQuickNotePlacement { daily, weekly, pinned };

class QuickNotePlacementPolicy {
 public:
  QuickNotePlacementPolicy() = delete;

  struct FileFamily {
    std::vector<QuickNoteMode> modes;
    friend bool operator==(const FileFamily&, const FileFamily&) = default;
  };
  struct AppleNotes {
    std::vector<AppleNotesQuickNoteMode> modes;
    friend bool operator==(const AppleNotes&, const AppleNotes&) = default;
  };
  struct Notion {
    std::vector<NotionQuickNotePlacement> modes;
    friend bool operator==(const Notion&, const Notion&) = default;
  };
  // The destination settings could not be read: no placement is offered.
  struct Unavailable {
    friend bool operator==(const Unavailable&, const Unavailable&) = default;
  };
  // No routing resolved yet: nothing is shown.
  struct Undetermined {
    friend bool operator==(const Undetermined&, const Undetermined&) = default;
  };
  using Vocabulary = std::variant<FileFamily, AppleNotes, Notion, Unavailable, Undetermined>;

  using Selection = std::variant<QuickNoteMode, AppleNotesQuickNoteMode, NotionQuickNotePlacement>;

  enum class Field { pinnedNote, folder, appleNotesNoteName, notionPageName };

  // In the order the settings show them.
  static const std::vector<QuickNoteMode>& fileModes();
  static const std::vector<AppleNotesQuickNoteMode>& appleNotesModes();
  static const std::vector<NotionQuickNotePlacement>& notionModes();

  // Shown in place of the choices when the vocabulary is Unavailable.
  static constexpr std::string_view destinationUnreadableNote =
      "Couldn't read your destination settings. Kept in the in-app inbox.";

  // An unconfigured destination offers the file placements.
  static Vocabulary vocabulary(
      const std::optional<app::QuickNoteRouting::Resolution::Kind>& routing);
  static std::vector<Field> fields(const Selection& selection);
};

}  // namespace klovi::voice
