#include "klovi/menubar/quit_sequence.h"

#include <algorithm>

namespace klovi::menubar {

QuitSequence::QuitSequence(Setup setup) : setup_(std::move(setup)) {
  connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

void QuitSequence::begin() {
  stopIssued_ = false;
  advanceStop();
  companions_ = setup_.workspace.runningCompanions();
  terminationRequested_ = false;
  if (settled()) requestCompanionTermination();
  deadline_ = setup_.clock.now() + kDeadline;
  timer_.start(kTick);
}

void QuitSequence::tick() {
  advanceStop();
  if (!terminationRequested_ && settled()) requestCompanionTermination();
  if (terminationRequested_ &&
      std::all_of(companions_.begin(), companions_.end(),
                  [this](const auto& companion) { return setup_.workspace.hasEnded(companion); })) {
    // A copy started since the quit began is the user's: it stays, and so
    // does the helper.
    if (!setup_.workspace.runningCompanions().empty()) {
      stopWatching();
      return;
    }
    if (settled()) {
      stopWatching();
      setup_.quit();
      return;
    }
  }
  if (setup_.clock.now() >= deadline_) stopWatching();
}

void QuitSequence::advanceStop() {
  switch (QuitStopPolicy::decide(setup_.recordingLive(), stopIssued_, setup_.scripts.inFlight())) {
    case QuitStopPolicy::Decision::issue:
      stopIssued_ = true;
      // A stop refused while a start runs is decided again on a later tick;
      // a stop that failed is not retried.
      if (!QuitStopPolicy::settlesStop(setup_.scripts.stop())) stopIssued_ = false;
      break;
    case QuitStopPolicy::Decision::adoptInFlightStop:
      stopIssued_ = true;
      break;
    case QuitStopPolicy::Decision::wait:
    case QuitStopPolicy::Decision::none:
      break;
  }
}

void QuitSequence::requestCompanionTermination() {
  if (terminationRequested_) return;
  terminationRequested_ = true;
  for (const auto& companion : companions_) setup_.workspace.terminate(companion);
}

bool QuitSequence::settled() { return !setup_.launchInProgress() && !setup_.recordingLive(); }

void QuitSequence::stopWatching() { timer_.stop(); }

}  // namespace klovi::menubar
