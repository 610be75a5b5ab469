#include "klovi/gui/app/app_model.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

#include "klovi/app/env/config_writer.h"
#include "klovi/app/env/feature_flags.h"
#include "klovi/app/env/home_tab_request.h"
#include "klovi/app/env/menubar_helper_launcher.h"
#include "klovi/app/notes/apple_event_fault.h"
#include "klovi/app/notes/apple_events_notes_automation.h"
#include "klovi/app/notes/note_opener.h"
#include "klovi/app/notes/notes_automation_gate.h"
#include "klovi/app/notes/notes_destination_setup.h"
#include "klovi/app/notes/notes_folder_check.h"
#include "klovi/app/routes/campaign_handoff.h"
#include "klovi/app/routes/feature_usage_summary.h"
#include "klovi/app/routes/feedback_composer.h"
#include "klovi/app/routes/incoming_url_route.h"
#include "klovi/app/routes/measurement_defaults.h"
#include "klovi/app/settings/settings_model.h"
#include "klovi/app/settings/system_profiling_preference.h"
#include "klovi/gui/kit/qt_clipboard.h"
#include "klovi/gui/quick_notes/dictation_mount.h"
#include "klovi/gui/quick_notes/quick_notes_window.h"
#include "klovi/gui/quick_notes/voice_capture_mount.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/notes_store.h"
#include "klovi/stack/startup_services.h"
#include "klovi/voice/dictation/hotkey_x11_registrar.h"

