// app::DeliveryReroute: sends a note that was left behind at a destination
// no capture route names any more to the destination its route names
// today, then closes the old chain by acknowledging it, so the outbox stops
// owing it. The delivery runs in the application over its own router on the
// shared journal: Apple Notes through the application's Notes automation,
// and Notion through the target profile's live connection while the Notion
// destination is on, so a reroute to Notion never ends in the hand-off that
// only the application could finish. RerouteCopy holds the confirmation's
// and the outcome's texts.
//
// Threading: reroute() blocks its thread for the whole run (file reads and
// the delivery); never the main thread. Runs may overlap: the delivery lock
// taken inside the router orders their journal writes with the delivery
// program's and the drain's.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "klovi/app/env/app_environment.h"
#include "klovi/app/notes_drain/notion_drain_access.h"
#include "klovi/delivery/core/delivery_receipt.h"
#include "klovi/delivery/notes/notes_automation.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/services.h"

namespace klovi::app {

struct DeliveryRerouteOptions {
  // The Apple Notes automation, asked once per run; absent or null: the
  // hand-off form.
  std::function<std::shared_ptr<delivery::NotesAutomation>()> notesTransport = {};
  // New receipt ids; absent: the router's own.
  std::function<std::string()> receiptIdFactory = {};
  // Called after a landed delivery, before the old chain is read again.
  std::function<void()> betweenDeliveryAndAck = {};
};

class DeliveryReroute {
 public:
  struct Outcome {
    enum class Kind {
      rerouted,            // delivered at the new destination, the old chain closed
      refused,             // nothing was sent and nothing changed
      deliveryFailed,      // the new delivery did not land; the old chain is untouched
      landedButNotClosed,  // landed, but the old chain is still open
    };
    Kind kind = Kind::refused;
    // rerouted: the new destination's display name; otherwise the reason.
    std::string text;
    bool pressAgainHelps = false;  // landedButNotClosed: running again can close it

    static Outcome rerouted(std::string destination) {
      return {Kind::rerouted, std::move(destination), false};
    }
    static Outcome refused(std::string reason) { return {Kind::refused, std::move(reason), false}; }
    static Outcome deliveryFailed(std::string reason) {
      return {Kind::deliveryFailed, std::move(reason), false};
    }
    static Outcome landedButNotClosed(std::string reason, bool pressAgainHelps) {
      return {Kind::landedButNotClosed, std::move(reason), pressAgainHelps};
    }
    bool ok() const { return kind == Kind::rerouted; }

    friend bool operator==(const Outcome&, const Outcome&) = default;
  };

  // The old chain as the journal shows it.
  enum class ChainState {
    reroutable,        // a settled failure of an operation that may go elsewhere
    receiptMismatch,   // no such receipt, or it is another chain's
    attemptOpen,       // an attempt on the chain is open
    stateChanged,      // no latest receipt, or it is not a failure
    outcomeUnclear,    // a person must decide whether it landed
    summaryUpdate,     // a failed targeted update
    alreadyDelivered,  // the chain has a delivered receipt
  };

  using Options = DeliveryRerouteOptions;

  // `processEnv` locates the destinations file (with the settings file's
  // keys laid over it and HOME set to env.home); `notion` gives a target
  // Notion profile its live connection while its switch is on. The seams
  // of `sys`, `refusals` and what `notion` captures must outlive the value.
  DeliveryReroute(AppEnvironment env, std::map<std::string, std::string> processEnv,
                  const platform::Services& sys, library::RefusalLog& refusals,
                  NotionDrainAccess notion, Options options = {});

  // Sends `artifactId` to its kind's current destination, which must be
  // `confirmedTargetId`, and closes the chain of `receiptId` at
  // `fromProfileId`. Never fails as a call: every failure is an outcome.
  Outcome reroute(const std::string& artifactId, const std::string& receiptId,
                  const std::string& fromProfileId, const std::string& confirmedTargetId) const;

  static ChainState chainState(const std::string& receiptId, const std::string& artifactId,
                               const std::string& profileId,
                               const std::vector<delivery::DeliveryReceipt>& receipts);

 private:
  AppEnvironment env_;
  std::map<std::string, std::string> processEnv_;
  const platform::Services& sys_;
  library::RefusalLog& refusals_;
  NotionDrainAccess notion_;
  Options options_;
  std::shared_ptr<delivery::NotionRateGate> ownGate_;
};

// Every text of a reroute's confirmation and outcome; names are inserted
// unchanged.
struct RerouteCopy {
  static std::string leftBehindLabel(const std::string& oldDestination);
  static std::string confirmTitle(const std::string& newDestination);
  static std::string confirmMessage(const std::string& oldDestination,
                                    const std::string& newDestination);
  static std::string confirmAction(const std::string& newDestination);
  // None for rerouted (the row leaves the outbox).
  static std::optional<std::string> outcomeLine(const DeliveryReroute::Outcome& outcome);
};

}  // namespace klovi::app
