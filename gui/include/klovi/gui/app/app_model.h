// gui::app::AppModel: the application's root model, one per process. It
// finds the installation (AppEnvironment), builds the stack of services the
// screens share, starts the ones that run for the whole process, holds the
// state the screens share (walkthrough position, the requested home tab, the
// Apple Notes alert text) and routes every URL the application is handed.
//
// Without an installation there is no stack: nothing starts, and the window
// shows the damaged-install screen.
//
// Threading: main thread only (the thread of the QApplication). Work that
// may block runs in the services it owns, which publish back on this thread.
#pragma once

#include <QObject>
#include <QVariant>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "klovi/app/delivery/outbox_count_model.h"
#include "klovi/app/delivery/outbox_store.h"
#include "klovi/app/env/app_environment.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/app/history/banner_note_open.h"
#include "klovi/app/history/history_actions.h"
#include "klovi/app/history/history_store.h"
#include "klovi/app/history/kept_quick_note_audio.h"
#include "klovi/app/history/kept_recording_actions.h"
#include "klovi/app/history/resummarize_guard.h"
#include "klovi/app/history/split_run_registry.h"
#include "klovi/app/imports/import_job.h"
#include "klovi/app/imports/import_queue.h"
#include "klovi/app/notes/apple_notes_open_coordinator.h"
#include "klovi/app/notes/notes_helper_executor.h"
#include "klovi/app/notion/credential_keeping.h"
#include "klovi/app/onboarding/step_outcome.h"
#include "klovi/app/onboarding/warmup_state.h"
#include "klovi/app/record_bar/record_bar_model.h"
#include "klovi/app/recording/recordings_activity_model.h"
#include "klovi/app/recording/recordings_activity_snapshot.h"
#include "klovi/app/routes/feature_tour.h"
#include "klovi/app/templates/templates_model.h"
#include "klovi/gui/app/home_launch.h"
#include "klovi/gui/general/active_sheet.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/audio_system.h"
#include "klovi/platform/clipboard.h"
#include "klovi/platform/http_client.h"
#include "klovi/platform/motion_preference.h"
#include "klovi/platform/process_table.h"
#include "klovi/platform/services.h"
#include "klovi/platform/time_zone.h"
#include "klovi/stack/app_stack.h"
#include "klovi/stack/notes_access_observer.h"
#include "klovi/stack/walkthrough_driver.h"

namespace klovi::app {
class NotesDeliveryService;
class NotesDestinationSetup;
class NotesFolderCheck;
struct NotesAutomationPermission;
class NotionApplication;
class NotionDestinationSetup;
}  // namespace klovi::app

namespace klovi::voice {
struct DictationInsertionOS;
struct LiveInsertionParts;
class HotkeyConnection;
struct HotkeySpec;
class HotkeySuspension;
class OutputDucker;
class QuickNoteDeliverer;
class QuickNoteDrainReconciler;
class QuickNoteStore;
}  // namespace klovi::voice

namespace klovi::gui::quick_notes {
class DictationMount;
class QuickNotesWindowController;
class VoiceCaptureMount;
}  // namespace klovi::gui::quick_notes

namespace klovi::gui::general {
class Updater;
}

namespace klovi::gui::app {

using klovi::app::Walkthrough;

class AppModel : public QObject {
  Q_OBJECT

 public:
  // What the model stands on; every reference must outlive the model.
  struct Seams {
    platform::Services& sys;  // its processes included
    platform::ProcessTable& processes;
    library::RefusalLog& refusals;
    platform::TimeZone zone;
    // The running program (AppEnvironment::detect finds the install beside
    // it) and the process environment.
    std::string executablePath;
    std::map<std::string, std::string> environment;
    // Runs the import jobs; none: the bundle's import scripts.
    klovi::app::ImportJobRunner* importRunner = nullptr;
    // Opens a note's link the way the desktop does (xdg-open on PATH); true
    // when it was handed over. None: the desktop's opener.
    std::function<bool(const std::string& url)> openLink = nullptr;
    // Shows a file or folder in the desktop's file manager, selected in its
    // folder. None: the folder holding it is opened by the desktop.
    std::function<void(const std::string& path)> showInFileManager = nullptr;
    // Where copies go; must outlive the model. None: the application's Qt
    // clipboard (kit::QtClipboard).
    platform::Clipboard* clipboard = nullptr;
    // The start's launch options, for the home window.
    HomeLaunch launch = {};

