// AudioDevices: the audio-hardware calls of the capture engine, named as the
// engine's design names them (process tap, private aggregate device, IOProc,
// device lookups), carried out on the platform's sound server. This is the
// one place where each of those notions meets its PulseAudio counterpart:
//
// - process tap over every process's output: the monitor of every output
//   that carries a playing application stream, mixed (SystemMix) onto the
//   monitor of the output the aggregate is built on (the default output),
//   whose delivery clocks the track. Another output joins the mix when an
//   application starts playing into it and leaves when its last one ends or
//   moves away; the default output's monitor alone is the tap while nothing
//   plays elsewhere. Every other output's monitor is captured all along
//   (what it brings is dropped until the output is mixed), so an output's
//   first sound is not lost to the time a new stream takes. Never mixed:
//   an output whose monitor is the default input or an input set apart by
//   excludeFromMix() (a monitor recorded as the microphone), and streams
//   this process plays itself. Our capture streams are recordings, never
//   application streams.
// - tap format ('tfmt'): the clock output's rate and channels, delivered as
//   interleaved 32-bit float (the server converts every monitor to it).
// - tap-format listener: a change event of the followed output.
// - private aggregate device clocked by the output: a capture stream on the
//   output's monitor, made paused, with one more on each other output's
//   monitor.
// - IOProc and its queue: the stream's delivery on the sound server's event
//   thread.
// - AudioDeviceStart / AudioDeviceStop: resuming / pausing the stream; once
//   the pause returns no delivery runs.
// - destroying the aggregate: disconnecting the stream; no delivery follows.
// - aggregate input buffer list: one interleaved buffer with the tap's
//   channels.
// - the output device's own input streams: none; a monitor capture carries
//   only what is played.
// - device id / UID / name: the server's index + 1 / its name / its
//   description.
// - default-output listener ('dOut'): the server's default-output change
//   event.
// - an IOProc that stops being called because its device died: the stream's
//   failure callback.
//
// The microphone's notions, carried out by MicSession and the capture run:
// - capture session with its device input and audio data output: one capture
//   stream on the bound input, 48 kHz mono float (the server converts).
// - the default audio input: the server's default input, unless it is the
//   default output's monitor.
// - device disconnected notification: the server's input-removed event.
// - session runtime error: the stream's failure callback; a lost device or a
//   lost server counts as device loss.
// - microphone authorization: none exists; a reachable server with a
//   default input counts as authorized (3), anything else as denied (2).
//
// What has no counterpart: creating and destroying an IOProc apart from its
// stream (both always succeed here), a stop that fails to quiesce (a paused
// stream never delivers again, so the quiescence proof always holds), a tap
// that mutes or excludes processes, the stream-configuration size check
// (the list is built here, never read raw), and the "stacked", "private" and
// drift settings of an aggregate. Core Audio's call names stay in the log
// lines, which are the system's own texts.
//
// Threading: any thread except the sound server's event thread. Delivery
// callbacks run on that thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "klovi/platform/audio_system.h"
#include "log.h"
#include "recorder_error.h"
#include "stream_format.h"
#include "system_mix.h"

namespace klovi::recorder {

// One entry of a callback's buffer list.
struct AudioBuffer {
  std::uint32_t channels = 0;
  std::uint32_t bytes = 0;
  const void* data = nullptr;
};

// The IOProc: the buffer list of one delivery and its capture time (host
// clock, nanoseconds).
using IOProc = std::function<void(std::span<const AudioBuffer> buffers, std::int64_t hostNs)>;

struct ProcessTap {
  std::uint32_t tapID = 0;
  StreamFormat format;
  std::string uid;
};

class AudioDevices {
 public:
  // Aggregate ids start here, apart from device ids.
  static constexpr std::uint32_t kFirstAggregateID = 0x40000001;
  // Status of a call that worked.
  static constexpr int kNoErr = 0;

  AudioDevices(platform::AudioSystem& audio, Log& log) : audio_(audio), log_(log) {}
  ~AudioDevices();
  AudioDevices(const AudioDevices&) = delete;
  AudioDevices& operator=(const AudioDevices&) = delete;

  platform::AudioSystem& audio() { return audio_; }

  // The tap over the default output: its id (never 0), format and UID.
  // Errors: "AudioHardwareCreateProcessTap failed" (no default output),
  // "Get tap format failed", -8 for an unusable format.
  [[nodiscard]] std::expected<ProcessTap, RecorderError> createProcessTap();
  void destroyProcessTap(std::uint32_t tapID);
  // The format of the output the tap follows. Error: "Get tap format failed".
  [[nodiscard]] std::expected<StreamFormat, RecorderError> tapStreamFormat(std::uint32_t tapID);

