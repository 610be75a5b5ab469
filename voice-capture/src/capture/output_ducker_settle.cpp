// The output ducker's ear on the sound server: while a duck is in force it
// puts back what players started from the lowered level, and it tries a
// record that waits for its player again once a stream plays.
#include <algorithm>
#include <cmath>

#include "klovi/platform/output_volume.h"
#include "klovi/voice/capture/output_duck_snapshot_file.h"
#include "klovi/voice/capture/output_ducker.h"

namespace klovi::voice {

void OutputDucker::refreshWatch() {
  bool listen = false;
  {
    std::lock_guard lock(mu_);
    if (sessions_.empty()) known_.clear();
    listen = !abandoned_ && (!sessions_.empty() || !waiting_.empty());
  }
  if (!listen) {
    // Neither lock is held: the handler, which the server's thread may be
    // running now, takes the queue's, and this waits for it to return.
    watch_.reset();
    return;
  }
  if (watch_) return;
  auto watch = deps_.volume->watch([this](const platform::AudioEvent& event) {
    if (event.kind == platform::AudioEvent::Kind::playbackChanged) queueSettle();
  });
  // Without it nothing is settled before the next duck's sweep or restore.
  if (!watch) return;
  watch_ = std::move(*watch);
  // What played before the watch began is heard of in one pass.
  queueSettle();
}

void OutputDucker::queueSettle() {
  {
    std::lock_guard lock(queueMu_);
    // Every change of every stream comes here (a ramp's own writes among
    // them): one pass queued at a time looks at them all.
    if (settleQueued_ || stopping_) return;
    settleQueued_ = true;
    queue_.push_back([this] { settleNow(); });
  }
  queueCv_.notify_all();
}

void OutputDucker::settleNow() {
  {
    std::lock_guard lock(queueMu_);
    settleQueued_ = false;
  }
  std::vector<std::string> retry;
  {
    std::lock_guard lock(mu_);
    if (!abandoned_) {
      platform::OutputVolumeStarted started;
      started.tolerance = config_.tolerance;
      for (const auto& [uid, session] : sessions_) {
        started.known.push_back(uid);
        if (!session.lastApplied ||
            std::fabs(*session.lastApplied - session.reading.level) <= config_.tolerance) {
          continue;
        }
        started.lowered.push_back({uid, session.reading.level, *session.lastApplied});
      }
      started.known.insert(started.known.end(), known_.begin(), known_.end());
      if (!started.lowered.empty()) {
        // This ducker lowered none of these: its player's server started
        // them from the lowered level it remembered for the application.
        for (const platform::OutputVolumeReading& put : deps_.volume->restoreStarted(started)) {
          known_.insert(put.deviceUID);
          deps_.log(
              "a stream its player started while the output was lowered came in at the lowered "
              "level — put it back at " +
              percentOf(put.level) + " [" + put.deviceUID + "]");
        }
      }
      retry.assign(waiting_.begin(), waiting_.end());
    }
  }
  if (!retry.empty() && deps_.stateDir) {
    const auto listing = OutputDuckSnapshotFile::list(*deps_.fs, *deps_.stateDir);
    std::vector<std::string> uids;
    for (const OutputDuckSnapshot& record : listing.records) uids.push_back(record.deviceUID);
    for (const OutputDuckSnapshot& record : listing.records) {
      if (std::find(retry.begin(), retry.end(), record.deviceUID) != retry.end()) {
        (void)recover(record, uids, true);  // a record still waiting keeps waiting
      }
    }
    if (!listing.directoryUnreadable) {
      std::lock_guard lock(mu_);
      std::erase_if(waiting_, [&uids](const std::string& uid) {
        return std::find(uids.begin(), uids.end(), uid) == uids.end();
      });
    }
  }
  refreshWatch();
}

}  // namespace klovi::voice
