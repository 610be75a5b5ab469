// Device and format change handling: the default-output and tap-format
// listeners, the aggregate rebuild around a new output, the IOProc restart
// for a new tap format, and a system stream that died on its own. Every
// reaction runs on the device-watch queue under rebuildLock_, and replaces
// what the IOProc reads only once no IOProc can run.
#include <fmt/format.h>

#include <chrono>

#include "recorder.h"

namespace klovi::recorder {

// Returning early when a watch is already held keeps one default-output event from being handled
// twice. A failed watch leaves the flag false, so a later call tries again.
void Recorder::installDefaultOutputListener() {
  if (deviceListenerInstalled_) return;
  auto watch = services_.audio.watch([this](const platform::AudioEvent& event) {
    if (event.kind != platform::AudioEvent::Kind::defaultOutputChanged) return;
    // The callback only queues the work. The handler takes rebuildLock_ and may sleep 500 ms
    // inside it, which would otherwise hold up whoever delivers the audio event.
    deviceWatchQueue_->async([this] { handleDefaultOutputChange(); });
  });
  if (!watch) {
    log(fmt::format("failed to install default-output listener: {}", watch.error().code));
    return;
  }
  deviceListenerBlock_ = std::move(*watch);
  deviceListenerInstalled_ = true;
  log("default-output listener installed");
}

void Recorder::installTapFormatListener() {
  // Without a tap (tapID_ 0) there is no format to follow. The flag stays false in that case, so a
  // call made once the tap exists still installs the listener.
  if (tapFormatListenerInstalled_ || tapID_ == 0) return;
  auto watch = services_.audio.watch([this](const platform::AudioEvent& event) {
    if (event.kind != platform::AudioEvent::Kind::outputChanged) return;
    deviceWatchQueue_->async([this] { handleTapFormatChange(); });
  });
  if (!watch) {
    log(fmt::format("failed to install tap-format listener: {}", watch.error().code));
    return;
  }
  tapFormatListenerBlock_ = std::move(*watch);
  tapFormatListenerInstalled_ = true;
  log("tap-format listener installed");
  // A change made before the listener existed is still seen.
  deviceWatchQueue_->async([this] { handleTapFormatChange(); });
}

void Recorder::installMixListener() {
  // The handle itself marks the listener as installed, so removeMixListener() only has to reset it
  // for a later install to work.
  if (mixListenerBlock_ != nullptr) return;
  auto watch = services_.audio.watch([this](const platform::AudioEvent& event) {
    using Kind = platform::AudioEvent::Kind;
    if (event.kind != Kind::playbackChanged && event.kind != Kind::playbackRemoved &&
        event.kind != Kind::outputAdded && event.kind != Kind::outputRemoved &&
        event.kind != Kind::defaultInputChanged) {
      return;
    }
    deviceWatchQueue_->async([this] { handlePlaybackChange(); });
  });
  if (!watch) {
    log(fmt::format("failed to install playback listener: {}", watch.error().code));
    return;
  }
  mixListenerBlock_ = std::move(*watch);
  log("playback listener installed");
  // What started playing before the listener existed is still mixed.
  deviceWatchQueue_->async([this] { handlePlaybackChange(); });
}

void Recorder::removeMixListener() { mixListenerBlock_.reset(); }

void Recorder::handlePlaybackChange() {
  std::lock_guard lock(rebuildLock_);
  // aggID_ is 0 between a failed rebuild and the next successful one. There is then no aggregate
  // whose mix could be refreshed, so the event is dropped.
  if (stopped_ || !includeSystem_ || aggID_ == 0) return;
  if (auto mixed = devices_.refreshMix(aggID_); !mixed) {
    log(fmt::format("system mix: {} (code {}) — keeping the outputs recorded so far",
                    mixed.error().description, mixed.error().code));
  }
}

void Recorder::removeDefaultOutputListener() {
  // Resetting the handle does not take back handlers already queued on deviceWatchQueue_. Those
  // may still run afterwards and end at their own stopped_ check once it is set.
  deviceListenerBlock_.reset();
  deviceListenerInstalled_ = false;
}

void Recorder::removeTapFormatListener() {
  tapFormatListenerBlock_.reset();
  tapFormatListenerInstalled_ = false;
}

// Makes at most two rebuild attempts. rebuildLock_ stays held across the 500 ms wait, so no other
// handler can touch the aggregate between them.
void Recorder::handleDefaultOutputChange() {
  std::lock_guard lock(rebuildLock_);
  if (stopped_ || !includeSystem_) return;
  auto uid = devices_.defaultOutputDeviceUID();
  if (!uid) {
    log(fmt::format("default-output changed but lookup failed: {} (code {}) — skipping rebuild",
                    uid.error().description, uid.error().code));
    return;
  }
  if (currentOutputUID_.has_value() && *currentOutputUID_ == *uid) return;
  log("default output changed to " + *uid + " — rebuilding aggregate");
  if (rebuildAggregate(*uid)) {
    log("aggregate rebuilt successfully (output=" + *uid + ")");
    return;
  }
  log("aggregate rebuild attempt 1 failed — retrying in 500ms");
  services_.clock.sleepFor(std::chrono::milliseconds(500));
  std::string retryUID = *uid;
  // The default may move again during the wait. If it went from A to B and then to C, the retry
  // builds on C; when this second lookup fails, it tries B once more.
  if (auto again = devices_.defaultOutputDeviceUID()) retryUID = *again;
  if (rebuildAggregate(retryUID)) {
    log("aggregate rebuilt successfully on retry (output=" + retryUID + ")");
    return;
  }
  log("aggregate rebuild retry also failed — system audio capture is dead until restart");
  notifyRebuildFailureOnce();
}

void Recorder::handleTapFormatChange() {
  std::lock_guard lock(rebuildLock_);
  if (stopped_ || !includeSystem_ || tapID_ == 0) return;
  auto format = devices_.tapStreamFormat(tapID_);
  if (!format) {
    log("tap-format changed but re-read failed — keeping sr=" +
        formatNumber(systemFormat_.sampleRate));
    return;
  }
  // Many output changes leave the tap's format as it was, and so can the first check queued by
  // installTapFormatListener(). Ending here spares the recording a needless restart.
  if (asbdEquivalent(*format, systemFormat_)) return;
  if (!isUsableTapFormat(*format)) {
    log(
        fmt::format("tap-format changed to an unusable format sr={} ch={} bpf={} — keeping sr={}, "
                    "IOProc untouched",
                    formatNumber(format->sampleRate), format->channelsPerFrame,
                    format->bytesPerFrame, formatNumber(systemFormat_.sampleRate)));
    return;
  }
  log(fmt::format("tap format changed (sr={}→{}) — restarting IOProc to adopt it",
                  formatNumber(systemFormat_.sampleRate), formatNumber(format->sampleRate)));
  // Hands over the format just read, where rebuildAggregate() passes none. It must run only while
  // no callback can be reading the old topology: below, that is when no IOProc exists, after it
  // has stopped, or after it was destroyed.
  auto adopt = [&] {
    refreshTapTopology("tap-format-changed", *format, true, aggID_, currentOutputUID_);
  };
  if (!ioProcID_.has_value() || aggID_ == 0) {
    adopt();
    return;
  }
  // The capture stream delivers in the format it was opened with, so a new
  // format needs a new stream: the IOProc restart below stands on a rebuilt
  // aggregate whenever the stream's own format no longer matches.
  const int stopStatus = devices_.deviceStop(aggID_, *ioProcID_);
  // Nothing has been changed at this point, so systemFormat_ still differs from the tap's format
  // and the next outputChanged event comes through here again.
  if (stopStatus != AudioDevices::kNoErr) {
    log(
        fmt::format("tap-format: AudioDeviceStop returned {} — leaving the IOProc alone (cannot "
                    "prove the callback is quiesced)",
                    stopStatus));
    return;
  }
  const int destroyStatus = devices_.destroyIOProc(aggID_, *ioProcID_);
  if (destroyStatus != AudioDevices::kNoErr) {
    log(
        fmt::format("tap-format: AudioDeviceDestroyIOProcID returned {} — adopting the format and "
                    "restarting the IOProc we still hold",
                    destroyStatus));
    adopt();
    const int restarted = devices_.deviceStart(aggID_, *ioProcID_);
    if (restarted != AudioDevices::kNoErr) {
      log(
          fmt::format("tap-format: AudioDeviceStart on the retained IOProc failed: {} — system "
                      "audio capture is dead until restart",
                      restarted));
      notifyRebuildFailureOnce();
    }
    return;
  }
  // Cleared before the rebuild because rebuildAggregate() stops and destroys whatever IOProc is
  // still recorded, and this one is already destroyed.
  ioProcID_.reset();
  adopt();
  // Rebuilding on the same output is intended: it replaces the aggregate, and with it the stream
  // that was opened in the old format.
  if (currentOutputUID_.has_value() && rebuildAggregate(*currentOutputUID_)) {
    log(fmt::format("tap-format: IOProc restarted on aggregate {}", aggID_));
    return;
  }
  log("tap-format: could not restart the IOProc — attempting a full aggregate rebuild");
  std::optional<std::string> uid = currentOutputUID_;
  // A known output is simply tried a second time, at once and without the 500 ms wait of the other
  // handlers. The default output is looked up only when none was recorded.
  if (!uid.has_value()) {
    if (auto found = devices_.defaultOutputDeviceUID()) uid = *found;
  }
  if (uid.has_value() && rebuildAggregate(*uid)) {
    log("tap-format: recovered via aggregate rebuild (output=" + *uid + ")");
    return;
  }
  log("tap-format: recovery rebuild failed — system audio capture is dead until restart");
  notifyRebuildFailureOnce();
}

// aggID tells which stream died. If aggregate 7 was already replaced by 8, a late report for 7
// does not match aggID_ and is ignored, so it cannot tear down the working one.
void Recorder::handleSystemStreamLost(std::uint32_t aggID, const std::string& reason) {
  std::lock_guard lock(rebuildLock_);
  if (stopped_ || !includeSystem_ || aggID != aggID_) return;
  log("system audio stream ended (" + reason + ") — rebuilding on the default output");
  // The dead stream delivers nothing more: its aggregate is torn down here
  // so a rebuild to the same output starts afresh.
  auto uid = devices_.defaultOutputDeviceUID();
  // A failed lookup counts as a failed attempt and still leads to the retry, whereas
  // handleDefaultOutputChange() gives up there. The UID is not compared with currentOutputUID_,
  // since the same output needs a new stream too.
  if (uid && rebuildAggregate(*uid)) {
    log("aggregate rebuilt successfully (output=" + *uid + ")");
    return;
  }
  log("aggregate rebuild attempt 1 failed — retrying in 500ms");
  services_.clock.sleepFor(std::chrono::milliseconds(500));
  uid = devices_.defaultOutputDeviceUID();
  if (uid && rebuildAggregate(*uid)) {
    log("aggregate rebuilt successfully on retry (output=" + *uid + ")");
    return;
  }
  log("aggregate rebuild retry also failed — system audio capture is dead until restart");
  notifyRebuildFailureOnce();
}

// Tears down the old IOProc and aggregate, then builds, starts and records new ones. The caller
// holds rebuildLock_. True means the new IOProc has started; once the old aggregate is gone, a
// failure leaves aggID_ 0 and ioProcID_ empty, so a retry skips the teardown.
bool Recorder::rebuildAggregate(const std::string& newOutputUID) {
  if (!tapUID_.has_value()) {
    log("rebuild aborted: no tapUID");
    return false;
  }
  if (ioProcID_.has_value()) {
    const int stopStatus = devices_.deviceStop(aggID_, *ioProcID_);
    // Stop and destroy errors are only logged, because destroying the aggregate below is the step
    // that decides whether the rebuild may go on.
    if (stopStatus != AudioDevices::kNoErr) {
      log(fmt::format("rebuild: AudioDeviceStop returned {}", stopStatus));
    }
    const int destroyStatus = devices_.destroyIOProc(aggID_, *ioProcID_);
    if (destroyStatus != AudioDevices::kNoErr) {
      log(fmt::format("rebuild: AudioDeviceDestroyIOProcID returned {}", destroyStatus));
    }
  }
  if (aggID_ != 0) {
    const int destroyed = devices_.destroyAggregate(aggID_);
    if (destroyed != AudioDevices::kNoErr) {
      log(fmt::format("rebuild: AudioHardwareDestroyAggregateDevice returned {}", destroyed));
      log("rebuild aborted: AudioHardwareDestroyAggregateDevice failed — refusing to orphan an "
          "aggregate that still holds the tap");
      return false;
    }
  }
  // From here no callback of the old IOProc can run: its device is gone.
  ioProcID_.reset();
  aggID_ = 0;
  auto aggregate = makeAggregate(newOutputUID);
  if (!aggregate) {
    log(fmt::format("rebuild: createAggregate failed: {} (code {})", aggregate.error().description,
                    aggregate.error().code));
    return false;
  }
  // The topology is set for the new aggregate before its IOProc is created, so the first callback
  // already finds it. The new id is passed explicitly because aggID_ is still 0.
  if (includeSystem_ && tapID_ != 0) {
    refreshTapTopology("rebuild", std::nullopt, true, *aggregate, newOutputUID);
  }
  std::uint32_t procID = 0;
  const int created = devices_.createIOProc(*aggregate, makeIOProc(), &procID);
  // An id of 0 is a failure even when the status is kNoErr, because 0 never names a usable IOProc
  // here. The fresh aggregate is destroyed, as no member records it yet.
  if (created != AudioDevices::kNoErr || procID == 0) {
    log(fmt::format("rebuild: AudioDeviceCreateIOProcIDWithBlock failed: {}", created));
    (void)devices_.destroyAggregate(*aggregate);
    return false;
  }
  const int started = devices_.deviceStart(*aggregate, procID);
  if (started != AudioDevices::kNoErr) {
    log(fmt::format("rebuild: AudioDeviceStart failed: {}", started));
    (void)devices_.destroyIOProc(*aggregate, procID);
    (void)devices_.destroyAggregate(*aggregate);
    return false;
  }
  // The members are set only after the start succeeded. The failure paths above therefore undo
  // their work through local ids and leave no member naming something destroyed.
  aggID_ = *aggregate;
  ioProcID_ = procID;
  currentOutputUID_ = newOutputUID;
  return true;
}

// All the handlers' final failures end here, and the first one posts the only banner. The flag is
// tested and set under one lock so two callers cannot both pass, and the post itself runs after
// that lock is released.
void Recorder::notifyRebuildFailureOnce() {
  {
    std::lock_guard lock(rebuildNotifyLock_);
    if (notifiedRebuildFailure_) return;
    notifiedRebuildFailure_ = true;
  }
  services_.notifier.post(
      "System audio stopped",
      "The output device changed and Klovi could not recover. Stop and restart the recording.",
      "Basso");
}

}  // namespace klovi::recorder
