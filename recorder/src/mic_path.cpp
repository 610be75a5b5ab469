// The microphone path: each buffer anchored, retimed and appended to track 1
// with the level file fed on the way, and the microphone kept alive through
// device loss (rebuild, one retry after 500 ms, then the track ends early).
#include <fmt/format.h>

#include <chrono>

#include "recorder.h"

namespace klovi::recorder {

// Appends one buffer to the microphone track. A buffer without a timestamp, one that cannot be
// retimed and one arriving while the writer input is not ready are dropped without counting as
// append failures.
void Recorder::handleMicBuffer(SampleBuffer buffer) {
  if (micInput_ == nullptr) return;
  // The first format is stored without being counted, so micFormatChanges_ is 0 after the first
  // buffer and 1 after the first real change. This comes before the timestamp check, so even a
  // dropped buffer updates the format.
  if (buffer.format.has_value() &&
      (!micFormatDescription_.has_value() || !(*micFormatDescription_ == *buffer.format))) {
    if (micFormatDescription_.has_value()) ++micFormatChanges_;
    micFormatDescription_ = buffer.format;
    log(fmt::format("mic format: {} changes={}", micFormatDiagnostic(micFormatDescription_),
                    micFormatChanges_));
  }
  if (!buffer.ptsNs.has_value()) return;
  const std::int64_t offset = anchoredPTS(*buffer.ptsNs);
  // Measured here because the next step moves the buffer away; skipped when no level file needs
  // it.
  const float peakSource = levelFile_ != nullptr ? peakAmplitude(buffer) : 0.0f;
  auto retimed = retime(std::move(buffer), offset);
  if (!retimed.has_value()) return;
  if (!micInput_->isReadyForMoreMediaData()) return;
  if (micInput_->append(*retimed)) {
    const std::int64_t a = ++micSamplesAppended_;
    // 1 for appends 1, 51, 101 and so on: one log line in 50 buffers, or about every 2 s at 40 ms
    // a buffer. micMaxSampleAbs_ is updated on those ticks only.
    const std::int64_t t = a % 50;
    if (levelFile_ != nullptr || t == 1) {
      // The retimed copy holds the captured samples unchanged.
      const float peak = levelFile_ != nullptr ? peakSource : peakAmplitude(*retimed);
      if (t == 1) {
        micMaxSampleAbs_ = std::max(micMaxSampleAbs_, peak);
        log(fmt::format("mic tick: appended={} maxSampleAbs={}", a, formatNumber(peak)));
      }
      if (levelFile_ != nullptr) {
        const double now =
            std::chrono::duration<double>(services_.clock.monotonicNow().time_since_epoch())
                .count();
        (void)levelFile_->offer(peak, now);
      }
    }
    return;
  }
  const std::int64_t f = ++micAppendFailures_;
  const auto error = assetWriter_->error();
  if (f == 1) log("mic writer error: " + (error ? error->full() : std::string("none")));
  // Logs failures 1 to 10, then only every 200th (200, 400, ...), so a writer that stays broken
  // does not flood the log.
  if (f < 11 || f % 200 == 0) {
    log("mic append failed: " + (error ? error->description : std::string("?")));
  }
  if (f == 10) notifyAppendFailureOnce(appendFailureReason(), kDiskFullAdvice);
}

// Does nothing when a watch is already held or there is no session. The event callback only passes
// the device id to micWatchQueue_, because a rebuild takes the lock and may sleep 500 ms, which
// would hold up event delivery.
void Recorder::installMicDisconnectObservers() {
  std::lock_guard lock(micRebuildLock_);
  if (micNotificationTokens_ != nullptr || captureSession_ == nullptr) return;
  auto watch = services_.audio.watch([this](const platform::AudioEvent& event) {
    if (event.kind != platform::AudioEvent::Kind::inputRemoved) return;
    const std::string removed = event.device;
    micWatchQueue_->async([this, removed] {
      std::optional<platform::AudioDevice> bound;
      {
        // Held only for the copy: handleMicDisconnect() takes the same lock itself.
        std::lock_guard lock(micRebuildLock_);
        bound = micDevice_;
      }
      // Removal of any other device is ignored, including a late event for one that a rebuild has
      // already replaced.
      if (!bound.has_value() || bound->id != removed) return;
      handleMicDisconnect("mic device disconnected: " + bound->description);
    });
  });
  if (!watch) return;
  micNotificationTokens_ = std::move(*watch);
  log("mic disconnect observers installed");
}

// With the token cleared, installMicDisconnectObservers() can install a watch again.
void Recorder::removeMicDisconnectObservers() { micNotificationTokens_.reset(); }

void Recorder::onMicRuntimeError(std::uint64_t generation, const platform::AudioError& error) {
  {
    // Example: stream 1 dies and a rebuild opens stream 2; a late error carrying generation 1 no
    // longer matches and is dropped. The lock is released before the handlers below, which take it
    // themselves.
    std::lock_guard lock(micRebuildLock_);
    // Only the session's current stream speaks for it; an older one was
    // already replaced.
    if (captureSession_ == nullptr || captureSession_->generation() != generation) return;
  }
  if (runtimeErrorIsDeviceLoss(error)) {
    handleMicDisconnect("capture session runtime error (device loss): " + error.message);
  } else {
    recoverSessionWithoutRebuild("capture session runtime error (non-device): " + error.message);
  }
}

bool Recorder::runtimeErrorIsDeviceLoss(const std::optional<platform::AudioError>& error) {
  // An absent error counts as device loss, so the choice falls on a rebuild.
  if (!error.has_value()) return true;
  return error->kind == platform::AudioError::Kind::notFound ||
         error->kind == platform::AudioError::Kind::connection;
}

// Holds the lock through both attempts and the pause between them, so a second report of the same
// loss waits. If the first one gave up, the second then returns at the micEndedEarly_ test.
void Recorder::handleMicDisconnect(const std::string& reason) {
  std::lock_guard lock(micRebuildLock_);
  if (stopped_ || !includeMic_ || micEndedEarly_) return;
  log("mic disconnect: " + reason + " — attempting mic input rebuild");
  if (rebuildMicInput()) {
    log("mic input rebuilt successfully");
    return;
  }
  log("mic input rebuild attempt 1 failed — retrying in 500ms");
  services_.clock.sleepFor(std::chrono::milliseconds(500));
  if (rebuildMicInput()) {
    log("mic input rebuilt successfully on retry");
    return;
  }
  // Final: with this set, neither a later disconnect nor recoverSessionWithoutRebuild() touches
  // the session again.
  micEndedEarly_ = true;
  log("mic input rebuild retry also failed — 'me' track ended early (system audio still "
      "recording)");
  notifyMicDisconnectOnce();
}

// Caller holds micRebuildLock_. A pinned microphone is only ever replaced by itself; without a
// pin, the current default input is taken, which may be another device than before.
bool Recorder::rebuildMicInput() {
  if (captureSession_ == nullptr) return false;
  std::optional<platform::AudioDevice> device;
  if (micUID_.has_value()) {
    device = MicSession::device(services_.audio, *micUID_);
    if (!device.has_value() || device->id != *micUID_) {
      log("mic rebuild: pinned mic " + *micUID_ +
          " not available — not falling back to a different device");
      return false;
    }
  } else {
    device = MicSession::defaultDevice(services_.audio);
    if (!device.has_value()) {
      log("mic rebuild: no mic device available");
      return false;
    }
  }
  // Making the device input cannot fail apart from adding it: the stream is
  // opened when the session starts.
  const std::optional<platform::AudioDevice> old = captureSession_->input();
  // Asked before the stream is stopped, so a rejected device leaves the current stream as it was.
  if (!captureSession_->canAddInput(*device)) {
    if (old.has_value() && captureSession_->canAddInput(*old)) captureSession_->setInput(old);
    log("mic rebuild: session rejected new input");
    return false;
  }
  // The stop is required: setInput() alone leaves a running stream on the old device, and
  // startRunning() returns at once while one runs. After it isRunning() is false, so the restart
  // below is the normal route to the new stream.
  captureSession_->stopRunning();
  captureSession_->setInput(device);
  // Set before the restart is known to work, so the disconnect watch already compares against the
  // new device.
  micDevice_ = device;
  devices_.excludeFromMix(device->id);
  if (!captureSession_->isRunning()) {
    log("mic rebuild: session stopped after reconfigure — restarting");
    captureSession_->startRunning();
    if (!captureSession_->isRunning()) {
      log("mic rebuild: session failed to restart — mic still down");
      return false;
    }
  }
  log(fmt::format("mic rebuild: swapped in {} [{}]", device->description, device->id));
  return true;
}

// For errors that do not mean a lost device: the same input gets a new stream, and only if the old
// one has stopped. A failed restart leaves micEndedEarly_ unset, so later events may still recover
// the track.
void Recorder::recoverSessionWithoutRebuild(const std::string& reason) {
  std::lock_guard lock(micRebuildLock_);
  if (stopped_ || !includeMic_ || micEndedEarly_ || captureSession_ == nullptr) return;
  if (captureSession_->isRunning()) {
    log("mic: " + reason + " — session still running, no action");
    return;
  }
  log("mic: " + reason + " — restarting session (input left in place)");
  captureSession_->startRunning();
  if (!captureSession_->isRunning()) {
    log("mic: session did not restart after non-device error — leaving as-is (buffers may "
        "resume when the error clears)");
  }
}

void Recorder::notifyMicDisconnectOnce() {
  {
    // The flag is tested and set in one locked step, so only one caller gets through; the post
    // itself happens after the lock is released.
    std::lock_guard lock(micNotifyLock_);
    if (notifiedMicDisconnect_) return;
    notifiedMicDisconnect_ = true;
  }
  services_.notifier.post("Microphone disconnected",
                          "Your mic track stopped. System audio is still recording. Stop and "
                          "restart to record your voice again.",
                          "Basso");
}

}  // namespace klovi::recorder
