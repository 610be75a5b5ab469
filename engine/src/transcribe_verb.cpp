// The transcribe verb: its grammar and its three forms. The one-shot form
// waits for the model-load lock, loads the speech model under it and
// transcribes one recording. The pre-started form (--await-input) takes the
// lock at once, loads the model, then waits for the recording's path on
// standard input. The job server (--serve) loads the model once and serves
// jobs from standard input until its loop stops.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <type_traits>

#include "engine_entry.h"
#include "klovi/model_hub/model_load_lock.h"
#include "klovi/model_hub/model_lock_wait_watcher.h"
#include "klovi/model_hub/model_prep_breadcrumb.h"
#include "klovi/model_hub/model_wait.h"
#include "klovi/model_hub/speech_model_source.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/descriptor_io.h"
#include "klovi/platform/environment.h"
#include "klovi/transcription/await_input.h"
#include "klovi/transcription/serve_loop.h"
#include "klovi/transcription/sondrel_transcriber.h"
#include "klovi/transcription/spin_by_load.h"
#include "klovi/transcription/transcription_progress.h"
#include "klovi/transcription/transcription_run.h"
#include "klovi/transcription/worker_spin.h"
#include "transcribe_inputs.h"
#include "transcribe_once.h"
#include "verb_flags.h"
#include "verbs.h"

