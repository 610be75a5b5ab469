/*
 * Watches the microphone through audio events and decides when to post or withdraw a meeting
 * prompt. Events are queued from the sound server's thread to the main thread and restart a settle
 * timer. When it fires, evaluate() takes one snapshot, feeds it to the session's latches, then to
 * the outstanding prompt's lifetime, and last to the classifier. The order matters, because the
 * later steps read the latches the snapshot has just updated. Delayed work sits in timer members,
 * and resetting one cancels it.
 */
#include "klovi/app/meeting/meeting_detector.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <cctype>
#include <charconv>
#include <cmath>

#include "env/main_thread.h"
#include "klovi/app/meeting/meeting_detect_notification.h"
#include "klovi/app/meeting/meeting_prompt_lifetime.h"
#include "klovi/app/meeting/meeting_signal_classifier.h"
#include "klovi/app/recording/status_readers.h"
#include "klovi/library/state_file.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/process_probe.h"
#include "klovi/platform/time_zone.h"

namespace klovi::app {
namespace {

// A start marker older than this no longer holds prompts back.
constexpr double kMeetingStartingCeiling = 600;
// Bounds how much of the lock file is read; the pid is looked for in its first non-empty line.
constexpr std::size_t kLockHeadBytes = 256;

// The whole text must be one number, apart from outer blanks and a leading plus: " +42 " gives 42,
// while "42x", an empty text or a number beyond 32 bits gives nullopt. Negative numbers pass, so
// the caller checks the range.
std::optional<std::int32_t> parsePid(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int32_t pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return pid;
}

}  // namespace

// One look at the system, taken by observe() for both evaluate() and withdrawalFired().
struct MeetingDetector::Situation {
  MeetingInputObservation observation;
  MeetingSignalInputs inputs;
  // The holders the latches judge; none while a recording, a recording
  // start or a quick note accounts for a live microphone.
  std::optional<AppIdSet> observed;
  // The applications this look can speak about; nullopt sets no limit, so whatever is missing from
  // `observed` counts as absent.
  std::optional<AppIdSet> scope;
};

MeetingDetector::MeetingDetector(const AppEnvironment& env, platform::FileSystem& fs,
                                 platform::AudioSystem& audio, platform::ProcessTable& processes,
                                 MeetingTimers& timers, Launch launch, Options options)
    : stateDir_(env.stateDir),
      recorderApp_(env.recorderApp()),
      fs_(&fs),
      audio_(&audio),
      timers_(&timers),
      launch_(std::move(launch)),
      observer_(audio, processes, options.frontApp),
      settle_(options.settle),
      post_(std::move(options.post)),
      withdraw_(std::move(options.withdraw)),
      observeApps_(std::move(options.observeApps)),
      observeInput_(std::move(options.observeInput)),
      log_(fs, env.stateDir, [&timers] { return timers.now(); }),
      alive_(std::make_shared<bool>(true)) {
  if (!post_) {
    post_ = [this] {
      if (!fs_->stat(recorderApp_)) return;
      launch_(recorderApp_, MeetingDetectNotification::arguments());
    };
  }
  // The result tells whether a withdrawal was launched; on false the callers keep
  // outstandingPrompt_, so that a later round can try again.
  if (!withdraw_) {
    withdraw_ = [this] {
      if (!fs_->stat(recorderApp_)) return false;
      auto arguments = MeetingDetectNotification::withdrawArguments(timers_->now());
      if (!arguments) return false;
      launch_(recorderApp_, *arguments);
      return true;
    };
  }
  // Must come before observeApps_ gets its default on the next line, or the test would be true in
  // every case.
  appsMayNameFrontmost_ = observeApps_ ? true : observer_.seesFrontmost();
  if (!observeApps_) observeApps_ = [this] { return observer_.runningApplications(); };
  if (!observeInput_) observeInput_ = [this] { return observer_.observeInputActivity(); };
}

// The flag goes down first, so an event already queued for the main thread finds it false and
// leaves the destroyed detector alone.
MeetingDetector::~MeetingDetector() {
  *alive_ = false;
  watch_.reset();
}

// When subscribing fails, watch_ and serverLost_ stay as they were; start() and reconnectFired()
// look at watch_ to arm another try.
void MeetingDetector::attachWatch() {
  std::weak_ptr<bool> alive = alive_;
  auto watch = audio_->watch([this, alive](const platform::AudioEvent& event) {
    // The sound server's thread: nothing of the detector is touched here.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, alive, event] {
          if (auto flag = alive.lock(); flag && *flag) onAudioEvent(event);
        },
        Qt::QueuedConnection);
  });
  if (watch) {
    watch_ = std::move(*watch);
    serverLost_ = false;
  }
}

