// Recorder: the capture engine of one klovi-recorder run. It owns one output
// file and everything that feeds it: the system-audio tap and its aggregate
// with the IOProc (track 0), the microphone session (track 1), one writer
// with an AAC input per source, the serial queues and locks that keep them
// apart, and the counters of the final stats line (log lines in FORMAT.md).
//
// Lifecycle: construct, setup(), start() (at once, or after "go" in armed
// mode), stop(completion). Nothing ends a recording but stop(): device
// changes, lost devices and write failures are handled inside, each told to
// the user at most once per recording through the Notifier.
//
// Threads: setup() and start() on the main thread; stop() on the run's
// signal queue (never two at once). Inside: the sound server's event thread
// (the IOProc and the microphone's delivery), the write queues (every append
// and end-of-track mark, one per track), the device-watch queue (output and
// format changes), the mic-watch queue (microphone loss), and a finalization
// thread. Lock order: rebuildLock_ before micRebuildLock_; only stop() holds
// both. Quiescence: what the IOProc reads without a lock (the system format,
// the buffer selection, the scratch list) is replaced or freed only when no
// IOProc can run: before it exists, after its device stopped, or after its
// aggregate was destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "asset_writer.h"
#include "audio_devices.h"
#include "klovi/platform/audio_system.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "log.h"
#include "mic_level_file.h"
#include "mic_session.h"
#include "recorder_error.h"
#include "serial_queue.h"
#include "stream_format.h"

namespace klovi::recorder {

// Posts a user notification (title, body, sound name). Returns at once.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void post(const std::string& title, const std::string& body,
                    const std::string& sound) = 0;
};

// What a Recorder works with; each must outlive it.
struct RecorderServices {
  platform::FileSystem& fs;
  platform::AudioSystem& audio;
  platform::Clock& clock;
  Log& log;
  Notifier& notifier;
};

inline constexpr const char* kDiskFullAdvice =
    "Audio may be lost. Free up space and stop the recording.";

// The largest scratch list, in buffers.
inline constexpr std::int64_t kMaxTapScratchBuffers = 64;

class Recorder {
 public:
  // Builds the record: queues and locks only; no device, file or audio work.
  Recorder(RecorderServices services, std::string outputPath, bool includeSystem, bool includeMic,
           std::optional<std::string> micUID);
  // Releases what still exists (devices first, then the queues).
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Prepares the file, the tap and aggregate, the microphone session and the
  // writer (writing, nothing captured). The first failure ends it with its
  // error; what was created stays.
  [[nodiscard]] std::expected<void, RecorderError> setup();
  // Starts the writer session at zero, the IOProc, the microphone session and
  // the device listeners. Does nothing without a writer.
  [[nodiscard]] std::expected<void, RecorderError> start();
  // Stops capture, tears down in a fixed order, finishes the file on a
  // finalization thread and then calls `completion`. On a recorder already
  // stopped it returns at once and never calls `completion`.
  void stop(std::function<void()> completion);

  // The live level publisher (set before start()).
  void setLevelFile(std::unique_ptr<MicLevelFile> levelFile) { levelFile_ = std::move(levelFile); }

  // Armed mode.
  [[nodiscard]] bool installArmedInputWatch(
      std::function<void(const std::string& reason)> onChange);
  void removeArmedInputWatch();
  std::optional<std::string> armedDeviceStaleReason();
  void discardArmed();

  // The timeline: `pts` minus the anchor (the first time anchored: start()
  // anchors the moment capture starts).
  std::int64_t anchoredPTS(std::int64_t ptsNs);
  void notifyAppendFailureOnce(const std::string& reason, const std::string& advice);
  std::string appendFailureReason() const;

  const std::string& outputPath() const { return outputPath_; }

  // The system-audio path's entry (public for the self-checks and tests).
  void handleSystemBuffer(std::span<const AudioBuffer> buffers, std::int64_t hostNs);
  void handleMicBuffer(SampleBuffer buffer);

  // For the self-checks, which feed the microphone path without a device:
  // the writer to use instead of the one setup() would make, with its
  // microphone input (made by `writer`, added, writing started). Requires:
  // setup() has not run.
  void useWriter(std::unique_ptr<AssetWriter> writer, WriterInput* micInput);
  // Runs handleMicBuffer(buffer) on the microphone write queue, behind what
  // is queued there, and returns once it has run. Blocks.
  void handleMicBufferOnWriteQueue(SampleBuffer buffer);

  // The counters of the stats line. The microphone counters are written on
  // the microphone write queue: read them once stop() has completed.
  std::int64_t tapProbedBufferCount() const { return tapProbedBufferCount_; }
  std::int64_t micSamplesAppended() const { return micSamplesAppended_; }
  std::int64_t micAppendFailures() const { return micAppendFailures_; }

 private:
  // System-audio path (system_path.cpp).
  bool startIOProc(std::uint32_t aggID);
  void refreshTapTopology(const std::string& reason, const std::optional<StreamFormat>& known,
                          bool countsAsChange, std::optional<std::uint32_t> aggregate,
                          std::optional<std::string> outputUID);
  std::string refreshTapBufferRange(std::uint32_t aggregate,
                                    const std::optional<std::string>& outputUID);
  bool ensureTapScratch(std::uint32_t channels, std::int64_t minimumBuffers);
  void appendSystem(SampleBuffer buffer, std::int64_t ptsNs);
  void queueCaptureNotice();
  IOProc makeIOProc();
  [[nodiscard]] std::expected<std::uint32_t, RecorderError> makeAggregate(
      const std::string& outputUID);

