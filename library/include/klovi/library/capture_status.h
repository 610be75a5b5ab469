// library::CaptureStatus: what the state folder says about capture and
// processing right now, in one read: the live meeting recording and how
// long it has run, and the pipeline runs in flight. It only reads; it never
// prunes a stale status file.
//
// Threading: a value; read() may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "klovi/library/pipeline_inflight_reader.h"
#include "klovi/library/state_file.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/time_zone.h"

namespace klovi::library {

struct CaptureStatus {
  std::optional<LiveRecording> recording;
  // Whole seconds since the recording's start, 0 for a start in the
  // future; absent without a recording or a start time.
  std::optional<std::int64_t> recordingElapsed;
  std::vector<PipelineInflightRun> processing;  // in the in-flight reader's order

  bool isIdle() const { return !recording && processing.empty(); }

  // The status at `now` (seconds since 1970); `zone` reads the recording's
  // start, `isAlive` judges every pid. Never fails.
  static CaptureStatus read(platform::FileSystem& fs, const std::string& stateDir, double now,
                            const platform::TimeZone& zone, const StateFile::IsAlive& isAlive);

  friend bool operator==(const CaptureStatus&, const CaptureStatus&) = default;
};

}  // namespace klovi::library
