// The recorder's lifecycle (set up, start, stop and finalize), its timeline
// and its once-per-recording notices.
#include "recorder.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "aac_input_choice.h"
#include "klovi/platform/exit_latch.h"
#include "klovi/platform/file_util.h"

namespace klovi::recorder {

Recorder::Recorder(RecorderServices services, std::string outputPath, bool includeSystem,
                   bool includeMic, std::optional<std::string> micUID)
    : services_(services),
      devices_(services.audio, services.log),
      outputPath_(std::move(outputPath)),
      includeSystem_(includeSystem),
      includeMic_(includeMic),
      micUID_(std::move(micUID)),
      writeQueueSystem_(std::make_unique<SerialQueue>("klovi-recorder.write.system")),
      writeQueueMic_(std::make_unique<SerialQueue>("klovi-recorder.write.mic")),
      deviceWatchQueue_(std::make_unique<SerialQueue>("klovi-recorder.device-watch")),
      micWatchQueue_(std::make_unique<SerialQueue>("klovi-recorder.mic-watch")),
      finalizeQueue_(std::make_unique<SerialQueue>("klovi-recorder.finalize")) {}

Recorder::~Recorder() {
  // Whatever feeds the queues goes first, so that nothing is queued on a
  // queue being joined.
  armedInputListenerBlock_.reset();
  armedDisconnectToken_.reset();
  deviceListenerBlock_.reset();
  tapFormatListenerBlock_.reset();
  mixListenerBlock_.reset();
  micNotificationTokens_.reset();
  captureSession_.reset();
  // Nonzero only when stop() has not torn the aggregate down already.
  if (aggID_ != 0) (void)devices_.destroyAggregate(aggID_);
  writeQueueSystem_.reset();
  writeQueueMic_.reset();
  deviceWatchQueue_.reset();
  micWatchQueue_.reset();
  // Joined last: an end-of-track mark still running on a write queue posts the finalization here.
  finalizeQueue_.reset();
}

// Builds the writer and the sources that were asked for, but starts no capture. The system side
// comes first (tap, default output, aggregate, writer input), then the microphone, then the writer
// is started. The writer stays local until that last step succeeds, so an error leaves
// assetWriter_ unset, and start() and finalize() treat a null one as nothing to do.
std::expected<void, RecorderError> Recorder::setup() {
  // A file that cannot be removed is the writer's to refuse.
  (void)removeOutputFile();
  auto writer = std::make_unique<AssetWriter>(services_.fs, outputPath_);

  if (includeSystem_) {
    auto tap = devices_.createProcessTap();
    if (!tap) return std::unexpected(tap.error());
    tapID_ = tap->tapID;
    systemFormat_ = tap->format;
    tapUID_ = tap->uid;
    log(fmt::format("tap created id={} sr={} ch={}", tapID_, formatNumber(systemFormat_.sampleRate),
                    systemFormat_.channelsPerFrame));
    auto output = devices_.defaultOutputDeviceUID();
    if (!output) return std::unexpected(output.error());
    currentOutputUID_ = *output;
    auto aggregate = makeAggregate(*output);
    if (!aggregate) return std::unexpected(aggregate.error());
    aggID_ = *aggregate;
    log(fmt::format("aggregate created id={} clockMaster={}", aggID_, *output));
    refreshTapTopology("setup", std::nullopt, false, std::nullopt, std::nullopt);
    auto choice =
        makeAACWriterInput(*writer, systemFormat_.sampleRate, systemFormat_.channelsPerFrame,
                           128000, "sys", true, services_.log);
    if (!choice) return std::unexpected(choice.error());
    systemAacRate_ = choice->rate;
    systemAacClamped_ = choice->clamped;
    if (!writer->canAdd(*choice->input)) {
      return std::unexpected(
          RecorderError{kWriterRejectedSystemInput, "writer rejected system input"});
    }
    systemInput_ = writer->add(std::move(choice->input));
  }

  if (includeMic_) {
    auto session = std::make_unique<MicSession>(
        services_.audio,
        [this](SampleBuffer buffer) {
          // Buffers are moved to the track's own queue, so they are appended in the order queued,
          // and the end mark from stop() comes behind them.
          writeQueueMic_->async(
              [this, b = std::move(buffer)]() mutable { handleMicBuffer(std::move(b)); });
        },
        [this](std::uint64_t generation, const platform::AudioError& error) {
          micWatchQueue_->async(
              [this, generation, error] { onMicRuntimeError(generation, error); });
        });
    std::optional<platform::AudioDevice> device;
    if (micUID_.has_value()) device = MicSession::device(services_.audio, *micUID_);
    // A requested microphone that is not found gives way to the default one; setup fails only when
    // there is no default either.
    if (!device.has_value()) device = MicSession::defaultDevice(services_.audio);
    if (!device.has_value()) return std::unexpected(RecorderError{kNoMicDevice, "no mic device"});
    log(fmt::format("mic device: {} [{}]", device->description, device->id));
    log("mic device format: " +
        micFormatDiagnostic(FormatDescription{formatOf(device->spec), 0, 0}));
    if (!session->canAddInput(*device)) {
      return std::unexpected(RecorderError{kCannotAddMicInput, "cannot add mic input"});
    }
    session->setInput(device);
    // The audio data output always joins a session here: its counterpart is
    // the stream's own delivery, which cannot be refused.
    captureSession_ = std::move(session);
    micDevice_ = device;
    // What the microphone track records is never also mixed into track 0.
    devices_.excludeFromMix(device->id);
    // The aggregate was made before the microphone was chosen, so its mix is worked out again to
    // honour the exclusion. Without a system track aggID_ is 0 and there is no mix.
    if (aggID_ != 0) (void)devices_.refreshMix(aggID_);  // a failure was told at creation
    auto choice = makeAACWriterInput(*writer, 48000.0, 1, 64000, "mic", false, services_.log);
    if (!choice) return std::unexpected(choice.error());
    if (!writer->canAdd(*choice->input)) {
      return std::unexpected(RecorderError{kWriterRejectedMicInput, "writer rejected mic input"});
    }
    micInput_ = writer->add(std::move(choice->input));
  }

  if (!writer->startWriting()) {
    auto error = writer->error();
    if (error.has_value()) return std::unexpected(RecorderError{error->code, error->description});
    return std::unexpected(RecorderError{kStartWritingFailed, "startWriting failed"});
  }
  log("writer started → " + outputPath_);
  assetWriter_ = std::move(writer);
  return {};
}

// Anchors the timeline, then starts the system IOProc, the microphone session and the change
// listeners, in that order. On an error it returns at once without undoing the earlier steps;
// stop() does that.
std::expected<void, RecorderError> Recorder::start() {
  // Without a writer this reports success and starts nothing.
  if (assetWriter_ == nullptr) return {};
  // The writer's session starts at zero: the timeline of Recorder::anchoredPTS,
  // which starts now, as capture does. A source's first delivery may come
  // long after (an output that played nothing delivers when it next wakes,
  // a second or two on), and its track is silent until then.
  (void)anchoredPTS(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        services_.clock.monotonicNow().time_since_epoch())
                        .count());
  if (includeSystem_) {
    std::uint32_t procID = 0;
    const int created = devices_.createIOProc(aggID_, makeIOProc(), &procID);
    if (created != AudioDevices::kNoErr || procID == 0) {
      return std::unexpected(RecorderError{created, "AudioDeviceCreateIOProcIDWithBlock failed"});
    }
    // Stored before the device starts, so stop() still destroys the IOProc if deviceStart fails.
    ioProcID_ = procID;
    const int started = devices_.deviceStart(aggID_, procID);
    if (started != AudioDevices::kNoErr) {
      return std::unexpected(RecorderError{started, "AudioDeviceStart failed"});
    }
    log("system IOProc started");
  }
  if (captureSession_ != nullptr) {
    // Watching begins before the session runs, so a disconnect during the start is already
    // observed.
    installMicDisconnectObservers();
    {
      std::lock_guard lock(micRebuildLock_);
      captureSession_->startRunning();
    }
    log("mic capture session running");
  }
  if (includeSystem_) {
    installDefaultOutputListener();
    installTapFormatListener();
    installMixListener();
  }
  return {};
}

