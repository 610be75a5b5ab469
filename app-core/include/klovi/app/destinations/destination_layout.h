// app::DestinationRowLabel and app::DestinationLayout: the row labels of
// the destination settings section and which rows a connector shows, so
// that the same words appear wherever a destination is edited.
//
// Threading: constants and pure functions; any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "klovi/app/destinations/destination_step.h"

namespace klovi::app {

struct DestinationRowLabel {
  static constexpr std::string_view saveTo = "Save to";
  static constexpr std::string_view folder = "Folder";
  static constexpr std::string_view page = "Page";
  static constexpr std::string_view forEachMeeting = "For each meeting";
  static constexpr std::string_view noteName = "Note name";
  static constexpr std::string_view quickNotesGoTo = "Quick notes go to";
  static constexpr std::string_view setUpAppleNotes = "Set up Apple Notes";
  static constexpr std::string_view chooseFolder = "Choose folder\u2026";

  // "Page" for Notion, else "Folder".
  static std::string_view place(bool isNotion) { return isNotion ? page : folder; }
};

class DestinationLayout {
 public:
  DestinationLayout() = delete;

  static constexpr std::string_view notSetUpYet = "Not set up yet.";

  // Whether the picker shows another kind than the one saved; false when
  // nothing is saved.
  static bool selectionIsPending(const std::optional<std::string>& committedConnector,
                                 DestinationStep::Kind shown);

  // The labels of the rows the section shows for `connector`: "Save to"
  // always, and the connector's own rows (Apple Notes' quick-note row
  // only with a saved place).
  static std::set<std::string> controls(std::string_view connector, bool hasSavedPlace);
};

}  // namespace klovi::app
