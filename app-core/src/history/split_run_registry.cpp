/*
 * Runs splits on worker threads and keeps their progress, failures, audio files in use and note
 * claims. start makes its checks, claims the note, then registers the entry and its audio, and
 * only then launches the thread. The worker doesn't touch these maps itself: piece reports and the
 * end are queued to this object, where advance and finish apply them. A claimed note stays claimed
 * until finish and the caller's callback have run.
 */
#include "klovi/app/history/split_run_registry.h"

#include <algorithm>
#include <optional>

#include "env/main_thread.h"
#include "env/thread_set.h"
#include "klovi/app/history/split_manifest.h"

namespace klovi::app {
namespace {

std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

SplitRunRegistry::SplitRunRegistry(platform::FileSystem& fs, QObject* parent)
    : QObject(parent), fs_(fs), threads_(std::make_unique<internal::ThreadSet>()) {}

SplitRunRegistry::~SplitRunRegistry() {
  // The scripts of running splits are killed; their ends, posted or not,
  // die with this object.
  stop_.request_stop();
  threads_.reset();
  // Their notes are free again all the same.
  for (const auto& [entryId, claim] : claims_) claim.guard->end(entryId, claim.note);
}

// Refuses a second run of the same entry and also another entry on the same audio file. A new run
// clears the entry's old failure.
bool SplitRunRegistry::begin(const std::string& entryId, const std::string& audio, int total) {
  if (progress_.contains(entryId) || audios_.contains(audio)) return false;
  audios_.insert(audio);
  if (failures_.erase(entryId) > 0) emit failuresChanged();
  progress_[entryId] = SplitProgress{0, std::max(total, 2)};
  emit progressChanged();
  return true;
}

void SplitRunRegistry::advance(const std::string& entryId, int piece) {
  const auto running = progress_.find(entryId);
  // Reports come one queued call each, in no guaranteed order, and may
  // come after the run ended.
  if (running == progress_.end() || running->second.current >= piece) return;
  // The number only goes up: reports 1, 3, 2 leave it at 3.
  running->second.current = piece;
  emit progressChanged();
}

void SplitRunRegistry::finish(const std::string& entryId, const std::string& audio,
                              const SplitOutcome& outcome) {
  audios_.erase(audio);
  int total = 0;
  if (const auto running = progress_.find(entryId); running != progress_.end()) {
    // Read before the entry is erased, because the failure caption needs the total.
    total = running->second.total;
    progress_.erase(running);
  }
  emit progressChanged();
  if (outcome.isSplit()) {
    failures_.erase(entryId);
  } else {
    failures_.insert_or_assign(entryId, SplitFailure{outcome, total});
  }
  emit failuresChanged();
}

void SplitRunRegistry::clearFailure(const std::string& entryId) {
  if (failures_.erase(entryId) > 0) emit failuresChanged();
}

void SplitRunRegistry::refuse(const std::string& entryId) {
  // A split under way keeps its progress and gets no failure next to it.
  if (isRunning(entryId)) return;
  failures_.insert_or_assign(entryId, SplitFailure{SplitOutcome::unavailable(), 2});
  emit failuresChanged();
}

// The result is false in all cases, so start can record the failure and return in one statement.
bool SplitRunRegistry::refuseStart(const std::string& entryId, int total) {
  failures_.insert_or_assign(entryId, SplitFailure{SplitOutcome::unavailable(), total});
  emit failuresChanged();
  return false;
}

bool SplitRunRegistry::isRegularFile(const std::string& path) {
  // lstat doesn't follow a symbolic link, so a link in place of the file isn't accepted as
  // regular.
  const auto status = fs_.lstat(path);
  return status && status->isRegular();
}

bool SplitRunRegistry::start(const std::string& entryId, const SplitTarget& target,
                             std::span<const double> cutTimes, bool archiveOriginal,
                             bool stillOffered, std::shared_ptr<const HistoryActions> actions,
                             ResummarizeGuard& guard, std::function<void()> onFinish) {
  internal::requireMainThread("SplitRunRegistry::start");
  const int total = static_cast<int>(cutTimes.size()) + 1;
  // Returns without recording a failure, which would otherwise show beside the running split.
  if (isRunning(entryId)) return false;
  if (!stillOffered) return refuseStart(entryId, total);
  // Set only if the note will really be archived; the manifest's archive fields, the guard's claim
  // and its release all follow from this one value.
  const std::optional<std::string> note = archiveOriginal ? target.archivableNote() : std::nullopt;
  if (!isRegularFile(target.audio) || !isRegularFile(target.transcriptJSON))
    return refuseStart(entryId, total);
  auto manifest = SplitManifest::data(target, cutTimes, note.has_value());
  if (!manifest) return refuseStart(entryId, total);
  // The claim a re-summarize takes too: a note is never rewritten and
  // archived at once, nor archived by two splits.
  if (note && !guard.begin(entryId, *note)) return refuseStart(entryId, total);
  if (!begin(entryId, target.audio, total)) {
    // The claim was taken just above and no thread will run to give it back.
    if (note) guard.end(entryId, *note);
    return refuseStart(entryId, total);
  }

  // Lets the destructor free the note if the queued end never runs.
  if (note) claims_[entryId] = NoteClaim{&guard, *note};

  const std::string logTag = lastPathComponent(target.audio);
  // The worker owns copies of what it needs, and the shared pointer keeps the actions alive. The
  // guard is held by reference, so it must outlive the run.
  threads_->start([this, entryId, audio = target.audio, note, manifest = std::move(*manifest),
                   logTag, actions = std::move(actions), &guard, onFinish = std::move(onFinish),
                   stop = stop_.get_token()] {
    const SplitOutcome outcome = actions->split(
        manifest, logTag,
        [this, entryId](int piece) {
          // The maps have no lock, so the report is queued to this object's thread instead of
          // being applied here.
          QMetaObject::invokeMethod(
              this, [this, entryId, piece] { advance(entryId, piece); }, Qt::QueuedConnection);
        },
        stop);
    // Posted after every piece report (split returns once its readers are
    // gone), so the reports are applied first.
    QMetaObject::invokeMethod(
        this,
        [this, entryId, audio, note, outcome, &guard, onFinish] {
          // The callback runs after the maps are updated but before the note is free, so another
          // claim can't come in between. claims_ is cleared before the guard is told, which leaves
          // the destructor nothing to release twice.
          finish(entryId, audio, outcome);
          if (onFinish) onFinish();
          if (note) {
            claims_.erase(entryId);
            guard.end(entryId, *note);
          }
        },
        Qt::QueuedConnection);
  });
  return true;
}

}  // namespace klovi::app