namespace klovi::gui::app {
namespace {

namespace core = klovi::app;

std::string homeOf(const std::map<std::string, std::string>& environment,
                   platform::Environment& system) {
  return library::EnvFileReader::defaultHome(environment, system);
}

}  // namespace

AppModel::AppModel(Seams seams, QObject* parent)
    : QObject(parent), seams_(std::move(seams)), splitRegistry_(seams_.sys.fs) {
  defaults_ = std::make_unique<core::UserDefaults>(
      seams_.sys.fs, core::UserDefaults::defaultPath(homeOf(seams_.environment, seams_.sys.env)));
  notesFolderCheck_ = std::make_shared<core::NotesFolderCheck>();
  auto env = core::AppEnvironment::detect(seams_.executablePath, seams_.environment, seams_.sys.fs,
                                          seams_.sys.env, seams_.refusals);
  // No installation: no stack, nothing starts, no walkthrough position.
  if (!env) {
    makeWalkthroughDriver();
    makeNotesAccess();
    return;
  }
  core::AppEnvironment::secureStateDir(env->stateDir, seams_.sys.fs);
  buildStack(*env);
  makeWalkthroughDriver();
  makeNotesAccess();
  walkthrough_->adoptVaultAndMigrateDestinations();
  observeNotesAccess();
  startNotion();
  startQuickNoteDelivery();
  followTemplateReloads();
  stack_->startRecordBar();
  // A first launch's badge watermark is written with the services, after
  // the first frame: that write is flushed, and the window would wait for it.
  stack_->startRecordingsActivity(core::RecordingsActivityModel::FreshStore::whenAsked);
  stack_->recordingsActivity->setHolds(notesAccess_->deliveryHolds());
  stack_->startImportQueue();
  // Publishing the position activates the stores with it.
  walkthrough_->restorePosition();
  // Requests that came before the stack are replayed once, the newest each.
  if (auto url = std::exchange(pendingAppleNotesURL_, std::nullopt)) openAppleNotesURL(*url);
  if (auto marker = openNoteHold_.takeHeld()) openNoteFromBanner(*marker);
  if (!seams_.startServicesLater) startServices();
}

std::vector<std::function<void()>> AppModel::serviceStarts() {
  if (!stack_) return {};
  return {
      [this] {
        // A writer of the settings folder killed mid-commit left a whole
        // copy of its document (the providers' keys among them) under a
        // temporary name. Then the runtimes, whose one-time settings
        // migration must land before any change the user makes.
        core::ConfigWriter(seams_.sys, seams_.refusals)
            .removeAbandonedTemps(platform::parentPath(stack_->env.configEnvPath));
        mountVoiceCapture();
        if (stack_->recordingsActivity) stack_->recordingsActivity->storeFreshWatermark();
      },
      [this] { startOutboxCount(); },
      [this] {
        startNotesDrain();
        wakeDrainOnGrantedAccess();
      },
      [this] {
        applyMeetingDetect(core::SettingsModel(seams_.sys, seams_.refusals)
                               .load(stack_->env.configEnvPath)
                               .meetingDetectEnabled);
      },
  };
}

void AppModel::startServices() {
  for (const auto& step : serviceStarts()) step();
}

AppModel::~AppModel() {
  // The window's sends and deletes stand on the stack's quick-note store
  // and deliverer.
  quickNotesWindow_.reset();
  // The access observation stands on the stack's outbox, the folder check
  // and the Notion objects.
  notesAccess_->stopObserving();
  // A running Continue stands on the stack's steps and the seams. A test
  // capture of the permission check stops at once rather than recording to
  // its end.
  walkthrough_->stopWork();
  teardownVoiceCapture();
  // The card's queue and sign-in workers stand on the Notion objects the
  // start-up services own.
  notion_.reset();
  // The drain and the workers stand on the Notes helper and the stack, the
  // controller and the ducker on the drain's services (stopServices stops
  // them first).
  if (stack_) stack_->stopServices();
  bannerOpen_.reset();
  appleNotesOpen_.reset();
  // Whether the helper was reaped in time changes nothing at this point.
  if (notesExecutor_) (void)notesExecutor_->shutdown();
  // The queue and the record bar stop their work before the services they
  // run on go.
  if (stack_) stack_->stop();
  // The setup model's probes and listings run on the global pool and draw
  // their ordinals from the folder check's clock, which goes with the model.
  notesAccess_.reset();
  QThreadPool::globalInstance()->waitForDone();
}

void AppModel::buildStack(core::AppEnvironment env) {
  stack_.emplace(std::move(env),
                 core::AppStack::Seams{.sys = seams_.sys,
                                       .refusals = seams_.refusals,
                                       .zone = seams_.zone,
                                       .environment = seams_.environment,
                                       .importRunner = seams_.importRunner,
                                       .processes = &seams_.processes,
                                       .executablePath = seams_.executablePath,
                                       .makeHttpClient = seams_.makeHttpClient,
                                       .audio = seams_.audio,
                                       .showInFileManager = seams_.showInFileManager},
                 core::AppStack::Process{.defaults = *defaults_,
                                         .keptRegistry = keptRegistry_,
                                         .notesFolderCheck = notesFolderCheck_});
  makeWalkthrough();

  notesExecutor_ = std::make_shared<core::NotesHelperExecutor>(
      core::AppleNotesConnectorDeadline::seconds,
      [this] {
        return core::NotesHelperExecutor::locateHelper(seams_.environment, seams_.executablePath,
                                                       seams_.sys.fs);
      },
      seams_.sys.env, seams_.sys.clock);
  appleNotesOpen_ = std::make_unique<core::AppleNotesNoteOpen>(
      seams_.sys.fs, stack_->env.stateDir,
      core::NotesAutomationGate(core::NotesAutomationGate::live(
          platform::NotesStore::defaultPath(seams_.sys.env), seams_.sys.clock, seams_.sys.fs)),
      std::make_shared<core::AppleEventsNotesAutomation>(notesExecutor_));
  connect(appleNotesOpen_.get(), &core::AppleNotesNoteOpen::opened, this,
          [this](const core::NotesOpenOutcome&, const QString& message) {
            setAppleNotesOpenMessage(message.isEmpty() ? std::nullopt
                                                       : std::optional(message.toStdString()));
          });

  const auto vault = library::EnvFileReader::configuredNotesDir(
      seams_.sys.fs, stack_->env.configEnvPath, stack_->env.home, seams_.refusals);
  bannerOpen_ = std::make_unique<core::BannerNoteOpen>(
      *stack_->history, seams_.sys.clock,
      core::BannerNoteOpen::rowOpen(*stack_->historyActions, vault));
  connect(bannerOpen_.get(), &core::BannerNoteOpen::resolved, this,
          [this](const core::BannerNoteOpen::Outcome& outcome) {
            switch (outcome.kind) {
              case core::BannerNoteOpen::Outcome::Kind::open:
                if (core::NoteOpener::opensInApp(outcome.url))
                  return openAppleNotesURL(outcome.url);
                if (!openLink(outcome.url)) showRecordings();
                return;
              case core::BannerNoteOpen::Outcome::Kind::recordings:
                return showRecordings();
              case core::BannerNoteOpen::Outcome::Kind::superseded:
                return;
            }
          });
}

void AppModel::applyStoreActivation() {
  if (!stack_) return;
  // The library and the outbox read and watch the state folder only once the
  // walkthrough has been completed.
  stack_->activateStores(walkthrough_->wizardCompleted());
}

namespace {

klovi::app::MenubarHelperLauncher::Log helperLog() {
  return [](std::string_view line) {
    const std::string text = "[menubar] " + std::string(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  };
}

}  // namespace

// The session bus of this application's desktop session, as its
// environment names it; empty when it names none.
std::string AppModel::sessionBus() const {
  const auto bus = seams_.environment.find("DBUS_SESSION_BUS_ADDRESS");
  return bus == seams_.environment.end() ? std::string() : bus->second;
}

void AppModel::launchMenubarHelperOnLaunch() {
  if (!stack_ || !wizardCompleted()) return;
  core::MenubarHelperLauncher launcher(seams_.sys.fs, seams_.processes, seams_.sys.clock,
                                       *defaults_, helperLog());
  launcher.setSessionBus(sessionBus());
  const auto outcome = launcher.launchIfNeeded(stack_->env.menubarHelperApp());
  helperLog()(outcome.logDescription());
}

bool AppModel::menubarHelperInstalled() const {
  if (!stack_) return false;
  core::MenubarHelperLauncher launcher(seams_.sys.fs, seams_.processes, seams_.sys.clock,
                                       *defaults_, [](std::string_view) {});
  return launcher.launchableHelperApp(stack_->env.menubarHelperApp()).has_value();
}

void AppModel::showMenubarHelper() {
  if (!stack_) {
    menubarHelperStatus_ = core::MenubarHelperLauncher::LaunchOutcome::helperMissing("").caption();
    emit menubarHelperStatusChanged();
    return;
  }
  core::MenubarHelperLauncher launcher(seams_.sys.fs, seams_.processes, seams_.sys.clock,
                                       *defaults_, helperLog());
  launcher.setSessionBus(sessionBus());
  const auto outcome = launcher.relaunch(stack_->env.menubarHelperApp());
  helperLog()(outcome.logDescription());
  menubarHelperStatus_ = outcome.caption();
  emit menubarHelperStatusChanged();
}

bool AppModel::requestHomeTab(const QVariant& tab) {
  auto valid = core::HomeTabRequest::validTab(tab);
  if (!valid) return false;
  setRequestedHomeTab(std::move(valid));
  return true;
}

void AppModel::openURL(const std::string& url) {
  const auto route =
      core::IncomingURLRoute::classify(url, core::FeatureFlags::notionDestination(*defaults_));
  switch (route.kind) {
    case core::IncomingURLRoute::Kind::campaignHandoff: {
      core::UserDefaultsMeasurementDefaults store(*defaults_);
      const bool infoDefault = stack_ ? core::SystemProfilingPreference::infoPlistDefault(
                                            seams_.sys.fs, stack_->env.repoRoot)
                                      : false;
      const bool analyticsOn = core::SystemProfilingPreference::isEnabled(*defaults_, infoDefault);
      // The outcome is the campaign's business; nothing here depends on it.
      (void)core::CampaignHandoff::keep(route.label, store, analyticsOn, seams_.sys.clock.now());
      return;
    }
    case core::IncomingURLRoute::Kind::notionSignIn:
      return receiveNotionSignIn(url);
    case core::IncomingURLRoute::Kind::openNote:
      return openNoteFromBanner(route.marker);
    case core::IncomingURLRoute::Kind::appleNotes:
      return openAppleNotesURL(url);
    case core::IncomingURLRoute::Kind::drop: {
      // A person clicked it, or a program handed it over for them: they
      // hear why nothing opened.
      const std::string line = route.refusalMessage();
      const std::string text = "[app] link refused (" +
                               std::string(core::IncomingURLRoute::refusalName(route.refusal)) +
                               "): " + line + "\n";
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::fflush(stderr);
      return setLinkRefusalMessage(line);
    }
  }
}

void AppModel::openNoteFromBanner(const std::string& marker) {
  auto accepted = openNoteHold_.receive(marker, stack_.has_value());
  if (!accepted || !stack_ || !bannerOpen_) return;
  bannerOpen_->resolve(*accepted);
}

void AppModel::openAppleNotesURL(const std::string& url) {
  const auto target = core::NoteOpener::appleNotesTarget(url);
  if (!target) return setAppleNotesOpenMessage(std::string(kUnrecognisedAppleNotesLink));
  if (!stack_) {
    pendingAppleNotesURL_ = url;
    return;
  }
  setAppleNotesOpenMessage(std::nullopt);
  (void)appleNotesOpen_->open(url);  // the link was checked above
}

void AppModel::setActiveSheet(std::optional<ActiveSheet> sheet) {
  if (activeSheet_ == sheet) return;
  activeSheet_ = sheet;
  emit activeSheetChanged();
}

void AppModel::focusSettingsSearch() {
  if (!stack_ || !wizardCompleted()) return;
  if (activeSheet_ == ActiveSheet::history) {
    ++historySearchFocusRequests_;
  } else {
    ++settingsSearchFocusRequests_;
  }
  emit settingsSearchFocusRequested();
}

void AppModel::copyUsageSummary() {
  if (!stack_) return;
  QPointer<AppModel> self(this);
  const core::FeatureUsageSummary::Reading reading{&seams_.sys.fs, &seams_.sys.env,
                                                   &seams_.refusals};
  QThreadPool::globalInstance()->start([self, env = stack_->env, reading] {
    const std::string text = core::FeatureUsageSummary::usageCountsJSONText(env, reading);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, text] {
          if (!self) return;
          self->clipboard().setText(text);
          const auto draft = core::FeedbackComposer::mailtoURL("", "My Klovi usage summary", text);
          // Without a draft the text stays on the clipboard alone.
          if (draft && self->seams_.openLink) (void)self->seams_.openLink(*draft);
          emit self->usageSummaryCopied(QString::fromStdString(text));
        },
        Qt::QueuedConnection);
  });
}

