/*
 * Merges the runs in flight and the outcomes on disk into one snapshot, and keeps a stored
 * watermark of which outcomes count as seen. The work happens in refresh(): it rereads the
 * folders, moves vanished runs into a timed finishing hold, acknowledges settled outcomes while
 * Recordings is visible, and emits snapshotChanged() only when the result differs. Directory
 * watchers, a poll timer, new holds and the first visible surface all lead there. The members have
 * no lock, so refresh() and the methods that count observers or surfaces insist on the main
 * thread.
 */
#include "klovi/app/recording/recordings_activity_model.h"

#include <algorithm>
#include <set>

#include "env/main_thread.h"

namespace klovi::app {
namespace {

using library::PipelineInflightRun;

// Newest first, with the greater marker winning a tie, so the order does not depend on how the
// runs were collected.
bool newerRun(const PipelineInflightRun& a, const PipelineInflightRun& b) {
  if (a.recordedAt != b.recordedAt) return a.recordedAt > b.recordedAt;
  return a.marker > b.marker;
}

}  // namespace

RecordingsActivityModel::RecordingsActivityModel(std::string stateDir, platform::FileSystem& fs,
                                                 platform::Random& random, UserDefaults& defaults,
                                                 std::string defaultsKey, Clock clock,
                                                 IsAlive isAlive, QObject* parent,
                                                 FreshStore store)
    : QObject(parent),
      stateDir_(std::move(stateDir)),
      fs_(fs),
      random_(random),
      defaults_(defaults),
      defaultsKey_(std::move(defaultsKey)),
      clock_(std::move(clock)),
      isAlive_(std::move(isAlive)) {
  std::optional<RunOutcomeWatermark> stored;
  // A value that is missing, not a string or not decodable leaves `stored` empty and is handled
  // like a first launch.
  if (auto value = defaults_.object(defaultsKey_); value && value->stringValue() != nullptr) {
    stored = RunOutcomeWatermark::decode(*value->stringValue());
  }
  if (stored) {
    watermark_ = std::move(*stored);
  } else {
    // On a first launch every outcome that already exists counts as seen.
    watermark_ = RunOutcomeWatermark::fresh(clock_());
    // With a deferred store the fresh baseline lives in memory until storeFreshWatermark() or an
    // acknowledgement in refresh() writes it.
    freshPending_ = true;
    if (store == FreshStore::atOnce) storeWatermark();
  }
}

RecordingsActivityModel::~RecordingsActivityModel() = default;

void RecordingsActivityModel::storeWatermark() {
  // A watermark that cannot be stored keeps applying in memory until quit.
  (void)defaults_.set(defaultsKey_, json::JSONValue::string(watermark_.encode()));
  // Any write covers the pending fresh one too, so a later storeFreshWatermark() has nothing left
  // to do.
  freshPending_ = false;
}

void RecordingsActivityModel::storeFreshWatermark() {
  internal::requireMainThread("RecordingsActivityModel::storeFreshWatermark");
  if (freshPending_) storeWatermark();
}

void RecordingsActivityModel::setHolds(std::map<std::string, DeliveryHold> holds) {
  internal::requireMainThread("RecordingsActivityModel::setHolds");
  // Compared before the move below replaces the old holds. Without observers the new ones simply
  // wait for the next refresh.
  const bool changed = holds != holds_;
  holds_ = std::move(holds);
  if (changed && observers_ > 0) refresh(false);
}

void RecordingsActivityModel::startObserving() {
  internal::requireMainThread("RecordingsActivityModel::startObserving");
  // Only the first observer builds the watchers; later ones just raise the count and share them.
  if (observers_++ > 0) return;
  watcher_ = std::make_unique<DirectoryWatcher>(
      library::PipelineInflightReader::directory(stateDir_), fs_);
  connect(watcher_.get(), &DirectoryWatcher::changed, this, [this] { refresh(false); });
  outcomesWatcher_ =
      std::make_unique<DirectoryWatcher>(RunOutcomeReader::directory(stateDir_), fs_);
  // A change in this folder means the cached outcomes are stale, hence true; the in-flight watcher
  // passes false and reuses them.
  connect(outcomesWatcher_.get(), &DirectoryWatcher::changed, this, [this] { refresh(true); });
  refresh(true);
}

void RecordingsActivityModel::stopObserving() {
  internal::requireMainThread("RecordingsActivityModel::stopObserving");
  // Clamped so an unmatched stop cannot push the count below zero and throw off later starts.
  observers_ = std::max(0, observers_ - 1);
  if (observers_ > 0) return;
  watcher_.reset();
  outcomesWatcher_.reset();
  if (timer_ != nullptr) {
    timer_->stop();
    timer_->deleteLater();
    timer_ = nullptr;
  }
}

void RecordingsActivityModel::recordingsAppeared() {
  internal::requireMainThread("RecordingsActivityModel::recordingsAppeared");
  // Several surfaces can show Recordings at once. The flag is set before the refresh, so that same
  // pass already acknowledges what is on screen.
  if (++visibleSurfaces_ == 1) {
    recordingsVisible_ = true;
    refresh(true);
  }
}

void RecordingsActivityModel::recordingsDisappeared() {
  internal::requireMainThread("RecordingsActivityModel::recordingsDisappeared");
  visibleSurfaces_ = std::max(0, visibleSurfaces_ - 1);
  if (visibleSurfaces_ == 0) recordingsVisible_ = false;
}

// With `rereadOutcomes` false the cached outcomes_ are reused, unless a run turns out to have
// ended.
void RecordingsActivityModel::refresh(bool rereadOutcomes) {
  internal::requireMainThread("RecordingsActivityModel::refresh");
  const double now = clock_();
  auto runs = library::PipelineInflightReader::read(fs_, random_, stateDir_, now, isAlive_, true);
  std::set<std::string> liveMarkers;
  for (const auto& run : runs) liveMarkers.insert(run.marker);

  bool runEnded = false;
  // live_ still holds the previous pass here, so a marker in it that is no longer live belongs to
  // a run that just ended. This must come before live_ is replaced.
  for (const auto& run : live_) {
    if (!liveMarkers.contains(run.marker)) {
      finishing_[run.marker] = {run, now + finishingHold};
      runEnded = true;
    }
  }
  // A marker that is live again leaves the hold at once; the others leave when their time is up.
  std::erase_if(finishing_, [&](const auto& entry) {
    return liveMarkers.contains(entry.first) || entry.second.until <= now;
  });
  live_ = std::move(runs);
  // A run that just ended may have left a new outcome, so its end forces a read even when the
  // caller asked for none.
  if (runEnded || rereadOutcomes) outcomes_ = RunOutcomeReader::read(fs_, stateDir_);

  std::vector<RunOutcome> settled;
  for (const RunOutcome& outcome : outcomes_) {
    // Live, held and delivering runs are left out, so their outcomes are not marked as seen before
    // they settle.
    if (!liveMarkers.contains(outcome.marker) && !finishing_.contains(outcome.marker) &&
        outcome.kind != RunOutcome::Kind::delivering) {
      settled.push_back(outcome);
    }
  }
  // The check for something unseen keeps repeated refreshes from writing the defaults each time.
  if (recordingsVisible_ &&
      std::any_of(settled.begin(), settled.end(),
                  [this](const RunOutcome& o) { return watermark_.isUnseen(o); })) {
    watermark_ = watermark_.acknowledging(settled);
    storeWatermark();
  }

  RecordingsActivitySnapshot next;
  next.live = live_;
  // Runs after the acknowledgement above, so an outcome acknowledged in this pass no longer raises
  // a flag.
  for (const RunOutcome& outcome : outcomes_) {
    if (watermark_.isUnseen(outcome)) {
      next.unseenSuccess |= outcome.kind == RunOutcome::Kind::success;
      next.unseenFailure |= outcome.kind == RunOutcome::Kind::failure;
    }
    if (outcome.kind == RunOutcome::Kind::delivering && !liveMarkers.contains(outcome.marker)) {
      next.delivering.push_back(outcome.marker);
    }
  }
  std::stable_sort(
      next.delivering.begin(), next.delivering.end(),
      [](const std::string& a, const std::string& b) {
        // A marker without a readable timestamp counts as 0 and sorts behind the dated ones.
        const double ta = library::PipelineInflightReader::markerTimestamp(a).value_or(0);
        const double tb = library::PipelineInflightReader::markerTimestamp(b).value_or(0);
        if (ta != tb) return ta > tb;
        return a > b;
      });
  for (const auto& [marker, entry] : finishing_) next.finishing.push_back(entry.run);
  std::stable_sort(next.finishing.begin(), next.finishing.end(), newerRun);
  // A run stopped on purpose shows so while it is held, not its last phase.
  for (const RunOutcome& outcome : outcomes_) {
    if (outcome.stopped && finishing_.contains(outcome.marker)) {
      next.stopped.push_back(outcome.marker);
    }
  }
  // Sorted so that a different listing order alone does not make two snapshots unequal.
  std::sort(next.stopped.begin(), next.stopped.end());
  // Only holds of markers still delivering are copied; a leftover hold has no effect on the
  // snapshot.
  for (const std::string& marker : next.delivering) {
    if (auto hold = holds_.find(marker); hold != holds_.end()) next.holds.insert(*hold);
  }
  if (next != snapshot_) {
    snapshot_ = std::move(next);
    emit snapshotChanged();
  }

  // A finishing hold runs out by the clock, with no file change to announce it, so polling goes on
  // until both lists are empty.
  if (observers_ >= 1 && (!live_.empty() || !finishing_.empty())) {
    if (timer_ == nullptr) {
      timer_ = new QTimer(this);
      timer_->setInterval(static_cast<int>(kPollInterval * 1000));
      connect(timer_, &QTimer::timeout, this, [this] { refresh(false); });
      timer_->start();
    }
  } else if (timer_ != nullptr) {
    timer_->stop();
    // refresh() may be running from this timer's own timeout, so the timer is deleted later, not
    // here.
    timer_->deleteLater();
    timer_ = nullptr;
  }
}

}  // namespace klovi::app
