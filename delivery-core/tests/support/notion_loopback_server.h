// NotionLoopbackServer: a real HTTP server on 127.0.0.1 that plays the
// Notion API over the scripted service's page and block model. It checks
// the bearer token and "Notion-Version" on every request, refuses bodies
// over 500,000 bytes or breaking a request limit (items per array, blocks,
// nesting, run length) with Notion's validation error naming the limit
// ("should be ≤"), and on command plays
// the faults of a real service for the next request: a 429 with a
// Retry-After, a stall until the test opens the gate, a write applied and
// its connection dropped mid-answer, or an answer cut short.
//
// Threading: handlers run on the server's threads; the model is guarded by
// a mutex, and every member may be called from any thread.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "klovi/delivery/scripted_notion_transport.h"
#include "klovi/testing/loopback_server.h"

namespace klovi::delivery::testing {

class NotionLoopbackServer {
 public:
  enum class Fault { none, stall, applyThenDrop, cutAnswer, slowDown };

  explicit NotionLoopbackServer(std::string token);

  // "http://127.0.0.1:<port>": the origin to send to.
  std::string origin() const { return server_.url(); }

  // The next request meets `fault` (in order, one each).
  void queueFault(Fault fault, std::string retryAfter = "");
  // Lets stalled requests finish.
  void openGate() { server_.gate().open(); }

  // Runs `look` on the model under the server's lock.
  void inspect(const std::function<void(ScriptedNotionTransport&)>& look);
  std::size_t requestCount() const { return server_.requestCount(); }

 private:
  void handle(const httplib::Request& req, httplib::Response& res);

  std::string token_;
  std::mutex mutex_;
  ScriptedNotionTransport model_{{ScriptedNotionTransport::Step::ok}};
  std::deque<std::pair<Fault, std::string>> faults_;
  klovi::testing::LoopbackServer server_;
};

}  // namespace klovi::delivery::testing
