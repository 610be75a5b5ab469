// HostRedirectTransport: a forwarding Transport that sends requests meant
// for a fixed cloud host (the Anthropic or OpenAI API) to a loopback server
// instead, through a real transport, and records what the code under test
// asked for (the URL as built, the time-out of a timed send).
//
// Only the URL prefix changes; method, headers, body and time-outs go to the
// real transport as given, so the exchange is real HTTP.
//
// Threading: sends may come from any thread; calls() is safe alongside.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "klovi/summarize/transport.h"
#include "support/loopback_transport.h"

namespace klovi::summarize::testing {

class HostRedirectTransport final : public Transport {
 public:
  struct Call {
    HTTPRequest request;            // as the code under test built it
    std::optional<double> timeout;  // none for data(request)
  };

  // Requests whose URL starts with `from` go to `to` + the rest of the URL;
  // others go unchanged. `base` does the sending.
  HostRedirectTransport(std::string from, std::string to,
                        std::shared_ptr<const Transport> base = loopbackTransport())
      : from_(std::move(from)), to_(std::move(to)), base_(std::move(base)) {}

  // The base transport's clock.
  platform::Clock& clock() const override { return base_->clock(); }

  [[nodiscard]] std::expected<HTTPReply, TransportError> data(
      const HTTPRequest& request) const override {
    record(request, std::nullopt);
    return base_->data(redirected(request));
  }
  [[nodiscard]] std::expected<HTTPReply, TransportError> data(const HTTPRequest& request,
                                                              double timeout) const override {
    record(request, timeout);
    return base_->data(redirected(request), timeout);
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  HTTPRequest redirected(const HTTPRequest& request) const {
    HTTPRequest copy = request;
    if (copy.url.starts_with(from_)) copy.url = to_ + copy.url.substr(from_.size());
    return copy;
  }
  void record(const HTTPRequest& request, std::optional<double> timeout) const {
    std::lock_guard lock(mutex_);
    calls_.push_back({request, timeout});
  }

  std::string from_;
  std::string to_;
  std::shared_ptr<const Transport> base_;
  mutable std::mutex mutex_;
  mutable std::vector<Call> calls_;
};

}  // namespace klovi::summarize::testing
