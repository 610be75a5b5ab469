// app::EngineClient: the application's way of running klovi-engine for a
// single job: one child per call, started by the one spawner, its pipes read
// by bounded drains, watched against a deadline and killed with SIGKILL when
// it overstays. Every call that takes a std::stop_token blocks its calling
// thread and is cancelled through that token.
//
// Time-out rule: a time-out counts only when positive and finite, at most
// 86,400 s; zero, negative, infinite or NaN count as 0. Deadlines are on the
// monotonic clock of the seams; waits poll every 50 ms.
//
// Engine environment rule: a child gets the application's environment as
// the seams' Environment has it at the call, with the caller's `env` entries
// set over it.
//
// Threading: calls may run concurrently on one instance, except runWarmup,
// which one caller runs at a time (it records its diagnostics on the client).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

#include "klovi/app/engine/engine_call_error.h"
#include "klovi/app/engine/engine_model_phase.h"
#include "klovi/app/engine/engine_preview.h"
#include "klovi/app/engine/engine_seams.h"
#include "klovi/app/engine/progress_update.h"
#include "klovi/app/engine/provider_results.h"
#include "klovi/templates/note_template.h"

namespace klovi::app {

class EngineClient {
 public:
  static constexpr double kSweepKillGraceSeconds = 5;
  static constexpr std::size_t kMaxCleanupInputBytes = 65536;

  // `engineBin`: the klovi-engine program; empty when the build has none.
  EngineClient(std::string engineBin, EngineSeams seams);

  const std::string& engineBin() const { return engineBin_; }

  // Tests a provider's settings: `check-provider <provider>` with `env` (the
  // settings being edited) over the application's environment; watchdog 135 s
  // for exactly "ollama", else 30 s. Result: the engine's answer line parsed;
  // when the watchdog had to kill the engine, a failure of class `other` with
  // checkTimeoutMessage. Errors: cancelled (the engine is killed first),
  // spawnFailed. The engine's exit status is not examined.
  [[nodiscard]] std::expected<ProviderCheckResult, EngineCallError> checkProvider(
      const std::string& provider, const EngineEnv& env, std::stop_token stop);
  [[nodiscard]] std::expected<ProviderCheckResult, EngineCallError> checkProvider(
      const std::string& provider, const EngineEnv& env, double watchdogSeconds,
      std::stop_token stop);

  // The provider's models through `list-models <provider>`; watchdog 60 s. On
  // a watchdog kill: "Listing models timed out after N seconds". Errors as
  // checkProvider.
  [[nodiscard]] std::expected<ProviderModelsResult, EngineCallError> listModels(
      const std::string& provider, const EngineEnv& env, std::stop_token stop);
  [[nodiscard]] std::expected<ProviderModelsResult, EngineCallError> listModels(
      const std::string& provider, const EngineEnv& env, double watchdogSeconds,
      std::stop_token stop);

  // "Klovi stopped waiting for Ollama after N seconds. If the model was still
  // loading, try Test again." for exactly "ollama", else "Provider check
  // timed out after N seconds"; N is `seconds` truncated toward zero.
  static std::string checkTimeoutMessage(const std::string& provider, double seconds);

  // Runs `sweep-model-staging` with the application's environment unchanged
  // and every standard stream on /dev/null: true when it exited with status
  // 0 within `timeout`. False, starting nothing, for an empty engine path or
  // a time-out that is not positive and finite; false when the spawn fails,
  // the engine fails, overstays (it is killed, then waited for at most
  // kSweepKillGraceSeconds) or `stop` is requested.
  bool sweepModelDownloadStaging(double timeout, std::stop_token stop);

  // Receives a model phase; called on a background thread, never under a
  // lock.
  using PhaseCallback = std::function<void(EngineModelPhase)>;
  // Receives the facts of a wait for the speech model, just before the
  // waitingForDownload phase they go with; same threads as PhaseCallback.
  using WaitCallback = std::function<void(const library::SpeechModelWait&)>;

  // Runs `transcribe <input> <output>` and waits for it at most `timeout`
  // (time-out rule); `env` over the application's environment. Phases read
  // from the engine's standard error go to `onPhase` as they happen, the
  // facts of each wait for the speech model to `onWait` first. ok: the
  // engine exited with status 0 (the caller reads `output`). failed, with:
  // "the Klovi engine isn't available in this build" (empty path) or
  // "invalid transcription timeout", starting nothing; "couldn't start the
  // Klovi engine: ..."; "transcription was cancelled" or "transcription
  // didn't finish within Ns" (the engine is killed); else failureReason.
  // Cancellation is seen within 50 ms, plus at most 3 s of grace waits.
  EngineTranscribeOutcome transcribeAudio(const std::string& input, const std::string& output,
                                          double timeout, const EngineEnv& env,
                                          PhaseCallback onPhase, std::stop_token stop,
                                          WaitCallback onWait = nullptr);

