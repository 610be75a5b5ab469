/*
 * Keeps the token refresh state of every workspace in one map, with an entry made on first use.
 * lock_ guards the map and the State in each entry, and is held only for short reads and updates.
 * Work that must not overlap for a workspace goes through serialized(), and merge() folds a
 * working copy back without losing rejections or marks recorded meanwhile. The two generation
 * counters tell merge() what changed.
 */
#include "klovi/app/notion/notion_refresh_coordinator.h"

#include "klovi/delivery/core/notion_id.h"

namespace klovi::app {

// Tokens show only as "set" or "none", so a printed State never reveals one.
std::ostream& operator<<(std::ostream& out, const NotionRefreshCoordinator::State& state) {
  auto set = [](bool present) { return present ? "set" : "none"; };
  return out << "State(pendingRejection: " << set(state.pendingRejection.has_value())
             << ", rejectionGeneration: " << state.rejectionGeneration
             << ", renewedAfterRejection: " << set(state.renewedAfterRejection.has_value())
             << ", unsaved: " << set(state.unsaved.has_value())
             << ", reconnectUnrecorded: " << set(state.reconnectUnrecorded.has_value())
             << ", awaitingReconnectMark: " << set(state.awaitingReconnectMark.has_value())
             << ", markGeneration: " << state.markGeneration
             << ", unrenewable: " << set(state.unrenewable.has_value())
             << ", disconnected: " << (state.disconnected ? "true" : "false") << ")";
}

// The reference outlives the lock because each Entry sits behind a unique_ptr, so its address
// holds while the map grows. It takes lock_ itself, so callers here call it before locking.
NotionRefreshCoordinator::Entry& NotionRefreshCoordinator::entry(std::string_view workspaceID) {
  std::lock_guard lock(lock_);
  auto it = entries_.find(workspaceID);
  if (it == entries_.end()) {
    it = entries_.emplace(std::string(workspaceID), std::make_unique<Entry>()).first;
  }
  return *it->second;
}

// Copies all fields under one lock, so they describe the same moment. A disconnect counts both
// while it is in flight and once the state records it.
NotionRefreshCoordinator::SendGate NotionRefreshCoordinator::gateOf(Entry& held) {
  std::lock_guard lock(lock_);
  return {.disconnecting = held.disconnectsInFlight > 0 || held.state.disconnected,
          .reconnectUnrecorded = held.state.reconnectUnrecorded.has_value(),
          .unsaved = held.state.unsaved.has_value(),
          .awaitingReconnectMark = held.state.awaitingReconnectMark,
          .unrenewable = held.state.unrenewable};
}

NotionRefreshCoordinator::State NotionRefreshCoordinator::stateOf(Entry& held) {
  std::lock_guard lock(lock_);
  return held.state;
}

// snapshot is the state the body started from, working what it made of it. With snapshot
// generation 4 and current generation 5, a rejection came in between, so the current values are
// kept; with equal generations the body's values stand, even if it cleared them.
void NotionRefreshCoordinator::merge(Entry& held, const State& snapshot, State working) {
  std::lock_guard lock(lock_);
  State current = std::move(held.state);
  // Rejection reports run under the send gate, not the refresh lock: what
  // they recorded while the body ran wins over the body's view of it.
  if (current.rejectionGeneration != snapshot.rejectionGeneration) {
    working.pendingRejection = current.pendingRejection;
    working.rejectionGeneration = current.rejectionGeneration;
  }
  // The mark has its own counter, so a changed mark does not drag an old pendingRejection along.
  if (current.markGeneration != snapshot.markGeneration) {
    working.awaitingReconnectMark = current.awaitingReconnectMark;
    working.markGeneration = current.markGeneration;
  }
  held.state = std::move(working);
}

NotionRefreshCoordinator::Rejection NotionRefreshCoordinator::recordRejection(
    const delivery::NotionAccessToken& token, std::string_view workspaceID) {
  Entry& held = entry(workspaceID);
  auto now = clock_.now();
  std::lock_guard lock(lock_);
  State& state = held.state;
  ++state.rejectionGeneration;
  // Refusing the very token the last renewal gave, within renewalWindow, means that renewing again
  // would not help. At exactly renewalWindow the rejection is pending again.
  if (state.renewedAfterRejection == token.secret() && state.renewedAt &&
      now - *state.renewedAt < renewalWindow) {
    state.awaitingReconnectMark = token.secret();
    ++state.markGeneration;
    return Rejection::renewalRejected;
  }
  state.pendingRejection = token.secret();
  return Rejection::renewalPending;
}

void NotionRefreshCoordinator::setAwaitingReconnectMark(const std::string& token,
                                                        std::string_view workspaceID) {
  Entry& held = entry(workspaceID);
  std::lock_guard lock(lock_);
  held.state.awaitingReconnectMark = token;
  ++held.state.markGeneration;
}

void NotionRefreshCoordinator::clearAwaitingReconnectMark(const std::string& token,
                                                          std::string_view workspaceID) {
  std::lock_guard lock(lock_);
  auto it = entries_.find(workspaceID);
  if (it == entries_.end()) return;
  State& state = it->second->state;
  // A mark set for another token stays, and the generation rises only on a real change.
  if (state.awaitingReconnectMark != token) return;
  state.awaitingReconnectMark.reset();
  ++state.markGeneration;
}

bool NotionRefreshCoordinator::isDisconnecting(std::string_view workspaceID) {
  std::lock_guard lock(lock_);
  auto it = entries_.find(workspaceID);
  return it != entries_.end() && it->second->disconnectsInFlight > 0;
}

std::expected<void, NotionTokenStoreError> NotionRefreshCoordinator::install(
    const NotionStoredConnection& connection, NotionTokenStore& store) {
  return serialized(connection.workspaceID,
                    [&](State& state) -> std::expected<void, NotionTokenStoreError> {
                      auto written = store.write(connection);
                      // Reset only after a successful write; a failed one leaves the earlier state
                      // in force.
                      if (written) state = State{};
                      return written;
                    });
}

void NotionRefreshCoordinator::forget(std::string_view workspaceID) {
  auto canonical = delivery::NotionID::canonical(workspaceID);
  if (!canonical) return;
  serialized(*canonical, [](State& state) { state = State{}; });
}

// Taking sendGate waits out its current holder before the count rises. It is a count, not a flag:
// after two begins and one end, the workspace is still disconnecting.
void NotionRefreshCoordinator::beginDisconnect(std::string_view workspaceID) {
  Entry& held = entry(workspaceID);
  std::lock_guard gate(held.sendGate);
  std::lock_guard lock(lock_);
  ++held.disconnectsInFlight;
}

void NotionRefreshCoordinator::endDisconnect(std::string_view workspaceID) {
  std::lock_guard lock(lock_);
  auto it = entries_.find(workspaceID);
  // An end without a begin is ignored, so the count cannot drop below zero.
  if (it != entries_.end() && it->second->disconnectsInFlight > 0) {
    --it->second->disconnectsInFlight;
  }
}

NotionRefreshCoordinator::State NotionRefreshCoordinator::state(std::string_view workspaceID) {
  std::lock_guard lock(lock_);
  auto it = entries_.find(workspaceID);
  if (it == entries_.end()) return State{};
  return it->second->state;
}

}  // namespace klovi::app
