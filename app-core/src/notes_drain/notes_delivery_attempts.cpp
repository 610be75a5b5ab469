// The steps of NotesDeliveryService that carry out one attempt and draw its
// consequences, the user's manual retry and the recover lanes.
#include <algorithm>
#include <cmath>
#include <type_traits>

#include "klovi/app/notes_drain/notes_delivery_service.h"
#include "notes_drain/notes_delivery_core.h"

namespace klovi::app {

using delivery::ConnectorType;
using Kind = NotesDrainCadence::Eligibility::Kind;
using OutcomeKind = NotesDrainAttemptOutcome::Kind;
using P = NotesAutomationPermission::Kind;
using N = NotesDrainNotice;

namespace {

std::string outboxUnreadable(const NotesDrainDriverError& error) {
  return "The delivery outbox could not be read (" + error.description + ")";
}

std::string notesUnreachable(std::int32_t code) {
  return "Apple Notes could not be reached (" + std::to_string(code) + ")";
}

// Names where this system keeps Klovi's Apple Notes access.
std::string notesAccessDenied() {
  return "Klovi is not allowed to control Apple Notes \u2014 its access is turned off in the "
         "Notes store on this computer";
}

}  // namespace

// The set answers membership and the vector keeps the order of arrival, so both must change
// together. A repeated id returns early and keeps its old place; beyond kSelfAuthoredMemory the
// oldest id is dropped.
void NotesDeliveryService::Core::rememberSelfAuthoredLocked(const std::string& receiptId) {
  assertOnQueue();
  if (!selfAuthored.insert(receiptId).second) return;
  selfAuthoredOrder.push_back(receiptId);
  while (selfAuthoredOrder.size() > kSelfAuthoredMemory) {
    selfAuthored.erase(selfAuthoredOrder.front());
    selfAuthoredOrder.erase(selfAuthoredOrder.begin());
  }
}

// Chooses between a normal attempt and one that creates a new note. A chain that has switched
// stays with creating for as long as the cadence reports the switch.
std::expected<NotesDrainAttempt, NotesDrainCadenceFault>
NotesDeliveryService::Core::issueAttemptLocked(const NotesDrainCandidate& c) {
  assertOnQueue();
  if (cadence.hasSwitchedToCreate(c.artifactId, c.profileId)) return driver->attemptAsCreate(c);
  if (cadence.consecutiveConflicts(c.artifactId, c.profileId) >= kConflictFallbackThreshold) {
    // The switch is recorded before the attempt. If that write fails, the fault is returned and
    // the driver is not called, so no new note is made without a record of the switch.
    if (auto fault = cadence.recordSwitchToCreate(c.artifactId, c.profileId)) {
      return std::unexpected(std::move(*fault));
    }
    return driver->attemptAsCreate(c);
  }
  return driver->attempt(c);
}

void NotesDeliveryService::Core::pauseCheckLocked(const NotesDrainCandidate& c,
                                                  const std::string& reason) {
  // Call this after recordFailure: it reads the eligibility that the failure just counted may have
  // moved to the ceiling.
  if (cadence.eligibility(c.artifactId, c.profileId, now()).kind == Kind::ceilingReached &&
      driver->announcesNotices(c.connector)) {
    notify(N{N::Paused{c.artifactId, reason, c.connector}});
  }
}

void NotesDeliveryService::Core::applyOutcomeLocked(const NotesDrainCandidate& c,
                                                    const NotesDrainAttempt& a,
                                                    NotesDrainLog::Trigger trigger) {
  assertOnQueue();
  // Read before the switch below, because the delivered case calls forget on this chain and only
  // then picks its notice by this answer.
  const bool asNewNote = cadence.hasSwitchedToCreate(c.artifactId, c.profileId);
  log.attempt(c, a.outcome, a.receiptId, trigger, asNewNote);
  // Cadence writes that fail here are dropped: the next load reports the
  // damage, and the chain is then skipped rather than hammered.
  const std::string& m = a.outcome.message;
  switch (a.outcome.kind) {
    case OutcomeKind::retryableFailure:
      (void)cadence.recordFailure(c.artifactId, c.profileId, now(), false);
      pauseCheckLocked(c, m);
      break;
    case OutcomeKind::conflictFailure:
      (void)cadence.recordFailure(c.artifactId, c.profileId, now(), true);
      pauseCheckLocked(c, m);
      break;
    case OutcomeKind::terminalFailure:
      // With a receipt the failure is final at once: the chain is forgotten and the run healed as
      // failed. Without one it counts as an ordinary failure, and healing waits until the ceiling
      // is reached.
      if (a.receiptId) {
        (void)cadence.forget(c.artifactId, c.profileId);
        heal(c.artifactId, NotesRunHealing::failed);
        break;
      }
      (void)cadence.recordFailure(c.artifactId, c.profileId, now(), false);
      if (cadence.eligibility(c.artifactId, c.profileId, now()).kind == Kind::ceilingReached) {
        heal(c.artifactId, NotesRunHealing::failed);
        if (driver->announcesNotices(c.connector)) {
          notify(N{N::Paused{c.artifactId, m, c.connector}});
        }
      }
      break;
    case OutcomeKind::permissionFailure:
      // A refused permission parks the chain instead of counting a failure, so no pause check
      // follows. Apple Notes and the other connectors have separate kinds of park.
      if (c.connector == ConnectorType::appleNotes) {
        (void)cadence.recordPermissionPark(c.artifactId, c.profileId, now());
      } else {
        (void)cadence.recordConnectionPark(c.artifactId, c.profileId, now());
      }
      break;
    case OutcomeKind::delivered: {
      (void)cadence.forget(c.artifactId, c.profileId);
      heal(c.artifactId, NotesRunHealing::delivered);
      if (c.connector == ConnectorType::appleNotes && sharedNotice != nullptr) {
        // The observation comes before the test for notices, so sharedNotice sees the delivery
        // even when the driver keeps this connector quiet.
        auto message = sharedNotice->observe(c.profileId, a.sharedTarget, a.folderName);
        if (message && driver->announcesNotices(ConnectorType::appleNotes)) {
          notify(N{N::SharedTarget{*message}});
        }
      }
      if (asNewNote) {
        announce(N{N::DeliveredAsNewNote{c.artifactId, a.noteTitle, a.landing, c.connector}}, c);
      } else {
        announce(N{N::Delivered{c.artifactId, a.noteTitle, a.landing, c.connector}}, c);
      }
      break;
    }
  }
}

void NotesDeliveryService::Core::chargeAndRecordLocked(const NotesDrainCandidate& c,
                                                       const std::string& why) {
  assertOnQueue();
  // A true result here ends the step, with no failure recorded and no pause check.
  if (cadence.chargeAutomaticAttempt(c.artifactId, c.profileId, now())) return;
  (void)cadence.recordFailure(c.artifactId, c.profileId, now(), false);
  pauseCheckLocked(c, why);
}

void NotesDeliveryService::Core::announce(NotesDrainNotice notice, const NotesDrainCandidate& c) {
  // The answer to a manual retry skips the announcesNotices test below: the user asked for it, so
  // it is sent even for a connector that is otherwise quiet.
  if (auto* failed = std::get_if<N::ManualRetryFailed>(&notice.value)) {
    failed->connector = c.connector;
    notify(notice);
    return;
  }
  if (!driver->announcesNotices(c.connector)) return;
  std::visit(
      [&](auto& payload) {
        using T = std::decay_t<decltype(payload)>;
        // These two payloads are left out at compile time. A new notice type without a connector
        // field must be added here, or the assignment will not compile.
        if constexpr (!std::is_same_v<T, N::AwaitingSetup> && !std::is_same_v<T, N::SharedTarget>) {
          payload.connector = c.connector;
        }
      },
      notice.value);
  notify(notice);
}

void NotesDeliveryService::Core::scheduleForLocked(const NotesDrainCandidate& c) {
  scheduleTimerLocked(earliestNextEligibleLocked({c}));
}

// Looks for the delivery in two places: first as a chain that can be attempted, then as an open
// intent that must be recovered. If neither applies, the user is told that it no longer waits
// here. An unreadable outbox ends the retry and schedules recovery.
void NotesDeliveryService::Core::manualRetryLocked(const std::string& x, const std::string& p,
                                                   ConnectorType k) {
  assertOnQueue();
  auto chain = driver->chain(x, p);
  if (!chain) {
    notify(N{N::ManualRetryFailed{x, outboxUnreadable(chain.error()), k}});
    scheduleRecoveryLocked();
    return;
  }
  if (*chain) {
    (void)manualAttemptLocked(**chain, std::nullopt);
    return;
  }
  auto intent = driver->openIntent(x, p);
  if (!intent) {
    notify(N{N::ManualRetryFailed{x, outboxUnreadable(intent.error()), k}});
    scheduleRecoveryLocked();
    return;
  }
  // False comes back only for a connector without a recover lane; the closing notice is then sent
  // instead.
  if (*intent && manualRecoverLocked(**intent, x, p)) return;
  notify(N{N::ManualRetryFailed{
      x, "This delivery is no longer waiting on Klovi. Open Recordings to see where it stands",
      k}});
}

// Returns an outcome only when the driver made an attempt. None means the retry was held back
// earlier or the switch to a new note could not be recorded. A caller that has just asked for the
// permission passes it in `answered`, which saves a second gate check.
std::optional<NotesDrainAttemptOutcome> NotesDeliveryService::Core::manualAttemptLocked(
    const NotesDrainCandidate& c, std::optional<NotesAutomationPermission> answered) {
  assertOnQueue();
  // A fault here does not stop the retry. It is kept and reported at the end, unless the note was
  // delivered.
  const auto resetFault = cadence.recordManualRetry(c.artifactId, c.profileId, now());
  if (c.connector == ConnectorType::appleNotes) {
    NotesAutomationPermission permission;
    if (answered) {
      permission = *answered;
    } else {
      permission = gate.check();
      observePermission(permission);
    }
    // Not reaching Apple Notes counts as a failure, while a permission not yet requested is
    // recorded only as awaiting setup. A denied permission is not stopped here and goes on to the
    // attempt, as a granted one does.
    if (permission.kind == P::unknown) {
      notify(N{N::ManualRetryFailed{c.artifactId, notesUnreachable(permission.code),
                                    ConnectorType::appleNotes}});
      (void)cadence.recordFailure(c.artifactId, c.profileId, now(), false);
      scheduleForLocked(c);
      return std::nullopt;
    }
    if (permission.kind == P::notYetRequested) {
      (void)cadence.recordAwaitingSetup(c.artifactId, c.profileId, now());
      announcedAwaitingSetup = true;
      notify(N{N::AwaitingSetup{1}});
      scheduleForLocked(c);
      return std::nullopt;
    }
  } else {
    using R = NotesDrainReadiness::Kind;
    const auto readiness = driver->connectorReadiness(c);
    // Both kinds postpone the attempt without counting a failure. With notBefore the readiness
    // names the time; with unavailable it is kRetryAfterSeconds from now, and only then is the
    // user told.
    if (readiness.kind == R::notBefore || readiness.kind == R::unavailable) {
      const auto until = readiness.kind == R::notBefore
                             ? readiness.notBefore
                             : now() + std::chrono::seconds(kRetryAfterSeconds);
      const auto fault = cadence.recordDeferral(c.artifactId, c.profileId, until, now());
      const auto bounded = NotesDrainCadence::boundedDeferral(until, now());
      // Rounded up because the timer takes whole seconds: a bound of 1000.2 becomes 1001, whereas
      // cutting it to 1000 would wake the queue too early.
      const auto b =
          static_cast<std::int64_t>(std::ceil(platform::unixSecondsWithFraction(bounded)));
      std::optional<std::int64_t> at = b;
      // Once the deferral is stored, the cadence's own next time wins. If the write failed, the
      // cadence does not hold the deferral, so the bounded time above is kept.
      if (!fault) {
        if (auto next = earliestNextEligibleLocked({c})) at = next;
      }
      scheduleTimerLocked(at);
      if (readiness.kind == R::unavailable) {
        notify(N{N::ManualRetryFailed{c.artifactId, connectionUnreadableReason(c.connector),
                                      c.connector}});
      }
      return std::nullopt;
    }
  }
  auto issued = issueAttemptLocked(c);
  if (!issued) {
    notify(N{N::ManualRetryFailed{c.artifactId, issued.error().reason, c.connector}});
    scheduleForLocked(c);
    return std::nullopt;
  }
  const NotesDrainAttempt& a = *issued;
  if (a.receiptId) rememberSelfAuthoredLocked(*a.receiptId);
  applyOutcomeLocked(c, a, NotesDrainLog::Trigger::retry);
  const auto kind = a.outcome.kind;
  // applyOutcomeLocked announces a terminal failure without a receipt only at the ceiling, but
  // someone who pressed retry needs an answer each time.
  if (kind == OutcomeKind::terminalFailure && !a.receiptId) {
    notify(N{N::ManualRetryFailed{c.artifactId, a.outcome.message, c.connector}});
  }
  // Other connectors also report failures that may pass. For example, a conflict without a receipt
  // is reported for Notion, while for Apple Notes it only goes through the pause check.
  if (c.connector != ConnectorType::appleNotes && !a.receiptId &&
      (kind == OutcomeKind::retryableFailure || kind == OutcomeKind::conflictFailure ||
       kind == OutcomeKind::permissionFailure)) {
    notify(N{N::ManualRetryFailed{c.artifactId, a.outcome.message, c.connector}});
  }
  if (kind != OutcomeKind::delivered && resetFault) {
    notify(N{N::ManualRetryFailed{c.artifactId, resetFault->reason, c.connector}});
  }
  scheduleForLocked(c);
  return a.outcome;
}

// Recovers the connector's open intents, retries this chain if it is then a candidate, and ends
// with a drain pass. Returns true once the request has been dealt with, even if that was by a
// failure notice.
bool NotesDeliveryService::Core::manualRecoverLocked(const NotesDrainOpenIntent& intent,
                                                     const std::string& x, const std::string& p) {
  assertOnQueue();
  Preflight preflight;
  std::optional<Result<NotesDrainRecovery>> r;
  std::optional<NotesAutomationPermission> answered;
  if (intent.connector == ConnectorType::notion) {
    // Clearing the floor lets the user's retry through at once, even if an earlier pass had put
    // this lane on hold.
    notionRecover = {};
    r = recoverLaneLocked(
        notionRecover, driver->notionIntentsAwaitingRecovery(), [] { return true; },
        [&] { return driver->recoverNotionIntents(); });
  } else if (intent.connector == ConnectorType::appleNotes) {
    const auto permission = gate.check();
    // Kept for the drain pass at the end, so that it can start from this answer.
    preflight = permission;
    observePermission(permission);
    switch (permission.kind) {
      case P::unknown:
        notify(N{
            N::ManualRetryFailed{x, notesUnreachable(permission.code), ConnectorType::appleNotes}});
        return true;
      case P::notYetRequested:
        announcedAwaitingSetup = true;
        notify(N{N::AwaitingSetup{1}});
        return true;
      case P::denied:
        notify(N{N::ManualRetryFailed{x, notesAccessDenied(), ConnectorType::appleNotes}});
        return true;
      case P::granted:
        notesRecover = {};
        r = recoverLaneLocked(
            notesRecover, driver->interruptedAwaitingRecovery(), [] { return true; },
            [&] { return driver->recoverInterrupted(); });
        answered = permission;
        break;
    }
  } else {
    return false;
  }

  std::optional<std::string> reason;
  if (r) {
    if (!*r) {
      notify(N{N::ManualRetryFailed{x, outboxUnreadable(r->error()), intent.connector}});
      scheduleRecoveryLocked();
      return true;
    }
    // Recovery covers the whole lane, so the reason for this one chain has to be picked out by
    // both ids.
    for (const auto& u : (*r)->unresolved) {
      if (u.artifactId == x && u.profileId == p) {
        reason = u.reason;
        break;
      }
    }
  }
  // Listed only after the recovery, which may have changed which chains can be attempted.
  auto listed = driver->candidates();
  if (!listed) {
    notify(N{N::ManualRetryFailed{x, outboxUnreadable(listed.error()), intent.connector}});
    scheduleRecoveryLocked();
    return true;
  }
  const auto found = std::find_if(listed->begin(), listed->end(), [&](const auto& c) {
    return c.artifactId == x && c.profileId == p;
  });
  if (found != listed->end()) {
    const auto outcome = manualAttemptLocked(*found, answered);
    if (outcome && outcome->kind == OutcomeKind::permissionFailure &&
        found->connector == ConnectorType::appleNotes) {
      // The attempt has just shown that access is refused, so the drain pass must not start from
      // the granted answer obtained earlier.
      preflight = NotesAutomationPermission::denied();
    }
  } else {
    auto open = driver->openIntent(x, p);
    if (!open) {
      notify(N{N::ManualRetryFailed{x, outboxUnreadable(open.error()), intent.connector}});
      scheduleRecoveryLocked();
      return true;
    }
    // The intent survived the recovery: give its own reason if one was found, or else a general
    // one. If it is no longer open, nothing is said here.
    if (*open) {
      notify(N{N::ManualRetryFailed{
          x, reason ? *reason : connectionUnreadableReason(intent.connector), intent.connector}});
    }
  }
  drainPassLocked(preflight);
  return true;
}

// Runs one connector's recovery unless its floor holds it back. None means that nothing was tried:
// the list was empty, the lane is on hold or mayReconcile refused. Otherwise the result is either
// the error or what was reconciled.
std::optional<NotesDeliveryService::Core::Result<NotesDrainRecovery>>
NotesDeliveryService::Core::recoverLaneLocked(
    RecoverFloor& floor, const Result<std::vector<std::string>>& waiting,
    const std::function<bool()>& mayReconcile,
    const std::function<Result<NotesDrainRecovery>()>& reconcile) {
  assertOnQueue();
  const std::int64_t nowS = nowSeconds();
  const bool held = floor.notBefore && nowS < *floor.notBefore;
  auto raise = [&] { floor.notBefore = nowS + kRetryAfterSeconds; };
  if (!waiting) {
    // Raised only when not already held, so repeated read errors cannot keep pushing the time
    // further away.
    if (!held) raise();
    return std::unexpected(waiting.error());
  }
  if (waiting->empty()) {
    floor = {};
    return std::nullopt;
  }
  // The hold covers only ids already deferred. With a and b deferred, a waiting list of just a is
  // skipped, but a list of a and c goes ahead because c is new.
  if (held && std::all_of(waiting->begin(), waiting->end(),
                          [&](const std::string& id) { return floor.deferredIds.contains(id); })) {
    return std::nullopt;
  }
  const std::set<std::string> ids(waiting->begin(), waiting->end());
  if (!mayReconcile()) {
    raise();
    floor.deferredIds = ids;
    return std::nullopt;
  }
  auto r = reconcile();
  if (!r) {
    raise();
    floor.deferredIds = ids;
    return r;
  }
  // Each closure's receipt is remembered as self-authored and logged, but a run is healed only
  // when its closure was delivered.
  for (const auto& closure : r->closed) {
    rememberSelfAuthoredLocked(closure.receiptId);
    log.reconciled(closure);
    if (closure.delivered) heal(closure.artifactId, NotesRunHealing::delivered);
  }
  if (r->leftOpen < 1) {
    floor = {};
  } else {
    raise();
    floor.deferredIds = ids;
    // Closed receipts leave the deferred set, so if one shows up as waiting again it counts as new
    // and breaks the hold.
    for (const auto& closure : r->closed) floor.deferredIds.erase(closure.receiptId);
  }
  return r;
}

// Drops a repeated request while one for the same artifact and profile is pending. The connector
// is not part of the key.
void NotesDeliveryService::retryNow(const std::string& artifactId, const std::string& profileId,
                                    ConnectorType connector) {
  Core::ChainKey key{artifactId, profileId};
  {
    // This scope frees the lock before the step is posted.
    std::lock_guard lock(core_->pendingLock);
    if (!core_->pendingManualRetries.insert(key).second) return;
  }
  core_->post([key, connector](Core& core) {
    if (!core.stopped) core.manualRetryLocked(key.first, key.second, connector);
    // Taken only after the retry, so callers of retryNow do not block while an attempt runs. The
    // key is erased even when the core has stopped.
    std::lock_guard lock(core.pendingLock);
    core.pendingManualRetries.erase(key);
  });
}

}  // namespace klovi::app
