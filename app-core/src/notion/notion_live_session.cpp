#include "klovi/app/notion/notion_live_session.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "klovi/delivery/core/delivery_error.h"
#include "klovi/delivery/notion/notion_http_sender.h"
#include "klovi/platform/url.h"

namespace klovi::app {
namespace {

using delivery::DeliveryError;
using delivery::DeliveryErrorClass;
using delivery::NotionExchange;
using delivery::NotionInFlightRequest;

class NotStarted final : public NotionInFlightRequest {
 public:
  void cancel() override {}
  bool lastByteSent() const override { return false; }
};

std::shared_ptr<NotionInFlightRequest> refuse(const delivery::NotionRequestSender::Completion& done,
                                              NotionExchange exchange) {
  done(std::move(exchange));
  return std::make_shared<NotStarted>();
}

// "next try after n s": the wait rounded up, at least 1 (1 when it is no
// number at all).
std::string waitText(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 1) return "1";
  return std::to_string(static_cast<long long>(std::ceil(std::min(seconds, 1e9))));
}

}  // namespace

// One HTTP client and the requests begun on it. Counters guarded by the
// core's mutex.
struct NotionLiveSessionGeneration {
  std::unique_ptr<platform::HttpClient> client;
  std::unique_ptr<delivery::NotionHttpSender> sender;
  std::int64_t requests = 0;
  std::int64_t inFlight = 0;
  std::int64_t growth = 0;
  std::uint64_t idleToken = 0;
  bool tornDown = false;
  std::vector<std::weak_ptr<NotionInFlightRequest>> calls;
};

namespace {

// The handle a caller holds: the sender's own, which keeps the client it
// runs on alive for as long as the caller holds it.
class LiveCall final : public NotionInFlightRequest {
 public:
  LiveCall(std::shared_ptr<NotionLiveSessionGeneration> generation,
           std::shared_ptr<NotionInFlightRequest> inner)
      : generation_(std::move(generation)), inner_(std::move(inner)) {}

  void cancel() override { inner_->cancel(); }
  bool lastByteSent() const override { return inner_->lastByteSent(); }

 private:
  // Declared first so that it goes last: the sender's handle must not
  // outlive the client it sends with.
  std::shared_ptr<NotionLiveSessionGeneration> generation_;
  std::shared_ptr<NotionInFlightRequest> inner_;
};

}  // namespace

struct NotionLiveSession::Core {
  using Generation = NotionLiveSessionGeneration;
  using GenerationPtr = std::shared_ptr<Generation>;
  enum class RetireReason { idle, count, footprint, onRequest };

  struct IdleCheck {
    std::chrono::steady_clock::time_point due;
    std::weak_ptr<Generation> generation;
    std::uint64_t token = 0;
  };

  Core(Services services, Policy policy, std::string origin)
      : services(std::move(services)), policy(policy), origin(std::move(origin)) {}

  Services services;
  const Policy policy;
  const std::string origin;

  mutable std::mutex mutex;
  std::condition_variable_any timerWake;
  GenerationPtr current;                          // guarded by mutex
  std::map<Generation*, GenerationPtr> draining;  // guarded by mutex
  Stats stats;                                    // guarded by mutex
  std::vector<IdleCheck> idleChecks;              // guarded by mutex
  std::uint64_t idleChecksChanged = 0;            // guarded by mutex

  bool overCount(const Generation& g) const { return g.requests >= policy.rebuildEvery; }
  bool overFootprint(const Generation& g) const { return g.growth > policy.footprintBudget; }

  GenerationPtr makeGeneration() {
    auto g = std::make_shared<Generation>();
    g->client = services.makeClient();
    delivery::NotionHttpSender::Limits limits;
    limits.idleSeconds = policy.requestTimeout;
    limits.totalSeconds = policy.resourceTimeout;
    limits.maxAnswerBytes = policy.maxResponseBytes;
    if (g->client)
      g->sender = std::make_unique<delivery::NotionHttpSender>(*g->client, origin, limits);
    return g;
  }

  // With the mutex held. A generation with nothing in flight is simply let
  // go: dropping the last reference closes its client. One with requests
  // running waits in `draining` until the last of them finishes.
  void retireLocked(const GenerationPtr& g, RetireReason why) {
    ++stats.sessionsRetired;
    switch (why) {
      case RetireReason::idle:
        ++stats.retiredIdle;
        break;
      case RetireReason::count:
        ++stats.retiredForCount;
        break;
      case RetireReason::footprint:
        ++stats.retiredForFootprint;
        break;
      case RetireReason::onRequest:
        ++stats.retiredOnRequest;
        break;
    }
    if (g->inFlight > 0) draining.emplace(g.get(), g);
  }

