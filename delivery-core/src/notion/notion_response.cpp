/*
 * Turns what Notion answers (status, headers and body) into values and errors that delivery code
 * can act on. The body readers start from jsonObject, which yields the top-level object or
 * nothing, and then check the members they need. Ids read directly here go through
 * NotionID::canonical before they are returned or compared, so spelling differences do not matter.
 * A body without the expected shape gives an empty optional, an empty map or false, never a
 * partial guess presented as a full answer. The failure method works from the status and uses the
 * body only to word the error and to tell one kind of 400 from another.
 */
#include "klovi/delivery/notion/notion_response.h"

#include <fmt/format.h>

#include "core/json_members.h"
#include "klovi/delivery/core/notion_id.h"
#include "klovi/delivery/notion/notion_rate_gate.h"
#include "klovi/delivery/notion/notion_transport.h"

namespace klovi::delivery {
namespace {

using internal::member;
using internal::stringMember;

// Shared by the two ways a size refusal arrives, a 413 and a 400 that namesALimit recognises, so
// both read the same to the user.
constexpr char kTooLong[] =
    "this note is too long for one Notion request; it is waiting in Klovi, unwritten (sending a "
    "long note in parts is #1430)";

// An empty optional does not equal true, so a missing member and a value without a boolean both
// count as false here.
bool isTrue(const JSONValue* value) { return value != nullptr && value->boolValue() == true; }

// Changes only the bytes A to Z and ignores the locale, so the bytes of multi-byte UTF-8
// characters pass through untouched.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerAscii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = lowerAscii(c);
  return lowered;
}

}  // namespace

// The object is copied out because the parsed value dies with this call. Valid JSON that is not an
// object, such as an array or a number, counts as no answer, just like an empty body.
std::optional<JSONValue::Object> NotionResponse::jsonObject(std::string_view body) {
  if (body.empty()) return std::nullopt;
  auto parsed = json::parseValue(body);
  if (!parsed || parsed->objectValue() == nullptr) return std::nullopt;
  return *parsed->objectValue();
}

// Callers test with this before they dereference boolValue(), which would be undefined on an empty
// optional.
bool NotionResponse::isJSONBoolean(const JSONValue* value) {
  return value != nullptr && value->kind() == JSONValue::Kind::boolean;
}

// The code ends up inside messages shown to the user, so only a short token of lowercase letters
// and underscores is accepted. One other character rejects the whole code instead of being cut
// out: rate_limited passes, while rate-limited gives nothing.
std::optional<std::string> NotionResponse::errorCode(std::string_view body) {
  const auto object = jsonObject(body);
  if (!object) return std::nullopt;
  const std::string* code = stringMember(*object, "code");
  if (code == nullptr || code->empty() || code->size() > 64) return std::nullopt;
  for (char c : *code) {
    if (!((c >= 'a' && c <= 'z') || c == '_')) return std::nullopt;
  }
  return *code;
}

// Separates a 400 caused by size from other invalid requests. The code must be validation_error
// and the message must hold one of three phrases. The first two are matched exactly, with the sign
// either as one character or as two; only the last ignores ASCII case.
bool NotionResponse::namesALimit(std::string_view body) {
  const auto object = jsonObject(body);
  if (!object) return false;
  const std::string* code = stringMember(*object, "code");
  const std::string* message = stringMember(*object, "message");
  if (code == nullptr || *code != "validation_error" || message == nullptr) return false;
  return message->find("should be \u2264") != std::string::npos ||
         message->find("should be <=") != std::string::npos ||
         lowerAscii(*message).find("body too large") != std::string::npos;
}

// Header names are compared without regard to ASCII case. If a name occurs more than once, the
// first in the iteration order of the headers wins.
std::optional<std::string> NotionResponse::header(std::string_view name,
                                                  const NotionHeaders& headers) {
  const std::string wanted = lowerAscii(name);
  for (const auto& [key, value] : headers) {
    if (lowerAscii(key) == wanted) return value;
  }
  return std::nullopt;
}

