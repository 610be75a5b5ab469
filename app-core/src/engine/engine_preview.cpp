// The template summary preview: a bounded run of the engine's summarizer
// on staged inputs.
#include <cmath>
#include <csignal>
#include <thread>

#include "engine/engine_child.h"
#include "env/bounded_line_drain.h"
#include "klovi/app/engine/engine_client.h"
#include "klovi/delivery/core/schema_codec.h"
#include "klovi/platform/bounded_pipe_drain.h"
#include "klovi/platform/capped_buffer.h"
#include "klovi/platform/child_process_handle.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

using platform::ChildProcessHandle;
using Clock = std::chrono::steady_clock;

// The monotonic time of the last output byte of either stream.
class ActivityClock {
 public:
  explicit ActivityClock(Clock::time_point now) : last_(now) {}
  void touch(Clock::time_point now) {
    std::lock_guard lock(mu_);
    last_ = now;
  }
  Clock::time_point last() {
    std::lock_guard lock(mu_);
    return last_;
  }

 private:
  std::mutex mu_;
  Clock::time_point last_;
};

// Why the watchdog stopped the run (the first reason only), and whether a
// terminate signal reached the engine.
struct StopReason {
  std::mutex mu;
  std::optional<PreviewTimeout> stored;
  bool delivered = false;
};

PreviewError setupFailed(std::string message) {
  return PreviewError{PreviewError::Kind::setupFailed, std::move(message)};
}
PreviewError simple(PreviewError::Kind kind) { return PreviewError{kind, {}}; }

// Removes the run folder and the files in it; errors are ignored.
void removeRunFolder(platform::FileSystem& fs, const std::string& dir) {
  if (auto entries = fs.listDirectory(dir)) {
    for (const platform::DirEntry& entry : *entries) {
      (void)fs.unlink(platform::joinPath(dir, entry.name));
    }
  }
  (void)fs.removeDirectory(dir);
}

// SIGTERM to the engine in the slot and, once it was delivered, SIGKILL
// after the grace to whatever is still in the slot.
void terminate(const std::shared_ptr<ChildProcessHandle::Slot>& slot,
               const std::shared_ptr<StopReason>& reason, platform::Clock& clock, double grace) {
  auto child = slot->get();
  if (!child) return;
  if (child->signal(SIGTERM).kind != ChildProcessHandle::SignalOutcome::Kind::sent) return;
  {
    std::lock_guard lock(reason->mu);
    reason->delivered = true;
  }
  std::thread([slot, &clock, grace] {
    clock.sleepFor(platform::timeoutBudget(grace));
    if (auto stillThere = slot->get()) stillThere->signal(SIGKILL);
  }).detach();
}

// Writes the transcript and the template's line into the run folder, each
// readable by the owner only.
[[nodiscard]] std::expected<void, PreviewError> stageInputs(
    platform::FileSystem& fs, const std::string& transcriptPath, const std::string& templatePath,
    const std::string& transcript, const templates::NoteTemplate& noteTemplate) {
  auto failed = [](const std::string& why) {
    return std::unexpected(setupFailed("Couldn't stage the preview inputs (" + why + ")."));
  };
  const platform::AtomicWriteOptions privateFile{.mode = 0600, .syncDirectory = true};
  if (auto w = platform::writeFileAtomically(fs, transcriptPath, transcript, privateFile); !w) {
    return failed(w.error().message());
  }
  if (auto m = fs.setMode(transcriptPath, 0600); !m) return failed(m.error().message());
  auto encoded = delivery::SchemaCodec::encodeLine(noteTemplate);
  if (!encoded) return failed("the template could not be encoded");
  if (auto w = platform::writeFileAtomically(fs, templatePath, *encoded, privateFile); !w) {
    return failed(w.error().message());
  }
  if (auto m = fs.setMode(templatePath, 0600); !m) return failed(m.error().message());
  return {};
}

// Polls until the engine exits or the watchdog is stopped; on the ceiling
// or an inactivity stretch it records why (the first reason only) and
// stops the engine.
std::jthread startWatchdog(const PreviewLimits& limits, platform::Clock& clock,
                           std::shared_ptr<ChildProcessHandle::Slot> slot,
                           std::shared_ptr<platform::ExitLatch> latch,
                           std::shared_ptr<StopReason> reason,
                           std::shared_ptr<ActivityClock> activity) {
  const double poll = EngineClient::watchdogPollInterval(limits);
  return std::jthread([&limits, &clock, poll, slot = std::move(slot), latch = std::move(latch),
                       reason = std::move(reason),
                       activity = std::move(activity)](std::stop_token cancelled) {
    const double grace = limits.terminationGrace;
    const auto start = clock.monotonicNow();
    const auto inactivityLimit = platform::timeoutBudget(limits.inactivityTimeout);
    const auto ceilingLimit = platform::timeoutBudget(limits.absoluteCeiling);
    while (!latch->fired()) {
      clock.sleepFor(platform::timeoutBudget(poll));
      if (latch->fired() || cancelled.stop_requested()) return;
      std::optional<PreviewTimeout> why;
      const auto now = clock.monotonicNow();
      if (ceilingLimit.count() == 0 || now - start >= ceilingLimit) {
        why = PreviewTimeout::ceiling;
      } else if (inactivityLimit.count() == 0 || now - activity->last() >= inactivityLimit) {
        why = PreviewTimeout::inactivity;
      }
      if (!why) continue;
      {
        std::lock_guard lock(reason->mu);
        if (!reason->stored) reason->stored = why;
      }
      terminate(slot, reason, clock, grace);
      return;
    }
  });
}

