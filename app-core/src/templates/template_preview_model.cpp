/*
 * Runs one template preview at a time on a worker thread and reports its state through signals.
 * run() looks for blockers and draft problems, then starts the thread, which sends progress to
 * note() and its result to finish(), both on the main thread. The thread reaches the model only
 * through link_, whose pointer the destructor clears. runGeneration_ and invalidatedInFlight_ keep
 * outdated progress from changing the state. Between startWatching() and stopWatching() a timer
 * also rereads the pipeline's status.
 */
#include "klovi/app/templates/template_preview_model.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <chrono>

#include "env/main_thread.h"
#include "klovi/app/engine/engine_client.h"
#include "klovi/app/recording/status_readers.h"
#include "klovi/app/templates/progress_coalescer.h"
#include "klovi/app/templates/template_preview_progress.h"
#include "klovi/platform/unicode.h"
#include "klovi/templates/template_fixture.h"
#include "klovi/templates/template_limits.h"

namespace klovi::app {
namespace {

using Kind = PreviewError::Kind;

// Runs `fn` on the main thread, after what the event loop already holds.
template <typename Fn>
void onMainThread(Fn fn) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

// Runs `fn` on the main thread once kHandOverDelay has passed.
template <typename Fn>
void onMainThreadSoon(Fn fn) {
  // The timer is created inside a main-thread call because it needs an event loop to fire, and the
  // preview's worker, a plain std::jthread, runs none.
  onMainThread([fn = std::move(fn)]() mutable {
    QTimer::singleShot(TemplatePreviewModel::kHandOverDelay, QCoreApplication::instance(),
                       std::move(fn));
  });
}

}  // namespace

std::optional<std::string> TemplatePreviewModel::Availability::explanation() const {
  switch (kind) {
    case Kind::available:
      return std::nullopt;
    case Kind::pipelineBusy:
      return std::string(kPipelineBusyMessage);
    case Kind::previewRunning:
      return "A preview is already running.";
    case Kind::orphanedEngine:
      return "A previous preview's engine wouldn't stop, and may still be using the on-device "
             "model. Previews are paused so Klovi doesn't start another one. Summaries may be "
             "slow until that process exits.";
  }
  return std::nullopt;
}

PreviewLimits TemplatePreviewModel::defaultLimits() {
  return PreviewLimits(900, 3600, 2, 8192, 262144, 1048576, 2000);
}

TemplatePreviewModel::TemplatePreviewModel(std::string engineBin, std::string stateDir,
                                           PreviewLimits limits, EngineSeams seams, Runner runner,
                                           QObject* parent)
    : QObject(parent),
      engineBin_(std::move(engineBin)),
      stateDir_(std::move(stateDir)),
      limits_(limits),
      seams_(std::move(seams)),
      runner_(std::move(runner)),
      link_(std::make_shared<Link>(Link{this})) {
  // An empty runner means the real engine, with a new EngineClient for each run. The lambda copies
  // the path and the seams instead of capturing `this`, as it is called on the worker thread.
  if (!runner_) {
    runner_ = [engineBin = engineBin_, seams = seams_](
                  const templates::NoteTemplate& noteTemplate, const std::string& transcript,
                  const EngineEnv& env, const PreviewLimits& limits,
                  std::function<void(const std::string&)> onProgress, std::stop_token stop) {
      EngineClient client(engineBin, seams);
      return client.previewSummary(noteTemplate, transcript, env, limits, std::move(onProgress),
                                   stop);
    };
  }
}

TemplatePreviewModel::TemplatePreviewModel(const AppEnvironment& env, EngineSeams seams,
                                           QObject* parent)
    : TemplatePreviewModel(env.engineBin(), env.stateDir, defaultLimits(), std::move(seams), {},
                           parent) {}

TemplatePreviewModel::~TemplatePreviewModel() {
  // Hand-overs still queued find no model; the run's thread is stopped and
  // joined when the task goes.
  link_->model = nullptr;
  // Joining waits for the runner to return, so destroying the model takes as long as the runner
  // needs to react to the stop.
  if (task_) task_->thread.request_stop();
}

// The order decides what is shown when several apply: an engine that wouldn't stop comes before a
// busy pipeline, and that before a running preview.
TemplatePreviewModel::Availability TemplatePreviewModel::availability() const {
  if (orphanedEngine_) return {Availability::Kind::orphanedEngine, {}};
  if (pipelinePhase_) return {Availability::Kind::pipelineBusy, *pipelinePhase_};
  if (task_) return {Availability::Kind::previewRunning, {}};
  return {};
}

// Compares before assigning, so the signal goes out only when the phase changes and not on every
// tick. A status that can't be read counts as no phase, which means not busy.
void TemplatePreviewModel::refreshAvailability() {
  auto status = readPipelineStatus(seams_.fs, stateDir_);
  std::optional<std::string> phase;
  if (status) phase = status->phase;
  if (phase == pipelinePhase_) return;
  pipelinePhase_ = std::move(phase);
  emit pipelinePhaseChanged();
}

void TemplatePreviewModel::startWatching() {
  internal::requireMainThread("TemplatePreviewModel::startWatching");
  if (timer_) return;
  // Read at once, since the first tick is a second away.
  refreshAvailability();
  // A child of nothing but owned here: it dies with the model, so a tick
  // never finds the model gone.
  timer_ = std::make_unique<QTimer>();
  connect(timer_.get(), &QTimer::timeout, this, &TemplatePreviewModel::refreshAvailability);
  timer_->start(std::chrono::seconds(1));
}

void TemplatePreviewModel::stopWatching() { timer_.reset(); }

// An equal state is dropped without a signal, so progress that repeats the same text doesn't reach
// the listeners again.
void TemplatePreviewModel::setState(State state) {
  if (state == state_) return;
  state_ = std::move(state);
  emit stateChanged();
}

void TemplatePreviewModel::setProblems(TemplateFieldProblems problems) {
  if (problems == problems_) return;
  problems_ = std::move(problems);
  emit problemsChanged();
}

// Only a non-empty id without the built-in prefix is used as it is. A new draft, or one that
// carries a built-in id, runs as "preview".
std::string TemplatePreviewModel::previewTemplateId(const TemplateDraft& draft) {
  if (draft.templateId && !draft.templateId->empty() &&
      !draft.templateId->starts_with(templates::TemplateLimits::builtinIdPrefix)) {
    return *draft.templateId;
  }
  return "preview";
}

std::string TemplatePreviewModel::message(const PreviewError& error) {
  switch (error.kind) {
    case Kind::setupFailed:
      return error.message;
    case Kind::timedOut:
      if (error.timeout == PreviewTimeout::inactivity) {
        return "The preview stopped responding and was cancelled. If a model was downloading, "
               "try again. Klovi resumes where it left off.";
      }
      return "The preview ran too long and was cancelled.";
    // The engine's own words win when there are some; otherwise the exit status is shown, so
    // status 3 ends in "(exit 3).".
    case Kind::engineFailed: {
      const std::string_view text = platform::unicode::trimWhiteSpace(error.message);
      if (!text.empty()) return "The Klovi engine couldn't produce a preview: " + std::string(text);
      return "The Klovi engine couldn't produce a preview (exit " + std::to_string(error.status) +
             ").";
    }
    case Kind::emptyOutput:
      return "The provider returned nothing. Check the provider settings above, then try again.";
    case Kind::outputTooLarge:
      return "The provider returned more text than a summary should ever be, so Klovi stopped "
             "reading it.";
    case Kind::outputIncomplete:
      return "The Klovi engine finished but its output never completed, so the preview may have "
             "been cut short. Try again.";
    // Must stay exactly this constant: finish() compares the failure text with it to learn that an
    // engine is still running.
    case Kind::notReaped:
      return std::string(kNotReapedMessage);
    case Kind::cancelled:
      return "The preview was cancelled.";
  }
  return {};
}

void TemplatePreviewModel::run(const TemplateDraft& draft, const EngineEnv& env) {
  internal::requireMainThread("TemplatePreviewModel::run");
  // task_ stays set until finish() has run, so a second call during a preview, even one being
  // cancelled, does nothing.
  if (task_) return;
  setProblems({});
  // Rereads the status now, as the last tick may be a second old or the timer may not be running.
  refreshAvailability();
  if (orphanedEngine_) {
    setState(State::failed(*Availability{Availability::Kind::orphanedEngine, {}}.explanation()));
    return;
  }
  if (pipelinePhase_) {
    setState(State::failed(std::string(Availability::kPipelineBusyMessage)));
    return;
  }
  // Problems in the draft are not a failed run: they go out through problems_, and the state
  // returns to idle so that an earlier result doesn't stay beside them.
  if (auto problems = draft.problems(); !problems.empty()) {
    setProblems(std::move(problems));
    setState(State::idle());
    return;
  }
  const templates::NoteTemplate noteTemplate =
      draft.asTemplate(previewTemplateId(draft), std::nullopt);
  setState(State::running(std::string(TemplatePreviewProgress::kStarting)));
  auto coalescer = std::make_shared<ProgressCoalescer>();
  // Delayed progress can outlive its run. If a line from run 1 arrives during run 2, it still
  // carries 1 and note() drops it.
  const std::uint64_t generation = ++runGeneration_;

  task_ = std::make_unique<Task>();
  // Everything the thread needs is captured by value, so it never touches the model's members,
  // which the main thread may change or destroy meanwhile.
  task_->thread = std::jthread([runner = runner_, noteTemplate, env, limits = limits_, coalescer,
                                link = link_, generation](std::stop_token stop) {
    auto onProgress = [coalescer, link, generation](const std::string& line) {
      if (!coalescer->offer(line)) return;
      // Taken a moment later, so that a burst of lines costs the main
      // thread one state change, not one per line it happens to catch.
      onMainThreadSoon([coalescer, link, generation] {
        auto taken = coalescer->take();
        if (taken && link->model) link->model->note(*taken, generation);
      });
    };
    auto result = runner(noteTemplate, std::string(templates::TemplateFixture::stagedTranscript()),
                         env, limits, std::move(onProgress), stop);
    State outcome;
    if (result) {
      outcome = State::ready(std::move(*result));
    } else if (result.error().kind == Kind::cancelled) {
      outcome = State::cancelled();
    } else {
      outcome = State::failed(message(result.error()));
    }
    // The pointer is tested when the call runs, not when it is queued, because the model may go in
    // between. No generation is needed here: task_ blocks a new run until finish() has been
    // called.
    onMainThread([link, outcome = std::move(outcome)] {
      if (link->model) link->model->finish(outcome);
    });
  });
}

void TemplatePreviewModel::note(const std::string& line, std::uint64_t generation) {
  // After invalidate() the stopping text has to stay, so progress still on its way is ignored.
  if (generation != runGeneration_ || state_.kind != State::Kind::running || invalidatedInFlight_) {
    return;
  }
  if (auto text = TemplatePreviewProgress::describe(line)) setState(State::running(*text));
}

// Clearing task_ joins the thread and comes before any signal, so a listener that reacts to the
// new state by calling run() isn't turned away.
void TemplatePreviewModel::finish(State outcome) {
  // The thread has handed over its outcome and is ending.
  task_.reset();
  if (invalidatedInFlight_) {
    invalidatedInFlight_ = false;
    // The draft changed during the run, so a finished or cancelled preview of the old one is
    // dropped. A failure is still shown, and it has to reach the check below that notices an
    // engine left running.
    if (outcome.kind != State::Kind::failed) {
      setState(State::idle());
      setProblems({});
      return;
    }
  }
  // The outcome carries only text, so this case is recognised by its message. Once the flag is
  // set, run() refuses to start another preview.
  if (outcome.kind == State::Kind::failed && outcome.text == kNotReapedMessage) {
    orphanedEngine_ = true;
  }
  setState(std::move(outcome));
}

// Only asks the thread to stop. The state stays as it is until the thread hands its outcome to
// finish().
void TemplatePreviewModel::cancel() {
  if (task_) task_->thread.request_stop();
}

// With a preview running, the flag makes finish() discard a result for the old draft, and the
// state says that it is stopping. Otherwise the old result and problems are cleared at once.
void TemplatePreviewModel::invalidate() {
  if (task_) {
    invalidatedInFlight_ = true;
    setState(State::running(std::string(TemplatePreviewProgress::kStoppingAfterEdit)));
    task_->thread.request_stop();
    return;
  }
  setState(State::idle());
  setProblems({});
}

// Unlike invalidate(), leaves a running preview alone.
void TemplatePreviewModel::reset() {
  if (task_) return;
  setState(State::idle());
  setProblems({});
}

// Doesn't wait for the thread; the join happens in finish() or in the destructor.
void TemplatePreviewModel::teardown() {
  stopWatching();
  cancel();
}

}  // namespace klovi::app
