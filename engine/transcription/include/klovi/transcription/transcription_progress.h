// Transcription progress: turns per-track progress into one percentage of the
// whole recording, weighted by the tracks' durations, keeps only the
// percentages worth a line, and writes the line
// "klovi-transcribe-progress: <N>" that the application reads.
//
// TranscribeProgressTracker and TranscribeProgressThrottle are plain values
// (not thread-safe on their own). TranscribeProgressReporter is safe to call
// from any thread: one lock covers the update, the decision and the sink.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "klovi/platform/clock.h"

namespace klovi::engine {

class TranscribeProgressTracker {
 public:
  // Weights from the tracks' durations in seconds (a duration that is not a
  // finite number above 0 counts as 0; all equal when none counts).
  explicit TranscribeProgressTracker(const std::vector<double>& trackDurations);

  // Records a track's share done (capped at 1, never lowered) and returns the
  // overall percentage. Ignores an unknown track and a fraction that is
  // negative or not finite, but still returns the percentage.
  int update(std::size_t track, double fraction);
  int markDone(std::size_t track) { return update(track, 1.0); }

  // floor(100 × Σ weight × fraction) in 0..100; 100 once every track is
  // done; 0 with no tracks.
  int percent() const;

  const std::vector<double>& weights() const { return weights_; }
  const std::vector<double>& fractions() const { return fractions_; }
  bool operator==(const TranscribeProgressTracker&) const = default;

 private:
  std::vector<double> weights_;
  std::vector<double> fractions_;
};

class TranscribeProgressThrottle {
 public:
  explicit TranscribeProgressThrottle(double minInterval) : minInterval_(minInterval) {}

  // True for a percentage above the last one passed on when it is 100 or
  // more, is the first, or comes at least minInterval seconds after the last;
  // records it when true. 0 never passes.
  bool shouldEmit(int percent, double now);

  int lastEmitted() const { return lastEmitted_; }

 private:
  double minInterval_;
  int lastEmitted_ = 0;
  std::optional<double> lastAt_;
};

class TranscribeProgressReporter {
 public:
  using Sink = std::function<void(int percent)>;

  // Lines are paced on `clock`'s monotonic time, which must outlive the
  // reporter. The sink is called under the reporter's lock with strictly
  // rising percentages; it must not call back into the reporter.
  TranscribeProgressReporter(const std::vector<double>& trackDurations, double minInterval,
                             platform::Clock& clock, Sink sink);

  // Progress of one track as seconds processed of its duration. Ignored
  // unless the duration is finite and above 0 and processed is finite.
  void report(std::size_t track, double processed, double duration);

  // The track is done.
  void finish(std::size_t track);

 private:
  void offer(int percent);

  std::mutex mutex_;
  TranscribeProgressTracker tracker_;
  TranscribeProgressThrottle throttle_;
  platform::Clock& clock_;
  Sink sink_;
};

// The progress line and the rules around it.
class TranscribeProgressBreadcrumb {
 public:
  TranscribeProgressBreadcrumb() = delete;

  static constexpr const char* kTag = "klovi-transcribe-progress:";
  static constexpr double kMinimumRecordingSeconds = 120;

  // True when the finite positive durations add up to at least 120 s.
  static bool shouldReport(const std::vector<double>& trackDurations);

  static int clamped(int percent);

  // "klovi-transcribe-progress: <N>" with N clamped to 0..100, no line feed.
  static std::string line(int percent);

  // Writes the line and a line feed to the file descriptor in one write.
  // Failures are ignored: progress is advisory and must never end a run.
  static void emit(int percent, int fd);
};

}  // namespace klovi::engine
