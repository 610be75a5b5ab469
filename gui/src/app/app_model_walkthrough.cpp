// AppModel's walkthrough driver: the flow's stored position turned into the
// state the walkthrough screens show, Continue and the permission rechecks
// run off the main thread, Back for review, the early model warm-up,
// finishing (into the destination) and starting again.
#include <QMetaObject>
#include <algorithm>
#include <utility>

#include "klovi/stack/walkthrough.h"
#include "klovi/app/destinations/destinations_migrator.h"
#include "klovi/app/env/destinations_config.h"
#include "klovi/app/env/feature_flags.h"
#include "klovi/app/notes/apple_events_notes_automation.h"
#include "klovi/app/notes/note_opener.h"
#include "klovi/app/notes/notes_automation_gate.h"
#include "klovi/app/notes/notes_open_handler.h"
#include "klovi/app/onboarding/cloud_summary_verification.h"
#include "klovi/app/onboarding/permission_step.h"
#include "klovi/gui/app/app_model.h"
#include "klovi/platform/notes_store.h"
#include "klovi/platform/url.h"

namespace klovi::gui::app {
namespace {

namespace core = klovi::app;
using core::StepOutcome;

std::string_view stepAt(int index) { return AppModel::kStepIDs[index]; }

constexpr int kModelsIndex = 3;

// Obsidian itself, through the desktop's handler of its scheme; nothing
// when none is installed.
constexpr const char* kObsidianApp = "obsidian://open";

// A failed test capture as the step shows it.
StepOutcome captureRefused(const std::string& reason) { return StepOutcome::blocked(reason); }

}  // namespace

void AppModel::makeWalkthrough() { stack_->makeWalkthrough(); }

bool AppModel::canGoBack() const { return stack_ && displayIndex_ > 0 && !isAdvancing_; }

void AppModel::setDestinationContinueEnabled(bool enabled) {
  if (destinationContinueEnabled_ == enabled) return;
  destinationContinueEnabled_ = enabled;
  emit walkthroughChanged();
}

void AppModel::advance() {
  if (!stack_ || isAdvancing_) return;
  isReviewing_ = false;
  isAdvancing_ = true;
  emit walkthroughChanged();
  const int oldIndex = displayIndex_;
  std::shared_ptr<Walkthrough> parts = stack_->walkthrough;
  // The previous worker has published (isAdvancing was false), so this
  // join does not wait.
  if (advanceWorker_.joinable()) advanceWorker_.join();
  // The model's end stops the step's work: the permission check's capture
  // would record on for seconds, and nobody is left to show its answer.
  advanceWorker_ = std::jthread([this, parts, oldIndex](std::stop_token stop) {
    core::StepOutcome outcome = parts->flow.advance(std::move(stop));
    const std::int64_t current = parts->flow.currentIndex();
    const bool completed = parts->flow.isCompleted();
    // Reads the destinations and settings files: kept off the main thread.
    const bool continueEnabled = parts->destination->continueEnabled();
    QMetaObject::invokeMethod(
        this,
        [this, parts, oldIndex, outcome = std::move(outcome), current, completed, continueEnabled] {
          isAdvancing_ = false;
          // Steps built afresh since: their result is not this walkthrough's.
          if (!stack_ || stack_->walkthrough != parts) return emit walkthroughChanged();
          setDisplayIndex(current);
          setWizardCompleted(completed);
          const bool movedForward = oldIndex < current && !completed;
          const bool quietKind = outcome.kind != core::StepOutcome::Kind::blocked;
          // Past the step the user was on, only a blocked step other than
          // those that show their guidance inline says why it stopped.
          const bool quietStep = stepAt(displayIndex_) == core::PluginStep::kIdentifier ||
                                 stepAt(displayIndex_) == core::FirstNoteStep::kID;
          if (movedForward && (quietKind || quietStep)) {
            lastOutcome_.reset();
          } else {
            lastOutcome_ = outcome;
          }
          destinationContinueEnabled_ = continueEnabled;
          kickOffWarmupIfNeeded();
          emit walkthroughChanged();
        },
        Qt::QueuedConnection);
  });
}

void AppModel::back() {
  if (!canGoBack()) return;
  const int index = std::max(displayIndex_ - 1, 0);
  stack_->walkthrough->flow.setIndex(index);
  lastOutcome_.reset();
  isReviewing_ = true;
  setDisplayIndex(index);
  setWizardCompleted(false);
  emit walkthroughChanged();
}

void AppModel::autoAdvance(std::string_view stepID) {
  if (isReviewing_ || stepAt(displayIndex_) != stepID) return;
  lastOutcome_.reset();
  setDisplayIndex(displayIndex_ + 1);
  emit walkthroughChanged();
}

void AppModel::continuePastPermissions() {
  // The flow and its steps have no lock: a running Continue owns them.
  if (!stack_ || isAdvancing_ || stepAt(displayIndex_) != core::PermissionStep::kID) return;
  isReviewing_ = false;
  stack_->walkthrough->permissions->acknowledgeOutstandingWarnings();
  advance();
}

void AppModel::setPluginInlineGuidance(std::optional<std::string> guidance) {
  if (pluginInlineGuidance_ == guidance) return;
  pluginInlineGuidance_ = std::move(guidance);
  emit walkthroughChanged();
}

bool AppModel::inlineBlockedGuidanceShown(std::string_view stepID,
                                          std::string_view guidance) const {
  if (stepID == core::PluginStep::kIdentifier)
    return pluginInlineGuidance_ && *pluginInlineGuidance_ == guidance;
  return stepID == core::FirstNoteStep::kID;
}

void AppModel::finishWalkthrough() {
  // The flow has no lock: a running Continue owns it.
  if (!stack_ || isAdvancing_ || stepAt(displayIndex_) != core::FirstNoteStep::kID) return;
  stack_->walkthrough->flow.markCompleted();
  lastOutcome_.reset();
  setWizardCompleted(true);
  emit walkthroughChanged();
}

void AppModel::resetWalkthrough() {
  if (!stack_ || isAdvancing_ || recheckingPermissions_) return;
  Walkthrough& old = *stack_->walkthrough;
  old.flow.reset();
  old.models->invalidateCloudSummaryVerifications();
  for (std::string_view key :
       {core::PermissionStep::kLastStatusKey, core::PermissionStep::kLastAtKey,
        core::PermissionStep::kAckKey, core::PermissionStep::kNotifAckKey,
        core::CloudSummaryVerification::kVerifiedKey}) {
    // A key left behind only keeps an answer the steps ask again for.
    (void)defaults_->remove(key);
  }
  makeWalkthrough();
  adoptVaultAndMigrateDestinations();
  // As at start-up, over the destinations and settings the steps may have
  // just written: each ends what its earlier run built first.
  observeNotesAccess();
  mountVoiceCapture();
  if (stack_->recordBar) stack_->recordBar->dismiss();
  lastOutcome_.reset();
  isReviewing_ = false;
  setDisplayIndex(stack_->walkthrough->flow.currentIndex());
  setWizardCompleted(stack_->walkthrough->flow.isCompleted());
  emit walkthroughChanged();
}

void AppModel::adoptVaultAndMigrateDestinations() {
  const core::AppEnvironment& env = stack_->env;
  core::DestinationStep& destination = *stack_->walkthrough->destination;
  const std::string home = library::EnvFileReader::defaultHome(seams_.environment, seams_.sys.env);
  const bool notesDirSet = library::EnvFileReader::configuredNotesDir(
                               seams_.sys.fs, env.configEnvPath, home, seams_.refusals)
                               .has_value();
  // A destinations file, even a dangling link, is the user's choice already.
  const bool storeThere = seams_.sys.fs.lstat(destination.storePath()).has_value();
  if (!notesDirSet && !storeThere) {
    if (auto vault = destination.vault.autoResolvableVault()) {
      destination.vault.selectedVault = *vault;
      // A vault that cannot be written stays for the walkthrough to offer.
      (void)destination.vault.autoResolveWrite();
    }
  }
  const auto loaderEnv =
      core::DestinationsConfig::loaderEnv(seams_.sys.fs, seams_.sys.env, seams_.refusals, env.home,
                                          env.configEnvPath, seams_.environment);
  // A refused migration is tried again at the next start.
  (void)core::DestinationsMigrator::materializeIfNeeded(loaderEnv, env.home, seams_.sys,
                                                        seams_.refusals);
}

void AppModel::kickOffWarmupIfNeeded() {
  if (!stack_ || displayIndex_ < 1 || wizardCompleted_) return;
  core::ModelGateStep& models = *stack_->walkthrough->models;
  if (models.warmupState().started()) return;
  if (models.probe().kind == StepOutcome::Kind::satisfied) return;
  // The warm-up runs on its own; the handle is the step's to keep.
  (void)models.startBackgroundWarmup();
}

void AppModel::modelsBecameReady() {
  // The flow has no lock: a running Continue owns it.
  if (!stack_ || isReviewing_ || isAdvancing_) return;
  if (stepAt(displayIndex_) != core::ModelGateStep::kID) return;
  if (stack_->walkthrough->flow.currentIndex() == kModelsIndex) return advance();
  autoAdvance(core::ModelGateStep::kID);
}

void AppModel::resumeModelsOnLaunch() {
  if (!stack_ || isAdvancing_) return;
  Walkthrough& parts = *stack_->walkthrough;
  if (parts.models->warmupState().started()) return;
  if (!wizardCompleted_ && parts.flow.furthestIndex() <= 0) return;
  if (!parts.models->needsBackgroundWarmup()) return;
  (void)parts.models->startBackgroundWarmup();
}

core::WarmupState* AppModel::modelWarmup() const {
  return stack_ ? &stack_->walkthrough->models->warmupState() : nullptr;
}

void AppModel::runStepWork(std::function<StepOutcome(Walkthrough&, std::stop_token)> work,
                           std::function<void(StepOutcome)> publish) {
  std::shared_ptr<Walkthrough> parts = stack_->walkthrough;
  // The previous worker has published (isAdvancing was false), so this
  // join does not wait.
  if (advanceWorker_.joinable()) advanceWorker_.join();
  advanceWorker_ = std::jthread(
      [this, parts, work = std::move(work), publish = std::move(publish)](std::stop_token stop) {
        StepOutcome outcome = work(*parts, std::move(stop));
        QMetaObject::invokeMethod(
            this,
            [this, parts, publish, outcome = std::move(outcome)] {
              isAdvancing_ = false;
              // Steps built afresh since: their result is not this walkthrough's.
              if (stack_ && stack_->walkthrough == parts) publish(outcome);
              emit walkthroughChanged();
            },
            Qt::QueuedConnection);
      });
}

namespace {

// One test capture of the permissions step, start to clean-up; a stop
// request ends the capture at once.
StepOutcome permissionCapture(core::PermissionStep& step, std::stop_token stop) {
  step.clearAcknowledgment();
  auto worked = step.work(std::move(stop));
  StepOutcome outcome = worked ? step.verify() : captureRefused(worked.error().context);
  step.cleanup();
  return outcome;
}

}  // namespace

void AppModel::recheckPermissions() {
  if (!stack_ || isAdvancing_ || recheckingPermissions_) return;
  if (stepAt(displayIndex_) != core::PermissionStep::kID) return;
  isAdvancing_ = true;
  emit walkthroughChanged();
  runStepWork(
      [](Walkthrough& parts, std::stop_token stop) {
        return permissionCapture(*parts.permissions, std::move(stop));
      },
      [this](StepOutcome outcome) { lastOutcome_ = std::move(outcome); });
}

void AppModel::recheckPermissionsFromHome() {
  // The step has no lock: a Continue or the step's own re-check owns it.
  if (!stack_ || recheckingPermissions_ || isAdvancing_) return;
  recheckingPermissions_ = true;
  emit walkthroughChanged();
  std::shared_ptr<Walkthrough> parts = stack_->walkthrough;
  if (homeRecheckWorker_.joinable()) homeRecheckWorker_.join();
  homeRecheckWorker_ = std::jthread([this, parts](std::stop_token stop) {
    StepOutcome outcome = permissionCapture(*parts->permissions, std::move(stop));
    QMetaObject::invokeMethod(
        this,
        [this, outcome = std::move(outcome)] {
          recheckingPermissions_ = false;
          homePermissionRecheck_ = outcome;
          emit walkthroughChanged();
        },
        Qt::QueuedConnection);
  });
}

void AppModel::recheckNotificationStatus() {
  if (!stack_ || isAdvancing_ || recheckingPermissions_) return;
  if (stepAt(displayIndex_) != core::PermissionStep::kID) return;
  isAdvancing_ = true;
  emit walkthroughChanged();
  runStepWork(
      [](Walkthrough& parts, std::stop_token stop) {
        (void)parts.permissions->refreshNotificationStatus(std::move(stop));
        return parts.permissions->probe();
      },
      [this](StepOutcome outcome) { lastOutcome_ = std::move(outcome); });
}

void AppModel::finishWalkthroughAndOpenDestination() {
  if (!stack_ || isAdvancing_) return;
  finishWalkthrough();
  core::DestinationStep& destination = *stack_->walkthrough->destination;
  const auto summary = destination.meetingDestinationSummary();
  if (!summary) {
    (void)openLink(kObsidianApp);
    return;
  }
  const auto profile = destination.configuredProfile();
  const std::string& connector = summary->connectorId;
  if (connector == "apple_notes") {
    const auto target = core::AppleNotesFolderOpener::target(profile ? &*profile : nullptr);
    // Without a folder the Notes application would be brought forward;
    // there is none on this system.
    if (!target) return;
    core::NotesAutomationGate gate(core::NotesAutomationGate::live(
        platform::NotesStore::defaultPath(seams_.sys.env), seams_.sys.clock, seams_.sys.fs));
    auto automation = std::make_shared<core::AppleEventsNotesAutomation>(notesExecutor_);
    if (folderOpenWorker_.joinable()) folderOpenWorker_.join();
    folderOpenWorker_ = std::jthread([target = *target, gate = std::move(gate), automation] {
      // A refused or failed show would bring the Notes application forward
      // instead; there is none on this system.
      (void)core::AppleNotesFolderOpener::open(target, gate, [&automation](const std::string& id) {
        return automation->showFolder(id);
      });
    });
    return;
  }
  if (connector == "notion" && core::FeatureFlags::notionDestination(*defaults_)) {
    if (auto url = core::NoteOpener::notionDestinationPageURL(profile ? &*profile : nullptr, true))
      (void)openLink(*url);
    return;
  }
  if (connector == "obsidian") {
    (void)openLink(summary->path.empty() ? std::string(kObsidianApp)
                                         : core::NoteOpener::obsidianURL(summary->path));
    return;
  }
  if (summary->path.empty()) return;
  auto status = seams_.sys.fs.stat(summary->path);
  if (status && status->type == platform::FileType::directory)
    (void)openLink(platform::fileURL(summary->path));
}

void AppModel::setDisplayIndex(std::int64_t index) {
  displayIndex_ = static_cast<int>(std::clamp<std::int64_t>(index, 0, kLastStepIndex));
}

void AppModel::setWizardCompleted(bool completed) {
  wizardCompleted_ = completed;
  applyStoreActivation();
  emit wizardCompletedChanged();
}

}  // namespace klovi::gui::app
