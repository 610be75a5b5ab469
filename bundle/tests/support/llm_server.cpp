/*
 * Answers chat completion requests with canned replies, chosen by the server's options and the
 * request's text. The constructor installs one handler and starts the server; a failure status
 * takes precedence, then extraction requests are told apart from summary requests. To hold a
 * summary, the handler sets a flag under the mutex, wakes awaitSummaryRequest and waits at the
 * server's gate, which release or the destructor opens.
 */
#include "llm_server.h"

#include <chrono>

#include "klovi/json/json_value.h"
#include "klovi/json/writer.h"

namespace klovi::bundle::testing {
namespace {

using json::JSONValue;

std::string encode(const JSONValue& value) {
  return json::write(value, json::WritePolicy::canonical()).value_or("{}");
}

// A chat completion whose assistant message is `content`.
std::string chatAnswer(const std::string& content) {
  JSONValue message = JSONValue::object(
      {{"role", JSONValue::string("assistant")}, {"content", JSONValue::string(content)}});
  JSONValue choice = JSONValue::object(
      {{"message", std::move(message)}, {"finish_reason", JSONValue::string("stop")}});
  return encode(JSONValue::object({{"choices", JSONValue::array({std::move(choice)})}}));
}

JSONValue evidence(const std::string& quote) {
  // A list with a single quote.
  return JSONValue::array({JSONValue::object({{"quote", JSONValue::string(quote)}})});
}

// Builds the text the model would write, which is itself JSON; chatAnswer then encodes it again as
// a string inside the message. Only the quotes vary. An empty quote leaves its list empty, but
// both lists are present either way.
std::string extraction(const std::string& decisionQuote, const std::string& actionQuote) {
  JSONValue::Array decisions, actions;
  if (!decisionQuote.empty()) {
    decisions.push_back(JSONValue::object({{"statement", JSONValue::string("Ship on Friday")},
                                           {"confidence", JSONValue::string("high")},
                                           {"evidence", evidence(decisionQuote)}}));
  }
  if (!actionQuote.empty()) {
    actions.push_back(JSONValue::object({{"task", JSONValue::string("Write the guide")},
                                         {"owner", JSONValue::string("Anna")},
                                         {"due_text", JSONValue::string("by Thursday")},
                                         {"evidence", evidence(actionQuote)}}));
  }
  return encode(JSONValue::object({{"decisions", JSONValue::array(std::move(decisions))},
                                   {"action_items", JSONValue::array(std::move(actions))}}));
}

}  // namespace

LlmServer::LlmServer(Options options) : options_(std::move(options)) {
  server_.server().Post(
      "/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
        // Checked first, so a failing server neither holds a request nor reports a summary as
        // arrived.
        if (options_.failWith != 0) {
          response.status = options_.failWith;
          response.set_content(R"({"error":"overloaded"})", "application/json");
          return;
        }
        // Only the extraction prompt spells out the answer's "action_items".
        if (request.body.find("action_items") != std::string::npos) {
          response.set_content(chatAnswer(extraction(options_.decisionQuote, options_.actionQuote)),
                               "application/json");
          return;
        }
        if (options_.holdSummary) {
          {
            // The lock ends with this block, before the wait at the gate; held through it, the
            // lock would keep awaitSummaryRequest from seeing the flag.
            std::lock_guard lock(mutex_);
            summaryArrived_ = true;
          }
          arrived_.notify_all();
          server_.gate().wait();
        }
        response.set_content(chatAnswer(options_.summary), "application/json");
      });
  // Started last, so the route is in place before the first request can come in.
  server_.start();
}

// Opened before the members are destroyed, so a handler still held at the gate can finish when a
// test ends without calling release.
LlmServer::~LlmServer() { server_.gate().open(); }

std::string LlmServer::settings() const {
  // Ends with a newline, so more settings lines can be appended directly.
  return "LLM_PROVIDER=ollama\nOLLAMA_MODEL=qwen3:8b\nOLLAMA_ENDPOINT=" + server_.url() + "\n";
}

bool LlmServer::awaitSummaryRequest() {
  std::unique_lock lock(mutex_);
  // The flag is tested before sleeping, so a request that came earlier is not missed. It is never
  // reset: once a held summary has arrived, later calls return true at once.
  return arrived_.wait_for(lock, std::chrono::minutes(5), [this] { return summaryArrived_; });
}

void LlmServer::release() { server_.gate().open(); }

}  // namespace klovi::bundle::testing
