// app::DeliveryHolds: why an owed note will not move until something
// changes, for the badge, the recordings rows and the outbox: the drain
// has stopped its automatic attempts (paused after N attempts), the
// application waits for Apple Notes access, or the Notion connection is
// lost. An artifact is held only when every outstanding delivery of it is
// held; one delivery still in motion shows that motion instead.
//
// Pure; any thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/delivery/outbox_row.h"
#include "klovi/app/notes/notes_access_issue.h"
#include "klovi/app/notes_drain/notes_drain_records.h"
#include "klovi/app/recording/recordings_activity_snapshot.h"

namespace klovi::app {

struct DeliveryHolds {
  using NotionReadiness = std::function<std::optional<NotesDrainReadiness>(const OutboxRow&)>;

  static constexpr std::string_view kNotionConnectionLostLine = "Notion connection lost";

  // "Paused after <n> attempts", "Waiting for Apple Notes access" or
  // "Notion connection lost".
  static std::string rowLine(const DeliveryHold& hold);

  // The hold of one row: none for an indeterminate failure; paused when its
  // cadence is paused and no attempt runs; none while its cadence waits for
  // setup (the access hold is the fold's); else the Notion connection lost
  // when `notionReadiness` says notConnected for an enabled Notion failure,
  // or, with no readiness, when the row is a parked Notion connection.
  static std::optional<DeliveryHold> stalledHold(
      const OutboxRow& row, std::optional<NotesDrainReadiness> notionReadiness = std::nullopt);

  // The hold of each held artifact, by artifact id: the Apple Notes access
  // hold for every artifact waiting for setup while `access` stands; then
  // for each other artifact the hold of its first row when every row of it
  // is held. `notionReadiness` is asked only for enabled Notion rows, once
  // per profile (or per row without one), during the call.
  static std::map<std::string, DeliveryHold> holds(const std::vector<OutboxRow>& rows,
                                                   std::optional<NotesAccessIssue> access,
                                                   const NotionReadiness& notionReadiness);
};

}  // namespace klovi::app