void MeetingDetector::start() {
  internal::requireMainThread("MeetingDetector::start");
  if (running_) return;
  running_ = true;
  attachWatch();
  if (!watch_) armReconnect();
  // Latches of an earlier run are dropped, so only what is on the microphone now gets latched
  // below.
  session_ = MeetingMicSession();
  const MeetingInputObservation observation = observeInput_();
  lastRunningDevices_ = observation.runningDevices();
  if (!observation.micIsLive()) {
    record("armed", std::nullopt, lastRunningDevices_);
    return;
  }
  MeetingSignalInputs inputs;
  inputs.micIsLive = true;
  // Without a working watch no holders are named, and the candidates come from the running
  // conferencing applications instead.
  inputs.micAttribution =
      watch_ && !serverLost_ ? observation.attribution() : MicAttribution::unavailable();
  inputs.runningBundleIDs = observeApps_().running;
  // A call already under way when detection is switched on gets no prompt.
  session_.latch(MeetingSignalClassifier::promptCandidates(inputs), timers_->uptime());
  record("armed", inputs.micAttribution, lastRunningDevices_);
}

void MeetingDetector::stop() {
  internal::requireMainThread("MeetingDetector::stop");
  // Written before the devices are cleared, so that the line still carries the last ones seen.
  if (running_) record("disarmed", std::nullopt, lastRunningDevices_);
  lastRunningDevices_.clear();
  // If the "disarmed" line could not be written, an older "armed" payload might still stand here,
  // and the next start would skip its own line as a repeat.
  log_.lastPayload.reset();
  withdrawal_.reset();
  // A prompt whose withdrawal could not be launched stays outstanding across the stop, and
  // evaluations after the next start take it up again.
  if (outstandingPrompt_ && withdraw_()) outstandingPrompt_.reset();
  pending_.reset();
  deferred_.reset();
  reconnect_.reset();
  watch_.reset();
  serverLost_ = false;
  running_ = false;
}

void MeetingDetector::onAudioEvent(const platform::AudioEvent& event) {
  if (!running_) return;
  using Kind = platform::AudioEvent::Kind;
  switch (event.kind) {
    case Kind::defaultInputChanged:
    case Kind::inputAdded:
    case Kind::inputChanged:
    case Kind::inputRemoved:
    case Kind::recordingChanged:
    case Kind::recordingRemoved:
      scheduleEvaluation();
      return;
    case Kind::connectionLost:
      // Nothing is judged while the server is gone; the call that finds it
      // back reconnects and resubscribes the watch.
      serverLost_ = true;
      armReconnect();
      return;
    default:
      return;  // outputs and playbacks say nothing about the microphone
  }
}

void MeetingDetector::armReconnect() {
  reconnect_ = timers_->after(kReconnectAfter, [this] { reconnectFired(); });
}

// A watch that never came up is attached anew. One that exists is kept, and a successful inputs()
// call is the sign that the server is back.
void MeetingDetector::reconnectFired() {
  reconnect_.reset();
  if (!running_) return;
  if (!watch_) {
    attachWatch();
  } else if (audio_->inputs()) {
    serverLost_ = false;
  }
  if (!watch_ || serverLost_) {
    armReconnect();
    return;
  }
  // Events may have been missed while the server was away, so a look is due without waiting for
  // the next one.
  scheduleEvaluation();
}

// Replacing pending_ cancels the timer before it, so a burst of events ends in one evaluation,
// settle_ seconds after the last of them.
void MeetingDetector::scheduleEvaluation() {
  pending_ = timers_->after(settle_, [this] {
    pending_.reset();
    evaluate();
  });
}

