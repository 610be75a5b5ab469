/*
 * Runs the automatic delivery of waiting notes on one thread of its own. Calls from other threads,
 * ledger changes and timeouts all become steps on that thread, which is what keeps the core's
 * state consistent without a mutex. A wake first folds the new receipt lines and goes on to a
 * sweep only if one of them came from elsewhere. A sweep recovers interrupted work, sorts the
 * candidates by their cadence, asks for Apple Notes permission if that is needed, makes the
 * attempts that are due and arms a single timer for the next deadline.
 */
#include "klovi/app/notes_drain/notes_delivery_service.h"

#include <QMetaObject>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/json/parser.h"
#include "notes_drain/notes_delivery_core.h"

namespace klovi::app {

using delivery::ConnectorType;
using Kind = NotesDrainCadence::Eligibility::Kind;

namespace {

// An absent time means no deadline rather than zero, so it gives way to the other one. For
// example, none and 500 give 500, while 300 and 500 give 300.
std::optional<std::int64_t> earlier(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// Rounds up because the stored deadlines are whole seconds: 1000.2 becomes 1001, so the timer is
// not aimed at a second in which the chain still counts as waiting.
std::int64_t ceilSeconds(std::chrono::system_clock::time_point t) {
  return static_cast<std::int64_t>(std::ceil(platform::unixSecondsWithFraction(t)));
}

}  // namespace

NotesDeliveryService::Core::Core(Options options)
    : stateDir(options.stateDir),
      receiptsPath(delivery::DeliveryEnvironment(options.stateDir).receiptsPath()),
      cadence(options.cadence ? *options.cadence
                              : NotesDrainCadence::forStateDir(*options.fs, options.stateDir)),
      driver(options.driver),
      gate(std::move(*options.gate)),
      clock(options.clock),
      fs(options.fs),
      notify(std::move(options.notify)),
      heal(std::move(options.heal)),
      sharedNotice(options.sharedNotice),
      observePermission(std::move(options.observePermission)),
      log(NotesDrainLog::forStateDir(*options.fs, *options.clock, options.stateDir)) {
  if (!heal) {
    // Captures the two pointers and a copy of the folder instead of this, so the callback does not
    // depend on the core's lifetime.
    platform::FileSystem* files = fs;
    platform::Clock* time = clock;
    std::string dir = stateDir;
    heal = [files, time, dir](const std::string& marker, NotesRunHealing healing) {
      // The healer answers whether it amended anything; the drain goes on
      // either way, and the library's reconcile catches up later.
      (void)NotesRunLedgerHealer(*files, *time, dir).heal(marker, healing, std::nullopt, true);
    };
  }
  if (!notify) notify = [](const NotesDrainNotice&) {};
  if (!observePermission) observePermission = [](const NotesAutomationPermission&) {};
  thread.setObjectName("com.brenlow.klovi.notes-drain");
  // Made without a parent, because Qt refuses to move an object that has one to another thread.
  // Whatever is invoked on this object afterwards runs on the drain thread.
  context = new QObject;
  context->moveToThread(&thread);
  // The context and whatever it still owns go on the queue's own thread as
  // it ends.
  QObject::connect(&thread, &QThread::finished, context, &QObject::deleteLater);
  thread.start();
}

NotesDeliveryService::Core::~Core() {
  thread.quit();
  thread.wait();
}

// Queues the step even when the caller is already on the drain thread, so it runs after the
// current step and not inside it. The weak pointer lets a step that outlives the core do nothing.
// It comes from the owning shared pointer, so this cannot be used from the constructor.
void NotesDeliveryService::Core::post(std::function<void(Core&)> step) {
  std::weak_ptr<Core> weak = weak_from_this();
  QMetaObject::invokeMethod(
      context,
      [weak, step = std::move(step)] {
        if (auto core = weak.lock()) step(*core);
      },
      Qt::QueuedConnection);
}

void NotesDeliveryService::Core::assertOnQueue() const {
  // Aborts instead of returning, since a step on another thread would race with the queue over
  // state that has no lock.
  if (QThread::currentThread() != &thread) {
    std::fputs("notes drain: a queue step ran off the drain queue\n", stderr);
    std::abort();
  }
}

std::chrono::system_clock::time_point NotesDeliveryService::Core::now() const {
  return clock->now();
}

std::int64_t NotesDeliveryService::Core::nowSeconds() const {
  return platform::unixSeconds(clock->now());
}

void NotesDeliveryService::Core::wakeLocked() {
  assertOnQueue();
  if (stopped) return;
  // Without this test, the receipts of the drain's own attempts would each set off another sweep.
  if (!foldNewLinesLocked()) return;
  if (stopped) return;
  sweepLocked();
}

void NotesDeliveryService::Core::sweepLocked() {
  assertOnQueue();
  // One answer shared by the passes of this sweep: the gate is checked at most once, and only when
  // a pass needs it.
  Preflight preflight;
  recoverPassLocked(preflight);
  notionRecoverPassLocked();
  drainPassLocked(preflight);
}

// Reads the ledger from the last processed offset and tells whether a line was written by someone
// else. A line counts as foreign unless it parses as an object whose receipt_id is in
// selfAuthored, so an unreadable line leads to a sweep too. Only whole lines move the offset: with
// 80 new bytes and the last line feed at index 59, it moves by 60 and the other 20 are read again
// next time.
bool NotesDeliveryService::Core::foldNewLinesLocked() {
  assertOnQueue();
  const std::uint64_t s = size(*fs, receiptsPath);
  // A ledger smaller than the offset has been cut or replaced, so the old position means nothing
  // and reading restarts at the top.
  if (s < lastProcessedOffset) {
    lastProcessedOffset = 0;
    if (s == 0) return false;
  } else if (s <= lastProcessedOffset) {
    return false;
  }
  auto file = fs->open(receiptsPath, platform::OpenOptions{.read = true});
  if (!file) return false;
  auto data = (*file)->readAt(lastProcessedOffset, kFoldWindow);
  if (!data || data->empty()) return false;
  const auto lastFeed = data->rfind('\n');
  if (lastFeed == std::string::npos) {
    // A full window with no line feed can only be one line longer than any
    // receipt the router writes. Leaving the offset here would pin the fold
    // on it for good: every later wake would read the same window again and
    // never reach the lines behind it. Count it as one foreign line and
    // step past it; its tail then reads as another foreign line.
    if (data->size() >= kFoldWindow) {
      lastProcessedOffset += data->size();
      return true;
    }
    return false;  // a torn last line: read again once its line feed lands
  }
  // Ends on a line feed, so the find in the loop below cannot miss.
  const std::string_view taken(data->data(), lastFeed + 1);
  bool foreign = false;
  std::size_t start = 0;
  while (start < taken.size()) {
    const auto end = taken.find('\n', start);
    const auto line = taken.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    // One foreign line settles the answer, so the rest are passed over without parsing, yet the
    // offset still moves beyond them.
    if (foreign) continue;
    auto parsed = json::parseValue(line);
    if (parsed) {
      if (const auto* object = parsed->objectValue()) {
        const auto it = object->find("receipt_id");
        if (it != object->end()) {
          if (const auto* id = it->second.stringValue();
              id != nullptr && selfAuthored.contains(*id))
            continue;
        }
      }
    }
    foreign = true;
  }
  lastProcessedOffset += taken.size();
  return foreign;
}

NotesAutomationPermission NotesDeliveryService::Core::askLocked(Preflight& preflight) {
  assertOnQueue();
  if (!preflight) {
    // The observer hears of a fresh check only, not of later uses of the same answer.
    preflight = gate.check();
    observePermission(*preflight);
  }
  return *preflight;
}

// The permission test is handed over as a callable, so the gate is asked only if the lane gets as
// far as needing it. Its answer then also serves the drain pass.
void NotesDeliveryService::Core::recoverPassLocked(Preflight& preflight) {
  assertOnQueue();
  const auto waiting = driver->interruptedAwaitingRecovery();
  (void)recoverLaneLocked(
      notesRecover, waiting,
      [&] { return askLocked(preflight).kind == NotesAutomationPermission::Kind::granted; },
      [&] { return driver->recoverInterrupted(); });
}

void NotesDeliveryService::Core::notionRecoverPassLocked() {
  assertOnQueue();
  const auto waiting = driver->notionIntentsAwaitingRecovery();
  (void)recoverLaneLocked(
      notionRecover, waiting, [] { return true; }, [&] { return driver->recoverNotionIntents(); });
}

void NotesDeliveryService::Core::automaticAttemptLocked(const NotesDrainCandidate& c) {
  // The charge is on disk before the attempt starts, so a crash in between costs an attempt and
  // cannot lead to endless free ones. A returned value means the ceiling was reached or the record
  // could not be saved, and then nothing is sent.
  if (cadence.chargeAutomaticAttempt(c.artifactId, c.profileId, now())) return;
  auto attempt = issueAttemptLocked(c);
  if (!attempt) return;  // the switch to creating could not be recorded: skip this pass
  // Remembered within the same queue step, so a fold that meets this receipt's line afterwards
  // already knows it as the drain's own.
  if (attempt->receiptId) rememberSelfAuthoredLocked(*attempt->receiptId);
  applyOutcomeLocked(c, *attempt, NotesDrainLog::Trigger::automatic);
}

namespace {

// A pass's candidates sorted by what their cadence allows now.
struct CandidateSort {
  std::vector<NotesDrainCandidate> eligible;  // Apple Notes, due now
  std::vector<NotesDrainCandidate> waiting;   // Apple Notes, parked until setup
  std::vector<NotesDrainCandidate> others;    // other connectors, due now
  std::optional<std::int64_t> earliest;       // the soonest parked or backing-off one
  bool cadenceUnreadable = false;
};

// Asks the cadence about each candidate and keeps the soonest deadline among those still waiting,
// whatever their connector. Candidates at the ceiling add no deadline, since time alone does not
// re-arm them.
CandidateSort sortCandidates(const std::vector<NotesDrainCandidate>& all,
                             NotesDrainCadence& cadence,
                             const std::function<std::chrono::system_clock::time_point()>& now) {
  CandidateSort sorted;
  for (const auto& c : all) {
    const auto e = cadence.eligibility(c.artifactId, c.profileId, now());
    switch (e.kind) {
      case Kind::eligible:
        sorted.eligible.push_back(c);
        break;
      case Kind::awaitingSetup:
        sorted.waiting.push_back(c);
        sorted.earliest = earlier(sorted.earliest, e.at);
        break;
      case Kind::backingOff:
        sorted.earliest = earlier(sorted.earliest, e.at);
        break;
      case Kind::ceilingReached:
        break;
      case Kind::cadenceUnavailable:
        sorted.cadenceUnreadable = true;
        break;
    }
  }
  // The copy goes to others just before the element is erased, so each due candidate ends up in
  // exactly one of the two lists.
  std::erase_if(sorted.eligible, [&](const NotesDrainCandidate& c) {
    if (c.connector == ConnectorType::appleNotes) return false;
    sorted.others.push_back(c);
    return true;
  });
  std::erase_if(sorted.waiting, [](const NotesDrainCandidate& c) {
    return c.connector != ConnectorType::appleNotes;
  });
  return sorted;
}

}  // namespace

// Each way out arms the timer again, or clears it when no deadline is left. Other connectors run
// first because they do not depend on the Apple Notes permission, and a pass with no Apple Notes
// candidate due ends without asking for it.
void NotesDeliveryService::Core::drainPassLocked(Preflight& preflight) {
  assertOnQueue();
  auto listed = driver->candidates();
  if (!listed) {
    scheduleRecoveryLocked();
    return;
  }
  const std::vector<NotesDrainCandidate> all = std::move(*listed);
  if (all.empty()) {
    scheduleTimerLocked(std::nullopt);
    return;
  }
  CandidateSort sorted = sortCandidates(all, cadence, [this] { return now(); });

  std::optional<std::int64_t> otherEarliest;
  if (!sorted.others.empty()) {
    const auto ran = runOtherConnectorsLocked(sorted.others);
    const auto pending = earliestNextEligibleLocked(sorted.others);
    otherEarliest = earlier(pending, ran);
  }
  // Folds the other connectors' deadline into each later choice. If Apple Notes is next due at 500
  // and another connector at 300, the timer aims for 300.
  auto schedule = [&](std::optional<std::int64_t> x) {
    scheduleTimerLocked(earlier(x, otherEarliest));
  };

  if (sorted.eligible.empty()) {
    // With an unreadable cadence record there is no deadline to aim for, so a fixed retry keeps
    // the drain from going silent.
    if (!sorted.earliest && sorted.cadenceUnreadable) {
      schedule(nowSeconds() + kRetryAfterSeconds);
    } else {
      schedule(sorted.earliest);
    }
    return;
  }

  if (holdBackLocked(askLocked(preflight), sorted.eligible, sorted.waiting, sorted.earliest,
                     schedule)) {
    return;
  }
  for (const auto& c : sorted.eligible) automaticAttemptLocked(c);
  // Reads the cadence again over the full list, because the attempts just made have changed its
  // deadlines.
  schedule(earliestNextEligibleLocked(all));
}

// Returns true when the permission ends the pass, with the timer already set, and false when the
// caller should go on to attempt what is left in eligible. That list is changed in place: a denial
// takes candidates out and a grant adds the waiting ones.
bool NotesDeliveryService::Core::holdBackLocked(
    const NotesAutomationPermission& permission, std::vector<NotesDrainCandidate>& eligible,
    const std::vector<NotesDrainCandidate>& waiting, std::optional<std::int64_t> earliest,
    const std::function<void(std::optional<std::int64_t>)>& schedule) {
  using P = NotesAutomationPermission::Kind;
  switch (permission.kind) {
    case P::unknown: {
      const std::string why =
          "Apple Notes could not be reached (" + std::to_string(permission.code) + ")";
      for (const auto& c : eligible) chargeAndRecordLocked(c, why);
      auto next = earliestNextEligibleLocked(eligible);
      schedule(next ? next : earliest);
      return true;
    }
    case P::notYetRequested: {
      // Parks without charging, so waiting for the user to answer uses up no attempts.
      for (const auto& c : eligible) {
        (void)cadence.recordAwaitingSetup(c.artifactId, c.profileId, now());
      }
      // Announced once, then silent until a grant resets the flag. Two due and three already
      // waiting candidates are announced as five.
      if (!announcedAwaitingSetup) {
        announcedAwaitingSetup = true;
        notify(NotesDrainNotice{NotesDrainNotice::AwaitingSetup{
            static_cast<std::int64_t>(eligible.size() + waiting.size())}});
      }
      std::vector<NotesDrainCandidate> both = eligible;
      both.insert(both.end(), waiting.begin(), waiting.end());
      auto next = earliestNextEligibleLocked(both);
      schedule(next ? next : earliest);
      return true;
    }
    case P::denied: {
      std::vector<NotesDrainCandidate> parked;
      // Only candidates already marked as parked go back to waiting. The others stay in eligible
      // and still get their attempt despite the denial.
      std::erase_if(eligible, [&](const NotesDrainCandidate& c) {
        if (!c.parked) return false;
        parked.push_back(c);
        return true;
      });
      for (const auto& c : parked) {
        (void)cadence.recordAwaitingSetup(c.artifactId, c.profileId, now());
      }
      if (eligible.empty()) {
        parked.insert(parked.end(), waiting.begin(), waiting.end());
        auto next = earliestNextEligibleLocked(parked);
        schedule(next ? next : earliest);
        return true;
      }
      return false;
    }
    case P::granted:
      announcedAwaitingSetup = false;
      // Clears the stored waits and adds the waiting candidates to this pass, so they need not sit
      // out the rest of their setup delay.
      if (!waiting.empty()) {
        (void)cadence.wakeAfterSetup();
        eligible.insert(eligible.end(), waiting.begin(), waiting.end());
      }
      return false;
  }
  return false;
}

// Attempts the candidates whose connector is ready and defers the rest, returning the soonest
// deferral in whole seconds. A candidate whose connection is missing still gets its attempt while
// it is not parked. Once parked it is only deferred, which spends nothing.
std::optional<std::int64_t> NotesDeliveryService::Core::runOtherConnectorsLocked(
    const std::vector<NotesDrainCandidate>& candidates) {
  assertOnQueue();
  std::optional<std::chrono::system_clock::time_point> next;
  auto defer = [&](const NotesDrainCandidate& c, std::chrono::system_clock::time_point until) {
    (void)cadence.recordDeferral(c.artifactId, c.profileId, until, now());
    // Kept in memory as well, so the timer has a target even if the deferral could not be saved.
    const auto bounded = NotesDrainCadence::boundedDeferral(until, now());
    if (!next || bounded < *next) next = bounded;
  };
  using R = NotesDrainReadiness::Kind;
  for (const auto& c : candidates) {
    const auto readiness = driver->connectorReadiness(c);
    if (readiness.kind == R::ready || (readiness.kind == R::notConnected && !c.parked)) {
      automaticAttemptLocked(c);
    } else if (readiness.kind == R::notBefore) {
      defer(c, readiness.notBefore);
    } else {
      defer(c, now() + std::chrono::seconds(kRetryAfterSeconds));
    }
  }
  if (!next) return std::nullopt;
  return ceilSeconds(*next);
}

std::optional<std::int64_t> NotesDeliveryService::Core::earliestNextEligibleLocked(
    const std::vector<NotesDrainCandidate>& candidates) {
  assertOnQueue();
  std::optional<std::int64_t> result;
  for (const auto& c : candidates) {
    const auto e = cadence.eligibility(c.artifactId, c.profileId, now());
    if (e.kind == Kind::backingOff || e.kind == Kind::awaitingSetup) result = earlier(result, e.at);
  }
  return result;
}

// Replaces the one timer with one for the soonest of the given time and the two recovery floors.
// Passing no time therefore still leaves a timer when a recovery is waiting.
void NotesDeliveryService::Core::scheduleTimerLocked(std::optional<std::int64_t> at) {
  assertOnQueue();
  // Never the timer whose timeout is running: that one clears the field first.
  delete backoffTimer;
  backoffTimer = nullptr;
  timerTarget = -1;
  std::optional<std::int64_t> target = at;
  auto floorSeconds = [](const RecoverFloor& floor) { return floor.notBefore; };
  target = earlier(target, floorSeconds(notesRecover));
  target = earlier(target, floorSeconds(notionRecover));
  if (!target) return;
  double delay = static_cast<double>(*target) - platform::unixSecondsWithFraction(now());
  // A target already past fires after 50 milliseconds. One three days off fires after a day, and
  // that sweep arms the timer again for the remainder. The upper bound also keeps the milliseconds
  // within an int.
  delay = std::clamp(delay, 0.05, 86'400.0);
  auto* timer = new QTimer(context);
  timer->setSingleShot(true);
  std::weak_ptr<Core> weak = weak_from_this();
  QObject::connect(timer, &QTimer::timeout, context, [weak, timer] {
    auto core = weak.lock();
    if (!core || core->backoffTimer != timer) return;
    // Cleared before the sweep, which arms a new timer and would otherwise delete this one in the
    // middle of its own signal.
    core->backoffTimer = nullptr;
    core->timerTarget = -1;
    timer->deleteLater();
    if (!core->stopped) core->sweepLocked();
  });
  timer->start(static_cast<int>(std::ceil(delay * 1000.0)));
  backoffTimer = timer;
  timerTarget = *target;
}

void NotesDeliveryService::Core::scheduleRecoveryLocked() {
  scheduleTimerLocked(nowSeconds() + kRetryAfterSeconds);
}

NotesDeliveryService::NotesDeliveryService(Options options)
    : core_(std::make_shared<Core>(std::move(options))) {}

// The watcher goes first, so no further wakes are posted. The blocking call waits for the drain
// thread, so destroying the service on that thread would deadlock.
NotesDeliveryService::~NotesDeliveryService() {
  core_->watcher.reset();
  // Timers must go on the thread that runs them.
  QMetaObject::invokeMethod(
      core_->context,
      [core = core_.get()] {
        delete core->backoffTimer;
        core->backoffTimer = nullptr;
      },
      Qt::BlockingQueuedConnection);
  // End the queue here, so that the core never goes with the last step that
  // held it on its own thread.
  core_->thread.quit();
  core_->thread.wait();
}

void NotesDeliveryService::start() {
  auto& core = *core_;
  const auto slash = core.receiptsPath.rfind('/');
  core.watcher = std::make_unique<LedgerWatcher>(
      core.receiptsPath.substr(0, slash), core.receiptsPath.substr(slash + 1), true, *core.fs);
  std::weak_ptr<Core> weak = core_;
  QObject::connect(core.watcher.get(), &LedgerWatcher::changed, core.watcher.get(), [weak] {
    if (auto c = weak.lock()) c->post([](Core& queued) { queued.wakeLocked(); });
  });
  // Receipts already in the ledger are skipped, since this first sweep looks at the candidates
  // regardless. The offset is taken before the sweep, so lines added meanwhile still count as new.
  core.post([](Core& queued) {
    queued.lastProcessedOffset = size(*queued.fs, queued.receiptsPath);
    if (queued.stopped) return;
    queued.sweepLocked();
  });
}

// Returns without waiting: a step already running finishes, and wakes queued behind this one see
// stopped and do nothing.
void NotesDeliveryService::stop() {
  core_->watcher.reset();
  core_->post([](Core& core) {
    core.stopped = true;
    delete core.backoffTimer;
    core.backoffTimer = nullptr;
    core.timerTarget = -1;
  });
}

void NotesDeliveryService::wake() {
  core_->post([](Core& core) { core.wakeLocked(); });
}

// Drops the Notes recovery floor and the setup waits, so work held up by the missing permission is
// looked at in this sweep and not at its old deadline.
void NotesDeliveryService::permissionGranted() {
  core_->post([](Core& core) {
    if (core.stopped) return;
    core.announcedAwaitingSetup = false;
    core.notesRecover = {};
    (void)core.cadence.wakeAfterSetup();
    if (core.stopped) return;
    core.sweepLocked();
  });
}

// Post this before the wake that reads the receipt's line, or the line counts as foreign and
// causes a sweep.
void NotesDeliveryService::noteSelfAuthored(const std::string& receiptId) {
  core_->post([receiptId](Core& core) { core.rememberSelfAuthoredLocked(receiptId); });
}

// Returns once the steps posted before it have run. Calling it on the drain thread would deadlock.
void NotesDeliveryService::waitForQueue() {
  QMetaObject::invokeMethod(
      core_->context, [] {}, Qt::BlockingQueuedConnection);
}

// May be called from any thread, as it reads one atomic value in which a negative number means no
// timer. The time is the wanted one, before the delay is limited to a day.
std::optional<std::int64_t> NotesDeliveryService::nextSweepAt() const {
  const auto target = core_->timerTarget.load();
  if (target < 0) return std::nullopt;
  return target;
}

// A failed stat counts as size zero, so a ledger that does not exist yet simply has nothing to
// fold.
std::uint64_t NotesDeliveryService::size(platform::FileSystem& fs, const std::string& path) {
  auto status = fs.stat(path);
  return status ? status->size : 0;
}

std::string NotesDeliveryService::connectionUnreadableReason(ConnectorType connector) {
  std::string name = "destination";
  if (connector == ConnectorType::appleNotes) name = "Apple Notes";
  if (connector == ConnectorType::notion) name = "Notion";
  return "The " + name + " connection could not be read";
}

}  // namespace klovi::app
