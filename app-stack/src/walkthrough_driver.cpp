#include "klovi/stack/walkthrough_driver.h"

#include <QMetaObject>
#include <algorithm>
#include <utility>

#include "klovi/app/destinations/destinations_migrator.h"
#include "klovi/app/env/destinations_config.h"
#include "klovi/app/env/feature_flags.h"
#include "klovi/app/notes/apple_events_notes_automation.h"
#include "klovi/app/notes/note_opener.h"
#include "klovi/app/notes/notes_automation_gate.h"
#include "klovi/app/notes/notes_open_handler.h"
#include "klovi/app/onboarding/cloud_summary_verification.h"
#include "klovi/app/onboarding/permission_step.h"
#include "klovi/platform/notes_store.h"
#include "klovi/platform/url.h"

namespace klovi::app {
namespace {

constexpr int kModelsIndex = 3;

// Obsidian itself, through the desktop's handler of its scheme; nothing
// when none is installed.
constexpr const char* kObsidianApp = "obsidian://open";

std::string_view stepAt(int index) { return WalkthroughDriver::kStepIDs[index]; }

// A failed test capture as the step shows it.
StepOutcome captureRefused(const std::string& reason) { return StepOutcome::blocked(reason); }

// One test capture of the permissions step, start to clean-up; a stop
// request ends the capture at once.
StepOutcome permissionCapture(PermissionStep& step, std::stop_token stop) {
  step.clearAcknowledgment();
  auto worked = step.work(std::move(stop));
  StepOutcome outcome = worked ? step.verify() : captureRefused(worked.error().context);
  step.cleanup();
  return outcome;
}

}  // namespace

WalkthroughDriver::WalkthroughDriver(Seams seams, QObject* parent)
    : QObject(parent), seams_(std::move(seams)) {}

WalkthroughDriver::~WalkthroughDriver() { stopWork(); }

void WalkthroughDriver::stopWork() {
  advanceWorker_.request_stop();
  homeRecheckWorker_.request_stop();
  if (advanceWorker_.joinable()) advanceWorker_.join();
  if (homeRecheckWorker_.joinable()) homeRecheckWorker_.join();
  if (folderOpenWorker_.joinable()) folderOpenWorker_.join();
}

void WalkthroughDriver::restorePosition() {
  wizardCompleted_ = seams_.defaults.boolValue(kCompletedKey);
  std::int64_t index = 0;
  if (auto stored = seams_.defaults.object(kCurrentIndexKey))
    index = stored->intValue().value_or(0);
  // An index stored by a longer walkthrough shows its last step.
  setDisplayIndex(index);
  emit completedChanged();
}

bool WalkthroughDriver::canGoBack() const {
  return seams_.stack && displayIndex_ > 0 && !isAdvancing_;
}

void WalkthroughDriver::setDestinationContinueEnabled(bool enabled) {
  if (destinationContinueEnabled_ == enabled) return;
  destinationContinueEnabled_ = enabled;
  emit changed();
}

void WalkthroughDriver::advance() {
  if (!seams_.stack || isAdvancing_) return;
  isReviewing_ = false;
  isAdvancing_ = true;
  emit changed();
  const int oldIndex = displayIndex_;
  std::shared_ptr<Walkthrough> parts = seams_.stack->walkthrough;
  // The previous worker has published (isAdvancing was false), so this
  // join does not wait.
  if (advanceWorker_.joinable()) advanceWorker_.join();
  // The driver's end stops the step's work: the permission check's capture
  // would record on for seconds, and nobody is left to show its answer.
  advanceWorker_ = std::jthread([this, parts, oldIndex](std::stop_token stop) {
    StepOutcome outcome = parts->flow.advance(std::move(stop));
    const std::int64_t current = parts->flow.currentIndex();
    const bool completed = parts->flow.isCompleted();
    // Reads the destinations and settings files: kept off the main thread.
    const bool continueEnabled = parts->destination->continueEnabled();
    QMetaObject::invokeMethod(
        this,
        [this, parts, oldIndex, outcome = std::move(outcome), current, completed, continueEnabled] {
          isAdvancing_ = false;
          // Steps built afresh since: their result is not this walkthrough's.
          if (!seams_.stack || seams_.stack->walkthrough != parts) return emit changed();
          setDisplayIndex(current);
          setCompleted(completed);
          const bool movedForward = oldIndex < current && !completed;
          const bool quietKind = outcome.kind != StepOutcome::Kind::blocked;
          // Past the step the user was on, only a blocked step other than
          // those that show their guidance inline says why it stopped.
          const bool quietStep = stepAt(displayIndex_) == PluginStep::kIdentifier ||
                                 stepAt(displayIndex_) == FirstNoteStep::kID;
          if (movedForward && (quietKind || quietStep)) {
            lastOutcome_.reset();
          } else {
            lastOutcome_ = outcome;
          }
          destinationContinueEnabled_ = continueEnabled;
          kickOffWarmupIfNeeded();
          emit changed();
        },
        Qt::QueuedConnection);
  });
}

void WalkthroughDriver::back() {
  if (!canGoBack()) return;
  const int index = std::max(displayIndex_ - 1, 0);
  seams_.stack->walkthrough->flow.setIndex(index);
  lastOutcome_.reset();
  isReviewing_ = true;
  setDisplayIndex(index);
  setCompleted(false);
  emit changed();
}

void WalkthroughDriver::autoAdvance(std::string_view stepID) {
  if (isReviewing_ || stepAt(displayIndex_) != stepID) return;
  lastOutcome_.reset();
  setDisplayIndex(displayIndex_ + 1);
  emit changed();
}

void WalkthroughDriver::continuePastPermissions() {
  // The flow and its steps have no lock: a running Continue owns them.
  if (!seams_.stack || isAdvancing_ || stepAt(displayIndex_) != PermissionStep::kID) return;
  isReviewing_ = false;
  seams_.stack->walkthrough->permissions->acknowledgeOutstandingWarnings();
  advance();
}

void WalkthroughDriver::setPluginInlineGuidance(std::optional<std::string> guidance) {
  if (pluginInlineGuidance_ == guidance) return;
  pluginInlineGuidance_ = std::move(guidance);
  emit changed();
}

bool WalkthroughDriver::inlineBlockedGuidanceShown(std::string_view stepID,
                                                   std::string_view guidance) const {
  if (stepID == PluginStep::kIdentifier)
    return pluginInlineGuidance_ && *pluginInlineGuidance_ == guidance;
  return stepID == FirstNoteStep::kID;
}

void WalkthroughDriver::finishWalkthrough() {
  // The flow has no lock: a running Continue owns it.
  if (!seams_.stack || isAdvancing_ || stepAt(displayIndex_) != FirstNoteStep::kID) return;
  seams_.stack->walkthrough->flow.markCompleted();
  lastOutcome_.reset();
  setCompleted(true);
  emit changed();
}

void WalkthroughDriver::resetWalkthrough() {
  if (!seams_.stack || isAdvancing_ || recheckingPermissions_) return;
  AppStack& stack = *seams_.stack;
  Walkthrough& old = *stack.walkthrough;
  old.flow.reset();
  old.models->invalidateCloudSummaryVerifications();
  for (std::string_view key :
       {PermissionStep::kLastStatusKey, PermissionStep::kLastAtKey, PermissionStep::kAckKey,
        PermissionStep::kNotifAckKey, CloudSummaryVerification::kVerifiedKey}) {
    // A key left behind only keeps an answer the steps ask again for.
    (void)seams_.defaults.remove(key);
  }
  stack.makeWalkthrough();
  adoptVaultAndMigrateDestinations();
  // As at start-up, over the destinations and settings the steps may have
  // just written: each ends what its earlier run built first.
  if (seams_.rebuilt) seams_.rebuilt();
  if (stack.recordBar) stack.recordBar->dismiss();
  lastOutcome_.reset();
  isReviewing_ = false;
  setDisplayIndex(stack.walkthrough->flow.currentIndex());
  setCompleted(stack.walkthrough->flow.isCompleted());
  emit changed();
}

void WalkthroughDriver::adoptVaultAndMigrateDestinations() {
  if (!seams_.stack) return;
  const AppEnvironment& env = seams_.stack->env;
  DestinationStep& destination = *seams_.stack->walkthrough->destination;
  platform::Services& sys = seams_.sys;
  const std::string home = library::EnvFileReader::defaultHome(seams_.environment, sys.env);
  const bool notesDirSet =
      library::EnvFileReader::configuredNotesDir(sys.fs, env.configEnvPath, home, seams_.refusals)
          .has_value();
  // A destinations file, even a dangling link, is the user's choice already.
  const bool storeThere = sys.fs.lstat(destination.storePath()).has_value();
  if (!notesDirSet && !storeThere) {
    if (auto vault = destination.vault.autoResolvableVault()) {
      destination.vault.selectedVault = *vault;
      // A vault that cannot be written stays for the walkthrough to offer.
      (void)destination.vault.autoResolveWrite();
    }
  }
  const auto loaderEnv = DestinationsConfig::loaderEnv(sys.fs, sys.env, seams_.refusals, env.home,
                                                       env.configEnvPath, seams_.environment);
  // A refused migration is tried again at the next start.
  (void)DestinationsMigrator::materializeIfNeeded(loaderEnv, env.home, sys, seams_.refusals);
}

void WalkthroughDriver::kickOffWarmupIfNeeded() {
  if (!seams_.stack || displayIndex_ < 1 || wizardCompleted_) return;
  ModelGateStep& models = *seams_.stack->walkthrough->models;
  if (models.warmupState().started()) return;
  if (models.probe().kind == StepOutcome::Kind::satisfied) return;
  // The warm-up runs on its own; the handle is the step's to keep.
  (void)models.startBackgroundWarmup();
}

void WalkthroughDriver::modelsBecameReady() {
  // The flow has no lock: a running Continue owns it.
  if (!seams_.stack || isReviewing_ || isAdvancing_) return;
  if (stepAt(displayIndex_) != ModelGateStep::kID) return;
  if (seams_.stack->walkthrough->flow.currentIndex() == kModelsIndex) return advance();
  autoAdvance(ModelGateStep::kID);
}

void WalkthroughDriver::resumeModelsOnLaunch() {
  if (!seams_.stack || isAdvancing_) return;
  Walkthrough& parts = *seams_.stack->walkthrough;
  if (parts.models->warmupState().started()) return;
  if (!wizardCompleted_ && parts.flow.furthestIndex() <= 0) return;
  if (!parts.models->needsBackgroundWarmup()) return;
  (void)parts.models->startBackgroundWarmup();
}

WarmupState* WalkthroughDriver::modelWarmup() const {
  return seams_.stack ? &seams_.stack->walkthrough->models->warmupState() : nullptr;
}

void WalkthroughDriver::runStepWork(std::function<StepOutcome(Walkthrough&, std::stop_token)> work,
                                    std::function<void(StepOutcome)> publish) {
  std::shared_ptr<Walkthrough> parts = seams_.stack->walkthrough;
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
              if (seams_.stack && seams_.stack->walkthrough == parts) publish(outcome);
              emit changed();
            },
            Qt::QueuedConnection);
      });
}