// Takes down the listeners, IOProc, aggregate, tap and microphone session, in that order, and then
// closes the tracks. It returns without waiting for the file to be finished: finalization runs on
// its own queue and calls `completion` there. A call after stopped_ is set returns at once and
// does not call its `completion`.
void Recorder::stop(std::function<void()> completion) {
  if (stopped_) return;
  log("stopping");
  removeDefaultOutputListener();
  removeTapFormatListener();
  removeMixListener();
  {
    // stopped_ turns true with both locks held, so code holding either one can rely on it not
    // changing underneath. Code that needs both must take them in this order, or it could
    // deadlock.
    std::lock_guard rebuild(rebuildLock_);
    std::lock_guard mic(micRebuildLock_);
    removeMicDisconnectObservers();
    stopped_ = true;
  }
  // Read now because the teardown sets aggID_ to 0; it decides below whether the system track runs
  // to the stop.
  const bool aggregateAlive = aggID_ != 0;
  bool quiesced = true;
  if (ioProcID_.has_value()) {
    log("teardown: stopping sys device");
    const int stopStatus = devices_.deviceStop(aggID_, *ioProcID_);
    log("teardown: destroying ioproc");
    const int destroyStatus = devices_.destroyIOProc(aggID_, *ioProcID_);
    // One success of the two is taken as proof that the IOProc no longer runs. Destroying the
    // aggregate below counts as well, even when both of these failed.
    quiesced = stopStatus == AudioDevices::kNoErr || destroyStatus == AudioDevices::kNoErr;
    if (!quiesced) {
      log(
          fmt::format("teardown: AudioDeviceStop={} AudioDeviceDestroyIOProcID={} — cannot prove "
                      "the system IOProc is quiesced",
                      stopStatus, destroyStatus));
    }
    ioProcID_.reset();
  }
  if (aggID_ != 0) {
    log("teardown: destroying aggregate");
    if (devices_.destroyAggregate(aggID_) == AudioDevices::kNoErr) quiesced = true;
    // Cleared so that the destructor does not destroy it a second time.
    aggID_ = 0;
  }
  if (tapID_ != 0) {
    log("teardown: destroying tap");
    devices_.destroyProcessTap(tapID_);
    tapID_ = 0;
  }
  if (tapScratchABL_ != nullptr) {
    if (quiesced) {
      tapScratchABL_.reset();
      tapScratchCapacity_ = 0;
    } else {
      // Left allocated for the rest of the process: an IOProc that may still
      // run copies through it.
      (void)tapScratchABL_.release();
      log("teardown: leaking the tap scratch buffer list — the IOProc could not be proven "
          "quiesced");
    }
  }
  log("teardown: stopping mic session");
  if (captureSession_ != nullptr) {
    std::lock_guard lock(micRebuildLock_);
    captureSession_->stopRunning();
  }
  log("teardown: mic session stopped");

  // Every track still fed runs to the moment of the stop, so a source that
  // was silent (an idle output delivers nothing) does not end its track
  // early; a source that was given up ends where it stopped.
  std::optional<std::int64_t> endNs;
  {
    std::lock_guard lock(anchorLock_);
    if (sessionAnchor_.has_value()) {
      // An anchor of 5 s and a stop at 65 s give an end of 60 s on the writer's timeline. Without
      // an anchor, as when start() did not get that far, no end is given.
      endNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  services_.clock.monotonicNow().time_since_epoch())
                  .count() -
              *sessionAnchor_;
    }
  }
  const std::optional<std::int64_t> systemEnd = aggregateAlive ? endNs : std::nullopt;
  const std::optional<std::int64_t> micEnd = micEndedEarly_ ? std::nullopt : endNs;

  // Each end-of-track mark runs behind the appends already queued on its
  // track's queue; the last one to run starts the finalization.
  auto pending = std::make_shared<std::atomic<int>>(1);
  auto done = [this, pending, completion]() {
    if (pending->fetch_sub(1) == 1) {
      finalizeQueue_->async([this, completion] { finalize(completion); });
    }
  };
  if (systemInput_ != nullptr) {
    pending->fetch_add(1);
    writeQueueSystem_->async([this, done, systemEnd] {
      systemInput_->markAsFinished(systemEnd);
      done();
    });
  }
  if (micInput_ != nullptr) {
    pending->fetch_add(1);
    writeQueueMic_->async([this, done, micEnd] {
      micInput_->markAsFinished(micEnd);
      done();
    });
  }
  done();
}

