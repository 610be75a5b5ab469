// HomeView's settings tabs: the General, Providers, Summarization,
// Dictation and Quick notes tabs built over the application's stack, each
// with the models it shows, and the notification re-check the General tab
// asks for.
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "home/placeholder_page.h"
#include "home/probe_workers.h"
#include "klovi/app/destinations/quick_note_fields.h"
#include "klovi/app/env/destinations_config.h"
#include "klovi/app/env/feature_flags.h"
#include "klovi/app/env/login_item_model.h"
#include "klovi/app/imports/import_queue.h"
#include "klovi/app/notes_drain/notes_delivery_service.h"
#include "klovi/app/notion/notion_destination_setup.h"
#include "klovi/app/settings/published_request_slot.h"
#include "klovi/app/settings/settings_search.h"
#include "klovi/app/settings/structured_notes_access_policy.h"
#include "klovi/app/templates/destination_overrides_model.h"
#include "klovi/app/templates/template_preview_model.h"
#include "klovi/app/templates/templates_model.h"
#include "klovi/gui/ai/providers_tab.h"
#include "klovi/gui/ai/summarization_tab.h"
#include "klovi/gui/ai/template_editor_sheet.h"
#include "klovi/gui/ai/transcription_tab.h"
#include "klovi/gui/destinations/destination_section.h"
#include "klovi/gui/general/general_tab.h"
#include "klovi/gui/general/notification_row.h"
#include "klovi/gui/general/permission_row.h"
#include "klovi/gui/general/startup_updates_section.h"
#include "klovi/gui/general/updater.h"
#include "klovi/gui/general/usage_stats_card.h"
#include "klovi/gui/history/recordings_tab.h"
#include "klovi/gui/home/active_sheet_host.h"
#include "klovi/gui/home/awaiting_delivery_section.h"
#include "klovi/gui/home/home_view.h"
#include "klovi/gui/home/import_target.h"
#include "klovi/gui/home/rail_record_button.h"
#include "klovi/gui/home/window_file_drag_tracker.h"
#include "klovi/gui/kit/eased_value.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/settings_metrics.h"
#include "klovi/gui/kit/shortcut_recorder_field.h"
#include "klovi/gui/kit/status_chip.h"
#include "klovi/gui/kit/symbols.h"
#include "klovi/gui/quick_notes/dictation_mount.h"
#include "klovi/gui/quick_notes/dictation_tab.h"
#include "klovi/gui/quick_notes/voice_capture_mount.h"
#include "klovi/gui/quick_notes/voice_tab.h"
#include "klovi/stack/walkthrough.h"
#include "klovi/voice/capture/dictation_block_model.h"
#include "klovi/voice/capture/voice_capture_controller.h"
#include "klovi/voice/capture/voice_settings_policy.h"
#include "klovi/voice/dictation/dictation_inserter.h"
#include "klovi/voice/dictation/hotkey_suspension.h"
#include "klovi/voice/engines/engine_program_check.h"

