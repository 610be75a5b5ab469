// SondrelASR's transcription: the warm, pre-spawned and cold routes, the
// working folders and the transcript read.
#include <chrono>

#include "klovi/app/engine/engine_transcribe_session.h"
#include "klovi/platform/file_util.h"
#include "klovi/voice/engines/engine_transcript_json.h"
#include "klovi/voice/engines/sondrel_asr.h"

namespace klovi::voice {
namespace {

constexpr std::string_view kTranscriptName = "transcript.json";

DictationASRError failed(std::string detail) {
  return DictationASRError::transcriptionFailed(std::move(detail));
}

}  // namespace

TranscribeResult SondrelASR::transcribe(const std::string& file, std::stop_token stop) {
  return transcribe(file, std::nullopt, nullptr, stop);
}

TranscribeResult SondrelASR::transcribe(const std::string& file, const ASRPhaseObserver& onPhase,
                                        std::stop_token stop) {
  return transcribe(file, std::nullopt, onPhase, stop);
}

// Tries the warm server first, then the capture's pre-spawned engine, then a cold run. The note
// gathered on the way says why the warm server was not used and is stored with the route that did
// the work.
TranscribeResult SondrelASR::transcribe(const std::string& file,
                                        std::optional<QuickNoteCaptureID> capture,
                                        const ASRPhaseObserver& onPhase, std::stop_token stop) {
  if (!seams_.fs.stat(file)) {
    // Nothing will be transcribed, so the engine waiting for this capture is let go. Without a
    // capture ID this applies to whichever one the slot holds.
    preSpawn_->abandonExisting(capture);
    return std::unexpected(DictationASRError::audioFileNotFound(file));
  }
  if (auto engine = checkEngine(); !engine) return std::unexpected(engine.error());

  std::optional<std::string> note;
  bool rearm = false;
  bool tryWarm = true;
  {
    std::lock_guard lock(mu_);
    if (!warmIdleExit_) {
      note = std::string(kWarmOffNote);
      // A capture skips the warm route if its own engine was pre-spawned. If capture 7 began while
      // a warm server was held, preSpawnedCapture_ was not set to 7, and the warm route is tried.
      tryWarm = false;
    } else if (capture && preSpawnedCapture_ == capture) {
      tryWarm = false;
    }
  }
  if (!tryWarm && !note) note = warmSlot_->diagnosticNote();
  if (tryWarm) {
    std::optional<WarmEngineSlot::Borrow> borrowed = warmSlot_->borrow(engineEnv());
    if (!borrowed) {
      note = warmSlot_->diagnosticNote();
    } else if (borrowed->kind == WarmEngineSlot::Borrow::Kind::stale) {
      // A stale server is closed before the fallback runs, and its replacement is armed after the
      // fallback has returned, so the new server does not start up alongside the engine doing this
      // job.
      giveBackClosing(borrowed->epoch, true);
      note = warmSlot_->diagnosticNote();
      rearm = true;
    } else {
      WarmRun warm = warmRoute(*borrowed, file, onPhase, stop);
      // Done covers failures as well: an error from a job the warm engine accepted goes to the
      // caller and is not retried on another route.
      if (warm.step == WarmStep::done) return warm.result;
      note = fallBackNote();
    }
  }
  TranscribeResult result = preSpawnedOrCold(file, capture, onPhase, note, stop);
  if (rearm) armWarmEngine();
  return result;
}

// Returns the borrowed server and, if the slot hands back a session, closes it while the caller
// waits. The wait for the process to go is at most 20 times 50 ms, or 1 s.
void SondrelASR::giveBackClosing(std::int64_t epoch, bool recycle) {
  if (ServeSessionPtr session = warmSlot_->giveBack(epoch, recycle)) {
    session->close();
    // close() may return while the child is still being reaped; a server
    // armed next would be refused while the retired one counts as alive.
    for (int i = 0; i < 20 && session->isAlive(); ++i) {
      seams_.clock.sleepFor(std::chrono::milliseconds(50));
    }
    warmSlot_->noteClosed(session);
  }
}

// A borrowed server has to be given back on each way out, or the slot would go on counting it as
// lent. The early returns and the switch cases below each do so, and each removes the working
// folder if one was made.
SondrelASR::WarmRun SondrelASR::warmRoute(const WarmEngineSlot::Borrow& borrowed,
                                          const std::string& file, const ASRPhaseObserver& onPhase,
                                          std::stop_token stop) {
  warmSlot_->observePhases(onPhase);
  auto folder = makeWorkFolder("klovi-qn-warm-");
  if (!folder) {
    giveBackClosing(borrowed.epoch, false);
    return {WarmStep::done, std::unexpected(folder.error())};
  }
  // Last check of the stop token on this route, since submit is given a timeout but no token.
  if (stop.stop_requested()) {
    giveBackClosing(borrowed.epoch, false);
    removeWorkFolder(*folder);
    return {WarmStep::done, std::unexpected(DictationASRError::cancelled())};
  }
  const std::string output = platform::joinPath(*folder, kTranscriptName);
  using Kind = app::EngineServeSession::JobOutcome::Kind;
  app::EngineServeSession::JobOutcome outcome =
      borrowed.session->submit(file, output, options_.jobTimeout);
  switch (outcome.kind) {
    case Kind::ok: {
      warmSlot_->noteServed(borrowed.epoch);
      // Without memory figures there is no telling how far the server has grown, so it is recycled
      // after the job. The message about it is logged once per SondrelASR object.
      bool recycle = true;
      if (!outcome.memory) {
        bool first = false;
        {
          std::lock_guard lock(mu_);
          first = !loggedUnmeasurableRecycle_;
          loggedUnmeasurableRecycle_ = true;
        }
        if (first) {
          seams_.diagnostics(
              "[warm-engine] the engine reported no memory figures \u2014 recycling after every "
              "job until it does\n");
        }
      } else {
        recycle = options_.warmLimits.wantsRecycle(outcome.memory, borrowed.session->jobsServed());
      }
      // The text must be read before the folder holding it is removed.
      TranscribeResult text = readTranscript(seams_.fs, output);
      removeWorkFolder(*folder);
      if (!text) {
        // A job reported as ok whose transcript cannot be read counts against the server, which is
        // closed and replaced.
        giveBackClosing(borrowed.epoch, true);
        armWarmEngine();
        return {WarmStep::done, text};
      }
      // The text is ready, so the caller is not made to wait while the server is closed and
      // replaced.
      giveBackWarmEngineDetached(borrowed.epoch, recycle);
      recordRoute(DictationTranscribeRoute::warmEngine, std::nullopt);
      return {WarmStep::done, text};
    }
    case Kind::failed:
      removeWorkFolder(*folder);
      giveBackClosing(borrowed.epoch, true);
      armWarmEngine();
      return {WarmStep::done, std::unexpected(failed(outcome.reason))};
    // The job did not run because the model lock was taken. The server is retired but none is
    // armed here, and transcribe goes on to the other routes.
    case Kind::lockBusy:
      removeWorkFolder(*folder);
      giveBackClosing(borrowed.epoch, true);
      return {WarmStep::fallBack, std::string()};
    // The server did not take the job, so the audio can go to another engine without being
    // transcribed twice.
    case Kind::busy:
    case Kind::notHandedOff:
      removeWorkFolder(*folder);
      giveBackClosing(borrowed.epoch, false);
      return {WarmStep::fallBack, std::string()};
  }
  return {WarmStep::fallBack, std::string()};
}

// Background counterpart of giveBackClosing, with a longer limit of 20 times 250 ms, or 5 s, since
// no caller is waiting. The task holds the engine weakly and, if it still exists, arms the next
// server once the old one has been closed.
void SondrelASR::giveBackWarmEngineDetached(std::int64_t epoch, bool recycle) {
  ServeSessionPtr session = warmSlot_->giveBack(epoch, recycle);
  if (!session) return;
  std::weak_ptr<SondrelASR> weakSelf = weak_from_this();
  std::lock_guard lock(mu_);
  // Started under the lock, so that its last step (which takes the lock)
  // cannot clear recycleTask_ before it is set.
  recycleTask_ = Task<bool>::start(*tasks_, [weakSelf, session, &clock = seams_.clock] {
    session->close();
    for (int i = 0; i < 20 && session->isAlive(); ++i) {
      clock.sleepFor(std::chrono::milliseconds(250));
    }
    if (auto self = weakSelf.lock()) {
      self->warmSlot_->noteClosed(session);
      {
        std::lock_guard done(self->mu_);
        self->recycleTask_.reset();
      }
      self->armWarmEngine();
    }
    return true;
  });
}

TranscribeResult SondrelASR::preSpawnedOrCold(const std::string& file,
                                              std::optional<QuickNoteCaptureID> capture,
                                              const ASRPhaseObserver& onPhase,
                                              const std::optional<std::string>& note,
                                              std::stop_token stop) {
  // Registered before the claim, because claim can block while the model loads and the caller
  // should see those phases meanwhile.
  preSpawn_->observePhases(onPhase, capture);
  if (PreSpawnSlot::SessionPtr session = preSpawn_->claim(capture)) {
    const std::string folder = platform::parentPath(session->outputPath());
    using Kind = app::EngineTranscribeSession::FinishOutcome::Kind;
    app::EngineTranscribeSession::FinishOutcome outcome =
        session->finish(file, options_.jobTimeout, stop);
    switch (outcome.kind) {
      case Kind::ok: {
        recordRoute(DictationTranscribeRoute::preSpawnedEngine, note);
        TranscribeResult text = readTranscript(seams_.fs, session->outputPath());
        removeWorkFolder(folder);
        return text;
      }
      // The engine had the audio and failed, so the error is final. Only a job that was not handed
      // off, or a missing session, leads to the cold route.
      case Kind::failed:
        removeWorkFolder(folder);
        return std::unexpected(failed(outcome.reason));
      case Kind::notHandedOff:
        removeWorkFolder(folder);
        break;
    }
  }
  return coldRoute(file, onPhase, note, stop);
}

// Runs one engine for one file in a folder of its own, with settings built at that moment. The
// route is recorded once the engine succeeds, before the transcript is read, so an unreadable
// transcript still counts as a cold run.
TranscribeResult SondrelASR::coldRoute(const std::string& file, const ASRPhaseObserver& onPhase,
                                       const std::optional<std::string>& note,
                                       std::stop_token stop) {
  auto folder = makeWorkFolder("klovi-qn-asr-");
  if (!folder) return std::unexpected(folder.error());
  if (stop.stop_requested()) {
    removeWorkFolder(*folder);
    return std::unexpected(DictationASRError::cancelled());
  }
  const std::string output = platform::joinPath(*folder, kTranscriptName);
  app::EngineTranscribeOutcome outcome =
      runEngine_(file, output, options_.jobTimeout, engineEnv(), onPhase, stop);
  if (outcome.kind == app::EngineTranscribeOutcome::Kind::failed) {
    removeWorkFolder(*folder);
    return std::unexpected(failed(outcome.reason));
  }
  recordRoute(DictationTranscribeRoute::coldEngine, note);
  TranscribeResult text = readTranscript(seams_.fs, output);
  removeWorkFolder(*folder);
  return text;
}

// The size is looked at first so that the error can name it. The read carries the same limit,
// which still holds if the file grows in between or the stat fails.
TranscribeResult SondrelASR::readTranscript(platform::FileSystem& fs, const std::string& path) {
  if (auto status = fs.stat(path); status && status->size > kMaxTranscriptBytes) {
    return std::unexpected(failed("the transcript the Klovi engine wrote was unexpectedly large (" +
                                  std::to_string(status->size) + " bytes)"));
  }
  auto bytes = platform::readFile(fs, path, kMaxTranscriptBytes);
  if (!bytes) return std::unexpected(failed("the Klovi engine finished but wrote no transcript"));
  auto text = EngineTranscriptJSON::flattenedText(*bytes);
  if (!text)
    return std::unexpected(failed("the transcript the Klovi engine wrote could not be read"));
  return *text;
}

// Makes a uniquely named folder under TMPDIR, or under /tmp when that is unset or empty. With
// TMPDIR set to /var/tmp, a cold run gets /var/tmp/klovi-qn-asr- followed by a UUID. Each step
// runs only if the one before it succeeded, so the error reported is the first one.
std::expected<std::string, DictationASRError> SondrelASR::makeWorkFolder(
    const std::string& prefix) {
  std::string tmp = seams_.system.get("TMPDIR").value_or("");
  if (tmp.empty()) tmp = "/tmp";
  const std::string folder = platform::joinPath(tmp, prefix + seams_.random.uuid());
  auto made = seams_.fs.createDirectories(tmp, 0700);
  if (made) made = seams_.fs.createDirectory(folder, 0700);
  // The umask can take bits away from the mode given at creation, so 0700 is set again explicitly
  // to keep the folder usable by its owner and closed to others.
  if (made) made = seams_.fs.setMode(folder, 0700);
  if (!made) {
    return std::unexpected(
        failed("couldn't create a working directory: " + made.error().toString()));
  }
  return folder;
}

// Deletes the folder's direct entries and then the folder. It does not descend into subfolders, so
// engine output is expected to lie flat.
void SondrelASR::removeWorkFolder(platform::FileSystem& fs, const std::string& folder) {
  // Errors are ignored on purpose: a folder left behind in the temporary
  // folder harms nothing, and the transcript has been read or given up.
  if (auto entries = fs.listDirectory(folder)) {
    for (const platform::DirEntry& entry : *entries) {
      (void)fs.unlink(platform::joinPath(folder, entry.name));
    }
  }
  (void)fs.removeDirectory(folder);
}

}  // namespace klovi::voice
