// app::HistoryRowAction, HistoryRowMenuItem and HistoryRowMenu: the actions
// a recordings-history row offers, in the sections and order its menu shows
// them, each with its title, symbol, whether it can be chosen and its help
// (what it does, or why it is off). The row's first item is its main
// button; the rest sit under "More actions". Disabled items stay listed.
// Nothing here runs an action: the screens run the chosen one.
//
// The menu is worked out afresh from the row's facts each time the row is
// drawn. It reads file status only (the audio, its transcript and failure
// sidecar, a delivered note file; never through a final symbolic link) and
// the Notion destination switch of the user defaults.
//
// Threading: plain values and a function without state; any thread (the
// screens call it on the main thread while they draw).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/env/user_defaults.h"
#include "klovi/app/history/history_entry.h"
#include "klovi/app/history/history_row_activities.h"
#include "klovi/library/delivery_join.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

enum class HistoryRowAction {
  open,
  share,
  showInFinder,
  openLog,
  split,
  resummarize,
  retrySummary,
  retryDelivery,
  deleteAudio,
  importAudio,
  stopRun,
};

// The case name ("open", "showInFinder", ...).
std::string_view rawValue(HistoryRowAction action);
// The action whose raw value is exactly `raw` (case-sensitive); none else.
std::optional<HistoryRowAction> parseHistoryRowAction(std::string_view raw);

struct HistoryRowMenuItem {
  HistoryRowAction action = HistoryRowAction::open;
  std::string title;
  std::string systemImage;
  bool isEnabled = false;
  std::string help;

  HistoryRowAction id() const { return action; }
  bool isDestructive() const { return action == HistoryRowAction::deleteAudio; }

  friend bool operator==(const HistoryRowMenuItem&, const HistoryRowMenuItem&) = default;
};

struct HistoryRowMenu {
  static constexpr std::string_view kMoreActionsLabel = "More actions";
  static constexpr std::string_view kUntilFinishedHelp = "Available when this recording finishes.";
  static constexpr std::string_view kUntilActionFinishesHelp =
      "Available when the running action finishes.";
  static constexpr std::string_view kOpenInAppleNotesToShareTitle = "Open in Apple Notes to share";

  // Each section holds at least one item; separators go between sections.
  std::vector<std::vector<HistoryRowMenuItem>> sections;

  // Every item, section by section.
  std::vector<HistoryRowMenuItem> items() const;
  // The first item of the first section; every menu make() builds has one.
  // Requires: sections is not empty.
  const HistoryRowMenuItem& primary() const { return sections.front().front(); }
  // The first item of that action; none when the menu has none.
  std::optional<HistoryRowMenuItem> item(HistoryRowAction action) const;

  // The menu of a row.
  //
  // A kept quick-note recording (entry.kept) is judged on its own, every
  // other argument unused: one with a recording offers to import it and to
  // show it in the file manager, then to delete it, all usable exactly while
  // its recording can be imported; a kept folder can only be shown.
  //
  // A library row: section one opens, shares, reveals the audio (when the
  // row has an audio path) and shows the log, and for a recording still
  // being processed (its run's process known) stops that run; section two, only when the
  // row is neither in flight nor busy with `activity`, offers split,
  // re-summarize and the retries that apply; section three deletes a
  // recording's audio. `join` is the row's folded delivery (null for none),
  // `vault` the notes folder, `deliveryRetryAvailable` the caller's verdict
  // on a delivery retry, `splitProgress` the caption of a split of this row
  // that runs now, `stateDir` the state folder (import artifacts).
  static HistoryRowMenu make(platform::FileSystem& fs, UserDefaults& defaults,
                             const HistoryEntry& entry, const library::DeliveryJoin* join,
                             const std::optional<std::string>& vault, bool deliveryRetryAvailable,
                             const std::optional<std::string>& splitProgress,
                             std::optional<HistoryRowActivity> activity, std::string_view stateDir);

  friend bool operator==(const HistoryRowMenu&, const HistoryRowMenu&) = default;
};

}  // namespace klovi::app