  // Microphone path (mic_path.cpp).
  void installMicDisconnectObservers();
  void removeMicDisconnectObservers();
  void handleMicDisconnect(const std::string& reason);
  void recoverSessionWithoutRebuild(const std::string& reason);
  bool rebuildMicInput();
  static bool runtimeErrorIsDeviceLoss(const std::optional<platform::AudioError>& error);
  void notifyMicDisconnectOnce();
  void onMicRuntimeError(std::uint64_t generation, const platform::AudioError& error);

  // Device and format changes (device_changes.cpp).
  void installDefaultOutputListener();
  void installTapFormatListener();
  void removeDefaultOutputListener();
  void removeTapFormatListener();
  void installMixListener();
  void removeMixListener();
  void handlePlaybackChange();
  void handleDefaultOutputChange();
  void handleTapFormatChange();
  void handleSystemStreamLost(std::uint32_t aggID, const std::string& reason);
  bool rebuildAggregate(const std::string& newOutputUID);
  void notifyRebuildFailureOnce();

  void finalize(std::function<void()> completion);
  [[nodiscard]] std::expected<void, platform::Error> removeOutputFile();
  void log(std::string_view message) { services_.log(message); }

  RecorderServices services_;
  AudioDevices devices_;

  // Configuration.
  const std::string outputPath_;
  const bool includeSystem_;
  const bool includeMic_;
  const std::optional<std::string> micUID_;

  // System-audio side.
  std::uint32_t tapID_ = 0;
  std::optional<std::string> tapUID_;
  std::uint32_t aggID_ = 0;
  std::optional<std::uint32_t> ioProcID_;
  StreamFormat systemFormat_{};
  std::optional<std::string> currentOutputUID_;
  std::mutex rebuildLock_;
  bool deviceListenerInstalled_ = false;
  std::unique_ptr<platform::AudioWatch> deviceListenerBlock_;
  bool tapFormatListenerInstalled_ = false;
  std::unique_ptr<platform::AudioWatch> tapFormatListenerBlock_;
  std::unique_ptr<platform::AudioWatch> mixListenerBlock_;
  double systemAacRate_ = 0;
  bool systemAacClamped_ = false;
  std::int64_t tapBufferIndex_ = 0;
  std::int64_t tapBufferCount_ = 1;
  std::int64_t tapProbedBufferCount_ = -1;
  std::unique_ptr<AudioBuffer[]> tapScratchABL_;
  std::int64_t tapScratchCapacity_ = 0;
  std::int64_t tapBufferBoundsFailures_ = 0;

  // Microphone side.
  std::unique_ptr<MicSession> captureSession_;
  std::optional<platform::AudioDevice> micDevice_;
  std::mutex micRebuildLock_;
  std::unique_ptr<platform::AudioWatch> micNotificationTokens_;
  bool micEndedEarly_ = false;
  std::optional<FormatDescription> micFormatDescription_;
  std::int64_t micFormatChanges_ = 0;

  // Writer and timing.
  std::unique_ptr<AssetWriter> assetWriter_;
  WriterInput* systemInput_ = nullptr;
  WriterInput* micInput_ = nullptr;
  std::optional<std::int64_t> sessionAnchor_;
  std::mutex anchorLock_;

  // Counters and levels.
  std::int64_t systemIOProcCalls_ = 0;
  std::int64_t systemSamplesAppended_ = 0;
  std::int64_t systemAppendFailures_ = 0;
  std::int64_t systemDataFailures_ = 0;
  std::int64_t systemDataFailureStreak_ = 0;
  std::int64_t systemFormatChanges_ = 0;
  std::int64_t micSamplesAppended_ = 0;
  std::int64_t micAppendFailures_ = 0;
  float systemMaxSampleAbs_ = 0;
  float micMaxSampleAbs_ = 0;
  std::unique_ptr<MicLevelFile> levelFile_;

  // Stop and once-only notices.
  bool stopped_ = false;
  bool notifiedAppendFailure_ = false;
  std::mutex notifyLock_;
  bool notifiedMicDisconnect_ = false;
  std::mutex micNotifyLock_;
  bool notifiedRebuildFailure_ = false;
  std::mutex rebuildNotifyLock_;

  // Armed mode.
  std::unique_ptr<platform::AudioWatch> armedInputListenerBlock_;
  std::unique_ptr<platform::AudioWatch> armedDisconnectToken_;

  // The queues last: they are joined first on destruction, after the
  // devices that feed them are gone.
  std::unique_ptr<SerialQueue> writeQueueSystem_;
  std::unique_ptr<SerialQueue> writeQueueMic_;
  std::unique_ptr<SerialQueue> deviceWatchQueue_;
  std::unique_ptr<SerialQueue> micWatchQueue_;
  std::unique_ptr<SerialQueue> finalizeQueue_;
};

}  // namespace klovi::recorder