std::optional<std::string> NotionResponse::objectId(std::string_view body) {
  const auto object = jsonObject(body);
  if (!object) return std::nullopt;
  const std::string* id = stringMember(*object, "id");
  return id == nullptr ? std::nullopt : NotionID::canonical(*id);
}

// The id sits one level down, inside additional_data. A missing or non-object additional_data and
// an id that has no canonical form all give nothing.
std::optional<std::string> NotionResponse::committedResourceId(std::string_view body) {
  const auto object = jsonObject(body);
  if (!object) return std::nullopt;
  const JSONValue* extra = member(*object, "additional_data");
  if (extra == nullptr || extra->objectValue() == nullptr) return std::nullopt;
  const std::string* id = stringMember(*extra->objectValue(), "committed_resource_id");
  return id == nullptr ? std::nullopt : NotionID::canonical(*id);
}

// Returns the ids of live results in their listed order. One element that is not an object or has
// no usable id voids the whole answer, because a silently shortened list could pass for a complete
// one.
std::optional<std::vector<std::string>> NotionResponse::resultIds(const JSONValue::Object& answer) {
  const JSONValue* results = member(answer, "results");
  if (results == nullptr || results->arrayValue() == nullptr) return std::nullopt;
  std::vector<std::string> ids;
  for (const JSONValue& element : *results->arrayValue()) {
    const JSONValue::Object* object = element.objectValue();
    if (object == nullptr) return std::nullopt;
    const std::string* id = stringMember(*object, "id");
    std::optional<std::string> canonical = id == nullptr ? std::nullopt : NotionID::canonical(*id);
    if (!canonical) return std::nullopt;
    // Trashed entries are dropped only after their id was checked, so a malformed entry voids the
    // answer even if it is in the trash.
    if (isTrue(member(*object, "in_trash")) || isTrue(member(*object, "archived"))) continue;
    ids.push_back(std::move(*canonical));
  }
  const JSONValue* hasMore = member(answer, "has_more");
  // A missing or null has_more is accepted and read as no further results. Any other non-boolean
  // voids the answer.
  if (hasMore == nullptr || hasMore->isNull()) return ids;
  if (!isJSONBoolean(hasMore)) return std::nullopt;
  // A page that claims more results yet holds fewer than two cannot be
  // trusted to have listed what matters.
  if (*hasMore->boolValue() && ids.size() < 2) return std::nullopt;
  return ids;
}

// Stricter than resultIds alone: here has_more must be present and boolean, so the leniency for a
// missing or null value does not apply to searches.
std::optional<std::vector<std::string>> NotionResponse::searchIds(std::string_view body) {
  const auto object = jsonObject(body);
  if (!object || !isJSONBoolean(member(*object, "has_more"))) return std::nullopt;
  return resultIds(*object);
}