    // A fresh HTTP client for each Notion session and sign-in exchange.
    // None: the process has no Notion connection, and the drain leaves
    // Notion deliveries queued.
    std::function<std::unique_ptr<platform::HttpClient>()> makeHttpClient = nullptr;
    // The sound server meeting detection listens to; must outlive the
    // model. None: the PulseAudio server the environment names, connected
    // the first time detection is switched on.
    platform::AudioSystem* audio = nullptr;
    // True: the constructor leaves the services to serviceStarts(), which
    // the application runs once its window is on screen.
    bool startServicesLater = false;
    // Whether the desktop asks for reduced motion, which both windows and
    // their sheets follow; must outlive the model. None: motion allowed.
    platform::MotionPreference* motion = nullptr;
  };

  // The services of one installation, built once: the application's stack
  // (app-stack/), its capture controller and speech engines among them.
  using Stack = klovi::app::AppStack;

  // The one sheet over the main window.
  using ActiveSheet = klovi::gui::general::ActiveSheet;

  // The walkthrough's steps are shown at indices 0 to kLastStepIndex; its
  // steps by index (the driver's).
  static constexpr int kLastStepIndex = klovi::app::WalkthroughDriver::kLastStepIndex;
  static constexpr const auto& kStepIDs = klovi::app::WalkthroughDriver::kStepIDs;
  static constexpr const char* kUnrecognisedAppleNotesLink =
      "That Apple Notes link isn't one Klovi recognises.";

  // Resolves the installation and, when found, builds the stack with what
  // the window draws from, in this order: the Apple Notes setup model, the
  // vault adopted and the destinations migrated, the Apple Notes access
  // observation, the Notion objects, the quick-note store, deliverer and
  // drain reconciler, the record bar, the Recordings badge and the import
  // queue; then it restores the walkthrough position and replays the
  // requests that came before the stack. Then, unless the seams start them
  // later, the services (startServices()). Each start is one "[app]
  // start-up: ..." line on standard error. Returns once the synchronous
  // steps are done.
  explicit AppModel(Seams seams, QObject* parent = nullptr);

  // The services the window does not need to draw, as steps to run in this
  // order, each once, on the main thread: (1) the settings folder's
  // leftover temporary files removed, then the output ducker and the
  // quick-note and dictation runtimes (see mountVoiceCapture), whose
  // one-time settings migration lands here, so this step must run before
  // any change the user makes; (2) the outbox counter with the
  // stuck-outbox notice (the deliveries listing); (3) the Apple Notes and
  // Notion drain (with the run-ledger repair on a worker) and the wake of
  // its chains when access is granted; (4) meeting detection as the
  // settings file has it. None without a stack. The steps stand on the
  // model: run them while it lives.
  std::vector<std::function<void()>> serviceStarts();
  // Runs every step of serviceStarts() at once.
  void startServices();
  ~AppModel() override;

