// platform::AudioSystem: the sound server as Klovi's capture code sees it:
// output devices (whose "monitor" carries what they play) and input devices,
// their formats, the defaults, what applications play into which output and
// record from which input, change events, and capture streams.
//
// The real one (PulseAudio's client library, which PipeWire desktops serve
// as well) is made by makePulseAudioSystem(); callers take an AudioSystem&.
//
// Threading: every call may be made from any thread except the system's own
// event thread (the one that runs AudioEvent handlers and capture
// callbacks): a call from there would wait for itself. Calls block until the
// server answers or the connection fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/platform/output_volume.h"

namespace klovi::platform {

// What went wrong in a call to the sound server. `code` is the server's own
// error number (PulseAudio's PA_ERR_*), 0 when the call worked but found
// nothing usable.
struct AudioError {
  enum class Kind {
    notFound,    // no such device (or no default of that kind)
    connection,  // the server is unreachable, or the connection broke
    refused,     // the server refused the request
  };
  Kind kind = Kind::refused;
  int code = 0;
  std::string message;

  std::string toString() const;
};

enum class SampleFormat { float32le, s16le, s24le, s32le, other };

struct AudioSpec {
  SampleFormat format = SampleFormat::float32le;
  double rate = 0;
  std::uint32_t channels = 0;

  friend bool operator==(const AudioSpec&, const AudioSpec&) = default;
};

struct AudioDevice {
  std::string id;           // the server's stable name for the device
  std::string description;  // the name people see
  std::uint32_t index = 0;  // the server's object index (may be reused later)
  AudioSpec spec;           // the device's own sample format
  // Inputs only: the output device whose monitor this is (empty for a real
  // input).
  std::string monitorOf;
  // Inputs only: some stream records from it right now (PulseAudio's state
  // RUNNING); false while every stream on it is paused, or none is.
  bool running = false;
};

// One application stream playing into an output (PulseAudio's sink input).
struct AudioPlayback {
  std::uint32_t index = 0;     // the server's object index (may be reused later)
  std::string output;          // the id of the output it plays into now
  bool playing = true;         // false while the application holds it paused
  std::int64_t processId = 0;  // the process that plays it (0: the server does not say)
  std::string application;     // the application's name, for people
};

// One application stream recording from an input (PulseAudio's source
// output), this process's own captures included. The names are what the
// client declares about itself: good for telling people which application
// it is, never for deciding which process to trust or signal.
struct AudioRecording {
  std::uint32_t index = 0;     // the server's object index (may be reused later)
  std::string input;           // the id of the input it records from now
  bool recording = true;       // false while the application holds it paused
  std::int64_t processId = 0;  // the process it says it is (0: it does not say)
  std::string binary;          // its program's file name (application.process.binary)
  std::string applicationId;   // its application id (application.id), often empty
  std::string application;     // the application's name, for people
};

// Every input (monitors included) and every record stream, as the server
// last reported them.
struct AudioInputState {
  std::vector<AudioDevice> inputs;
  std::vector<AudioRecording> recordings;
};

struct AudioEvent {
  enum class Kind {
    defaultOutputChanged,  // `device` is the new default output ("" when none)
    defaultInputChanged,   // `device` is the new default input ("" when none)
    outputChanged,         // an output device's properties (its format among them) changed
    outputAdded,
    outputRemoved,
    inputRemoved,
    // A real input (not a monitor) appeared, or one's properties (whether it
    // is running among them) changed: `device` is its id.
    inputAdded,
    inputChanged,
    // An application stream appeared, moved, paused or resumed: `device` is
    // the output it plays into now.
    playbackChanged,
    // An application stream ended: `device` is the output it played into.
    playbackRemoved,
    // An application stream started recording, moved, paused or resumed:
    // `device` is the input it records from now.
    recordingChanged,
    // An application stream stopped recording: `device` is the input it
    // recorded from.
    recordingRemoved,
    connectionLost,  // the server went away; later calls try to reconnect
  };
  Kind kind;
  std::string device;
};

// Handed to a capture's data callback: `bytes` of interleaved frames in the
// capture's spec, and the capture time of their first frame on the
// monotonic clock (steady_clock), in nanoseconds. Frames arrive without
// gaps; when the server dropped some, the next chunk's time shows the gap.
// A time is never later than the chunk can have been captured: when the
// server hands over more than time allows (a monitor whose output renders
// a stretch again), the next chunk's time steps back.
using CaptureData = std::function<void(const void* data, std::size_t bytes, std::int64_t hostNs)>;

struct CaptureCallbacks {
  CaptureData data;
  // The stream ended without being asked (device removed, stream killed,
  // server gone). Runs at most once; no data follows. A stream never follows
  // its device elsewhere: where the device goes, the stream ends.
  std::function<void(const AudioError&)> failed;
};

// One capture stream on one input device (or an output's monitor). Created
// paused. Destroying it disconnects it; once the destructor has returned no
// callback of this stream runs any more.
class AudioCapture {
 public:
  AudioCapture() = default;
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;
  virtual ~AudioCapture() = default;

