/*
 * Hands out the stored Notion access token, takes reports that Notion rejected it and renews it
 * through the relay. accessToken, readiness and reportRejected look at the coordinator's state and
 * the store inside the send gate; refreshIfNeeded does the renewal in a serialized step that owns
 * the workspace's State. Writes are swaps against the record that was read, so a sign-in that
 * happens meanwhile is not overwritten. What the store could not take is remembered in State and
 * tried again at the next refresh.
 */
#include "klovi/app/notion/notion_connection_credentials.h"

namespace klovi::app {
namespace {

using delivery::DeliveryError;
using delivery::DeliveryErrorClass;
using Swap = NotionTokenStoreSwap;

// The record as it is stored once the user must connect again.
NotionStoredConnection marked(const NotionStoredConnection& stored) {
  // The tokens stay in the marked copy, so it can still be matched against a rejected token.
  NotionStoredConnection copy = stored;
  copy.version = NotionStoredConnection::currentVersion;
  copy.reconnectRequired = true;
  return copy;
}

// Why the store could not be read: the keyring is locked, or anything else.
const DeliveryError& unreadableFor(const NotionTokenStoreError& error) {
  if (error.kind == NotionTokenStoreError::Kind::locked) {
    return NotionConnectionCredentials::keyringLocked();
  }
  return NotionConnectionCredentials::unreadable();
}

// Why a renewed pair waits to be saved.
const DeliveryError& unsavedFor(const NotionTokenStoreError& error) {
  if (error.kind == NotionTokenStoreError::Kind::locked) {
    return NotionConnectionCredentials::keyringLocked();
  }
  return NotionConnectionCredentials::unsaved();
}

}  // namespace

// This and the errors below are function-local statics, so the references they return stay valid
// for as long as the program runs.
const DeliveryError& NotionConnectionCredentials::notConnected() {
  static const DeliveryError error(
      DeliveryErrorClass::auth, "Notion is not connected — connect Notion again in Klovi", false);
  return error;
}

const DeliveryError& NotionConnectionCredentials::reconnect() {
  static const DeliveryError error(DeliveryErrorClass::auth,
                                   "Notion access has ended — reconnect Notion in Klovi", false);
  return error;
}

const DeliveryError& NotionConnectionCredentials::unreadable() {
  static const DeliveryError error(DeliveryErrorClass::io,
                                   "the Notion connection could not be read from the login keyring",
                                   true);
  return error;
}

const DeliveryError& NotionConnectionCredentials::keyringLocked() {
  static const DeliveryError error(DeliveryErrorClass::io,
                                   "the desktop keyring is locked — unlock it in Passwords and "
                                   "Keys (or log out and back in), then retry",
                                   true);
  return error;
}

const DeliveryError& NotionConnectionCredentials::unsaved() {
  static const DeliveryError error(
      DeliveryErrorClass::io, "renewed Notion access could not be saved to the login keyring yet",
      true);
  return error;
}

const DeliveryError& NotionConnectionCredentials::renewalFailed() {
  static const DeliveryError error(DeliveryErrorClass::network,
                                   "Notion access could not be renewed right now", true);
  return error;
}

const DeliveryError& NotionConnectionCredentials::renewalUnavailable() {
  static const DeliveryError error(DeliveryErrorClass::network,
                                   "Notion access cannot be renewed in this build", true);
  return error;
}

const DeliveryError& NotionConnectionCredentials::renewalRefused() {
  static const DeliveryError error(DeliveryErrorClass::auth,
                                   "the Notion sign-in helper refused the renewal request", false);
  return error;
}

std::expected<delivery::NotionAccessToken, DeliveryError>
NotionConnectionCredentials::accessToken() {
  using Result = std::expected<delivery::NotionAccessToken, DeliveryError>;
  return coordinator_->throughSendGate(
      workspaceID_, [&](const NotionRefreshCoordinator::SendGate& gate) -> Result {
        // The coordinator's state is checked before the store is read: in these cases a stored
        // token must not be sent, whatever the record says.
        if (gate.disconnecting) return std::unexpected(notConnected());
        if (gate.reconnectUnrecorded) return std::unexpected(reconnect());
        // The relay already issued a new pair: the stored token is stale.
        if (gate.unsaved) return std::unexpected(unsaved());
        auto stored = store_->read(workspaceID_);
        if (!stored) return std::unexpected(unreadableFor(stored.error()));
        if (!*stored) return std::unexpected(notConnected());
        const NotionStoredConnection& record = **stored;
        if (record.reconnectRequired) return std::unexpected(reconnect());
        // An empty optional equals no token, so this line and the next refuse only when the gate
        // names exactly this token.
        if (gate.awaitingReconnectMark == record.accessToken) return std::unexpected(reconnect());
        if (gate.unrenewable == record.accessToken) return std::unexpected(renewalRefused());
        return delivery::NotionAccessToken(record.accessToken);
      });
}

NotionConnectionCredentials::Readiness NotionConnectionCredentials::readiness() {
  return coordinator_->throughSendGate(
      workspaceID_, [&](const NotionRefreshCoordinator::SendGate& gate) {
        if (gate.disconnecting || gate.reconnectUnrecorded) return Readiness::notConnected;
        auto stored = store_->read(workspaceID_);
        // A locked keyring is not told apart here: any failed read is unreadable.
        if (!stored) return Readiness::unreadable;
        if (!*stored) return Readiness::notConnected;
        const NotionStoredConnection& record = **stored;
        if (record.reconnectRequired || gate.awaitingReconnectMark == record.accessToken ||
            gate.unrenewable == record.accessToken) {
          return Readiness::notConnected;
        }
        // An unsaved renewed pair still counts as connected.
        return Readiness::ready;
      });
}

// Returns true only when a renewal is now pending for the token, so that a refresh is worth
// running. In the other cases the report is out of date, or the user has to connect again.
bool NotionConnectionCredentials::reportRejected(const delivery::NotionAccessToken& token) {
  return coordinator_->throughSendGate(
      workspaceID_, [&](const NotionRefreshCoordinator::SendGate& gate) {
        if (gate.disconnecting || gate.reconnectUnrecorded) return false;
        auto stored = store_->read(workspaceID_);
        // An unreadable store does not lose the report: it is recorded, and
        // the renewal step reads the store again.
        bool readFailed = !stored;
        if (!readFailed) {
          if (!*stored || (*stored)->reconnectRequired) return false;
          const NotionStoredConnection& record = **stored;
          if (!record.refreshToken) {
            // Without a refresh token nothing can renew it: mark it now.
            if (record.accessToken != token.secret()) return false;
            auto written = store_->write(marked(record), record);
            // The mark could not be stored. The coordinator remembers the token, so accessToken
            // refuses it and a later refresh writes the mark.
            if (!written) coordinator_->setAwaitingReconnectMark(token.secret(), workspaceID_);
            return false;
          }
        }
        auto rejection = coordinator_->recordRejection(token, workspaceID_);
        if (rejection == NotionRefreshCoordinator::Rejection::renewalPending) return true;
        // The token a renewal stored moments ago was rejected too: renewing
        // again would loop, so the user must connect again.
        if (readFailed || (*stored)->accessToken != token.secret()) return false;
        auto written = store_->write(marked(**stored), **stored);
        // Any answer from the store settles the mark: swapped stored it, changed means another
        // record took its place. Only a failed write leaves it waiting.
        if (written) coordinator_->clearAwaitingReconnectMark(token.secret(), workspaceID_);
        return false;
      });
}

std::expected<void, DeliveryError> NotionConnectionCredentials::refreshIfNeeded() {
  return coordinator_->serialized(workspaceID_, [&](State& state) { return refresh(state); });
}

// Swaps in the marked copy, with three results: stored gives the reconnect error, a failed write
// gives the same error but keeps the record for the next refresh, and a changed record gives
// success because it must be judged by itself.
std::expected<void, DeliveryError> NotionConnectionCredentials::markReconnect(
    const NotionStoredConnection& stored, State& state) {
  auto written = store_->write(marked(stored), stored);
  if (!written) {
    state.reconnectUnrecorded = stored;
    return std::unexpected(reconnect());
  }
  // Changed: the record was replaced meanwhile (a new sign-in, say).
  if (*written == Swap::changed) return {};
  return std::unexpected(reconnect());
}

// Settles what earlier attempts left behind before it asks for anything new: first an unstored
// reconnect mark, then a token waiting for its mark, then an unsaved pair, and last the pending
// rejection. A store failure in any of these ends the attempt and keeps what was left, so the next
// one starts there.
std::expected<void, DeliveryError> NotionConnectionCredentials::refresh(State& state) {
  if (state.disconnected || coordinator_->isDisconnecting(workspaceID_))
    return std::unexpected(notConnected());

  if (state.reconnectUnrecorded) {
    NotionStoredConnection record = *state.reconnectUnrecorded;
    auto written = store_->write(marked(record), record);
    if (!written) return std::unexpected(reconnect());
    state.reconnectUnrecorded.reset();
    // If the record changed instead, the old mark no longer applies and the steps below go on with
    // the new record.
    if (*written == Swap::swapped) return std::unexpected(reconnect());
  }

  if (state.awaitingReconnectMark) {
    std::string token = *state.awaitingReconnectMark;
    auto stored = store_->read(workspaceID_);
    if (!stored) return std::unexpected(unreadableFor(stored.error()));
    // Cleared only after a successful read. From here on markReconnect keeps the record itself if
    // its write fails.
    state.awaitingReconnectMark.reset();
    if (*stored && (*stored)->accessToken == token) {
      // This token is about to be marked, so a renewal for it must not stay pending.
      if (state.pendingRejection == token) state.pendingRejection.reset();
      if ((*stored)->reconnectRequired) return std::unexpected(reconnect());
      return markReconnect(**stored, state);
    }
  }

  if (state.unsaved) {
    // The swap expects the record that the pair was renewed from. If another one is there by now,
    // the pair is dropped and that record stands.
    auto written = store_->write(state.unsaved->pair, state.unsaved->replacing);
    if (!written) return std::unexpected(unsavedFor(written.error()));
    if (*written == Swap::swapped) {
      // The new token and the time count from the moment of saving; the justRenewed test below
      // compares with them.
      state.renewedAfterRejection = state.unsaved->pair.accessToken;
      state.renewedAt = coordinator_->now();
    }
    state.unsaved.reset();
  }

  // Renewal is driven by rejections alone: without one there is nothing to do, however old the
  // token is.
  if (!state.pendingRejection) return {};
  std::string pending = *state.pendingRejection;

  auto read = store_->read(workspaceID_);
  if (!read) return std::unexpected(unreadableFor(read.error()));
  if (!*read) {
    state.pendingRejection.reset();
    return std::unexpected(notConnected());
  }
  NotionStoredConnection stored = **read;
  if (stored.reconnectRequired) {
    state.pendingRejection.reset();
    return std::unexpected(reconnect());
  }
  if (stored.accessToken != pending) {
    // Someone already replaced the rejected token.
    state.pendingRejection.reset();
    return {};
  }

  // A token from a renewal that is rejected within the window shows that renewing does not help.
  // With a window of w seconds, a rejection handled w - 1 seconds after the renewal asks the user
  // to connect again; at exactly w it is renewed once more.
  bool justRenewed =
      state.renewedAfterRejection == pending && state.renewedAt &&
      coordinator_->now() - *state.renewedAt < NotionRefreshCoordinator::renewalWindow;
  if (justRenewed || !stored.refreshToken) {
    state.pendingRejection.reset();
    return markReconnect(stored, state);
  }
  // The rejection stays pending, so an attempt that has a helper can still renew the token.
  if (!helper_) return std::unexpected(renewalUnavailable());

  using Kind = NotionHelperClient::RefreshOutcome::Kind;
  using Failure = NotionHelperFailure::Kind;
  auto outcome = helper_->refresh(*stored.refreshToken);
  // The verdict that the user must reconnect can come as an outcome of its own or as the kind of a
  // failure; both lead to the same mark.
  if (outcome.kind == Kind::reconnectRequired ||
      (outcome.kind == Kind::failed && outcome.failure &&
       outcome.failure->kind == Failure::reconnectRequired)) {
    state.pendingRejection.reset();
    return markReconnect(stored, state);
  }
  if (outcome.kind == Kind::failed) {
    if (outcome.failure && outcome.failure->kind == Failure::requestRefused) {
      state.pendingRejection.reset();
      // The pending entry is cleared and the token noted as unrenewable, so the next refresh does
      // not repeat a request the relay has refused.
      state.unrenewable = pending;
      return std::unexpected(renewalRefused());
    }
    // Rate limits, an unavailable relay or Notion, no answer: the token
    // stays pending and the next attempt asks again.
    return std::unexpected(renewalFailed());
  }
  auto renewed = outcome.grant ? stored.replacingTokens(*outcome.grant) : std::nullopt;
  if (!renewed) {
    // The grant names another workspace or bot: it cannot be this
    // connection's renewal.
    state.pendingRejection.reset();
    return markReconnect(stored, state);
  }
  // The relay has answered with a new pair, so the old token needs no second renewal even if the
  // save below fails.
  state.pendingRejection.reset();
  auto written = store_->write(*renewed, stored);
  if (!written) {
    // Both records are kept: the pair to store and the one it replaces, so the retry makes the
    // same swap.
    state.unsaved = State::Unsaved{.pair = *renewed, .replacing = stored};
    return std::unexpected(unsavedFor(written.error()));
  }
  // Changed is success too: another record took the place during the request, and the renewal time
  // is left alone because this pair was not stored.
  if (*written == Swap::swapped) {
    state.renewedAfterRejection = renewed->accessToken;
    state.renewedAt = coordinator_->now();
  }
  return {};
}

}  // namespace klovi::app