  const std::optional<Stack>& stack() const { return stack_; }
  // The seams the screens' own models stand on, and the guards that hold
  // across every screen of the process (one re-summarize per note, one
  // split per recording).
  platform::Services& services() const { return seams_.sys; }
  library::RefusalLog& refusals() const { return seams_.refusals; }
  // The zone dates are shown in (file name previews among them).
  const platform::TimeZone& zone() const { return seams_.zone; }
  // The user's own processes, as the model's seams name them.
  platform::ProcessTable& processes() const { return seams_.processes; }
  const HomeLaunch& launch() const { return seams_.launch; }
  // Whether the desktop asks for reduced motion (the seams' preference, read
  // once; false without one). May block until the preference's first read
  // has ended.
  bool reduceMotion() const { return seams_.motion != nullptr && seams_.motion->reduceMotion(); }
  // The same answer once the read has ended, none while it has not; never
  // waits.
  std::optional<bool> reduceMotionKnown() const {
    return seams_.motion != nullptr ? seams_.motion->known() : std::optional<bool>(false);
  }
  // Begins the preference's read where it waits to be begun.
  void beginMotionRead() const {
    if (seams_.motion != nullptr) seams_.motion->begin();
  }
  const std::function<void(const std::string&)>& showInFileManager() const {
    return seams_.showInFileManager;
  }
  // The desktop's opener of links and folders the screens hand on; empty:
  // none (nothing opens).
  const std::function<bool(const std::string&)>& linkOpener() const { return seams_.openLink; }
  // Where the screens' copies go: the seams' clipboard, else the
  // application's Qt clipboard.
  platform::Clipboard& clipboard() const;
  klovi::app::ResummarizeGuard& resummarizeGuard() { return resummarizeGuard_; }
  klovi::app::SplitRunRegistry& splitRegistry() { return splitRegistry_; }
  klovi::app::UserDefaults& defaults() { return *defaults_; }
  bool wizardCompleted() const { return walkthrough_->wizardCompleted(); }
  int displayIndex() const { return walkthrough_->displayIndex(); }
  // The outbox count as last read, and how many reads have been observed
  // (also those that left the count unchanged).
  int awaitingDeliveryCount() const { return awaitingDeliveryCount_; }
  int awaitingDeliveryObservationGeneration() const {
    return awaitingDeliveryObservationGeneration_;
  }
  const std::optional<std::string>& requestedHomeTab() const { return requestedHomeTab_; }
  // The home window took the request: it goes, so the same tab may be
  // requested again.
  void clearRequestedHomeTab() { setRequestedHomeTab(std::nullopt); }
  const std::optional<std::string>& appleNotesOpenMessage() const { return appleNotesOpenMessage_; }
  // The alert went away.
  void clearAppleNotesOpenMessage();
  // Why the latest link of ours handed to openURL could not be opened, in
  // one line, until the alert that shows it goes away (cleared).
  const std::optional<std::string>& linkRefusalMessage() const { return linkRefusalMessage_; }
  void clearLinkRefusalMessage();

  const std::optional<ActiveSheet>& activeSheet() const { return activeSheet_; }
  void setActiveSheet(std::optional<ActiveSheet> sheet);
  // Each increment asks the settings screen to focus its search field.
  int settingsSearchFocusRequests() const { return settingsSearchFocusRequests_; }
  int historySearchFocusRequests() const { return historySearchFocusRequests_; }
  // "Find Setting": focuses the history sheet's search field while that
  // sheet shows, else the settings screen's; without a stack or before the
  // walkthrough is completed it does nothing.
  void focusSettingsSearch();
  // "Copy My Usage Summary": the usage counts as one JSON document (read off
  // the main thread) go to the clipboard and into a mail draft opened with
  // the desktop's opener; the draft names no recipient, as no support
  // address is built in. Without a stack it does nothing.
  void copyUsageSummary();
  // Hands a mail draft (a mailto: link) to the desktop's opener; true when
  // it took it, false when none is set or it refused or failed at once.
  bool openMailDraft(const std::string& url);

  // The feature tour. Opening it (with a stack) marks it opened, captures
  // its applicable cards as tourSteps and shows its sheet; closing clears
  // the tour sheet only (another sheet stays); finishing also marks every
  // applicable card seen; declining the offer marks them seen without a
  // sheet. Closing, finishing and declining announce tourStateChanged even
  // when nothing changed, so the screens read the offer's state again.
  void openTour();
  void closeTour();
  void finishTour();
  void declineTourOffer();
  const std::vector<klovi::app::FeatureTourStep>& tourSteps() const { return tourSteps_; }
  // The tour's card `id` was shown: it is seen from now on (stored at
  // once). Nothing without a stack.
  void markTourStepSeen(const std::string& id);
  // The ids of the cards seen; empty without a stack.
  std::set<std::string> tourSeenStepIDs();
  // Whether the tour is still worth offering: a card applies that the user
  // has not seen. False without a stack.
  bool tourHasUnseenSteps();
  bool tourEverOpened();

