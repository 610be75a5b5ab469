#include "klovi/voice/capture/output_ducker.h"

#include <algorithm>
#include <cmath>

#include "klovi/platform/output_volume.h"
#include "klovi/voice/capture/output_duck_snapshot_file.h"

namespace klovi::voice {
namespace {

namespace SnapshotFile = OutputDuckSnapshotFile;
using platform::OutputVolumeReading;

float sanitized(float value, float fallback, float low, float high) {
  if (!std::isfinite(value)) return fallback;
  return std::clamp(value, low, high);
}

// Per-stream lines name the stream, as every stream has lines of its own.
std::string about(const std::string& uid) { return " [" + uid + "]"; }

// A ramp's clock: step n is due `n` intervals after the ramp began. Every
// step's writes make the sound server mix again what it has rendered ahead
// for each stream, which takes tens of milliseconds with many streams, so a
// sleep of the whole interval after each step would stretch the ramp by
// that much a step. Without a monotonic reading each sleep is the interval.
class RampPace {
 public:
  RampPace(const OutputDucker::Deps& deps, double interval)
      : deps_(deps), interval_(interval), start_(deps.monotonic ? deps.monotonic() : 0) {}

  void sleepUntilStep(std::size_t step) const {
    if (!deps_.monotonic) {
      deps_.sleep(interval_);
      return;
    }
    const double left = start_ + static_cast<double>(step) * interval_ - deps_.monotonic();
    if (left > 0) deps_.sleep(left);
  }

