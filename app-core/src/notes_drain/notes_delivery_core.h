// The state and steps of NotesDeliveryService behind its public face. Every
// member ending in Locked runs on the drain queue only and checks that it
// does; the fields marked (queue) are touched only there.
#pragma once

#include <QObject>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "klovi/app/env/ledger_watcher.h"
#include "klovi/app/notes_drain/notes_delivery_service.h"
#include "klovi/app/notes_drain/notes_drain_log.h"

namespace klovi::app {

struct NotesDeliveryService::Core : std::enable_shared_from_this<NotesDeliveryService::Core> {
  using ChainKey = std::pair<std::string, std::string>;  // (artifact id, profile id)
  using Preflight = std::optional<NotesAutomationPermission>;
  template <typename T>
  using Result = NotesDrainDriver::Result<T>;

  struct RecoverFloor {
    std::optional<std::int64_t> notBefore;  // whole seconds since 1970
    std::set<std::string> deferredIds;
  };

  explicit Core(Options options);
  ~Core();

  // Runs `step` on the drain queue if the core still exists then.
  void post(std::function<void(Core&)> step);
  void assertOnQueue() const;
  std::chrono::system_clock::time_point now() const;
  std::int64_t nowSeconds() const;

  // Triggers, on the queue.
  void wakeLocked();
  void sweepLocked();

  bool foldNewLinesLocked();
  NotesAutomationPermission askLocked(Preflight& preflight);
  void recoverPassLocked(Preflight& preflight);
  void notionRecoverPassLocked();
  void drainPassLocked(Preflight& preflight);
  // Holds the due Apple Notes candidates back as `permission` asks (charged,
  // parked or announced), and, when none is left to attempt, sets the timer
  // through `schedule` and answers true. Granted: `waiting` joins
  // `eligible`; denied: the parked ones leave it.
  bool holdBackLocked(const NotesAutomationPermission& permission,
                      std::vector<NotesDrainCandidate>& eligible,
                      const std::vector<NotesDrainCandidate>& waiting,
                      std::optional<std::int64_t> earliest,
                      const std::function<void(std::optional<std::int64_t>)>& schedule);
  std::optional<std::int64_t> runOtherConnectorsLocked(const std::vector<NotesDrainCandidate>&);
  std::optional<std::int64_t> earliestNextEligibleLocked(const std::vector<NotesDrainCandidate>&);
  void scheduleTimerLocked(std::optional<std::int64_t> at);
  void scheduleRecoveryLocked();
  void automaticAttemptLocked(const NotesDrainCandidate& candidate);

  // Attempts, outcomes and manual retries.
  void rememberSelfAuthoredLocked(const std::string& receiptId);
  [[nodiscard]] std::expected<NotesDrainAttempt, NotesDrainCadenceFault> issueAttemptLocked(
      const NotesDrainCandidate& candidate);
  void applyOutcomeLocked(const NotesDrainCandidate& candidate, const NotesDrainAttempt& attempt,
                          NotesDrainLog::Trigger trigger);
  void chargeAndRecordLocked(const NotesDrainCandidate& candidate, const std::string& why);
  void pauseCheckLocked(const NotesDrainCandidate& candidate, const std::string& reason);
  void announce(NotesDrainNotice notice, const NotesDrainCandidate& candidate);
  void manualRetryLocked(const std::string& artifactId, const std::string& profileId,
                         delivery::ConnectorType connector);
  std::optional<NotesDrainAttemptOutcome> manualAttemptLocked(
      const NotesDrainCandidate& candidate, std::optional<NotesAutomationPermission> answered);
  bool manualRecoverLocked(const NotesDrainOpenIntent& intent, const std::string& artifactId,
                           const std::string& profileId);
  std::optional<Result<NotesDrainRecovery>> recoverLaneLocked(
      RecoverFloor& floor, const Result<std::vector<std::string>>& waiting,
      const std::function<bool()>& mayReconcile,
      const std::function<Result<NotesDrainRecovery>()>& reconcile);
  void scheduleForLocked(const NotesDrainCandidate& candidate);

  // Fixed at construction.
  std::string stateDir;
  std::string receiptsPath;
  NotesDrainCadence cadence;
  NotesDrainDriver* driver;
  NotesAutomationGate gate;
  platform::Clock* clock;
  platform::FileSystem* fs;
  Notify notify;
  Heal heal;
  NotesSharedTargetNotice* sharedNotice;
  ObservePermission observePermission;
  NotesDrainLog log;

  QThread thread;
  QObject* context = nullptr;  // lives on `thread`; posted steps run in its name

  std::uint64_t lastProcessedOffset = 0;       // (queue)
  std::set<std::string> selfAuthored;          // (queue)
  std::vector<std::string> selfAuthoredOrder;  // (queue), oldest first

  std::mutex pendingLock;
  std::set<ChainKey> pendingManualRetries;  // guarded by pendingLock

  QTimer* backoffTimer = nullptr;             // (queue)
  std::atomic<std::int64_t> timerTarget{-1};  // for nextSweepAt(); -1: none
  std::unique_ptr<LedgerWatcher> watcher;     // main thread only
  bool announcedAwaitingSetup = false;        // (queue)
  RecoverFloor notesRecover;                  // (queue)
  RecoverFloor notionRecover;                 // (queue)
  bool stopped = false;                       // (queue)
};

}  // namespace klovi::app
