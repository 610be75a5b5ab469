// app::NotionRefreshCoordinator: the bookkeeping that lets every user of a
// Notion connection renew a rejected token once per workspace, remember a
// renewed pair or a reconnect mark that could not be saved yet, and let a
// disconnect or a new sign-in cut in cleanly. The application owns one and
// hands it to every credentials value, disconnect and sign-in.
//
// Per workspace it keeps a State and two locks: the send gate, held while a
// request's token is picked up or a rejection reported (and while a
// disconnect counts itself in), and the refresh lock, held while a renewal,
// the storing of a new connection, a reset or a disconnect's body runs.
// What the fields mean is below; the rules that set and clear them belong
// to NotionConnectionCredentials and the disconnect.
//
// Lock order: the coordinator's own lock may be taken while holding the
// send gate or the refresh lock, never the other way round; no thread holds
// a workspace's send gate and refresh lock together; the token store's
// write lock comes last, inside either. The coordinator's lock is never
// held while a body, a store or the relay runs. So token pick-ups never
// wait for a renewal (they see the old token until the new pair is
// stored), and a rejection reported while a renewal runs is kept by the
// merge rule of serialized().
//
// Threading: any thread may call; calls that hold an entry lock block for
// the work of their body.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

#include "klovi/app/notion/notion_stored_connection.h"
#include "klovi/app/notion/notion_token_store.h"
#include "klovi/delivery/notion/notion_request.h"
#include "klovi/platform/clock.h"

namespace klovi::app {

class NotionRefreshCoordinator {
 public:
  // How long a renewed token counts as the one just renewed: rejected again
  // within this time, it is not renewed again.
  static constexpr std::chrono::seconds renewalWindow{600};

  struct State {
    // A renewed pair the relay issued that the store refused to save yet.
    struct Unsaved {
      NotionStoredConnection pair;
      NotionStoredConnection replacing;  // the record the pair is to replace
      friend bool operator==(const Unsaved&, const Unsaved&) = default;
    };

    // The rejected access token the next renewal should replace.
    std::optional<std::string> pendingRejection;
    // Raised with every recorded rejection.
    long rejectionGeneration = 0;
    // The access token the last successful renewal stored, and when.
    std::optional<std::string> renewedAfterRejection;
    std::optional<std::chrono::system_clock::time_point> renewedAt;
    std::optional<Unsaved> unsaved;
    // A connection whose reconnect mark could not be written yet.
    std::optional<NotionStoredConnection> reconnectUnrecorded;
    // An access token known to need the reconnect mark.
    std::optional<std::string> awaitingReconnectMark;
    // Raised whenever a rejection report sets or clears awaitingReconnectMark.
    long markGeneration = 0;
    // An access token whose renewal the relay refused.
    std::optional<std::string> unrenewable;
    // A disconnect ran but could not delete the stored connection.
    bool disconnected = false;

    friend bool operator==(const State&, const State&) = default;
    // Which fields are set and the generations; never a token.
    friend std::ostream& operator<<(std::ostream& out, const State& state);
  };

  // What the body of throughSendGate() sees.
  struct SendGate {
    bool disconnecting = false;  // a disconnect is in flight, or one left it disconnected
    bool reconnectUnrecorded = false;
    bool unsaved = false;
    std::optional<std::string> awaitingReconnectMark;
    std::optional<std::string> unrenewable;
  };

  enum class Rejection {
    renewalPending,   // the token is now the pending rejection
    renewalRejected,  // the token came from a renewal within the window
  };

  // `clock` (wall time) dates renewals; it must outlive the coordinator.
  explicit NotionRefreshCoordinator(platform::Clock& clock) : clock_(clock) {}
  NotionRefreshCoordinator(const NotionRefreshCoordinator&) = delete;
  NotionRefreshCoordinator& operator=(const NotionRefreshCoordinator&) = delete;

  std::chrono::system_clock::time_point now() { return clock_.now(); }

  // Runs `body(const SendGate&)` holding the workspace's send gate and
  // returns its value.
  template <typename Body>
  auto throughSendGate(std::string_view workspaceID, Body&& body)
      -> std::invoke_result_t<Body&, const SendGate&> {
    Entry& held = entry(workspaceID);
    std::lock_guard gate(held.sendGate);
    SendGate snapshot = gateOf(held);
    return body(snapshot);
  }

  // Runs `body(State&)` holding the workspace's refresh lock, on a working
  // copy of the state, then stores the copy, except that a rejection or a
  // reconnect mark recorded meanwhile (their generation moved) is kept.
  template <typename Body>
  auto serialized(std::string_view workspaceID, Body&& body)
      -> std::invoke_result_t<Body&, State&> {
    Entry& held = entry(workspaceID);
    std::lock_guard refresh(held.refreshLock);
    State snapshot = stateOf(held);
    State working = snapshot;
    if constexpr (std::is_void_v<std::invoke_result_t<Body&, State&>>) {
      body(working);
      merge(held, snapshot, std::move(working));
    } else {
      auto result = body(working);
      merge(held, snapshot, std::move(working));
      return result;
    }
  }

  // Records that Notion rejected `token`: raises rejectionGeneration; the
  // token the last renewal stored less than renewalWindow ago (a clock set
  // back counts as less) becomes awaitingReconnectMark (renewalRejected),
  // any other becomes the pending rejection (renewalPending).
  Rejection recordRejection(const delivery::NotionAccessToken& token, std::string_view workspaceID);
  // Sets awaitingReconnectMark to `token`, raising markGeneration: for a
  // rejection report whose reconnect mark could not be written.
  void setAwaitingReconnectMark(const std::string& token, std::string_view workspaceID);
  // Drops awaitingReconnectMark when it is `token` (raising markGeneration).
  void clearAwaitingReconnectMark(const std::string& token, std::string_view workspaceID);
  // Whether a disconnect of the workspace is in flight. Never makes an entry.
  bool isDisconnecting(std::string_view workspaceID);

  // Stores a new sign-in's connection through `store.write` under the
  // refresh lock; on success the workspace starts from a fresh state
  // (except a rejection or mark recorded while the write ran). Returns the
  // write's result.
  [[nodiscard]] std::expected<void, NotionTokenStoreError> install(
      const NotionStoredConnection& connection, NotionTokenStore& store);
  // Gives the workspace a fresh state; an id that is not a Notion id does
  // nothing.
  void forget(std::string_view workspaceID);

  // A disconnect counting itself in: waits on the send gate for every
  // pick-up or report in progress, then raises the in-flight count; from
  // then on the workspace reads as disconnecting until endDisconnect().
  void beginDisconnect(std::string_view workspaceID);
  // Lowers the in-flight count when above 0.
  void endDisconnect(std::string_view workspaceID);

  // A copy of the workspace's state (fresh for one never seen), for the
  // disconnect's report and for tests. Never makes an entry.
  State state(std::string_view workspaceID);

 private:
  struct Entry {
    std::mutex refreshLock;
    std::mutex sendGate;
    int disconnectsInFlight = 0;  // guarded by lock_
    State state;                  // guarded by lock_
  };

  Entry& entry(std::string_view workspaceID);
  SendGate gateOf(Entry& entry);
  State stateOf(Entry& entry);
  void merge(Entry& entry, const State& snapshot, State working);

  platform::Clock& clock_;
  std::mutex lock_;
  // Entries are made on first use and live as long as the coordinator.
  std::map<std::string, std::unique_ptr<Entry>, std::less<>> entries_;  // guarded by lock_
};

}  // namespace klovi::app