bool WalkthroughDriver::beginPermissionStepWork() {
  if (!seams_.stack || isAdvancing_ || recheckingPermissions_) return false;
  if (stepAt(displayIndex_) != PermissionStep::kID) return false;
  isAdvancing_ = true;
  emit changed();
  return true;
}

void WalkthroughDriver::recheckPermissions() {
  if (!beginPermissionStepWork()) return;
  runStepWork(
      [](Walkthrough& parts, std::stop_token stop) {
        return permissionCapture(*parts.permissions, std::move(stop));
      },
      [this](StepOutcome outcome) { lastOutcome_ = std::move(outcome); });
}

void WalkthroughDriver::recheckPermissionsFromHome() {
  // The step has no lock: a Continue or the step's own re-check owns it.
  if (!seams_.stack || recheckingPermissions_ || isAdvancing_) return;
  recheckingPermissions_ = true;
  emit changed();
  std::shared_ptr<Walkthrough> parts = seams_.stack->walkthrough;
  if (homeRecheckWorker_.joinable()) homeRecheckWorker_.join();
  homeRecheckWorker_ = std::jthread([this, parts](std::stop_token stop) {
    StepOutcome outcome = permissionCapture(*parts->permissions, std::move(stop));
    QMetaObject::invokeMethod(
        this,
        [this, outcome = std::move(outcome)] {
          recheckingPermissions_ = false;
          homePermissionRecheck_ = outcome;
          emit changed();
        },
        Qt::QueuedConnection);
  });
}