  // Whether a kept quick-note recording at `path` is being imported: a job
  // of the import queue has a file of the same name (in whatever folder).
  // False without an import queue.
  bool isImportingKeptAudio(std::string_view path) const;
  // Hands a kept quick-note recording at `path` to the import queue. Before
  // it, the speech model that would transcribe it must be on this computer:
  // an import without one would wait for it unseen. Errors: noSpeechModel
  // (which model, where it belongs, what brings it), refused (no stack or
  // queue, or the queue did not take it); each refusal is also written to
  // the processing log. Main thread.
  [[nodiscard]] std::expected<void, klovi::app::KeptQuickNoteAudio::ImportRefusal>
  importKeptRecording(const std::string& path);

  // A request of the destination screens that the home window refresh its
  // setup probes; the home window clears it.
  bool setupProbeRefreshRequested() const { return setupProbeRefreshRequested_; }
  void setSetupProbeRefreshRequested(bool requested);
  // Counts the home window's refreshes that probed the destination again,
  // so screens showing the destination's state know to read it anew.
  int setupRefreshGeneration() const { return setupRefreshGeneration_; }
  void advanceSetupRefreshGeneration();

  // The walkthrough: the stack's driver of its flow (app-stack's
  // WalkthroughDriver, which says what each call does), made with the model
  // and kept for its life; every change of it is walkthroughChanged, every
  // published completion wizardCompletedChanged (after the library and the
  // outbox are activated or deactivated with it). Without a stack it does
  // nothing. The calls below forward to it. Main thread.
  klovi::app::WalkthroughDriver& walkthrough() const { return *walkthrough_; }
  const std::optional<klovi::app::StepOutcome>& lastOutcome() const {
    return walkthrough_->lastOutcome();
  }
  bool isAdvancing() const { return walkthrough_->isAdvancing(); }
  bool isReviewing() const { return walkthrough_->isReviewing(); }
  bool canGoBack() const { return walkthrough_->canGoBack(); }
  bool destinationContinueEnabled() const { return walkthrough_->destinationContinueEnabled(); }
  void setDestinationContinueEnabled(bool enabled);
  // The model's destructor waits for a running Continue.
  void advance();
  void back();
  void autoAdvance(std::string_view stepID);
  void continuePastPermissions();
  const std::optional<std::string>& pluginInlineGuidance() const {
    return walkthrough_->pluginInlineGuidance();
  }
  void setPluginInlineGuidance(std::optional<std::string> guidance);
  bool inlineBlockedGuidanceShown(std::string_view stepID, std::string_view guidance) const;
  // Completed, the home window shows.
  void finishWalkthrough();
  // The destination opens with the desktop's opener (noteLinkOpened).
  void finishWalkthroughAndOpenDestination();
  // Once the steps are built afresh, the Apple Notes access observation is
  // made afresh and the capture runtimes are mounted anew (see
  // observeNotesAccess and mountVoiceCapture; the remount blocks while the
  // earlier runtimes end).
  void resetWalkthrough();
  void kickOffWarmupIfNeeded();
  void modelsBecameReady();
  void resumeModelsOnLaunch();
  klovi::app::WarmupState* modelWarmup() const { return walkthrough_->modelWarmup(); }
  void recheckPermissions();
  void recheckPermissionsFromHome();
  bool recheckingPermissions() const { return walkthrough_->recheckingPermissions(); }
  const std::optional<klovi::app::StepOutcome>& homePermissionRecheck() const {
    return walkthrough_->homePermissionRecheck();
  }
  void recheckNotificationStatus();

  // Brings the main window back; installed by the window scene.
  std::function<void()> showMainWindow;

  // The open-tab notice: a valid tab name becomes requestedHomeTab (true);
  // anything else changes nothing (false).
  bool requestHomeTab(const QVariant& tab);

  // Routes one URL (IncomingURLRoute::classify). Returns at once. A link
  // of ours that is dropped is logged ("[app] link refused (<refusal>):
  // <line>" on standard error, never the link itself, which may carry a
  // sealed sign-in result) and its one line (IncomingURLRoute::
  // refusalMessage) becomes linkRefusalMessage.
  void openURL(const std::string& url);

