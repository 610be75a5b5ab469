// app::TemplatePreviewModel: lets the user try a template while editing it.
// It runs one summary of the template library's staged sample transcript
// through klovi-engine (`summarize --template-file`) with the draft as the
// template, shows the engine's progress (its newest line, taken to the
// main thread at most about ten times a second), then the summary or a
// failure.
//
// It starts nothing while the recording pipeline is processing a
// recording, while another preview runs, or, once a preview's engine could
// not be stopped and reaped, for as long as the model lives. The editor
// calls startWatching() when it shows, teardown() when it goes and
// invalidate() whenever the draft changes; the application stops a
// running preview through cancel().
//
// Threading: main thread only. A run blocks a thread of its own, which
// hands its progress through a ProgressCoalescer and its outcome back to
// the event loop; neither reaches a model that is gone. Destroying the
// model stops a running preview and waits for its thread.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "klovi/app/engine/engine_preview.h"
#include "klovi/app/engine/engine_seams.h"
#include "klovi/app/env/app_environment.h"
#include "klovi/app/templates/template_draft.h"
#include "klovi/platform/file_system.h"
#include "klovi/templates/note_template.h"

namespace klovi::app {

class ProgressCoalescer;

class TemplatePreviewModel : public QObject {
  Q_OBJECT

 public:
  struct State {
    enum class Kind { idle, running, ready, failed, cancelled };
    Kind kind = Kind::idle;
    // running: the progress line shown; ready: the summary (Markdown);
    // failed: the user's sentence.
    std::string text;

    static State idle() { return {}; }
    static State running(std::string text) { return {Kind::running, std::move(text)}; }
    static State ready(std::string text) { return {Kind::ready, std::move(text)}; }
    static State failed(std::string text) { return {Kind::failed, std::move(text)}; }
    static State cancelled() { return {Kind::cancelled, {}}; }
    friend bool operator==(const State&, const State&) = default;
  };

  struct Availability {
    enum class Kind { available, pipelineBusy, previewRunning, orphanedEngine };
    Kind kind = Kind::available;
    std::string phase;  // pipelineBusy: the pipeline's phase

    static constexpr std::string_view kPipelineBusyMessage =
        "A recording is being processed. You can preview once it finishes.";
    bool isAvailable() const { return kind == Kind::available; }
    // Why a preview cannot start; none when it can.
    std::optional<std::string> explanation() const;
    friend bool operator==(const Availability&, const Availability&) = default;
  };

  // One preview run, blocking: the summary, or why there is none; a
  // request on `stop` ends it with PreviewError cancelled. `onProgress`
  // may be called on any thread.
  using Runner = std::function<std::expected<std::string, PreviewError>(
      const templates::NoteTemplate& noteTemplate, const std::string& transcript,
      const EngineEnv& env, const PreviewLimits& limits,
      std::function<void(const std::string&)> onProgress, std::stop_token stop)>;

  // How long after the first line of a burst the newest line is taken to
  // the main thread: progress is shown at most about ten times a second.
  static constexpr std::chrono::milliseconds kHandOverDelay{100};

  // Inactivity 900 s, ceiling 3600 s, grace 2 s, lines of 8192 bytes,
  // 262,144 bytes of progress, 1,048,576 bytes of summary, 2000 lines.
  static PreviewLimits defaultLimits();

  // `runner` defaults to EngineClient::previewSummary over `engineBin` and
  // `seams`. Requires: `seams` outlive the model.
  TemplatePreviewModel(std::string engineBin, std::string stateDir, PreviewLimits limits,
                       EngineSeams seams, Runner runner = {}, QObject* parent = nullptr);
  // The bundle's engine, the environment's state folder, the default limits.
  TemplatePreviewModel(const AppEnvironment& env, EngineSeams seams, QObject* parent = nullptr);
  ~TemplatePreviewModel() override;

  const State& state() const { return state_; }
  // The draft's field problems that stopped the last run.
  const TemplateFieldProblems& problems() const { return problems_; }
  // The pipeline's phase at the last look; none while no recording is
  // being processed.
  const std::optional<std::string>& pipelinePhase() const { return pipelinePhase_; }
  const PreviewLimits& limits() const { return limits_; }
  Availability availability() const;
  bool isRunning() const { return task_ != nullptr; }

  // Looks at <stateDir>/pipeline-status now.
  void refreshAvailability();
  // Looks now and then every second until stopWatching(); a second call
  // changes nothing.
  void startWatching();
  void stopWatching();

  // Previews `draft` with `env` (the provider settings) for the engine.
  // Nothing while a preview runs. Refused with a failed state while the
  // pipeline is busy or an engine was orphaned; a draft with problems
  // publishes them and stays idle, starting nothing. The outcome arrives in
  // state().
  void run(const TemplateDraft& draft, const EngineEnv& env);
  // Stops a running preview; it ends cancelled.
  void cancel();
  // Back to idle unless a preview runs.
  void reset();
  // The draft changed: a running preview is stopped and its summary
  // dropped (a failure still shows); otherwise back to idle.
  void invalidate();
  // Stops watching and a running preview.
  void teardown();

  // The draft's own id unless it is absent, empty or built-in; else "preview".
  static std::string previewTemplateId(const TemplateDraft& draft);
  // The user's sentence for a preview failure.
  static std::string message(const PreviewError& error);
  static constexpr std::string_view kNotReapedMessage =
      "Klovi couldn't stop the preview's engine process. Summaries may be held up until it "
      "exits. Quitting and reopening Klovi won't help, because the process is outside the app.";

 signals:
  void stateChanged();
  void problemsChanged();
  void pipelinePhaseChanged();

 private:
  // What the run's thread and its hand-overs share with the model; only
  // the main thread reads or clears `model`.
  struct Link {
    TemplatePreviewModel* model = nullptr;
  };
  struct Task {
    std::jthread thread;
  };

  void setState(State state);
  void setProblems(TemplateFieldProblems problems);
  void note(const std::string& line, std::uint64_t generation);
  void finish(State outcome);

  std::string engineBin_;
  std::string stateDir_;
  PreviewLimits limits_;
  EngineSeams seams_;
  Runner runner_;
  State state_;
  TemplateFieldProblems problems_;
  std::optional<std::string> pipelinePhase_;
  std::unique_ptr<Task> task_;
  std::unique_ptr<QTimer> timer_;
  bool invalidatedInFlight_ = false;
  bool orphanedEngine_ = false;
  std::uint64_t runGeneration_ = 0;
  std::shared_ptr<Link> link_;
};

}  // namespace klovi::app
