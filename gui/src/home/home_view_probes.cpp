// The home window's probe routines: the quiet probe of every appearance
// and of another screen's request, the General tab's refresh and the
// plug-in re-probe of each activation.
// `refreshing` keeps any two from running at once, and the re-probe's
// generation keeps a stale plug-in outcome from overwriting a newer one.
#include <QPointer>
#include <memory>

#include "home/probe_workers.h"
#include "klovi/app/notes/notes_destination_setup.h"
#include "klovi/gui/home/home_view.h"
#include "klovi/stack/walkthrough.h"

namespace klovi::gui::home {
namespace {

namespace core = klovi::app;

// The pause between the refresh's probes, so the General tab shows each
// one's mark arrive in turn.
constexpr double kRefreshPause = 0.2;

}  // namespace

void HomeView::setResult(const std::string& key, core::StepOutcome outcome) {
  results_[key] = std::move(outcome);
  emit probesChanged();
}

void HomeView::probeQuietly() {
  auto walkthrough = models_.general.stack->walkthrough;
  if (refreshing_ || !walkthrough) return;
  refreshing_ = true;
  notifStatus_ = walkthrough->notificationProbe.lastKnownStatus();
  emit probesChanged();
  struct Gathered {
    std::optional<core::StepOutcome> destination, plugin, models;
    int missing = 3;
  };
  auto gathered = std::make_shared<Gathered>();
  // The three outcomes are stored together, in one turn, once all are in.
  auto arrived = [this, gathered] {
    if (--gathered->missing > 0) return;
    results_["destination"] = *gathered->destination;
    results_["plugin"] = *gathered->plugin;
    results_["models"] = *gathered->models;
    emit probesChanged();
    refreshNotesAccess(true);
  };
  using Step = std::optional<core::StepOutcome> Gathered::*;
  auto probe = [&](std::shared_ptr<core::WizardStep> step, Step slot) {
    workers_->run<core::StepOutcome>([step](std::stop_token) { return step->probe(); },
                                     [gathered, slot, arrived](core::StepOutcome outcome) {
                                       (*gathered).*slot = std::move(outcome);
                                       arrived();
                                     });
  };
  probe(walkthrough->destination, &Gathered::destination);
  probe(walkthrough->plugin, &Gathered::plugin);
  probe(walkthrough->models, &Gathered::models);
}

void HomeView::refresh() {
  if (refreshing_ || !models_.general.stack->walkthrough) return;
  refreshing_ = true;
  ++pluginReprobeGeneration_;
  results_.erase("destination");
  results_.erase("plugin");
  results_.erase("models");
  emit probesChanged();
  refreshStep(0);
}

void HomeView::refreshStep(int step) {
  auto walkthrough = models_.general.stack->walkthrough;
  if (step == 3) {
    workers_->run<core::NotifAuthStatus>(
        [walkthrough](std::stop_token stop) {
          return walkthrough->notificationProbe.refresh(std::move(stop));
        },
        [this](core::NotifAuthStatus status) {
          notifStatus_ = status;
          emit probesChanged();
          refreshNotesAccess(false);
        });
    return;
  }
  static constexpr const char* kKeys[] = {"destination", "plugin", "models"};
  const std::shared_ptr<core::WizardStep> probed =
      step == 0   ? std::shared_ptr<core::WizardStep>(walkthrough->destination)
      : step == 1 ? std::shared_ptr<core::WizardStep>(walkthrough->plugin)
                  : std::shared_ptr<core::WizardStep>(walkthrough->models);
  refreshPause_ = clock_.after(kRefreshPause, [this, probed, step] {
    workers_->run<core::StepOutcome>([probed](std::stop_token) { return probed->probe(); },
                                     [this, step](core::StepOutcome outcome) {
                                       setResult(kKeys[step], std::move(outcome));
                                       if (step == 0) models_.advanceSetupRefreshGeneration();
                                       refreshStep(step + 1);
                                     });
  });
}

void HomeView::refreshNotesAccess(bool onlyWhileNotesRuns) {
  auto walkthrough = models_.general.stack->walkthrough;
  if (models_.general.notesSetup() == nullptr || !walkthrough) return finishRefreshing();
  const bool awaiting = models_.general.awaitingNotesAccess();
  auto destination = walkthrough->destination;
  // The destinations file is read on a worker, as the step probes are.
  workers_->run<bool>(
      [destination, awaiting](std::stop_token) {
        return awaiting || destination->hasAppleNotesDestination();
      },
      [this, onlyWhileNotesRuns](bool concerned) {
        core::NotesDestinationSetup* setup = models_.general.notesSetup();
        // Whether Notes runs is whether the Notes store's file is there:
        // one look at the folder, asked here as the setup model wants all
        // its calls on this thread; the refresh itself probes off it.
        if (!concerned || setup == nullptr || (onlyWhileNotesRuns && !setup->notesIsRunning()))
          return finishRefreshing();
        QPointer<HomeView> self(this);
        setup->refreshPermissionStatus([self] {
          if (self) self->finishRefreshing();
        });
      });
}

void HomeView::onProbeRequest() {
  if (!models_.setupProbeRefreshRequested() || answeringProbeRequest_) return;
  answeringProbeRequest_ = true;
  answerProbeRequest(kProbeRequestChecks);
}

void HomeView::answerProbeRequest(int checksLeft) {
  if (refreshing_ && checksLeft > 0) {
    probeRequestWait_ =
        clock_.after(kProbeRequestPoll, [this, checksLeft] { answerProbeRequest(checksLeft - 1); });
    return;
  }
  probeQuietly();
  answeringProbeRequest_ = false;
  models_.general.setSetupProbeRefreshRequested(false);
}

void HomeView::finishRefreshing() {
  refreshing_ = false;
  emit probesChanged();
}

void HomeView::reprobePlugin() {
  auto walkthrough = models_.general.stack->walkthrough;
  if (refreshing_ || !walkthrough) return;
  const int generation = ++pluginReprobeGeneration_;
  auto plugin = walkthrough->plugin;
  workers_->run<core::StepOutcome>([plugin](std::stop_token) { return plugin->probe(); },
                                   [this, generation](core::StepOutcome outcome) {
                                     if (generation != pluginReprobeGeneration_ || refreshing_)
                                       return;
                                     setResult("plugin", std::move(outcome));
                                   });
}

void HomeView::reprobeModels() {
  auto walkthrough = models_.general.stack->walkthrough;
  if (!walkthrough) return;
  auto models = walkthrough->models;
  workers_->run<core::StepOutcome>(
      [models](std::stop_token) { return models->probe(); },
      [this](core::StepOutcome outcome) { setResult("models", std::move(outcome)); });
}

}  // namespace klovi::gui::home
