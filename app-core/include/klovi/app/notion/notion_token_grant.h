// app::NotionTokenGrant: the tokens and workspace facts that the sign-in
// relay hands out when it renews a Notion connection. Its text forms name
// the workspace only; no token is ever part of one.
//
// Threading: a plain value.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "klovi/json/json_value.h"

namespace klovi::app {

struct NotionTokenGrant {
  std::string accessToken;                   // passes NotionHelperClient::isToken
  std::optional<std::string> refreshToken;   // passes isToken when present
  std::string botID;                         // canonical Notion id
  std::string workspaceID;                   // canonical Notion id
  std::optional<std::string> workspaceName;  // cleaned, never empty

  // The grant a relay answer holds, or none when: "access_token" is not a
  // token; "bot_id" or "workspace_id" is not a Notion id; "refresh_token"
  // is missing or neither null nor a token. A "workspace_name" that is not
  // text, or cleans to nothing, gives no name without failing.
  static std::optional<NotionTokenGrant> fromHelperAnswer(const json::JSONValue::Object& answer);

  // "NotionTokenGrant(workspace: <workspaceID>, tokens redacted)".
  std::string description() const;

  friend bool operator==(const NotionTokenGrant&, const NotionTokenGrant&) = default;
  friend std::ostream& operator<<(std::ostream& out, const NotionTokenGrant& grant) {
    return out << grant.description();
  }
};

}  // namespace klovi::app
