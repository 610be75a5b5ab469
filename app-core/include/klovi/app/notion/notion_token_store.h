// app::NotionTokenStore: where Notion connections are kept, one per
// workspace: read, unconditional write, compare-and-swap write, delete.
// KeychainNotionTokenStore keeps them in the user's secret store;
// InMemoryNotionTokenStore is the in-memory double.
//
// The compare-and-swap rule (write(record, ifCurrentIs)), after reading the
// record stored now:
//   none stored, none expected          -> store; swapped
//   none stored, one expected           -> changed
//   one stored, none expected           -> changed
//   one stored, equal to the expected   -> store; swapped
//   one stored, another one expected    -> changed
// Equality compares every field of the record.
//
// Errors never carry a token.
//
// Threading: implementations say their own.
#pragma once

#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "klovi/app/notion/notion_stored_connection.h"

namespace klovi::app {

enum class NotionTokenStoreSwap { swapped, changed };

// What failed: its kind, which callers branch on, and a short lower-case
// sentence for diagnostics ("keychain read failed: the secret store could
// not be reached, read or written"), never a token, never another system's
// status number.
struct NotionTokenStoreError {
  enum class Kind {
    failed,   // the secret store failed, or its item is not a connection
    locked,   // the desktop keyring is locked, and the user did not unlock it
    invalid,  // the request: not a workspace id, a swap across workspaces,
              // a record that cannot be stored
  };

  // The sentence a user reads when the keyring is locked.
  static constexpr std::string_view keyringLockedText =
      "Your desktop keyring is locked, so Klovi can't reach your Notion connection. Unlock it "
      "when your desktop asks for its password, or in Passwords and Keys (or log out and back "
      "in), then try again.";

  std::string detail;
  Kind kind = Kind::failed;

  friend bool operator==(const NotionTokenStoreError&, const NotionTokenStoreError&) = default;
  friend std::ostream& operator<<(std::ostream& out, const NotionTokenStoreError& error) {
    return out << error.detail;
  }
};

class NotionTokenStore {
 public:
  virtual ~NotionTokenStore() = default;

  // The connection of the workspace; none stored is a success without one.
  [[nodiscard]] virtual std::expected<std::optional<NotionStoredConnection>, NotionTokenStoreError>
  read(std::string_view workspaceID) = 0;
  // Stores `connection` under its workspace, replacing what is there.
  [[nodiscard]] virtual std::expected<void, NotionTokenStoreError> write(
      const NotionStoredConnection& connection) = 0;
  // Stores `connection` only when the stored record is `expected` (none:
  // nothing is stored now), by the rule above. Error "a swap across
  // workspaces" when `expected` names another workspace.
  [[nodiscard]] virtual std::expected<NotionTokenStoreSwap, NotionTokenStoreError> write(
      const NotionStoredConnection& connection,
      const std::optional<NotionStoredConnection>& expected) = 0;
  // Removes the workspace's connection; none there is a success.
  [[nodiscard]] virtual std::expected<void, NotionTokenStoreError> del(
      std::string_view workspaceID) = 0;
};

}  // namespace klovi::app