namespace klovi::gui::home {

namespace core = klovi::app;
using internal::placeholderPage;

// The tab receives callbacks into this view rather than copies of its state, so it reads the probe
// outcomes, the refreshing flag and the notification status as they stand when it asks. A stack
// without a walkthrough still gives a tab, but one with no startup block and no login item
// refresh.
QWidget* HomeView::buildGeneralTab(QWidget* parent) {
  // The results callback spells out its reference return type because a lambda's deduced type
  // would drop the reference and copy the whole map on each call. The reference points at
  // results_, so a caller that holds it sees later probes change it.
  general::GeneralTab::Parts parts{
      .models = models_.general,
      .settings = *autoSave_,
      .clock = clock_,
      .hints = *hints_,
      .channel = *channel_,
      .arming = *arming_,
      .results = [this]() -> const std::map<std::string, core::StepOutcome>& { return results_; },
      .refreshing = [this] { return refreshing_; },
      .refresh = [this] { refresh(); },
      .reprobeModels = [this] { reprobeModels(); },
      .showRecordings = [this] { setSelectedTab(HomeTab::recordings); },
      .reduceMotion = params_.reduceMotion};
  parts.usageCard = general::UsageStatsCard::factory(models_.usageStats());
  parts.permissionRow = [this](QWidget* host) -> QWidget* {
    return new general::PermissionRow(models_.permissionRow(), models_.general.services.clock,
                                      clock_, host);
  };
  // The row pulls its status through a callback and holds no link to the probe. Its re-check goes
  // through recheckNotifications(), which stores the new status before it calls done.
  parts.notificationRow = [this](QWidget* host) -> QWidget* {
    auto* row = new general::NotificationRow(
        general::NotificationRow::Host{
            .status = [this] { return notifStatus_; },
            .recheckNotifications =
                [this](std::function<void()> done) { recheckNotifications(std::move(done)); }},
        clock_, host);
    // The signal carries no value: it only tells the row to ask for the status again. With the row
    // as receiver, Qt drops the connection when the row is destroyed.
    connect(this, &HomeView::probesChanged, row, &general::NotificationRow::refresh);
    return row;
  };
  // The startup block stands on the updater, which the application may
  // attach only after this window is built: the block comes then.
  general::GeneralTab::BlockFactory startupSection;
  // The login item model needs the walkthrough's login item, and the callbacks set in this branch
  // dereference loginItem_ unchecked. They are therefore handed over only where the model has just
  // been made.
  if (models_.general.stack->walkthrough) {
    loginItem_ =
        std::make_unique<core::LoginItemModel>(models_.general.stack->walkthrough->loginItem);
    startupSection = [this](QWidget* host) -> QWidget* {
      general::Updater* updater = models_.updater();
      // A null return means there is no block yet. startup_ then stays null, which is what the
      // check after the tab's construction looks for.
      if (updater == nullptr) return nullptr;
      startup_ = new general::StartupUpdatesSection(
          *loginItem_, *updater,
          general::StartupUpdatesSection::Host{*hints_, *channel_, clock_, params_.reduceMotion},
          host);
      return startup_;
    };
    parts.startupSection = startupSection;
    // Appearing does one thing more than activation: it has the updater re-read whether analytics
    // are shared. In both, the login item is refreshed before the block built over it, and
    // startup_ is tested because the block may still be waiting for an updater.
    parts.appeared = [this] {
      loginItem_->refresh();
      if (general::Updater* updater = models_.updater()) updater->refreshSharesAnalytics();
      if (startup_ != nullptr) startup_->refresh();
    };
    parts.activeAgain = [this] {
      loginItem_->refresh();
      if (startup_ != nullptr) startup_->refresh();
    };
  }
  // Moving parts leaves the local startupSection usable, since parts was given a copy of it. The
  // late attachment below needs that factory again.
  general_ = new general::GeneralTab(std::move(parts), parent);
  // Two conditions must hold before waiting: there is a factory, so a walkthrough exists, and it
  // has not produced a block. If the updater was there and the block was built during
  // construction, nothing is observed and no second block is added.
  if (startupSection && startup_ == nullptr) {
    models_.general.observe(general::AppNotice::updaterAttached, general_, [this, startupSection] {
      // The same factory runs again and asks the models for the updater afresh, so nothing from
      // the first attempt has to be remembered.
      general_->addStartupSection(startupSection);
    });
  }
  // The destination block's mark and problem follow the window's check.
  connect(this, &HomeView::probesChanged, general_, [this] {
    general_->probesChanged();
    destinations::DestinationSection* section = general_->destinationSection();
    if (section == nullptr) return;
    // A missing key means the probe has no outcome yet, and the section is told so with nullopt.
    // For example, refresh() erases "destination" and signals, which clears the section's outcome;
    // when step 0 lands, setResult() stores it and the next signal passes it on. Using find()
    // keeps the lookup from inserting an empty outcome into the map the tab also reads.
    const auto found = results_.find("destination");
    section->setOutcome(found == results_.end() ? std::nullopt
                                                : std::optional<core::StepOutcome>(found->second));
  });
  return general_;
}

// Re-reads the notification permission alone, leaving the step outcomes as they are. It neither
// tests nor sets refreshing_, so it does not wait for a running probe round. The callback must not
// be empty, because both paths call it unchecked: at once when there is no walkthrough, otherwise
// after the status has arrived.
void HomeView::recheckNotifications(std::function<void()> done) {
  auto walkthrough = models_.general.stack->walkthrough;
  if (!walkthrough) {
    done();
    return;
  }
  // The job works from its own copy of the walkthrough pointer and touches no member of this view;
  // the members are written in the result callback.
  workers_->run<core::NotifAuthStatus>(
      [walkthrough](std::stop_token stop) {
        return walkthrough->notificationProbe.refresh(std::move(stop));
      },
      [this, done = std::move(done)](core::NotifAuthStatus status) {
        // The order matters: the row reads notifStatus_ while the signal is being handled, so the
        // status must be stored first. done comes last, when listeners have already been told.
        notifStatus_ = status;
        emit probesChanged();
        done();
      });
}

QWidget* HomeView::buildProvidersTab(QWidget* parent) {
  const auto& env = models_.general.stack->env;
  // The model is made first and kept by the view because the tab takes it by reference. The engine
  // path is worked out once, here, whereas the Quick notes tab's engine check asks for it on each
  // call.
  providersModel_ = std::make_unique<ai::ProvidersTabModel>(
      ai::ProvidersTabModel::Params{.settings = autoSave_.get(),
                                    .sys = &models_.general.services,
                                    .refusals = &models_.general.refusals,
                                    .stateDir = env.stateDir,
                                    .engineBin = env.engineBin()});
  providers_ = new ai::ProvidersTab(
      ai::ProvidersTab::Parts{*providersModel_, clock_, *hints_, *channel_, params_.reduceMotion},
      parent);
  return providers_;
}

QWidget* HomeView::buildSummarizationTab(QWidget* parent) {
  const auto& stack = *models_.general.stack;
  // Both are dereferenced below: the templates feed the section and its overrides, and the
  // walkthrough's destination step supplies the process environment. Without either one a
  // placeholder page stands in and none of this tab's models are made. The outbox is optional and
  // is merely followed when present.
  if (!stack.templates || !stack.walkthrough)
    return placeholderPage(HomeTab::summarization, parent);
  overridesModel_ = std::make_unique<core::DestinationOverridesModel>(
      *stack.templates, stack.env, stack.walkthrough->destination->processEnv,
      models_.general.services, models_.general.refusals);
  if (stack.outbox) overridesModel_->followOutbox(*stack.outbox);
  platform::Services& sys = models_.general.services;
  // This has to exist before the tab is built, as the templates section gets its raw pointer. The
  // editor's opener dereferences the member later, each time a sheet is opened.
  preview_ = std::make_unique<core::TemplatePreviewModel>(
      stack.env, core::EngineSeams{sys.env, sys.clock, sys.fs, sys.random});
  // New and Edit open the one editor sheet over this window; it saves
  // through the section's session and previews through the window's model.
  const auto openEditor = [this](ai::NoteTemplatesSection::EditorOpening opening) {
    // The opening arrives by value, so its draft, callbacks and preview environment can be moved
    // into the sheet without disturbing the section that asked.
    ai::TemplateEditorSheet::Session session{.title = opening.session.title,
                                             .draft = std::move(opening.session.draft),
                                             .existingId = opening.session.existingId};
    ai::TemplateEditorSheet::present(
        std::move(session),
        ai::TemplateEditorSheet::Parts{.save = std::move(opening.save),
                                       .cancel = std::move(opening.cancel),
                                       .preview = *preview_,
                                       .previewEnv = std::move(opening.previewEnv),
                                       .hints = *hints_},
        this);
  };
  summarization_ = new ai::SummarizationTab(
      ai::SummarizationTab::Parts{
          .settings = *autoSave_,
          .physicalMemory = &core::StructuredNotesAccessPolicy::physicalMemory,
          .templates =
              ai::NoteTemplatesSection::Parts{.model = *stack.templates,
                                              .overrides = *overridesModel_,
                                              .suspension = models_.general.hotkeySuspension,
                                              .arming = *arming_,
                                              .clock = clock_,
                                              .hints = *hints_,
                                              .focus = *channel_,
                                              .preview = preview_.get(),
                                              .openEditor = openEditor}},
      parent);
  return summarization_;
}

// The voice runtimes can be mounted and torn down while this tab lives, so the model gets
// functions that look up the current state instead of values captured now. They capture a pointer
// to models_, which must therefore outlive the model.
QWidget* HomeView::buildDictationTab(QWidget* parent) {
  voice::DictationBlockModel::Params params;
  params.settings = autoSave_.get();
  params.runtime = [models = &models_] {
    voice::DictationRuntimeState state;
    // Voice capture and dictation are reported separately. With a controller present but no
    // dictation mount, voiceCapture is true while the dictation and hotkey fields keep their
    // defaults.
    state.voiceCapture = models->general.stack && models->general.stack->voiceCapture;
    if (const quick_notes::DictationMount* live = models->dictationMount()) {
      state.dictation = true;
      state.hotkeyRaw = live->resolvedHotkey().raw;
      state.hotkeyRegistered = live->hotkeyRegistered();
      state.clashRefusal = live->hotkeyClashRefusal();
    }
    return state;
  };
  // Collects the hotkeys templates already hold, plus the start hotkey if one is set: two template
  // hotkeys and a start hotkey give three entries. Without a templates model the list is empty.
  // Repeated combinations are not merged.
  params.templateHotkeys = [models = &models_] {
    std::vector<voice::HotkeySpec> taken;
    const core::TemplatesModel* templates = models->general.stack->templates.get();
    if (templates == nullptr) return taken;
    for (const auto& [id, hotkey] : templates->hotkeys()) {
      taken.push_back(voice::HotkeySpec{hotkey.keyCode, hotkey.modifiers});
    }
    if (const auto& start = templates->startHotkey()) {
      taken.push_back(voice::HotkeySpec{start->keyCode, start->modifiers});
    }
    return taken;
  };
  params.hotkeyHeldElsewhere = [models = &models_](const voice::HotkeySpec& spec) {
    return models->hotkeyHeldElsewhere(spec);
  };
  params.insertionOS = [models = &models_] { return models->liveInsertionOS(); };
  params.accessibilityBus = [models = &models_] { return models->accessibilityBusReachable(); };
  params.processes = &models_.processes;
  params.captureProbe = [models = &models_] {
    // The controller as mounted when the test starts; it stays alive for
    // the test's thread even if the runtimes are mounted anew meanwhile.
    std::shared_ptr<voice::VoiceCaptureController> controller = models->general.stack->voiceCapture;
    // With no controller mounted at the start, the returned function answers false for the whole
    // test, even if one is mounted later.
    return std::function<bool()>(
        [controller] { return controller != nullptr && controller->isBusy(); });
  };
  params.configEnvPath = models_.general.stack->env.configEnvPath;
  params.sys = &models_.general.services;
  params.refusals = &models_.general.refusals;
  dictationModel_ = std::make_unique<voice::DictationBlockModel>(std::move(params));
  // The callbacks above answer only when asked, so the model needs this notice to learn that their
  // answers may have changed.
  models_.general.observe(general::AppNotice::voiceRuntimes, dictationModel_.get(),
                          [model = dictationModel_.get()] { model->runtimeChanged(); });
  dictation_ = new quick_notes::DictationTab(
      quick_notes::DictationBlock::Parts{*dictationModel_, clock_, models_.general.hotkeySuspension,
                                         *arming_, *hints_, *channel_},
      parent);
  return dictation_;
}

// Unlike the other tabs built over a model, this one works through hooks alone, each reading the
// application's models at the moment of the call.
QWidget* HomeView::buildVoiceTab(QWidget* parent) {
  quick_notes::VoiceTab::Hooks hooks;
  hooks.runtimeEnabled = [models = &models_] {
    return models->general.stack && models->general.stack->voiceCapture != nullptr;
  };
  // nullopt means no runtime is mounted. A mounted runtime whose hotkey could not be registered
  // still gives a value, with hotkeyRegistered false, so the tab can tell the two apart.
  hooks.live = [models = &models_]() -> std::optional<quick_notes::VoiceTab::Live> {
    const quick_notes::VoiceCaptureMount* mount = models->voiceMount();
    if (mount == nullptr) return std::nullopt;
    return quick_notes::VoiceTab::Live{.hotkeyRaw = mount->resolvedHotkey().raw,
                                       .hotkeyRegistered = mount->hotkeyRegistered()};
  };
  hooks.servicesReady = [models = &models_] { return models->general.stack.has_value(); };
  hooks.openInbox = [models = &models_] { models->openQuickNotes(); };
  // Works out afresh where a quick note would go. It dereferences the stack without a test, so it
  // may be called only while servicesReady answers true.
  hooks.routing = [models = &models_] {
    quick_notes::VoiceTab::Routing routing;
    const auto& stack = *models->general.stack;
    // The reload comes before the profile search below, which would otherwise go by the list as
    // last loaded and could miss a newly added profile.
    if (stack.destinations) stack.destinations->reload();
    platform::Services& sys = models->general.services;
    // Refusals of the settings file are the settings screens' to report;
    // the route needs only the keys that were taken.
    library::RefusalLog refusals([](std::string_view) {});
    const auto env = core::DestinationsConfig::loaderEnv(
        sys.fs, sys.env, refusals, stack.env.home, stack.env.configEnvPath, sys.env.variables());
    routing.resolution = core::QuickNoteRouting::resolve(
        env, core::FeatureFlags::notionDestination(models->general.defaults),
        &models->general.defaults, sys.fs, sys.env);
    // Only a file-family route looks for a noun; other kinds leave it at its default.
    if (routing.resolution.kind == core::QuickNoteRouting::Resolution::Kind::fileFamily &&
        stack.destinations) {
      for (const auto& profile : stack.destinations->profiles()) {
        // Profiles are matched by id and the search ends at the first match. With profiles A, B
        // and C and a route to B, A is skipped, B gives the noun and C is not examined. If no id
        // matches, the default noun stays.
        if (profile.summary.profileId != routing.resolution.profileId) continue;
        routing.noun = profile.summary.fileHomeNoun();
        break;
      }
    }
    return routing;
  };
  hooks.hotkeyHeldElsewhere = [models = &models_](const voice::HotkeySpec& spec) {
    return models->hotkeyHeldElsewhere(spec);
  };
  hooks.engineProgramAvailable = [models = &models_] {
    // A missing stack is treated as an empty path, and an empty path answers false before the file
    // system is asked. Otherwise the path must name an executable regular file.
    const auto& stack = models->general.stack;
    const std::string bin = stack ? stack->env.engineBin() : std::string();
    return !bin.empty() &&
           voice::DictationASRFactory::isExecutableRegularFile(models->general.services.fs, bin);
  };
  hooks.now = [models = &models_] { return models->general.services.clock.now(); };
  voice_ = new quick_notes::VoiceTab(
      quick_notes::VoiceTab::Parts{*autoSave_, clock_, *hints_, *channel_, models_.general.zone,
                                   std::move(hooks)},
      parent);
  // A mount or a teardown of the runtime changes what the hotkey lines say.
  models_.general.observe(general::AppNotice::voiceRuntimes, voice_,
                          [tab = voice_] { tab->refresh(); });
  return voice_;
}

}  // namespace klovi::gui::home
