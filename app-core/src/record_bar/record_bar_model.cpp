/*
 * Turns the files in the state directory into the one state the record bar shows, and starts or
 * stops the recorder through a shared client. While someone observes, a timer calls tick, which
 * reads those files and replaces state_. Commands run on a pool thread, and finish takes the
 * result back on the main thread, clears the busy flag and ticks at once. watchedMarker_ ties the
 * polls together: it is learned while a recording is live and later used to find that run's
 * result.
 */
#include "klovi/app/record_bar/record_bar_model.h"

#include <fmt/format.h>

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include "env/main_thread.h"
#include "klovi/app/env/env_overlay.h"
#include "klovi/app/imports/run_marker.h"
#include "klovi/app/recording/status_readers.h"
#include "klovi/json/json_value.h"
#include "klovi/json/parser.h"
#include "klovi/library/state_file.h"

namespace klovi::app {
namespace {

using json::JSONValue;

// The sign is followed by its variation selector, so output carrying the bare sign does not match.
constexpr std::string_view kWarning = "\u26a0\ufe0f";

// Optional string members; another type makes the whole file unreadable.
bool optionalString(const JSONValue::Object& object, std::string_view key,
                    std::optional<std::string>& out) {
  // A missing key and an explicit null both succeed and leave `out` as it was, so callers pass in
  // an empty optional.
  const auto found = object.find(key);
  if (found == object.end() || found->second.isNull()) return true;
  if (found->second.stringValue() == nullptr) return false;
  out = *found->second.stringValue();
  return true;
}

}  // namespace

RecordBarModel::RecordBarModel(AppEnvironment env, Seams seams, Collaborators with, QObject* parent)
    : QObject(parent),
      env_(std::move(env)),
      seams_(std::move(seams)),
      control_(std::move(with.control)),
      delivery_(std::move(with.delivery)),
      notesFolderCheck_(std::move(with.notesFolderCheck)),
      notesFolderLookup_(std::move(with.notesFolderLookup)),
      defaults_(with.defaults) {
  // A collaborator handed in is kept, and otherwise one is built here. It is built from the
  // members because the parameters have already been moved from.
  if (!control_) {
    control_ =
        std::make_shared<RecorderControlClient>(env_, seams_.fs, seams_.system, seams_.clock);
  }
  if (!delivery_) {
    delivery_ =
        std::make_shared<DeliveryClient>(env_.cliBin(), seams_.fs, seams_.system, seams_.clock);
  }
}

// Results already queued for the main thread are dropped afterwards, as their QPointer is null by
// then.
RecordBarModel::~RecordBarModel() {
  // A look-up still reading through the seams would outlive them: the
  // application's refusal log goes with the model at quit.
  readers_.waitForDone();
}

QString RecordBarModel::actionErrorText() const {
  return actionError_ ? QString::fromStdString(*actionError_) : QString();
}

double RecordBarModel::now() const { return platform::unixSecondsWithFraction(seams_.clock.now()); }

std::map<std::string, std::string> RecordBarModel::childEnvironment() const {
  return EnvOverlay::childEnvironment(seams_.fs, seams_.system, seams_.refusals, env_.configEnvPath,
                                      env_.stateDir, seams_.system.variables());
}

// Emits even when the new state equals the old one, unlike setBusy and setActionError, so
// listeners hear from each poll.
void RecordBarModel::setState(RecordBarState state) {
  state_ = std::move(state);
  emit stateChanged();
}

void RecordBarModel::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  emit busyChanged();
}

void RecordBarModel::setActionError(std::optional<std::string> message) {
  if (actionError_ == message) return;
  actionError_ = std::move(message);
  emit actionErrorChanged();
}

