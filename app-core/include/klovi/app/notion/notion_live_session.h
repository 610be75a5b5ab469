// app::NotionLiveSession: the one road of every Notion API request the
// application makes. It is the connector's NotionRequestSender: each begun
// request goes out over the current HTTP client ("session"), through a
// NotionHttpSender with a 1 MiB answer cap, 30 s between bytes and 60 s for
// the whole exchange. Around that it
//   - paces all requests with the application's NotionRequestBudget; a
//     request beyond it holds the shared rate gate for the wait, so every
//     sender of the process waits, and is reported not sent;
//   - retires its client after 100 requests, once its requests grew the
//     process's footprint by more than 2 MiB, or 60 s after it fell idle,
//     and makes a fresh one for the next request; a retired client with
//     requests still running serves them to their end first.
//
// The application owns one session (with its budget and rate gate) for the
// whole process and hands it to everything that talks to Notion.
//
// Threading: begin() may be called from any thread at once. Completions
// run on the request's own thread (or inside begin() for a request that
// was refused); idle checks on a thread of the session's own, started with
// the first request sent, which waits on the given clock. Destroying the session stops its idle
// checks and cancels the requests still running; their completions still arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "klovi/app/notion/http_client_factory.h"
#include "klovi/app/notion/notion_request_budget.h"
#include "klovi/delivery/notion/notion_rate_gate.h"
#include "klovi/delivery/notion/notion_request.h"
#include "klovi/delivery/notion/notion_transport.h"
#include "klovi/platform/clock.h"

namespace klovi::app {

class NotionLiveSession final : public delivery::NotionRequestSender {
 public:
  struct Policy {
    double idleRelease = 60;                 // seconds idle before the client is retired
    std::int64_t rebuildEvery = 100;         // requests one client carries at most
    std::int64_t footprintBudget = 2097152;  // bytes of growth one client may cause
    std::size_t maxResponseBytes = 1048576;  // answer cap of each request
    double requestTimeout = 30;              // seconds between bytes
    double resourceTimeout = 60;             // seconds for the whole exchange

    friend bool operator==(const Policy&, const Policy&) = default;
  };

  struct Stats {
    std::int64_t sessionsBuilt = 0;
    std::int64_t sessionsRetired = 0;
    std::int64_t retiredIdle = 0;
    std::int64_t retiredForCount = 0;
    std::int64_t retiredForFootprint = 0;
    std::int64_t retiredOnRequest = 0;
    std::int64_t requests = 0;
    std::int64_t inFlight = 0;
    bool hasSession = false;

    friend bool operator==(const Stats&, const Stats&) = default;
  };

  // The seams and shared objects a session stands on. Every reference must
  // outlive the session; the functions must be callable from any thread.
  struct Services {
    // Whether the Notion destination is switched on; asked at every request.
    std::function<bool()> isEnabled;
    NotionRequestBudget& budget;
    delivery::NotionRateGate& rateGate;
    // The process's memory footprint in bytes (platform::physicalFootprint
    // in the application); 0 when unknown.
    std::function<std::int64_t()> footprint;
    // Wall time for the rate gate, monotonic time for the budget and the
    // idle checks.
    platform::Clock& clock;
    // A new client for each session built.
    HttpClientFactory makeClient;
  };

  // The default policy, sending to NotionAPI::baseURL. No client is made
  // before the first request.
  explicit NotionLiveSession(Services services);
  // `origin`: where requests go, fixed for the session's life.
  NotionLiveSession(Services services, Policy policy, std::string origin);
  ~NotionLiveSession() override;
  NotionLiveSession(const NotionLiveSession&) = delete;
  NotionLiveSession& operator=(const NotionLiveSession&) = delete;

  bool isAuthoritative() const override { return true; }
  // Starts `request`. Refused at once, with `completion` run before begin
  // returns and a handle that never reports lastByteSent: while switched
  // off (notSent, permission, retryable); for a path that makes no URL
  // (notSent, other, not retryable); beyond the budget (notSent, network,
  // retryable, the rate gate held for the wait). Nothing refused counts
  // against the budget, makes a client or sends a byte. Otherwise the
  // request's exchange as NotionHttpSender reports it.
  std::shared_ptr<delivery::NotionInFlightRequest> begin(const delivery::NotionHTTPRequest& request,
                                                         Completion completion) override;

  // The rate gate the session was made with: the one gate of the process
  // that every Notion connector of the application honours.
  delivery::NotionRateGate& rateGate() const;

  // The counters; hasSession while a current client exists.
  Stats currentStats() const;
  // Retires the current client on request and cancels every request still
  // running on it and on clients being drained; those complete as their
  // sender reports a cancelled exchange. The next request makes a new
  // client. Blocks up to 0.25 s per running request.
  void releaseNow();

 private:
  struct Core;

  // Runs the idle checks when their time comes.
  void runTimer(std::stop_token stop);

  std::shared_ptr<Core> core_;
  // Started with the first request sent.
  std::once_flag timerStarted_;
  std::jthread timer_;
};

// The Notion transport of the connector over the live session.
class NotionLiveTransport {
 public:
  NotionLiveTransport() = delete;

  // A sender that forwards to `session` while `isEnabled()` answers true,
  // asked at every request; otherwise it completes at once with the
  // switched-off refusal. Requires: `session` outlives the sender.
  class Gated final : public delivery::NotionRequestSender {
   public:
    Gated(NotionLiveSession& session, std::function<bool()> isEnabled)
        : session_(session), isEnabled_(std::move(isEnabled)) {}

    bool isAuthoritative() const override { return true; }
    std::shared_ptr<delivery::NotionInFlightRequest> begin(
        const delivery::NotionHTTPRequest& request, Completion completion) override;

   private:
    NotionLiveSession& session_;
    std::function<bool()> isEnabled_;
  };

  // "Notion delivery runs inside the Klovi app — open Klovi to finish it":
  // what a request meets while the destination is switched off.
  static delivery::NotionExchange switchedOff();

  // None when `isEnabled()` answers false now; otherwise a
  // DeadlineEnforcedNotionTransport over Gated(session, isEnabled), waiting
  // on `clock`. Requires: `session` and `clock` outlive the transport.
  static std::shared_ptr<delivery::NotionTransport> make(std::function<bool()> isEnabled,
                                                         NotionLiveSession& session,
                                                         platform::Clock& clock);
};

}  // namespace klovi::app