// Gathers the facts and leaves session_ alone; the caller has to pass `observed` and `scope` to
// session_.observe() before it reads any latch.
MeetingDetector::Situation MeetingDetector::observe() {
  Situation s{observeInput_(), {}, std::nullopt, std::nullopt};
  lastRunningDevices_ = s.observation.runningDevices();
  MeetingSignalInputs& inputs = s.inputs;
  inputs.micIsLive = s.observation.micIsLive();
  inputs.meetingStarting = readMeetingStarting(
      *fs_, stateDir_, platform::unixSecondsWithFraction(timers_->now()), kMeetingStartingCeiling);
  inputs.recordingActive =
      library::StateFile::liveRecording(*fs_, stateDir_, platform::TimeZone::utc()).has_value();
  inputs.kloviCaptureActive = quickNoteCaptureIsLive(*fs_, stateDir_);
  const bool accounted =
      inputs.meetingStarting || inputs.recordingActive || inputs.kloviCaptureActive;
  if (!accounted && inputs.micIsLive && watch_ && !serverLost_) {
    inputs.micAttribution = s.observation.attribution();
  }
  // What runs matters only to a live microphone: by presence, or through
  // the frontmost application, which only a display can name. The table is
  // the dearest part of a look, so it is read only where some verdict or
  // set can depend on it.
  const bool appsMatter = inputs.micIsLive && (inputs.micAttribution.namedHolders() == nullptr ||
                                               appsMayNameFrontmost_);
  if (appsMatter) {
    RunningApps apps = observeApps_();
    inputs.runningBundleIDs = std::move(apps.running);
    inputs.frontmostBundleID = std::move(apps.frontmost);
  }
  // A silent microphone yields an empty set, not nullopt. Empty means that everyone has left, so
  // absences begin to count; nullopt leaves the latches untouched.
  if (!(inputs.micIsLive && accounted)) {
    s.observed = MeetingSignalClassifier::promptCandidates(inputs);
  }
  s.scope = MeetingSignalClassifier::observationScope(inputs);
  return s;
}

void MeetingDetector::evaluate() {
  // This look replaces the deferred one; armDeferral() at the end sets a new timer if a holder is
  // still waiting.
  deferred_.reset();
  if (!running_) return;
  const double now = timers_->uptime();
  Situation s = observe();
  // Has to precede latchedHolders(): a holder that returns after a long enough absence is rearmed
  // in this call and may be prompted for in the same round.
  session_.observe(s.observed, s.scope, now);
  applyPromptLifetime(s.observed, s.scope);
  s.inputs.latchedHolders = session_.latchedHolders();
  const MeetingDetectVerdict verdict = MeetingSignalClassifier::classify(s.inputs);
  record(MeetingDetectLog::verdictText(verdict, s.inputs.latchedHolders),
         s.inputs.micIsLive ? std::optional(s.inputs.micAttribution) : std::nullopt,
         s.observation.runningDevices());
  if (verdict.isPrompt()) {
    const std::string& id = verdict.bundleID();
    // Latches all present candidates, not just the prompted one; otherwise a second application on
    // the microphone would raise its own prompt in the next round.
    session_.latch(s.observed ? *s.observed : AppIdSet{id}, now);
    session_.markPrompted(id, now);
    // An older prompt still on screen goes before the new one comes.
    if (outstandingPrompt_) {
      withdrawal_.reset();
      if (withdraw_()) outstandingPrompt_.reset();
    }
    outstandingPrompt_ = id;
    post_();
  }
  armDeferral(now);
}

// Sees to a rearmed holder that only the minimum prompt interval holds back: no audio event need
// come when the interval ends, so a timer has to.
void MeetingDetector::armDeferral(double now) {
  deferred_.reset();
  const auto due = session_.deferredUntil();
  if (!due) return;
  const double remaining = *due - now;
  // The due moment can already be past when the microphone was accounted for and the session
  // skipped the snapshot. Arming then would repeat evaluate() every tenth of a second.
  if (!(remaining > 0) || !std::isfinite(remaining)) return;
  // The extra tenth puts the look safely past the due moment: due at 700 and now 640 gives 60.1
  // seconds.
  deferred_ = timers_->after(remaining + 0.1, [this] { evaluate(); });
}

