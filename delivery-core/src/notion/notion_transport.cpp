/*
 * Gives one Notion request a limited time to finish and tells the caller whether it may have
 * reached Notion. send starts the request on the inner sender, then waits on the clock until the
 * completion fills a shared box or the deadline passes. An exchange found in the box is returned
 * as it is. Without one the request is cancelled, and the handle's word on the last byte decides
 * between "not sent" and "maybe sent".
 */
#include "klovi/delivery/notion/notion_transport.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace klovi::delivery {
namespace {

// Shared by the waiting caller and the completion: the first exchange wins,
// and one that comes after the caller stopped waiting is dropped.
struct ExchangeBox {
  std::mutex lock;
  std::condition_variable_any signal;
  std::optional<NotionExchange> value;
  bool closed = false;

  void fill(NotionExchange exchange) {
    std::lock_guard guard(lock);
    if (value || closed) return;
    value = std::move(exchange);
    signal.notify_all();
  }
};

DeliveryError timeoutError(const std::string& message) {
  return DeliveryError(DeliveryErrorClass::timeout, message, true);
}

}  // namespace

std::string DeadlineEnforcedNotionTransport::formatted(double seconds) {
  // Infinite or huge values are turned away before the cast to long long, which might not hold
  // them; 2.0 gives "2" and 2.5 gives "2.50".
  if (!std::isfinite(seconds) || std::fabs(seconds) >= 1e9) return "many";
  if (seconds == std::trunc(seconds)) return fmt::format("{}", static_cast<long long>(seconds));
  return fmt::format("{:.2f}", seconds);
}

NotionExchange DeadlineEnforcedNotionTransport::send(const NotionHTTPRequest& request,
                                                     double deadline) {
  const std::string noTime =
      "no time was left to send the request to Notion; nothing reached Notion";
  if (std::isnan(deadline)) return NotionExchange::notSent(timeoutError(noTime));
  const double clamped = std::min(std::max(deadline, 0.0), maxDeadlineSeconds);
  if (!(clamped > 0)) return NotionExchange::notSent(timeoutError(noTime));

  // The completion shares ownership, so a call that comes after send has returned still finds a
  // live box.
  auto box = std::make_shared<ExchangeBox>();
  const auto until = clock_.monotonicNow() + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::duration<double>(clamped));
  std::shared_ptr<NotionInFlightRequest> handle =
      sender_.begin(request, [box](NotionExchange exchange) { box->fill(std::move(exchange)); });

  std::optional<NotionExchange> taken;
  {
    std::unique_lock guard(box->lock);
    // The answer is whether a value came; a lapsed deadline shows as none.
    (void)clock_.waitUntil(guard, box->signal, until, std::stop_token(),
                           [&] { return box->value.has_value(); });
    // Set under the same lock that takes the value, so an exchange is either returned here or
    // dropped by fill.
    box->closed = true;
    taken = std::move(box->value);
  }
  if (taken) return std::move(*taken);

  handle->cancel();
  if (handle->lastByteSent()) {
    return NotionExchange::maybeSent(
        timeoutError("Notion did not answer within " + formatted(clamped) +
                     " s of the request being sent; it may still have landed"));
  }
  return NotionExchange::notSent(timeoutError("the request to Notion could not be sent within " +
                                              formatted(clamped) + " s; nothing reached Notion"));
}

}  // namespace klovi::delivery
