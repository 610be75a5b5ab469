/*
 * Keeps Notion connections in a map in memory and answers reads, writes, swaps and deletes as a
 * token store. One mutex guards both the map and a failure that can be set from outside. While a
 * failure is set, read, both writes and del return an error and leave the map alone; operator[]
 * still shows what the map holds.
 */
#include "klovi/app/notion/in_memory_notion_token_store.h"

#include "klovi/delivery/core/notion_id.h"

namespace klovi::app {

InMemoryNotionTokenStore::InMemoryNotionTokenStore(
    const std::vector<NotionStoredConnection>& records) {
  // Of two records for one workspace the later one wins. The key is the id as the record spells
  // it, while lookups use the canonical form, so a record must carry the canonical id to be found.
  for (const auto& record : records) items_.insert_or_assign(record.workspaceID, record);
}

void InMemoryNotionTokenStore::setFailure(std::optional<NotionTokenStoreError> failure) {
  std::lock_guard lock(mutex_);
  failing_ = std::move(failure);
}

std::optional<NotionTokenStoreError> InMemoryNotionTokenStore::failure() const {
  std::lock_guard lock(mutex_);
  return failing_;
}

std::optional<NotionStoredConnection> InMemoryNotionTokenStore::operator[](
    std::string_view workspaceID) const {
  std::lock_guard lock(mutex_);
  auto canonical = delivery::NotionID::canonical(workspaceID);
  if (!canonical) return std::nullopt;
  auto it = items_.find(*canonical);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

std::expected<std::optional<NotionStoredConnection>, NotionTokenStoreError>
InMemoryNotionTokenStore::read(std::string_view workspaceID) {
  std::lock_guard lock(mutex_);
  // The set failure comes before the id check, so even a malformed id gets that failure.
  if (failing_) return std::unexpected(*failing_);
  auto canonical = delivery::NotionID::canonical(workspaceID);
  if (!canonical) {
    return std::unexpected(
        NotionTokenStoreError{"not a Notion workspace id", NotionTokenStoreError::Kind::invalid});
  }
  auto it = items_.find(*canonical);
  // An absent record is a successful answer holding an empty optional, not an error.
  if (it == items_.end()) return std::optional<NotionStoredConnection>();
  return std::optional<NotionStoredConnection>(it->second);
}

std::expected<void, NotionTokenStoreError> InMemoryNotionTokenStore::write(
    const NotionStoredConnection& connection) {
  std::lock_guard lock(mutex_);
  if (failing_) return std::unexpected(*failing_);
  items_.insert_or_assign(connection.workspaceID, connection);
  return {};
}

std::expected<NotionTokenStoreSwap, NotionTokenStoreError> InMemoryNotionTokenStore::write(
    const NotionStoredConnection& connection,
    const std::optional<NotionStoredConnection>& expected) {
  std::lock_guard lock(mutex_);
  // This check needs no stored state and comes before the set failure: a mismatched pair is
  // invalid either way.
  if (expected && expected->workspaceID != connection.workspaceID) {
    return std::unexpected(
        NotionTokenStoreError{"a swap across workspaces", NotionTokenStoreError::Kind::invalid});
  }
  if (failing_) return std::unexpected(*failing_);
  auto it = items_.find(connection.workspaceID);
  bool stored = it != items_.end();
  // An empty expected means "nothing stored yet". A record that is there unexpectedly, or one that
  // is gone, counts as changed and nothing is written.
  if (stored != expected.has_value()) return NotionTokenStoreSwap::changed;
  if (stored && it->second != *expected) return NotionTokenStoreSwap::changed;
  items_.insert_or_assign(connection.workspaceID, connection);
  return NotionTokenStoreSwap::swapped;
}

std::expected<void, NotionTokenStoreError> InMemoryNotionTokenStore::del(
    std::string_view workspaceID) {
  std::lock_guard lock(mutex_);
  if (failing_) return std::unexpected(*failing_);
  auto canonical = delivery::NotionID::canonical(workspaceID);
  if (!canonical) {
    return std::unexpected(
        NotionTokenStoreError{"not a Notion workspace id", NotionTokenStoreError::Kind::invalid});
  }
  // Erasing an id that is not in the map does nothing, so deleting twice succeeds.
  items_.erase(*canonical);
  return {};
}

}  // namespace klovi::app
