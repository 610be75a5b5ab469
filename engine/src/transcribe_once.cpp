/*
 * Runs one transcription as a series of attempts inside the model wait. transcribeOnce fixes the
 * start time and the lock path, then lets ModelWait::run call transcribeUnderLock, which takes the
 * cross-process lock, loads the model, fetching it first if needed, and transcribes before letting
 * go. Lower-level errors become a ModelWait::Failure, whose fetch form marks a download worth
 * another attempt, and OnceError is built from the last one. The start time is shared by all
 * attempts, so waiting and pauses draw on a single budget.
 */
#include "transcribe_once.h"

#include <chrono>
#include <filesystem>
#include <utility>

#include "klovi/model_hub/model_load_lock.h"
#include "klovi/model_hub/model_lock_wait_watcher.h"
#include "klovi/model_hub/model_prep_breadcrumb.h"
#include "klovi/model_hub/model_wait.h"
#include "klovi/model_hub/model_wait_breadcrumb.h"
#include "klovi/model_hub/speech_model_fetch.h"
#include "klovi/model_hub/speech_model_source.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/transcription/sondrel_transcriber.h"
#include "klovi/transcription/transcription_progress.h"
#include "klovi/transcription/transcription_run.h"
#include "speech_model_download.h"

namespace klovi::engine::internal {
namespace {

using Failure = ModelWait::Failure;

// One hour, handed to the lock's acquire next to what is left of the overall budget.
constexpr double kStallSeconds = 3600;

Failure failureOf(const ModelLockError& error) {
  return Failure{error.description(), {{error.domain(), error.code}}, false};
}

Failure failureOf(const EngineError& error) { return Failure{error.description(), {}, false}; }

// A download that failed may work on a later attempt; a local fault keeps
// its errno so that the wait gives up at once on a full disk.
Failure fetchFailureOf(const SpeechModelFetchError& error) {
  // Not turned into a fetch failure: the same name would be just as unknown on the next attempt.
  if (error.kind == SpeechModelFetchError::Kind::kUnknownModel) {
    return Failure{error.description, {}, false};
  }
  Failure failure{error.description, {}, false};
  // Zero means there was no errno, so no code is added. A full disk, ENOSPC or 28, becomes the
  // pair ("NSPOSIXErrorDomain", 28).
  if (error.osError != 0) failure.codes.emplace_back("NSPOSIXErrorDomain", error.osError);
  failure.notice = SpeechModelFetch::waitingSentence(error);
  // The error is captured by copy because the line is built later, once the delay is known, when
  // the referenced error may be gone.
  failure.waitLine = [error](double delay) { return ModelWaitBreadcrumb::line(error, delay); };
  return Failure::fetch(std::move(failure));
}

}  // namespace

// An empty HOME counts as unset and falls back to the system's home folder. Processes exclude each
// other only if they arrive at the same path, so a change here must be made wherever else this
// lock is taken. With HOME=/Users/x the result is
// /Users/x/Documents/huggingface/models/velmarin/.klovi-model-load.lock.
std::optional<std::string> modelLoadLockPath(platform::Environment& env) {
  std::optional<std::string> home = env.get("HOME");
  if (!home || home->empty()) {
    auto fromUsers = env.homeDirectory();
    if (!fromUsers) return std::nullopt;
    home = *fromUsers;
  }
  return (std::filesystem::path(*home) / "Documents/huggingface/models/velmarin/" /
          ".klovi-model-load.lock")
      .string();
}

std::expected<std::unique_ptr<SondrelTranscriber>, Failure> loadTranscriber(
    std::string_view model, std::string_view root, std::optional<std::string> language,
    EngineServices& services, const ModelWait::Emit& emitLine) {
  emitLine(ModelPrepBreadcrumb::line(ModelPrepBreadcrumb::Status::kPreparing));
  WhisperModelSource source = LocalModelResolver::resolve(services.fs, model, root);
  if (source.kind == WhisperModelSource::Kind::kRemote) {
    // A name nobody can fetch is said at once: no download starts, and no
    // later attempt would fare better.
    if (SpeechModelFetch::find(source.value) == nullptr) {
      return std::unexpected(
          Failure{SpeechModelFetch::unknownModelSentence(source.value), {}, false});
    }
    emitLine(ModelPrepBreadcrumb::line(ModelPrepBreadcrumb::Status::kDownloading));
    auto folder = downloadSpeechModel(services, source.value, root, emitLine);
    if (!folder) return std::unexpected(fetchFailureOf(folder.error()));
    // From here on a fetched model looks like one that was already on disk, so a single create
    // call serves both cases.
    source = WhisperModelSource::localFolder(std::move(*folder));
  }
  auto transcriber =
      SondrelTranscriber::create(services.fs, source, std::move(language), services.env);
  if (!transcriber) return std::unexpected(failureOf(transcriber.error()));
  emitLine(ModelPrepBreadcrumb::line(ModelPrepBreadcrumb::Status::kReady));
  return std::move(*transcriber);
}

TranscriptionContext transcriptionContext(EngineServices& services) {
  return TranscriptionContext{services.fs, services.env, services.clock};
}

OnceTranscription onceTranscription(EngineServices& services) {
  OnceTranscription transcription;
  transcription.model =
      services.env.get("SONDREL_MODEL").value_or(std::string(LocalModelResolver::kDefaultModel));
  transcription.language = languageFromEnvironment(services.env);
  transcription.modelRoot = LocalModelResolver::defaultRoot(services.env);
  return transcription;
}

OnceError OnceError::noHomeFolder() {
  return OnceError{Kind::kNoHomeFolder, "cannot find the home folder for the model-load lock"};
}

OnceError OnceError::of(ModelWait::Failure failure) {
  // Only the fetch mark separates kDownload from kStopped; the failure's codes and notices are
  // dropped, as they matter only to the wait.
  return OnceError{failure.fetchFailure ? Kind::kDownload : Kind::kStopped,
                   std::move(failure.description)};
}

namespace {

// Waits for the model-load lock at `lockPath`, loads the transcriber under
// it and transcribes the recording while still holding it. The lock is
// released on every way out (the object closes its descriptor too).
[[nodiscard]] std::expected<void, Failure> transcribeUnderLock(
    const OnceTranscription& request, const std::string& lockPath,
    std::chrono::steady_clock::time_point started, EngineServices& services,
    const ModelWait::Emit& emitLine) {
  platform::Clock& clock = services.clock;
  auto opened = ModelLoadLock::open(services.fs, lockPath);
  if (!opened) return std::unexpected(failureOf(opened.error()));
  ModelLoadLock lock = std::move(*opened);

  ModelLockWaitWatcher watcher(
      [&request, &services] {
        return ModelWait::isSpeechModelOnDisk(services.fs, request.model, request.modelRoot);
      },
      emitLine, clock);
  // An uncontended run skips this tick; when another holder exists, the watcher runs once before
  // the blocking acquire starts.
  if (lock.isHeldElsewhere()) watcher.tick();
  // Counted from the start of the whole run, not of this attempt. With a 14,400-second budget and
  // 600 seconds already spent on a failed download and its pause, this attempt may wait at most
  // 13,800 seconds for the lock.
  const double elapsed = std::chrono::duration<double>(clock.monotonicNow() - started).count();
  auto acquired = lock.acquire(
      ModelWait::kBudget - elapsed, [&watcher] { return watcher.check(); }, kStallSeconds, clock,
      emitLine);
  if (!acquired) return std::unexpected(failureOf(acquired.error()));

  auto transcriber =
      loadTranscriber(request.model, request.modelRoot, request.language, services, emitLine);
  if (!transcriber) {
    // The failure goes back to ModelWait::run with the lock already free, so another process can
    // load or fetch the model during the pause before the next attempt.
    lock.release();
    return std::unexpected(std::move(transcriber).error());
  }

  auto written = transcribeRecording(
      request.audio, request.out, **transcriber,
      [&emitLine](int percent) { emitLine(TranscribeProgressBreadcrumb::line(percent)); },
      transcriptionContext(services));
  // Released before the result is looked at, so success and failure share this one path. It must
  // stay after transcribeRecording, which is meant to run with the lock held.
  lock.release();
  if (!written) return std::unexpected(failureOf(written.error()));
  return {};
}

}  // namespace

std::expected<void, OnceError> transcribeOnce(
    const OnceTranscription& request, EngineServices& services,
    const std::function<void(std::string_view)>& emitLine) {
  platform::Clock& clock = services.clock;
  // Taken before any other work and passed both to ModelWait::run and to each attempt, so that the
  // two measure against the same start.
  const auto started = clock.monotonicNow();
  std::optional<std::string> lockPath = modelLoadLockPath(services.env);
  if (!lockPath) return std::unexpected(OnceError::noHomeFolder());
  const ModelWait::Emit emit = emitLine;
  // A model that lands meanwhile (another engine or a warm-up fetched it)
  // ends the pause before the next attempt.
  const std::function<bool()> modelArrived = [&request, &services] {
    return ModelWait::isSpeechModelOnDisk(services.fs, request.model, request.modelRoot);
  };
  // The attempt captures locals by reference, which holds because run calls it before returning.
  // Each attempt opens the lock and loads the model afresh; nothing is carried over from a failed
  // one except a model that has meanwhile reached the disk.
  auto done = ModelWait::run<void>(
      started, clock, modelArrived, emit, ModelWait::defaultSleep(clock),
      [&] { return transcribeUnderLock(request, *lockPath, started, services, emit); });
  if (!done) return std::unexpected(OnceError::of(std::move(done).error()));
  return {};
}

}  // namespace klovi::engine::internal
