// app::DeliveryRetry: a retry of an owed delivery that the user asked for.
// A chain whose destination only the application delivers (Apple Notes,
// and Notion while the Notion destination is on) is handed to the
// in-application drain, which resets its cadence and attempts it on its own
// queue; every other chain is retried by the delivery program
// (`delivery recover`, then `delivery retry <receipt>`).
//
// Threading: handOff() on the main thread (the drain's hook is called
// there and must return promptly); retryOnCommandLine() blocks its thread
// (a worker, never the main thread). Immutable after construction.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "klovi/app/delivery/delivery_runs.h"
#include "klovi/delivery/core/connector_type.h"
#include "klovi/library/delivery_join.h"

namespace klovi::app {

// What a retry acts on.
struct DeliveryRetryChain {
  std::string artifactId;
  std::optional<std::string> profileId;
  std::string receiptId;  // what a command-line retry acts on
  // The in-application connector the chain is handed to; none: the
  // delivery program retries it.
  std::optional<delivery::ConnectorType> appConnector;

  // The chain of a recording's delivery record: its connector is the app
  // connector for "apple_notes", and for "notion" while `notionEnabled`.
  static DeliveryRetryChain from(const library::DeliveryJoin& join, bool notionEnabled);

  friend bool operator==(const DeliveryRetryChain&, const DeliveryRetryChain&) = default;
};

class DeliveryRetry {
 public:
  // Hands a chain (artifact id, profile id, connector) to the drain.
  using App = std::function<void(const std::string&, const std::string&, delivery::ConnectorType)>;

  struct Outcome {
    enum class Kind { commandLine, handedToApp };
    Kind kind = Kind::handedToApp;
    bool succeeded = true;  // commandLine: the program reported success

    static Outcome handedToApp() { return {Kind::handedToApp, true}; }
    static Outcome commandLine(bool succeeded) { return {Kind::commandLine, succeeded}; }
    // Only a command-line retry that failed; a hand-off counts as done.
    bool didNotComplete() const { return kind == Kind::commandLine && !succeeded; }

    friend bool operator==(const Outcome&, const Outcome&) = default;
  };

  // `runs` runs the delivery program; `app` absent: every retry goes to
  // the program. Requires: runs is not null.
  DeliveryRetry(std::shared_ptr<const DeliveryRuns> runs, App app);

  // The in-application connector of a chain: its last receipt's connector
  // alone decides when known, else its profile's listed connector; a
  // drained one ("apple_notes", or "notion" with `drainsNotion`) is the
  // answer, any other none. With neither known: Apple Notes when the drain
  // keeps a cadence record for it (only drained chains have one).
  static std::optional<delivery::ConnectorType> appConnector(
      const std::optional<std::string>& receiptConnector,
      const std::optional<std::string>& listedConnector, bool hasDrainCadence, bool drainsNotion);

  // Hands the chain to the drain and answers handedToApp when it has an app
  // connector and a profile id and the hook is installed; else none and
  // nothing is done.
  std::optional<Outcome> handOff(const DeliveryRetryChain& chain) const;
  // The delivery program's retry of the chain's receipt; blocks. A stop
  // request kills the program (a failure).
  Outcome retryOnCommandLine(const DeliveryRetryChain& chain, std::stop_token stop = {}) const;

 private:
  std::shared_ptr<const DeliveryRuns> runs_;
  App app_;
};

}  // namespace klovi::app
