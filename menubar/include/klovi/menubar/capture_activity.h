// menubar::CaptureActivityReader: whether the application is capturing a
// quick note or a dictation right now, from two files in the state
// directory: "quicknote-level", which klovi-recorder rewrites many times a
// second while it captures (only its modification time counts), and
// "quicknote-activity", which the application writes when a capture begins
// (kind, the recorder's pid and start time, when the capture began).
//
// An activity stands only while the level file is fresh and the recorder
// the record names is the very process that started at the recorded second,
// so a record left behind, or a pid taken over by another process, reads as
// no activity.
//
// Threading: any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/menubar/process_facts.h"
#include "klovi/platform/file_system.h"

namespace klovi::menubar {

enum class CaptureActivityKind { quickNote, dictation };

struct CaptureActivity {
  CaptureActivityKind kind = CaptureActivityKind::quickNote;
  // The record's "at": when the capture began.
  std::chrono::system_clock::time_point startedAt;
  friend bool operator==(const CaptureActivity&, const CaptureActivity&) = default;
};

struct CaptureActivityReader {
  // The level file counts while modified at most this long ago, and at most
  // kLevelFutureSlack ahead of the present.
  static constexpr std::chrono::milliseconds kLevelStaleAfter{750};
  static constexpr std::chrono::milliseconds kLevelFutureSlack{1000};
  static constexpr std::size_t kActivityMaxBytes = 4096;

  // "quicknote" or "dictation"; none for any other word.
  static std::optional<CaptureActivityKind> kind(std::string_view word);

  // Whether "quicknote-level" in `stateDir` is a regular file (not a link)
  // modified from kLevelFutureSlack after `now` to kLevelStaleAfter before.
  static bool levelIsFresh(platform::FileSystem& fs, const std::string& stateDir,
                           std::chrono::system_clock::time_point now);

  // The capture under way at `now`, or none. Requires a fresh level file
  // (looked at first), then "quicknote-activity" as a regular file of at
  // most kActivityMaxBytes read in the trimmed, first-wins reading, with
  // "kind" a kind(), "recorder" a 32-bit decimal above 0, and
  // "recorder_started_at" and "at" epoch seconds; the recorder's start time
  // must fall in the second "recorder_started_at" names, and "at" must not
  // lie after `now`.
  static std::optional<CaptureActivity> read(platform::FileSystem& fs, const std::string& stateDir,
                                             std::chrono::system_clock::time_point now,
                                             const ProcessFacts& processes);
};

}  // namespace klovi::menubar
