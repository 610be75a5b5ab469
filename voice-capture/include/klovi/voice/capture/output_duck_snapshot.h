// voice::OutputDuckSnapshot: the record the output ducker leaves in the
// state folder before it changes a stream's volume (which stream, its level
// before, which process did it and, once the ramp is done, the level it
// ducked to), so that a later ducker can put the volume back after a crash.
// Its text form is in FORMAT.md ("Output volume snapshot").
//
// Times are seconds since 1970 (UTC) as doubles, as the process table gives
// start times.
//
// Threading: a plain value; the functions are pure.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace klovi::voice {

struct OutputDuckSnapshot {
  std::int32_t pid = 0;                  // the writer's process id
  std::optional<double> ownerStartedAt;  // the writer's start time, when it could be read
  std::string deviceUID;                 // the stream that was ducked
  float level = 0;                       // its level before the duck (0...1)
  // The level the duck ramp left; absent while a ramp is pending or a
  // restore runs; equal to `level` in a settled record.
  std::optional<float> ducked;
  double at = 0;  // when the record was written

  friend bool operator==(const OutputDuckSnapshot&, const OutputDuckSnapshot&) = default;

  // The text form; none when it cannot be written faithfully: an empty UID
  // or one with a line break, pid <= 0, or a time without whole seconds
  // since 1970 (epochSeconds()).
  std::optional<std::string> serialized() const;
  // The record of `text`; none when a required key is missing, any key is
  // repeated, or a value breaks its rule (FORMAT.md).
  static std::optional<OutputDuckSnapshot> parse(std::string_view text);

  // `time` as whole seconds since 1970 (truncated); none when negative, not
  // finite, or at or after 10^10.
  static std::optional<std::int64_t> epochSeconds(double time);
  // The reverse: 1 to 10 ASCII digits as a time; none otherwise.
  static std::optional<double> epoch(std::string_view text);
  // "%.6f" of the level clamped to 0...1 (not finite: 0), always with a dot.
  static std::string render(float level);
  // 1 to 12 characters of digits with at most one dot, a finite value in
  // 0...1; none otherwise.
  static std::optional<float> parseLevel(std::string_view text);
};

}  // namespace klovi::voice
