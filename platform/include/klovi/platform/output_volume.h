// platform::OutputVolumeReading and platform::TaperSchedule: what the output
// ducker reads of the sound server's volumes, and the levels and pacing of
// a volume ramp.
//
// A "device" here is one other application's playback stream (a PulseAudio
// sink input) whose volume this client may set: lowering every stream but
// our own lowers what the user hears without touching the output device
// itself. A device is named by its UID, "pulse:" + server cookie + ":" +
// stream index + ":" + the stream's restore-database entry (its
// module-stream-restore.id, "" when the server keeps none for it): the
// cookie tells one server run from another, so a UID never names a stream
// of a later server that got the same index.
//
// Levels are linear volume scalars from 0 to 1: a stream's loudest channel
// divided by the server's normal volume (PA_VOLUME_NORM).
//
// Threading: the values are plain; TaperSchedule is pure.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace klovi::platform {

struct OutputVolumeReading {
  std::string deviceUID;
  float level = 0;

  friend bool operator==(const OutputVolumeReading&, const OutputVolumeReading&) = default;
};

// One write of AudioSystem::setLevels(): `level` for the stream, and
// `remembered` for the level the server is to remember for its application.
// With `expected`, the write is made only while the stream holds a level
// within `tolerance` of it: a stream further away was moved by someone else
// since, and is left where it is.
struct OutputVolumeWrite {
  std::string deviceUID;
  float level = 0;
  float remembered = 0;
  std::optional<float> expected;
  float tolerance = 0;
};

struct OutputVolumeWriteResult {
  // Per write, in order: the level the stream holds now, none when refused
  // or left alone.
  std::vector<std::optional<float>> levels;
  // Per write, in order: the level found on a stream left alone because it
  // had moved from `expected`; none for every other write.
  std::vector<std::optional<float>> moved;
  // Every remembered level of an applied write was set (or the server
  // keeps none for its stream).
  bool remembered = true;
};

// What AudioSystem::restoreEnded() puts back for the stream `deviceUID`,
// which ended while it was lowered: `level`, wherever its application still
// holds the lowered level, `lowered` within `tolerance` (none: whatever
// lower level it holds, as after a crash in the middle of a ramp). The
// streams of `others` have restores of their own and are left alone.
struct OutputVolumeEnded {
  std::string deviceUID;
  float level = 0;
  std::optional<float> lowered;
  float tolerance = 0;
  std::vector<std::string> others;
};

// What AudioSystem::restoreEnded() made of an ended stream.
enum class OutputVolumeEndedOutcome {
  done,     // put back, or nothing needed it
  refused,  // the server refused, or cannot be reached
  // Nothing shows what the application's next stream starts from (the
  // server hands that level to a session manager, and no stream of the
  // application has shown it to this connection): nothing was written. A
  // stream of the application that plays later shows it.
  unknown,
};

// One lowered stream of AudioSystem::restoreStarted(): `deviceUID`, whose
// application had `level` and holds `lowered` now.
struct OutputVolumeLowered {
  std::string deviceUID;
  float level = 0;
  float lowered = 0;
};

// What AudioSystem::restoreStarted() puts back: the streams that the
// applications of the lowered streams started while they were lowered (the
// server starts an application's stream from the level it remembers for
// it, which may be the lowered one). Every stream of the application of a
// `lowered` entry that is not one of the lowered streams nor among `known`
// (the streams that played when the duck began, and those put back
// already), and that holds that entry's lowered level within `tolerance`,
// gets the entry's level, the one its application had.
struct OutputVolumeStarted {
  std::vector<OutputVolumeLowered> lowered;
  std::vector<std::string> known;
  float tolerance = 0;
};

// A value that is not finite becomes 0; otherwise it is clamped to 0...1.
float unitClamp(float value);

namespace TaperSchedule {

inline constexpr int maxSteps = 4096;

// The levels of a linear ramp from `from` to `to` in `steps` writes (clamped
// to 1...maxSteps), both ends unit-clamped first: without the starting
// level, ending exactly at `to`. Empty when the clamped ends are equal.
std::vector<float> levels(float from, float to, int steps);

// The pause between ramp writes: `duration` / max(`steps`, 1) when the
// duration is positive and finite, else 0.
double interval(double duration, int steps);

}  // namespace TaperSchedule

}  // namespace klovi::platform