// The first source that answers wins: a live recording, then the watched run's result, then the
// pipeline status, then the wait for a result, and idle if none applies. Reordering the blocks
// changes what is shown when several files exist at once.
void RecordBarModel::tick(double now) {
  internal::requireMainThread("RecordBarModel::tick");
  if (auto live = library::StateFile::liveRecording(seams_.fs, env_.stateDir, seams_.zone)) {
    // An unusable marker also clears the old one. Otherwise the end of this recording would bring
    // back the result of an earlier run.
    if (live->marker && RunMarker::isRecording(*live->marker)) {
      watchedMarker_ = live->marker;
    } else {
      watchedMarker_.reset();
    }
    waitingSince_.reset();
    std::optional<std::int64_t> elapsed;
    if (live->startedAt) {
      // A start time ahead of the clock counts as zero: now 100 and start 103 give -3, shown as 0.
      // Fractions are cut off, so 9.8 seconds become 9.
      elapsed = std::max<std::int64_t>(0, static_cast<std::int64_t>(now - *live->startedAt));
    }
    setState(RecordBarState::recording(elapsed, watchedMarker_));
    return;
  }
  if (watchedMarker_) {
    // A missing or unreadable file falls through to the pipeline status. A status other than "ok"
    // or "queued" counts as a failure, with a fixed message.
    if (auto run = readRunArtifact(seams_.fs, env_.stateDir, *watchedMarker_)) {
      waitingSince_.reset();
      if (run->status == "ok") {
        setState(RecordBarState::completed(std::move(*run)));
      } else if (run->status == "queued") {
        setState(RecordBarState::queued(std::move(*run)));
      } else {
        setState(RecordBarState::failed(kPipelineFailureMessage));
      }
      return;
    }
  }
  // Consulted without a watched marker too, so processing shows even for a run this model never
  // saw recording. Clearing waitingSince_ makes the grace period start anew after the last sign of
  // progress.
  if (auto progress = readPipelineStatus(seams_.fs, env_.stateDir)) {
    waitingSince_.reset();
    setState(RecordBarState::processing(progress->phase, progress->percent, progress->stage,
                                        progress->modelWait));
    return;
  }
  if (watchedMarker_) {
    // The wait begins at the first poll that finds neither result nor progress. A wait of exactly
    // stallGrace still shows as finishing; anything longer is a stall.
    if (!waitingSince_) waitingSince_ = now;
    if (now - *waitingSince_ <= stallGrace) {
      setState(RecordBarState::processing("finishing", std::nullopt, std::nullopt));
    } else {
      setState(RecordBarState::failed(kStalledPipelineMessage));
    }
    return;
  }
  setState(RecordBarState::idle());
}

// Observers share one timer and are counted, so each call needs a matching stopPolling before the
// timer goes away.
void RecordBarModel::startPolling() {
  internal::requireMainThread("RecordBarModel::startPolling");
  ++pollObservers_;
  if (timer_ != nullptr) return;
  // Ticks at once, so the first observer need not wait a whole interval for a current state.
  tick(now());
  // A child of the model: it dies with the model and never fires after.
  timer_ = new QTimer(this);
  timer_->setInterval(static_cast<int>(kPollInterval * 1000));
  connect(timer_, &QTimer::timeout, this, [this] { tick(now()); });
  timer_->start();
}

void RecordBarModel::stopPolling() {
  internal::requireMainThread("RecordBarModel::stopPolling");
  // Held at zero so that a surplus stop cannot cancel out a later start.
  pollObservers_ = std::max(0, pollObservers_ - 1);
  if (pollObservers_ == 0 && timer_ != nullptr) {
    timer_->stop();
    // Deleted later because this can be reached from the timer's own timeout, when a listener to
    // stateChanged stops polling.
    timer_->deleteLater();
    timer_ = nullptr;
  }
}

void RecordBarModel::startRecording(std::function<void()> done) {
  run(Command::start, std::move(done));
}

void RecordBarModel::stopRecording(std::function<void()> done) {
  run(Command::stop, std::move(done));
}

// A command given while another runs is dropped, not queued, and its `done` is called at once.
void RecordBarModel::run(Command command, std::function<void()> done) {
  internal::requireMainThread("RecordBarModel::run");
  if (busy_) {
    if (done) done();
    return;
  }
  setBusy(true);
  setActionError(std::nullopt);
  // The signals emitted just above may already have led a listener to queue a waiter. Inserting at
  // the front lets the command's own callback run first.
  if (done) settleWaiters_.insert(settleWaiters_.begin(), std::move(done));
  auto env = childEnvironment();
  QPointer<RecordBarModel> self(this);
  // The worker holds its own share of the client, which therefore survives a model destroyed
  // during the command.
  std::shared_ptr<RecorderControlClient> control = control_;
  QThreadPool::globalInstance()->start([self, control, command, env = std::move(env)] {
    auto result = command == Command::start ? control->start(env) : control->stop(env);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, command, result = std::move(result)]() mutable {
          if (self) self->finish(command, std::move(result));
        },
        Qt::QueuedConnection);
  });
}

