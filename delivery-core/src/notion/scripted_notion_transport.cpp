/*
 * Answers Notion requests from pages and blocks held in memory, and lets a script decide how
 * writes end. send notes the request, turns its path into a route and checks the body; what fails
 * there gets a 400 and uses up no step. Reads then go straight to apply, while a write first takes
 * the next step, which may let apply run, refuse the write, or time out with or without the change
 * made. pages_ holds the pages and contents_ their top-level blocks; a page must be seeded or
 * created before it can be read or appended to.
 */
#include "klovi/delivery/notion/scripted_notion_transport.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/json_members.h"
#include "klovi/delivery/core/notion_id.h"
#include "klovi/delivery/notion/notion_block_renderer.h"
#include "klovi/delivery/notion/notion_response.h"
#include "klovi/json/writer.h"

namespace klovi::delivery {

using Block = ScriptedNotionTransport::Block;

struct ScriptedNotionTransport::Route {
  enum class Kind { listChildren, readPage, search, createPage, append, deleteBlock, unknown };
  Kind kind = Kind::unknown;
  std::string id;  // canonical, or empty when the path's id is no Notion id
  // A listing's "start_cursor" and "page_size" query values, decoded.
  std::optional<std::string> cursor;
  std::optional<std::string> pageSize;
  // The kinds that use up a step of the script. A search is a POST but changes nothing, so it is
  // not among them.
  bool isWrite() const {
    return kind == Kind::createPage || kind == Kind::append || kind == Kind::deleteBlock;
  }
};

namespace {

using internal::member;
using internal::objectMember;
using internal::stringMember;

using Route = ScriptedNotionTransport::Route;
using Method = NotionHTTPRequest::Method;
// Bounds a list of children in a request, and is both the default and the largest page size of a
// listing.
constexpr std::size_t kMaxChildren = 100;
constexpr int kMaxDepth = 3;

// Empty pieces are dropped, so leading, trailing and doubled slashes do not matter: "/v1//pages/"
// gives "v1" and "pages". The views point into the caller's path.
std::vector<std::string_view> pieces(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view piece = path.substr(0, slash);
    if (!piece.empty()) out.push_back(piece);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

NotionExchange answer(int status, const JSONValue::Object& body) {
  auto text = json::write(body, json::WritePolicy::canonical());
  if (!text) {
    // Written out by hand, because building this body through the same writer could fail again.
    return NotionExchange::response(
        status, {},
        R"({"code":"internal_server_error","message":"scripted Notion: answer did not serialize","object":"error","status":500})");
  }
  return NotionExchange::response(status, {}, std::move(*text));
}

NotionExchange errorAnswer(int status, std::optional<std::string> code = std::nullopt) {
  JSONValue::Object body{{"object", JSONValue::string("error")},
                         {"status", JSONValue::integer(status)},
                         {"message", JSONValue::string("scripted Notion")}};
  if (code) body.emplace("code", JSONValue::string(*code));
  return answer(status, body);
}

NotionExchange invalid() { return errorAnswer(400, "validation_error"); }
NotionExchange missing() { return errorAnswer(404, "object_not_found"); }

NotionExchange listAnswer(JSONValue::Array results) {
  return answer(200, {{"object", JSONValue::string("list")},
                      {"results", JSONValue::array(std::move(results))},
                      {"has_more", JSONValue::boolean(false)}});
}

bool validBlock(const JSONValue& value, int depth);

// `least` is 0 for a new page, which may be given an empty list, and 1 for an append and for
// nested children, where an empty list is refused. `depth` is the level of the children
// themselves, not of their parent.
bool validChildren(const JSONValue& value, int depth, std::size_t least) {
  const JSONValue::Array* list = value.arrayValue();
  if (list == nullptr || list->size() < least || list->size() > kMaxChildren) return false;
  return std::all_of(list->begin(), list->end(),
                     [&](const JSONValue& child) { return validBlock(child, depth); });
}

// A block the renderer could have written, nested at most three deep.
bool validBlock(const JSONValue& value, int depth) {
  const Block* block = value.objectValue();
  if (depth > kMaxDepth || block == nullptr) return false;
  const std::string* type = stringMember(*block, "type");
  if (type == nullptr || !NotionBlockRenderer::writtenBlockTypes().contains(*type)) return false;
  const Block* payload = objectMember(*block, *type);
  if (payload == nullptr) return false;
  const JSONValue* children = member(*payload, "children");
  // The blocks of a request start at depth 1, so one at depth 3 may not have a "children" member
  // at all: its children would be at depth 4, and an empty list fails the least count of 1.
  return children == nullptr || validChildren(*children, depth + 1, 1);
}

// Gives a value only for a filter on "Klovi ID" with a non-empty "equals". validBody refuses a
// search without one, which is what lets search dereference the result unchecked.
std::optional<std::string> searchedKloviId(const Block& body) {
  const Block* filter = objectMember(body, "filter");
  if (filter == nullptr) return std::nullopt;
  const std::string* property = stringMember(*filter, "property");
  const Block* richText = objectMember(*filter, "rich_text");
  const std::string* equals = richText == nullptr ? nullptr : stringMember(*richText, "equals");
  if (property == nullptr || *property != "Klovi ID" || equals == nullptr || equals->empty()) {
    return std::nullopt;
  }
  return *equals;
}

std::optional<std::string> createdKloviId(const Block& body) {
  const Block* properties = objectMember(body, "properties");
  const Block* property = properties == nullptr ? nullptr : objectMember(*properties, "Klovi ID");
  const JSONValue* runs = property == nullptr ? nullptr : member(*property, "rich_text");
  if (runs == nullptr || runs->arrayValue() == nullptr) return std::nullopt;
  std::string joined;
  // The ID may be spread over several text runs, so "abc" and "def" give "abcdef". One run without
  // text content spoils the whole, since a joined ID with a gap would match the wrong search.
  for (const JSONValue& run : *runs->arrayValue()) {
    const Block* object = run.objectValue();
    const Block* text = object == nullptr ? nullptr : objectMember(*object, "text");
    const std::string* content = text == nullptr ? nullptr : stringMember(*text, "content");
    if (content == nullptr) return std::nullopt;
    joined += *content;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

bool validPosition(const JSONValue& value) {
  const Block* position = value.objectValue();
  const std::string* type = position == nullptr ? nullptr : stringMember(*position, "type");
  if (type == nullptr) return false;
  // The size checks refuse unexpected members beside the known ones. For "after_block" only the
  // form of the ID is judged here; whether the page holds such a block is found out in
  // appendChildren.
  if (*type == "start" || *type == "end") return position->size() == 1;
  if (*type != "after_block" || position->size() != 2) return false;
  const Block* after = objectMember(*position, "after_block");
  const std::string* id = after == nullptr ? nullptr : stringMember(*after, "id");
  return after != nullptr && after->size() == 1 && id != nullptr && NotionID::canonical(*id);
}

// The handlers dereference members without looking again, so whatever search, createPage and
// appendChildren rely on must be checked here first.
bool validBody(const Route& route, const Block& body) {
  switch (route.kind) {
    case Route::Kind::search:
      return searchedKloviId(body).has_value();
    case Route::Kind::createPage: {
      const JSONValue* children = member(body, "children");
      return createdKloviId(body) && (children == nullptr || validChildren(*children, 1, 0));
    }
    case Route::Kind::append: {
      const JSONValue* children = member(body, "children");
      const JSONValue* position = member(body, "position");
      // The place of an append is read from "position" alone; a body with a top-level "after" is
      // refused, so that it is not silently taken as an append at the end.
      return children != nullptr && validChildren(*children, 1, 1) && !member(body, "after") &&
             (position == nullptr || validPosition(*position));
    }
    default:
      return true;
  }
}

// A percent-encoded query value; none when an escape is cut short.
std::optional<std::string> decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i] == '+' ? ' ' : text[i]);
      continue;
    }
    // An escape needs two more characters: in "a%2" the sign is at 1 and the size is 3, so it is
    // cut short, while in "%2D" it is at 0 and both digits are there.
    if (i + 2 >= text.size()) return std::nullopt;
    const auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int high = hex(text[i + 1]);
    const int low = hex(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "%2D" high is 2 and low is 13, so 2 * 16 + 13 = 45, the character "-".
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

// The kind stays unknown until a path is recognised, so each early return below makes send answer
// 400.
Route routeOf(const NotionHTTPRequest& request) {
  std::string_view path = request.path;
  std::string_view query;
  if (const std::size_t mark = path.find('?'); mark != std::string_view::npos) {
    query = path.substr(mark + 1);
    path = path.substr(0, mark);
  }
  const std::vector<std::string_view> p = pieces(path);
  Route route;
  // Only the two listing keys are known; any other key, or a value that does not decode, leaves
  // the route unknown. A key given twice keeps its last value, and a key without "=" has an empty
  // one, which listChildren refuses as a page size.
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    const std::string_view key = pair.substr(0, eq);
    const std::optional<std::string> value =
        decoded(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!value) return route;
    if (key == "start_cursor") {
      route.cursor = *value;
    } else if (key == "page_size") {
      route.pageSize = *value;
    } else {
      return route;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  auto withId = [&](Route::Kind kind, std::string_view id) {
    route.kind = kind;
    // A malformed ID still gives a known route, only with an empty id. The lookups match nothing
    // on an empty id, so the caller gets a 404 rather than the 400 of an unknown path.
    route.id = NotionID::canonical(id).value_or("");
    return route;
  };
  if (p.empty() || p[0] != "v1") return route;
  // Only a block listing takes a query.
  const bool queried = request.path.find('?') != std::string::npos;
  // A bare "?" counts as a query too, though the loop above found nothing in it.
  if (queried &&
      !(request.method == Method::get && p.size() == 4 && p[1] == "blocks" && p[3] == "children")) {
    return route;
  }
  switch (request.method) {
    case Method::get:
      if (p.size() == 4 && p[1] == "blocks" && p[3] == "children") {
        return withId(Route::Kind::listChildren, p[2]);
      }
      if (p.size() == 3 && p[1] == "pages") return withId(Route::Kind::readPage, p[2]);
      break;
    case Method::post:
      if (p.size() == 4 && p[1] == "data_sources" && p[3] == "query") {
        route.kind = Route::Kind::search;
      } else if (p.size() == 2 && p[1] == "pages") {
        route.kind = Route::Kind::createPage;
      }
      break;
    case Method::patch:
      if (p.size() == 4 && p[1] == "blocks" && p[3] == "children") {
        return withId(Route::Kind::append, p[2]);
      }
      break;
    case Method::del:
      if (p.size() == 3 && p[1] == "blocks") return withId(Route::Kind::deleteBlock, p[2]);
      break;
  }
  return route;
}

// Fills in what a request may leave out. A run with just the text content "Hi" comes back with
// plain_text "Hi", a null href and link, the color "default" and the five flags false. A
// plain_text or href that was given is kept, and a value that is no object is returned unchanged.
JSONValue runView(const JSONValue& run) {
  const Block* given = run.objectValue();
  if (given == nullptr) return run;
  Block view = *given;
  const Block* annotations = objectMember(*given, "annotations");
  Block shown;
  const std::string* color = annotations == nullptr ? nullptr : stringMember(*annotations, "color");
  shown.emplace("color", JSONValue::string(color != nullptr ? *color : "default"));
  for (const char* flag : {"bold", "italic", "strikethrough", "underline", "code"}) {
    const JSONValue* value = annotations == nullptr ? nullptr : member(*annotations, flag);
    const std::optional<bool> set = value == nullptr ? std::nullopt : value->boolValue();
    shown.emplace(flag, JSONValue::boolean(set.value_or(false)));
  }
  view["annotations"] = JSONValue::object(std::move(shown));
  if (const Block* text = objectMember(*given, "text")) {
    Block textView = *text;
    if (!textView.contains("link")) textView.emplace("link", JSONValue::null());
    if (!view.contains("plain_text")) {
      const std::string* content = stringMember(*text, "content");
      view.emplace("plain_text", JSONValue::string(content != nullptr ? *content : ""));
    }
    if (!view.contains("href")) {
      const Block* link = objectMember(*text, "link");
      const std::string* url = link == nullptr ? nullptr : stringMember(*link, "url");
      view.emplace("href", url != nullptr ? JSONValue::string(*url) : JSONValue::null());
    }
    view["text"] = JSONValue::object(std::move(textView));
  }
  return JSONValue::object(std::move(view));
}

// A stored block as Notion lists it.
JSONValue blockView(const std::string& id, const Block& stored, bool inTrash = false) {
  // Works on a copy, so the stored block keeps its nested children and the shape it was written
  // in. has_children starts as false for a block whose type or payload is absent and is set again
  // below when there is a payload.
  Block view = stored;
  view["object"] = JSONValue::string("block");
  view["id"] = JSONValue::string(id);
  view["in_trash"] = JSONValue::boolean(inTrash);
  view["has_children"] = JSONValue::boolean(false);
  const std::string* type = stringMember(stored, "type");
  const Block* payload = type == nullptr ? nullptr : objectMember(stored, *type);
  if (payload != nullptr) {
    Block shown = *payload;
    const JSONValue* children = member(*payload, "children");
    const bool hasChildren = children != nullptr && children->arrayValue() != nullptr &&
                             !children->arrayValue()->empty();
    view["has_children"] = JSONValue::boolean(hasChildren);
    // A listing does not nest: the children are taken out, and has_children is what tells that
    // there are some. It is worked out from the stored payload before this.
    shown.erase("children");
    if (const JSONValue* runs = member(*payload, "rich_text"); runs && runs->arrayValue()) {
      JSONValue::Array viewed;
      for (const JSONValue& run : *runs->arrayValue()) viewed.push_back(runView(run));
      shown["rich_text"] = JSONValue::array(std::move(viewed));
    }
    if (!shown.contains("color")) shown.emplace("color", JSONValue::string("default"));
    // type is not null here, because a payload was found under it.
    if (type->starts_with("heading_") && !shown.contains("is_toggleable")) {
      shown.emplace("is_toggleable", JSONValue::boolean(false));
    }
    view[*type] = JSONValue::object(std::move(shown));
  }
  return JSONValue::object(std::move(view));
}

}  // namespace

std::optional<ScriptedNotionTransport::Step> ScriptedNotionTransport::parseStep(
    std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  static constexpr std::pair<std::string_view, Step> kSteps[] = {
      {"ok", Step::ok},
      {"timeout", Step::timeout},
      {"timeout-applied", Step::timeoutApplied},
      {"unauthorized", Step::unauthorized},
      {"forbidden", Step::forbidden},
      {"not-found", Step::notFound},
      {"too-large", Step::tooLarge}};
  // The names are matched exactly and in lower case once spaces and tabs around them are gone; an
  // empty or unknown word gives none.
  for (const auto& [name, step] : kSteps) {
    if (name == text) return step;
  }
  return std::nullopt;
}

ScriptedNotionTransport::ScriptedNotionTransport(std::vector<Step> script)
    : script_(std::move(script)) {}

// The deadline is ignored, since the answer is ready at once. The request is noted before it is
// judged, so refused ones are in requests_ as well.
NotionExchange ScriptedNotionTransport::send(const NotionHTTPRequest& request, double) {
  requests_.push_back(std::string(NotionHTTPRequest::rawValue(request.method)) + " " +
                      request.path);
  const Route route = routeOf(request);
  if (route.kind == Route::Kind::unknown) return errorAnswer(400, "invalid_request_url");

  Block body;
  const bool needsBody = route.kind == Route::Kind::search ||
                         route.kind == Route::Kind::createPage || route.kind == Route::Kind::append;
  // A search, a create and an append cannot do without a body. The other kinds may come without
  // one, but a body they do bring must still parse as a JSON object.
  if (request.body || needsBody) {
    std::optional<JSONValue::Object> parsed =
        request.body ? NotionResponse::jsonObject(*request.body) : std::nullopt;
    if (!parsed || !validBody(route, *parsed)) return invalid();
    body = std::move(*parsed);
  }
  if (route.isWrite()) return write(route, body);
  return apply(route, body);
}

NotionExchange ScriptedNotionTransport::write(const Route& route, const Block& body) {
  if (script_.empty()) {
    return NotionExchange::notSent(
        DeliveryError(DeliveryErrorClass::other, "scripted Notion: no write was scripted", false));
  }
  // The last step repeats once the script has run out: with ok and timeout, the first write
  // succeeds and each later one times out. The empty check above also keeps size() - 1 from
  // wrapping.
  const Step step = script_[std::min(cursor_, script_.size() - 1)];
  ++cursor_;
  switch (step) {
    case Step::ok:
      return apply(route, body);
    case Step::timeout:
      return NotionExchange::notSent(DeliveryError(
          DeliveryErrorClass::timeout, "scripted Notion: cancelled before the last byte", true));
    // The change is made but the caller is told only that it may have been, the case where a blind
    // retry would write twice. If apply refuses, nothing landed, and the refusal is returned as it
    // is.
    case Step::timeoutApplied: {
      NotionExchange applied = apply(route, body);
      if (applied.status < 200 || applied.status > 299) return applied;
      return NotionExchange::maybeSent(DeliveryError(
          DeliveryErrorClass::timeout, "scripted Notion: no answer after the last byte", true));
    }
    case Step::unauthorized:
      return errorAnswer(401, "unauthorized");
    case Step::forbidden:
      return errorAnswer(403, "restricted_resource");
    case Step::notFound:
      return missing();
    case Step::tooLarge:
      return errorAnswer(413);
  }
  return missing();
}

NotionExchange ScriptedNotionTransport::apply(const Route& route, const Block& body) {
  switch (route.kind) {
    case Route::Kind::search:
      return search(body);
    case Route::Kind::createPage:
      return createPage(body);
    case Route::Kind::append:
      return appendChildren(route.id, body);
    case Route::Kind::readPage:
      return readPage(route.id);
    case Route::Kind::listChildren:
      return listChildren(route);
    case Route::Kind::deleteBlock:
      return deleteBlock(route.id);
    case Route::Kind::unknown:
      break;
  }
  return errorAnswer(400, "invalid_request_url");
}

// The prefix and twelve padded digits make a dashed ID, the first page being
// a0000000-0000-4000-8000-000000000001. Pages, appended blocks and blocks seeded or created with a
// page each have their own prefix and counter, so equal counts do not clash.
std::string ScriptedNotionTransport::nextId(const char* prefix, int& counter) {
  ++counter;
  return fmt::format("{}{:012d}", prefix, counter);
}

// The empty id of a malformed path matches no page, and of pages with the same ID the first is
// found. The pointer leads into pages_, so adding a page may leave it dangling.
ScriptedNotionTransport::StoredPage* ScriptedNotionTransport::page(const std::string& pageId) {
  for (StoredPage& stored : pages_) {
    if (!pageId.empty() && stored.pageId == pageId) return &stored;
  }
  return nullptr;
}

const ScriptedNotionTransport::StoredPage* ScriptedNotionTransport::page(
    const std::string& pageId) const {
  // The cast only reuses the lookup above, which changes nothing.
  return const_cast<ScriptedNotionTransport*>(this)->page(pageId);
}

NotionExchange ScriptedNotionTransport::search(const Block& body) const {
  const std::string wanted = *searchedKloviId(body);
  JSONValue::Array results;
  // Pages in the trash and pages without a Klovi ID are not found, while several pages with the
  // same ID are all listed. The data source named in the path plays no part in the match.
  for (const StoredPage& stored : pages_) {
    if (stored.kloviId == wanted && !stored.inTrash) {
      results.push_back(JSONValue::object(
          {{"object", JSONValue::string("page")}, {"id", JSONValue::string(stored.pageId)}}));
    }
  }
  return listAnswer(std::move(results));
}

NotionExchange ScriptedNotionTransport::createPage(const Block& body) {
  StoredPage created;
  created.pageId = nextId("a0000000-0000-4000-8000-", pageCounter_);
  created.kloviId = createdKloviId(body);
  if (const Block* parent = objectMember(body, "parent")) {
    if (const std::string* source = stringMember(*parent, "data_source_id")) {
      // A source ID that is not well formed is stored as none, and readPage then shows the
      // workspace as the parent.
      created.dataSourceId = NotionID::canonical(*source);
    }
  }
  std::vector<std::pair<std::string, Block>> children;
  if (const JSONValue* given = member(body, "children")) {
    for (const JSONValue& child : *given->arrayValue()) {
      children.emplace_back(nextId("c0000000-0000-4000-8000-", contentCounter_),
                            *child.objectValue());
    }
  }
  // An entry is made even for a page without children. These blocks are not added to the page's
  // blockIds, which takes only what appendChildren adds.
  contents_[created.pageId] = std::move(children);
  pages_.push_back(created);
  return answer(200,
                {{"object", JSONValue::string("page")}, {"id", JSONValue::string(created.pageId)}});
}

NotionExchange ScriptedNotionTransport::appendChildren(const std::string& pageId,
                                                       const Block& body) {
  // Only page IDs are looked up, so appending to a block gets a 404 although the path speaks of
  // blocks. A page in the trash is a 400 instead.
  StoredPage* stored = page(pageId);
  if (stored == nullptr) return missing();
  if (stored->inTrash) return invalid();
  auto& list = contents_[pageId];
  // The end is the default and also serves the type "end", which needs no branch below.
  std::size_t index = list.size();
  if (const JSONValue* position = member(body, "position")) {
    const Block& place = *position->objectValue();
    const std::string& type = *stringMember(place, "type");
    if (type == "start") {
      index = 0;
    } else if (type == "after_block") {
      const std::string after =
          *NotionID::canonical(*stringMember(*objectMember(place, "after_block"), "id"));
      const auto found = std::find_if(list.begin(), list.end(),
                                      [&](const auto& entry) { return entry.first == after; });
      if (found == list.end()) return invalid();
      // In a list of A, B, C, "after_block" with B gives index 2, so D and E end up as A, B, D, E,
      // C. An unknown block has already returned by then, before an ID is used up or a block is
      // stored.
      index = static_cast<std::size_t>(found - list.begin()) + 1;
    }
  }
  JSONValue::Array results;
  std::vector<std::pair<std::string, Block>> added;
  for (const JSONValue& child : *member(body, "children")->arrayValue()) {
    const std::string id = nextId("b0000000-0000-4000-8000-", blockCounter_);
    added.emplace_back(id, *child.objectValue());
    results.push_back(blockView(id, *child.objectValue()));
    stored->blockIds.push_back(id);
  }
  // Inserted in one go, so the new blocks keep the order of the request whatever the index.
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), added.begin(), added.end());
  return listAnswer(std::move(results));
}

// A page in the trash can still be read and says so in in_trash, whereas listChildren answers 404
// for it.
NotionExchange ScriptedNotionTransport::readPage(const std::string& pageId) const {
  const StoredPage* stored = page(pageId);
  if (stored == nullptr) return missing();
  JSONValue::Object parent;
  if (stored->dataSourceId) {
    parent = {{"type", JSONValue::string("data_source_id")},
              {"data_source_id", JSONValue::string(*stored->dataSourceId)}};
  } else {
    parent = {{"type", JSONValue::string("workspace")}, {"workspace", JSONValue::boolean(true)}};
  }
  return answer(200, {{"object", JSONValue::string("page")},
                      {"id", JSONValue::string(stored->pageId)},
                      {"in_trash", JSONValue::boolean(stored->inTrash)},
                      {"parent", JSONValue::object(std::move(parent))}});
}

NotionExchange ScriptedNotionTransport::listChildren(const Route& route) const {
  const StoredPage* stored = page(route.id);
  if (stored == nullptr || stored->inTrash) return missing();
  // Gives `all` something that outlives this call to refer to when a seeded page has no blocks
  // yet; such a page lists as empty, not as missing.
  static const std::vector<std::pair<std::string, Block>> kNone;
  const auto found = contents_.find(route.id);
  const auto& all = found == contents_.end() ? kNone : found->second;
  std::size_t size = kMaxChildren;
  if (route.pageSize) {
    const std::string& text = *route.pageSize;
    const bool digits =
        !text.empty() && text.size() <= 3 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Text that is empty, longer than three characters or not all digits becomes 0 and is refused
    // with the real 0. The length limit also keeps std::stoul from overflowing.
    const std::size_t asked = digits ? std::stoul(text) : 0;
    if (asked < 1 || asked > kMaxChildren) return invalid();
    size = asked;
  }
  // As Notion does, a cursor names the first block of the next answer.
  std::size_t from = 0;
  if (route.cursor) {
    const auto at = std::find_if(all.begin(), all.end(),
                                 [&](const auto& entry) { return entry.first == *route.cursor; });
    if (at == all.end()) return invalid();
    from = static_cast<std::size_t>(at - all.begin());
  }
  // With 250 blocks and the default size, the first answer holds 0 to 99 and names block 100 as
  // the next cursor; the third starts at 200, ends at 250 and has no cursor. all[to] is read only
  // when more is true, so it stays in range.
  const std::size_t to = std::min(all.size(), from + size);
  JSONValue::Array results;
  for (std::size_t i = from; i < to; ++i) results.push_back(blockView(all[i].first, all[i].second));
  const bool more = to < all.size();
  return answer(200,
                {{"object", JSONValue::string("list")},
                 {"results", JSONValue::array(std::move(results))},
                 {"has_more", JSONValue::boolean(more)},
                 {"next_cursor", more ? JSONValue::string(all[to].first) : JSONValue::null()}});
}

NotionExchange ScriptedNotionTransport::deleteBlock(const std::string& blockId) {
  // Deleting a block again succeeds with a shorter answer, so a repeated delete does not turn into
  // a 404.
  if (!blockId.empty() && trashedBlocks_.contains(blockId)) {
    return answer(200, {{"object", JSONValue::string("block")},
                        {"id", JSONValue::string(blockId)},
                        {"in_trash", JSONValue::boolean(true)}});
  }
  // Searches the top-level blocks of every page; a block nested in another has no ID here and
  // cannot be found.
  for (auto& [pageId, list] : contents_) {
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const auto& entry) { return entry.first == blockId; });
    if (blockId.empty() || found == list.end()) continue;
    // Copied before the erase, which destroys the stored block that the answer is still built
    // from.
    const Block removed = found->second;
    std::erase_if(list, [&](const auto& entry) { return entry.first == blockId; });
    trashedBlocks_.insert(blockId);
    return answer(200, *blockView(blockId, removed, true).objectValue());
  }
  return missing();
}