  // The process's Notion objects (they must outlive the model): from now
  // on the Notion destination card's model exists, opens the sign-in page
  // with the desktop's opener, and a sign-in result handed to openURL is
  // unsealed on a worker and given to the attempt that was standing when
  // it arrived. Without them a result is dropped. Call once.
  void attachNotion(klovi::app::NotionApplication& notion);
  // The Notion destination card's model; none before attachNotion.
  klovi::app::NotionDestinationSetup* notionSetup();
  // Where a connection the user makes is kept (the keyring, or the sealed
  // file with its key beside it), for the Notion card and the General tab
  // to tell the user; none before attachNotion.
  std::optional<klovi::app::CredentialKeeping> credentialKeeping() const;
  // The in-application drain of Apple Notes and Notion deliveries that the
  // start-up services run; none without a stack. Lives as long as the model.
  klovi::app::NotesDeliveryService* notesDrain() const;
  // Opens the note of the recording with this run marker once it shows as
  // delivered (5 s at most), else the Recordings tab; before the stack is
  // there the newest marker waits for it.
  void openNoteFromBanner(const std::string& marker);
  void openAppleNotesURL(const std::string& url);

  // The launch tasks, run in this order at every appearance of the window.
  //
  // Refreshes the Obsidian plug-in in the vaults it knows (only once the
  // walkthrough has been completed) on a worker; a call while one runs does
  // nothing. Each vault that fails is one "[plugin] ..." line, and the end
  // of the sync is "[app] plug-in sync done".
  void syncPluginOnLaunch();
  // Launches klovi-menubar of the installation unless a current copy runs;
  // only once the walkthrough has been completed.
  void launchMenubarHelperOnLaunch();
  // Once per process: klovi-engine removes what interrupted model downloads
  // left behind (60 s at most, on a worker; "[app] model download sweep
  // ..." once it has ended). Quitting stops it.
  void sweepModelDownloadStagingOnLaunch();

  // Meeting detection on or off (the settings file's switch at start-up);
  // switching on while it runs keeps the running detector. Needs the stack.
  void applyMeetingDetect(bool enabled);
  bool meetingDetectionOn() const;

  // Apple Notes access as the outbox shows it, kept current from the
  // outbox's rows, the access the folder check last observed and the Notion
  // connection: the General tab wants attention (access is missing while a
  // note waits for it), some owed note waits for Apple Notes setup or
  // access, and why each held note is held (by artifact id; the Recordings
  // badge gets the same holds). All false or empty without a stack.
  // The stack's observer (app-stack's NotesAccessObserver) gives them; the
  // model's signals follow its.
  bool generalNeedsAttention() const { return notesAccess_->generalNeedsAttention(); }
  bool awaitingNotesAccess() const { return notesAccess_->awaitingNotesAccess(); }
  const std::map<std::string, klovi::app::DeliveryHold>& deliveryHolds() const {
    return notesAccess_->deliveryHolds();
  }
  // Builds that observation afresh, ending every subscription of an earlier
  // call, and publishes its current values (each of the three signals below
  // once). From then on every access observation of the process's folder
  // check (a look-up's) also goes to the Apple Notes setup model, and each
  // change of the access refreshes the record bar's destination. Start-up
  // runs it before every other service.
  void observeNotesAccess();
  // The Apple Notes destination's setup model; it remembers what it
  // observes of the access in the folder check, and access it finds granted
  // wakes the drain. None without a stack.
  klovi::app::NotesDestinationSetup* notesSetup() const { return notesAccess_->setup(); }
  // "Show menu bar icon": asks every copy to quit and launches the helper
  // anew; its caption becomes menubarHelperStatus.
  void showMenubarHelper();
  const std::optional<std::string>& menubarHelperStatus() const { return menubarHelperStatus_; }
  // Whether there is a klovi-menubar to launch: the install's helper
  // (AppEnvironment::menubarHelperApp) is an executable file. False without
  // a stack. Reads the file system at each call.
  bool menubarHelperInstalled() const;