// Runs on finalizeQueue_ once the tracks are marked finished, so the appends queued ahead of the
// marks are over and the append counters are settled. It closes the file, logs the result and
// calls `completion` whether writing succeeded or not.
void Recorder::finalize(std::function<void()> completion) {
  if (assetWriter_ == nullptr) {
    completion();
    return;
  }
  const double micRate = micFormatDescription_ ? micFormatDescription_->format.sampleRate : 0.0;
  const std::uint32_t micChannels =
      micFormatDescription_ ? micFormatDescription_->format.channelsPerFrame : 0;
  log(fmt::format(
      "stats: ioproc={} sysAppended={} sysFail={} micAppended={} micFail={} sysMaxAbs={} "
      "micMaxAbs={} micEndedEarly={} sysDataFail={} sysFmtRate={} sysFmtCh={} sysFmtChanges={} "
      "sysAacRate={} sysAacClamped={} sysTapBuf={}/{} micFmtRate={} micFmtCh={} micFmtChanges={}",
      systemIOProcCalls_, systemSamplesAppended_, systemAppendFailures_, micSamplesAppended_,
      micAppendFailures_, formatNumber(systemMaxSampleAbs_), formatNumber(micMaxSampleAbs_),
      formatBool(micEndedEarly_), systemDataFailures_, formatNumber(systemFormat_.sampleRate),
      systemFormat_.channelsPerFrame, systemFormatChanges_, formatNumber(systemAacRate_),
      formatBool(systemAacClamped_), tapBufferIndex_, tapBufferCount_, formatNumber(micRate),
      micChannels, micFormatChanges_));
  const std::string tail =
      fmt::format("{} pid={}.", platform::baseName(outputPath_), static_cast<long>(::getpid()));
  log("finalizing");
  assetWriter_->finishWriting();
  const WriterStatus status = assetWriter_->status();
  if (status == WriterStatus::completed) {
    log(fmt::format("writer done status={}", static_cast<int>(status)));
    log("finalize-ok " + tail);
  } else {
    const auto error = assetWriter_->error();
    log(fmt::format("writer failed: status={} {}", static_cast<int>(status),
                    error ? error->description : "?"));
    // Shown only if no append failure was told earlier in this recording.
    notifyAppendFailureOnce(appendFailureReason(), kDiskFullAdvice);
    log("finalize-failed " + tail);
  }
  completion();
}