  // A paused capture of `outputUID`'s monitor; the tap follows that output
  // from now on. `lost` runs (on the event thread) when the stream dies on
  // its own. Error: "AudioHardwareCreateAggregateDevice failed".
  [[nodiscard]] std::expected<std::uint32_t, RecorderError> createAggregate(
      const std::string& tapUID, const std::string& outputUID,
      std::function<void(std::uint32_t aggID, const platform::AudioError&)> lost);
  int destroyAggregate(std::uint32_t aggID);
  // Brings the aggregate's mix up to date with what applications play now:
  // outputs that gained a playing stream join, outputs that lost their last
  // one (or vanished) leave. Logs "system mix: outputs=[<clock id>, <mixed
  // ids>]" when the set changed. A new output's stream runs when the
  // aggregate runs. Error: the server's, with "playback lookup failed" (the
  // mix stays as it was).
  [[nodiscard]] std::expected<void, RecorderError> refreshMix(std::uint32_t aggID);
  // Never mixes the output whose monitor is input `inputID` (the microphone).
  void excludeFromMix(const std::string& inputID);
  // The names of the outputs other than `clockUID` that a tap clocked by it
  // would mix now (each carries a playing application stream), in the
  // server's order. Errors: "playback lookup failed" with the server's code.
  [[nodiscard]] std::expected<std::vector<std::string>, RecorderError> mixedOutputNames(
      const std::string& clockUID);

  // Registers `proc` on the aggregate: an id (status kNoErr), or a status.
  int createIOProc(std::uint32_t aggID, IOProc proc, std::uint32_t* procID);
  int deviceStart(std::uint32_t aggID, std::uint32_t procID);
  int deviceStop(std::uint32_t aggID, std::uint32_t procID);
  int destroyIOProc(std::uint32_t aggID, std::uint32_t procID);

  // Device lookups. Errors carry the server's code (0 when it answered but
  // had nothing) and the messages "default output device lookup failed",
  // "default output device UID failed", "device name lookup failed",
  // "UID→device lookup failed for <uid>", and for the channel counts -9
  // "stream-config: invalid device id" or "stream-config size query failed".
  [[nodiscard]] std::expected<std::uint32_t, RecorderError> defaultOutputDeviceID();
  [[nodiscard]] std::expected<std::string, RecorderError> defaultOutputDeviceUID();
  [[nodiscard]] std::expected<std::string, RecorderError> deviceName(std::uint32_t deviceID);
  [[nodiscard]] std::expected<std::uint32_t, RecorderError> deviceID(const std::string& uid);
  [[nodiscard]] std::expected<std::vector<std::uint32_t>, RecorderError> inputStreamChannelCounts(
      std::uint32_t deviceID);
  // Every output device's (id, name), in the server's order. Errors:
  // "device-list lookup failed".
  [[nodiscard]] std::expected<std::vector<std::pair<std::uint32_t, std::string>>, RecorderError>
  outputDevices();

 private:
  struct Aggregate {
    std::uint32_t id = 0;
    std::string outputUID;
    std::uint32_t channels = 0;
    std::unique_ptr<platform::AudioCapture> stream;
    std::unique_ptr<SystemMix> mix;
    std::mutex procMu;  // guards proc and procID against the delivery
    IOProc proc;
    std::uint32_t procID = 0;
    // Under AudioDevices::mixMu_: the streams on every other output's
    // monitor, the outputs mixed now, and whether the aggregate runs.
    std::map<std::string, std::unique_ptr<platform::AudioCapture>> extras;
    std::vector<std::string> mixed;
    bool running = false;
  };
  Aggregate* find(std::uint32_t aggID);
  // Requires: mixMu_ held.
  [[nodiscard]] std::expected<void, RecorderError> refreshMixLocked(Aggregate& agg);
  // Every output but `clockUID` that may be mixed (its monitor is not set
  // apart), and which of them carry a playing stream of another process.
  // Requires: mixMu_ held.
  struct MixCandidates {
    std::vector<platform::AudioDevice> listened;
    std::vector<std::string> playing;
  };
  [[nodiscard]] std::expected<MixCandidates, RecorderError> mixCandidates(
      const std::string& clockUID);

  platform::AudioSystem& audio_;
  Log& log_;
  // Held across every change of an aggregate's streams (never by a
  // delivery), so a mix refresh and a teardown do not overlap.
  std::mutex mixMu_;
  std::vector<std::string> excludedInputs_;  // under mixMu_
  std::mutex mu_;                            // guards the maps and counters below
  std::map<std::uint32_t, std::unique_ptr<Aggregate>> aggregates_;
  std::uint32_t nextAggregate_ = kFirstAggregateID;
  std::uint32_t nextProc_ = 1;
  std::optional<std::string> tapOutput_;
  bool tapExists_ = false;
};

}  // namespace klovi::recorder
