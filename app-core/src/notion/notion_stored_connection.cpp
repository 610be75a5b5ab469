/*
 * Turns a stored Notion connection into JSON and back, and builds its successor when tokens are
 * renewed. Reading runs from fromJSON through decode to make, which puts ids in canonical form and
 * checks tokens, so a record read back meets the same rules as one built directly. Writing runs
 * from toJSON through encode, under the same keys decode reads. Decode errors separate JSON that
 * could not be read from a record whose content was refused.
 */
#include "klovi/app/notion/notion_stored_connection.h"

#include "klovi/app/notion/notion_helper_client.h"
#include "klovi/delivery/core/notion_id.h"
#include "klovi/json/parser.h"
#include "klovi/json/writer.h"

namespace klovi::app {
namespace {

constexpr std::string_view kFormatRefused = "not this build's connection format";
constexpr std::string_view kMalformed = "a stored id or token is malformed";

// Uses the path text when the failure has no key, so the error still says where reading stopped.
NotionConnectionDecodeError decoderError(const json::DecodeFailure& failure) {
  return {.corrupted = false,
          .key = failure.key.empty() ? failure.pathText() : failure.key,
          .description = failure.describe()};
}

NotionConnectionDecodeError corrupted(std::string_view key, std::string_view description) {
  return {.corrupted = true, .key = std::string(key), .description = std::string(description)};
}

}  // namespace

// Gives nullopt when either id has no canonical form or a given token fails isToken. An absent
// refresh token is accepted but a malformed one is not, and the workspace name is cleaned rather
// than refused.
std::optional<NotionStoredConnection> NotionStoredConnection::make(
    std::string_view workspaceID, std::string_view botID,
    std::optional<std::string_view> workspaceName, std::string_view accessToken,
    std::optional<std::string_view> refreshToken, bool reconnectRequired) {
  auto workspace = delivery::NotionID::canonical(workspaceID);
  auto bot = delivery::NotionID::canonical(botID);
  if (!workspace || !bot || !NotionHelperClient::isToken(accessToken)) return std::nullopt;
  if (refreshToken && !NotionHelperClient::isToken(*refreshToken)) return std::nullopt;
  NotionStoredConnection record;
  record.workspaceID = std::move(*workspace);
  record.botID = std::move(*bot);
  if (workspaceName) record.workspaceName = NotionHelperClient::cleanWorkspaceName(*workspaceName);
  record.accessToken = std::string(accessToken);
  if (refreshToken) record.refreshToken = std::string(*refreshToken);
  record.reconnectRequired = reconnectRequired;
  return record;
}

std::expected<NotionStoredConnection, NotionConnectionDecodeError> NotionStoredConnection::decode(
    const json::ObjectReader& reader) {
  auto version = reader.int64("v");
  if (!version) return std::unexpected(decoderError(version.error()));
  // The version is settled before any other field is read, so a record in another format is
  // reported as corrupted at "v" and not as lacking some later key.
  if (*version != currentVersion) return std::unexpected(corrupted("v", kFormatRefused));
  auto workspace = reader.string("workspace_id");
  if (!workspace) return std::unexpected(decoderError(workspace.error()));
  auto bot = reader.string("bot_id");
  if (!bot) return std::unexpected(decoderError(bot.error()));
  auto name = reader.optionalString("workspace_name");
  if (!name) return std::unexpected(decoderError(name.error()));
  auto access = reader.string("access_token");
  if (!access) return std::unexpected(decoderError(access.error()));
  auto refresh = reader.optionalString("refresh_token");
  if (!refresh) return std::unexpected(decoderError(refresh.error()));
  auto reconnect = reader.boolean("reconnect_required");
  if (!reconnect) return std::unexpected(decoderError(reconnect.error()));

  // The outer dereference opens the expected checked above; the inner optional tells whether the
  // key held a value.
  auto record = make(
      *workspace, *bot, *name ? std::optional<std::string_view>(**name) : std::nullopt, *access,
      *refresh ? std::optional<std::string_view>(**refresh) : std::nullopt, *reconnect);
  // make does not say which value it refused, so a bad id is reported under this key as well; the
  // description covers both.
  if (!record) return std::unexpected(corrupted("access_token", kMalformed));
  return std::move(*record);
}

std::expected<NotionStoredConnection, NotionConnectionDecodeError> NotionStoredConnection::fromJSON(
    std::string_view bytes) {
  json::Parser parser;
  auto root = parser.read(bytes);
  if (!root) return std::unexpected(decoderError(root.error()));
  auto object = root->readObject();
  if (!object) return std::unexpected(decoderError(object.error()));
  return decode(*object);
}

void NotionStoredConnection::encode(json::ObjectWriter& writer) const {
  writer.setInt("v", version);
  writer.setString("workspace_id", workspaceID);
  writer.setString("bot_id", botID);
  writer.setOptionalString("workspace_name", workspaceName);
  writer.setString("access_token", accessToken);
  writer.setOptionalString("refresh_token", refreshToken);
  writer.setBool("reconnect_required", reconnectRequired);
}

std::string NotionStoredConnection::toJSON() const {
  json::ObjectWriter writer;
  encode(writer);
  // Only strings, booleans and an integer: the writer cannot fail here.
  return json::write(std::move(writer).take(), json::WritePolicy::slashEscaped()).value_or("");
}

// Refuses a grant for another workspace or bot, so tokens cannot be attached to the wrong record.
// Plain comparison is enough because make and NotionTokenGrant::fromHelperAnswer both store
// canonical ids.
std::optional<NotionStoredConnection> NotionStoredConnection::replacingTokens(
    const NotionTokenGrant& grant) const {
  if (grant.workspaceID != workspaceID || grant.botID != botID) return std::nullopt;
  NotionStoredConnection renewed = *this;
  renewed.version = currentVersion;
  // A grant without a name keeps the name already stored.
  if (grant.workspaceName) renewed.workspaceName = grant.workspaceName;
  renewed.accessToken = grant.accessToken;
  // Assigned even when the grant has none: fromHelperAnswer accepts a null refresh token but
  // refuses an answer without the key, so an unset one here means the old token must be dropped.
  renewed.refreshToken = grant.refreshToken;
  renewed.reconnectRequired = false;
  return renewed;
}

std::string NotionStoredConnection::description() const {
  std::string text = "NotionStoredConnection(workspace: " + workspaceID + ", tokens redacted";
  if (reconnectRequired) text += ", reconnect required";
  return text + ")";
}

}  // namespace klovi::app
