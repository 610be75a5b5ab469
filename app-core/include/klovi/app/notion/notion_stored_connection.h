// app::NotionStoredConnection: what one Notion sign-in leaves behind, kept
// once per workspace in the token store: the workspace and bot ids (in
// canonical form), the workspace's cleaned display name, the access token,
// usually a refresh token, and whether the user must connect again. A
// record is only ever made through make() or decode(), which refuse ids
// and tokens that break their rules; after that it is a plain value.
//
// JSON form (app-core/FORMAT.md, "Notion stored connection"): "v" (1),
// "workspace_id", "bot_id", "workspace_name" (optional), "access_token",
// "refresh_token" (optional), "reconnect_required".
//
// No text form of a record shows a token.
//
// Threading: a plain value.
#pragma once

#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "klovi/app/notion/notion_token_grant.h"
#include "klovi/json/decode_failure.h"
#include "klovi/json/object_writer.h"
#include "klovi/json/value_reader.h"

namespace klovi::app {

// Why a stored record could not be read back. `corrupted` is true for the
// record's own two refusals (another format version, a malformed id or
// token), whose key and description are fixed; false for the decoder's own
// failures (a missing key, a value of the wrong type, bytes that are not
// JSON), described by the decoder.
struct NotionConnectionDecodeError {
  bool corrupted = false;
  std::string key;
  std::string description;

  friend bool operator==(const NotionConnectionDecodeError&,
                         const NotionConnectionDecodeError&) = default;
  friend std::ostream& operator<<(std::ostream& out, const NotionConnectionDecodeError& error) {
    return out << error.description;
  }
};

struct NotionStoredConnection {
  static constexpr int currentVersion = 1;

  // A record of this build's version with the canonical ids, the cleaned
  // name and the tokens unchanged. None when either id is not a Notion id,
  // the access token is not a token, or a given refresh token is not one.
  static std::optional<NotionStoredConnection> make(std::string_view workspaceID,
                                                    std::string_view botID,
                                                    std::optional<std::string_view> workspaceName,
                                                    std::string_view accessToken,
                                                    std::optional<std::string_view> refreshToken,
                                                    bool reconnectRequired);

  // Reads the record from a JSON object. Errors: "v" other than 1 gives
  // corrupted on "v", "not this build's connection format"; a missing
  // required key or a wrong type the decoder's error; an id or token that
  // breaks its rule corrupted on "access_token", "a stored id or token is
  // malformed".
  [[nodiscard]] static std::expected<NotionStoredConnection, NotionConnectionDecodeError> decode(
      const json::ObjectReader& reader);
  // decode() of a whole JSON text; text that is not JSON, or not an
  // object, gives the decoder's error.
  [[nodiscard]] static std::expected<NotionStoredConnection, NotionConnectionDecodeError> fromJSON(
      std::string_view bytes);

  // Every key of the table; absent optionals are left out, never null.
  void encode(json::ObjectWriter& writer) const;
  // The compact JSON text with sorted keys and "/" escaped.
  std::string toJSON() const;

  // The record after a renewal: the grant's tokens (a grant without a
  // refresh token gives a record without one), its name when it has one
  // (else this record's), reconnectRequired false. None unless the grant
  // names this very workspace and bot.
  std::optional<NotionStoredConnection> replacingTokens(const NotionTokenGrant& grant) const;

  // "NotionStoredConnection(workspace: <id>, tokens redacted)", with
  // ", reconnect required" before the ")" when it is.
  std::string description() const;
  friend std::ostream& operator<<(std::ostream& out, const NotionStoredConnection& connection) {
    return out << connection.description();
  }

  friend bool operator==(const NotionStoredConnection&, const NotionStoredConnection&) = default;

  int version = currentVersion;
  std::string workspaceID;
  std::string botID;
  std::optional<std::string> workspaceName;
  std::string accessToken;
  std::optional<std::string> refreshToken;
  bool reconnectRequired = false;
};

}  // namespace klovi::app
