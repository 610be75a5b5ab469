// app::NotionSelection: the Notion destination as it is saved and
// restored (the setup wizard's destination step and the destination card
// share it), and NotionQuickNotePlacement, where Notion quick notes go.
// Plain values; any thread.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace klovi::app {

// Cases in this order; their texts are "periodic", "weekly" and "note".
enum class NotionQuickNotePlacement { daily, weekly, pinned };

std::string_view rawValue(NotionQuickNotePlacement placement);
// The placement of one of the three texts exactly; none for any other.
std::optional<NotionQuickNotePlacement> parsePlacement(std::string_view text);

struct NotionSelection {
  std::string workspaceID;
  std::string workspaceName;
  std::string pageID;
  std::string pageTitle;
  std::string dataSourceID;
  std::string appendMode;       // rawValue of a NotionQuickNotePlacement
  std::string appendNoteTitle;  // the pinned quick-notes page; empty unless pinned

  friend bool operator==(const NotionSelection&, const NotionSelection&) = default;
  // The page's title and ids; the workspace name is left out.
  friend std::ostream& operator<<(std::ostream& out, const NotionSelection& selection) {
    return out << "NotionSelection(page: " << selection.pageID << " \"" << selection.pageTitle
               << "\", data source: " << selection.dataSourceID << ", " << selection.appendMode
               << ")";
  }
};

}  // namespace klovi::app
