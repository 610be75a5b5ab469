// LlmServer: a loopback server that plays a local OpenAI-compatible model
// server (the "ollama" provider) for the summary step: it answers the
// summary request with a summary block and the extraction request with
// decisions and action items whose quotes are the given transcript lines.
//
// settings() gives the settings-file lines that point the engine at it.
// It can fail every request, or hold the summary request until released,
// which tells a test that the pipeline has reached its summary step.
//
// Threading: handlers run on the server's threads; the rest on the test's.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "klovi/testing/loopback_server.h"

namespace klovi::bundle::testing {

class LlmServer {
 public:
  struct Options {
    // The summary the model writes (a "## Summary" block).
    std::string summary = "## Summary\n\nThe team agreed to ship the release on Friday.";
    // Quotes for one decision and one action item; empty: an extraction
    // with none.
    std::string decisionQuote;
    std::string actionQuote;
    // Every request is answered with this HTTP status (no summary).
    int failWith = 0;
    // The summary request waits until release() is called.
    bool holdSummary = false;

    static Options answering() { return {}; }
    static Options grounding(std::string decisionQuote, std::string actionQuote) {
      Options options;
      options.decisionQuote = std::move(decisionQuote);
      options.actionQuote = std::move(actionQuote);
      return options;
    }
    static Options failingWith(int status) {
      Options options;
      options.failWith = status;
      return options;
    }
    static Options holdingTheSummary() {
      Options options;
      options.holdSummary = true;
      return options;
    }
  };

  explicit LlmServer(Options options);
  ~LlmServer();

  // "LLM_PROVIDER=ollama" and the endpoint and model lines.
  std::string settings() const;
  // Blocks until a summary request has arrived (and is being held); false
  // when none came within a bound that only keeps a failing test from
  // hanging.
  [[nodiscard]] bool awaitSummaryRequest();
  // Lets a held summary request answer.
  void release();
  std::size_t requestCount() const { return server_.requestCount(); }
  // Every request so far, in arrival order, bodies included.
  std::vector<klovi::testing::RecordedRequest> requests() const { return server_.requests(); }

 private:
  Options options_;
  klovi::testing::LoopbackServer server_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  bool summaryArrived_ = false;
};

}  // namespace klovi::bundle::testing