 private:
  const OutputDucker::Deps& deps_;
  double interval_;
  double start_;
};

}  // namespace

OutputDucker::Config OutputDucker::Config::make(float duckFraction, double rampDuration,
                                                int rampSteps, float tolerance) {
  Config config;
  config.duckFraction = sanitized(duckFraction, 0.25f, 0, 1);
  config.rampDuration = std::isfinite(rampDuration) ? std::clamp(rampDuration, 0.0, 5.0) : 0.2;
  config.rampSteps = std::clamp(rampSteps, 1, 64);
  config.tolerance = sanitized(tolerance, 0.01f, 0, 0.5f);
  return config;
}

std::optional<OutputDucker::Recovery> OutputDucker::Sweep::lookup(const std::string& key) const {
  auto it = dispositions.find(key);
  if (it == dispositions.end()) return std::nullopt;
  return it->second;
}

OutputDucker::OutputDucker(Deps deps, Config config)
    : deps_(std::move(deps)), config_(config), worker_([this] { runQueue(); }) {}

OutputDucker::~OutputDucker() {
  {
    std::lock_guard lock(queueMu_);
    stopping_ = true;
  }
  queueCv_.notify_all();
  worker_.join();
  // The worker has gone: nothing else touches the watch, whose handler
  // queues nothing any more.
  watch_.reset();
}

void OutputDucker::duck() {
  enqueue([this] {
    duckNow();
    refreshWatch();
  });
}

void OutputDucker::restore() {
  enqueue([this] {
    restoreNow();
    refreshWatch();
  });
}

void OutputDucker::enqueue(std::function<void()> operation) {
  {
    std::lock_guard lock(mu_);
    if (abandoned_) return;
  }
  {
    std::lock_guard lock(queueMu_);
    queue_.push_back(std::move(operation));
  }
  queueCv_.notify_all();
}

void OutputDucker::runQueue() {
  std::unique_lock lock(queueMu_);
  for (;;) {
    // Queued operations still run when the ducker is going away: a duck
    // already under way must not be left without its restore.
    queueCv_.wait(lock, [this] { return !queue_.empty() || stopping_; });
    if (queue_.empty()) return;
    std::function<void()> operation = std::move(queue_.front());
    queue_.pop_front();
    running_ = true;
    lock.unlock();
    operation();
    lock.lock();
    running_ = false;
    queueCv_.notify_all();
  }
}

void OutputDucker::quiesce() {
  std::unique_lock lock(queueMu_);
  queueCv_.wait(lock, [this] { return queue_.empty() && !running_; });
}

bool OutputDucker::isDucked() {
  std::lock_guard lock(mu_);
  return !sessions_.empty();
}

bool OutputDucker::hasWorkInFlight() {
  std::lock_guard lock(queueMu_);
  return !queue_.empty() || running_;
}

bool OutputDucker::isAttributedToLiveWriter(
    const OutputDuckSnapshot& snapshot,
    const std::function<std::optional<double>(std::int32_t)>& processStartedAt) {
  if (!snapshot.ownerStartedAt) return false;
  const auto live = processStartedAt(snapshot.pid);
  if (!live) return false;
  const auto recorded = OutputDuckSnapshot::epochSeconds(*snapshot.ownerStartedAt);
  const auto now = OutputDuckSnapshot::epochSeconds(*live);
  return recorded && now && *recorded == *now;
}

std::optional<float> OutputDucker::write(const std::string& uid, float level, float saved) {
  const auto applied = deps_.volume->setLevel(level, uid);
  // The server remembers the level just written for the application's next
  // stream; a player restarted mid-capture (or after a crash) would start
  // ducked. What it remembers is the saved level, whatever the live stream
  // holds. A refusal here costs only that, so it does not stop the ramp.
  if (applied && !deps_.volume->rememberLevel(uid, saved)) {
    deps_.log("could not reset the level the sound server remembers for this stream" + about(uid));
  }
  return applied;
}

std::vector<OutputDucker::StepOutcome> OutputDucker::rampSteps(
    const std::vector<std::pair<std::string, float>>& steps) {
  std::vector<StepOutcome> outcomes(steps.size());
  if (abandoned_) return outcomes;
  // The read for a user's move and the write are one call: the server
  // compares each stream against the level expected of it in the same look
  // that gives its channels, and leaves a moved one alone. An unreadable
  // stream is written (and refused, as it is not there). With the write,
  // the server is to remember the saved level (write() says why).
  std::vector<platform::OutputVolumeWrite> writes;
  std::vector<std::size_t> asked;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    auto it = sessions_.find(steps[i].first);
    if (it == sessions_.end()) continue;
    const Session& session = it->second;
    writes.push_back({steps[i].first, steps[i].second, session.reading.level,
                      session.lastApplied.value_or(session.reading.level), config_.tolerance});
    asked.push_back(i);
  }
  if (writes.empty()) return outcomes;
  const auto result = deps_.volume->setLevels(writes);
  for (std::size_t k = 0; k < asked.size(); ++k) {
    const std::size_t i = asked[k];
    if (k < result.moved.size() && result.moved[k]) {
      outcomes[i] = {Step::moved, *result.moved[k]};
      continue;
    }
    if (k >= result.levels.size() || !result.levels[k]) continue;
    sessions_.at(steps[i].first).lastApplied = *result.levels[k];
    outcomes[i].step = Step::applied;
  }
  if (!result.remembered) {
    deps_.log("could not reset the level the sound server remembers for the ducked streams");
  }
  return outcomes;
}

platform::OutputVolumeEndedOutcome OutputDucker::restoreEnded(
    const Session& session, const std::map<std::string, Session>& sessions) {
  std::vector<std::string> others;
  for (const auto& entry : sessions) {
    if (entry.first != session.reading.deviceUID) others.push_back(entry.first);
  }
  return deps_.volume->restoreEnded({session.reading.deviceUID, session.reading.level,
                                     session.lastApplied, config_.tolerance, std::move(others)});
}

bool OutputDucker::persist(const Session& session, std::optional<float> ducked) {
  if (!deps_.stateDir) return true;
  const std::int32_t pid = deps_.pid();
  const auto startedAt = deps_.processStartedAt(pid);
  if (!startedAt) {
    deps_.log(
        "could not read this process's own start time — the volume snapshot would be "
        "unattributable");
    return false;
  }
  const OutputDuckSnapshot snapshot{
      pid, startedAt, session.reading.deviceUID, session.reading.level, ducked, deps_.now()};
  return SnapshotFile::write(*deps_.fs, snapshot, *deps_.stateDir);
}

