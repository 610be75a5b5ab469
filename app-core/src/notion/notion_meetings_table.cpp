// The "Meetings" table of NotionWorkspaceSetup: reuse what a profile
// recorded, else what lies under the page, and create only when neither
// is there.
#include <algorithm>

#include "klovi/app/notion/notion_credential_ref.h"
#include "klovi/app/notion/notion_workspace_setup.h"
#include "klovi/delivery/core/notion_id.h"
#include "klovi/delivery/notion/notion_block_renderer.h"
#include "klovi/json/json_members.h"
#include "klovi/json/parser.h"

namespace klovi::app {
namespace {

using json::JSONValue;
using Failure = NotionWorkspaceSetup::Failure;
using Method = delivery::NotionHTTPRequest::Method;

constexpr std::size_t kMaxCursorBytes = 1024;

using json::member;
using json::objectMember;
using json::stringMember;

// Empty when the member is missing, is no string or is not a Notion id, so callers handle all
// three as one case.
std::optional<std::string> canonicalText(const JSONValue::Object& object, std::string_view key) {
  const std::string* value = stringMember(object, key);
  return value == nullptr ? std::nullopt : delivery::NotionID::canonical(*value);
}

// Returns a copy of the object, because the parsed value it comes from ends with this function.
std::optional<JSONValue::Object> parsedObject(const std::string& body) {
  auto parsed = json::parseValue(body);
  if (!parsed || parsed->objectValue() == nullptr) return std::nullopt;
  return *parsed->objectValue();
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// A list member whose entries are all objects.
const JSONValue::Array* objectList(const JSONValue::Object& object, std::string_view key) {
  const JSONValue* value = member(object, key);
  const JSONValue::Array* list = value == nullptr ? nullptr : value->arrayValue();
  if (list == nullptr) return nullptr;
  // One entry of another type rejects the whole list, which is why callers dereference
  // `entry.objectValue()` unchecked. An empty list is returned as a list, not as null.
  for (const JSONValue& entry : *list) {
    if (entry.objectValue() == nullptr) return nullptr;
  }
  return list;
}

JSONValue emptyObject() { return JSONValue::object({}); }

}  // namespace

// Takes the description of a data source, not of a database, which is why the page is looked up in
// `database_parent`. Both the lookup of a recorded table and the search under the page accept a
// table only through this check.
bool NotionWorkspaceSetup::isUsableTable(const JSONValue::Object& object, std::string_view pageID) {
  if (isTrashed(object)) return false;
  const JSONValue::Object* parent = objectMember(object, "database_parent");
  const std::string* type = parent == nullptr ? nullptr : stringMember(*parent, "type");
  if (type == nullptr || *type != "page_id") return false;
  if (canonicalText(*parent, "page_id") != delivery::NotionID::canonical(pageID)) return false;
  const JSONValue::Object* properties = objectMember(object, "properties");
  if (properties == nullptr) return false;
  // Each property must exist under its exact name and with its exact type; further properties are
  // ignored. These names and types must stay in step with the body `createTable` sends, or a table
  // made there would not be recognised on the next run.
  const std::pair<std::string_view, std::string_view> wanted[] = {
      {delivery::NotionBlockRenderer::titleProperty, "title"},
      {delivery::NotionBlockRenderer::kloviIdProperty, "rich_text"},
      {delivery::NotionBlockRenderer::dateProperty, "date"},
  };
  for (const auto& [name, kind] : wanted) {
    const JSONValue::Object* property = objectMember(*properties, name);
    const std::string* found = property == nullptr ? nullptr : stringMember(*property, "type");
    if (found == nullptr || *found != kind) return false;
  }
  return true;
}

// Percent-encodes every byte outside the unreserved set, so a cursor cannot end its query
// parameter early or add another. For example "a+b=" becomes "a%2Bb%3D".
std::string NotionWorkspaceSetup::queryEncoded(std::string_view input) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : input) {
    // Where char is signed, a byte above 0x7F would be negative and index outside `kHex` below.
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  return out;
}

// Returns the canonical id of the data source to use. The first usable recorded table in the order
// of `existing` wins, then the search under the page, and creation comes last. An error in either
// lookup ends the call, since going on to create could leave a second table beside one that merely
// could not be read.
std::expected<std::string, Failure> NotionWorkspaceSetup::table(
    const Page& page, const std::vector<delivery::DestinationProfile>& existing) const {
  const std::optional<std::string> workspace = delivery::NotionID::canonical(workspaceID_);
  if (!workspace) return std::unexpected(Failure::unavailable);
  const std::string reference = std::string(NotionCredentialRef::prefix) + *workspace;
  const std::optional<std::string> pageID = delivery::NotionID::canonical(page.id);
  for (const delivery::DestinationProfile& profile : existing) {
    // Only profiles tied to this workspace's credential count; one from another workspace is
    // skipped without a request.
    if (profile.connector != delivery::ConnectorType::notion ||
        profile.credentialRef != reference) {
      continue;
    }
    if (!pageID || canonicalText(profile.config, "parent_page_id") != pageID) continue;
    const std::optional<std::string> source = canonicalText(profile.config, "data_source_id");
    if (!source) continue;
    auto answer = send(Method::get, "/v1/data_sources/" + *source);
    if (!answer) return std::unexpected(answer.error());
    // A 404 drops just this recorded table and the loop goes on; any other status outside 2xx says
    // nothing about whether the table exists, so it stops the call.
    if (answer->status == 404) continue;
    if (!isSuccess(answer->status)) return std::unexpected(Failure::unavailable);
    // A recorded table that cannot be read is passed over: the look under
    // the page decides.
    const auto object = parsedObject(answer->body);
    if (object && isUsableTable(*object, page.id)) return *source;
  }
  auto found = tableAlreadyIn(page.id);
  if (!found) return std::unexpected(found.error());
  if (*found) return **found;
  return createTable(page.id);
}

// Has three outcomes: an id, an empty optional when the search ran to its end and found nothing,
// and an error when it could not be completed. `table` creates only on the empty optional, so
// doubtful answers must be errors here. All listings are read first, and the candidates are then
// opened in listing order.
std::expected<std::optional<std::string>, Failure> NotionWorkspaceSetup::tableAlreadyIn(
    std::string_view pageID) const {
  std::vector<std::string> databases;
  std::optional<std::string> cursor;
  for (int listing = 1;; ++listing) {
    std::string path = "/v1/blocks/" + std::string(pageID) + "/children?page_size=100";
    if (cursor) path += "&start_cursor=" + queryEncoded(*cursor);
    auto answer = send(Method::get, std::move(path));
    if (!answer) return std::unexpected(answer.error());
    if (!isSuccess(answer->status)) return std::unexpected(Failure::unavailable);
    const auto object = parsedObject(answer->body);
    // `results` points into `object` and must not outlive it. When it is non-null, `object` holds
    // a value, which the later uses of `*object` rely on.
    const JSONValue::Array* results = object ? objectList(*object, "results") : nullptr;
    if (results == nullptr) return std::unexpected(Failure::unavailable);
    for (const JSONValue& entry : *results) {
      const JSONValue::Object& block = *entry.objectValue();
      const std::string* type = stringMember(block, "type");
      const JSONValue::Object* child = objectMember(block, "child_database");
      const std::string* title = child == nullptr ? nullptr : stringMember(*child, "title");
      const std::optional<std::string> id = canonicalText(block, "id");
      if (type == nullptr || *type != "child_database" || title == nullptr ||
          *title != tableTitle || !id) {
        continue;
      }
      // A block that turns up in more than one listing is kept once, so its database is not
      // fetched twice.
      if (std::find(databases.begin(), databases.end(), *id) == databases.end()) {
        databases.push_back(*id);
      }
    }
    const JSONValue* more = member(*object, "has_more");
    // A `has_more` that is missing, false or not a boolean ends the listing.
    if (more == nullptr || more->boolValue() != true) break;
    const std::string* next = stringMember(*object, "next_cursor");
    // More entries are announced but cannot be fetched: the cursor is unusable, repeats the one
    // just sent, or the listing limit is reached. This is an error rather than a break, because
    // the unread rest may hold the table. A last listing numbered `maxListings` without `has_more`
    // still succeeds, as the loop has ended by then.
    if (next == nullptr || next->empty() || next->size() > kMaxCursorBytes ||
        (cursor && *next == *cursor) || listing == maxListings) {
      return std::unexpected(Failure::unavailable);
    }
    cursor = *next;
  }
  for (const std::string& database : databases) {
    auto answer = send(Method::get, "/v1/databases/" + database);
    if (!answer) return std::unexpected(answer.error());
    if (answer->status == 404) continue;
    if (!isSuccess(answer->status)) return std::unexpected(Failure::unavailable);
    const auto object = parsedObject(answer->body);
    const JSONValue::Array* sources = object ? objectList(*object, "data_sources") : nullptr;
    if (sources == nullptr) return std::unexpected(Failure::unavailable);
    // A trashed database is passed over before any of its data sources is requested.
    if (isTrashed(*object)) continue;
    for (const JSONValue& entry : *sources) {
      const std::optional<std::string> source = canonicalText(*entry.objectValue(), "id");
      if (!source) continue;
      auto looked = send(Method::get, "/v1/data_sources/" + *source);
      if (!looked) return std::unexpected(looked.error());
      if (looked->status == 404) continue;
      if (!isSuccess(looked->status)) return std::unexpected(Failure::unavailable);
      const auto described = parsedObject(looked->body);
      // Stricter than the recorded lookup in `table`, which passes over an unreadable answer: no
      // later look follows this one, and skipping could lead to a duplicate.
      if (!described) return std::unexpected(Failure::unavailable);
      if (isUsableTable(*described, pageID)) return *source;
    }
  }
  return std::nullopt;
}

// Creates the table under the title that `tableAlreadyIn` searches for and with the properties
// `isUsableTable` demands, so a later run can find it again. That matters when the post took
// effect but its answer was lost or unreadable: the call fails although the table may exist.
std::expected<std::string, Failure> NotionWorkspaceSetup::createTable(
    std::string_view pageID) const {
  const JSONValue::Object body{
      {"parent", JSONValue::object({{"type", JSONValue::string("page_id")},
                                    {"page_id", JSONValue::string(std::string(pageID))}})},
      {"title", JSONValue::array({JSONValue::object(
                    {{"type", JSONValue::string("text")},
                     {"text", JSONValue::object(
                                  {{"content", JSONValue::string(std::string(tableTitle))}})}})})},
      {"initial_data_source",
       JSONValue::object(
           {{"properties", JSONValue::object({
                               {std::string(delivery::NotionBlockRenderer::titleProperty),
                                JSONValue::object({{"title", emptyObject()}})},
                               {std::string(delivery::NotionBlockRenderer::kloviIdProperty),
                                JSONValue::object({{"rich_text", emptyObject()}})},
                               {std::string(delivery::NotionBlockRenderer::dateProperty),
                                JSONValue::object({{"date", emptyObject()}})},
                           })}})},
  };
  auto answer = send(Method::post, "/v1/databases", body);
  if (!answer) return std::unexpected(answer.error());
  if (!isSuccess(answer->status)) return std::unexpected(Failure::unavailable);
  const auto object = parsedObject(answer->body);
  const JSONValue::Array* sources = object ? objectList(*object, "data_sources") : nullptr;
  // The emptiness check has to come before `front()`. The id returned is that of the data source,
  // not of the database around it, matching what the two lookups return.
  if (sources == nullptr || sources->empty()) return std::unexpected(Failure::unavailable);
  const std::optional<std::string> id = canonicalText(*sources->front().objectValue(), "id");
  if (!id) return std::unexpected(Failure::unavailable);
  return *id;
}

}  // namespace klovi::app
