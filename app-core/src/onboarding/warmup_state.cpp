/*
 * Keeps the progress and the final result of a model warm-up, so that one thread can report while
 * another displays. Updates change the fields under one mutex, release it, and then announce the
 * change on the object's own thread; the getters return copies taken under the same mutex. An
 * attempt begins with markStarted and ends with markReady or markFailed.
 */
#include "klovi/app/onboarding/warmup_state.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <limits>

namespace klovi::app {
namespace {

// Milliseconds to whole seconds, half up, with room for the half.
std::optional<std::int64_t> seconds(std::optional<std::int64_t> ms) {
  if (!ms) return std::nullopt;
  // The lower bound turns negative times into 0, and the upper one keeps the addition below from
  // overflowing. 1499 ms gives 1 second and 1500 ms gives 2.
  const std::int64_t clamped =
      std::clamp<std::int64_t>(*ms, 0, std::numeric_limits<std::int64_t>::max() - 500);
  return (clamped + 500) / 1000;
}

}  // namespace

WarmupState::WarmupState(QObject* parent) : QObject(parent) {}

std::map<std::string, std::int64_t> WarmupState::modelPcts() const {
  std::lock_guard lock(mu_);
  return modelPcts_;
}
std::int64_t WarmupState::elapsedS() const {
  std::lock_guard lock(mu_);
  return elapsedS_;
}
std::optional<std::string> WarmupState::phase() const {
  std::lock_guard lock(mu_);
  return phase_;
}
std::optional<WarmupState::Timings> WarmupState::timings() const {
  std::lock_guard lock(mu_);
  return timings_;
}
std::optional<WarmupState::Terminal> WarmupState::terminal() const {
  std::lock_guard lock(mu_);
  return terminal_;
}
bool WarmupState::started() const {
  std::lock_guard lock(mu_);
  return started_;
}
std::optional<std::string> WarmupState::readyModel() const {
  std::lock_guard lock(mu_);
  return readyModel_;
}

// Call it without holding mu_, because a directly connected slot runs inside the emit and may call
// a getter that locks it. From another thread the signal is queued, so by the time it arrives the
// state may have moved on, and listeners see the newest values.
void WarmupState::announce() {
  if (QThread::currentThread() == thread()) {
    emit changed();
    return;
  }
  QPointer<WarmupState> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (!self.isNull()) emit self->changed();
      },
      Qt::QueuedConnection);
}

// The caller must already hold mu_.
void WarmupState::resetLocked(bool started) {
  modelPcts_.clear();
  elapsedS_ = 0;
  phase_.reset();
  timings_.reset();
  terminal_.reset();
  readyModel_.reset();
  started_ = started;
}

void WarmupState::markStarted() {
  {
    std::lock_guard lock(mu_);
    resetLocked(true);
  }
  announce();
}

void WarmupState::apply(const ProgressUpdate& update) {
  {
    std::lock_guard lock(mu_);
    // A percentage is stored per model, so several downloads are tracked side by side.
    if (update.stage == "download" && update.model && update.pct) {
      modelPcts_[*update.model] = *update.pct;
    }
    // Taken from an update of any stage.
    if (update.elapsedS) elapsedS_ = *update.elapsedS;
    if (update.stage == "phase" && update.phase) phase_ = update.phase;
    if (update.stage == "timings") {
      // Replaces all three values at once, so a time absent from this update becomes absent here
      // too.
      timings_ =
          Timings{seconds(update.prewarmMs), seconds(update.encoderMs), seconds(update.decoderMs)};
    }
  }
  announce();
}

void WarmupState::markReady(const std::string& model) {
  {
    std::lock_guard lock(mu_);
    terminal_ = Terminal::ready();
    readyModel_ = model;
  }
  announce();
}

void WarmupState::markFailed(const EngineCallError& error) {
  // These defaults stand unless the engine sent an error event, and each field the event carries
  // replaces only its own default.
  Terminal failed{Terminal::Kind::failed, "unknown", kDefaultFailure, true};
  if (error.kind == EngineCallError::Kind::protocol && error.protocolError &&
      error.protocolError->kind == EngineProtocolError::Kind::engineError &&
      error.protocolError->event) {
    const ProgressUpdate& event = *error.protocolError->event;
    if (event.errorClass) failed.errorClass = *event.errorClass;
    if (event.displayMessage) failed.message = *event.displayMessage;
    if (event.retryable) failed.retryable = *event.retryable;
  }
  {
    std::lock_guard lock(mu_);
    terminal_ = std::move(failed);
  }
  announce();
}

// Leaves a matching ready result in place and returns true. A ready result for a different model
// is wiped, including the started flag, so the warm-up can begin afresh. A failure is kept, so
// that it can still be shown.
bool WarmupState::consumeReadyStatus(const std::string& expectedModel) {
  {
    std::lock_guard lock(mu_);
    if (!terminal_ || terminal_->kind == Terminal::Kind::failed) return false;
    if (readyModel_ == expectedModel) return true;
    resetLocked(false);
  }
  announce();
  return false;
}

bool WarmupState::isReady(const std::string& model) const {
  std::lock_guard lock(mu_);
  return terminal_ && terminal_->kind == Terminal::Kind::ready && readyModel_ == model;
}

}  // namespace klovi::app