void WalkthroughDriver::recheckNotificationStatus() {
  if (!beginPermissionStepWork()) return;
  runStepWork(
      [](Walkthrough& parts, std::stop_token stop) {
        (void)parts.permissions->refreshNotificationStatus(std::move(stop));
        return parts.permissions->probe();
      },
      [this](StepOutcome outcome) { lastOutcome_ = std::move(outcome); });
}

void WalkthroughDriver::finishWalkthroughAndOpenDestination() {
  if (!seams_.stack || isAdvancing_) return;
  finishWalkthrough();
  DestinationStep& destination = *seams_.stack->walkthrough->destination;
  const auto summary = destination.meetingDestinationSummary();
  if (!summary) {
    (void)openLink(kObsidianApp);
    return;
  }
  const auto profile = destination.configuredProfile();
  const std::string& connector = summary->connectorId;
  platform::Services& sys = seams_.sys;
  if (connector == "apple_notes") {
    const auto target = AppleNotesFolderOpener::target(profile ? &*profile : nullptr);
    // Without a folder the Notes application would be brought forward;
    // there is none on this system.
    if (!target || !seams_.notes) return;
    NotesAutomationGate gate(
        NotesAutomationGate::live(platform::NotesStore::defaultPath(sys.env), sys.clock, sys.fs));
    auto automation = std::make_shared<AppleEventsNotesAutomation>(seams_.notes);
    if (folderOpenWorker_.joinable()) folderOpenWorker_.join();
    folderOpenWorker_ = std::jthread([target = *target, gate = std::move(gate), automation] {
      // A refused or failed show would bring the Notes application forward
      // instead; there is none on this system.
      (void)AppleNotesFolderOpener::open(target, gate, [&automation](const std::string& id) {
        return automation->showFolder(id);
      });
    });
    return;
  }
  if (connector == "notion" && FeatureFlags::notionDestination(seams_.defaults)) {
    if (auto url = NoteOpener::notionDestinationPageURL(profile ? &*profile : nullptr, true))
      (void)openLink(*url);
    return;
  }
  if (connector == "obsidian") {
    (void)openLink(summary->path.empty() ? std::string(kObsidianApp)
                                         : NoteOpener::obsidianURL(summary->path));
    return;
  }
  if (summary->path.empty()) return;
  auto status = sys.fs.stat(summary->path);
  if (status && status->type == platform::FileType::directory)
    (void)openLink(platform::fileURL(summary->path));
}

bool WalkthroughDriver::openLink(const std::string& url) {
  return seams_.openLink ? seams_.openLink(url) : false;
}

void WalkthroughDriver::setDisplayIndex(std::int64_t index) {
  displayIndex_ = static_cast<int>(std::clamp<std::int64_t>(index, 0, kLastStepIndex));
}

void WalkthroughDriver::setCompleted(bool completed) {
  wizardCompleted_ = completed;
  emit completedChanged();
}

}  // namespace klovi::app