// Tells where a page lives, or that it is in the trash. Nothing is returned unless the body is a
// page object whose id matches the requested one in canonical form, so an answer about another
// page cannot be mistaken for this one.
std::optional<NotionResponse::PageParent> NotionResponse::pageParent(std::string_view body,
                                                                     std::string_view pageId) {
  const auto object = jsonObject(body);
  if (!object) return std::nullopt;
  const std::string* kind = stringMember(*object, "object");
  if (kind == nullptr || *kind != "page") return std::nullopt;
  const std::string* id = stringMember(*object, "id");
  const auto answered = id == nullptr ? std::nullopt : NotionID::canonical(*id);
  const auto asked = NotionID::canonical(pageId);
  if (!answered || !asked || *answered != *asked) return std::nullopt;
  const JSONValue* parent = member(*object, "parent");
  const JSONValue::Object* parentObject = parent == nullptr ? nullptr : parent->objectValue();
  const std::string* parentType =
      parentObject == nullptr ? nullptr : stringMember(*parentObject, "type");
  // The parent type is required before the trash flags are read, so even a trashed page without
  // one gives nothing.
  if (parentType == nullptr) return std::nullopt;

  const JSONValue* inTrash = member(*object, "in_trash");
  const JSONValue* archived = member(*object, "archived");
  if (inTrash == nullptr && archived == nullptr) return std::nullopt;
  // At least one of the two flags must be present, and in_trash is read first. If it is false,
  // archived still counts: in_trash false with archived true gives trashed. If in_trash is true,
  // archived is not looked at, so its type does not matter then.
  const JSONValue* first = inTrash != nullptr ? inTrash : archived;
  if (!isJSONBoolean(first)) return std::nullopt;
  if (*first->boolValue()) return PageParent{PageParent::Kind::trashed, {}};
  if (inTrash != nullptr && archived != nullptr) {
    if (!isJSONBoolean(archived)) return std::nullopt;
    if (*archived->boolValue()) return PageParent{PageParent::Kind::trashed, {}};
  }
  // Any other parent type is a definite answer and carries no id. A data source parent without a
  // usable id is instead treated as unreadable.
  if (*parentType != "data_source_id") return PageParent{PageParent::Kind::otherParent, {}};
  const std::string* source = stringMember(*parentObject, "data_source_id");
  auto canonical = source == nullptr ? std::nullopt : NotionID::canonical(*source);
  if (!canonical) return std::nullopt;
  return PageParent{PageParent::Kind::dataSource, std::move(*canonical)};
}

// Maps an unsuccessful status to an error class, a message and a final flag that is true where
// another try is expected to help. It also changes state: for 429 and 529 it puts a hold on the
// shared gate.
DeliveryError NotionResponse::failure(int status, const NotionHeaders& headers,
                                      std::string_view body,
                                      const std::function<bool()>& unauthorizedRetryable,
                                      NotionRateGate& gate,
                                      std::chrono::system_clock::time_point now) {
  const std::optional<std::string> code = errorCode(body);
  // Empty when the body has no acceptable code, so the messages below read correctly with or
  // without it.
  const std::string suffix = code ? " (" + *code + ")" : "";
  using Class = DeliveryErrorClass;
  switch (status) {
    case 400:
      if (namesALimit(body)) return DeliveryError(Class::other, kTooLong, false);
      return DeliveryError(Class::config,
                           "Notion refused the request as invalid" + suffix +
                               "; choose the Notion destination again",
                           false);
    case 401:
      // The callback is asked only for a 401. Its answer decides between a retry with renewed
      // access and a final error that asks the user to reconnect.
      if (unauthorizedRetryable()) {
        return DeliveryError(
            Class::auth,
            "Notion did not accept Klovi's access" + suffix + "; it is renewed before the next try",
            true);
      }
      return DeliveryError(
          Class::auth, "Notion no longer accepts Klovi's access" + suffix + "; reconnect Notion",
          false);
    case 403:
      return DeliveryError(Class::permission,
                           "Notion refused access to the page or table" + suffix +
                               "; share it with Klovi again or reconnect Notion",
                           false);
    case 404:
      return DeliveryError(Class::config,
                           "Notion cannot find the page or table" + suffix +
                               "; it was deleted or is no longer shared with Klovi \u2014 choose "
                               "the Notion destination again",
                           false);
    case 408:
      return DeliveryError(
          Class::network,
          "the request to Notion timed out on the way (HTTP 408)" + suffix + "; trying again",
          true);
    case 409:
      return DeliveryError(Class::conflict,
                           "Notion reported a conflicting change" + suffix + "; trying again",
                           true);
    case 413:
      return DeliveryError(Class::other, kTooLong, false);
    case 425:
      return DeliveryError(
          Class::network,
          "Notion did not process the request yet (HTTP 425)" + suffix + "; trying again", true);
    case 429:
    // Both statuses take their wait from the headers. The hold is placed on the gate before the
    // error is returned, with the same wait and the same now, so the message and the gate agree on
    // the delay.
    case 529: {
      const double wait = NotionRateGate::retryAfterSeconds(headers, now);
      gate.hold(wait, now);
      return DeliveryError(
          Class::network,
          fmt::format("Notion asked Klovi to slow down (HTTP {}){}; next try after "
                      "{} s",
                      status, suffix, DeadlineEnforcedNotionTransport::formatted(wait)),
          true);
    }
    default:
      break;
  }
  // Reached only by statuses without a case above, so 529 has already been handled with its hold.
  // The remaining 5xx answers are retried without one.
  if (status >= 500 && status <= 599) {
    return DeliveryError(Class::network,
                         fmt::format("Notion answered HTTP {}{}; trying again", status, suffix),
                         true);
  }
  return DeliveryError(Class::other, fmt::format("Notion answered HTTP {}{}", status, suffix),
                       false);
}

