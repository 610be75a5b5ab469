/*
 * Takes one snapshot of the live recording and the pipeline's work in progress, both judged with
 * the same `now` and `isAlive`.
 */
#include "klovi/library/capture_status.h"

#include <algorithm>
#include <cmath>

namespace klovi::library {

CaptureStatus CaptureStatus::read(platform::FileSystem& fs, const std::string& stateDir, double now,
                                  const platform::TimeZone& zone,
                                  const StateFile::IsAlive& isAlive) {
  CaptureStatus status;
  status.recording = StateFile::liveRecording(fs, stateDir, zone, isAlive);
  if (status.recording && status.recording->startedAt) {
    // Whole seconds, rounded down: 12.9 gives 12, and a start time later than `now` gives 0.
    status.recordingElapsed =
        static_cast<std::int64_t>(std::trunc(std::max(0.0, now - *status.recording->startedAt)));
  }
  status.processing = PipelineInflightReader::read(fs, stateDir, now, isAlive);
  return status;
}

}  // namespace klovi::library
