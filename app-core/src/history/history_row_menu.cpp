/*
 * Works out which actions a history row offers, in which sections, and whether each can be used
 * now, with a help text that gives the reason. make() sends a kept recording to a short menu of
 * its own; other rows get a first section of open, share, file and log, then one for reworking the
 * note, then one for deleting audio. Some actions stay listed but disabled when they can't run,
 * while others are left out. The answers come from the entry, its delivery join and checks on
 * disk, so a menu describes the moment it was made.
 */
#include "klovi/app/history/history_row_menu.h"

#include <array>
#include <utility>

#include "klovi/app/env/feature_flags.h"
#include "klovi/app/history/history_derived.h"
#include "klovi/app/history/kept_recording_actions.h"

namespace klovi::app {
namespace {

using library::DeliveryJoin;
using library::HistorySource;
using Item = HistoryRowMenuItem;
using Section = std::vector<HistoryRowMenuItem>;

// Both rawValue() and parseHistoryRowAction() read this one table, so the two directions can't
// drift apart. An action without a line here gives an empty name and can't be parsed back.
constexpr std::array<std::pair<HistoryRowAction, std::string_view>, 11> kRawValues = {{
    {HistoryRowAction::open, "open"},
    {HistoryRowAction::share, "share"},
    {HistoryRowAction::showInFinder, "showInFinder"},
    {HistoryRowAction::openLog, "openLog"},
    {HistoryRowAction::split, "split"},
    {HistoryRowAction::resummarize, "resummarize"},
    {HistoryRowAction::retrySummary, "retrySummary"},
    {HistoryRowAction::retryDelivery, "retryDelivery"},
    {HistoryRowAction::deleteAudio, "deleteAudio"},
    {HistoryRowAction::importAudio, "importAudio"},
    {HistoryRowAction::stopRun, "stopRun"},
}};

Item menuItem(HistoryRowAction action, std::string_view title, std::string_view symbol,
              bool enabled, std::string_view help) {
  // Copies every text, so the item stays valid after the views passed in, such as one into the
  // caller's split progress, are gone.
  return Item{action, std::string(title), std::string(symbol), enabled, std::string(help)};
}

HistoryRowMenu keptMenu(platform::FileSystem& fs, const KeptQuickNoteAudio::Item& kept) {
  // Without an audio path there is nothing to import or delete, so the menu holds just the folder
  // item, disabled once no target is found to reveal.
  if (!kept.audio) {
    const bool present = KeptQuickNoteAudio::finderTarget(fs, kept).has_value();
    return HistoryRowMenu{{{menuItem(
        HistoryRowAction::showInFinder, "Show in file manager", "folder", present,
        present ? "Reveal the folder Klovi kept in the file manager." : "The folder is gone.")}}};
  }
  // One lookup decides all three items, so import, reveal and delete are enabled or disabled
  // together.
  const bool available = KeptQuickNoteAudio::importPath(fs, kept).has_value();
  return HistoryRowMenu{{
      {
          menuItem(HistoryRowAction::importAudio, "Import", "square.and.arrow.down", available,
                   available ? "Turn this recording into a note." : "The recording is gone."),
          menuItem(
              HistoryRowAction::showInFinder, "Show in file manager", "folder", available,
              available ? "Reveal the recording in the file manager." : "The recording is gone."),
      },
      {
          menuItem(HistoryRowAction::deleteAudio, "Delete audio\u2026", "trash", available,
                   available ? "Delete this recording now." : "The recording is already gone."),
      },
  }};
}

// "Share" or, for a note in Apple Notes, "Open in Apple Notes to share",
// with the help the share action's classification gives.
Item shareItem(platform::FileSystem& fs, const DeliveryJoin* join, const library::RecordingRow& row,
               const std::optional<std::string>& vault, bool inFlight) {
  const auto share = HistoryDerived::shareAction(fs, join, row.target, vault, row.source);
  // A run in flight turns sharing off even when the classification finds something to share.
  const bool enabled = !inFlight && share.kind != HistoryDerived::ShareAction::Kind::unavailable;
  // Tied to `enabled`, so a row in flight keeps the plain "Share…" title even if its note is in
  // Apple Notes.
  const bool inAppleNotes =
      enabled && share.kind == HistoryDerived::ShareAction::Kind::openInAppleNotes;
  // The help follows the same classification, so it is read off the
  // share action rather than found again on disk.
  std::string_view help;
  using Kind = HistoryDerived::ShareAction::Kind;
  if (inFlight) {
    help = HistoryRowMenu::kUntilFinishedHelp;
  } else if (share.kind == Kind::file || share.kind == Kind::moved) {
    help = HistoryDerived::kShareHelpShare;
  } else if (share.kind == Kind::openInAppleNotes) {
    help = HistoryDerived::kShareHelpAppleNotes;
  } else if (join == nullptr || join->status != library::DeliveryJoinStatus::delivered ||
             !join->noteId) {
    // No join, a status other than delivered or a missing note id all mean that no delivered note
    // is known. The last branch is for a note that was delivered with an id and still can't be
    // shared.
    help = HistoryDerived::kShareHelpUnavailable;
  } else {
    help = HistoryDerived::kShareHelpNoFile;
  }
  return menuItem(HistoryRowAction::share,
                  inAppleNotes ? HistoryRowMenu::kOpenInAppleNotesToShareTitle : "Share\u2026",
                  "square.and.arrow.up", enabled, help);
}

// "Delete audio", enabled once the recording is finished, its audio still
// there and no other action (`busy`) runs on it.
Item deleteAudioItem(bool inFlight, bool audioExists, bool busy) {
  // The checks run from the most lasting reason to wait to the briefest, and the first that
  // applies gives the help. With the audio gone and another action running, the help says that the
  // file is gone, since waiting would not bring it back.
  bool enabled = false;
  std::string_view help;
  if (inFlight) {
    help = HistoryRowMenu::kUntilFinishedHelp;
  } else if (!audioExists) {
    help = "The audio file is already gone.";
  } else if (busy) {
    help = HistoryRowMenu::kUntilActionFinishesHelp;
  } else {
    enabled = true;
    help = "Delete this recording's audio (and its sidecars) now.";
  }
  return menuItem(HistoryRowAction::deleteAudio, "Delete audio\u2026", "trash", enabled, help);
}

}  // namespace

std::string_view rawValue(HistoryRowAction action) {
  for (const auto& [candidate, raw] : kRawValues) {
    if (candidate == action) return raw;
  }
  // An empty view stands for an action that the table lacks; it points at no text and must not be
  // read as a C string.
  return {};
}

std::optional<HistoryRowAction> parseHistoryRowAction(std::string_view raw) {
  for (const auto& [action, candidate] : kRawValues) {
    // The match is exact and case-sensitive: "openLog" is found, "openlog" gives nullopt.
    if (candidate == raw) return action;
  }
  return std::nullopt;
}

std::vector<HistoryRowMenuItem> HistoryRowMenu::items() const {
  std::vector<HistoryRowMenuItem> all;
  // Flattens the sections in display order; where one section ends and the next begins is lost.
  for (const Section& section : sections) all.insert(all.end(), section.begin(), section.end());
  return all;
}

std::optional<HistoryRowMenuItem> HistoryRowMenu::item(HistoryRowAction action) const {
  for (const Section& section : sections) {
    for (const HistoryRowMenuItem& candidate : section) {
      // Returns a copy of the first match, or nullopt when the menu leaves the action out. A
      // disabled action is still found, so a caller must look at its enabled flag too.
      if (candidate.action == action) return candidate;
    }
  }
  return std::nullopt;
}

HistoryRowMenu HistoryRowMenu::make(platform::FileSystem& fs, UserDefaults& defaults,
                                    const HistoryEntry& entry, const DeliveryJoin* join,
                                    const std::optional<std::string>& vault,
                                    bool deliveryRetryAvailable,
                                    const std::optional<std::string>& splitProgress,
                                    std::optional<HistoryRowActivity> activity,
                                    std::string_view stateDir) {
  // This must come first: a kept recording gets none of the items below, and its row and join are
  // not consulted.
  if (entry.kept) return keptMenu(fs, *entry.kept);

  const library::RecordingRow& row = entry.row;
  const HistorySource source = row.source;
  const bool inFlight = entry.isInFlight();
  const bool hasAudio = row.audio && !row.audio->empty();
  // A stored path is not proof of a file. hasAudio decides whether the audio items are listed,
  // audioExists whether they are enabled, so a row whose file was pruned still shows them with the
  // reason.
  const bool audioExists = hasAudio && HistoryDerived::fileExists(fs, row.audio);
  // Without an override in the defaults, Notion counts as disabled, both for opening a note and
  // for finding one to re-summarize.
  const bool notionEnabled = FeatureFlags::notionDestinationOverride(defaults).value_or(false);
  const bool canOpen =
      HistoryDerived::noteOpenable(fs, join, row.target, vault, source, notionEnabled);

  HistoryRowMenu menu;
  Section first;
  // When the note can't be opened, a run in flight gets the help to wait; the text about a moved
  // or deleted note would mislead while it may yet be delivered.
  first.push_back(menuItem(HistoryRowAction::open, "Open note", "arrow.up.right.square", canOpen,
                           canOpen ? "Open the delivered note."
                           : inFlight
                               ? kUntilFinishedHelp
                               : "The note can't be opened (moved, deleted, or never delivered)."));
  first.push_back(shareItem(fs, join, row, vault, inFlight));
  if (hasAudio) {
    first.push_back(menuItem(HistoryRowAction::showInFinder, "Show in file manager", "folder",
                             audioExists,
                             audioExists ? "Reveal the audio file in the file manager."
                                         : "The audio file is gone (pruned or deleted)."));
  }
  first.push_back(menuItem(HistoryRowAction::openLog, "Open log", "doc.text.magnifyingglass", true,
                           "Show this recording's lines from transcribe.log."));
  // A run waiting for hours (for its speech model, say) must be stoppable
  // from where it shows; its recording stays where it is.
  if (inFlight && source == HistorySource::recording && entry.progress->pid > 0 &&
      !entry.progress->isDelivering) {
    // Offered only for a recording with a positive process id whose run has not reached delivery.
    // A delivering or held row has isDelivering set, so it gets no stop item.
    first.push_back(menuItem(HistoryRowAction::stopRun, "Stop processing", "stop.circle", true,
                             "Stop processing this recording. The recording stays in the "
                             "recordings folder."));
  }
  menu.sections.push_back(std::move(first));

  // The whole section is left out while an action or a run is under way, so no second action on
  // the same row can be started from this menu.
  if (!activity && !inFlight) {
    Section second;
    // Only whether a split is possible matters here; the home folder only
    // names where pieces would be archived, so none is needed.
    if (HistoryDerived::splitTarget(fs, entry, join, vault, std::nullopt, std::nullopt, "")) {
      // While a split runs the item stays visible but disabled, and its help becomes the progress
      // text.
      second.push_back(menuItem(HistoryRowAction::split, "Split\u2026", "scissors", !splitProgress,
                                splitProgress ? std::string_view(*splitProgress)
                                              : "Split this recording into separate notes."));
    }
    if (HistoryDerived::resummarizeTarget(fs, join, row.target, vault, row.audio, row.summaryStatus,
                                          source, stateDir, notionEnabled)) {
      second.push_back(menuItem(HistoryRowAction::resummarize, "Re-summarize\u2026",
                                "wand.and.stars", true,
                                "Re-summarize this note with new instructions."));
    }
    // This asks about a failed summary, the item below about a failed delivery. The two are
    // independent, so a row can show both.
    if (HistoryDerived::summaryRetryAvailable(fs, row.audio, source, row.id, stateDir)) {
      second.push_back(menuItem(HistoryRowAction::retrySummary, "Retry summary", "arrow.clockwise",
                                true, "Retry the failed summary for this recording."));
    }
    if (deliveryRetryAvailable) {
      second.push_back(
          menuItem(HistoryRowAction::retryDelivery, "Retry delivery", "tray.and.arrow.up", true,
                   "Deliver the saved transcript to its note (retry the failed delivery)."));
    }
    // An empty section would still count as a section in the menu, so it is added only when it
    // holds an item.
    if (!second.empty()) menu.sections.push_back(std::move(second));
  }

  // Only recordings get this section; an imported file is never offered for deletion here. A
  // missing file or a running action leaves the item in place but disabled.
  if (source == HistorySource::recording && hasAudio) {
    menu.sections.push_back({deleteAudioItem(inFlight, audioExists,
                                             activity.has_value() || splitProgress.has_value())});
  }
  return menu;
}

}  // namespace klovi::app