void OutputDucker::retireSession(const Session& session) {
  if (!deps_.stateDir) return;
  const std::int32_t pid = deps_.pid();
  retire({pid, deps_.processStartedAt(pid), session.reading.deviceUID, session.reading.level,
          session.reading.level, deps_.now()});
}

void OutputDucker::retire(const OutputDuckSnapshot& record) {
  if (!deps_.stateDir) return;
  const std::string& uid = record.deviceUID;
  if (SnapshotFile::clear(*deps_.fs, *deps_.stateDir, uid)) return;
  if (!record.ownerStartedAt) {
    deps_.log("could not delete the volume snapshot for " + uid +
              ", and cannot settle it without this process's start time — leaving it");
    return;
  }
  OutputDuckSnapshot settled = record;
  settled.ducked = record.level;
  settled.at = deps_.now();
  if (SnapshotFile::write(*deps_.fs, settled, *deps_.stateDir)) {
    deps_.log("could not delete the volume snapshot for " + uid +
              " — rewrote it as settled instead");
  } else {
    deps_.log("could not delete or settle the volume snapshot for " + uid);
  }
}

void OutputDucker::duckNow() {
  {
    std::lock_guard lock(mu_);
    if (!sessions_.empty() || abandoned_) return;
  }
  const Sweep sweep = recoverStaleSnapshots();
  {
    std::lock_guard lock(mu_);
    if (!sessions_.empty() || abandoned_) return;
  }
  if (sweep.directoryUnreadable) {
    deps_.log(
        "the state directory could not be listed — not ducking over a record that may be there");
    return;
  }
  if (!deps_.isEnabled()) return;
  const std::vector<OutputVolumeReading> readings = deps_.volume->readDefaultOutput();
  if (readings.empty()) {
    deps_.log("no other application plays with a software volume control — not ducking");
    return;
  }
  struct Plan {
    OutputVolumeReading reading;
    float target;
    std::vector<float> levels;
  };
  std::vector<Plan> plans;
  for (const OutputVolumeReading& reading : readings) {
    const std::string& uid = reading.deviceUID;
    if (const auto held = sweep.lookup(uid)) {
      if (held->kind == Recovery::Kind::ownedByAnotherProcess) {
        deps_.log("another Klovi (pid " + std::to_string(held->pid) +
                  ") is holding this output's volume — not ducking over its record" + about(uid));
        continue;
      }
      if (held->kind == Recovery::Kind::retained) {
        deps_.log("this output's volume is still owed a restore — not ducking it again" +
                  about(uid));
        continue;
      }
    }
    if (const auto entry = sweep.lookup(SnapshotFile::name(uid));
        entry && entry->kind == Recovery::Kind::unreadable) {
      deps_.log("this output's volume record could not be read — not ducking over it" + about(uid));
      continue;
    }
    float target = config_.duckFraction * reading.level;
    target = std::isfinite(target) ? std::clamp(target, 0.0f, 1.0f) : 0.0f;
    // A silent stream, or one already at its target, is left out: no
    // session, no snapshot, no line.
    auto levels = platform::TaperSchedule::levels(reading.level, target, config_.rampSteps);
    if (levels.empty()) continue;
    plans.push_back({reading, target, std::move(levels)});
  }
  if (plans.empty()) return;

  std::vector<std::string> ramping;
  {
    std::lock_guard lock(mu_);
    if (abandoned_ || !sessions_.empty()) {
      deps_.log(
          "could not write the volume snapshot — not ducking without a record to restore from");
      return;
    }
    for (const Plan& plan : plans) {
      const Session session{plan.reading, std::nullopt};
      if (!persist(session, std::nullopt)) {
        deps_.log(
            "could not write the volume snapshot — not ducking without a record to restore "
            "from" +
            about(plan.reading.deviceUID));
        continue;
      }
      sessions_[plan.reading.deviceUID] = session;
      ramping.push_back(plan.reading.deviceUID);
    }
    // Every stream playing now, lowered or not: a stream that is none of
    // them started during the duck.
    if (!ramping.empty()) {
      for (const OutputVolumeReading& reading : readings) known_.insert(reading.deviceUID);
    }
  }
  if (ramping.empty()) return;
  // Listening before the first write: a player that starts its stream
  // during the ramp is heard too.
  refreshWatch();
  const std::size_t count = config_.rampSteps;  // every plan's list has this length
  for (const Plan& plan : plans) {
    if (std::find(ramping.begin(), ramping.end(), plan.reading.deviceUID) == ramping.end())
      continue;
    deps_.log("ducking output " + percentOf(plan.reading.level) + " → " + percentOf(plan.target) +
              " over " + std::to_string(static_cast<long long>(config_.rampDuration * 1000)) +
              "ms" + about(plan.reading.deviceUID));
  }
  const double interval =
      platform::TaperSchedule::interval(config_.rampDuration, static_cast<int>(count) - 1);
  const RampPace pace(deps_, interval);
  for (std::size_t i = 0; i < count && !ramping.empty(); ++i) {
    if (i > 0) pace.sleepUntilStep(i);
    std::lock_guard lock(mu_);
    std::vector<const Plan*> stepping;
    std::vector<std::pair<std::string, float>> steps;
    for (const Plan& plan : plans) {
      const std::string& uid = plan.reading.deviceUID;
      if (std::find(ramping.begin(), ramping.end(), uid) == ramping.end()) continue;
      stepping.push_back(&plan);
      steps.emplace_back(uid, plan.levels[i]);
    }
    const auto outcomes = rampSteps(steps);
    for (std::size_t k = 0; k < stepping.size(); ++k) {
      const std::string& uid = stepping[k]->reading.deviceUID;
      if (outcomes[k].step == Step::applied) continue;
      if (outcomes[k].step == Step::moved) {
        deps_.log("the output moved to " + percentOf(outcomes[k].read) +
                  " during the ramp — stopping it" + about(uid));
      } else {
        deps_.log("the output device refused a volume write at " +
                  percentOf(stepping[k]->levels[i]) + " — stopping the ramp" + about(uid));
      }
      std::erase(ramping, uid);
    }
  }
  std::lock_guard lock(mu_);
  if (abandoned_) return;
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (it->second.lastApplied) {
      if (!persist(it->second, it->second.lastApplied)) {
        deps_.log(
            "could not update the volume snapshot with the ducked level — a crash before the "
            "restore would be recovered without the moved-since check" +
            about(it->first));
      }
      ++it;
    } else {
      // Nothing applied (moved before the first step, or refused): the
      // stream was never changed, so neither session nor record stays.
      retireSession(it->second);
      it = sessions_.erase(it);
    }
  }
}

