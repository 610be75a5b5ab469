/*
 * Turns bytes from the go pipe into decisions and arbitrates which thread ends the armed state.
 * GoPipeReader yields a line, decide maps it to go or a release reason, and ArmedPhase lets one of
 * start, release or signal leave the armed state; the losers learn it from their return value.
 */
#include "armed_gate.h"

#include "klovi/platform/unicode.h"

namespace klovi::recorder {

std::optional<std::string> GoPipeReader::readLine(platform::File& pipe) {
  for (;;) {
    const std::size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return platform::unicode::repairedUtf8(line);
    }
    // Reached only without a newline, so a 300-byte line comes back as 256 bytes, then 44.
    if (pending_.size() >= kMaxLineBytes) {
      std::string line = std::move(pending_);
      pending_.clear();
      return platform::unicode::repairedUtf8(line);
    }
    auto byte = pipe.read(1);
    if (byte && byte->size() == 1) {
      pending_.push_back((*byte)[0]);
      continue;
    }
    pending_.clear();
    return std::nullopt;
  }
}

ArmedDecision decide(const std::string& line) {
  if (line == kGoLine) return {true, ""};
  if (line == kQuitLine) return {false, kReasonQuit};
  return {false, kReasonBadLine};
}

std::string armedLine(long pid) { return kArmedPrefix + std::to_string(pid) + "\n"; }
std::string readyLine(long pid) { return kReadyPrefix + std::to_string(pid) + "\n"; }
std::string releasedLine(const std::string& reason) { return kReleasedPrefix + reason + "\n"; }

// Check and change share one lock, so of a racing start and release only one gets true.
bool ArmedPhase::tryBeginStart() {
  std::lock_guard lock(lock_);
  if (state_ != State::armed) return false;
  state_ = State::starting;
  return true;
}

bool ArmedPhase::tryBeginRelease() {
  std::lock_guard lock(lock_);
  if (state_ != State::armed) return false;
  state_ = State::releasing;
  return true;
}

ArmedPhase::SignalAction ArmedPhase::signalAction() {
  std::lock_guard lock(lock_);
  switch (state_) {
    case State::armed:
      state_ = State::releasing;
      return SignalAction::release;
    case State::starting:
      // The stop is remembered until markRunning hands it to the starting thread, which must then
      // act on it.
      stopPending_ = true;
      return SignalAction::deferUntilRunning;
    case State::running:
      return SignalAction::stopNow;
    case State::releasing:
      return SignalAction::ignore;
  }
  return SignalAction::ignore;
}

// Sets running whatever the state was, so call it only after tryBeginStart returned true. The
// pending stop is cleared as it is reported, and so is answered once.
bool ArmedPhase::markRunning() {
  std::lock_guard lock(lock_);
  state_ = State::running;
  const bool pending = stopPending_;
  stopPending_ = false;
  return pending;
}

ArmedPhase::State ArmedPhase::state() {
  std::lock_guard lock(lock_);
  return state_;
}

}  // namespace klovi::recorder