  // The quick-note and dictation runtimes mount and tear down here.
  // Mounting with voice capture on (KLOVI_VOICE_CAPTURE, after its one-time
  // migration) builds the stack's capture controller over the quick-note
  // deliverer of the start-up services, with the system's wake watcher, and
  // the quick-note runtime (VoiceCaptureMount: its hotkey grabbed on the
  // DISPLAY the process environment names); with dictation on as well
  // (KLOVI_DICTATION) the dictation runtime too, which asks the controller
  // to keep a recorder armed and a warm engine ready
  // (KLOVI_WARM_ENGINE_IDLE_SECONDS 0 keeps it off). "[app] start-up: speech
  // engines ..." says which, and "[app] warm engine requested" follows once
  // the controller has taken the request. A second mount tears the first
  // down. Teardown tears the quick-note runtime down, then the dictation
  // runtime, switches the warm engine off on every engine built (a serving
  // engine is closed, one still starting killed), drops every pre-started
  // one and releases the controller and its engines; it blocks until they
  // and their threads have ended (a few seconds at most), so no engine
  // process outlives it. Teardown twice is teardown once. Both do nothing
  // without a stack.
  //
  // Every mount also replaces the output ducker both runtimes share (the
  // stack's, see AppStack::startOutputDucker): the
  // earlier one (if any) puts every stream it lowered back at once, on this
  // thread, and the new one sweeps the snapshots a run that ended abnormally
  // left in the state folder on a worker of its own (the sweep waits on the
  // sound server, which may be slow or hung), so their streams come back
  // up. The ducker is built with voice capture switched off too. Mounting
  // sets the hotkey suspension's state folder, makes the import hook and
  // gives the stack's templates model the reserved hotkeys (see
  // reservedHotkeys) of this mount.
  void mountVoiceCapture();
  void teardownVoiceCapture();
  // The way out (quit, SIGTERM, SIGINT): every stream the ducker lowered
  // is put back at once, on this thread, and the ducker takes no further
  // request. Waits for the sound server. Nothing without a ducker.
  void restoreOutputVolume();
  // The labels the template hotkeys' refusals name for the application's
  // own global hotkeys.
  static constexpr const char* kQuickNoteHotkeyLabel = "Quick Note";
  static constexpr const char* kDictationHotkeyLabel = "Dictation";
  static constexpr const char* kNextLaunchDictationHotkeyLabel = "Dictation (next launch)";
  // The global hotkeys templates may not take, as the templates model asks
  // for them (each mount installs one on the stack's templates model): the
  // quick-note hotkey (KLOVI_QUICKNOTE_HOTKEY) as "Quick Note", always; the
  // live dictation runtime's hotkey as "Dictation" while this model has
  // one; and, while `voiceCaptureOn` and the settings file switches
  // dictation on (KLOVI_DICTATION), its configured hotkey
  // (KLOVI_DICTATION_HOTKEY): "Dictation (next launch)" when it differs from
  // the live one, "Dictation" when no runtime is live. The settings file at
  // `configEnvPath` is read afresh at each call; the model is held weakly
  // (gone: no live runtime). Call the result on the main thread. Requires:
  // the model's seams outlive the result.
  klovi::app::TemplatesModel::ReservedHotkeys reservedHotkeys(std::string configEnvPath,
                                                              bool voiceCaptureOn);
  // The ducker both runtimes lower other applications' sound through; none
  // before the first mount. Owned by the stack.
  voice::OutputDucker* outputDucker() const {
    return stack_ ? stack_->outputDucker.get() : nullptr;
  }
  // The hook the runtimes hand a kept recording's path to: main thread
  // only; true when the import queue took the file, false when it refused
  // it or the model or its queue is gone. Empty before the first mount.
  const std::function<bool(const std::string& path)>& importAudio() const { return importAudio_; }
  // Where finished quick notes go (the settings' destination, falling back
  // to the store) and the store itself: built with the notes drain; none
  // without a stack or a home folder. Owned by the model; the deliverer
  // blocks, so it is called off the main thread.
  const voice::QuickNoteDeliverer* quickNoteDeliverer() const;
  const voice::QuickNoteStore* quickNoteStore() const;
  // The process's one hotkey suspension (every global hotkey is enrolled
  // with it): the stack's, made at first use; its marker goes to the state
  // folder from the first mount on. Main thread only. Requires: a stack.
  voice::HotkeySuspension& hotkeySuspension();
  // The runtimes; none while voice capture (for dictation: dictation) is
  // off, and before the first mount. Owned by the model.
  quick_notes::VoiceCaptureMount* voiceMount() const { return voiceMount_.get(); }
  quick_notes::DictationMount* dictationMount() const { return dictationMount_.get(); }
  // The application's updater, which the settings screens show and drive;
  // none until the application attaches it (and in tests that make none).
  // Windows built before it is attached take it up then
  // (updaterAttached). It must outlive every window. Once only.
  void attachUpdater(general::Updater* updater);
  general::Updater* updater() const { return updater_; }
  // The one Quick notes window's controller, made at first use and kept
  // for the model's life; none without a stack or a quick-notes store.
  // Its windows list the stack's store and send through its deliverer,
  // open links and files with the desktop's opener, reveal month files
  // with showInFileManager, copy to the clipboard and open Apple Notes
  // notes through klovi-notes-helper. Main thread.
  quick_notes::QuickNotesWindowController* quickNotesWindow();
  // "Open quick notes": shows the window (or brings it forward); nothing
  // without a controller.
  void openQuickNotes();

