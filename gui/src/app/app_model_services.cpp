// AppModel's start-up services: each built once per stack over the
// installation, started in the order the constructor calls them, and
// stopped with the model; and the launch tasks the window's appearance runs.

#include <QMetaObject>
#include <QPointer>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <utility>

#include "klovi/app/assembly/startup_services.h"
#include "klovi/app/destinations/destination_step.h"
#include "klovi/app/engine/engine_client.h"
#include "klovi/app/env/env_overlay.h"
#include "klovi/app/env/feature_flags.h"
#include "klovi/app/env/user_defaults_flag_storage.h"
#include "klovi/app/notes/apple_events_notes_automation.h"
#include "klovi/app/notes/notes_automation_gate.h"
#include "klovi/app/notes_drain/notes_run_ledger_healer.h"
#include "klovi/app/onboarding/plugin_step.h"
#include "klovi/gui/app/app_model.h"
#include "klovi/gui/app/notion_origin.h"
#include "klovi/library/receipts_fold_reader.h"
#include "klovi/platform/notes_store.h"
#include "klovi/platform/process_probe.h"

namespace klovi::gui::app {
namespace {

namespace core = klovi::app;

void note(const std::string& line) {
  const std::string text = "[app] " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string variable(const std::map<std::string, std::string>& environment, const char* name) {
  const auto it = environment.find(name);
  return it == environment.end() ? std::string() : it->second;
}

}  // namespace

void AppModel::startNotion() {
  StartupServices& services = *services_;
  platform::Services& sys = seams_.sys;
  core::UserDefaults& defaults = *defaults_;
  const auto notionEnabled = [&defaults] {
    return core::FeatureFlags::notionDestination(defaults);
  };

  // The process's Notion objects: the secret store the session offers, the
  // live session every request shares. Without a home folder or HTTP there
  // are none, and the drain's Notion chains wait for a process that has
  // them.
  if (seams_.makeHttpClient) {
    auto notion = core::NotionApplication::make(
        core::NotionApplication::Seams{.sys = sys,
                                       .isEnabled = notionEnabled,
                                       .makeClient = seams_.makeHttpClient,
                                       .footprint = platform::physicalFootprint,
                                       .log = std::cerr,
                                       .notionOrigin = NotionOrigin::of(seams_.environment)});
    if (notion) {
      services.notion = std::move(*notion);
      // One set of Notion objects per process: the drain's deliveries and
      // the card's sign-in share the session and the secret store.
      attachNotion(*services.notion);
    } else {
      note("Notion is unavailable: " + notion.error().toString());
    }
  }
}

void AppModel::startNotesDrain() {
  StartupServices& services = *services_;
  const core::AppEnvironment& env = stack_->env;
  platform::Services& sys = seams_.sys;
  core::UserDefaults& defaults = *defaults_;
  const auto notionEnabled = [&defaults] {
    return core::FeatureFlags::notionDestination(defaults);
  };

  // The process's one folder check: what the drain's attempts find of an
  // Apple Notes folder (gone, or there again) is what the record bar and the
  // destination step show.
  services.drainDriver = std::make_unique<core::RouterNotesDrainDriver>(
      env.stateDir, std::make_shared<core::AppleEventsNotesAutomation>(notesExecutor_),
      seams_.environment, sys, notesFolderCheck_.get(),
      services.notion ? &services.notion->services() : nullptr);
  // Banners go through the install's klovi-recorder, in the environment
  // every child of the application gets.
  services.drainNotifier.emplace(
      sys.fs, env.recorderApp(),
      core::NotesDrainNotifier::launcher(core::EnvOverlay::childEnvironment(
          sys.fs, sys.env, seams_.refusals, env.configEnvPath, env.stateDir, seams_.environment)),
      notionEnabled, core::NotesDrainNotifier::artifactFacts(sys.fs, env.stateDir));
  services.sharedTargetStore = std::make_unique<core::UserDefaultsStorage>(defaults);
  services.sharedTargetNotice.emplace(*services.sharedTargetStore);

  core::NotesDeliveryService::Options options;
  options.stateDir = env.stateDir;
  options.observePermission = drainPermissionObserver();
  options.driver = services.drainDriver.get();
  options.gate = core::NotesAutomationGate(core::NotesAutomationGate::live(
      platform::NotesStore::defaultPath(sys.env), sys.clock, sys.fs));
  options.clock = &sys.clock;
  options.fs = &sys.fs;
  options.notify = [notifier = &*services.drainNotifier,
                    reconciler = services.quickNoteReconciler.get(),
                    lane = &services.reconcileLane](const core::NotesDrainNotice& notice) {
    // A chain a stored quick note waited on landed: the note is marked sent
    // (on the lane: the reconcile reads the index and retires chains).
    if (reconciler != nullptr) {
      lane->start([reconciler, notice] {
        if (reconciler->reconcile(notice)) note("quick note marked sent after its delivery");
      });
    }
    notifier->post(notice);
  };
  options.sharedNotice = &*services.sharedTargetNotice;
  services.notesDrain = std::make_unique<core::NotesDeliveryService>(std::move(options));
  services.notesDrain->start();
  note("start-up: notes drain");

  // Runs whose delivery the drain finished while the application was not
  // running are brought up to date; the drain's own passes do not wait.
  services.workers.emplace_back(
      [&fs = sys.fs, &clock = sys.clock, stateDir = env.stateDir](std::stop_token) {
        const auto joins = library::ReceiptsFoldReader(fs, stateDir).loadJoins();
        const std::size_t healed = core::NotesRunLedgerHealer(fs, clock, stateDir).reconcile(joins);
        note("run ledger repaired: " + std::to_string(healed));
      });
}

void AppModel::startQuickNoteDelivery() {
  StartupServices& services = *services_;
  const core::AppEnvironment& env = stack_->env;
  platform::Services& sys = seams_.sys;
  const auto root = env.quickNotesRootDir(sys.env);
  if (!root) return;
  services.quickNoteStore =
      std::make_unique<voice::QuickNoteStore>(*root, seams_.zone, sys.fs, sys.random);
  if (!env.home.empty()) {
    core::AppleNotesQuickNoteRouter::Live parts;
    parts.home = env.home;
    parts.configEnvPath = env.configEnvPath;
    parts.stateDir = env.stateDir;
    parts.processEnv = seams_.environment;
    parts.notes = std::make_shared<core::AppleEventsNotesAutomation>(notesExecutor_);
    parts.gate = [&sys] {
      return core::NotesAutomationGate(core::NotesAutomationGate::live(
          platform::NotesStore::defaultPath(sys.env), sys.clock, sys.fs));
    };
    if (services.notion) {
      parts.notion = &services.notion->services();
      parts.rateGate = &services.notion->rateGate();
    }
    parts.defaults = defaults_.get();
    parts.refusals = &seams_.refusals;
    services.quickNoteRouter.emplace(core::AppleNotesQuickNoteRouter::live(std::move(parts), sys));
  }
  voice::QuickNoteDeliveryInserter::Params inserter;
  inserter.cliBin = env.cliBin();
  inserter.configEnvPath = env.configEnvPath;
  inserter.stateDir = env.stateDir;
  inserter.home = env.home;
  inserter.processEnv = seams_.environment;
  inserter.defaults = defaults_.get();
  services.quickNoteInserter = std::make_unique<voice::QuickNoteDeliveryInserter>(
      std::move(inserter), sys.fs, sys.env, sys.clock, sys.random, seams_.refusals);
  const core::QuickNoteAppleNotesRouting* routing =
      services.quickNoteRouter ? &*services.quickNoteRouter : nullptr;
  services.quickNoteDeliverer = std::make_unique<voice::QuickNoteDeliverer>(
      voice::QuickNoteDeliverer::Deps{.store = services.quickNoteStore.get(),
                                      .inserter = services.quickNoteInserter.get(),
                                      .routing = routing,
                                      .configEnvPath = env.configEnvPath,
                                      .processEnv = seams_.environment,
                                      .fs = &sys.fs,
                                      .system = &sys.env,
                                      .refusals = &seams_.refusals,
                                      .timeZone = seams_.zone,
                                      .now = [&clock = sys.clock] { return clock.now(); },
                                      .random = &sys.random});
  services.quickNoteReconciler = std::make_unique<voice::QuickNoteDrainReconciler>(
      voice::QuickNoteDrainReconciler::Deps{.store = services.quickNoteStore.get(),
                                            .appleNotes = routing,
                                            .now = [&clock = sys.clock] { return clock.now(); },
                                            .random = &sys.random});
  services.reconcileLane.setMaxThreadCount(1);
}

const voice::QuickNoteDeliverer* AppModel::quickNoteDeliverer() const {
  return services_ ? services_->quickNoteDeliverer.get() : nullptr;
}

const voice::QuickNoteStore* AppModel::quickNoteStore() const {
  return services_ ? services_->quickNoteStore.get() : nullptr;
}

core::NotesDeliveryService* AppModel::notesDrain() const {
  return services_ ? services_->notesDrain.get() : nullptr;
}

void AppModel::applyMeetingDetect(bool enabled) {
  if (!stack_ || !services_) return;
  StartupServices& services = *services_;
  if (!enabled) {
    if (services.meetingDetector) services.meetingDetector->stop();
    services.meetingDetector.reset();
    note("start-up: meeting detection off");
    return;
  }
  if (services.meetingDetector) return;
  platform::AudioSystem* audio = &soundServer();
  if (!services.meetingTimers) {
    services.meetingTimers = core::MeetingTimers::mainThread(seams_.sys.clock);
  }
  const core::AppEnvironment& env = stack_->env;
  services.meetingDetector = std::make_unique<core::MeetingDetector>(
      env, seams_.sys.fs, *audio, seams_.processes, *services.meetingTimers,
      core::NotesDrainNotifier::launcher(
          core::EnvOverlay::childEnvironment(seams_.sys.fs, seams_.sys.env, seams_.refusals,
                                             env.configEnvPath, env.stateDir, seams_.environment)),
      core::MeetingDetector::Options{
          .settle = 2.0, .post = {}, .withdraw = {}, .observeApps = {}, .observeInput = {}});
  services.meetingDetector->start();
  note("start-up: meeting detection on");
}

platform::AudioSystem& AppModel::soundServer() {
  if (seams_.audio != nullptr) return *seams_.audio;
  StartupServices& services = *services_;
  if (!services.ownAudio) {
    services.ownAudio = platform::makePulseAudioSystem(
        platform::pulseServerFor(variable(seams_.environment, "PULSE_SERVER"),
                                 variable(seams_.environment, "XDG_RUNTIME_DIR")),
        "Klovi");
  }
  return *services.ownAudio;
}

bool AppModel::meetingDetectionOn() const { return services_ && services_->meetingDetector; }

void AppModel::startOutboxCount() {
  stack_->startOutboxCount();
  // After every good read, also one that left the count as it was.
  connect(stack_->outboxCount.get(), &core::OutboxCountModel::countRead, this, [this] {
    awaitingDeliveryCount_ = stack_->outboxCount->count();
    ++awaitingDeliveryObservationGeneration_;
    emit awaitingDeliveryObserved();
  });
}

void AppModel::syncPluginOnLaunch() {
  if (!stack_ || !services_) return;
  const auto inFlight = services_->pluginSyncInFlight;
  if (inFlight->exchange(true)) return;
  // Steps of its own: the walkthrough's may be in a Continue on another
  // thread, and neither step keeps anything the other needs.
  services_->workers.emplace_back([this, inFlight, env = stack_->env,
                                   completed = wizardCompleted_](std::stop_token) {
    core::DestinationStep destination(
        seams_.sys, seams_.refusals, env, seams_.environment,
        core::DestinationStep::Setup{
            .outboxProfileIds = nullptr,
            .notesFolderCheck = nullptr,
            .notesFolderLookup = nullptr,
            .notionEnabled = [this] { return core::FeatureFlags::notionDestination(*defaults_); }});
    core::UserDefaultsFlagStorage storage(*defaults_);
    core::PluginStep plugin(
        seams_.sys, seams_.refusals, env, storage,
        core::PluginStep::Seams{
            .meetingDestinationIsObsidian =
                [&destination] { return destination.meetingDestinationIsObsidian(); },
            .obsidianProfileVaults =
                [&destination] { return destination.obsidianProfileVaultPaths(); },
            .log =
                [](std::string_view line) {
                  const std::string text = "[plugin] " + std::string(line) + "\n";
                  std::fwrite(text.data(), 1, text.size(), stderr);
                  std::fflush(stderr);
                }});
    plugin.syncOnLaunch(completed);
    inFlight->store(false);
    note("plug-in sync done");
  });
}

void AppModel::sweepModelDownloadStagingOnLaunch() {
  if (!stack_ || !services_ || services_->stagingSweepStarted) return;
  services_->stagingSweepStarted = true;
  services_->workers.emplace_back(
      [this, engineBin = stack_->env.engineBin()](std::stop_token stop) {
        core::EngineClient client(engineBin, core::EngineSeams{seams_.sys.env, seams_.sys.clock,
                                                               seams_.sys.fs, seams_.sys.random});
        const bool swept = client.sweepModelDownloadStaging(60, stop);
        note(swept ? "model download sweep done" : "model download sweep did not finish");
      });
}

}  // namespace klovi::gui::app