std::expected<void, platform::Error> Recorder::removeOutputFile() {
  // Only a file (or a link, never its target) is removed: an output path
  // that names a device, a pipe or a folder is left alone, and the writer
  // then refuses it. Nothing there is no failure.
  auto status = services_.fs.lstat(outputPath_);
  if (!status) {
    if (status.error().isNotFound()) return {};
    return std::unexpected(status.error());
  }
  if (!status->isRegular() && !status->isSymlink()) return {};
  auto removed = services_.fs.unlink(outputPath_);
  // The file may vanish between lstat and unlink; that is the state wanted, so it is no error.
  if (!removed && !removed.error().isNotFound()) return std::unexpected(removed.error());
  return {};
}

// Puts a ready writer in place without setup(). `micInput` is kept as a bare pointer, so it must
// live as long as the recorder may append to it.
void Recorder::useWriter(std::unique_ptr<AssetWriter> writer, WriterInput* micInput) {
  assetWriter_ = std::move(writer);
  micInput_ = micInput;
}

// Handles one buffer on the microphone queue and blocks until it is done, which also keeps the
// captured reference to `handled` valid. Calling it from that queue would deadlock: the job would
// wait behind its own caller.
void Recorder::handleMicBufferOnWriteQueue(SampleBuffer buffer) {
  platform::ExitLatch handled;
  writeQueueMic_->async([this, &handled, b = std::move(buffer)]() mutable {
    handleMicBuffer(std::move(b));
    handled.signal();
  });
  handled.wait();
}

// The first call fixes the zero point and gets 0; later calls are measured from it. After a first
// call with 5000, 7500 gives 2500 and an earlier 4000 gives -1000. start() makes a call before
// capture begins, and the lock lets callers on different threads share one anchor.
std::int64_t Recorder::anchoredPTS(std::int64_t ptsNs) {
  std::lock_guard lock(anchorLock_);
  if (!sessionAnchor_.has_value()) sessionAnchor_ = ptsNs;
  return ptsNs - *sessionAnchor_;
}

std::string Recorder::appendFailureReason() const {
  // The qualified name reaches the free function, which this member of the same name would
  // otherwise hide.
  return recorder::appendFailureReason(assetWriter_ ? assetWriter_->error() : std::nullopt);
}

void Recorder::notifyAppendFailureOnce(const std::string& reason, const std::string& advice) {
  {
    std::lock_guard lock(notifyLock_);
    // The flag is tested and set under one lock, so of several failing threads only one goes on;
    // the log line and the notice come after its release.
    if (notifiedAppendFailure_) return;
    notifiedAppendFailure_ = true;
  }
  log("user notify: " + reason + ". " + advice);
  services_.notifier.post(reason, advice, "Basso");
}

}  // namespace klovi::recorder
