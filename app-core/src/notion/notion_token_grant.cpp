#include "klovi/app/notion/notion_token_grant.h"

#include "klovi/app/notion/notion_helper_client.h"
#include "klovi/delivery/core/notion_id.h"

namespace klovi::app {
namespace {

using json::JSONValue;

const std::string* text(const JSONValue::Object& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : it->second.stringValue();
}

}  // namespace

std::optional<NotionTokenGrant> NotionTokenGrant::fromHelperAnswer(
    const JSONValue::Object& answer) {
  NotionTokenGrant grant;
  const std::string* access = text(answer, "access_token");
  if (access == nullptr || !NotionHelperClient::isToken(*access)) return std::nullopt;
  grant.accessToken = *access;

  const std::string* bot = text(answer, "bot_id");
  auto botID = bot ? delivery::NotionID::canonical(*bot) : std::nullopt;
  if (!botID) return std::nullopt;
  grant.botID = std::move(*botID);

  const std::string* workspace = text(answer, "workspace_id");
  auto workspaceID = workspace ? delivery::NotionID::canonical(*workspace) : std::nullopt;
  if (!workspaceID) return std::nullopt;
  grant.workspaceID = std::move(*workspaceID);

  // The key must be there: a relay that forgot it may have rotated the
  // token without saying so, and the caller must not keep the old one as if
  // it still worked.
  auto refresh = answer.find("refresh_token");
  if (refresh == answer.end()) return std::nullopt;
  if (!refresh->second.isNull()) {
    const std::string* token = refresh->second.stringValue();
    if (token == nullptr || !NotionHelperClient::isToken(*token)) return std::nullopt;
    grant.refreshToken = *token;
  }

  if (const std::string* name = text(answer, "workspace_name")) {
    grant.workspaceName = NotionHelperClient::cleanWorkspaceName(*name);
  }
  return grant;
}

std::string NotionTokenGrant::description() const {
  return "NotionTokenGrant(workspace: " + workspaceID + ", tokens redacted)";
}

}  // namespace klovi::app