void OutputDucker::restoreNow() {
  std::map<std::string, Session> sessions;
  {
    std::lock_guard lock(mu_);
    sessions = sessions_;
  }
  struct Plan {
    std::string uid;
    float saved;
    std::vector<float> levels;
    bool marked = false;
  };
  std::vector<Plan> plans;
  // Every stream's level from one look at the server.
  std::vector<std::string> uids;
  for (const auto& entry : sessions) uids.push_back(entry.first);
  const auto levels = deps_.volume->readLevels(uids);
  std::size_t next = 0;
  for (const auto& [uid, session] : sessions) {
    const std::size_t at = next++;
    const auto current = at < levels.size() ? levels[at] : std::nullopt;
    const auto verdict = OutputDuckRestoreVerdict::decide(
        session.reading.level, session.lastApplied, current, config_.tolerance);
    if (verdict.kind == OutputDuckRestoreVerdict::Kind::leave) {
      deps_.log("leaving the output where it is — " + verdict.reasonWording() + about(uid));
      std::lock_guard lock(mu_);
      if (abandoned_) continue;
      retireSession(session);
      sessions_.erase(uid);
      continue;
    }
    const float start = current.value_or(*session.lastApplied);
    plans.push_back(
        {uid, session.reading.level,
         platform::TaperSchedule::levels(start, session.reading.level, config_.rampSteps)});
  }
  if (plans.empty()) return;
  {
    std::lock_guard lock(mu_);
    if (abandoned_) return;
    std::erase_if(plans, [this](const Plan& plan) { return !sessions_.contains(plan.uid); });
    for (Plan& plan : plans) {
      // Without its ducked level, a crash mid-ramp restores the saved level
      // without the moved-since check, which a half-restored stream would fail.
      plan.marked = persist(sessions_.at(plan.uid), std::nullopt);
      if (!plan.marked) {
        deps_.log(
            "could not mark the volume snapshot as restoring — restoring in one step instead "
            "of a ramp" +
            about(plan.uid));
        if (!plan.levels.empty()) plan.levels = {plan.levels.back()};
      }
    }
  }
  // Each stream's ramp ends in one of these, under the lock.
  auto finish = [this](const std::string& uid) {
    if (abandoned_) return;
    if (auto it = sessions_.find(uid); it != sessions_.end()) {
      retireSession(it->second);
      sessions_.erase(it);
    }
  };
  std::size_t longest = 0;
  std::size_t count = 0;
  for (const Plan& plan : plans) {
    longest = std::max(longest, plan.levels.size());
    if (plan.marked) count = std::max(count, plan.levels.size());
    if (plan.levels.empty()) {
      deps_.log("restored output to " + percentOf(plan.saved) + about(plan.uid));
      std::lock_guard lock(mu_);
      finish(plan.uid);
    }
  }
  std::erase_if(plans, [](const Plan& plan) { return plan.levels.empty(); });
  const double interval =
      platform::TaperSchedule::interval(config_.rampDuration, static_cast<int>(count));
  const RampPace pace(deps_, interval);
  for (std::size_t i = 0; i < longest && !plans.empty(); ++i) {
    // With a marked snapshot the restore sleeps before every step, so it
    // takes the ramp's whole duration like the duck.
    const bool paced = std::any_of(plans.begin(), plans.end(), [i](const Plan& plan) {
      return plan.marked && i < plan.levels.size();
    });
    if (paced) pace.sleepUntilStep(i + 1);
    std::lock_guard lock(mu_);
    std::vector<std::pair<std::string, float>> steps;
    for (const Plan& plan : plans) {
      if (i < plan.levels.size()) steps.emplace_back(plan.uid, plan.levels[i]);
    }
    const auto outcomes = rampSteps(steps);
    std::size_t k = 0;
    for (auto plan = plans.begin(); plan != plans.end();) {
      if (i >= plan->levels.size()) {
        ++plan;
        continue;
      }
      const StepOutcome outcome = outcomes[k++];
      if (outcome.step == Step::applied && i + 1 < plan->levels.size()) {
        ++plan;
        continue;
      }
      if (outcome.step == Step::applied) {
        deps_.log("restored output to " + percentOf(plan->saved) + about(plan->uid));
        finish(plan->uid);
      } else if (outcome.step == Step::moved) {
        deps_.log("the output moved to " + percentOf(outcome.read) +
                  " during the restore — leaving it there" + about(plan->uid));
        finish(plan->uid);
      } else if (!abandoned_ && !deps_.volume->readLevel(plan->uid)) {
        // A stream that ended never comes back under this UID, but its
        // player's next stream starts from what the server remembered
        // meanwhile, which may be the lowered level.
        const auto it = sessions_.find(plan->uid);
        const auto ended = it != sessions_.end() ? restoreEnded(it->second)
                                                 : platform::OutputVolumeEndedOutcome::done;
        if (ended != platform::OutputVolumeEndedOutcome::done) {
          if (ended == platform::OutputVolumeEndedOutcome::unknown) {
            deps_.log(
                "the playback stream ended before its volume was restored, and the level its "
                "player starts from shows only once it plays again — keeping the snapshot until "
                "then" +
                about(plan->uid));
            waiting_.insert(plan->uid);
          } else {
            deps_.log(
                "the playback stream ended before its volume was restored, and the level its "
                "player starts from could not be put back — keeping the snapshot for a later "
                "attempt" +
                about(plan->uid));
          }
          if (it->second.lastApplied) (void)persist(it->second, it->second.lastApplied);
          sessions_.erase(it);
        } else {
          deps_.log(
              "the playback stream ended before its volume was restored — put back the level its "
              "player starts from, dropping its volume snapshot" +
              about(plan->uid));
          finish(plan->uid);
        }
      } else {
        deps_.log("the output device refused a volume write at " + percentOf(plan->levels[i]) +
                  " while restoring — keeping the snapshot for a later attempt" + about(plan->uid));
        if (!abandoned_) {
          if (auto it = sessions_.find(plan->uid); it != sessions_.end()) {
            // With its ducked level back, a later recovery makes the
            // moved-since check.
            if (it->second.lastApplied) (void)persist(it->second, it->second.lastApplied);
            sessions_.erase(it);
          }
        }
      }
      plan = plans.erase(plan);
    }
  }
}

