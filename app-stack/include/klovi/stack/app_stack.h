// app::AppStack: the application's stack of services over one
// installation, put together as klovi-app runs it: the recordings history
// (its live store and its actions), the templates, the destinations, the
// outbox's store and counter, the record bar, the Recordings badge and the
// import queue. It
// stands on the floors below it and holds no screen: a headless program or
// test starts the same stack the application shows.
//
// It also starts the services that run for the whole process (services):
// the application's Notion objects, the quick-note delivery, the
// in-application drain of Apple Notes and Notion deliveries, meeting
// detection and the launch tasks; the part of quick notes and dictation
// that needs no desktop (the capture controller with its speech engines,
// the output ducker, the hotkey suspension); and it holds the
// walkthrough's parts. The capture runtimes with their hotkeys and
// displays are the desktop's (klovi-app's gui/).
//
// Building a stack reads nothing and starts nothing; each start below
// starts one service, and the stores read and watch the state folder only
// once activated (the application activates them when the walkthrough is
// completed). Destroying the stack stops the capture controller and the
// ducker, then the start-up services they stand on, then the queue, the
// counter, the badge and the record bar before the stores they read.
//
// Threading: built, started and destroyed on the main thread (the thread of
// the QCoreApplication), which its services publish on.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "klovi/app/delivery/outbox_count_model.h"
#include "klovi/app/delivery/outbox_store.h"
#include "klovi/app/delivery/outbox_stuck_notice.h"
#include "klovi/app/destinations/destinations_model.h"
#include "klovi/app/env/app_environment.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/app/history/history_actions.h"
#include "klovi/app/history/history_store.h"
#include "klovi/app/history/kept_quick_note_audio.h"
#include "klovi/app/imports/import_job.h"
#include "klovi/app/imports/import_queue.h"
#include "klovi/app/notes/notes_automation_gate.h"
#include "klovi/app/notes/notes_folder_check.h"
#include "klovi/app/notes/notes_helper_executor.h"
#include "klovi/app/record_bar/record_bar_model.h"
#include "klovi/app/recording/recordings_activity_model.h"
#include "klovi/app/templates/templates_model.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/audio_system.h"
#include "klovi/platform/http_client.h"
#include "klovi/platform/process_table.h"
#include "klovi/platform/services.h"
#include "klovi/platform/time_zone.h"
#include "klovi/stack/startup_services.h"
#include "klovi/stack/voice_services.h"
#include "klovi/stack/walkthrough.h"
#include "klovi/voice/capture/output_ducker.h"
#include "klovi/voice/capture/voice_capture_controller.h"
#include "klovi/voice/dictation/hotkey_suspension.h"
#include "klovi/voice/engines/dictation_asr_provider.h"

namespace klovi::app {

struct AppStack {
  // What the stack stands on. Every reference must outlive the stack.
  struct Seams {
    platform::Services& sys;
    library::RefusalLog& refusals;
    platform::TimeZone zone;
    // The process environment, as the application's children get it.
    std::map<std::string, std::string> environment;
    // Runs the import jobs; none: the bundle's import scripts.
    ImportJobRunner* importRunner = nullptr;
    // The processes meeting detection, the walkthrough's test capture, the
    // output ducker and the hotkey suspension watch; none: none of them
    // can be built.
    platform::ProcessTable* processes = nullptr;
    // The running program, whose path the login item starts.
    std::string executablePath;
    // A fresh HTTP client for each Notion session and sign-in exchange.
    // None: the process has no Notion connection, and the drain leaves
    // Notion deliveries queued.
    std::function<std::unique_ptr<platform::HttpClient>()> makeHttpClient = nullptr;
    // The sound server meeting detection listens to; must outlive the
    // stack. None: the PulseAudio server the environment names, connected
    // the first time detection is switched on.
    platform::AudioSystem* audio = nullptr;
    // Shows a file or folder in the desktop's file manager (the login
    // item's place among them); none: nothing is shown.
    std::function<void(const std::string& path)> showInFileManager = nullptr;
  };

  // What the process keeps across stacks: its user defaults, the registry
  // of kept quick-note recordings and the one Apple Notes folder check
  // (what the drain finds of a folder is what the record bar shows). The
  // references must outlive the stack.
  struct Process {
    UserDefaults& defaults;
    KeptQuickNoteAudio::Registry& keptRegistry;
    std::shared_ptr<NotesFolderCheck> notesFolderCheck;
  };

