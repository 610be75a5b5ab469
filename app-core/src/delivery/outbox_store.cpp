/*
 * Keeps a snapshot of the deliveries still owed by laying the drain cadence file over the CLI's
 * listing of failed deliveries. Reads run on worker threads and return through a queued call, so
 * the store's own state changes on its own thread. One pass runs at a time, and requests made
 * meanwhile merge into a single follow-up. activate has to come first, because a request to an
 * inactive store reads nothing, and deactivate raises a generation number so that a late result is
 * dropped. Listeners hear of a snapshot only when it differs from the last one.
 */
#include "klovi/app/delivery/outbox_store.h"

#include <QMetaObject>
#include <QPointer>
#include <chrono>
#include <cmath>

#include "env/thread_set.h"
#include "klovi/app/delivery/delivery_settledness.h"
#include "klovi/app/env/env_overlay.h"
#include "klovi/app/env/feature_flags.h"
#include "klovi/app/env/ledger_watcher.h"
#include "klovi/app/notes_drain/notes_drain_cadence.h"

namespace klovi::app {

// An empty optional means the listing failed and nothing is known, while an empty set means that
// no listed row names a profile. Callers must keep the two apart. Several rows of one profile give
// a single id.
std::optional<std::set<std::string>> OutboxSnapshot::owedProfileIds() const {
  if (loadError) return std::nullopt;
  std::set<std::string> ids;
  for (const OutboxRow& row : rows) {
    if (row.profileId) ids.insert(*row.profileId);
  }
  return ids;
}

// The timeout text sits after the switch, so the function still returns a message if a kind is
// added that no case handles.
OutboxListingFailure OutboxListingFailure::from(const DeliveryClientError& error) {
  switch (error.kind) {
    case DeliveryClientError::Kind::unavailable:
      return {"The klovi CLI is missing (" + error.path + "). This install may be damaged."};
    case DeliveryClientError::Kind::failed:
      return {"Couldn't read the delivery ledger: " + error.message};
    case DeliveryClientError::Kind::timedOut:
      break;
  }
  return {"The klovi CLI didn't respond in time."};
}

// Construction reads nothing and sets no watch; that begins with activate.
OutboxStore::OutboxStore(ReadListing readListing, ReadDrain readDrain, Watch watch, Now now,
                         NotionEnabled notionEnabled, QObject* parent)
    : QObject(parent),
      readListing_(std::move(readListing)),
      readDrain_(std::move(readDrain)),
      watch_(std::move(watch)),
      now_(std::move(now)),
      notionEnabled_(std::move(notionEnabled)),
      workers_(std::make_unique<internal::ThreadSet>()) {
  settleRecheck_.setSingleShot(true);
  connect(&settleRecheck_, &QTimer::timeout, this, [this] {
    // The timer has fired, so the recorded delay no longer describes a pending recheck and is
    // cleared before the new read.
    recheckSeconds_.reset();
    request(Read::full, nullptr);
  });
}

OutboxStore::~OutboxStore() {
  // A listing read gives up; its result, queued to a store that is gone,
  // is never delivered.
  stop_.request_stop();
  // The stop request has already gone out at this point, so a read still in progress sees it while
  // the thread set is being destroyed.
  workers_.reset();
}

// The closures built here hold fs, system, clock, refusals and defaults by reference, so all of
// these must outlive the store. The client is shared and the paths are copied, so env itself is
// not needed after the call.
std::unique_ptr<OutboxStore> OutboxStore::live(
    const AppEnvironment& env, platform::FileSystem& fs, platform::Environment& system,
    platform::Clock& clock, library::RefusalLog& refusals, UserDefaults& defaults,
    std::shared_ptr<DeliveryClient> client, QObject* parent) {
  if (!client) client = std::make_shared<DeliveryClient>(env.cliBin(), fs, system, clock);
  const std::string stateDir = env.stateDir;
  const std::string configEnvPath = env.configEnvPath;
  auto readListing = [client, &fs, &system, &refusals, stateDir,
                      configEnvPath](std::stop_token stop) {
    // The environment is built again for each listing read, not once for the store, so a change to
    // the overlay reaches the next read.
    const DeliveryClient::Env childEnv = EnvOverlay::childEnvironment(
        fs, system, refusals, configEnvPath, stateDir, system.variables());
    return OutboxStore::readListing(*client, childEnv, fs, stateDir, stop);
  };
  auto readDrain = [&fs, stateDir] { return OutboxStore::readDrain(fs, stateDir); };
  auto watch = [&fs, stateDir](std::function<void()> journalChanged,
                               std::function<void()> cadenceChanged) {
    std::vector<std::unique_ptr<QObject>> watches;
    // A change to the receipts journal calls for a full read, while a change to the cadence file
    // needs just the cheaper drain read, hence two watchers with separate callbacks. Each watcher
    // is also the context of its own connection, so destroying it ends the callback.
    auto journal =
        std::make_unique<LedgerWatcher>(stateDir + "/delivery", "receipts.jsonl", true, fs);
    QObject::connect(journal.get(), &LedgerWatcher::changed, journal.get(), journalChanged);
    auto cadence =
        std::make_unique<LedgerWatcher>(stateDir, NotesDrainCadence::kFileName, true, fs);
    QObject::connect(cadence.get(), &LedgerWatcher::changed, cadence.get(), cadenceChanged);
    watches.push_back(std::move(journal));
    watches.push_back(std::move(cadence));
    return watches;
  };
  auto now = [&clock] {
    return std::chrono::duration<double>(clock.now().time_since_epoch()).count();
  };
  auto notionEnabled = [&defaults] {
    // An override that is not set compares unequal to true, so Notion stays off unless it was
    // switched on explicitly.
    return FeatureFlags::notionDestinationOverride(defaults) == true;
  };
  return std::make_unique<OutboxStore>(std::move(readListing), std::move(readDrain),
                                       std::move(watch), std::move(now), std::move(notionEnabled),
                                       parent);
}

void OutboxStore::activate() {
  if (active_) return;
  // Set before the first request, which would otherwise return at once as inactive.
  active_ = true;
  QPointer<OutboxStore> self(this);
  watches_ = watch_(
      [self] {
        if (!self.isNull()) self->request(Read::full, nullptr);
      },
      [self] {
        if (!self.isNull()) self->request(Read::drain, nullptr);
      });
  // The watches are already in place when this first read starts, so a change that lands during
  // the read asks for another pass.
  request(Read::full, nullptr);
}

// Leaves running_ alone, because a pass may still be out on a worker. If it started at generation
// 4, this makes the generation 5 and finishPass discards its result, even when the store has been
// activated again. The read requested by that new activation waits in queued_ and starts once the
// old pass has reported back.
void OutboxStore::deactivate() {
  if (!active_) return;
  active_ = false;
  ++generation_;
  watches_.clear();
  queued_.reset();
  Waiters waiters = std::move(queuedWaiters_);
  queuedWaiters_.clear();
  // Callers still waiting are released here without a new read, as their queued pass will not run.
  // active_ is already false, so a waiter that asks for another refresh is answered at once
  // instead of queued.
  resume(waiters);
  cancelSettleRecheck();
}

void OutboxStore::refresh(std::function<void()> done) { request(Read::full, std::move(done)); }

void OutboxStore::revalidate() { request(Read::full, nullptr); }

void OutboxStore::resume(Waiters& waiters) {
  // The list is emptied before any waiter runs, so a waiter that calls back into the store can add
  // to it without disturbing this loop.
  Waiters taken = std::move(waiters);
  waiters.clear();
  for (auto& waiter : taken) waiter();
}

// A waiter is called whether or not a read took place. On an inactive store it runs immediately,
// so callers must not take the callback as proof of fresh data.
void OutboxStore::request(Read read, std::function<void()> waiter) {
  if (!active_) {
    if (waiter) waiter();
    return;
  }
  if (running_) {
    // Requests collapse to the wider read, which relies on Read::full comparing greater than
    // Read::drain. A queued drain followed by a full request becomes one full pass, and both
    // waiters are answered by it.
    queued_ = queued_ ? std::max(*queued_, read) : read;
    if (waiter) queuedWaiters_.push_back(std::move(waiter));
    return;
  }
  running_ = true;
  Waiters waiters;
  if (waiter) waiters.push_back(std::move(waiter));
  startPass(read, std::move(waiters));
}

void OutboxStore::startPass(Read read, Waiters waiters) {
  const std::uint64_t generation = generation_;
  // A cadence-only read needs a listing to lay the cadence over.
  const bool listingToo = read == Read::full || !listing_;
  QPointer<OutboxStore> self(this);
  // The worker gets its own copies of the read functions, so it does not reach into the store's
  // members from another thread.
  auto readListing = readListing_;
  auto readDrain = readDrain_;
  workers_->start([self, generation, listingToo, readListing, readDrain, stop = stop_.get_token(),
                   waiters = std::move(waiters)]() mutable {
    Result result;
    if (listingToo) result.listing = readListing(stop);
    // The cadence is not read after a failed listing read.
    if (!result.listing || *result.listing) result.drain = readDrain();
    if (self.isNull()) return;
    QMetaObject::invokeMethod(
        self.data(),
        [self, generation, result = std::move(result), waiters = std::move(waiters)]() mutable {
          if (!self.isNull()) self->finishPass(generation, std::move(result), std::move(waiters));
        },
        Qt::QueuedConnection);
  });
}

void OutboxStore::finishPass(std::uint64_t generation, Result result, Waiters waiters) {
  // Both tests matter: active_ alone would accept a result from before a deactivate and activate
  // pair.
  if (active_ && generation == generation_) {
    if (result.listing && !*result.listing) {
      // Forgetting the listing makes the next pass read it again even if it was requested as a
      // drain read. Without this, new cadence data would be laid over rows that could no longer be
      // confirmed.
      listing_.reset();
      cancelSettleRecheck();
      take(OutboxSnapshot{{}, result.listing->error().message});
    } else {
      if (result.listing) listing_ = std::move(**result.listing);
      // Both values are present here. A pass skips the listing read only when listing_ already
      // exists, and the drain is left out only after a failed listing, which was handled above.
      apply(*listing_, *result.drain);
    }
  }
  // Runs after the snapshot is updated, so waiters see the new state. running_ is still set, so a
  // waiter that requests another read has it queued and picked up just below.
  resume(waiters);
  // The request merged while this pass ran is answered by the next one.
  if (queued_ && active_) {
    const Read next = *queued_;
    queued_.reset();
    Waiters nextWaiters = std::move(queuedWaiters_);
    queuedWaiters_.clear();
    startPass(next, std::move(nextWaiters));
    return;
  }
  resume(queuedWaiters_);
  running_ = false;
  queued_.reset();
}

void OutboxStore::apply(const OutboxListingInputs& listing, const OutboxDrainInputs& drain) {
  // The time is taken once so that the rows and the recheck timer are worked out from the same
  // moment.
  const double now = now_();
  std::vector<OutboxRow> rows =
      OutboxRow::rows(listing.entries, listing.facts, listing.destinations, drain.cadence,
                      drain.ownership, now, notionEnabled_());
  take(OutboxSnapshot{rows, std::nullopt});
  scheduleSettleRecheck(rows, now);
}

void OutboxStore::take(OutboxSnapshot snapshot) {
  // An equal snapshot is dropped silently, which keeps repeated file events from causing needless
  // updates. The first snapshot always passes, even with no rows, because nothing is stored yet.
  if (snapshot_ && *snapshot_ == snapshot) return;
  snapshot_ = std::move(snapshot);
  emit changed();
}

void OutboxStore::cancelSettleRecheck() {
  settleRecheck_.stop();
  recheckSeconds_.reset();
}

// Rows that await the drain or have an attempt running change state with time alone, with no file
// event to announce it. The timer aims at the one that settles first: with times 100 and 130 it
// targets 100 plus kSettleWindowSeconds, and the pass it triggers schedules the next. Rows without
// a time are ignored.
void OutboxStore::scheduleSettleRecheck(const std::vector<OutboxRow>& rows, double now) {
  cancelSettleRecheck();
  std::optional<double> earliest;
  for (const OutboxRow& row : rows) {
    if (!(row.isAwaitingDrain || row.attemptRunning) || !row.when) continue;
    if (!earliest || *row.when < *earliest) earliest = *row.when;
  }
  if (!earliest) return;
  const auto delay = DeliverySettledness::recheckDelay(*earliest + kSettleWindowSeconds, now);
  recheckSeconds_ = *delay;
  // Rounded up to whole milliseconds so that the timer is not set short of the window: 1.2345
  // seconds becomes 1235.
  settleRecheck_.start(static_cast<int>(std::ceil(*delay * 1000)));
}

std::expected<OutboxListingInputs, OutboxListingFailure> OutboxStore::readListing(
    DeliveryClient& client, const DeliveryClient::Env& env, platform::FileSystem& fs,
    const std::string& stateDir, std::stop_token stop) {
  auto listing = client.failedDeliveries(env, stop);
  if (!listing) return std::unexpected(OutboxListingFailure::from(listing.error()));
  OutboxListingInputs inputs;
  inputs.entries = std::move(listing->entries);
  // An empty outbox needs no destinations and no artifact files, so the second CLI call is
  // skipped.
  if (inputs.entries.empty()) return inputs;
  // Without the destinations the rows only lack their details.
  if (auto destinations = client.destinationsList(env, stop)) {
    inputs.destinations = std::move(*destinations);
  }
  for (const OutboxWireEntry& entry : inputs.entries) {
    // Several entries can share an artifact, for instance one per profile, and its file need not
    // be read again once its facts are held. An artifact that cannot be read keeps its entry and
    // merely lacks facts.
    if (inputs.facts.contains(entry.artifactId)) continue;
    if (auto facts = OutboxArtifactFacts::read(fs, stateDir, entry.artifactId)) {
      inputs.facts.emplace(entry.artifactId, std::move(*facts));
    }
  }
  return inputs;
}

OutboxDrainInputs OutboxStore::readDrain(platform::FileSystem& fs, const std::string& stateDir) {
  const NotesDrainCadence file(fs, stateDir + "/" + NotesDrainCadence::kFileName);
  auto records = file.load();
  // A cadence file that fails to load is reported as unreadable, not as an empty one, so that
  // missing knowledge is not mistaken for there being no chains.
  if (!records) return OutboxDrainInputs::unreadable();
  OutboxDrainInputs inputs;
  std::vector<NotesDrainOwnership::CadenceRecord> chains;
  // Each record is used twice: keyed by artifact and profile for the row that shows it, and in the
  // list from which ownership is decided.
  for (const NotesDrainCadence::Entry& record : *records) {
    inputs.cadence.emplace(OutboxRow::key(record.artifactId, record.profileId),
                           OutboxCadence::from(record));
    chains.push_back({record.artifactId, record.profileId, record.automaticAttempts,
                      record.manualRetries, record.awaitingSetup});
  }
  inputs.ownership = NotesDrainOwnership(chains);
  return inputs;
}

}  // namespace klovi::app
