/*
 * Answers two layout questions about the destination rows: whether the kind on show differs from
 * the committed connector, and which row labels a connector needs. An unknown connector gets just
 * the save-to row.
 */
#include "klovi/app/destinations/destination_layout.h"

#include "klovi/delivery/core/connector_type.h"

namespace klovi::app {

bool DestinationLayout::selectionIsPending(const std::optional<std::string>& committedConnector,
                                           DestinationStep::Kind shown) {
  // With nothing committed there is nothing to differ from, so a first choice is not reported as
  // pending.
  if (!committedConnector) return false;
  return *committedConnector != delivery::rawValue(DestinationStep::connectorType(shown));
}

std::set<std::string> DestinationLayout::controls(std::string_view connector, bool hasSavedPlace) {
  using L = DestinationRowLabel;
  std::set<std::string> rows = {std::string(L::saveTo)};
  const auto add = [&](std::string_view label) { rows.emplace(label); };
  if (connector == "obsidian") {
    add(L::folder);
  } else if (connector == "markdown_folder") {
    add(L::folder);
    add(L::chooseFolder);
    add(L::forEachMeeting);
    add(L::noteName);
  } else if (connector == "apple_notes") {
    add(L::folder);
    // The quick-notes row depends on a saved Notes place; without one, Apple Notes shows the same
    // labels as Obsidian.
    if (hasSavedPlace) add(L::quickNotesGoTo);
  } else if (connector == "notion") {
    add(L::page);
  }
  return rows;
}

}  // namespace klovi::app