  // The stores over `env`: the history with its actions, the templates, the
  // destinations and the outbox; none of them reads yet, and nothing else
  // is built.
  AppStack(AppEnvironment env, const Seams& seams, const Process& process);
  // Its services keep pointers to it: it stays where it was built.
  AppStack(const AppStack&) = delete;
  AppStack& operator=(const AppStack&) = delete;
  ~AppStack();

  // Each builds and starts one service, once; each start is one
  // "[app] start-up: ..." line on standard error.
  //
  // The outbox counter (the delivery program's listing) with its
  // "Note not delivered" notice once a note has been owed for 30 s.
  void startOutboxCount();
  void startRecordBar();
  // `store`: when a first launch's fresh watermark is written (see
  // RecordingsActivityModel::FreshStore).
  void startRecordingsActivity(
      RecordingsActivityModel::FreshStore store = RecordingsActivityModel::FreshStore::atOnce);
  // Over the seams' runner, else the bundle's import scripts.
  void startImportQueue();
  // The library and the outbox read and watch the state folder while
  // active; deactivated they stop.
  void activateStores(bool active);
  // Stops and drops every service and store, in the destructor's order;
  // the members are empty afterwards.
  void stop();

  // The walkthrough's parts over this stack, built afresh (the walkthrough
  // starts again). Requires: the seams' processes.
  void makeWalkthrough();

  // The start-up services, each once per stack, in this order
  // (app_stack_services.cpp).
  //
  // The process's Notion objects (the secret store the session offers, the
  // live session every request shares), handed to `attached` when made;
  // none without the seams' HTTP clients, and none, with one
  // "[app] Notion is unavailable: ..." line, when they cannot be made.
  // `notionOrigin` is the Notion API the session talks to.
  void startNotion(std::string notionOrigin, std::function<void(NotionApplication&)> attached);
  // The quick-note store (none without a quick-notes folder), its
  // deliverer with the router into Apple Notes (over `notes`, the
  // process's Notes helper) and Notion, and the drain's reconciler.
  void startQuickNoteDelivery(std::shared_ptr<NotesHelperExecutor> notes);
  // The drain of Apple Notes and Notion deliveries over `notes`, telling
  // `observePermission` (any thread) what it finds of the Automation
  // permission; then the run-ledger repair on a worker.
  void startNotesDrain(std::shared_ptr<NotesHelperExecutor> notes,
                       std::function<void(const NotesAutomationPermission&)> observePermission);
  // Meeting detection on or off (the settings file's switch); needs the
  // seams' processes.
  void applyMeetingDetect(bool enabled);
  bool meetingDetectionOn() const { return services && services->meetingDetector; }
  // The sound server meeting detection and the output ducker talk to: the
  // seams' own, else one made at first use and kept.
  platform::AudioSystem& soundServer();
  // The launch tasks, on workers joined when the services go: the plug-in
  // sync of the Obsidian vaults (at most one at a time; `completed` is the
  // walkthrough's state), and the model-download sweep (once per stack).
  void syncPluginOnLaunch(bool completed);
  void sweepModelDownloadStagingOnLaunch();
  // Stops the capture controller (as stopVoiceCapture) and the output
  // ducker, then the start-up services they stand on (the drain first);
  // the stores and the other services stay.
  void stopServices();

