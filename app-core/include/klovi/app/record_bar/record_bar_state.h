// app::RecordBarState, RecordBarRun and RecordBarDestination: what the
// record bar and the rail's record button show of the meeting recording: a
// live recording, pipeline progress, a finished run's outcome, or nothing;
// and where the next meeting note will go.
//
// Threading: plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "klovi/library/speech_model_wait.h"

namespace klovi::app {

// One finished run as the run file records it.
struct RecordBarRun {
  std::string marker;
  std::string target;  // the note's path; empty when the file names none
  std::string status;  // "ok", "queued" or anything else (a failure)
  std::optional<std::string> op;

  friend bool operator==(const RecordBarRun&, const RecordBarRun&) = default;
};

struct RecordBarDestination {
  std::optional<std::string> displayName;
  bool valid = false;
  std::optional<std::string> detail;

  friend bool operator==(const RecordBarDestination&, const RecordBarDestination&) = default;
};

struct RecordBarState {
  enum class Kind { recording, processing, completed, queued, failed, idle };

  Kind kind = Kind::idle;
  // recording
  std::optional<std::int64_t> elapsed;  // whole seconds
  std::optional<std::string> marker;
  // processing
  std::string phase;
  std::optional<int> percent;
  std::optional<std::string> stage;
  // processing: while the run's engine waits for the speech model after a
  // failed fetch, what it waits for.
  std::optional<library::SpeechModelWait> modelWait;
  // completed, queued
  std::optional<RecordBarRun> run;
  // failed
  std::string message;

  static RecordBarState recording(std::optional<std::int64_t> elapsed,
                                  std::optional<std::string> marker);
  static RecordBarState processing(std::string phase, std::optional<int> percent,
                                   std::optional<std::string> stage,
                                   std::optional<library::SpeechModelWait> modelWait = {});
  static RecordBarState completed(RecordBarRun run);
  static RecordBarState queued(RecordBarRun run);
  static RecordBarState failed(std::string message);
  static RecordBarState idle() { return {}; }

  // False only while recording.
  bool allowsStartRecording() const { return kind != Kind::recording; }
  // Completed, queued, failed and idle.
  bool isAtRest() const { return kind != Kind::recording && kind != Kind::processing; }

  friend bool operator==(const RecordBarState&, const RecordBarState&) = default;
};

}  // namespace klovi::app
