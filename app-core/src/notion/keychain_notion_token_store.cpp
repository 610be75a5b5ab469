/*
 * Stores one Notion connection per workspace as a generic password item: the workspace id is its
 * account, the connection as JSON its data. read checks the size, the shape and the named
 * workspace of what it finds before handing it out. Both writes encode first, then take the write
 * lock and turn to the store: one replaces whatever is there, the other stores only when the item
 * still equals the expected record.
 */
#include "klovi/app/notion/keychain_notion_token_store.h"

#include <string>

#include "klovi/delivery/core/notion_id.h"
#include "klovi/json/writer.h"

namespace klovi::app {
namespace {

using platform::kSecDuplicateItem;
using platform::kSecItemNotFound;
using platform::kSecSuccess;
using platform::SecStatus;

using Kind = NotionTokenStoreError::Kind;

// The failed step and the store's answer in words: a locked keyring is an
// error of its own kind.
NotionTokenStoreError failed(std::string_view what, SecStatus status) {
  return {std::string(what) + ": " + std::string(platform::statusText(status)),
          status == platform::kSecInteractionNotAllowed ? Kind::locked : Kind::failed};
}

NotionTokenStoreError notAWorkspaceID() { return {"not a Notion workspace id", Kind::invalid}; }

// The cap is the one read applies, so write stores nothing that read would refuse for its size. A
// text of exactly maxItemBytes still passes.
std::expected<std::string, NotionTokenStoreError> encode(const NotionStoredConnection& connection) {
  json::ObjectWriter writer;
  connection.encode(writer);
  auto text = json::write(std::move(writer).take(), json::WritePolicy::slashEscaped());
  if (!text) {
    return std::unexpected(
        NotionTokenStoreError{"the connection could not be encoded", Kind::invalid});
  }
  if (text->size() > KeychainNotionTokenStore::maxItemBytes) {
    return std::unexpected(NotionTokenStoreError{"the connection exceeds the cap", Kind::invalid});
  }
  return std::move(*text);
}

}  // namespace

// Names the item by service and account only. Callers add what the operation needs, such as
// returnData or valueData, to their own copy.
platform::SecItemQuery KeychainNotionTokenStore::query(const std::string& workspaceID) const {
  return {.itemClass = platform::SecItemClass::genericPassword,
          .service = service_,
          .account = workspaceID};
}

std::expected<std::optional<NotionStoredConnection>, NotionTokenStoreError>
KeychainNotionTokenStore::read(std::string_view workspaceID) {
  auto canonical = delivery::NotionID::canonical(workspaceID);
  if (!canonical) return std::unexpected(notAWorkspaceID());
  platform::SecItemQuery search = query(*canonical);
  // Asking for the data of one match makes the result a string; the get_if below refuses any other
  // form.
  search.returnData = true;
  search.matchLimit = platform::SecMatchLimit::one;
  platform::SecItemResult result;
  SecStatus status = api_.copyMatching(search, &result);
  // A missing item means not connected, which is an answer and not an error.
  if (status == kSecItemNotFound) return std::optional<NotionStoredConnection>();
  if (status != kSecSuccess) return std::unexpected(failed("keychain read failed", status));
  const std::string* data = std::get_if<std::string>(&result);
  if (!data) return std::unexpected(NotionTokenStoreError{"keychain item is not data"});
  if (data->size() > maxItemBytes) {
    return std::unexpected(NotionTokenStoreError{"keychain item exceeds the cap"});
  }
  auto record = NotionStoredConnection::fromJSON(*data);
  if (!record) return std::unexpected(NotionTokenStoreError{"keychain item is not a connection"});
  // The record must name the workspace it was filed under, or a caller would get the tokens of
  // another one.
  if (record->workspaceID != *canonical) {
    return std::unexpected(NotionTokenStoreError{"keychain item names another workspace"});
  }
  return std::optional<NotionStoredConnection>(std::move(*record));
}

std::expected<void, NotionTokenStoreError> KeychainNotionTokenStore::write(
    const NotionStoredConnection& connection) {
  auto data = encode(connection);
  if (!data) return std::unexpected(data.error());
  std::lock_guard lock(*writeLock_);
  platform::SecItemQuery base = query(connection.workspaceID);
  // The change holds the data alone, so service and account stay as they are.
  platform::SecItemQuery change{.valueData = *data};
  // Update comes first because an item usually has to be replaced in place; only when there is
  // none does the code below add it.
  SecStatus updated = api_.update(base, change);
  if (updated == kSecSuccess) return {};
  if (updated != kSecItemNotFound)
    return std::unexpected(failed("keychain update failed", updated));
  platform::SecItemQuery attributes = base;
  attributes.valueData = *data;
  SecStatus added = api_.add(attributes, nullptr);
  if (added == kSecSuccess) return {};
  if (added != kSecDuplicateItem) return std::unexpected(failed("keychain add failed", added));
  // Another writer (another process) added the item between our update
  // and our add: it is there now, so one more update stores ours.
  SecStatus retried = api_.update(base, change);
  if (retried == kSecSuccess) return {};
  return std::unexpected(
      failed("keychain add raced another writer and the update retry failed", retried));
}

std::expected<NotionTokenStoreSwap, NotionTokenStoreError> KeychainNotionTokenStore::write(
    const NotionStoredConnection& connection,
    const std::optional<NotionStoredConnection>& expected) {
  if (expected && expected->workspaceID != connection.workspaceID) {
    return std::unexpected(NotionTokenStoreError{"a swap across workspaces", Kind::invalid});
  }
  auto data = encode(connection);
  if (!data) return std::unexpected(data.error());
  std::lock_guard lock(*writeLock_);
  // read takes no lock of its own, so it can be called here with the write lock held. The lock
  // spans the read, the comparison and the store, so no writer sharing it gets in between.
  auto current = read(connection.workspaceID);
  if (!current) return std::unexpected(current.error());
  // One side has a record and the other has none. After this line both have one or both are empty,
  // which makes the dereferences below valid.
  if (current->has_value() != expected.has_value()) return NotionTokenStoreSwap::changed;
  platform::SecItemQuery base = query(connection.workspaceID);
  if (!expected) {
    platform::SecItemQuery attributes = base;
    attributes.valueData = *data;
    SecStatus added = api_.add(attributes, nullptr);
    if (added == kSecSuccess) return NotionTokenStoreSwap::swapped;
    // Another process added the item after the read above. Unlike the plain write, a swap must not
    // overwrite it, so there is no retry.
    if (added == kSecDuplicateItem) return NotionTokenStoreSwap::changed;
    return std::unexpected(failed("keychain add failed", added));
  }
  if (**current != *expected) return NotionTokenStoreSwap::changed;
  SecStatus updated = api_.update(base, {.valueData = *data});
  if (updated == kSecSuccess) return NotionTokenStoreSwap::swapped;
  // The item was deleted after the comparison; adding it back would undo that deletion.
  if (updated == kSecItemNotFound) return NotionTokenStoreSwap::changed;
  return std::unexpected(failed("keychain update failed", updated));
}

std::expected<void, NotionTokenStoreError> KeychainNotionTokenStore::del(
    std::string_view workspaceID) {
  auto canonical = delivery::NotionID::canonical(workspaceID);
  if (!canonical) return std::unexpected(notAWorkspaceID());
  std::lock_guard lock(*writeLock_);
  SecStatus status = api_.del(query(*canonical));
  // The goal is that no item is left, so a missing one counts as deleted.
  if (status == kSecSuccess || status == kSecItemNotFound) return {};
  return std::unexpected(failed("keychain delete failed", status));
}

}  // namespace klovi::app
