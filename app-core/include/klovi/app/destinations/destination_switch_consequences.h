// app::DestinationSwitchConsequences: what committing a new meeting
// destination will change, as the sentences the destination screens show
// before the switch: notes still owed, where the recordings folder moves,
// the Obsidian plug-in, quick notes and an append note. One consequence is
// a refusal: no switch while a recording is being processed.
//
// Threading: pure functions of the snapshot they are given; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "klovi/app/destinations/destination_draft.h"
#include "klovi/app/destinations/meeting_destination_summary.h"
#include "klovi/app/destinations/quick_note_routing.h"

namespace klovi::app {

class DestinationSwitchConsequences {
 public:
  DestinationSwitchConsequences() = delete;

  static constexpr std::string_view pipelineLiveText =
      "A recording is still being processed. Its note lands in your current destination. Try "
      "again in a moment.";
  static constexpr std::string_view outboxUnknownSentence =
      "Klovi couldn't check what's still waiting to be delivered.";

  struct Consequence {
    enum class Kind {
      pipelineLive,
      outboxUnknown,
      journalledChainsPark,
      neverAttemptedFollow,
      recordingsFolderMoves,
      obsidianPluginInstall,
      obsidianPluginLandsElsewhere,
      quickNoteFileMissing,
      quickNoteBackToInbox,
      appendNoteCreated,
    };
    Kind kind;
    std::string text;

    static std::string_view rawValue(Kind kind);
    static std::optional<Kind> kindFromRaw(std::string_view raw);
    std::string_view id() const { return rawValue(kind); }
    bool isRefusal() const { return kind == Kind::pipelineLive; }

    friend bool operator==(const Consequence&, const Consequence&) = default;
  };

  // Where file-family quick notes are written.
  struct QuickNotePlacement {
    enum class Kind { pinnedNote, inAppInbox, periodicNote };
    Kind kind = Kind::inAppInbox;
    std::string pinnedNote;  // relative to the destination folder (pinnedNote only)

    static QuickNotePlacement pinned(std::string path) {
      return {Kind::pinnedNote, std::move(path)};
    }
    static QuickNotePlacement inbox() { return {Kind::inAppInbox, {}}; }
    static QuickNotePlacement periodic() { return {Kind::periodicNote, {}}; }

    // From KLOVI_QUICKNOTE_MODE and KLOVI_QUICKNOTE_NOTE: "daily" or
    // "weekly" is periodic; "note" with a safe relative path (leading
    // slashes dropped, no "." or ".." piece) is that note; anything else
    // the inbox.
    static QuickNotePlacement from(const std::optional<std::string>& modeRaw,
                                   const std::optional<std::string>& pinnedNote);

    friend bool operator==(const QuickNotePlacement&, const QuickNotePlacement&) = default;
  };

  // The snapshot the caller gathers.
  struct World {
    struct OutboxCounts {
      int journalled = 0;
      int neverAttempted = 0;
      int journalledAtCurrent = 0;
      OutboxCounts(int journalledCount, int neverAttemptedCount,
                   std::optional<int> atCurrent = std::nullopt)
          : journalled(journalledCount),
            neverAttempted(neverAttemptedCount),
            journalledAtCurrent(atCurrent.value_or(journalledCount)) {}
      friend bool operator==(const OutboxCounts&, const OutboxCounts&) = default;
    };
    std::optional<OutboxCounts> outbox;  // none when the outbox could not be read
    QuickNoteRouting::Resolution quickNote;
    QuickNotePlacement quickNotePlacement;
    bool quickNotePinnedNoteExistsInNewRoot = false;
    std::optional<std::string> currentRoot;
    std::optional<std::string> notesLocalHome;
    bool appendNoteAlreadyExists = false;
    bool pipelineLive = false;
    std::string currentName;
    std::optional<std::string> homeForDisplay;

    friend bool operator==(const World&, const World&) = default;
  };

  // The consequences of switching from `current` to `draft`, in a fixed
  // order; only the refusal while the pipeline is live.
  static std::vector<Consequence> of(const std::optional<MeetingDestinationSummary>& current,
                                     const DestinationDraft& draft, const World& world,
                                     platform::FileSystem& fs, platform::Environment& system);

  // A path's components read lexically: empty and "." pieces dropped, ".."
  // taking the previous component unless there is none or it is "..".
  static std::vector<std::string> lexicalComponents(std::string_view path);
};

}  // namespace klovi::app
