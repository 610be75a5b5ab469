/*
 * Answers Notion API calls over real HTTP so that client code can be tested against refusals,
 * stalls and broken connections. Each request runs through handle(), which logs it, takes at most
 * one queued fault, checks headers and limits, and then asks workspace() for the pages and tables
 * staged by the test. What workspace() declines goes to the scripted model, and list answers are
 * then cut into pages. Faults strike either before the request is applied or after it. Test
 * threads and request handlers share the state under mutex_, and applied_ wakes tests waiting for
 * progress.
 */
#include "notion_loopback_server.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "klovi/delivery/core/json.h"
#include "klovi/delivery/core/notion_id.h"
#include "klovi/delivery/notion/notion_request_limits.h"
#include "klovi/json/writer.h"

namespace klovi::delivery::testing {
namespace {

// The check is "greater than", so a body of exactly 500,000 bytes passes and one of 500,001 is
// refused before its JSON is examined.
constexpr std::size_t kMaxBodyBytes = 500'000;

// Finds the number to quote in the refusal. Kinds without a case of their own fall to the body
// size limit; handle() filters out notJSON before it calls this.
std::size_t limitOf(const NotionRequestLimits::Violation& violation) {
  using Kind = NotionRequestLimits::Violation::Kind;
  switch (violation.kind) {
    case Kind::arrayItems:
      return NotionRequestLimits::maxArrayItems;
    case Kind::blocks:
      return NotionRequestLimits::maxBlocks;
    case Kind::childrenDepth:
      return NotionRequestLimits::maxChildrenDepth;
    case Kind::runUnits:
      return NotionRequestLimits::maxRunUnits;
    default:
      return NotionRequestLimits::maxBodyBytes;
  }
}

// The code and message are joined into the JSON unescaped, so both must already be valid inside a
// JSON string: no bare quotes or backslashes.
void errorReply(httplib::Response& res, int status, const std::string& code,
                const std::string& message) {
  res.status = status;
  res.set_content(R"({"object":"error","status":)" + std::to_string(status) + R"(,"code":")" +
                      code + R"(","message":")" + message + "\"}",
                  "application/json");
}

// A POST counts only on these two exact paths, because Notion also uses POST for reads such as
// search. The answer decides both whether a success adds to writes_ and whether handle() may cut
// the answer into pages.
bool isWrite(const httplib::Request& req) {
  return req.method == "PATCH" || req.method == "DELETE" ||
         (req.method == "POST" && (req.path == "/v1/pages" || req.path == "/v1/databases"));
}

// The pieces of a path after "/v1/".
std::vector<std::string> pathPieces(const std::string& path) {
  std::vector<std::string> pieces;
  // Skips the four characters of "/v1/". "/v1/blocks/b1/children" gives blocks, b1, children. The
  // loop runs while `at` is at most the size, so a trailing slash yields a last empty piece:
  // "/v1/pages/" gives pages and "".
  std::size_t at = 4;
  while (at <= path.size()) {
    const std::size_t slash = path.find('/', at);
    pieces.push_back(path.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return pieces;
}

NotionExchange jsonAnswer(int status, const JSONValue::Object& object) {
  return NotionExchange::response(
      status, {}, json::write(object, json::WritePolicy::canonical()).value_or("{}"));
}

// For objects that workspace() alone answers for. Where the model may know the object, workspace()
// returns nullopt instead.
NotionExchange notFound() {
  return jsonAnswer(404, {{"object", JSONValue::string("error")},
                          {"status", JSONValue::integer(404)},
                          {"code", JSONValue::string("object_not_found")},
                          {"message", JSONValue::string("loopback Notion: no such object")}});
}

NotionExchange invalidBody() {
  return jsonAnswer(400,
                    {{"object", JSONValue::string("error")},
                     {"status", JSONValue::integer(400)},
                     {"code", JSONValue::string("validation_error")},
                     {"message", JSONValue::string("loopback Notion: body failed validation")}});
}

// Holds the complete result with has_more false; handle() does the cutting and sets has_more and
// next_cursor again.
JSONValue listOf(JSONValue::Array results) {
  return JSONValue::object({{"object", JSONValue::string("list")},
                            {"results", JSONValue::array(std::move(results))},
                            {"has_more", JSONValue::boolean(false)},
                            {"next_cursor", JSONValue::null()}});
}

// Null covers both a missing key and a value of another type, so callers need one check. The
// pointer leads into `object` and is good only while that lives unchanged.
const JSONValue::Object* objectMember(const JSONValue::Object& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : found->second.objectValue();
}

const std::string* textMember(const JSONValue::Object& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : found->second.stringValue();
}

// What a list request asks for: its page size and where to start.
struct PageAsk {
  std::optional<double> size;
  std::optional<std::string> cursor;
};

// GET carries the paging values in the query, other methods in a JSON body. A body that does not
// parse to an object leaves both fields empty, which means the server's page size from the start.
PageAsk pageAsk(const httplib::Request& req) {
  PageAsk ask;
  if (req.method == "GET") {
    if (req.has_param("page_size")) {
      try {
        ask.size = std::stod(req.get_param_value("page_size"));
      } catch (const std::exception&) {
        // Text that is no number, such as "abc", becomes 0. That lies outside the 1 to 100 that
        // handle() accepts, so the size is ignored rather than refused.
        ask.size = 0;
      }
    }
    if (req.has_param("start_cursor")) ask.cursor = req.get_param_value("start_cursor");
    return ask;
  }
  auto parsed = json::parseValue(req.body);
  const JSONValue::Object* body = parsed ? parsed->objectValue() : nullptr;
  if (body == nullptr) return ask;
  if (auto size = body->find("page_size"); size != body->end() && size->second.numericValue()) {
    ask.size = *size->second.numericValue();
  }
  if (auto cursor = body->find("start_cursor");
      cursor != body->end() && cursor->second.stringValue()) {
    ask.cursor = *cursor->second.stringValue();
  }
  return ask;
}

// The id a write answer names: the object's, or its first result's.
std::string answeredId(const JSONValue::Object& answer) {
  if (auto id = answer.find("id"); id != answer.end() && id->second.stringValue()) {
    return *id->second.stringValue();
  }
  // Reached when the answer has no text id of its own, as with a list. If the first result has
  // none either, the result is an empty string.
  if (auto results = answer.find("results"); results != answer.end() &&
                                             results->second.arrayValue() &&
                                             !results->second.arrayValue()->empty()) {
    const JSONValue::Object* first = results->second.arrayValue()->front().objectValue();
    if (first != nullptr) {
      if (auto id = first->find("id"); id != first->end() && id->second.stringValue()) {
        return *id->second.stringValue();
      }
    }
  }
  return "";
}

std::string written(const JSONValue::Object& object) {
  return json::write(object, json::WritePolicy::canonical()).value_or("{}");
}

}  // namespace

NotionLoopbackServer::NotionLoopbackServer(std::string token) : token_(std::move(token)) {
  // One handler serves all four methods, so the checks and faults apply alike. It holds `this`, so
  // the server object must stay at its address while requests can arrive. The routes are
  // registered before start() so that no request comes in ahead of them.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_.server().Get("/v1/.*", handler);
  server_.server().Post("/v1/.*", handler);
  server_.server().Patch("/v1/.*", handler);
  server_.server().Delete("/v1/.*", handler);
  server_.start();
}

// Faults are used in the order queued, one per request, whichever request comes next. Queue them
// before the call they are meant for.
void NotionLoopbackServer::queueFault(Fault fault, std::string retryAfter) {
  std::lock_guard lock(mutex_);
  faults_.push_back({fault, std::move(retryAfter), 0, ""});
}

void NotionLoopbackServer::queueStatus(int status, std::string code) {
  std::lock_guard lock(mutex_);
  faults_.push_back({Fault::status, "", status, std::move(code)});
}

void NotionLoopbackServer::setPageSize(std::size_t size) {
  std::lock_guard lock(mutex_);
  // 0 becomes 1, so a page always has room for an element and a listing can move on; 250 becomes
  // 100.
  pageSize_ = std::clamp<std::size_t>(size, 1, 100);
}

// Counts holds since the server was made, as hold() only adds to held_. To wait for a second
// stalled request, ask for 2. Returns false if the time runs out first.
bool NotionLoopbackServer::waitForHeld(std::size_t count, double seconds) {
  std::unique_lock lock(mutex_);
  return applied_.wait_for(lock, std::chrono::duration<double>(seconds),
                           [&] { return held_ >= count; });
}

void NotionLoopbackServer::hold() {
  {
    std::lock_guard lock(mutex_);
    ++held_;
    applied_.notify_all();
  }
  // Waits with mutex_ already released. Holding it here would block other requests, and
  // waitForHeld() and the other test calls too, until the gate opened.
  server_.gate().wait();
}

// A write counts once it has been applied with a 2xx status, before its answer leaves. A test can
// thus learn that a write landed even when a fault keeps the answer from the client.
bool NotionLoopbackServer::waitForWrites(std::size_t count, double seconds) {
  std::unique_lock lock(mutex_);
  return applied_.wait_for(lock, std::chrono::duration<double>(seconds),
                           [&] { return writes_ >= count; });
}

void NotionLoopbackServer::sharePage(std::string id, std::string title,
                                     std::optional<std::string> parent) {
  std::lock_guard lock(mutex_);
  // Ids are kept in canonical form because lookups canonicalize what they are asked for. An id
  // that has no canonical form is stored as given: search still lists it, but no lookup by id
  // finds it. A parent without a canonical form is dropped, and the page then shows the workspace
  // as its parent.
  shared_.push_back({NotionID::canonical(id).value_or(id), std::move(title),
                     parent ? NotionID::canonical(*parent) : std::nullopt, false});
}

void NotionLoopbackServer::trashSharedPage(const std::string& id) {
  std::lock_guard lock(mutex_);
  for (SharedPage& page : shared_) {
    // The page stays in shared_: reading it by id now reports in_trash true, while search leaves
    // it out. An id with no canonical form equals no page, so nothing happens.
    if (page.id == NotionID::canonical(id)) page.trashed = true;
  }
}

std::string NotionLoopbackServer::addTable(std::string pageId, std::string title,
                                           std::map<std::string, std::string> properties,
                                           bool trashed) {
  std::lock_guard lock(mutex_);
  // Shares its counter with tables created over HTTP, so ids do not collide. When the counter
  // reaches 3, the database id is d0000000-0000-4000-8000-000000000003. tablesCreated_ is left
  // alone, since it counts only tables that a client made.
  ++tableCounter_;
  Table table;
  table.databaseId = fmt::format("d0000000-0000-4000-8000-{:012d}", tableCounter_);
  table.dataSourceId = fmt::format("5d000000-0000-4000-8000-{:012d}", tableCounter_);
  table.pageId = NotionID::canonical(pageId).value_or(pageId);
  table.title = std::move(title);
  table.properties = std::move(properties);
  table.trashed = trashed;
  tables_.push_back(table);
  return table.dataSourceId;
}

std::vector<NotionLoopbackServer::Table> NotionLoopbackServer::tables() {
  std::lock_guard lock(mutex_);
  // Returned as a copy made under the lock, so the test can read it while requests go on changing
  // tables_.
  return tables_;
}

std::size_t NotionLoopbackServer::tablesCreated() {
  std::lock_guard lock(mutex_);
  return tablesCreated_;
}

std::vector<std::string> NotionLoopbackServer::requests() {
  std::lock_guard lock(mutex_);
  // Holds refused requests too, because handle() logs before it checks anything.
  return requests_;
}

// Call with mutex_ held: the helpers return pointers into shared_ and tables_, and creating a
// database appends to tables_. An empty result means "not mine" and sends the request to the
// model; a 404 from here is final.
std::optional<NotionExchange> NotionLoopbackServer::workspace(const httplib::Request& req) {
  const std::vector<std::string> p = pathPieces(req.path);
  auto sharedPage = [&](const std::string& id) -> SharedPage* {
    const std::optional<std::string> canonical = NotionID::canonical(id);
    for (SharedPage& page : shared_) {
      if (canonical && page.id == *canonical) return &page;
    }
    return nullptr;
  };
  auto pageView = [](const SharedPage& page) {
    JSONValue::Object parent = page.parent
                                   ? JSONValue::Object{{"type", JSONValue::string("page_id")},
                                                       {"page_id", JSONValue::string(*page.parent)}}
                                   : JSONValue::Object{{"type", JSONValue::string("workspace")},
                                                       {"workspace", JSONValue::boolean(true)}};
    JSONValue::Array runs{JSONValue::object(
        {{"type", JSONValue::string("text")}, {"plain_text", JSONValue::string(page.title)}})};
    return JSONValue::Object{
        {"object", JSONValue::string("page")},
        {"id", JSONValue::string(page.id)},
        {"in_trash", JSONValue::boolean(page.trashed)},
        {"parent", JSONValue::object(std::move(parent))},
        {"properties",
         JSONValue::object({{"title", JSONValue::object({{"id", JSONValue::string("title")},
                                                         {"type", JSONValue::string("title")},
                                                         {"title", JSONValue::array(runs)}})}})}};
  };
  // Serves both kinds of id, chosen by bySource. The asked id is canonicalized first, so it
  // matches with or without dashes.
  auto tableBy = [&](const std::string& id, bool bySource) -> Table* {
    const std::optional<std::string> canonical = NotionID::canonical(id);
    for (Table& table : tables_) {
      if (canonical && (bySource ? table.dataSourceId : table.databaseId) == *canonical) {
        return &table;
      }
    }
    return nullptr;
  };
  if (req.method == "POST" && p.size() == 1 && p[0] == "search") {
    auto parsed = json::parseValue(req.body);
    const JSONValue::Object* body = parsed ? parsed->objectValue() : nullptr;
    const JSONValue::Object* filter = body ? objectMember(*body, "filter") : nullptr;
    const std::string* value = filter ? textMember(*filter, "value") : nullptr;
    // Only a search filtered to pages is answered; a missing filter or another value gets a 400.
    if (value == nullptr || *value != "page") return invalidBody();
    JSONValue::Array results;
    for (const SharedPage& page : shared_) {
      if (!page.trashed) results.push_back(JSONValue::object(pageView(page)));
    }
    return jsonAnswer(200, *listOf(std::move(results)).objectValue());
  }
  if (req.method == "GET" && p.size() == 2 && p[0] == "pages") {
    if (SharedPage* page = sharedPage(p[1])) return jsonAnswer(200, pageView(*page));
    // Not a 404, because the page may be one the model knows.
    return std::nullopt;
  }
  if (req.method == "GET" && p.size() == 3 && p[0] == "blocks" && p[2] == "children") {
    SharedPage* page = sharedPage(p[1]);
    if (page == nullptr) return std::nullopt;
    JSONValue::Array results;
    for (const Table& table : tables_) {
      // Trashed tables are listed like the others; their state shows only when the database or
      // data source itself is read. The block id is the database id, not the data source id.
      if (table.pageId != page->id) continue;
      results.push_back(JSONValue::object(
          {{"object", JSONValue::string("block")},
           {"id", JSONValue::string(table.databaseId)},
           {"type", JSONValue::string("child_database")},
           {"child_database", JSONValue::object({{"title", JSONValue::string(table.title)}})}}));
    }
    return jsonAnswer(200, *listOf(std::move(results)).objectValue());
  }
  if (req.method == "POST" && p.size() == 1 && p[0] == "databases") {
    auto parsed = json::parseValue(req.body);
    const JSONValue::Object* body = parsed ? parsed->objectValue() : nullptr;
    const JSONValue::Object* parent = body ? objectMember(*body, "parent") : nullptr;
    const std::string* pageId = parent ? textMember(*parent, "page_id") : nullptr;
    const JSONValue::Object* initial = body ? objectMember(*body, "initial_data_source") : nullptr;
    const JSONValue::Object* properties = initial ? objectMember(*initial, "properties") : nullptr;
    const auto title = body ? body->find("title") : JSONValue::Object::const_iterator();
    // The order of these tests matters. With no usable body, pageId is null and the first test
    // ends the condition, so body->end() is never called through a null pointer and the
    // default-made `title` is never compared.
    if (pageId == nullptr || properties == nullptr || title == body->end() ||
        !title->second.arrayValue() || title->second.arrayValue()->size() != 1) {
      return invalidBody();
    }
    if (sharedPage(*pageId) == nullptr) return notFound();
    const JSONValue::Object* run = title->second.arrayValue()->front().objectValue();
    const JSONValue::Object* words = run ? objectMember(*run, "text") : nullptr;
    const std::string* content = words ? textMember(*words, "content") : nullptr;
    if (content == nullptr) return invalidBody();
    std::map<std::string, std::string> types;
    for (const auto& [name, schema] : *properties) {
      const JSONValue::Object* shape = schema.objectValue();
      // Each property schema must have exactly one key, whose name is the type: {"Name": {"title":
      // {}}} is stored as Name with type title.
      if (shape == nullptr || shape->size() != 1) return invalidBody();
      types[name] = shape->begin()->first;
    }
    // Everything that can refuse the request comes before this point, so a refused one uses up no
    // id and leaves no table behind.
    ++tableCounter_;
    ++tablesCreated_;
    Table table;
    table.databaseId = fmt::format("d0000000-0000-4000-8000-{:012d}", tableCounter_);
    // Notion writes new ids without dashes at times; the caller canonicalizes.
    table.dataSourceId = fmt::format("5d000000-0000-4000-8000-{:012d}", tableCounter_);
    table.pageId = *NotionID::canonical(*pageId);
    table.title = *content;
    table.properties = std::move(types);
    tables_.push_back(table);
    // Only the answer drops the dashes: the first table's 5d000000-0000-4000-8000-000000000001
    // goes out as 5d000000000040008000000000000001. The stored table keeps them, and later reads
    // by either form find it.
    std::string compact = table.dataSourceId;
    std::erase(compact, '-');
    return jsonAnswer(
        200, {{"object", JSONValue::string("database")},
              {"id", JSONValue::string(table.databaseId)},
              {"data_sources",
               JSONValue::array({JSONValue::object({{"id", JSONValue::string(compact)},
                                                    {"name", JSONValue::string(table.title)}})})}});
  }
  if (req.method == "GET" && p.size() == 2 && p[0] == "databases") {
    const Table* table = tableBy(p[1], false);
    if (table == nullptr) return notFound();
    return jsonAnswer(
        200,
        {{"object", JSONValue::string("database")},
         {"id", JSONValue::string(table->databaseId)},
         {"in_trash", JSONValue::boolean(table->trashed)},
         {"parent", JSONValue::object({{"type", JSONValue::string("page_id")},
                                       {"page_id", JSONValue::string(table->pageId)}})},
         {"data_sources",
          JSONValue::array({JSONValue::object({{"id", JSONValue::string(table->dataSourceId)},
                                               {"name", JSONValue::string(table->title)}})})}});
  }
  if (req.method == "GET" && p.size() == 2 && p[0] == "data_sources") {
    const Table* table = tableBy(p[1], true);
    // Final, unlike an unknown page: no read of a single database or data source falls through to
    // the model.
    if (table == nullptr) return notFound();
    JSONValue::Object properties;
    for (const auto& [name, type] : table->properties) {
      properties.emplace(name, JSONValue::object({{"name", JSONValue::string(name)},
                                                  {"type", JSONValue::string(type)}}));
    }
    return jsonAnswer(200, {{"object", JSONValue::string("data_source")},
                            {"id", JSONValue::string(table->dataSourceId)},
                            {"in_trash", JSONValue::boolean(table->trashed)},
                            {"database_parent",
                             JSONValue::object({{"type", JSONValue::string("page_id")},
                                                {"page_id", JSONValue::string(table->pageId)}})},
                            {"properties", JSONValue::object(std::move(properties))}});
  }
  return std::nullopt;
}

void NotionLoopbackServer::inspect(const std::function<void(ScriptedNotionTransport&)>& look) {
  // Held for the whole of `look`, so the model stands still meanwhile. `look` must not wait for a
  // request to finish, since handle() needs the same mutex.
  std::lock_guard lock(mutex_);
  look(model_);
}

void NotionLoopbackServer::handle(const httplib::Request& req, httplib::Response& res) {
  Queued fault;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(
        req.method + " " + req.path +
        (req.params.empty() ? "" : "?" + httplib::detail::params_to_query_str(req.params)));
    // Taken before any check, so a request refused for its token or version still uses up the
    // fault at the front.
    if (!faults_.empty()) {
      fault = faults_.front();
      faults_.pop_front();
    }
  }
  if (req.get_header_value("Authorization") != "Bearer " + token_) {
    return errorReply(res, 401, "unauthorized", "API token is invalid.");
  }
  if (req.get_header_value("Notion-Version") != NotionAPI::version) {
    return errorReply(res, 400, "missing_version", "Notion-Version header failed validation");
  }
  if (req.body.size() > kMaxBodyBytes) {
    return errorReply(res, 400, "validation_error", "Request body too large.");
  }
  if (!req.body.empty()) {
    // Notion names the first limit a body breaks, in its own words.
    const auto broken = NotionRequestLimits::violations(req.body);
    // Only the first violation counts. If it is notJSON, nothing is refused here and the body goes
    // on to whoever answers the request.
    if (!broken.empty() && broken.front().kind != NotionRequestLimits::Violation::Kind::notJSON) {
      return errorReply(
          res, 400, "validation_error",
          broken.front().path + " should be \u2264 " + std::to_string(limitOf(broken.front())));
    }
  }
  // This fault and the plain status below answer before workspace() or the model sees the request,
  // so a write refused this way has changed nothing.
  if (fault.fault == Fault::slowDown) {
    res.set_header("Retry-After", fault.retryAfter);
    return errorReply(res, 429, "rate_limited", "Rate limited");
  }
  if (fault.fault == Fault::status) {
    return errorReply(res, fault.status, fault.code, "loopback Notion");
  }
  // Held before being applied: while the gate is shut, the write has not happened. applyThenStall
  // holds further down, after it has.
  if (fault.fault == Fault::stall) hold();

  const std::optional<NotionHTTPRequest::Method> method =
      NotionHTTPRequest::parseMethod(req.method);
  std::optional<std::string> body;
  // A body-less GET or DELETE may still come with a content type.
  const bool takesBody = req.method == "POST" || req.method == "PATCH";
  // An empty body is passed on as present only for a POST or PATCH with a content type; otherwise
  // the model is told there is none.
  if (!req.body.empty() || (takesBody && req.has_header("Content-Type"))) body = req.body;
  NotionExchange answer;
  std::size_t pageSize = 0;
  // The staged pages and tables go first, and the model is asked only if workspace() declines. The
  // lambda's lock ends with it, which lets the branches below take mutex_ again.
  if (std::optional<NotionExchange> staged = [&] {
        std::lock_guard lock(mutex_);
        return workspace(req);
      }()) {
    std::lock_guard lock(mutex_);
    answer = std::move(*staged);
    pageSize = pageSize_;
    if (isWrite(req) && answer.status >= 200 && answer.status <= 299) {
      ++writes_;
      applied_.notify_all();
    }
  } else {
    std::lock_guard lock(mutex_);
    // The model pages a block listing itself, from the request's cursor;
    // the test's smaller pages (and the search's) are cut below.
    std::string path = req.path;
    // Only the cursor is passed on; a page_size in the query is left to the cutting below.
    if (req.method == "GET" && req.has_param("start_cursor")) {
      path += "?start_cursor=" + req.get_param_value("start_cursor");
    }
    answer = model_.send(
        NotionHTTPRequest(*method, path, std::move(body), NotionAccessToken(token_)), 0);
    pageSize = pageSize_;
    if (isWrite(req) && answer.status >= 200 && answer.status <= 299) {
      ++writes_;
      applied_.notify_all();
    }
  }
  auto parsed = json::parseValue(answer.body);
  JSONValue::Object object;
  if (parsed && parsed->objectValue()) object = *parsed->objectValue();
  // The request has been applied by now, yet the client is told 503 along with the id of what was
  // committed. If the answer was not a success, the fault is spent and the real answer goes out.
  if (fault.fault == Fault::committed503 && answer.status >= 200 && answer.status <= 299) {
    res.status = 503;
    res.set_content(written({{"object", JSONValue::string("error")},
                             {"status", JSONValue::integer(503)},
                             {"code", JSONValue::string("service_unavailable")},
                             {"message", JSONValue::string("loopback Notion")},
                             {"additional_data",
                              JSONValue::object({{"committed_resource_id",
                                                  JSONValue::string(answeredId(object))}})}}),
                    "application/json");
    return;
  }
  if (fault.fault == Fault::applyThenStall) hold();
  auto list = object.find("results");
  const auto kind = object.find("object");
  // Writes are kept out because their answer can be a list too, and cutting it would hide results
  // from the client.
  if (!isWrite(req) && answer.status == 200 && list != object.end() && list->second.arrayValue() &&
      kind != object.end() && kind->second.stringValue() && *kind->second.stringValue() == "list") {
    const PageAsk ask = pageAsk(req);
    std::size_t size = pageSize;
    // The smaller size wins: with the server at 2 and 50 asked for, a page holds 2. Sizes outside
    // 1 to 100 leave the server's own in force.
    if (ask.size && *ask.size >= 1 && *ask.size <= 100) {
      size = std::min(size, static_cast<std::size_t>(*ask.size));
    }
    const JSONValue::Array all = *list->second.arrayValue();  // results is replaced below
    std::size_t from = 0;
    if (ask.cursor) {
      // A cursor is the id of the next page's first element, so the page starts at the match and
      // not after it.
      const auto at = std::find_if(all.begin(), all.end(), [&](const JSONValue& element) {
        return element.objectValue() && answeredId(*element.objectValue()) == *ask.cursor;
      });
      if (at == all.end()) {
        return errorReply(res, 400, "validation_error", "start_cursor is not valid");
      }
      from = static_cast<std::size_t>(at - all.begin());
    }
    // With five elements, size 2 and a cursor naming the third, `from` is 2 and `to` is 4. The
    // page holds the third and fourth, and next_cursor becomes the id of the fifth.
    const std::size_t to = std::min(all.size(), from + size);
    JSONValue::Array page(all.begin() + static_cast<std::ptrdiff_t>(from),
                          all.begin() + static_cast<std::ptrdiff_t>(to));
    const bool more = to < all.size();
    const auto modelMore = object.find("has_more");
    const bool modelHasMore = modelMore != object.end() && modelMore->second.boolValue() == true;
    object["results"] = JSONValue::array(std::move(page));
    // There can be more here, cut off just now, or further on in the model. In the second case
    // alone, the model's own next_cursor is left in place for the client to follow.
    object["has_more"] = JSONValue::boolean(more || modelHasMore);
    if (more) {
      object["next_cursor"] = JSONValue::string(answeredId(*all[to].objectValue()));
    } else if (!modelHasMore) {
      object["next_cursor"] = JSONValue::null();
    }
    answer.body = written(object);
  }
  // Both faults announce the full length and then break off. Of a 100-byte answer, cutAnswer sends
  // 50 bytes and applyThenDrop none, though the request has been applied.
  if (fault.fault == Fault::applyThenDrop || fault.fault == Fault::cutAnswer) {
    const std::size_t sent = fault.fault == Fault::cutAnswer ? answer.body.size() / 2 : 0;
    const std::string piece = answer.body.substr(0, sent);
    res.status = answer.status;
    // The provider runs after handle() has returned, so it keeps its own copy of `piece` instead
    // of a reference.
    res.set_content_provider(answer.body.size(), "application/json",
                             [piece](size_t offset, size_t, httplib::DataSink& sink) {
                               // The first call, at offset 0, sends the whole piece. The next
                               // finds the offset at its end and gives up; with an empty piece the
                               // first call already does.
                               if (offset < piece.size()) {
                                 sink.write(piece.data() + offset, piece.size() - offset);
                                 return true;
                               }
                               return false;  // drops the connection
                             });
    return;
  }
  res.status = answer.status;
  res.set_content(answer.body, "application/json");
}

}  // namespace klovi::delivery::testing