// Reads one page of a block listing. A single block that NotionBlockReading cannot read voids the
// page, since leaving it out would hide a child from the caller; trashed blocks are left out on
// purpose.
std::optional<NotionResponse::ChildBlocks> NotionResponse::childBlocks(std::string_view body) {
  const auto object = jsonObject(body);
  if (!object) return std::nullopt;
  const JSONValue* results = member(*object, "results");
  const JSONValue* hasMore = member(*object, "has_more");
  if (results == nullptr || results->arrayValue() == nullptr || !isJSONBoolean(hasMore)) {
    return std::nullopt;
  }
  ChildBlocks listing;
  listing.hasMore = *hasMore->boolValue();
  // The cursor is stored independently of hasMore and stays at its default when the body has no
  // such string.
  if (const std::string* cursor = stringMember(*object, "next_cursor"))
    listing.nextCursor = *cursor;
  for (const JSONValue& element : *results->arrayValue()) {
    std::optional<NotionListedBlock> block = NotionBlockReading::listed(element);
    if (!block) return std::nullopt;
    if (!block->trashed) listing.blocks.push_back(std::move(*block));
  }
  return listing;
}

// More lenient than childBlocks: unreadable elements are skipped and trashed blocks are kept with
// their flag. An unreadable body gives an empty map, which looks the same as an answer without
// results.
std::map<std::string, NotionListedBlock> NotionResponse::answeredBlocks(std::string_view body) {
  std::map<std::string, NotionListedBlock> blocks;
  const auto object = jsonObject(body);
  const JSONValue* results = object ? member(*object, "results") : nullptr;
  if (results == nullptr || results->arrayValue() == nullptr) return blocks;
  for (const JSONValue& element : *results->arrayValue()) {
    if (std::optional<NotionListedBlock> block = NotionBlockReading::listed(element)) {
      // The id is copied before the block is moved, so the key does not depend on a moved-from
      // object. If an id occurs twice, the later block replaces the earlier one.
      std::string id = block->id;
      blocks.insert_or_assign(std::move(id), std::move(*block));
    }
  }
  return blocks;
}

// True only for a block object whose canonical id equals the requested one. An id without a
// canonical form on either side fails the comparison.
bool NotionResponse::confirmsDeletion(std::string_view body, std::string_view id) {
  const auto object = jsonObject(body);
  if (!object) return false;
  const std::string* kind = stringMember(*object, "object");
  const std::string* answered = stringMember(*object, "id");
  if (kind == nullptr || *kind != "block" || answered == nullptr) return false;
  const std::optional<std::string> canonical = NotionID::canonical(*answered);
  if (!canonical || canonical != NotionID::canonical(id)) return false;
  const JSONValue* inTrash = member(*object, "in_trash");
  // A missing in_trash is accepted as confirmation, but a present one must be the boolean true;
  // false, null or a string does not confirm.
  return inTrash == nullptr || (isJSONBoolean(inTrash) && *inTrash->boolValue());
}

}  // namespace klovi::delivery
