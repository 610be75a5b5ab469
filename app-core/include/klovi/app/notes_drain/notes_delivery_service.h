// app::NotesDeliveryService: the application's drain of the Apple Notes and
// Notion deliveries that other processes handed over. It watches the
// receipts ledger, runs sweeps on one serial queue (a thread of its own with
// an event loop), reconciles interrupted attempts, tries each eligible chain
// through its NotesDrainDriver, keeps each chain's back-off in the
// NotesDrainCadence file, heals the run ledger when a chain finishes and
// hands what happened to its notification hook.
//
// Threading: construct, start(), stop() and destroy on the application's
// main thread (the ledger watcher lives there). Every public operation
// returns at once; its work runs on the drain queue, one step at a time. The
// driver, the gate, the cadence, the log and the hooks are called only on
// the drain queue. The timer and the watcher hold the service weakly: once
// it is destroyed they do nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "klovi/app/notes/notes_automation_gate.h"
#include "klovi/app/notes_drain/notes_drain_cadence.h"
#include "klovi/app/notes_drain/notes_drain_driver.h"
#include "klovi/app/notes_drain/notes_drain_records.h"
#include "klovi/app/notes_drain/notes_run_ledger_healer.h"
#include "klovi/app/notes_drain/notes_shared_target_notice.h"
#include "klovi/delivery/core/connector_type.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

class NotesDeliveryService {
 public:
  using Notify = std::function<void(const NotesDrainNotice&)>;
  using Heal = std::function<void(const std::string& marker, NotesRunHealing)>;
  using ObservePermission = std::function<void(const NotesAutomationPermission&)>;

  // The largest piece of the receipts ledger one fold reads.
  static constexpr std::uint64_t kFoldWindow = 4'194'304;
  // Receipt ids the drain remembers having written itself.
  static constexpr std::size_t kSelfAuthoredMemory = 64;
  static constexpr std::int64_t kConflictFallbackThreshold = 3;
  // A recover lane that could not reconcile, a driver that could not list
  // chains and an unreadable cadence are looked at again after this.
  static constexpr std::int64_t kRetryAfterSeconds = 300;

  struct Options {
    std::string stateDir;
    NotesDrainDriver* driver = nullptr;  // must outlive the service
    // Default: <stateDir>/notes-drain-cadence.json.
    std::optional<NotesDrainCadence> cadence = std::nullopt;
    std::optional<NotesAutomationGate> gate = std::nullopt;  // required
    // The service's only clock (its now() is the drain's "now"; the log's
    // stamps come from it too). Must outlive the service.
    platform::Clock* clock = nullptr;
    platform::FileSystem* fs = nullptr;  // must outlive the service
    Notify notify;
    // Default: NotesRunLedgerHealer over stateDir, owning the run file.
    Heal heal;
    NotesSharedTargetNotice* sharedNotice = nullptr;  // optional; must outlive the service
    ObservePermission observePermission;
  };

  // Builds the service; starts nothing.
  // Requires: driver, gate, clock and fs given.
  explicit NotesDeliveryService(Options options);
  // Stops the service and ends its queue after the step running there.
  ~NotesDeliveryService();
  NotesDeliveryService(const NotesDeliveryService&) = delete;
  NotesDeliveryService& operator=(const NotesDeliveryService&) = delete;

  // Arms the receipts-ledger watcher and queues the first sweep.
  void start();
  // Releases the watcher; nothing queued after this runs, and the timer is
  // cancelled. A sweep already running finishes.
  void stop();
  // Asks for a sweep when the receipts ledger holds new lines that the
  // drain did not write itself.
  void wake();
  // The Apple Notes permission was just granted: re-arms parked chains and
  // sweeps.
  void permissionGranted();
  // A retry the user asked for. Requests for a chain whose retry is queued
  // or running collapse into it. `connector` names the chain's connector in
  // the notice when the chain cannot be found.
  void retryNow(const std::string& artifactId, const std::string& profileId,
                delivery::ConnectorType connector);
  // A receipt with this id was written on the drain's behalf: its ledger
  // line does not wake the drain.
  void noteSelfAuthored(const std::string& receiptId);

  // Blocks the caller until the work queued on the drain queue before this
  // call has run (for a quitting application, and tests). Requires: not
  // called on the drain queue.
  void waitForQueue();
  // The whole second (since 1970) at which the one timer will sweep next;
  // none while no timer runs. Any thread.
  std::optional<std::int64_t> nextSweepAt() const;

  // The file's size; 0 when it cannot be read.
  static std::uint64_t size(platform::FileSystem& fs, const std::string& path);
  // "The Apple Notes connection could not be read" (Notion: "The Notion
  // ...", any other connector: "The destination ...").
  static std::string connectionUnreadableReason(delivery::ConnectorType connector);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace klovi::app
