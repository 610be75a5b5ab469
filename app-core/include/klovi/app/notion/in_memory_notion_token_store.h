// app::InMemoryNotionTokenStore: the Notion token store in memory, for
// tests and previews, with a switch that makes every operation fail.
//
// Threading: safe to share between threads; every operation holds the
// object's lock for its whole run.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "klovi/app/notion/notion_token_store.h"

namespace klovi::app {

class InMemoryNotionTokenStore final : public NotionTokenStore {
 public:
  // Each record under its workspace; a later one of the same workspace wins.
  explicit InMemoryNotionTokenStore(const std::vector<NotionStoredConnection>& records = {});

  // While set, read, both writes and delete answer this error (a swap
  // across workspaces is still refused first).
  void setFailure(std::optional<NotionTokenStoreError> failure);
  std::optional<NotionTokenStoreError> failure() const;

  // The record stored for the canonical form of `workspaceID`, whatever
  // the failure switch says.
  std::optional<NotionStoredConnection> operator[](std::string_view workspaceID) const;

  [[nodiscard]] std::expected<std::optional<NotionStoredConnection>, NotionTokenStoreError> read(
      std::string_view workspaceID) override;
  [[nodiscard]] std::expected<void, NotionTokenStoreError> write(
      const NotionStoredConnection& connection) override;
  [[nodiscard]] std::expected<NotionTokenStoreSwap, NotionTokenStoreError> write(
      const NotionStoredConnection& connection,
      const std::optional<NotionStoredConnection>& expected) override;
  [[nodiscard]] std::expected<void, NotionTokenStoreError> del(
      std::string_view workspaceID) override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, NotionStoredConnection> items_;
  std::optional<NotionTokenStoreError> failing_;
};

}  // namespace klovi::app