  RetireReason rebuildReason(const Generation& g) const {
    return overFootprint(g) ? RetireReason::footprint : RetireReason::count;
  }

  // The generation the next request goes to, counted as begun on it.
  GenerationPtr take() {
    std::lock_guard lock(mutex);
    if (!current || overCount(*current) || overFootprint(*current)) {
      if (current) retireLocked(current, rebuildReason(*current));
      current = makeGeneration();
      ++stats.sessionsBuilt;
    }
    ++current->requests;
    ++current->inFlight;
    ++current->idleToken;
    ++stats.requests;
    ++stats.inFlight;
    return current;
  }

  void finished(const GenerationPtr& g, std::int64_t growth) {
    std::lock_guard lock(mutex);
    --g->inFlight;
    g->growth += growth;
    --stats.inFlight;
    if (g == current) {
      if (g->inFlight > 0) return;
      if (overCount(*g) || overFootprint(*g)) {
        current.reset();
        retireLocked(g, rebuildReason(*g));
        return;
      }
      idleChecks.push_back({services.clock.monotonicNow() +
                                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(policy.idleRelease)),
                            g, g->idleToken});
      ++idleChecksChanged;
      timerWake.notify_all();
      return;
    }
    if (g->inFlight == 0) draining.erase(g.get());
  }

  void releaseIfIdleLocked(const IdleCheck& check) {
    GenerationPtr g = check.generation.lock();
    if (!g || g != current || g->inFlight > 0 || g->idleToken != check.token) return;
    current.reset();
    retireLocked(g, RetireReason::idle);
  }

  // The generations to tear down, taken out of the session.
  std::vector<GenerationPtr> takeAllLocked(bool countAsRequested) {
    std::vector<GenerationPtr> all;
    for (auto& [key, g] : draining) all.push_back(g);
    draining.clear();
    if (current) {
      if (countAsRequested) {
        ++stats.sessionsRetired;
        ++stats.retiredOnRequest;
      }
      all.push_back(std::move(current));
      current.reset();
    }
    for (auto& g : all) g->tornDown = true;
    return all;
  }

  // Without the mutex: cancels every request still running on `all`.
  void tearDown(const std::vector<GenerationPtr>& all) {
    std::vector<std::shared_ptr<NotionInFlightRequest>> calls;
    {
      std::lock_guard lock(mutex);
      for (const auto& g : all) {
        for (auto& weak : g->calls) {
          if (auto call = weak.lock()) calls.push_back(std::move(call));
        }
        g->calls.clear();
      }
    }
    for (auto& call : calls) call->cancel();
  }
};

NotionLiveSession::NotionLiveSession(Services services)
    : NotionLiveSession(std::move(services), Policy{}, std::string(delivery::NotionAPI::baseURL)) {}

NotionLiveSession::NotionLiveSession(Services services, Policy policy, std::string origin)
    : core_(std::make_shared<Core>(std::move(services), policy, std::move(origin))) {}

NotionLiveSession::~NotionLiveSession() {
  timer_.request_stop();
  {
    std::lock_guard lock(core_->mutex);
    core_->timerWake.notify_all();
  }
  if (timer_.joinable()) timer_.join();
  std::vector<Core::GenerationPtr> all;
  {
    std::lock_guard lock(core_->mutex);
    all = core_->takeAllLocked(false);
  }
  core_->tearDown(all);
}

void NotionLiveSession::runTimer(std::stop_token stop) {
  Core& core = *core_;
  std::unique_lock lock(core.mutex);
  while (!stop.stop_requested()) {
    const auto now = core.services.clock.monotonicNow();
    std::vector<Core::IdleCheck> due;
    std::erase_if(core.idleChecks, [&](const Core::IdleCheck& check) {
      if (check.due > now) return false;
      due.push_back(check);
      return true;
    });
    for (const auto& check : due) core.releaseIfIdleLocked(check);

    // Sleep until the earliest check, or for an hour when none is due, or
    // until a new check is scheduled.
    auto wakeAt = now + std::chrono::hours(1);
    for (const auto& check : core.idleChecks) wakeAt = std::min(wakeAt, check.due);
    const std::uint64_t seen = core.idleChecksChanged;
    (void)core.services.clock.waitUntil(lock, core.timerWake, wakeAt, stop,
                                        [&] { return core.idleChecksChanged != seen; });
  }
}

