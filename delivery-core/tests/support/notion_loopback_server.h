// NotionLoopbackServer: a real HTTP server on 127.0.0.1 that plays the
// Notion API over the scripted service's page and block model. It checks
// the bearer token and "Notion-Version" on every request, refuses bodies
// over 500,000 bytes or breaking a request limit (items per array, blocks,
// nesting, run length) with Notion's validation error naming the limit
// ("should be ≤"), and on command plays
// the faults of a real service for the next request: a 429 with a
// Retry-After, a stall until the test opens the gate, a write applied and
// held until the gate opens, a write applied and its connection dropped
// mid-answer, an answer cut short, an error status of the test's choosing
// (nothing applied), or a write applied and answered 503 naming the
// committed resource.
//
// Lists page as Notion's do: block children and search answer at most
// "page_size" results (a query parameter, or a member of the search body;
// 100 when absent or out of 1...100, or the test's smaller page size),
// from "start_cursor", with "has_more" and "next_cursor".
//
// Beside the meeting pages it keeps the workspace the setup sees: pages
// shared with the connection (found by a page search, read by id, their
// child databases listed as child_database blocks) and tables (a database
// with one data source) staged by the test or created by POST
// /v1/databases, read through /v1/databases/<id> and /v1/data_sources/<id>.
// Pages of a staged or created table's data source are the model's.
//
// Threading: handlers run on the server's threads; the model is guarded by
// a mutex, and every member may be called from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "klovi/delivery/notion/scripted_notion_transport.h"
#include "klovi/testing/loopback_server.h"

namespace klovi::delivery::testing {

class NotionLoopbackServer {
 public:
  enum class Fault {
    none,
    stall,
    applyThenStall,
    applyThenDrop,
    cutAnswer,
    slowDown,
    status,
    committed503
  };

  explicit NotionLoopbackServer(std::string token);

  // "http://127.0.0.1:<port>": the origin to send to.
  std::string origin() const { return server_.url(); }

  // The next request meets `fault` (in order, one each).
  void queueFault(Fault fault, std::string retryAfter = "");
  // The next request is answered `status` with Notion's error `code`, and
  // not applied.
  void queueStatus(int status, std::string code);
  // The most results one list answer holds when the request asks for no
  // fewer.
  void setPageSize(std::size_t size);
  // Waits until `count` writes were applied; false after `seconds`.
  bool waitForWrites(std::size_t count, double seconds);
  // Waits until `count` requests are held at the gate; false after `seconds`.
  bool waitForHeld(std::size_t count, double seconds);
  // Lets stalled requests finish.
  void openGate() { server_.gate().open(); }

  // Shares the page `id` (canonical) titled `title` with the connection,
  // top-level or under the shared page `parent`.
  void sharePage(std::string id, std::string title, std::optional<std::string> parent = {});
  void trashSharedPage(const std::string& id);
  // A table under the shared page `pageId`: a child database titled
  // `title` with one data source holding `properties` (name to type).
  // Answers the data source's canonical id.
  struct Table {
    std::string databaseId;
    std::string dataSourceId;
    std::string pageId;
    std::string title;
    std::map<std::string, std::string> properties;
    bool trashed = false;
  };
  std::string addTable(std::string pageId, std::string title,
                       std::map<std::string, std::string> properties, bool trashed = false);
  // Every table, staged or created, in the order made.
  std::vector<Table> tables();
  // How many tables POST /v1/databases created.
  std::size_t tablesCreated();
  // "<METHOD> <path>" of every request answered, query included, in order.
  std::vector<std::string> requests();

  // Runs `look` on the model under the server's lock.
  void inspect(const std::function<void(ScriptedNotionTransport&)>& look);
  std::size_t requestCount() const { return server_.requestCount(); }

 private:
  void handle(const httplib::Request& req, httplib::Response& res);
  // Counts the request as held and waits at the gate.
  void hold();
  // With mutex_ held: the workspace's answer to the request, or none when
  // the request is the model's.
  std::optional<NotionExchange> workspace(const httplib::Request& req);

  struct SharedPage {
    std::string id;
    std::string title;
    std::optional<std::string> parent;
    bool trashed = false;
  };

  std::string token_;
  std::mutex mutex_;
  ScriptedNotionTransport model_{{ScriptedNotionTransport::Step::ok}};
  struct Queued {
    Fault fault = Fault::none;
    std::string retryAfter;
    int status = 0;
    std::string code;
  };
  std::deque<Queued> faults_;
  std::size_t pageSize_ = 100;
  std::size_t writes_ = 0;
  std::size_t held_ = 0;
  std::vector<SharedPage> shared_;
  std::vector<Table> tables_;
  std::size_t tablesCreated_ = 0;
  int tableCounter_ = 0;
  std::vector<std::string> requests_;
  std::condition_variable applied_;
  klovi::testing::LoopbackServer server_;
};

}  // namespace klovi::delivery::testing
