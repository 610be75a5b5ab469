// The transcribe verb: its grammar, and the one-shot form that waits for the
// model-load lock, loads the speech model under it and transcribes one
// recording. The job server and the pre-started form are not part of this
// build; their grammar is still checked in full.
#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "klovi/engine/internal/verbs.h"
#include "klovi/engine/model_load_lock.h"
#include "klovi/engine/model_lock_wait_watcher.h"
#include "klovi/engine/model_prep_breadcrumb.h"
#include "klovi/engine/model_wait.h"
#include "klovi/engine/sondrel_transcriber.h"
#include "klovi/engine/speech_model_source.h"
#include "klovi/engine/transcription_progress.h"
#include "klovi/engine/transcription_run.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"

namespace klovi::engine::internal {
namespace {

using Failure = ModelWait::Failure;

constexpr std::string_view kUsage =
    "usage: klovi-engine transcribe <audio.m4a> <out.json>\n"
    "       klovi-engine transcribe --await-input <out.json>\n"
    "       klovi-engine transcribe --serve [--idle-exit <s>] [--max-jobs <n>]";
constexpr std::string_view kServeUsage =
    "usage: klovi-engine transcribe --serve [--idle-exit <30..86400>] [--max-jobs <1..10000>]";
constexpr double kStallSeconds = 3600;

// Only digit characters, with a decimal value in [low, high].
bool digitsInRange(const std::string& text, std::int64_t low, std::int64_t high) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  std::int64_t value = 0;
  return parseInteger(text, value) && value >= low && value <= high;
}

Failure failureOf(const ModelLockError& error) {
  return Failure{error.description(), {{error.domain(), error.code}}, false};
}

Failure failureOf(const EngineError& error) { return Failure{error.description(), {}, false}; }

// The lock file beside the speech-model repository folder.
std::optional<std::string> lockPath(platform::Environment& env) {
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

struct OnceRequest {
  std::string audio;
  std::string out;
  std::string model;
  std::optional<std::string> language;
  std::string lockPath;
  std::chrono::steady_clock::time_point started;
};

// Waits for the model-load lock, loads the transcriber under it and
// transcribes the recording while still holding it. The lock is released on
// every way out (the object closes its descriptor too).
std::expected<void, Failure> transcribeUnderLock(const OnceRequest& request, platform::Clock& clock,
                                                 const ModelWait::Emit& emitLine) {
  auto opened = ModelLoadLock::open(request.lockPath);
  if (!opened) return std::unexpected(failureOf(opened.error()));
  ModelLoadLock lock = std::move(*opened);

  ModelLockWaitWatcher watcher(
      [&request] {
        return LocalModelResolver::resolve(request.model).kind ==
               WhisperModelSource::Kind::kLocalFolder;
      },
      emitLine, clock);
  if (lock.isHeldElsewhere()) watcher.tick();
  const double elapsed =
      std::chrono::duration<double>(clock.monotonicNow() - request.started).count();
  auto acquired = lock.acquire(
      ModelWait::kBudget - elapsed, [&watcher] { return watcher.check(); }, kStallSeconds, clock,
      emitLine);
  if (!acquired) return std::unexpected(failureOf(acquired.error()));

  emitLine(ModelPrepBreadcrumb::line(ModelPrepBreadcrumb::Status::kPreparing));
  const WhisperModelSource source = LocalModelResolver::resolve(request.model);
  if (source.kind == WhisperModelSource::Kind::kRemote) {
    emitLine(ModelPrepBreadcrumb::line(ModelPrepBreadcrumb::Status::kDownloading));
  }
  auto transcriber = SondrelTranscriber::create(source, request.language);
  if (!transcriber) {
    lock.release();
    // This engine fetches no models (the model-hub client stages them), so a
    // model that is not on disk cannot appear by trying again: the failure
    // is final rather than a fetch worth retrying for hours.
    return std::unexpected(failureOf(transcriber.error()));
  }
  emitLine(ModelPrepBreadcrumb::line(ModelPrepBreadcrumb::Status::kReady));

  auto written = transcribeRecording(
      request.audio, request.out, **transcriber,
      [&emitLine](int percent) { emitLine(TranscribeProgressBreadcrumb::line(percent)); });
  lock.release();
  if (!written) return std::unexpected(failureOf(written.error()));
  return {};
}

}  // namespace

int runTranscribe(const Operands& operands, EngineServices& services, EngineIo& io) {
  if (operands.empty()) return fail(io.err, kUsage, 2);
  if (operands[0] == "--serve") {
    for (std::size_t i = 1; i < operands.size(); i += 2) {
      const std::string& option = operands[i];
      if (i + 1 >= operands.size()) return fail(io.err, kServeUsage, 2);
      const std::string& value = operands[i + 1];
      if (option == "--idle-exit") {
        if (!digitsInRange(value, 30, 86400)) return fail(io.err, kServeUsage, 2);
      } else if (option == "--max-jobs") {
        if (!digitsInRange(value, 1, 10000)) return fail(io.err, kServeUsage, 2);
      } else {
        return fail(io.err, kServeUsage, 2);
      }
    }
    return notAvailable(io.err, "transcribe");
  }
  if (operands.size() < 2) return fail(io.err, kUsage, 2);
  if (operands[0] == "--await-input") return notAvailable(io.err, "transcribe");

  platform::Clock& clock = platform::Clock::real();
  OnceRequest request;
  request.started = clock.monotonicNow();
  request.audio = operands[0];
  request.out = operands[1];
  request.model =
      services.env.get("SONDREL_MODEL").value_or(std::string(LocalModelResolver::kDefaultModel));
  request.language = languageFromEnvironment(services.env);
  std::optional<std::string> path = lockPath(services.env);
  if (!path)
    return fail(io.err, "transcribe: cannot find the home folder for the model-load lock", 1);
  request.lockPath = *path;

  // Every notice is one whole line in one write: the application reads
  // standard error line by line while the engine runs.
  const ModelWait::Emit emitLine = [&io](std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    io.err << text << std::flush;
  };
  auto done = ModelWait::run<void>(request.started, clock, nullptr, emitLine,
                                   ModelWait::defaultSleep(clock),
                                   [&] { return transcribeUnderLock(request, clock, emitLine); });
  if (!done) return fail(io.err, "transcribe: " + done.error().description, 1);
  return 0;
}

}  // namespace klovi::engine::internal
