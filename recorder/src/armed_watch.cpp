// The recorder's side of armed mode: watching the bound input while armed,
// and discarding a prepared capture that never ran.
#include "recorder.h"

namespace klovi::recorder {

// Answers true with nothing watched when no microphone is bound, and false only when the
// default-input listener cannot be installed. onChange may come from either queue or from this
// call itself, and more than once.
bool Recorder::installArmedInputWatch(std::function<void(const std::string&)> onChange) {
  if (!includeMic_ || !micDevice_.has_value()) return true;
  const std::string boundID = micDevice_->id;
  // Without a fixed micUID_ the recording follows the default input, so a change of default makes
  // the bound device stale; with one, only its removal matters.
  if (!micUID_.has_value()) {
    auto watch = services_.audio.watch([this, onChange](const platform::AudioEvent& event) {
      if (event.kind != platform::AudioEvent::Kind::defaultInputChanged) return;
      deviceWatchQueue_->async([onChange] { onChange("input-device-changed"); });
    });
    if (!watch) {
      log("armed: default-input listener NOT installed — releasing rather than arming blind");
      return false;
    }
    armedInputListenerBlock_ = std::move(*watch);
    log("armed: default-input listener installed");
  }
  auto token = services_.audio.watch([this, boundID, onChange](const platform::AudioEvent& event) {
    if (event.kind != platform::AudioEvent::Kind::inputRemoved || event.device != boundID) return;
    micWatchQueue_->async([onChange] { onChange("device-disconnected"); });
  });
  if (token) armedDisconnectToken_ = std::move(*token);
  // Checked after the listeners are in place, to catch a change that fell between binding the
  // device and watching it. onChange then runs on the calling thread, before this returns true.
  if (auto reason = armedDeviceStaleReason()) {
    log("armed: bound input " + micDevice_->description + " invalid after setup (" + *reason + ")");
    onChange(*reason);
  }
  return true;
}

std::optional<std::string> Recorder::armedDeviceStaleReason() {
  if (!includeMic_ || !micDevice_.has_value()) return std::nullopt;
  // Presence comes first: if an unplugged microphone also moved the default, the reason is
  // device-disconnected.
  if (!MicSession::device(services_.audio, micDevice_->id).has_value()) {
    return std::string("device-disconnected");
  }
  if (!micUID_.has_value()) {
    auto current = MicSession::defaultDevice(services_.audio);
    if (!current.has_value() || current->id != micDevice_->id) {
      return std::string("input-device-changed");
    }
  }
  return std::nullopt;
}

void Recorder::removeArmedInputWatch() {
  armedInputListenerBlock_.reset();
  armedDisconnectToken_.reset();
}

// The watch goes first, then the writer, whose cancel closes the file but leaves it on disk; only
// then is the output removed. A failed removal is logged and not reported to the caller.
void Recorder::discardArmed() {
  removeArmedInputWatch();
  if (assetWriter_ != nullptr) {
    assetWriter_->cancelWriting();
    assetWriter_.reset();
  }
  auto removed = removeOutputFile();
  if (!removed) {
    log("armed: could not remove the unused output " + outputPath_ + ": " +
        removed.error().message());
  }
}

}  // namespace klovi::recorder