// An ID that is not well formed adds nothing and gives no sign of it. A page seeded without a
// Klovi ID can be read and appended to but is not found by a search.
void ScriptedNotionTransport::seed(std::string_view pageId, std::optional<std::string> kloviId,
                                   std::optional<std::string> dataSourceId) {
  std::optional<std::string> id = NotionID::canonical(pageId);
  if (!id) return;
  StoredPage stored;
  stored.pageId = std::move(*id);
  stored.kloviId = std::move(kloviId);
  stored.dataSourceId = dataSourceId ? NotionID::canonical(*dataSourceId) : std::nullopt;
  pages_.push_back(std::move(stored));
}

// The blocks go to the end of the page's list and their new IDs are returned in the same order.
// They are not checked as a request's would be, and the page need not exist yet, though
// listChildren answers 404 until it does.
std::vector<std::string> ScriptedNotionTransport::seedBlocks(std::string_view pageId,
                                                             std::vector<Block> blocks) {
  std::optional<std::string> id = NotionID::canonical(pageId);
  if (!id) return {};
  std::vector<std::string> ids;
  auto& list = contents_[*id];
  for (Block& block : blocks) {
    ids.push_back(nextId("c0000000-0000-4000-8000-", contentCounter_));
    list.emplace_back(ids.back(), std::move(block));
  }
  return ids;
}

