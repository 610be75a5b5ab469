/*
 * Finds the Notion page to work with in a connected workspace: the template page if its id is
 * given and still readable, otherwise the topmost pages that search returns. discover drives this
 * through fetchPage and sharedRoots, which both send requests through send and convert raw objects
 * with page. send looks after the token, the single retry and the rate gate, and hands back other
 * HTTP statuses for its callers to judge. An absent page is kept apart from a failed request,
 * because only the first lets discover go on to the search.
 */
#include "klovi/app/notion/notion_workspace_setup.h"

#include <set>

#include "klovi/app/notion/notion_credential_ref.h"
#include "klovi/delivery/core/notion_id.h"
#include "klovi/json/json_members.h"
#include "klovi/json/parser.h"
#include "klovi/json/writer.h"
#include "klovi/platform/unicode.h"
#include "klovi/templates/template_limits.h"

namespace klovi::app {
namespace {

using json::JSONValue;
using Failure = NotionWorkspaceSetup::Failure;
using Method = delivery::NotionHTTPRequest::Method;

constexpr int kTitleLimit = 80;

using json::member;
using json::objectMember;
using json::stringMember;

// A missing key counts as false, the same as an explicit false.
bool isTrue(const JSONValue::Object& object, std::string_view key) {
  const JSONValue* value = member(object, key);
  return value != nullptr && value->boolValue() == true;
}

// Returns a copy, so the object does not depend on the parse result. Unreadable JSON and a root
// that is not an object both give nullopt.
std::optional<JSONValue::Object> parsedObject(const std::string& body) {
  auto parsed = json::parseValue(body);
  if (!parsed || parsed->objectValue() == nullptr) return std::nullopt;
  return *parsed->objectValue();
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// The "results" list of a listing when every entry is an object.
const JSONValue::Array* resultObjects(const JSONValue::Object& answer) {
  const JSONValue* results = member(answer, "results");
  const JSONValue::Array* list = results == nullptr ? nullptr : results->arrayValue();
  if (list == nullptr) return nullptr;
  // One entry of another kind rejects the whole list, which is why sharedRoots can dereference
  // objectValue unchecked. The returned pointer leads into answer, so answer must outlive it. An
  // empty list is valid and is not nullptr.
  for (const JSONValue& entry : *list) {
    if (entry.objectValue() == nullptr) return nullptr;
  }
  return list;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, NotionWorkspaceSetup::Failure failure) {
  switch (failure) {
    case Failure::notConnected:
      return out << "notConnected";
    case Failure::noPages:
      return out << "noPages";
    case Failure::rateLimited:
      return out << "rateLimited";
    case Failure::unavailable:
      return out << "unavailable";
  }
  return out << "unknown";
}

std::ostream& operator<<(std::ostream& out, const NotionWorkspaceSetup::Discovery& discovery) {
  out << (discovery.kind == NotionWorkspaceSetup::Discovery::Kind::page ? "page" : "choose") << "[";
  for (std::size_t i = 0; i < discovery.pages.size(); ++i) {
    out << (i == 0 ? "" : ", ") << discovery.pages[i];
  }
  return out << "]";
}

// The rate gate and clock are kept as plain pointers and must outlive this object, while the
// transport and credentials are shared.
NotionWorkspaceSetup::NotionWorkspaceSetup(std::string workspaceID,
                                           std::shared_ptr<delivery::NotionTransport> transport,
                                           std::shared_ptr<delivery::NotionCredentials> credentials,
                                           delivery::NotionRateGate& rateGate,
                                           platform::Clock& clock)
    : workspaceID_(std::move(workspaceID)),
      transport_(std::move(transport)),
      credentials_(std::move(credentials)),
      rateGate_(&rateGate),
      clock_(&clock) {}

std::optional<NotionWorkspaceSetup> NotionWorkspaceSetup::live(
    std::string_view workspaceID, const AppDeliveryConnectors::NotionServices& services,
    delivery::NotionRateGate& rateGate) {
  // The canonical id builds the credential reference, so different spellings of one id lead to the
  // same connection; the new object itself keeps the id as it was passed.
  const std::optional<std::string> canonical = delivery::NotionID::canonical(workspaceID);
  if (!canonical) return std::nullopt;
  auto connection = AppDeliveryConnectors::NotionConnection::live(
      std::string(NotionCredentialRef::prefix) + *canonical, services);
  if (!connection || !connection->transport || !connection->credentials) return std::nullopt;
  return NotionWorkspaceSetup(std::string(workspaceID), connection->transport,
                              connection->credentials, rateGate, services.clock);
}

// Makes at most two attempts, the second only after a 401 followed by a successful refresh. The
// body is written once and reused. Statuses other than 401 and 429 come back as an Answer, so a
// 404 or 500 is not a Failure at this level.
std::expected<NotionWorkspaceSetup::Answer, Failure> NotionWorkspaceSetup::send(
    Method method, std::string path, const std::optional<JSONValue::Object>& body) const {
  std::optional<std::string> written;
  if (body) {
    auto text = json::write(*body, json::WritePolicy::canonical());
    if (!text) return std::unexpected(Failure::unavailable);
    written = std::move(*text);
  }
  // Checked before the token is requested, so while the gate is held neither the credentials nor
  // the transport is used.
  if (rateGate_->remainingWait(clock_->now()) > 0) return std::unexpected(Failure::rateLimited);
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Asked for inside the loop so that the second attempt picks up the renewed token instead of
    // the rejected one.
    auto token = credentials_->accessToken();
    if (!token) return std::unexpected(Failure::notConnected);
    const delivery::NotionExchange exchange = transport_->send(
        delivery::NotionHTTPRequest(method, path, written, *token), requestDeadlineSeconds);
    if (exchange.kind != delivery::NotionExchange::Kind::response) {
      return std::unexpected(Failure::unavailable);
    }
    if (exchange.status == 401) {
      // A second 401, or a rejection report that returns false, ends here without a refresh.
      if (attempt > 0 || !credentials_->reportRejected(*token)) {
        return std::unexpected(Failure::notConnected);
      }
      auto renewed = credentials_->refreshIfNeeded();
      if (!renewed) {
        // Only an auth error that cannot be retried means the connection is lost. A retryable auth
        // error, or one of another class, becomes unavailable, so the user is not told to connect
        // again over a passing fault.
        const bool final = renewed.error().errorClass == delivery::DeliveryErrorClass::auth &&
                           !renewed.error().retryable;
        return std::unexpected(final ? Failure::notConnected : Failure::unavailable);
      }
      // The gate belongs to the caller and may have been held by other work during the refresh, so
      // it is checked again before the retry.
      if (rateGate_->remainingWait(clock_->now()) > 0) {
        return std::unexpected(Failure::rateLimited);
      }
      continue;
    }
    if (exchange.status == 429) {
      // One reading of the clock serves both the wait worked out from the headers and the start of
      // the hold. The hold also stops later calls that use the same gate.
      const auto now = clock_->now();
      rateGate_->hold(delivery::NotionRateGate::retryAfterSeconds(exchange.headers, now), now);
      return std::unexpected(Failure::rateLimited);
    }
    return Answer{exchange.status, exchange.body};
  }
  // The loop does not fall through to here, since the second attempt returns on each of its paths;
  // the return completes the function.
  return std::unexpected(Failure::notConnected);
}

// An empty optional means the page is gone (404 or in the trash), while an error means the
// question could not be answered.
std::expected<std::optional<NotionWorkspaceSetup::Page>, Failure> NotionWorkspaceSetup::fetchPage(
    std::string_view id) const {
  auto answer = send(Method::get, "/v1/pages/" + std::string(id));
  if (!answer) return std::unexpected(answer.error());
  if (answer->status == 404) return std::nullopt;
  if (!isSuccess(answer->status)) return std::unexpected(Failure::unavailable);
  const auto object = parsedObject(answer->body);
  if (!object) return std::unexpected(Failure::unavailable);
  // Must come before page, which also gives nullopt for a trashed page; without this test a
  // trashed template would be reported as unavailable instead of leading to the search.
  if (isTrashed(*object)) return std::nullopt;
  auto found = page(*object);
  if (!found) return std::unexpected(Failure::unavailable);
  return found;
}

// Reads the whole listing first, then keeps the pages whose parent was not itself returned. With A
// under the workspace, B under A, and C under an unlisted page X, the roots are A and C.
std::expected<std::vector<NotionWorkspaceSetup::Page>, Failure> NotionWorkspaceSetup::sharedRoots()
    const {
  struct Candidate {
    Page page;
    std::optional<std::string> parent;
  };
  std::vector<Candidate> candidates;
  std::optional<std::string> cursor;
  for (int search = 1;; ++search) {
    JSONValue::Object body{{"filter", JSONValue::object({{"property", JSONValue::string("object")},
                                                         {"value", JSONValue::string("page")}})},
                           {"page_size", JSONValue::integer(100)}};
    if (cursor) body.emplace("start_cursor", JSONValue::string(*cursor));
    auto answer = send(Method::post, "/v1/search", body);
    if (!answer) return std::unexpected(answer.error());
    if (!isSuccess(answer->status)) return std::unexpected(Failure::unavailable);
    const auto object = parsedObject(answer->body);
    const JSONValue::Array* results = object ? resultObjects(*object) : nullptr;
    if (results == nullptr) return std::unexpected(Failure::unavailable);
    for (const JSONValue& entry : *results) {
      const JSONValue::Object& result = *entry.objectValue();
      auto offered = page(result);
      const JSONValue::Object* parent = objectMember(result, "parent");
      const std::string* type = parent == nullptr ? nullptr : stringMember(*parent, "type");
      // An entry that page refuses, or one without a parent type, is skipped and does not fail the
      // search.
      if (!offered || type == nullptr) continue;
      // These have no parent page id to compare, so they stay as roots, even a page inside a block
      // of another listed page. Parent types matched by neither branch are left out.
      if (*type == "workspace" || *type == "block_id") {
        candidates.push_back({std::move(*offered), std::nullopt});
      } else if (*type == "page_id") {
        const std::string* parentID = stringMember(*parent, "page_id");
        // Put in canonical form to match the ids that page produces. A missing or malformed parent
        // id leaves the parent unset, so the page counts as a root.
        candidates.push_back({std::move(*offered), parentID == nullptr
                                                       ? std::nullopt
                                                       : delivery::NotionID::canonical(*parentID)});
      }
    }
    if (!isTrue(*object, "has_more")) break;
    const std::string* next = stringMember(*object, "next_cursor");
    // A listing that promises more must bring a new, non-empty cursor and stay within maxListings.
    // Otherwise the search fails as a whole, because a partial list could show a child as a root.
    // The cursor is compared only with the one before it; a longer cycle ends at maxListings.
    if (next == nullptr || next->empty() || (cursor && *next == *cursor) || search == maxListings) {
      return std::unexpected(Failure::unavailable);
    }
    cursor = *next;
  }
  // All ids are gathered before filtering because a child can be listed ahead of its parent.
  std::set<std::string> ids;
  for (const Candidate& candidate : candidates) ids.insert(candidate.page.id);
  std::vector<Page> roots;
  std::set<std::string> kept;
  for (Candidate& candidate : candidates) {
    if (candidate.parent && ids.contains(*candidate.parent)) continue;
    // A page listed twice is kept once, at its first place in the order.
    if (!kept.insert(candidate.page.id).second) continue;
    roots.push_back(std::move(candidate.page));
  }
  return roots;
}

std::expected<NotionWorkspaceSetup::Discovery, Failure> NotionWorkspaceSetup::discover(
    const std::optional<std::string>& templateID) const {
  if (templateID) {
    if (const auto canonical = delivery::NotionID::canonical(*templateID)) {
      // A failed fetch ends discovery, but a page that is gone, like an id with no canonical form,
      // falls through to the search.
      auto fetched = fetchPage(*canonical);
      if (!fetched) return std::unexpected(fetched.error());
      if (*fetched) return Discovery{Discovery::Kind::page, {std::move(**fetched)}};
    }
  }
  auto roots = sharedRoots();
  if (!roots) return std::unexpected(roots.error());
  if (roots->empty()) return std::unexpected(Failure::noPages);
  // A single root is taken without asking; two or more are handed over as a choice.
  if (roots->size() == 1) return Discovery{Discovery::Kind::page, std::move(*roots)};
  return Discovery{Discovery::Kind::choose, std::move(*roots)};
}

std::optional<NotionWorkspaceSetup::Page> NotionWorkspaceSetup::page(
    const JSONValue::Object& object) {
  const std::string* kind = stringMember(object, "object");
  const std::string* id = stringMember(object, "id");
  if (kind == nullptr || *kind != "page" || id == nullptr || isTrashed(object)) return std::nullopt;
  auto canonical = delivery::NotionID::canonical(*id);
  if (!canonical) return std::nullopt;
  std::string title;
  // Members come in key order here (the reader keeps no other); a page has
  // one title property, so the first found is the one.
  if (const JSONValue::Object* properties = objectMember(object, "properties")) {
    for (const auto& [name, value] : *properties) {
      const JSONValue::Object* property = value.objectValue();
      const std::string* type = property == nullptr ? nullptr : stringMember(*property, "type");
      if (type == nullptr || *type != "title") continue;
      const JSONValue* runs = member(*property, "title");
      if (runs != nullptr && runs->arrayValue() != nullptr) {
        // The title is joined from its runs, so "Meeting " and "notes" give "Meeting notes". Runs
        // without plain_text add nothing.
        for (const JSONValue& run : *runs->arrayValue()) {
          const JSONValue::Object* entry = run.objectValue();
          const std::string* plain =
              entry == nullptr ? nullptr : stringMember(*entry, "plain_text");
          if (plain != nullptr) title += *plain;
        }
      }
      break;
    }
  }
  // Trimming comes after displaySafe so that blanks left at either end of its result go too, and a
  // title of nothing but blanks ends up as "Untitled".
  title = std::string(platform::unicode::trimWhiteSpace(
      templates::TemplateLimits::displaySafe(title, kTitleLimit)));
  if (title.empty()) title = "Untitled";
  return Page{std::move(*canonical), std::move(title)};
}

bool NotionWorkspaceSetup::isTrashed(const JSONValue::Object& object) {
  return isTrue(object, "in_trash") || isTrue(object, "archived");
}

}  // namespace klovi::app