  // The live insertion operations on the desktop the process environment
  // names (its DISPLAY and accessibility bus; the connections opened at the
  // first call, then kept for the process): what dictation inserts
  // through, and the dictation settings' test insertion and Accessibility
  // trust with it. Without a display every operation answers
  // "unavailable".
  // Main thread; the operations themselves may run on any thread.
  voice::DictationInsertionOS liveInsertionOS();
  // Whether another application on the DISPLAY the process environment
  // names holds `spec` grabbed, asked on the connection the hotkeys are
  // registered on (so this application's own hotkeys are not another's);
  // false without a display. Main thread; blocks for a few round trips.
  bool hotkeyHeldElsewhere(const voice::HotkeySpec& spec);
  // Whether the accessibility bus of those live parts answers now. Main
  // thread; blocks for a few round trips (2 s each at most).
  bool accessibilityBusReachable();

 Q_SIGNALS:
  void requestedHomeTabChanged();
  void awaitingDeliveryObserved();
  void appleNotesOpenMessageChanged();
  void linkRefusalMessageChanged();
  void menubarHelperStatusChanged();
  void activeSheetChanged();
  void settingsSearchFocusRequested();
  void usageSummaryCopied(const QString& text);
  void wizardCompletedChanged();
  void updaterAttached();
  void tourStateChanged();
  void setupProbeRefreshRequestedChanged();
  void setupRefreshGenerationChanged();
  // Any of the walkthrough's published members changed.
  void walkthroughChanged();
  // A capture runtime was mounted, torn down or changed (its hotkey's
  // registration).
  void voiceRuntimesChanged();
  // A note opened from a banner went to the desktop's opener; for tests.
  void noteLinkOpened(const QString& url);
  // Each update of the Apple Notes access observation (see
  // observeNotesAccess); a fresh observation's first may repeat the value.
  void generalNeedsAttentionChanged();
  void awaitingNotesAccessChanged();
  void deliveryHoldsChanged();

 private:
  std::string sessionBus() const;
  void buildStack(klovi::app::AppEnvironment env);
  // The start-up services (app_model_services.cpp), in the order above.
  // The process's Notion objects, which the quick-note router and the drain
  // share.
  void startNotion();
  // The quick-note store, its deliverer and the drain's reconciler, built
  // before the capture controller that delivers through the deliverer and
  // the drain that calls the reconciler.
  void startQuickNoteDelivery();
  void startNotesDrain();
  void startOutboxCount();
  void applyStoreActivation();
  void makeWalkthrough();
  // The walkthrough's driver over the stack (none: over no stack).
  void makeWalkthroughDriver();
  // The Apple Notes access observer with its setup model over the stack's
  // Notes helper (none: over no stack), and what the drain tells it.
  void makeNotesAccess();
  std::function<void(const klovi::app::NotesAutomationPermission&)> drainPermissionObserver();
  void wakeDrainOnGrantedAccess();
  // The Notion connection joins the access observation once the Notion
  // objects are attached.
  void followNotionForNotesAccess();
  // The Notion objects attachNotion was given; none before.
  klovi::app::NotionApplication* notionObjects() const;
  // Every later read of the template files reads the settings file again
  // and applies its meeting-detection switch.
  void followTemplateReloads();
  void showRecordings();
  void setRequestedHomeTab(std::optional<std::string> tab);
  void setAppleNotesOpenMessage(std::optional<std::string> text);
  void setLinkRefusalMessage(std::optional<std::string> text);
  void receiveNotionSignIn(const std::string& url);
  bool openLink(const std::string& url);