// Waits for the engine past its ceiling and graces (killing it once that
// runs out), then for the watchdog and each stream's drain.
void awaitEnd(ChildProcessHandle& child, platform::ExitLatch& latch, std::jthread& watchdog,
              std::initializer_list<platform::BoundedPipeDrain*> drains,
              const PreviewLimits& limits, platform::Clock& clock) {
  const double grace = limits.terminationGrace;
  if (!latch.waitUncancellable(clock, limits.absoluteCeiling + 4 * grace + 1)) {
    child.signal(SIGKILL);
    (void)latch.waitUncancellable(clock, std::max(1.0, grace));
  }
  watchdog.request_stop();
  watchdog.join();
  for (platform::BoundedPipeDrain* drain : drains) {
    if (!drain->finished().waitUncancellable(clock, grace)) {
      drain->requestStop();
      (void)drain->finished().waitUncancellable(clock, 0.25);
    }
  }
}

// The answer of a reaped engine: the first of cancelled, timed out, failed,
// cut-off, oversized or empty output that applies, else the trimmed summary.
[[nodiscard]] std::expected<std::string, PreviewError> reapedOutcome(
    int status, bool cancelled, StopReason& reason, internal::BoundedLineDrain& lines,
    platform::BoundedPipeDrain& outputDrain, platform::CappedBuffer& output) {
  using Kind = PreviewError::Kind;
  if (cancelled) return std::unexpected(simple(Kind::cancelled));
  {
    std::lock_guard lock(reason.mu);
    if (reason.delivered && reason.stored) {
      return std::unexpected(PreviewError{Kind::timedOut, {}, *reason.stored});
    }
  }
  if (status != 0) {
    return std::unexpected(PreviewError{Kind::engineFailed, lines.failureMessage(),
                                        PreviewTimeout::inactivity, status});
  }
  if (!outputDrain.sawEOF()) return std::unexpected(simple(Kind::outputIncomplete));
  if (output.didOverflow()) return std::unexpected(simple(Kind::outputTooLarge));
  std::string summary(
      platform::unicode::trimWhiteSpace(platform::unicode::repairedUtf8(output.data())));
  if (summary.empty()) return std::unexpected(simple(Kind::emptyOutput));
  return summary;
}

}  // namespace

PreviewLimits::PreviewLimits(double inactivityTimeout, double absoluteCeiling,
                             double terminationGrace, long maxLineBytes, long maxStderrBytes,
                             long maxStdoutBytes, long maxProgressLines)
    : inactivityTimeout(sanitisedInterval(inactivityTimeout)),
      absoluteCeiling(sanitisedInterval(absoluteCeiling)),
      terminationGrace(sanitisedInterval(terminationGrace)),
      maxLineBytes(maxLineBytes),
      maxStderrBytes(maxStderrBytes),
      maxProgressLines(maxProgressLines),
      maxStdoutBytes(maxStdoutBytes) {}

double PreviewLimits::sanitisedInterval(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return 0;
  return std::min(seconds, 86400.0);
}

std::string rawValue(PreviewTimeout timeout) {
  return timeout == PreviewTimeout::inactivity ? "inactivity" : "ceiling";
}

const std::set<std::string>& EngineClient::previewStrippedEnvKeys() {
  static const std::set<std::string> keys = {"KLOVI_AUDIO_FILE", "KLOVI_TARGET_FILE",
                                             "KLOVI_MARKER"};
  return keys;
}

EngineEnv EngineClient::previewChildEnvironment(const EngineEnv& inherited,
                                                const EngineEnv& overlay) {
  EngineEnv env = inherited;
  for (const std::string& key : previewStrippedEnvKeys()) env.erase(key);
  for (const auto& [key, value] : overlay) {
    if (!previewStrippedEnvKeys().contains(key)) env[key] = value;
  }
  return env;
}

double EngineClient::watchdogPollInterval(const PreviewLimits& limits) {
  const double inactivity = limits.inactivityTimeout;
  const double ceiling = limits.absoluteCeiling;
  if (!(inactivity > 0) || !(ceiling > 0)) return 0.01;
  return std::clamp(std::min(inactivity, ceiling) / 4, 0.01, 0.25);
}

