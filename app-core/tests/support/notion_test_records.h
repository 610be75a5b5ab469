// Records the Notion connection tests share.
#pragma once

#include <optional>
#include <string>

#include "klovi/app/notion/notion_stored_connection.h"

namespace klovi::app::testing {

// connection() uses this workspace unless told otherwise. kOtherWorkspace differs from it, so
// records for two workspaces can stand side by side.
inline constexpr std::string_view kWorkspace = "01234567-89ab-cdef-0123-456789abcdef";
inline constexpr std::string_view kOtherWorkspace = "fedcba98-7654-3210-fedc-ba9876543210";
inline constexpr std::string_view kBot = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

// The result of make() is unwrapped without a check, so the arguments must be ones it accepts.
// Pass std::nullopt as `refresh` for a record without a refresh token.
inline NotionStoredConnection connection(std::string access = "ntn_access_1",
                                         std::optional<std::string> refresh = "ntn_refresh_1",
                                         std::string_view workspace = kWorkspace,
                                         bool reconnectRequired = false) {
  return NotionStoredConnection::make(workspace, kBot, "Acme", access, refresh, reconnectRequired)
      .value();
}

// Takes the record by value, so the caller's own stays unmarked and the two can be compared.
inline NotionStoredConnection markedCopy(NotionStoredConnection record) {
  record.reconnectRequired = true;
  return record;
}

}  // namespace klovi::app::testing
