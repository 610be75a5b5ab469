/*
 * Works out which artifacts in the outbox are stuck, and on what, and words the reason for
 * display. holds marks artifacts waiting for Apple Notes access first, then groups the remaining
 * rows by artifact and asks stalledHold about each row until one isn't held. Nothing is kept
 * between calls; Notion readiness comes from the caller's callback.
 */
#include "klovi/app/delivery/delivery_holds.h"

#include "klovi/app/delivery/notes_access_attention.h"

namespace klovi::app {
namespace {

// The connector a row's chain was last sent through, else its profile's.
const std::optional<std::string>& rowConnector(const OutboxRow& row) {
  return row.receiptConnector ? row.receiptConnector : row.connector;
}

bool isNotionRow(const OutboxRow& row) {
  return row.notionEnabled && rowConnector(row) == "notion";
}

// Without a readiness reading the row's own parked flag decides. With one, the flag is ignored and
// only a failed Notion row can be lost.
bool notionLost(const OutboxRow& row, const std::optional<NotesDrainReadiness>& readiness) {
  if (!readiness) return row.notionConnectionParked;
  // A connection that reads anything but "not connected" again is no hold,
  // whatever the last receipt said.
  return isNotionRow(row) && row.reason == "failed" &&
         readiness->kind == NotesDrainReadiness::Kind::notConnected;
}

}  // namespace

std::string DeliveryHolds::rowLine(const DeliveryHold& hold) {
  switch (hold.kind) {
    case DeliveryHold::Kind::appleNotesAccess:
      return "Waiting for Apple Notes access";
    case DeliveryHold::Kind::notionConnectionLost:
      return std::string(kNotionConnectionLostLine);
    case DeliveryHold::Kind::paused:
      break;
  }
  // A pause comes from the 8th attempt on, so the plural always fits.
  return "Paused after " + std::to_string(hold.attempts) + " attempts";
}

// The order of the checks sets which reason wins: a paused row reports its pause even if its
// Notion connection is lost too.
std::optional<DeliveryHold> DeliveryHolds::stalledHold(
    const OutboxRow& row, std::optional<NotesDrainReadiness> notionReadiness) {
  // An unknown outcome must be settled by the user before anything moves.
  if (row.reason == "failed" && row.indeterminate) return std::nullopt;
  if (row.cadence) {
    // A running attempt suppresses the pause only; the row still goes on to the checks below.
    if (row.cadence->paused && !row.attemptRunning) {
      return DeliveryHold{DeliveryHold::Kind::paused,
                          static_cast<int>(row.cadence->automaticAttempts)};
    }
    if (row.cadence->awaitingSetup) return std::nullopt;
  }
  if (notionLost(row, notionReadiness)) {
    return DeliveryHold{DeliveryHold::Kind::notionConnectionLost, 0};
  }
  return std::nullopt;
}

std::map<std::string, DeliveryHold> DeliveryHolds::holds(const std::vector<OutboxRow>& rows,
                                                         std::optional<NotesAccessIssue> access,
                                                         const NotionReadiness& notionReadiness) {
  std::map<std::string, DeliveryHold> out;
  for (const auto& id : NotesAccessAttention::accessWaitingMarkers(rows, access)) {
    out[id] = DeliveryHold{DeliveryHold::Kind::appleNotesAccess, 0};
  }

  // The groups hold pointers into rows, which must stay unchanged while they are in use. Rows keep
  // their list order within a group.
  std::vector<std::string> order;
  std::map<std::string, std::vector<const OutboxRow*>> groups;
  for (const OutboxRow& row : rows) {
    auto [it, fresh] = groups.try_emplace(row.artifactId);
    if (fresh) order.push_back(row.artifactId);
    it->second.push_back(&row);
  }

  std::map<std::string, std::optional<NotesDrainReadiness>> memo;
  const auto readinessOf = [&](const OutboxRow& row) -> std::optional<NotesDrainReadiness> {
    if (!isNotionRow(row)) return std::nullopt;
    const std::string key = row.profileId ? *row.profileId : row.id();
    auto found = memo.find(key);
    // An empty reading is remembered too, so the callback runs at most once per key in a call.
    if (found == memo.end()) {
      found = memo.emplace(key, notionReadiness ? notionReadiness(row) : std::nullopt).first;
    }
    return found->second;
  };

  for (const std::string& artifactId : order) {
    if (out.contains(artifactId)) continue;
    std::optional<DeliveryHold> first;
    bool allHeld = true;
    for (const OutboxRow* row : groups[artifactId]) {
      const auto hold = stalledHold(*row, readinessOf(*row));
      // One row that isn't held leaves the whole artifact unmarked. If all are held, the earliest
      // row's reason stands: paused after 8, then connection lost, gives "Paused after 8
      // attempts".
      if (!hold) {
        allHeld = false;
        break;
      }
      if (!first) first = hold;
    }
    if (allHeld && first) out[artifactId] = *first;
  }
  return out;
}

}  // namespace klovi::app