namespace klovi::engine::internal {
namespace {

// The numbers of the job server's options.
struct ServeFields {
  double idleExit = ServeOptions::kDefaultIdleExit;
  std::int64_t maxJobs = ServeOptions::kDefaultMaxJobs;
};

using ServeFlag = Flag<ServeFields>;

// Only digit characters, with a decimal value within the flag's bounds; a
// refusal has no line of its own (the verb answers with its usage line).
std::optional<std::int64_t> boundedNumber(const ServeFlag& flag, const std::string& text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  if (!parseInteger(text, value) || value < flag.bounds->low || value > flag.bounds->high) {
    return std::nullopt;
  }
  return value;
}

// Stores a number within the flag's bounds into the field, converted to
// the field's type.
template <auto Member>
[[nodiscard]] std::expected<void, Refusal> storeBounded(ServeFields& fields, const ServeFlag& flag,
                                                        const std::string& value) {
  std::optional<std::int64_t> number = boundedNumber(flag, value);
  if (!number) return std::unexpected(Refusal{});
  fields.*Member = static_cast<std::remove_cvref_t<decltype(fields.*Member)>>(*number);
  return {};
}

constexpr ServeFlag kServeFlags[] = {
    {.name = "--idle-exit",
     .value = "<s>",
     .bounds = Bounds{30, 86400},
     .set = storeBounded<&ServeFields::idleExit>},
    {.name = "--max-jobs",
     .value = "<n>",
     .bounds = Bounds{1, 10000},
     .set = storeBounded<&ServeFields::maxJobs>},
};

const std::string& usage() {
  static const std::string text = fmt::format(
      "usage: klovi-engine transcribe <audio.m4a> <out.json>\n"
      "       klovi-engine transcribe --await-input <out.json>\n"
      "       klovi-engine transcribe --serve {}",
      flagsUsage(kServeFlags));
  return text;
}

// Every refusal of a server option gets this one line, which spells out the
// accepted values.
const std::string& serveUsage() {
  static const std::string text = fmt::format("usage: klovi-engine transcribe --serve {}",
                                              flagsUsage(kServeFlags, ValueShown::bounds));
  return text;
}

constexpr std::string_view kNotPreloading =
    "transcribe: the model-load lock is held by another klovi-engine — not pre-loading";
constexpr std::string_view kCancelled =
    "transcribe: input stream closed before an audio path arrived — capture cancelled";
// Every notice is one whole line in one write: the application reads
// standard error line by line while the engine runs.
ModelWait::Emit lineWriter(EngineIo& io) {
  return [&io](std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    io.err << text << std::flush;
  };
}

std::string modelName(EngineServices& services) {
  return services.env.get("SONDREL_MODEL").value_or(std::string(LocalModelResolver::kDefaultModel));
}

// A model loaded by an engine that took the model-load lock without waiting;
// the lock is still held.
struct Preloaded {
  ModelLoadLock lock;
  std::unique_ptr<SondrelTranscriber> transcriber;
};

// Takes the model-load lock at once (or ends the process with the lock-held
// status) and loads the model under it, writing the phase lines. A failure
// answers the exit status after its line has been written; the lock is then
// released.
[[nodiscard]] std::expected<Preloaded, int> preload(const std::string& model,
                                                    EngineServices& services, EngineIo& io,
                                                    const ModelWait::Emit& emitLine) {
  std::optional<std::string> path = modelLoadLockPath(services.env);
  if (!path) {
    return std::unexpected(
        fail(io.err, "transcribe: cannot find the home folder for the model-load lock", 1));
  }
  auto opened = ModelLoadLock::open(services.fs, *path);
  if (!opened)
    return std::unexpected(fail(io.err, "transcribe: " + opened.error().description(), 1));
  if (!opened->tryAcquire())
    return std::unexpected(fail(io.err, kNotPreloading, kLockHeldExitStatus));

  // A pre-loading engine never retries a failed download: it is ready at
  // once or not at all.
  auto transcriber = loadTranscriber(model, LocalModelResolver::defaultRoot(services.env),
                                     languageFromEnvironment(services.env), services, emitLine);
  if (!transcriber) {
    opened->release();
    return std::unexpected(fail(io.err, "transcribe: " + transcriber.error().description, 1));
  }
  return Preloaded{std::move(*opened), std::move(*transcriber)};
}

int runServe(const ServeOptions& options, EngineServices& services, EngineIo& io) {
  const std::string model = modelName(services);
  const ModelWait::Emit emitLine = lineWriter(io);
  auto preloaded = preload(model, services, io, emitLine);
  if (!preloaded) return preloaded.error();
  // Between jobs the lock is free for other engines; each job takes it again.
  preloaded->lock.release();

  // A client that has gone must show up as a failed write, not end the
  // server before it can say why it stopped.
  platform::ignorePipeSignal();
  io.out.flush();
  const std::string serving =
      ServeProtocol::servingLine(::getpid(), model, ServeProtocol::MemoryReport::current()) + "\n";
  for (std::size_t done = 0; done < serving.size();) {
    ssize_t n = ::write(STDOUT_FILENO, serving.data() + done, serving.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the loop meets the same failure on its first reply
    done += static_cast<std::size_t>(n);
  }

  SondrelTranscriber& transcriber = *preloaded->transcriber;
  const TranscriptionContext context = transcriptionContext(services);
  // Spinning workers on a busy machine take the cores the next step needs;
  // on a quiet one, workers that sleep after every step slow it. Judged as
  // each job starts and again while it runs, as a one-shot engine judges it
  // through its run; between jobs the spin stays as last judged.
  const bool spinByLoad = services.env.get(kSpinSetting) == kSpinByLoad;
  const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
  WorkerSpin spin;
  auto transcribe = [&transcriber, &emitLine, &context, &spin, &services, spinByLoad, cores](
                        const std::string& audio,
                        const std::string& out) -> std::expected<void, ServeLoop::JobError> {
    std::optional<SpinByLoad> watch;
    if (spinByLoad) watch.emplace(spin, cores, othersRunnableNow, services.clock);
    auto written = transcribeRecording(
        audio, out, transcriber,
        [&emitLine](int percent) { emitLine(TranscribeProgressBreadcrumb::line(percent)); },
        context);
    if (!written) return std::unexpected(ServeLoop::JobError{written.error().description()});
    return {};
  };
  ModelServeLock lock(preloaded->lock);
  ServeLoop loop(STDIN_FILENO, STDOUT_FILENO, lock, options, transcribe,
                 ServeProtocol::MemoryReport::current, services);
  // A fresh state for every job keeps each transcript a function of its
  // audio alone; making it while the client reads the answer keeps that
  // from lengthening the next job.
  loop.setBetweenJobs([&transcriber] { transcriber.prepareNextState(); });
  const ServeProtocol::ExitReason reason = loop.run();
  const int status = reason == ServeProtocol::ExitReason::kBadRequest ? 2
                     : reason == ServeProtocol::ExitReason::kIoError  ? 1
                                                                      : 0;
  return fail(io.err,
              fmt::format("transcribe --serve: exiting ({}) after {} job(s)",
                          ServeProtocol::rawValue(reason), loop.jobsServed()),
              status);
}

// The lock stays held from the load until the transcription ends, the wait
// for the path included.
int runAwaitInput(const std::string& out, EngineServices& services, EngineIo& io) {
  if (auto problem = transcriptOutputProblem(services.fs, out)) {
    return fail(io.err, "transcribe: " + *problem, 1);
  }
  const ModelWait::Emit emitLine = lineWriter(io);
  auto preloaded = preload(modelName(services), services, io, emitLine);
  if (!preloaded) return preloaded.error();

  auto awaited = AwaitInput::readPath(STDIN_FILENO, AwaitInput::kDefaultTimeout,
                                      AwaitInput::kDefaultMaxBytes, services.clock);
  if (!awaited) {
    preloaded->lock.release();
    return fail(io.err, "transcribe: " + awaited.error().writtenForm(), 1);
  }
  if (awaited->kind == AwaitInput::Outcome::Kind::kCancelled) {
    preloaded->lock.release();
    return fail(io.err, kCancelled, 0);
  }
  if (auto problem = audioInputProblem(services.fs, awaited->path)) {
    preloaded->lock.release();
    return fail(io.err, "transcribe: " + *problem, 1);
  }
  auto written = transcribeRecording(
      awaited->path, out, *preloaded->transcriber,
      [&emitLine](int percent) { emitLine(TranscribeProgressBreadcrumb::line(percent)); },
      transcriptionContext(services));
  preloaded->lock.release();
  if (!written) return fail(io.err, "transcribe: " + written.error().description(), 1);
  return 0;
}

}  // namespace

int runTranscribe(const Operands& operands, EngineServices& services, EngineIo& io) {
  if (operands.empty()) return fail(io.err, usage(), 2);
  if (operands[0] == "--serve") {
    ServeFields fields;
    if (auto parsed = parseFlags(std::span(operands).subspan(1), kServeFlags, fields); !parsed) {
      return fail(io.err, serveUsage(), 2);
    }
    return runServe(ServeOptions(fields.idleExit, fields.maxJobs, ServeOptions::kDefaultTick),
                    services, io);
  }
  if (operands.size() < 2) return fail(io.err, usage(), 2);
  if (operands[0] == "--await-input") return runAwaitInput(operands[1], services, io);

  // Both paths are checked before the model loads: a mistake found after
  // the transcription would throw the work away.
  std::optional<std::string> problem = audioInputProblem(services.fs, operands[0]);
  if (!problem) problem = transcriptOutputProblem(services.fs, operands[1]);
  if (problem) return fail(io.err, "transcribe: " + *problem, 1);
  OnceTranscription request = onceTranscription(services);
  request.audio = operands[0];
  request.out = operands[1];
  auto done = transcribeOnce(request, services, lineWriter(io));
  if (!done) return fail(io.err, "transcribe: " + done.error().description, 1);
  return 0;
}

}  // namespace klovi::engine::internal