// Runs after session_.observe() on the same sets, since tracks() turns false only once that call
// has forgotten the holder.
void MeetingDetector::applyPromptLifetime(const std::optional<AppIdSet>& observed,
                                          const std::optional<AppIdSet>& within) {
  if (!outstandingPrompt_) {
    withdrawal_.reset();
    return;
  }
  // Without a judgement a scheduled withdrawal is neither cancelled nor carried out here;
  // withdrawalFired() asks again when its timer ends.
  if (!observed) return;
  const std::string& id = *outstandingPrompt_;
  if (within && !within->contains(id)) return;
  using Step = MeetingPromptLifetime::Step;
  switch (MeetingPromptLifetime::step(true, observed->contains(id), !session_.tracks(id),
                                      withdrawal_ != nullptr)) {
    case Step::none:
      return;
    case Step::scheduleWithdrawal:
      armWithdrawal();
      return;
    case Step::cancelWithdrawal:
      withdrawal_.reset();
      return;
    case Step::withdrawNow:
      withdrawal_.reset();
      if (withdraw_()) outstandingPrompt_.reset();
      return;
  }
}

void MeetingDetector::armWithdrawal() {
  // Each arming takes a new number, so a callback that carries an older one is turned away.
  const std::uint64_t generation = ++withdrawalGeneration_;
  withdrawal_ = timers_->after(MeetingPromptLifetime::kWithdrawAfterIdle,
                               [this, generation] { withdrawalFired(generation); });
}

// Takes a fresh look before acting, because the application may have returned since the timer was
// armed.
void MeetingDetector::withdrawalFired(std::uint64_t generation) {
  if (generation != withdrawalGeneration_ || !withdrawal_) return;
  withdrawal_.reset();
  if (!running_ || !outstandingPrompt_) return;
  const double now = timers_->uptime();
  const Situation s = observe();
  session_.observe(s.observed, s.scope, now);
  // While the microphone is accounted for, or the snapshot cannot speak
  // about the prompted application, the question waits for the next round.
  if (!s.observed || (s.scope && !s.scope->contains(*outstandingPrompt_))) {
    armWithdrawal();
    return;
  }
  // withdrawal_ is already clear here, so a holder that is absent but still tracked gets another
  // timer; the prompt is withdrawn once the session has forgotten the holder.
  applyPromptLifetime(s.observed, s.scope);
}

void MeetingDetector::record(const std::string& verdict,
                             const std::optional<MicAttribution>& holders,
                             const std::vector<std::uint32_t>& devices) {
  const std::string payload = MeetingDetectLog::payload(verdict, holders, devices);
  const bool repeated = log_.lastPayload && *log_.lastPayload == payload;
  // A prompt verdict with the same text as the last line is still a prompt of its own, so it is
  // written each time.
  if (repeated && !payload.starts_with("prompt ")) return;
  // A failed append keeps the previous payload: the line is tried again.
  if (log_.append(payload)) log_.lastPayload = payload;
}

// Doubt counts as a live capture: a lock file that cannot be opened, inspected or read gives true.
// A missing file, or a first line without a positive pid, gives false.
bool MeetingDetector::quickNoteCaptureIsLive(platform::FileSystem& fs,
                                             const std::string& stateDir) {
  // The non-blocking open keeps a named pipe at this path from stalling the caller; the check for
  // a regular file then catches it.
  auto file =
      fs.open(stateDir + "/quicknote.lock", {.read = true, .noFollow = true, .nonBlocking = true});
  if (!file) return !file.error().isNotFound();
  const auto status = (*file)->stat();
  if (!status || !status->isRegular()) return true;
  const auto head = (*file)->readAll(kLockHeadBytes);
  if (!head) return true;
  std::string_view text = *head;
  while (text.starts_with('\n')) text.remove_prefix(1);
  const auto pid = parsePid(text.substr(0, text.find('\n')));
  if (!pid || *pid < 1) return false;
  // A process of another user still holds the lock.
  return platform::processExists(*pid);
}

}  // namespace klovi::app