std::shared_ptr<NotionInFlightRequest> NotionLiveSession::begin(
    const delivery::NotionHTTPRequest& request, Completion completion) {
  Core& core = *core_;
  if (!core.services.isEnabled || !core.services.isEnabled()) {
    return refuse(completion, NotionLiveTransport::switchedOff());
  }
  if (!platform::isParsableUrl(core.origin + request.path)) {
    return refuse(completion,
                  NotionExchange::notSent(DeliveryError(
                      DeliveryErrorClass::other,
                      "the request to Notion had an unusable path; nothing was sent", false)));
  }
  if (auto wait = core.services.budget.admit(platform::monotonicSeconds(core.services.clock))) {
    core.services.rateGate.hold(*wait, core.services.clock.now());
    return refuse(completion,
                  NotionExchange::notSent(DeliveryError(
                      DeliveryErrorClass::network,
                      "Klovi paces its requests to Notion and has used this minute's; next try "
                      "after " +
                          waitText(*wait) + " s; nothing reached Notion",
                      true)));
  }

  // The idle checks' thread comes with the first request that is sent: a
  // process that never talks to Notion runs none.
  std::call_once(timerStarted_, [this] {
    timer_ = std::jthread([this](std::stop_token stop) { runTimer(stop); });
  });
  const std::int64_t startFootprint = core.services.footprint ? core.services.footprint() : 0;
  Core::GenerationPtr g = core.take();
  std::weak_ptr<Core> weakCore = core_;
  // The completion keeps its generation (and so its client) alive until the
  // request has ended, also after the session has let the generation go.
  auto onFinish = [weakCore, g, startFootprint,
                   completion = std::move(completion)](NotionExchange exchange) {
    if (auto core = weakCore.lock()) {
      const std::int64_t now = core->services.footprint ? core->services.footprint() : 0;
      core->finished(g, std::max<std::int64_t>(now - startFootprint, 0));
    }
    completion(std::move(exchange));
  };
  if (!g->sender) {
    // No client could be made: nothing went out.
    onFinish(NotionExchange::notSent(
        DeliveryError(DeliveryErrorClass::network,
                      "Klovi could not reach Notion; nothing reached Notion", true)));
    return std::make_shared<NotStarted>();
  }
  std::shared_ptr<NotionInFlightRequest> call = g->sender->begin(request, std::move(onFinish));
  bool cancelNow = false;
  {
    std::lock_guard lock(core.mutex);
    std::erase_if(g->calls, [](const auto& weak) { return weak.expired(); });
    g->calls.push_back(call);
    cancelNow = g->tornDown;
  }
  // Torn down between taking the generation and starting the request.
  if (cancelNow) call->cancel();
  return std::make_shared<LiveCall>(std::move(g), std::move(call));
}

delivery::NotionRateGate& NotionLiveSession::rateGate() const { return core_->services.rateGate; }

NotionLiveSession::Stats NotionLiveSession::currentStats() const {
  std::lock_guard lock(core_->mutex);
  Stats stats = core_->stats;
  stats.hasSession = core_->current != nullptr;
  return stats;
}

void NotionLiveSession::releaseNow() {
  std::vector<Core::GenerationPtr> all;
  {
    std::lock_guard lock(core_->mutex);
    all = core_->takeAllLocked(true);
  }
  core_->tearDown(all);
}

// ---- NotionLiveTransport ----

NotionExchange NotionLiveTransport::switchedOff() {
  return NotionExchange::notSent(
      DeliveryError(DeliveryErrorClass::permission,
                    "Notion delivery runs inside the Klovi app — open Klovi to finish it", true));
}

std::shared_ptr<NotionInFlightRequest> NotionLiveTransport::Gated::begin(
    const delivery::NotionHTTPRequest& request, Completion completion) {
  if (!isEnabled_ || !isEnabled_()) return refuse(completion, switchedOff());
  return session_.begin(request, std::move(completion));
}

namespace {

// The deadline transport together with the gated sender it waits on.
class GatedDeadlineTransport final : public delivery::NotionTransport {
 public:
  GatedDeadlineTransport(NotionLiveSession& session, std::function<bool()> isEnabled,
                         platform::Clock& clock)
      : gated_(session, std::move(isEnabled)), deadline_(gated_, clock) {}

  bool isAuthoritative() const override { return deadline_.isAuthoritative(); }
  NotionExchange send(const delivery::NotionHTTPRequest& request, double deadline) override {
    return deadline_.send(request, deadline);
  }

 private:
  NotionLiveTransport::Gated gated_;
  delivery::DeadlineEnforcedNotionTransport deadline_;
};

}  // namespace

std::shared_ptr<delivery::NotionTransport> NotionLiveTransport::make(
    std::function<bool()> isEnabled, NotionLiveSession& session, platform::Clock& clock) {
  if (!isEnabled || !isEnabled()) return nullptr;
  return std::make_shared<GatedDeadlineTransport>(session, std::move(isEnabled), clock);
}

}  // namespace klovi::app
