// RecordingTransport: a Transport double that records the requests and
// time-outs it was asked to send with and answers from a script. For tests
// of the code above the transport (deadlines, the ready-made timed send);
// everything that talks HTTP is tested over loopback instead.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "klovi/platform/manual_clock.h"
#include "klovi/summarize/transport.h"

namespace klovi::summarize::testing {

class RecordingTransport final : public Transport {
 public:
  struct Call {
    HTTPRequest request;
    std::optional<double> timeout;  // none for data(request)
  };

  explicit RecordingTransport(bool keepReadyMadeTimedSend = false)
      : keepReadyMade_(keepReadyMadeTimedSend) {}

  // A clock of its own that only a test moves.
  platform::ManualClock& clock() const override { return clock_; }

  [[nodiscard]] std::expected<HTTPReply, TransportError> data(
      const HTTPRequest& request) const override {
    std::lock_guard lock(mutex_);
    calls_.push_back({request, std::nullopt});
    return HTTPReply{"{}", HTTPResponse{200, {}}};
  }
  [[nodiscard]] std::expected<HTTPReply, TransportError> data(const HTTPRequest& request,
                                                              double timeout) const override {
    if (keepReadyMade_) return Transport::data(request, timeout);
    std::lock_guard lock(mutex_);
    calls_.push_back({request, timeout});
    return HTTPReply{"{}", HTTPResponse{200, {}}};
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  bool keepReadyMade_;
  mutable platform::ManualClock clock_;
  mutable std::mutex mutex_;
  mutable std::vector<Call> calls_;
};

}  // namespace klovi::summarize::testing
