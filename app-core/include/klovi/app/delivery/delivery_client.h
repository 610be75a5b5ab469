// app::DeliveryClient: the application's gateway to the delivery program
// `klovi` (AppEnvironment::cliBin). Each call runs the program once with a
// fixed argument vector, the given environment laid over the application's,
// an empty standard input, capped outputs (64 KiB, 16 KiB) and a time
// limit, and turns the answer into a record or a DeliveryClientError
// (delivery_answers.h).
//
// Threading: every call blocks the calling thread (never the main thread)
// until the program has ended or been killed; any thread, several calls at
// once. diagnosticStderr() may be read from any thread.
#pragma once

#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "klovi/app/delivery/delivery_answers.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

class DeliveryClient {
 public:
  using Env = std::map<std::string, std::string>;

  static constexpr double kTimeout = 10;

  // The seams must outlive the client.
  DeliveryClient(std::string cliBin, platform::FileSystem& fs, platform::Environment& system,
                 platform::Clock& clock);

  const std::string& cliBin() const { return cliBin_; }
  // The limit of one run in seconds; set it before calls start.
  double timeout = kTimeout;

  // `destinations list --json`. A stop request kills the program: timedOut.
  [[nodiscard]] std::expected<DestinationsListing, DeliveryClientError> destinationsList(
      const Env& env, std::stop_token stop = {});

  // `delivery open <receiptId> --json`. An empty id, or one that starts
  // with "-", is refused without a run: failed("config", 0, "refusing a
  // flag-shaped receipt id: '<id>'").
  [[nodiscard]] std::expected<DeliveryOpenAction, DeliveryClientError> openNote(
      const std::string& receiptId, const Env& env, std::stop_token stop = {});

  // The trimmed standard error of the most recent run that started; none
  // before the first.
  std::optional<std::string> diagnosticStderr();

 private:
  struct RawAnswer {
    int status = 0;
    std::string output;
  };
  [[nodiscard]] std::expected<RawAnswer, DeliveryClientError> runRaw(
      const std::vector<std::string>& arguments, const Env& env, std::stop_token stop);

  std::string cliBin_;
  platform::FileSystem& fs_;
  platform::Environment& system_;
  platform::Clock& clock_;
  std::mutex diagnosticsMu_;
  std::optional<std::string> diagnosticStderr_;
};

}  // namespace klovi::app