void RecordBarModel::finish(Command command,
                            std::expected<std::string, RecorderControlError> result) {
  if (result) {
    const auto line = RecorderControlClient::diagnosticLine(*result, kWarning);
    setBusy(false);
    // Polls now, so that the test below judges by the state files after the command and not by the
    // previous poll.
    tick(now());
    const bool recording = state_.kind == RecordBarState::Kind::recording;
    // A warning counts only when it explains a result the user would not
    // expect: a start that left nothing recording, a stop that left it on.
    if (!actionError_ && line && (command == Command::start ? !recording : recording)) {
      setActionError(*line);
    }
  } else {
    // Set before the busy flag falls, so a listener to busyChanged already finds the error.
    setActionError(message(result.error()));
    setBusy(false);
    tick(now());
  }
  // Moved out first because a waiter may start another command, as stopForQuit does, and that adds
  // to the member list during this loop.
  auto waiters = std::move(settleWaiters_);
  settleWaiters_.clear();
  for (auto& waiter : waiters) waiter();
}

void RecordBarModel::settleInFlight(std::function<void()> done) {
  internal::requireMainThread("RecordBarModel::settleInFlight");
  if (!busy_) {
    done();
    return;
  }
  settleWaiters_.push_back(std::move(done));
}

// Lets a running command settle first, since a stop given while busy would be dropped. `done` gets
// true only when no recording is live afterwards, and false also when the model has gone.
void RecordBarModel::stopForQuit(std::function<void(bool)> done) {
  QPointer<RecordBarModel> self(this);
  settleInFlight([self, done = std::move(done)]() mutable {
    if (!self) return done(false);
    self->stopRecording([self, done = std::move(done)] {
      if (!self) return done(false);
      if (self->meetingRecordingLive()) {
        // An error the stop itself reported is kept, as it says more than the general message.
        if (!self->actionError_) self->setActionError(kStillRecordingMessage);
        return done(false);
      }
      done(true);
    });
  });
}

bool RecordBarModel::meetingRecordingLive() {
  return library::StateFile::liveRecording(seams_.fs, env_.stateDir, seams_.zone).has_value();
}

// A live recording cannot be dismissed. Processing loses only its error and keeps the marker, so
// the result is still picked up. Other states forget the run, and the tick below no longer finds
// its file.
void RecordBarModel::dismiss() {
  internal::requireMainThread("RecordBarModel::dismiss");
  switch (state_.kind) {
    case RecordBarState::Kind::recording:
      return;
    case RecordBarState::Kind::processing:
      setActionError(std::nullopt);
      break;
    default:
      watchedMarker_.reset();
      waitingSince_.reset();
      setActionError(std::nullopt);
      break;
  }
  tick(now());
}

std::optional<RecordBarRun> RecordBarModel::readRunArtifact(platform::FileSystem& fs,
                                                            const std::string& stateDir,
                                                            const std::string& marker) {
  // Checked before the path is built, because the marker becomes part of the file name.
  if (!RunMarker::isRecording(marker)) return std::nullopt;
  const auto bytes = library::StateFile::readSmall(fs, stateDir + "/runs/" + marker + ".json");
  if (!bytes) return std::nullopt;
  auto parsed = json::parseValue(*bytes);
  if (!parsed || parsed->objectValue() == nullptr) return std::nullopt;
  const JSONValue::Object& object = *parsed->objectValue();
  std::optional<std::string> named, target, status, op;
  if (!optionalString(object, "marker", named) || !optionalString(object, "target", target) ||
      !optionalString(object, "status", status) || !optionalString(object, "op", op)) {
    return std::nullopt;
  }
  // The status is required, while the marker in the file may be absent but must not contradict the
  // file's name. A missing target becomes an empty string.
  if (!status || (named && *named != marker)) return std::nullopt;
  return RecordBarRun{marker, target.value_or(""), *status, op};
}

std::string RecordBarModel::formatElapsed(std::int64_t seconds) {
  // Negative input shows as "00:00". 75 gives "01:15", and from an hour up the hours appear
  // without padding, so 3661 gives "1:01:01".
  const std::int64_t s = std::max<std::int64_t>(0, seconds);
  if (seconds < 3600) return fmt::format("{:02}:{:02}", (s % 3600) / 60, s % 60);
  return fmt::format("{}:{:02}:{:02}", s / 3600, (s % 3600) / 60, s % 60);
}

// Only a failed error carries text of its own. The other two are built with an empty message, so
// their wording comes from here.
std::string RecordBarModel::message(const RecorderControlError& error) {
  switch (error.kind) {
    case RecorderControlError::Kind::unavailable:
      return "Recorder scripts not found (" + error.path + "). This install may be damaged.";
    case RecorderControlError::Kind::failed:
      return error.message;
    case RecorderControlError::Kind::timedOut:
      return "The recorder didn't respond in time.";
  }
  return error.message;
}

}  // namespace klovi::app
