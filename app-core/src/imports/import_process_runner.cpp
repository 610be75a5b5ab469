#include "klovi/app/imports/import_process_runner.h"

#include <signal.h>

#include "env/bounded_line_drain.h"
#include "env/thread_set.h"
#include "klovi/app/env/env_overlay.h"
#include "klovi/app/imports/import_log.h"
#include "klovi/app/imports/import_progress_signal.h"
#include "klovi/app/imports/import_result_line.h"
#include "klovi/app/imports/usage_ledger_append.h"
#include "klovi/json/parser.h"
#include "klovi/json/utf8.h"
#include "klovi/json/writer.h"
#include "klovi/platform/bounded_pipe_drain.h"
#include "klovi/platform/capped_buffer.h"
#include "klovi/platform/pipe.h"
#include "klovi/platform/pipe_poller.h"

namespace klovi::app {
namespace {

using platform::BoundedPipeDrain;
using platform::ChildProcessHandle;

constexpr std::size_t kMaxLineBytes = 4096;
constexpr std::size_t kMaxLogBytes = 2 * 1024 * 1024;
constexpr std::size_t kMaxLogLines = 20000;
constexpr std::ptrdiff_t kStdoutCap = 16384;
constexpr std::ptrdiff_t kLedgerLineCap = 65536;
constexpr double kDrainGrace = 2;
constexpr double kDrainStopGrace = 0.25;

bool isExecutableFile(platform::FileSystem& fs, const std::string& path) {
  const auto status = fs.stat(path);
  return status && status->isRegular() && (status->mode & 0111) != 0;
}

// Waits for a reader to see the end of its pipe; one that does not is asked
// to stop, and the caller goes on with what it collected.
void settle(BoundedPipeDrain& drain, platform::Clock& clock) {
  if (drain.finished().waitUncancellable(clock, kDrainGrace)) return;
  drain.requestStop();
  (void)drain.finished().waitUncancellable(clock, kDrainStopGrace);
}

// The same for one end of the script's pipes, read on this thread: the other
// end is read meanwhile too, and an end that does not end in time is
// stopped at once.
void settle(platform::PipePoller& pipes, std::size_t end, platform::Clock& clock) {
  const auto deadline =
      clock.monotonicNow() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 platform::timeoutBudget(kDrainGrace));
  // A wake is the exit's, noticed already.
  while (pipes.pump(clock, deadline, end) == platform::PipePoller::Pump::woken) {
  }
  pipes.stop(end);
}

void removeManifest(platform::FileSystem& fs, const std::string& path) {
  // A manifest that cannot be removed only costs a small file in TMPDIR.
  (void)fs.unlink(path);
}

std::string temporaryDirectory(platform::Environment& env) {
  auto folder = env.get("TMPDIR").value_or("");
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder.empty() ? "/tmp" : folder;
}

// Passes a line of the script's standard error on: a progress signal to
// `progress`, a line worth keeping to the import's log.
void takeStderrLine(const std::string& line, ImportProgress& progress, ImportLog& log) {
  if (const auto signal = ImportProgressSignal::parse(line)) {
    switch (signal->kind) {
      case ImportProgressSignal::Kind::percent:
        progress.transcribing(signal->percent);
        break;
      case ImportProgressSignal::Kind::summarizing:
        progress.summarizing();
        break;
      case ImportProgressSignal::Kind::downloadingSummarizer:
        progress.downloadingSummarizer();
        break;
    }
  }
  if (ImportProgressSignal::isLogged(line)) log.write(line);
}

// Reads both of the script's pipes on this thread until it has exited.
void pumpUntilExit(ChildProcessHandle& handle, platform::PipePoller& pipes,
                   platform::Clock& clock) {
  while (!handle.exitLatch().fired()) {
    if (pipes.pump(clock, std::nullopt) != platform::PipePoller::Pump::ended) continue;
    // Both pipes closed: the script has most likely exited just now, and
    // looking for that here spares waiting for its watcher to wake this
    // thread. Otherwise there is nothing more to read meanwhile.
    if (!handle.checkExit()) handle.exitLatch().wait();
  }
}

}  // namespace

ImportProcessRunner::ImportProcessRunner(AppEnvironment env, platform::Services& sys,
                                         library::RefusalLog& refusals, double ledgerLineLimit)
    : env_(std::move(env)),
      sys_(sys),
      refusals_(refusals),
      ledgerLineLimit_(ledgerLineLimit),
      threads_(std::make_unique<internal::ThreadSet>()) {}

ImportProcessRunner::~ImportProcessRunner() {
  // A script still running (one that ignores SIGTERM, say) or a hung
  // usage-line would keep its waiting thread, and so this destructor, blocked
  // until its limit or for ever.
  std::vector<std::shared_ptr<ChildProcessHandle>> running;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (const auto& [marker, child] : children_) running.push_back(child);
    running.insert(running.end(), ledgerChildren_.begin(), ledgerChildren_.end());
  }
  for (const auto& child : running) child->signal(SIGKILL);
  threads_.reset();
}