  // Quick notes and dictation, less the desktop (app_stack_voice.cpp).
  //
  // The output ducker the capture runtimes share, made afresh: an earlier
  // one first puts every stream it lowered back (as restoreOutputVolume),
  // then the new one sweeps on a worker of its own the snapshots a run
  // that ended abnormally left in the state folder ("[app] output volume
  // snapshots swept: <n> restored" once done), as the sound server may be
  // slow or hung. "[app] start-up: output ducker". Nothing after
  // stopServices or without the seams' processes.
  void startOutputDucker();
  // Every stream the ducker lowered is put back at once, on this thread,
  // once its sweep has ended; the ducker takes no further request. Waits
  // for the sound server. Nothing without a ducker.
  void restoreOutputVolume();
  // The capture controller when the settings file switches voice capture
  // on (after its one-time migration): over the start-up services'
  // quick-note deliverer and Apple Notes routing (none before
  // startQuickNoteDelivery) and the system's wake watcher, with its speech
  // engines; voiceCapture and speechEngines are set. A controller there
  // already is stopped first. Answers whether one was built; false, with
  // none built, when voice capture is off, and after stopServices.
  bool startVoiceCapture();
  // Releases the controller and its speech engines: the warm engine is
  // switched off on every engine built (a serving engine closed, one still
  // starting killed) and every pre-started one dropped; blocks until the
  // controller's tasks and each engine's threads have ended, so no engine
  // process outlives the call ("[app] speech engines stopped"). Nothing
  // without a controller. Requires: the runtimes over the controller have
  // ended.
  void stopVoiceCapture();
  // The process's one hotkey suspension (every global hotkey enrols with
  // it), made at first use; it announces on the session bus the seams'
  // environment names (DBUS_SESSION_BUS_ADDRESS; none: nothing is
  // announced). Requires: the seams' processes.
  voice::HotkeySuspension& hotkeySuspension();

  // Where finished quick notes go and the store itself; none before
  // startQuickNoteDelivery or without a quick-notes folder.
  const voice::QuickNoteDeliverer* quickNoteDeliverer() const {
    return services ? services->quickNoteDeliverer.get() : nullptr;
  }
  const voice::QuickNoteStore* quickNoteStore() const {
    return services ? services->quickNoteStore.get() : nullptr;
  }
  NotesDeliveryService* notesDrain() const {
    return services ? services->notesDrain.get() : nullptr;
  }

  AppEnvironment env;
  std::unique_ptr<HistoryStore> history = nullptr;
  std::unique_ptr<HistoryActions> historyActions = nullptr;
  std::unique_ptr<RecordBarModel> recordBar = nullptr;
  // The Recordings badge: runs in flight, finishing and delivering, and
  // outcomes not seen yet; it watches only while a rail observes it.
  std::unique_ptr<RecordingsActivityModel> recordingsActivity = nullptr;
  std::unique_ptr<ImportJobRunner> ownImportRunner = nullptr;
  std::unique_ptr<ImportQueue> importQueue = nullptr;
  // Counts the notes still owed delivery (the delivery program's listing),
  // from its start on.
  std::unique_ptr<OutboxCountModel> outboxCount = nullptr;
  // The notes still owed delivery, row by row: the one store every
  // screen and the Apple Notes access observation read.
  std::unique_ptr<OutboxStore> outbox = nullptr;
  // The user's note templates and template hotkeys.
  std::unique_ptr<TemplatesModel> templates = nullptr;
  // The destination profiles and capture routes of destinations.json and
  // their save, for the destination screens (empty until reloaded; the
  // outbox asked through the delivery program).
  std::unique_ptr<DestinationsModel> destinations = nullptr;
  // The walkthrough's six steps and its flow; none before makeWalkthrough.
  std::shared_ptr<Walkthrough> walkthrough = nullptr;
  // The quick-note and dictation capture controller; present from
  // startVoiceCapture to stopVoiceCapture while voice capture is switched
  // on in the settings file (KLOVI_VOICE_CAPTURE), none otherwise.
  std::shared_ptr<voice::VoiceCaptureController> voiceCapture = nullptr;
  // The speech engines quick notes and dictation transcribe with, one per
  // backend, the backend chosen afresh at each use: the controller's own
  // provider, present exactly while voiceCapture is.
  std::shared_ptr<voice::DictationASRProvider> speechEngines = nullptr;
  // The ducker both capture runtimes lower other applications' sound
  // through; none before startOutputDucker.
  std::shared_ptr<voice::OutputDucker> outputDucker = nullptr;
  // Declared after the stores, which the services read: they go first.
  std::unique_ptr<StartupServices> services = std::make_unique<StartupServices>();

 private:
  Seams seams_;
  Process process_;
  // What voice capture stands on besides the start-up services.
  std::unique_ptr<VoiceServices> voice_ = std::make_unique<VoiceServices>();
  // Built with the counter and standing on it.
  std::unique_ptr<OutboxStuckNotice> outboxNotice_;
};

}  // namespace klovi::app