void OutputDucker::restoreImmediately() {
  std::lock_guard lock(mu_);
  abandoned_ = true;
  std::map<std::string, Session> sessions;
  sessions.swap(sessions_);
  for (const auto& [uid, session] : sessions) {
    const auto current = deps_.volume->readLevel(uid);
    const auto verdict = OutputDuckRestoreVerdict::decide(
        session.reading.level, session.lastApplied, current, config_.tolerance);
    if (verdict.kind == OutputDuckRestoreVerdict::Kind::leave) {
      deps_.log("leaving the output where it is on the way out — " + verdict.reasonWording() +
                about(uid));
      retireSession(session);
    } else if (write(uid, verdict.level, session.reading.level)) {
      deps_.log("restored output to " + percentOf(verdict.level) + " on the way out" + about(uid));
      retireSession(session);
    } else if (!current &&
               restoreEnded(session, sessions) == platform::OutputVolumeEndedOutcome::done) {
      deps_.log(
          "the playback stream has ended — put back the level its player starts from, dropping "
          "its volume snapshot on the way out" +
          about(uid));
      retireSession(session);
    } else {
      deps_.log(
          "the output device refused the restore on the way out — keeping the snapshot for "
          "the next launch" +
          about(uid));
    }
  }
}

OutputDucker::Sweep OutputDucker::recoverStaleSnapshots() {
  Sweep sweep;
  if (!deps_.stateDir) return sweep;
  const auto listing = SnapshotFile::list(*deps_.fs, *deps_.stateDir);
  if (listing.directoryUnreadable) {
    deps_.log(
        "could not list the state directory for volume snapshots — leaving whatever is there");
    sweep.directoryUnreadable = true;
  }
  auto fileName = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
  for (const std::string& path : listing.unreadable) {
    deps_.log("could not read a volume snapshot this time — leaving it: " + path);
    sweep.dispositions[fileName(path)] = {Recovery::Kind::unreadable};
  }
  for (const std::string& path : listing.damaged) {
    const auto removed = deps_.fs->unlink(path);
    if (!removed && !removed.error().isNotFound()) {
      deps_.log("could not remove an entry that is not a volume snapshot — leaving it: " + path);
      sweep.dispositions[fileName(path)] = {Recovery::Kind::unreadable};
    } else {
      deps_.log("dropped a volume snapshot that is not a record: " + path);
      sweep.dispositions[fileName(path)] = {Recovery::Kind::dropped};
    }
  }
  // Each record's stream is restored by that record alone.
  std::vector<std::string> uids;
  for (const OutputDuckSnapshot& record : listing.records) uids.push_back(record.deviceUID);
  if (!listing.directoryUnreadable) {
    std::lock_guard lock(mu_);
    std::erase_if(waiting_, [&uids](const std::string& uid) {
      return std::find(uids.begin(), uids.end(), uid) == uids.end();
    });
  }
  for (const OutputDuckSnapshot& record : listing.records) {
    sweep.dispositions[record.deviceUID] = recover(record, uids);
  }
  bool waiting = false;
  {
    std::lock_guard lock(mu_);
    waiting = !waiting_.empty();
  }
  // A record that waits for its player to play is tried again when a
  // stream plays: the ducker listens for it on its own thread.
  if (waiting) enqueue([this] { refreshWatch(); });
  return sweep;
}

