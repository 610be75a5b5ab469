// app::KeychainNotionTokenStore: the Notion token store over the user's
// secret store, through a SecItemAPI table: each connection is one
// generic-password item of service `service` whose account is the
// workspace id in canonical form and whose data is the record's JSON (at
// most 8192 bytes). No other attribute is set.
//
// Writes and deletes of every value sharing one write lock run one at a
// time, so a compare-and-swap reads and stores with no other writer of the
// process in between; other processes can still change the store, which
// the duplicate-item and item-not-found answers absorb. Reads take no lock.
// The application makes one write lock and hands it to every value it
// builds; with the coordinator's locks it is always taken last.
//
// Error details (NotionTokenStoreError), S being the secret store's answer
// in words (platform::statusText): "not a Notion workspace id", "a swap
// across workspaces", "the connection could not be encoded", "the
// connection exceeds the cap" (kind invalid); "keychain item is not data",
// "keychain item exceeds the cap", "keychain item is not a connection",
// "keychain item names another workspace", "keychain read failed: S",
// "keychain update failed: S", "keychain add failed: S", "keychain add
// raced another writer and the update retry failed: S", "keychain delete
// failed: S" (kind failed, or locked when S is that the desktop keyring is
// locked: the user left it locked when the secret store asked to unlock
// it). A failed operation changes nothing it had not completed.
//
// Threading: holds no mutable state; copies may be used from any thread.
// Every call blocks on the table's functions.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include "klovi/app/notion/notion_token_store.h"
#include "klovi/platform/sec_item_api.h"

namespace klovi::app {

class KeychainNotionTokenStore final : public NotionTokenStore {
 public:
  static constexpr std::string_view service = "com.brenlow.klovi.notion";
  static constexpr std::size_t maxItemBytes = 8192;

  // Requires: `writeLock` outlives the store and its copies, and is the
  // one lock of every store over the same secret store.
  KeychainNotionTokenStore(platform::SecItemAPI api, std::string serviceName, std::mutex& writeLock)
      : api_(std::move(api)), service_(std::move(serviceName)), writeLock_(&writeLock) {}

  [[nodiscard]] std::expected<std::optional<NotionStoredConnection>, NotionTokenStoreError> read(
      std::string_view workspaceID) override;
  [[nodiscard]] std::expected<void, NotionTokenStoreError> write(
      const NotionStoredConnection& connection) override;
  [[nodiscard]] std::expected<NotionTokenStoreSwap, NotionTokenStoreError> write(
      const NotionStoredConnection& connection,
      const std::optional<NotionStoredConnection>& expected) override;
  [[nodiscard]] std::expected<void, NotionTokenStoreError> del(
      std::string_view workspaceID) override;

  // The base query of a workspace: generic password, the service, the
  // canonical workspace id as account.
  platform::SecItemQuery query(const std::string& workspaceID) const;

 private:
  platform::SecItemAPI api_;
  std::string service_;
  std::mutex* writeLock_;
};

}  // namespace klovi::app