std::expected<std::string, PreviewError> EngineClient::previewSummary(
    const templates::NoteTemplate& noteTemplate, const std::string& transcript,
    const EngineEnv& env, const PreviewLimits& limits,
    std::function<void(const std::string&)> onProgress, std::stop_token stop) {
  using Kind = PreviewError::Kind;
  if (engineBin_.empty()) return std::unexpected(setupFailed("No engine binary is configured."));
  platform::FileSystem& fs = seams_.fs;
  platform::Clock& clock = seams_.clock;
  const std::string tmp = seams_.system.get("TMPDIR").value_or("");
  const std::string dir = platform::joinPath(tmp.empty() ? "/tmp" : tmp,
                                             "klovi-template-preview-" + seams_.random.uuid());
  if (auto made = fs.createDirectory(dir, 0700); !made) {
    return std::unexpected(setupFailed("Couldn't prepare a temporary folder for the preview (" +
                                       made.error().message() + ")."));
  }
  bool keepFolder = false;
  struct Cleanup {
    platform::FileSystem& fs;
    const std::string& dir;
    bool& keep;
    ~Cleanup() {
      if (!keep) removeRunFolder(fs, dir);
    }
  } cleanup{fs, dir, keepFolder};

  const std::string transcriptPath = platform::joinPath(dir, kPreviewTranscriptFilename);
  const std::string templatePath = platform::joinPath(dir, kPreviewTemplateFilename);
  if (auto staged = stageInputs(fs, transcriptPath, templatePath, transcript, noteTemplate);
      !staged) {
    return std::unexpected(std::move(staged).error());
  }

  EngineEnv childEnv = previewChildEnvironment(seams_.system.variables(), env);
  auto out = platform::Pipe::create();
  auto err = platform::Pipe::create();
  if (!out || !err) {
    return std::unexpected(setupFailed("Couldn't start the Klovi engine (" +
                                       (out ? err.error() : out.error()).message() + ")."));
  }
  auto slot = std::make_shared<ChildProcessHandle::Slot>();
  auto latch = std::make_shared<platform::ExitLatch>();
  auto reason = std::make_shared<StopReason>();
  auto activity = std::make_shared<ActivityClock>(clock.monotonicNow());
  const double grace = limits.terminationGrace;

  std::stop_callback onCancel(stop, [&] { terminate(slot, reason, clock, grace); });
  if (stop.stop_requested()) return std::unexpected(simple(Kind::cancelled));
  auto spawned = ChildProcessHandle::spawn(
      engineBin_, {"summarize", transcriptPath, "--template-file", templatePath}, childEnv,
      ChildProcessHandle::Stdio::nullDevice(), ChildProcessHandle::Stdio::pipe(*out),
      ChildProcessHandle::Stdio::pipe(*err), latch);
  if (!spawned) {
    return std::unexpected(
        setupFailed("Couldn't start the Klovi engine (" + spawned.error().message() + ")."));
  }
  std::shared_ptr<ChildProcessHandle> child = std::move(*spawned);
  slot->set(child);
  if (stop.stop_requested()) terminate(slot, reason, clock, grace);

  auto lines = std::make_shared<internal::BoundedLineDrain>(
      static_cast<std::size_t>(std::max(1L, limits.maxLineBytes)),
      static_cast<std::size_t>(std::max(1L, limits.maxStderrBytes)),
      static_cast<std::size_t>(std::max(0L, limits.maxProgressLines)), std::move(onProgress));
  auto progressDrain = platform::BoundedPipeDrain::start(
      std::move(err->read), nullptr,
      [lines, activity, &clock](const char* bytes, std::size_t count) {
        activity->touch(clock.monotonicNow());
        lines->consume(bytes, count);
      },
      [lines] { lines->finish(); });
  auto output =
      std::make_shared<platform::CappedBuffer>(std::max(0L, limits.maxStdoutBytes), false);
  auto outputDrain = platform::BoundedPipeDrain::start(
      std::move(out->read), output,
      [activity, &clock](const char*, std::size_t) { activity->touch(clock.monotonicNow()); });

  std::jthread watchdog = startWatchdog(limits, clock, slot, latch, reason, activity);
  awaitEnd(*child, *latch, watchdog, {progressDrain.get(), outputDrain.get()}, limits, clock);

  if (!latch->fired()) {
    // The engine may still read the staged inputs: the folder goes once it
    // has exited.
    keepFolder = true;
    std::thread([latch, &fs, dir, slot] {
      latch->wait();
      removeRunFolder(fs, dir);
      slot->clear();
    }).detach();
    return std::unexpected(simple(Kind::notReaped));
  }
  slot->clear();
  const int status = child->exitStatus();
  child->release(true);
  return reapedOutcome(status, stop.stop_requested(), *reason, *lines, *outputDrain, *output);
}

}  // namespace klovi::app