  // The spec frames are delivered in (the one asked for).
  virtual const AudioSpec& spec() const = 0;
  // The device the stream reads from now.
  virtual std::string device() const = 0;
  // Starts or resumes delivery; blocks until the server confirms. Errors:
  // connection, or refused for a stream that has failed.
  [[nodiscard]] virtual std::expected<void, AudioError> start() = 0;
  // Pauses delivery. Once it returns, no data callback runs until the next
  // start(), whatever the server answered; an error only says the server
  // was not told.
  [[nodiscard]] virtual std::expected<void, AudioError> stop() = 0;
  // Whether the stream is delivering (started and not failed).
  virtual bool running() const = 0;
};

// Keeps an event handler registered; destroying it removes the handler (once
// the destructor has returned, the handler does not run any more).
class AudioWatch {
 public:
  virtual ~AudioWatch() = default;
};

class AudioSystem {
 public:
  AudioSystem() = default;
  AudioSystem(const AudioSystem&) = delete;
  AudioSystem& operator=(const AudioSystem&) = delete;
  virtual ~AudioSystem() = default;

  // The default output device's id. Errors: notFound when there is none,
  // connection.
  [[nodiscard]] virtual std::expected<std::string, AudioError> defaultOutput() = 0;
  // The default input device's id (may be an output's monitor). Errors as
  // defaultOutput().
  [[nodiscard]] virtual std::expected<std::string, AudioError> defaultInput() = 0;
  // Every output device / every input device (monitors included), in the
  // server's order.
  [[nodiscard]] virtual std::expected<std::vector<AudioDevice>, AudioError> outputs() = 0;
  [[nodiscard]] virtual std::expected<std::vector<AudioDevice>, AudioError> inputs() = 0;
  // One device by id. Errors: notFound, connection.
  [[nodiscard]] virtual std::expected<AudioDevice, AudioError> output(std::string_view id) = 0;
  [[nodiscard]] virtual std::expected<AudioDevice, AudioError> input(std::string_view id) = 0;
  // Every application stream playing into an output, in the server's order.
  // Errors: connection.
  [[nodiscard]] virtual std::expected<std::vector<AudioPlayback>, AudioError> playbacks() = 0;
  // Every application stream recording from an input (monitors included),
  // in the server's order. Errors: connection.
  [[nodiscard]] virtual std::expected<std::vector<AudioRecording>, AudioError> recordings() = 0;
  // inputs() and recordings() at once, answered from what the system keeps
  // current through its subscription to the server's changes: once
  // connected it does not wait for the server. Every change an event
  // reports is in the answer by the time that event's handlers run; a
  // change no event has reported yet may be missing. Errors: connection
  // (as the other calls, it connects again after a lost connection).
  [[nodiscard]] virtual std::expected<AudioInputState, AudioError> inputState() = 0;
  // The id of the monitor input that carries what output `outputId` plays.
  virtual std::string monitorOf(std::string_view outputId) = 0;

  // Opens a paused capture of input `inputId` delivering `spec` (the server
  // converts), about `period` of audio per delivery (the server may round
  // it; a longer period wakes the process less often, a shorter one hands
  // sound over sooner). Callbacks run on the system's event thread and must
  // return quickly without calling this AudioSystem. Errors: notFound for an
  // unknown input, connection, refused.
  [[nodiscard]] virtual std::expected<std::unique_ptr<AudioCapture>, AudioError> openCapture(
      const std::string& inputId, const AudioSpec& spec, std::chrono::microseconds period,
      CaptureCallbacks callbacks) = 0;

  // Registers `handler` for every event from now on; it runs on the
  // system's event thread, must return quickly and must not call this
  // AudioSystem. The registration lasts as long as the returned watch, and
  // outlives a lost connection: once a later call has connected again, the
  // handler hears the new server's events. Errors: connection.
  [[nodiscard]] virtual std::expected<std::unique_ptr<AudioWatch>, AudioError> watch(
      std::function<void(const AudioEvent&)> handler) = 0;

