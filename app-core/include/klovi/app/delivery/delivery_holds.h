// app::DeliveryHolds: why each held outbox item is held, for the badge and
// the rows that show it. Only the Apple Notes access hold is decided here:
// every item that waits for Apple Notes setup while an access issue stands.
//
// Pure; any thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "klovi/app/notes/notes_access_issue.h"
#include "klovi/app/notes_drain/notes_drain_records.h"
#include "klovi/app/delivery/outbox_row.h"
#include "klovi/app/recording/recordings_activity_snapshot.h"

namespace klovi::app {

struct DeliveryHolds {
  using NotionReadiness = std::function<std::optional<NotesDrainReadiness>(const OutboxRow&)>;

  // The hold of each held item, by artifact id. `notionReadiness` is
  // accepted for the Notion connection's holds, which are not decided here.
  static std::map<std::string, DeliveryHold> holds(const std::vector<OutboxRow>& rows,
                                                   std::optional<NotesAccessIssue> access,
                                                   const NotionReadiness& notionReadiness);
};

}  // namespace klovi::app