  Seams seams_;
  std::unique_ptr<klovi::app::UserDefaults> defaults_;
  klovi::app::KeptQuickNoteAudio::Registry keptRegistry_;
  klovi::app::ResummarizeGuard resummarizeGuard_;
  klovi::app::SplitRunRegistry splitRegistry_;
  klovi::app::OpenNoteHold openNoteHold_;
  std::unique_ptr<klovi::app::BannerNoteOpen> bannerOpen_;
  // Apple Notes links open through the Notes store stand-in, served by
  // klovi-notes-helper, on the coordinator's lane.
  std::shared_ptr<klovi::app::NotesHelperExecutor> notesExecutor_;
  std::unique_ptr<klovi::app::AppleNotesNoteOpen> appleNotesOpen_;
  std::optional<std::string> pendingAppleNotesURL_;
  std::optional<Stack> stack_;
  // Declared before the setup model that remembers into it.
  std::shared_ptr<klovi::app::NotesFolderCheck> notesFolderCheck_;
  // The access observation with the setup model.
  std::unique_ptr<klovi::app::NotesAccessObserver> notesAccess_;
  QMetaObject::Connection meetingDetectSubscription_;
  // Its work is stopped and waited for before the stack goes.
  std::unique_ptr<klovi::app::WalkthroughDriver> walkthrough_;
  // The warm engine's request at mount; whether the runtimes are mounted.
  std::jthread voiceWorker_;
  bool voiceMounted_ = false;
  std::function<bool(const std::string&)> importAudio_;
  // The display connection the runtimes' hotkeys are grabbed on, made at
  // the first mount with voice capture on (or the first question whether
  // a combination is held elsewhere) and kept for the process.
  void openHotkeyConnection();
  std::shared_ptr<voice::HotkeyConnection> hotkeyConnection_;
  std::unique_ptr<quick_notes::VoiceCaptureMount> voiceMount_;
  // Closed, and its work waited for, before the stack's services go.
  std::unique_ptr<quick_notes::QuickNotesWindowController> quickNotesWindow_;
  std::unique_ptr<quick_notes::DictationMount> dictationMount_;
  general::Updater* updater_ = nullptr;
  // Made at the first use, then kept for the process.
  const voice::LiveInsertionParts& insertionParts();
  std::shared_ptr<voice::LiveInsertionParts> insertionParts_;
  std::optional<std::string> requestedHomeTab_;
  std::optional<std::string> appleNotesOpenMessage_;
  std::optional<std::string> linkRefusalMessage_;
  std::optional<std::string> menubarHelperStatus_;
  std::optional<ActiveSheet> activeSheet_;
  // The tour and what it keeps in the user defaults, made at first use.
  struct Tour;
  Tour* tour();
  // The meeting destination's kind for the tour's cards; Obsidian when none
  // is set.
  klovi::app::MeetingDestinationKind meetingDestinationKind() const;
  std::shared_ptr<Tour> tour_;
  std::vector<klovi::app::FeatureTourStep> tourSteps_;
  bool setupProbeRefreshRequested_ = false;
  int setupRefreshGeneration_ = 0;
  // The Notion card's model, its queue and the sign-in results being
  // unsealed (joined when the model goes).
  struct Notion;
  std::shared_ptr<Notion> notion_;
  int settingsSearchFocusRequests_ = 0;
  int historySearchFocusRequests_ = 0;
  int awaitingDeliveryCount_ = 0;
  int awaitingDeliveryObservationGeneration_ = 0;
};

}  // namespace klovi::gui::app
