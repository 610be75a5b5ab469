// AppStack's start-up services, each once per stack: the Notion objects,
// the notes drain with its run-ledger repair, the quick-note delivery,
// meeting detection over the sound server, and the launch tasks.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>

#include "klovi/app/destinations/destination_step.h"
#include "klovi/app/engine/engine_client.h"
#include "klovi/app/env/env_overlay.h"
#include "klovi/app/env/feature_flags.h"
#include "klovi/app/env/user_defaults_flag_storage.h"
#include "klovi/app/notes/apple_events_notes_automation.h"
#include "klovi/app/notes_drain/notes_run_ledger_healer.h"
#include "klovi/app/onboarding/plugin_step.h"
#include "klovi/library/receipts_fold_reader.h"
#include "klovi/platform/notes_store.h"
#include "klovi/platform/process_probe.h"
#include "klovi/platform/x11/x_front_app.h"
#include "klovi/stack/app_stack.h"
#include "stack_support.h"

namespace klovi::app {
namespace {

using internal::stackNote;
using internal::variable;

}  // namespace

// Runs before startNotesDrain and startQuickNoteDelivery when their Notion side is wanted: both
// look at services->notion once, while they build their own objects, and go without it if it is
// empty. A second call after success does nothing, and its callback is not called. After a failed
// make the slot stays empty, so a later call tries again.
void AppStack::startNotion(std::string notionOrigin,
                           std::function<void(NotionApplication&)> attached) {
  // Without HTTP there are no Notion objects, and the drain's Notion
  // chains wait for a process that has them.
  if (!services || services->notion || !seams_.makeHttpClient) return;
  // Held by reference and read inside isEnabled, so each question gets the flag as it stands then,
  // not as it stood at start-up. The defaults must therefore outlive the Notion objects.
  UserDefaults& defaults = process_.defaults;
  auto notion = NotionApplication::make(NotionApplication::Seams{
      .sys = seams_.sys,
      .isEnabled = [&defaults] { return FeatureFlags::notionDestination(defaults); },
      .makeClient = seams_.makeHttpClient,
      .footprint = platform::physicalFootprint,
      .log = std::cerr,
      .notionOrigin = std::move(notionOrigin)});
  if (!notion) {
    stackNote("Notion is unavailable: " + notion.error().toString());
    return;
  }
  services->notion = std::move(*notion);
  // One set of Notion objects per process: the drain's deliveries and the
  // card's sign-in share the session and the secret store.
  if (attached) attached(*services->notion);
}

// Takes what exists at the time of the call: the Notion services for the driver and the quick-note
// reconciler for the notify handler. Both are captured as plain pointers, so one that is null here
// stays null for this drain even if its service starts later. That is why startNotion and
// startQuickNoteDelivery come first where their parts are to take part.
void AppStack::startNotesDrain(
    std::shared_ptr<NotesHelperExecutor> notes,
    std::function<void(const NotesAutomationPermission&)> observePermission) {
  if (!services || services->notesDrain) return;
  platform::Services& sys = seams_.sys;
  UserDefaults& defaults = process_.defaults;
  const auto notionEnabled = [&defaults] { return FeatureFlags::notionDestination(defaults); };

  // The process's one folder check: what the drain's attempts find of an
  // Apple Notes folder (gone, or there again) is what the record bar and the
  // destination step show.
  services->drainDriver = std::make_unique<RouterNotesDrainDriver>(
      env.stateDir, std::make_shared<AppleEventsNotesAutomation>(std::move(notes)),
      seams_.environment, sys, process_.notesFolderCheck.get(),
      services->notion ? &services->notion->services() : nullptr);
  // Banners go through the install's klovi-recorder, in the environment
  // every child of the application gets.
  services->drainNotifier.emplace(
      sys.fs, env.recorderApp(),
      NotesDrainNotifier::launcher(EnvOverlay::childEnvironment(
          sys.fs, sys.env, seams_.refusals, env.configEnvPath, env.stateDir, seams_.environment)),
      notionEnabled, NotesDrainNotifier::artifactFacts(sys.fs, env.stateDir));
  // The notice is built from the store, so the store comes first, and both are kept in services
  // because the drain gets only a pointer to the notice.
  services->sharedTargetStore = std::make_unique<UserDefaultsStorage>(defaults);
  services->sharedTargetNotice.emplace(*services->sharedTargetStore);

  NotesDeliveryService::Options options;
  options.stateDir = env.stateDir;
  options.observePermission = std::move(observePermission);
  options.driver = services->drainDriver.get();
  options.gate = NotesAutomationGate(
      NotesAutomationGate::live(platform::NotesStore::defaultPath(sys.env), sys.clock, sys.fs));
  options.clock = &sys.clock;
  options.fs = &sys.fs;
  // The handler holds bare pointers into services, so the notifier, the reconciler and the lane
  // must last as long as the drain can call it. The notice arrives by reference but the lane's
  // task runs later, so the task takes a copy.
  options.notify = [notifier = &*services->drainNotifier,
                    reconciler = services->quickNoteReconciler.get(),
                    lane = &services->reconcileLane](const NotesDrainNotice& notice) {
    // A chain a stored quick note waited on landed: the note is marked sent
    // (on the lane: the reconcile reads the index and retires chains).
    if (reconciler != nullptr) {
      lane->start([reconciler, notice] {
        if (reconciler->reconcile(notice)) stackNote("quick note marked sent after its delivery");
      });
    }
    // Posted whether or not there is a reconciler, and without waiting for the lane: the banner
    // may come before the quick note is marked.
    notifier->post(notice);
  };
  options.sharedNotice = &*services->sharedTargetNotice;
  // Filling this slot is also what makes a second call return at the top. The drain starts only
  // after its driver, notifier, notice and options are in place, since its first pass may use
  // them.
  services->notesDrain = std::make_unique<NotesDeliveryService>(std::move(options));
  services->notesDrain->start();
  stackNote("start-up: notes drain");

  // Runs whose delivery the drain finished while the application was not
  // running are brought up to date; the drain's own passes do not wait.
  services->workers.emplace_back(
      [&fs = sys.fs, &clock = sys.clock, stateDir = env.stateDir](std::stop_token) {
        // The joins are read from the receipts first and then handed to the healer, whose count
        // goes into the note. The stop token is not consulted, so whoever joins this worker waits
        // for the whole repair.
        const auto joins = library::ReceiptsFoldReader(fs, stateDir).loadJoins();
        const std::size_t healed = NotesRunLedgerHealer(fs, clock, stateDir).reconcile(joins);
        stackNote("run ledger repaired: " + std::to_string(healed));
      });
}

// Builds from the bottom up: the store, the router, the inserter, then the deliverer and the
// reconciler, which hold plain pointers to the earlier ones. Those must stay in place in services
// as long as the last two are in use. The store doubles as the mark that this has already run.
void AppStack::startQuickNoteDelivery(std::shared_ptr<NotesHelperExecutor> notes) {
  if (!services || services->quickNoteStore) return;
  platform::Services& sys = seams_.sys;
  // With no root directory nothing has been made yet, so the store slot stays empty and a later
  // call starts afresh.
  const auto root = env.quickNotesRootDir(sys.env);
  if (!root) return;
  services->quickNoteStore =
      std::make_unique<voice::QuickNoteStore>(*root, seams_.zone, sys.fs, sys.random);
  // Without a home directory there is no router, but the rest is still built: the deliverer and
  // the reconciler then get a null routing pointer.
  if (!env.home.empty()) {
    QuickNoteSinksRouter::Live parts;
    parts.home = env.home;
    parts.configEnvPath = env.configEnvPath;
    parts.stateDir = env.stateDir;
    parts.processEnv = seams_.environment;
    parts.notes = std::make_shared<AppleEventsNotesAutomation>(std::move(notes));
    // A factory rather than a gate: each call builds a new one from the store path, where the
    // drain keeps the single gate it was given in its options.
    parts.gate = [&sys] {
      return NotesAutomationGate(
          NotesAutomationGate::live(platform::NotesStore::defaultPath(sys.env), sys.clock, sys.fs));
    };
    // Both pointers lead into the Notion objects owned by services. If startNotion has not
    // succeeded by now, the router is built without them and is not given them afterwards.
    if (services->notion) {
      parts.notion = &services->notion->services();
      parts.rateGate = &services->notion->rateGate();
    }
    parts.defaults = &process_.defaults;
    parts.refusals = &seams_.refusals;
    services->quickNoteRouter.emplace(QuickNoteSinksRouter::live(std::move(parts), sys));
  }
  voice::QuickNoteDeliveryInserter::Params inserter;
  inserter.cliBin = env.cliBin();
  inserter.configEnvPath = env.configEnvPath;
  inserter.stateDir = env.stateDir;
  inserter.home = env.home;
  inserter.processEnv = seams_.environment;
  inserter.defaults = &process_.defaults;
  services->quickNoteInserter = std::make_unique<voice::QuickNoteDeliveryInserter>(
      std::move(inserter), sys.fs, sys.env, sys.clock, sys.random, seams_.refusals);
  const QuickNoteAppleNotesRouting* routing =
      services->quickNoteRouter ? &*services->quickNoteRouter : nullptr;
  services->quickNoteDeliverer = std::make_unique<voice::QuickNoteDeliverer>(
      voice::QuickNoteDeliverer::Deps{.store = services->quickNoteStore.get(),
                                      .inserter = services->quickNoteInserter.get(),
                                      .routing = routing,
                                      .configEnvPath = env.configEnvPath,
                                      .processEnv = seams_.environment,
                                      .fs = &sys.fs,
                                      .system = &sys.env,
                                      .refusals = &seams_.refusals,
                                      .timeZone = seams_.zone,
                                      .now = [&clock = sys.clock] { return clock.now(); },
                                      .random = &sys.random});
  services->quickNoteReconciler = std::make_unique<voice::QuickNoteDrainReconciler>(
      voice::QuickNoteDrainReconciler::Deps{.store = services->quickNoteStore.get(),
                                            .appleNotes = routing,
                                            .now = [&clock = sys.clock] { return clock.now(); },
                                            .random = &sys.random});
  // One thread makes the lane a queue: two notices landing close together are reconciled one after
  // the other, so their index reads and writes do not overlap.
  services->reconcileLane.setMaxThreadCount(1);
}

// Safe to repeat with the same value: on while running keeps the present detector, and off without
// one only writes the note. Switching off drops just the detector; the timers, the front-app
// watcher and the sound server connection stay for the next switch-on.
void AppStack::applyMeetingDetect(bool enabled) {
  if (!services) return;
  if (!enabled) {
    if (services->meetingDetector) services->meetingDetector->stop();
    services->meetingDetector.reset();
    stackNote("start-up: meeting detection off");
    return;
  }
  if (services->meetingDetector || seams_.processes == nullptr) return;
  platform::AudioSystem* audio = &soundServer();
  if (!services->meetingTimers) {
    services->meetingTimers = MeetingTimers::mainThread(seams_.sys.clock);
  }
  // Without an X display (Wayland alone, headless) no application is in
  // front, and attribution goes by the microphone's holders and list order.
  if (!services->frontApp) {
    // A null result leaves the slot empty, so the next switch-on looks for a display again.
    services->frontApp = platform::x11::openXFrontApp(variable(seams_.environment, "DISPLAY"));
  }
  // The detector is given the timers by reference and the front-app watcher as a bare pointer, so
  // both are made before it and must outlive it.
  services->meetingDetector = std::make_unique<MeetingDetector>(
      env, seams_.sys.fs, *audio, *seams_.processes, *services->meetingTimers,
      NotesDrainNotifier::launcher(EnvOverlay::childEnvironment(seams_.sys.fs, seams_.sys.env,
                                                                seams_.refusals, env.configEnvPath,
                                                                env.stateDir, seams_.environment)),
      MeetingDetector::Options{.settle = 2.0,
                               .post = {},
                               .withdraw = {},
                               .observeApps = {},
                               .observeInput = {},
                               .frontApp = services->frontApp.get()});
  services->meetingDetector->start();
  stackNote("start-up: meeting detection on");
}

// A sound server handed in through the seams wins; otherwise one is made on first use and then
// shared by meeting detection and the output ducker. Callers check services before calling,
// because the second path dereferences it unchecked.
platform::AudioSystem& AppStack::soundServer() {
  if (seams_.audio != nullptr) return *seams_.audio;
  if (!services->ownAudio) {
    services->ownAudio = platform::makePulseAudioSystem(
        platform::pulseServerFor(variable(seams_.environment, "PULSE_SERVER"),
                                 variable(seams_.environment, "XDG_RUNTIME_DIR")),
        "Klovi");
  }
  return *services->ownAudio;
}

void AppStack::syncPluginOnLaunch(bool completed) {
  if (!services) return;
  const auto inFlight = services->pluginSyncInFlight;
  // exchange returns the earlier value: the first call gets false and goes on, while a call made
  // during a sync gets true and is dropped, not queued.
  if (inFlight->exchange(true)) return;
  // Steps of its own: the walkthrough's may be in a Continue on another
  // thread, and neither step keeps anything the other needs.
  services->workers.emplace_back([this, inFlight, env = env, completed](std::stop_token) {
    UserDefaults& defaults = process_.defaults;
    DestinationStep destination(
        seams_.sys, seams_.refusals, env, seams_.environment,
        DestinationStep::Setup{
            .outboxProfileIds = nullptr,
            .notesFolderCheck = nullptr,
            .notesFolderLookup = nullptr,
            .notionEnabled = [&defaults] { return FeatureFlags::notionDestination(defaults); }});
    UserDefaultsFlagStorage storage(defaults);
    // The seams capture the destination step by reference. Both steps are locals of this worker,
    // with the destination declared first, so it is still there whenever the plug-in step asks.
    PluginStep plugin(
        seams_.sys, seams_.refusals, env, storage,
        PluginStep::Seams{.meetingDestinationIsObsidian =
                              [&destination] { return destination.meetingDestinationIsObsidian(); },
                          .obsidianProfileVaults =
                              [&destination] { return destination.obsidianProfileVaultPaths(); },
                          .log =
                              [](std::string_view line) {
                                // Put together first and sent in one write, so that lines from
                                // other threads cannot land in the middle of it.
                                const std::string text = "[plugin] " + std::string(line) + "\n";
                                std::fwrite(text.data(), 1, text.size(), stderr);
                                std::fflush(stderr);
                              }});
    plugin.syncOnLaunch(completed);
    // Cleared only once the sync has returned, which lets a later call start a new one.
    inFlight->store(false);
    stackNote("plug-in sync done");
  });
}

void AppStack::sweepModelDownloadStagingOnLaunch() {
  if (!services || services->stagingSweepStarted) return;
  // Set on the calling thread before the worker exists and not cleared here, so a sweep that did
  // not finish is not tried again by this stack's services.
  services->stagingSweepStarted = true;
  services->workers.emplace_back([this, engineBin = env.engineBin()](std::stop_token stop) {
    EngineClient client(
        engineBin, EngineSeams{seams_.sys.env, seams_.sys.clock, seams_.sys.fs, seams_.sys.random});
    // The worker's stop token goes along, so a stop request can reach the sweep while it runs; a
    // false result is only noted.
    const bool swept = client.sweepModelDownloadStaging(60, stop);
    stackNote(swept ? "model download sweep done" : "model download sweep did not finish");
  });
}

}  // namespace klovi::app