json::JSONValue::Object ImportProcessRunner::manifest(const ImportJob& job) {
  json::JSONValue::Object manifest = {
      {"input_path", json::JSONValue::string(job.path)},
      {"destination", json::JSONValue::object({{"type", json::JSONValue::string("inbox")}})},
      {"run_marker", json::JSONValue::string(job.marker)},
  };
  if (job.kind == ImportFileKind::transcript) {
    manifest.emplace("format", json::JSONValue::string("auto"));
  }
  return manifest;
}

std::optional<std::string> ImportProcessRunner::writeManifest(
    platform::Services& sys, const json::JSONValue::Object& manifest) {
  const auto text = json::write(manifest, json::WritePolicy::canonical());
  if (!text) return std::nullopt;
  const std::string path =
      temporaryDirectory(sys.env) + "/klovi-import-manifest-" + sys.random.uuid() + ".json";
  auto file = sys.fs.open(
      path, {.write = true, .create = true, .exclusive = true, .noFollow = true, .mode = 0600});
  if (!file) return std::nullopt;
  if (!(*file)->write(*text)) {
    file->reset();
    removeManifest(sys.fs, path);
    return std::nullopt;
  }
  return path;
}

std::optional<std::string> ImportProcessRunner::failureLedgerLine(std::string_view stdout,
                                                                  const ImportJob& job) {
  const auto line = stdout.substr(0, stdout.find('\n'));
  if (!line.starts_with('{')) return std::nullopt;
  const auto value = json::parseValue(line);
  if (!value || value->objectValue() == nullptr) return std::nullopt;
  const auto& object = *value->objectValue();
  auto textIs = [&](std::string_view key, std::string_view expected) {
    const auto member = object.find(key);
    if (member == object.end()) return false;
    const auto* text = member->second.stringValue();
    return text != nullptr && *text == expected;
  };
  if (!textIs("marker", job.marker) || !textIs("source", job.sourceWord()) ||
      !textIs("status", "failed")) {
    return std::nullopt;
  }
  return std::string(line);
}

std::map<std::string, std::string> ImportProcessRunner::childEnvironment() {
  return EnvOverlay::childEnvironment(sys_.fs, sys_.env, refusals_, env_.configEnvPath,
                                      env_.stateDir, sys_.env.variables());
}

void ImportProcessRunner::run(const ImportJob& job, std::shared_ptr<ImportProgress> progress,
                              RunDone done) {
  threads_->start([this, job, progress = std::move(progress), done = std::move(done)] {
    runBlocking(job, progress, done);
  });
}

void ImportProcessRunner::runBlocking(const ImportJob& job,
                                      const std::shared_ptr<ImportProgress>& progress,
                                      const RunDone& done) {
  ImportLog log(sys_.fs, sys_.clock, env_.stateDir, job.marker);
  log.write("importing " + job.path);
  const bool transcript = job.kind == ImportFileKind::transcript;
  const std::string program =
      env_.repoRoot + (transcript ? "/bin/klovi-import" : "/bin/klovi-import-audio");
  const std::string verb = transcript ? "apply" : "audio-apply";
  std::optional<std::string> manifestPath;
  if (isExecutableFile(sys_.fs, program)) manifestPath = writeManifest(sys_, manifest(job));
  if (!manifestPath) {
    log.write("could not start: " + program + " is missing, or the manifest could not be written");
    done(ImportJobOutcome::failed());
    return;
  }

  auto out = platform::Pipe::create();
  auto err = platform::Pipe::create();
  auto poller = platform::PipePoller::create();
  std::expected<std::shared_ptr<ChildProcessHandle>, platform::Error> child =
      std::unexpected(platform::Error::notFound(program));
  auto stdoutBuffer = std::make_shared<platform::CappedBuffer>(kStdoutCap, /*keepTail=*/true);
  internal::BoundedLineDrain lines(
      kMaxLineBytes, kMaxLogBytes, kMaxLogLines,
      [&](const std::string& line) { takeStderrLine(line, *progress, log); });
  if (out && err && poller) {
    child = ChildProcessHandle::spawn(
        program, {verb, *manifestPath}, childEnvironment(), ChildProcessHandle::Stdio::nullDevice(),
        ChildProcessHandle::Stdio::pipe(*out), ChildProcessHandle::Stdio::pipe(*err));
  }
  if (!child) {
    log.write("could not start " + program);
    removeManifest(sys_.fs, *manifestPath);
    done(ImportJobOutcome::failed());
    return;
  }
  auto handle = *child;
  // Reported before any output is read, so that no progress line can come
  // before it (and be overwritten by the started status).
  progress->started(handle->pid());
  // The spawn closed our copies of the write ends: the pipes end when the
  // script (and every child it left holding them) ends. This thread reads
  // both while it waits for the exit, so the script never blocks on either.
  auto& pipes = **poller;
  const std::size_t stdoutEnd = pipes.add(std::move(out->read), stdoutBuffer);
  const std::size_t stderrEnd = pipes.add(
      std::move(err->read), nullptr,
      [&lines](const char* bytes, std::size_t count) {
        lines.consume({bytes, count});
      },
      [&lines] { lines.finish(); });
  handle->whenExited(pipes.waker());

  bool stopNow = false;
  bool killNow = false;
  {
    std::lock_guard lock(mu_);
    children_[job.marker] = handle;
    stopNow = cancelled_.contains(job.marker);
    killNow = stopping_;
  }
  if (stopNow) handle->signal(SIGTERM);
  if (killNow) handle->signal(SIGKILL);

  pumpUntilExit(*handle, pipes, sys_.clock);
  {
    std::lock_guard lock(mu_);
    children_.erase(job.marker);
    cancelled_.erase(job.marker);
  }
  const int status = handle->exitStatus();
  const bool exited = handle->terminationReason() == ChildProcessHandle::TerminationReason::exit;
  handle->release(/*killIfRunning=*/false);

  settle(pipes, stdoutEnd, sys_.clock);
  settle(pipes, stderrEnd, sys_.clock);
  const auto output = json::repairedUtf8(stdoutBuffer->data());
  // A script ended by a signal has failed whatever it printed.
  const auto outcome =
      ImportResultLine::outcome(exited ? std::optional(status) : std::optional(-1), output);
  log.write("finished: " + std::string(outcome.status()) + " (exit " + std::to_string(status) +
            ")");
  removeManifest(sys_.fs, *manifestPath);
  done(outcome);
}