  // Volume, as the output ducker lowers it (output_volume.h: what a device,
  // its UID and a level are). None of these fails loudly: what cannot be
  // read or written is an empty answer.
  //
  // Every other client's playback stream whose volume can be set and is at
  // most 100%, with its level, in the server's order (this client's own
  // streams are never among them). Empty when there is none or the server
  // cannot be reached.
  virtual std::vector<OutputVolumeReading> readDefaultOutput() = 0;
  // The level of the stream `deviceUID` names (a stream above 100% reads as
  // 1); none when it has ended, its volume cannot be set, the UID is of
  // another server run, or the server cannot be reached.
  virtual std::optional<float> readLevel(const std::string& deviceUID) = 0;
  // Sets that stream's level (unit-clamped) by scaling its channels, so
  // their balance stays; the level the server reports afterwards (the one
  // written when it cannot be read back). None when the stream is not
  // there, its volume cannot be set, or the server refuses.
  virtual std::optional<float> setLevel(float level, const std::string& deviceUID) = 0;
  // Sets the level the server remembers for the stream's application (the
  // entry the application's next stream starts from), leaving the live
  // stream as it is: after a write of setLevel() the server remembers the
  // level just written, which must not outlive the duck. True when written,
  // or when the server keeps no entry for that stream; false when the
  // server refused or cannot be reached.
  virtual bool rememberLevel(const std::string& deviceUID, float level) = 0;
  // readLevel() of every UID, in order, from one look at the server.
  virtual std::vector<std::optional<float>> readLevels(
      const std::vector<std::string>& deviceUIDs) = 0;
  // setLevel() of every write but those of streams moved from their
  // `expected` level, then rememberLevel() of every applied one with its
  // `remembered` level, with one listing of the streams (it gives both the
  // levels compared and the channels scaled) and one read of the
  // remembered levels for them all (a ramp over many streams lists them
  // once a step, not once a stream). The levels are those written: the
  // server keeps a settable stream's volume as given.
  virtual OutputVolumeWriteResult setLevels(const std::vector<OutputVolumeWrite>& writes) = 0;
  // After the stream `ended.deviceUID` named has gone (its application
  // paused and closed it, or it is of an earlier server run): the server
  // may have remembered the lowered level for the application meanwhile (it
  // does whenever a stream changes, a pause included), and the
  // application's streams started since begin there. Where the remembered
  // level is still the lowered one (OutputVolumeEnded), it becomes
  // `ended.level`, and so does every stream of that application playing now
  // at the remembered level; a level moved since, the application's other
  // streams and those of `ended.others` stay as they are. Done when done
  // or nothing needed it (the server keeps no entry for the application);
  // refused when the server refused or cannot be reached; unknown, writing
  // nothing, when the level the application's next stream starts from
  // cannot be seen (PipeWire's server, where only the application's streams
  // show it, and none has shown it to this connection): a level set since
  // by someone else must not be taken for the lowered one.
  virtual OutputVolumeEndedOutcome restoreEnded(const OutputVolumeEnded& ended) = 0;
  // While a duck is in force: every stream that an application of the
  // lowered streams started since from the lowered level (OutputVolumeStarted)
  // is set to the level its application had, its channels scaled, from one
  // listing and in one flight; the server then remembers that level for the
  // application. The streams set, with the level each was given, in the
  // server's order; empty when there were none, a UID is of another server
  // run, or the server cannot be reached.
  virtual std::vector<OutputVolumeReading> restoreStarted(const OutputVolumeStarted& started) = 0;
};

// The PulseAudio client of `server` (a PulseAudio server string such as
// "unix:/run/user/1000/pulse/native"). It connects on first use and again
// after the connection was lost; it never starts a server itself. It shows
// the server the authentication cookie in `cookieFile`, made there when
// missing; "" means the client library's own place, under the user's home.
std::unique_ptr<AudioSystem> makePulseAudioSystem(std::string server, std::string clientName,
                                                  std::string cookieFile = "");

// The server string libpulse would pick for a process environment: PULSE_SERVER
// when set, else the native socket under XDG_RUNTIME_DIR ("" when neither is
// set: the library's own default).
std::string pulseServerFor(const std::string& pulseServer, const std::string& runtimeDir);

}  // namespace klovi::platform