void AppModel::attachUpdater(general::Updater* updater) {
  if (updater_ != nullptr || updater == nullptr) return;
  updater_ = updater;
  emit updaterAttached();
}

void AppModel::clearAppleNotesOpenMessage() { setAppleNotesOpenMessage(std::nullopt); }

void AppModel::clearLinkRefusalMessage() { setLinkRefusalMessage(std::nullopt); }

void AppModel::showRecordings() {
  setRequestedHomeTab(std::string("recordings"));
  if (showMainWindow) showMainWindow();
}

void AppModel::setRequestedHomeTab(std::optional<std::string> tab) {
  requestedHomeTab_ = std::move(tab);
  emit requestedHomeTabChanged();
}

void AppModel::setAppleNotesOpenMessage(std::optional<std::string> text) {
  if (appleNotesOpenMessage_ == text) return;
  appleNotesOpenMessage_ = std::move(text);
  emit appleNotesOpenMessageChanged();
}

platform::Clipboard& AppModel::clipboard() const {
  return seams_.clipboard != nullptr ? *seams_.clipboard : kit::QtClipboard::application();
}

void AppModel::setLinkRefusalMessage(std::optional<std::string> text) {
  if (linkRefusalMessage_ == text) return;
  linkRefusalMessage_ = std::move(text);
  emit linkRefusalMessageChanged();
}

bool AppModel::openMailDraft(const std::string& url) {
  return seams_.openLink ? seams_.openLink(url) : false;
}

bool AppModel::openLink(const std::string& url) {
  const bool opened = seams_.openLink ? seams_.openLink(url) : false;
  if (opened) emit noteLinkOpened(QString::fromStdString(url));
  return opened;
}

}  // namespace klovi::gui::app
