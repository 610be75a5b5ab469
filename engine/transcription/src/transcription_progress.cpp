/*
 * Turns per-track progress into one percentage for the recording and limits how often it is passed
 * on. A report updates the track's fraction, the tracker weighs the fractions by duration, and the
 * throttle decides whether the sink hears the result. The reporter's mutex covers that whole path,
 * so tracks may report from different threads.
 */
#include "klovi/transcription/transcription_progress.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace klovi::engine {
namespace {

bool countsAsDuration(double d) { return std::isfinite(d) && d > 0; }

}  // namespace

TranscribeProgressTracker::TranscribeProgressTracker(const std::vector<double>& trackDurations)
    : weights_(trackDurations.size(), 0.0), fractions_(trackDurations.size(), 0.0) {
  double total = 0;
  for (double d : trackDurations) total += countsAsDuration(d) ? d : 0;
  for (std::size_t i = 0; i < trackDurations.size(); ++i) {
    if (total > 0) {
      // Durations 30, 0 and 90 give weights 0.25, 0 and 0.75.
      weights_[i] = countsAsDuration(trackDurations[i]) ? trackDurations[i] / total : 0;
    } else {
      // With no usable duration at all, the tracks count equally.
      weights_[i] = 1.0 / static_cast<double>(trackDurations.size());
    }
  }
}

int TranscribeProgressTracker::update(std::size_t track, double fraction) {
  if (track < fractions_.size() && std::isfinite(fraction) && fraction >= 0) {
    // A fraction only grows, so a late or smaller value cannot move the percentage back.
    fractions_[track] = std::max(fractions_[track], std::min(fraction, 1.0));
  }
  return percent();
}

int TranscribeProgressTracker::percent() const {
  if (fractions_.empty()) return 0;
  // Checked apart from the sum, because rounded weights can add up to just under 1 and the floor
  // would then give 99.
  if (std::all_of(fractions_.begin(), fractions_.end(), [](double f) { return f >= 1; })) {
    return 100;
  }
  double sum = 0;
  for (std::size_t i = 0; i < fractions_.size(); ++i) sum += weights_[i] * fractions_[i];
  const double scaled = std::floor(100 * sum);
  if (!std::isfinite(scaled)) return 0;
  return static_cast<int>(std::clamp(scaled, 0.0, 100.0));
}

bool TranscribeProgressThrottle::shouldEmit(int percent, double now) {
  const int clamped = TranscribeProgressBreadcrumb::clamped(percent);
  if (lastEmitted_ >= clamped) return false;
  // Reaching 100 skips the wait, so the last value is not lost to the interval.
  const bool yes = percent >= 100 || !lastAt_ || now - *lastAt_ >= minInterval_;
  if (yes) {
    lastEmitted_ = clamped;
    lastAt_ = now;
  }
  return yes;
}

TranscribeProgressReporter::TranscribeProgressReporter(const std::vector<double>& trackDurations,
                                                       double minInterval, platform::Clock& clock,
                                                       Sink sink)
    : tracker_(trackDurations), throttle_(minInterval), clock_(clock), sink_(std::move(sink)) {}

void TranscribeProgressReporter::report(std::size_t track, double processed, double duration) {
  if (!countsAsDuration(duration) || !std::isfinite(processed)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  offer(tracker_.update(track, processed / duration));
}

void TranscribeProgressReporter::finish(std::size_t track) {
  std::lock_guard<std::mutex> lock(mutex_);
  offer(tracker_.markDone(track));
}

void TranscribeProgressReporter::offer(int percent) {
  // The sink runs with the mutex held, so it must not call report() or finish() on this reporter.
  if (throttle_.shouldEmit(percent, platform::monotonicSeconds(clock_)) && sink_) sink_(percent);
}

bool TranscribeProgressBreadcrumb::shouldReport(const std::vector<double>& trackDurations) {
  double total = 0;
  for (double d : trackDurations) total += countsAsDuration(d) ? d : 0;
  return total >= kMinimumRecordingSeconds;
}

int TranscribeProgressBreadcrumb::clamped(int percent) { return std::clamp(percent, 0, 100); }

std::string TranscribeProgressBreadcrumb::line(int percent) {
  return fmt::format("{} {}", kTag, clamped(percent));
}

void TranscribeProgressBreadcrumb::emit(int percent, int fd) {
  const std::string text = line(percent) + "\n";
  // One write keeps the line whole among other writers of the same stream;
  // a line this short is never split by a pipe.
  ssize_t written;
  do {
    // Only an interrupted write is repeated; on other errors the line is dropped, and the caller
    // is not told.
    written = ::write(fd, text.data(), text.size());
  } while (written < 0 && errno == EINTR);
}

}  // namespace klovi::engine
