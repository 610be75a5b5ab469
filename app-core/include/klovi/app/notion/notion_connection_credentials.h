// app::NotionConnectionCredentials: the Notion connector's credentials for
// one connected workspace. It hands out the stored access token, takes the
// connector's reports of tokens Notion rejected, and before each delivery
// attempt renews a rejected token through the sign-in relay: once per
// workspace however many deliveries saw the rejection, stored by
// compare-and-swap, marking the connection reconnect-required when renewal
// cannot help, and carrying a renewed pair or a mark the store refused
// until a later attempt saves it. readiness() tells the setup screens and
// the notes drain whether a usable connection is stored, without any
// network traffic.
//
// Every failure is one of the seven constants below; none carries store
// or relay details, and no message holds a token.
//
// Threading: accessToken(), readiness() and reportRejected() hold the
// workspace's send gate for their whole run (store reads and writes
// included); refreshIfNeeded() holds its refresh lock for its whole run
// (relay exchange included). A renewal in progress therefore never blocks
// a token pick-up, which answers the old token until the new pair is
// stored. The value is immutable and may be used from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "klovi/app/notion/notion_helper_client.h"
#include "klovi/app/notion/notion_refresh_coordinator.h"
#include "klovi/app/notion/notion_token_store.h"
#include "klovi/delivery/notion/notion_transport.h"

namespace klovi::app {

class NotionConnectionCredentials final : public delivery::NotionCredentials {
 public:
  enum class Readiness { ready, notConnected, unreadable };

  // auth, final: "Notion is not connected — connect Notion again in Klovi"
  static const delivery::DeliveryError& notConnected();
  // auth, final: "Notion access has ended — reconnect Notion in Klovi"
  static const delivery::DeliveryError& reconnect();
  // io, retryable: "the Notion connection could not be read from the login keyring"
  static const delivery::DeliveryError& unreadable();
  // io, retryable: "the desktop keyring is locked — unlock it in Passwords
  // and Keys (or log out and back in), then retry", in place of the two
  // above when the store failed because the keyring is locked
  static const delivery::DeliveryError& keyringLocked();
  // io, retryable: "renewed Notion access could not be saved to the login keyring yet"
  static const delivery::DeliveryError& unsaved();
  // network, retryable: "Notion access could not be renewed right now"
  static const delivery::DeliveryError& renewalFailed();
  // network, retryable: "Notion access cannot be renewed in this build"
  static const delivery::DeliveryError& renewalUnavailable();
  // auth, final: "the Notion sign-in helper refused the renewal request"
  static const delivery::DeliveryError& renewalRefused();

  // `workspaceID` in canonical form. Without `helper` the credentials
  // cannot renew tokens. Requires: `coordinator` outlives the value.
  NotionConnectionCredentials(std::string workspaceID, std::shared_ptr<NotionTokenStore> store,
                              std::optional<NotionHelperClient> helper,
                              NotionRefreshCoordinator& coordinator)
      : workspaceID_(std::move(workspaceID)),
        store_(std::move(store)),
        helper_(std::move(helper)),
        coordinator_(&coordinator) {}

  // The stored access token, or why there is none: notConnected (no
  // connection, or a disconnect under way), reconnect (marked, or known to
  // need the mark), unsaved (a renewed pair waits to be saved), unreadable
  // (the store failed), renewalRefused (the relay refused to renew it).
  [[nodiscard]] std::expected<delivery::NotionAccessToken, delivery::DeliveryError> accessToken()
      override;
  // Notion rejected `token`: true when a renewal will be tried before the
  // next attempt; false when the connection is gone, marked, or cannot be
  // renewed (it is then marked reconnect-required).
  bool reportRejected(const delivery::NotionAccessToken& token) override;
  // Saves what earlier attempts could not, then renews a pending rejected
  // token through the relay. Success when the next attempt may proceed.
  [[nodiscard]] std::expected<void, delivery::DeliveryError> refreshIfNeeded() override;
  // ready, or notConnected (none stored, marked, known unusable, or a
  // disconnect under way), or unreadable (the store failed).
  Readiness readiness();

  const std::string& workspaceID() const { return workspaceID_; }
  const std::optional<NotionHelperClient>& helper() const { return helper_; }

 private:
  using State = NotionRefreshCoordinator::State;

  [[nodiscard]] std::expected<void, delivery::DeliveryError> refresh(State& state);
  [[nodiscard]] std::expected<void, delivery::DeliveryError> markReconnect(
      const NotionStoredConnection& stored, State& state);

  std::string workspaceID_;
  std::shared_ptr<NotionTokenStore> store_;
  std::optional<NotionHelperClient> helper_;
  NotionRefreshCoordinator* coordinator_;
};

}  // namespace klovi::app
