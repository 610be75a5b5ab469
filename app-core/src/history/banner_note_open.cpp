/*
 * Turns a note marker into an outcome: the note's link, or the recordings view when no link is
 * found. resolve() searches the history ledger at once and, if the marker has no delivered entry,
 * polls on a timer until one appears or the wait limit passes. The entry found goes to open_,
 * whose callback brings the link. The generation number ties each answer to its request, so a
 * newer resolve() supersedes the older one and late links are dropped. OpenNoteHold is separate
 * and keeps the latest valid marker received before the application was ready.
 */
#include "klovi/app/history/banner_note_open.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <memory>
#include <utility>

#include "env/main_thread.h"
#include "klovi/app/history/history_actions.h"

namespace klovi::app {
namespace {

// The snapshot's first entry for the marker with its join, when that join
// is a delivered one.
std::optional<std::pair<HistoryEntry, library::DeliveryJoin>> delivered(
    const HistoryLedgerSnapshot* snapshot, const std::string& marker) {
  if (snapshot == nullptr) return std::nullopt;
  for (const HistoryEntry& entry : snapshot->entries) {
    if (entry.row.id != marker) continue;
    auto join = snapshot->deliveries.find(marker);
    if (join == snapshot->deliveries.end() ||
        join->second.status != library::DeliveryJoinStatus::delivered) {
      // Not delivered yet counts as not found, so polling goes on and picks the entry up once its
      // join changes.
      return std::nullopt;
    }
    return std::pair{entry, join->second};
  }
  return std::nullopt;
}

}  // namespace

// An invalid marker leaves one already held untouched. A valid one replaces it, or clears it when
// ready, so an older request can't come back later.
std::optional<std::string> OpenNoteHold::receive(std::string_view marker, bool ready) {
  auto valid = OpenNoteRequest::validMarker(marker);
  if (!valid) return std::nullopt;
  held_.reset();
  if (ready) return valid;
  held_ = std::move(valid);
  return std::nullopt;
}

std::optional<std::string> OpenNoteHold::takeHeld() { return std::exchange(held_, std::nullopt); }

BannerNoteOpen::BannerNoteOpen(HistoryStore& store, platform::Clock& clock, Open open,
                               std::chrono::milliseconds waitLimit, QObject* parent)
    : QObject(parent), store_(store), clock_(clock), open_(std::move(open)), waitLimit_(waitLimit) {
  timer_.setInterval(pollInterval);
  connect(&timer_, &QTimer::timeout, this, &BannerNoteOpen::poll);
}

BannerNoteOpen::Open BannerNoteOpen::rowOpen(const HistoryActions& actions,
                                             std::optional<std::string> vault) {
  // Only the address of `actions` is kept and a pool thread uses it, so the object must outlive
  // any lookup still running. The entry and join are copied into the task, because a ledger
  // refresh may replace the originals.
  return [actions = &actions, vault = std::move(vault)](
             const HistoryEntry& entry, const library::DeliveryJoin& join,
             std::function<void(std::optional<std::string>)> done) {
    QThreadPool::globalInstance()->start(
        [actions, vault, entry, join, done = std::move(done)]() mutable {
          std::optional<std::string> link = actions->openNoteURL(&join, entry.row.target, vault);
          // Queued back to the application object's thread, because `done` works on state that
          // only the main thread may touch.
          QMetaObject::invokeMethod(
              QCoreApplication::instance(),
              [done = std::move(done), link = std::move(link)]() mutable { done(std::move(link)); },
              Qt::QueuedConnection);
        });
  };
}

void BannerNoteOpen::resolve(const std::string& marker) {
  internal::requireMainThread("BannerNoteOpen::resolve");
  // The earlier request is answered before the counter moves on, while its generation still
  // matches and finish() can clear its state.
  if (resolving_) finish(generation_, Outcome::superseded());
  const int64_t generation = ++generation_;
  if (!OpenNoteRequest::validMarker(marker) || !store_.isActive()) {
    finish(generation, Outcome::recordings());
    return;
  }
  resolving_ = true;
  marker_ = marker;
  polls_ = 0;
  if (tryFound()) return;
  if (store_.isActive()) store_.refreshLedger();
  deadline_ = clock_.monotonicNow() + waitLimit_;
  timer_.start();
}

void BannerNoteOpen::poll() {
  if (!resolving_) {
    timer_.stop();
    return;
  }
  if (clock_.monotonicNow() >= deadline_) {
    finish(generation_, Outcome::recordings());
    return;
  }
  // Once a second the history is asked to read the ledger again.
  if (++polls_ % 10 == 0 && store_.isActive()) store_.refreshLedger();
  tryFound();
}

bool BannerNoteOpen::tryFound() {
  auto found = delivered(store_.ledger(), marker_);
  if (!found) return false;
  timer_.stop();
  const int64_t generation = generation_;
  QPointer<BannerNoteOpen> self(this);
  // Found: no more polling for this request, but it stays the one in
  // flight until its link is known.
  deadline_ = std::chrono::steady_clock::time_point::max();
  // The link may arrive when this object is gone, a newer request is running or this one is
  // already answered; the three tests cover these in that order.
  open_(found->first, found->second, [self, generation](std::optional<std::string> link) {
    if (!self || generation != self->generation_ || !self->resolving_) return;
    self->finish(generation, link ? Outcome::open(std::move(*link)) : Outcome::recordings());
  });
  return true;
}

// State is cleared before the signal, so a slot that calls resolve() again does not give the
// finished request a second outcome.
void BannerNoteOpen::finish(int64_t generation, Outcome outcome) {
  if (generation == generation_) {
    resolving_ = false;
    timer_.stop();
  }
  emit resolved(outcome);
}

}  // namespace klovi::app
