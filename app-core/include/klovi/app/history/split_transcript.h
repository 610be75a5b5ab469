// app::SplitTranscript: reads a recording's transcript JSON (the file the
// engine writes beside the audio, <audio>.transcript.json) into the segments
// of a split plan. Tolerant: segments it cannot use are skipped, and a
// document it cannot use at all gives none. The document is an object whose
// "segments" is an array, or a bare array of segments; strict JSON first,
// then JSON5 (comments, trailing commas, unquoted keys, single quotes).
//
// Threading: pure functions apart from load()'s read; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/history/split_plan.h"
#include "klovi/json/json_value.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

class SplitTranscript {
 public:
  SplitTranscript() = delete;

  // The largest transcript file read: 64 MiB.
  static constexpr std::size_t kReadCap = 67'108'864;

  // parse() of the file at `path`; none when it cannot be opened (missing,
  // a symbolic link as its last component, unreadable), is not a regular
  // file, is larger than kReadCap, cannot be read whole or does not parse.
  // Blocks on the read; callers keep it off the main thread.
  static std::optional<std::vector<SplitSegment>> load(platform::FileSystem& fs,
                                                       const std::string& path);

  // The segments of a transcript document; none when the bytes are neither
  // JSON nor JSON5, or hold neither an object with a "segments" array nor
  // an array. A document whose segments are all unusable gives an empty
  // list.
  static std::optional<std::vector<SplitSegment>> parse(std::string_view data);

  // The usable segments of `array`, sorted by start (equal starts keep their
  // order) and numbered from 0. Usable: an object with a finite, not
  // negative numeric "start" and a string "text" that is not empty once
  // trimmed; "end" counts when it is a finite number at or after the start
  // (else the start), "speaker" when it is a string (taken as it stands).
  static std::vector<SplitSegment> segments(const json::JSONValue::Array& array);
};

}  // namespace klovi::app
