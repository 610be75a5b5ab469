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
// Threading: handlers run on the server's threads; the model is guarded by
// a mutex, and every member may be called from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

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

  // Runs `look` on the model under the server's lock.
  void inspect(const std::function<void(ScriptedNotionTransport&)>& look);
  std::size_t requestCount() const { return server_.requestCount(); }

 private:
  void handle(const httplib::Request& req, httplib::Response& res);
  // Counts the request as held and waits at the gate.
  void hold();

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
  std::condition_variable applied_;
  klovi::testing::LoopbackServer server_;
};

}  // namespace klovi::delivery::testing