  // The user-facing reason of a failed run: the last line of `stderrBytes`
  // that is not a phase, progress or lock-wait line, trimmed and cut to 300
  // characters; else "the Klovi engine exited with status N".
  static std::string failureReason(int status, std::string_view stderrBytes);

  // Tidies dictated text through `cleanup -` (the text on the engine's
  // input, `env` over the application's environment): the engine's output,
  // trimmed. None, starting nothing, for an empty engine path, a text over
  // kMaxCleanupInputBytes of UTF-8 or a time-out that is not positive and
  // finite. None when the spawn fails, the engine overstays `timeout` or
  // `stop` is requested (it is killed), exits non-zero, leaves its output
  // unfinished 2 s after exiting, prints over 262,144 bytes or nothing but
  // white space. Never reports why. Blocks; cancellation is seen within
  // 50 ms plus at most about 4 s of grace waits.
  std::optional<std::string> cleanupText(const std::string& text, double timeout,
                                         const EngineEnv& env, std::stop_token stop);

  // Prepares the speech model ahead of time: `--warmup --json-progress` with
  // `env` over the application's environment. Each readable progress line
  // goes to `onEvent` on the calling thread, in order. Success: the engine
  // exited 0 after a final "ready". Errors: cancelled (the engine gets
  // SIGTERM, then SIGKILL 2 s later; the call returns once it has exited);
  // spawnFailed; protocol engineError (a non-zero status: the last "error"
  // event, else an "unknown" one naming the status) or noTerminalEvent
  // (status 0 without "ready" as the last final event). An engine that keeps
  // running, or keeps its output open through a grandchild, 2 s after
  // closing its output or exiting is killed or left behind. Records
  // diagnosticStderr and undecodableLines. One warm-up per client at a time.
  [[nodiscard]] std::expected<void, EngineCallError> runWarmup(
      const EngineEnv& env, const std::function<void(const ProgressUpdate&)>& onEvent,
      std::stop_token stop);

  // The first 65,536 bytes of the last warm-up's standard error, repaired as
  // UTF-8; none before the first warm-up that read the engine's output.
  std::optional<std::string> diagnosticStderr();
  // How many output lines of the last warm-up were not progress lines.
  long undecodableLines();

  static constexpr std::string_view kPreviewTranscriptFilename = "staged-transcript.md";
  static constexpr std::string_view kPreviewTemplateFilename = "template.json";

  // Runs the summarizer on `transcript` with `noteTemplate` to show what the
  // template produces: both staged (0600) in a new 0700 folder
  // "klovi-template-preview-<UUID>" of the user's temporary folder, then
  // `summarize <transcript> --template-file <template>` with
  // previewChildEnvironment of the application's environment and `env`.
  // Each progress line that fits the caps goes to `onProgress` (any
  // thread). A watchdog stops an engine silent for inactivityTimeout or
  // running past absoluteCeiling: SIGTERM, SIGKILL after the grace. Result:
  // the printed summary, trimmed. Errors: PreviewError (cancelled once the
  // engine has exited). The run folder is removed when the run ends, or,
  // after notReaped, once the engine finally exits. Blocks.
  [[nodiscard]] std::expected<std::string, PreviewError> previewSummary(
      const templates::NoteTemplate& noteTemplate, const std::string& transcript,
      const EngineEnv& env, const PreviewLimits& limits,
      std::function<void(const std::string&)> onProgress, std::stop_token stop);

  // KLOVI_AUDIO_FILE, KLOVI_TARGET_FILE, KLOVI_MARKER: the recording and note
  // a summary works for, which a preview's engine never receives.
  static const std::set<std::string>& previewStrippedEnvKeys();
  // `inherited` without those keys, with `overlay`'s other entries set over.
  static EngineEnv previewChildEnvironment(const EngineEnv& inherited, const EngineEnv& overlay);
  // A quarter of the smaller of the inactivity limit and the ceiling, within
  // 0.01..0.25 s; 0.01 s when either is 0.
  static double watchdogPollInterval(const PreviewLimits& limits);

  // `seconds` as nanoseconds under the time-out rule.
  static std::uint64_t nanoseconds(double seconds);

 private:
  template <typename Result, typename Parse>
  [[nodiscard]] std::expected<Result, EngineCallError> runOneLineJSONVerb(
      const std::vector<std::string>& arguments, const EngineEnv& env, double watchdogSeconds,
      Result timedOut, Parse parse, std::stop_token stop);

  const std::string engineBin_;
  EngineSeams seams_;
  std::mutex diagnosticsMu_;  // guards the two fields below
  std::optional<std::string> diagnosticStderr_;
  long undecodableLines_ = 0;
};

}  // namespace klovi::app
