// The live transport of the sign-in relay client: one exchange per send,
// each over an HTTP client of its own.
#include <memory>
#include <utility>

#include "klovi/app/notion/notion_helper_client.h"

namespace klovi::app {

using Exchange = NotionHelperClient::Transport::Exchange;
using Failure = NotionHelperFailure;

namespace {

// The longest a caller waits for one exchange, whatever the configuration.
constexpr double kLongestWaitSeconds = 35;

}  // namespace

bool NotionHelperClient::OneCall::receive(std::string_view piece) {
  std::lock_guard lock(mutex_);
  // One byte beyond the cap is kept, which is how an oversized answer is
  // told from one that is exactly at the cap; the rest is never read.
  const std::size_t limit = maxBytes_ + 1;
  if (body_.size() < limit) body_.append(piece.substr(0, limit - body_.size()));
  if (body_.size() > maxBytes_) oversized_ = true;
  return !oversized_;
}

Exchange NotionHelperClient::OneCall::complete(
    const std::expected<platform::HttpHead, platform::HttpError>& end) {
  std::lock_guard lock(mutex_);
  if (result_) return *result_;
  if (oversized_) {
    result_ = Exchange::unsent(Failure::of(Failure::Kind::unexpectedAnswer));
  } else if (!end) {
    result_ = Exchange::unsent(Failure::of(Failure::Kind::unreachable));
  } else if (end->status <= 0) {
    result_ = Exchange::unsent(Failure::of(Failure::Kind::unexpectedAnswer));
  } else {
    Headers headers;
    for (const auto& [name, value] : end->headers) headers.emplace(name, value);
    result_ = Exchange::answered(end->status, std::move(headers), body_);
  }
  return *result_;
}

std::optional<Exchange> NotionHelperClient::OneCall::result() const {
  std::lock_guard lock(mutex_);
  return result_;
}

bool NotionHelperClient::OneCall::oversized() const {
  std::lock_guard lock(mutex_);
  return oversized_;
}

NotionHelperClient::Transport NotionHelperClient::Transport::live(
    std::function<bool()> isEnabled, std::size_t maxResponseBytes, HttpClientFactory makeClient,
    std::function<void(Configuration&)> configure,
    std::function<void(platform::HttpClient&, const OneCall&)> observe) {
  Transport transport;
  transport.send = [isEnabled = std::move(isEnabled), maxResponseBytes,
                    makeClient = std::move(makeClient), configure = std::move(configure),
                    observe = std::move(observe)](const platform::HttpRequest& request) {
    if (!isEnabled || !isEnabled()) return Exchange::unsent(Failure::of(Failure::Kind::disabled));
    Configuration configuration;
    if (configure) configure(configuration);
    // A client of its own per exchange: nothing (connection, cookie,
    // cache) carries over from one exchange to the next.
    std::unique_ptr<platform::HttpClient> client = makeClient();
    if (!client) return Exchange::unsent(Failure::of(Failure::Kind::unreachable));
    OneCall call(maxResponseBytes);
    if (observe) observe(*client, call);

    platform::HttpRequest copy = request;
    copy.followRedirects = false;
    copy.acceptCompressed = false;
    platform::HttpLimits limits;
    limits.connectSeconds = configuration.requestTimeoutSeconds;
    limits.idleSeconds = configuration.requestTimeoutSeconds;
    // The whole-exchange limit is what bounds the caller's wait, since the
    // send blocks until it ends: never longer than kLongestWaitSeconds.
    const double resource = configuration.resourceTimeoutSeconds;
    limits.totalSeconds =
        resource > 0 && resource < kLongestWaitSeconds ? resource : kLongestWaitSeconds;
    auto end = client->send(
        copy, limits,
        [&call](const platform::HttpHead&, std::string_view piece) { return call.receive(piece); });
    return call.complete(end);
  };
  return transport;
}

}  // namespace klovi::app