void ImportProcessRunner::cancel(const ImportJob& job) {
  std::shared_ptr<ChildProcessHandle> child;
  {
    std::lock_guard lock(mu_);
    cancelled_.insert(job.marker);
    const auto found = children_.find(job.marker);
    if (found != children_.end()) child = found->second;
  }
  if (child) child->signal(SIGTERM);
}

void ImportProcessRunner::recordFailure(const ImportJob& job, std::function<void()> done) {
  threads_->start([this, job, done = std::move(done)] {
    recordFailureBlocking(job);
    done();
  });
}

void ImportProcessRunner::recordFailureBlocking(const ImportJob& job) {
  const std::string engine = env_.engineBin();
  if (!isExecutableFile(sys_.fs, engine)) return;
  auto out = platform::Pipe::create();
  if (!out) return;
  const bool audio = job.kind == ImportFileKind::audio;
  auto child = ChildProcessHandle::spawn(
      engine,
      {"usage-line", "-", audio ? job.path : "-", std::to_string(job.requestedAt), "failed",
       "skipped", "--no-transcript", "--marker", job.marker, "--source",
       std::string(job.sourceWord())},
      childEnvironment(), ChildProcessHandle::Stdio::nullDevice(),
      ChildProcessHandle::Stdio::pipe(*out), ChildProcessHandle::Stdio::nullDevice());
  if (!child) return;
  auto buffer = std::make_shared<platform::CappedBuffer>(kLedgerLineCap, /*keepTail=*/false);
  auto drain = BoundedPipeDrain::start(std::move(out->read), buffer);
  auto handle = *child;
  bool killNow = false;
  {
    std::lock_guard lock(mu_);
    ledgerChildren_.insert(handle);
    killNow = stopping_;
  }
  if (killNow) handle->signal(SIGKILL);
  // An engine that has not answered within the limit is killed: its line
  // would come after every wait for it, and its thread must end.
  bool exited = handle->exitLatch().waitUncancellable(sys_.clock, ledgerLineLimit_);
  if (!exited) {
    using Kill = ChildProcessHandle::SignalOutcome::Kind;
    const auto kill = handle->signal(SIGKILL).kind;
    if (kill == Kill::sent || kill == Kill::exitedBeforeKill || kill == Kill::alreadyExited) {
      handle->exitLatch().wait();
      exited = true;
    }
  }
  {
    std::lock_guard lock(mu_);
    ledgerChildren_.erase(handle);
  }
  const bool succeeded =
      exited && handle->terminationReason() == ChildProcessHandle::TerminationReason::exit &&
      handle->exitStatus() == 0;
  // An engine the kill could not reach is left to its exit watcher.
  handle->release(/*killIfRunning=*/true);
  if (!succeeded) {
    drain->requestStop();
    return;
  }
  settle(*drain, sys_.clock);
  const auto bytes = buffer->data();
  if (buffer->didOverflow() || !json::isValidUtf8(bytes)) return;
  if (const auto line = failureLedgerLine(bytes, job)) {
    UsageLedgerAppend::append(sys_.fs, *line, env_.stateDir);
  }
}

}  // namespace klovi::app