OutputDucker::Recovery OutputDucker::recover(const OutputDuckSnapshot& record,
                                             const std::vector<std::string>& others, bool again) {
  const std::string& uid = record.deviceUID;
  // Only a record whose player's level cannot be seen yet waits.
  bool waits = false;
  auto settled = [&](Recovery recovery) {
    std::lock_guard lock(mu_);
    if (waits && recovery.kind == Recovery::Kind::retained) {
      waiting_.insert(uid);
    } else {
      waiting_.erase(uid);
    }
    return recovery;
  };
  const Recovery owned{Recovery::Kind::ownedByAnotherProcess, record.pid};
  if (record.pid == deps_.pid()) {
    {
      std::lock_guard lock(mu_);
      if (sessions_.contains(uid)) return {Recovery::Kind::ownedByThisSession};
    }
    if (!record.ownerStartedAt) return settled(owned);
  } else {
    if (isAttributedToLiveWriter(record, deps_.processStartedAt)) return settled(owned);
    // Without a start time the writer cannot be told from a process that
    // took its pid later: while that pid runs, the record may be live.
    if (!record.ownerStartedAt && deps_.processStartedAt(record.pid)) return settled(owned);
  }
  const std::string who = "(pid " + std::to_string(record.pid) + ")";
  const auto current = deps_.volume->readLevel(uid);
  if (current && record.ducked && std::fabs(*current - *record.ducked) > config_.tolerance) {
    deps_.log("a leftover volume snapshot " + who + " is stale — the output has moved since (" +
              percentOf(*current) + " vs " + percentOf(*record.ducked) + "); leaving it" +
              about(uid));
    retire(record);
    return settled({Recovery::Kind::leftUserMoved});
  }
  std::optional<float> applied;
  auto ended = platform::OutputVolumeEndedOutcome::refused;
  {
    std::lock_guard lock(mu_);
    if (abandoned_) {
      deps_.log("a leftover volume snapshot " + who +
                " is left for the next launch — this ducker has been retired" + about(uid));
      return {Recovery::Kind::retained};
    }
    applied = write(uid, record.level, record.level);
    // Streams never return under their UID (it carries the server's run
    // and the stream's index): waiting for this one would be forever.
    // What its player starts from next is put back instead.
    if (!applied && !current) {
      ended =
          deps_.volume->restoreEnded({uid, record.level, record.ducked, config_.tolerance, others});
    }
  }
  if (!applied) {
    if (!current) {
      if (ended == platform::OutputVolumeEndedOutcome::unknown) {
        // Until a stream of its player plays, nothing shows whether the
        // level it starts from is still the lowered one or one the user
        // set since: nothing is written over it meanwhile.
        waits = true;
        return settled(retain(record,
                              "names a playback stream that has ended whose player has not "
                              "played since",
                              again));
      }
      if (ended == platform::OutputVolumeEndedOutcome::refused) {
        return settled(retain(record,
                              "names a playback stream that has ended whose player's level "
                              "could not be put back"));
      }
      deps_.log("a leftover volume snapshot " + who +
                " names a playback stream that has ended — put back the level its player starts "
                "from, dropping it" +
                about(uid));
      retire(record);
      return settled({Recovery::Kind::dropped});
    }
    return settled(retain(record, "the device refused the write"));
  }
  deps_.log("restored output to " + percentOf(record.level) + " from a snapshot a previous Klovi " +
            who + " left behind" + about(uid));
  retire(record);
  return settled({Recovery::Kind::restored, 0, record.level});
}

OutputDucker::Recovery OutputDucker::retain(const OutputDuckSnapshot& record,
                                            const std::string& reason, bool quiet) {
  const double age = deps_.now() - record.at;
  const std::string who = "(pid " + std::to_string(record.pid) + ")";
  if (age >= 0 && age <= 7776000) {
    if (!quiet) {
      deps_.log("a leftover volume snapshot " + who + " " + reason +
                " — keeping it until the device is back" + about(record.deviceUID));
    }
    return {Recovery::Kind::retained};
  }
  deps_.log("dropping a leftover volume snapshot " + who + " that " + reason +
            " and is past the retention ceiling" + about(record.deviceUID));
  retire(record);
  return {Recovery::Kind::dropped};
}

}  // namespace klovi::voice