// Null covers both a malformed ID and a page for which no blocks were ever stored; a page whose
// blocks were all deleted gives an empty list instead.
const std::vector<std::pair<std::string, Block>>* ScriptedNotionTransport::contentsOf(
    std::string_view pageId) const {
  const std::optional<std::string> id = NotionID::canonical(pageId);
  const auto found = id ? contents_.find(*id) : contents_.end();
  return found == contents_.end() ? nullptr : &found->second;
}

std::vector<std::string> ScriptedNotionTransport::blockIds(std::string_view pageId) const {
  std::vector<std::string> ids;
  if (const auto* list = contentsOf(pageId)) {
    for (const auto& entry : *list) ids.push_back(entry.first);
  }
  return ids;
}

// One line for each top-level block, with the type and the text of its runs joined: "paragraph:
// Hello", or "to_do: Buy milk [x]" when checked. A block without a type shows "?", and nested
// children are left out.
std::vector<std::string> ScriptedNotionTransport::blockSummary(std::string_view pageId) const {
  std::vector<std::string> lines;
  const auto* list = contentsOf(pageId);
  if (list == nullptr) return lines;
  for (const auto& [blockId, block] : *list) {
    const std::string* type = stringMember(block, "type");
    std::string line = (type != nullptr ? *type : "?") + ": ";
    const Block* payload = type == nullptr ? nullptr : objectMember(block, *type);
    const JSONValue* runs = payload == nullptr ? nullptr : member(*payload, "rich_text");
    if (runs != nullptr && runs->arrayValue() != nullptr) {
      for (const JSONValue& run : *runs->arrayValue()) {
        const Block* object = run.objectValue();
        const Block* text = object == nullptr ? nullptr : objectMember(*object, "text");
        const std::string* content = text == nullptr ? nullptr : stringMember(*text, "content");
        if (content != nullptr) line += *content;
      }
    }
    if (type != nullptr && *type == "to_do") {
      const JSONValue* checked = payload == nullptr ? nullptr : member(*payload, "checked");
      line += checked != nullptr && checked->boolValue() == true ? " [x]" : " [ ]";
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// Changes the stored block in place, with no check of the result. The ID is compared as given, so
// it must be in the form that was handed out; an unknown or deleted one leaves everything as it
// is.
void ScriptedNotionTransport::editBlock(std::string_view blockId,
                                        const std::function<void(Block&)>& change) {
  for (auto& [pageId, list] : contents_) {
    for (auto& [id, block] : list) {
      if (id == blockId) {
        change(block);
        return;
      }
    }
  }
}

void ScriptedNotionTransport::trash(std::string_view pageId) {
  const std::optional<std::string> id = NotionID::canonical(pageId);
  // Only the flag changes and the blocks stay stored, so blockIds and blockSummary still show
  // them. From then on search passes the page over and appends to it are refused.
  if (StoredPage* stored = id ? page(*id) : nullptr) stored->inTrash = true;
}

}  // namespace klovi::delivery
