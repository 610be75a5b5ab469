/*
 * Assembles the home view: a rail beside a scrolling stack of pages, a save-failure row beneath
 * and a toast on top. Tab changes from the rail, from a request or from a search choice go through
 * setSelectedTab(), which keeps rail, page stack and focus target in step. The tabs share one
 * auto-save controller, whose signals drive the toast, the failure row and the speech-model probe.
 * The settings are loaded at the first show, not in the constructor. Child widgets use objects the
 * view holds by unique_ptr, so the destructor deletes some of them by hand, in order.
 */
#include "klovi/gui/home/home_view.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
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
#include "klovi/gui/home/import_target.h"
#include "klovi/gui/home/rail_record_button.h"
#include "klovi/gui/home/window_file_drag_tracker.h"
#include "klovi/gui/kit/eased_value.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/reduced_motion.h"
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
namespace {

namespace core = klovi::app;

// A tab added to the enum needs a case here, or it takes the General symbol from the final return.
kit::Symbol symbolOf(HomeTab tab) {
  switch (tab) {
    case HomeTab::general:
      return kit::Symbol::General;
    case HomeTab::transcription:
      return kit::Symbol::Transcription;
    case HomeTab::summarization:
      return kit::Symbol::Summaries;
    case HomeTab::providers:
      return kit::Symbol::Providers;
    case HomeTab::recordings:
      return kit::Symbol::Recordings;
    case HomeTab::voice:
      return kit::Symbol::QuickNotes;
    case HomeTab::dictation:
      return kit::Symbol::Dictation;
  }
  return kit::Symbol::General;
}

kit::RailIndicator railIndicator(core::RecordingsRailIndicator::Kind kind) {
  using Kind = core::RecordingsRailIndicator::Kind;
  switch (kind) {
    case Kind::processing:
      return kit::RailIndicator::Processing;
    case Kind::success:
      return kit::RailIndicator::Success;
    case Kind::failure:
      return kit::RailIndicator::Failure;
    case Kind::attention:
      return kit::RailIndicator::Attention;
    case Kind::none:
      break;
  }
  return kit::RailIndicator::None;
}

// The length is passed on because a string view need not end in a null character.
QString text(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// The toast's entry and exit.
constexpr double kToastFadeSeconds = 0.2;

// Quick notes in the pinned-note mode with no usable note would have
// nowhere to go: such a pair is written as the default mode and note, the
// rest of the settings as they are.
core::KloviSettings withUsableQuickNote(core::KloviSettings settings) {
  using voice::VoiceSettingsPolicy;
  // No issue means the pair is usable, and the settings pass through unchanged. The argument is a
  // copy, so the caller's settings are not touched either way.
  if (!VoiceSettingsPolicy::pinnedNoteIssue(VoiceSettingsPolicy::mode(settings.quickNoteMode),
                                            settings.quickNoteNote)) {
    return settings;
  }
  // Mode and note are replaced together, since a default mode beside the old note would be a mix
  // of two states.
  const core::KloviSettings defaults;
  settings.quickNoteMode = defaults.quickNoteMode;
  settings.quickNoteNote = defaults.quickNoteNote;
  return settings;
}

// "Settings saved" at the bottom-trailing corner, never taking a click,
// drawn at the opacity of its fade.
class SavedToast : public QWidget {
 public:
  // The accessible name is also the text that gets drawn, so it has to be set before it is
  // measured. A text 90 wide gives a toast 90 + 24 + 20 = 134 wide.
  explicit SavedToast(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("settingsSavedToast"));
    setAccessibleName(QStringLiteral("Settings saved"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = this->font();
    font.setWeight(QFont::Medium);
    setFont(font);
    const QFontMetrics metrics(font);
    // 12 / 6 inside the rounded rectangle, a 14 mark and a 6 gap.
    setFixedSize(metrics.horizontalAdvance(accessibleName()) + 24 + 20, metrics.height() + 12);
  }

  double opacity() const { return opacity_; }
  void setOpacity(double opacity) {
    if (opacity == opacity_) return;
    opacity_ = opacity;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // Applies to everything painted after it, so box, mark and text fade as one.
    painter.setOpacity(opacity_);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Mid), 0.5));
    QColor fill = palette().color(QPalette::Base);
    fill.setAlphaF(0.95);
    painter.setBrush(fill);
    // The half-pixel inset keeps the outline from being cut off at the widget's edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    const QColor green(0x2f, 0x9e, 0x44);
    // The mark is centred vertically: in a toast 28 high its top is at 7.
    const QRectF mark(12, (height() - 14) / 2.0, 14, 14);
    painter.setPen(Qt::NoPen);
    painter.setBrush(green);
    painter.drawEllipse(mark);
    QPen tick(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(tick);
    const QPointF c = mark.center();
    painter.drawPolyline(
        QPolygonF({c + QPointF(-3.5, 0.2), c + QPointF(-1, 2.7), c + QPointF(3.6, -2.4)}));
    painter.setPen(green.darker(115));
    // The mark ends at 12 + 14 = 26, so the text starts at 32 and has 12 left after it, which
    // matches the width set in the constructor.
    painter.drawText(QRectF(mark.right() + 6, 0, width(), height()),
                     Qt::AlignVCenter | Qt::AlignLeft, accessibleName());
  }

 private:
  double opacity_ = 0;
};

}  // namespace

// An absent or unknown initial tab becomes general, and an absent version the compiled one.
// Members are initialised in the order of their declaration, so params_ must be declared before
// version_ and selectedTab_, which read it.
HomeView::HomeView(HomeModels models, kit::UiClock& clock, Params params, QWidget* parent)
    : QWidget(parent),
      models_(std::move(models)),
      clock_(clock),
      params_(std::move(params)),
      version_(params_.version.value_or(VersionLine::compiled())),
      selectedTab_(HomeTab::from(params_.initialTab).value_or(HomeTab::general)),
      settingsModel_(models_.general.services, models_.general.refusals),
      workers_(std::make_unique<ProbeWorkers>(this)) {
  setObjectName(QStringLiteral("home"));
  setAccessibleName(QStringLiteral("Home"));
  setFixedSize(kWidth, kHeight);
  setFocusPolicy(Qt::ClickFocus);
  // Every control of every tab, and the sheets over the window, follow it.
  if (params_.reduceMotion) kit::reduceMotionWithin(*this);
  // The controller, the channel and the hint presenter are made before buildContent(), because the
  // tabs built there take references to them. A scheduler in the params replaces the main queue
  // for the controller's timing.
  autoSave_ = std::make_unique<core::SettingsAutoSaveController>(
      settingsModel_,
      params_.scheduler != nullptr ? *params_.scheduler : core::SettingsScheduler::mainQueue(),
      core::SettingsAutoSaveController::Options{.debounceInterval = 0.5,
                                                .savedStatusHoldSeconds = 3});
  // Focus goes both ways between these two: the targetChanged connection below passes a target to
  // the channel, and the channel's callback gives the nonce back to be consumed.
  focus_ = std::make_unique<core::SettingsFocusCoordinator>();
  channel_ = std::make_unique<kit::SettingsFocusChannel>(
      [this](int nonce) { (void)focus_->consume(nonce); });  // a stale nonce changes nothing
  hints_ = std::make_unique<kit::InfoHintPresenter>(clock_);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* row = new QHBoxLayout();
  row->setSpacing(0);
  // The hooks capture the view and run later, so they see its state at the time of the call. A tag
  // that names no tab is ignored.
  rail_ = new HomeRail(
      clock_,
      [this](const QString& tag) {
        if (auto tab = HomeTab::from(tag.toStdString())) setSelectedTab(*tab);
      },
      kit::SearchBarHooks{
          .beginSearch = [this] { searchVisibility_ = settingsVisibility(); },
          .endSearch = [this] { searchVisibility_.reset(); },
          .results =
              [this](const QString& query, int limit) {
                // While a search is open, its results are filtered by the visibility noted when it
                // began, so rows do not come and go under the user's typing. go() checks the
                // choice against the state of that moment instead.
                const auto visibility = searchVisibility_.value_or(settingsVisibility());
                const auto rows =
                    core::SettingsReachability::reachable(visibility, core::SettingsIndex::all());
                std::vector<kit::SearchResult> out;
                // The limit counts reachable rows, because the filter ran first: hidden settings
                // take up no places in the result.
                for (const auto& entry :
                     core::SettingsSearch::results(query.toStdString(), rows, limit)) {
                  const QString label = QString::fromStdString(entry.label);
                  const QString crumb = QString::fromStdString(entry.breadcrumb());
                  out.push_back({QString::fromStdString(entry.id), label, crumb,
                                 label + QStringLiteral(", ") + crumb});
                }
                return out;
              },
          .choose =
              [this](const kit::SearchResult& result) {
                const auto* entry = core::SettingsIndex::entry(result.id.toStdString());
                // A row gone from view since the search began stays put.
                if (entry == nullptr || !go(*entry)) return;
                // For this entry the window opens after go() has already moved to the tab and
                // asked for focus.
                if (entry->target.name == core::SettingsIndexEntry::Target::kOpenQuickNotesWindow)
                  models_.openQuickNotes();
              }},
      version_, this);
  rail_->search().setReduceMotion(params_.reduceMotion);
  buildRailControls();
  row->addWidget(rail_);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::VLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setForegroundRole(QPalette::Mid);
  row->addWidget(divider);
  row->addWidget(buildContent(), 1);
  column->addLayout(row, 1);

  failureRow_ = new QWidget(this);
  failureRow_->setObjectName(QStringLiteral("settingsSaveFailure"));
  auto* failureColumn = new QVBoxLayout(failureRow_);
  failureColumn->setContentsMargins(0, 0, 0, 0);
  failureColumn->setSpacing(0);
  auto* failureDivider = new QFrame(failureRow_);
  failureDivider->setFrameShape(QFrame::HLine);
  failureDivider->setFrameShadow(QFrame::Plain);
  failureDivider->setForegroundRole(QPalette::Mid);
  failureColumn->addWidget(failureDivider);
  auto* failureLine = new QHBoxLayout();
  failureLine->setContentsMargins(20, 8 + 7, 20, 8 + 7);
  failureColumn->addLayout(failureLine);
  // The failure chip is inserted at index 0, before this stretch, so it stands at the leading
  // edge.
  failureLine->addStretch(1);
  failureRow_->hide();
  column->addWidget(failureRow_);

  // The toast is in no layout: placeToast() positions it, and it floats over the content without
  // taking room.
  toast_ = new SavedToast(this);
  toast_->hide();
  toastFade_ = std::make_unique<kit::EasedValue>(
      clock_, kToastFadeSeconds,
      [this] {
        // Target and value must both be 0 before the toast is hidden. A target of 0 alone means it
        // is still fading out, and a value of 0 alone is the start of a fade-in.
        static_cast<SavedToast*>(toast_)->setOpacity(toastFade_->value());
        // Gone once faded out, so nothing of it is left to draw.
        if (toastFade_->target() == 0 && toastFade_->value() == 0) toast_->hide();
      },
      0, kit::EasedValue::Curve::inOut);

  const general::ObserveApp& observe = models_.general.observe;
  observe(general::AppNotice::requestedHomeTab, this, [this] { onTabRequest(); });
  observe(general::AppNotice::awaitingDelivery, this, [this] { refreshRail(); });
  sheets_ = std::make_unique<ActiveSheetHost>(
      models_.sheetParts, [this](const general::ActiveSheet& sheet) { return makeSheet(sheet); },
      [this] { return isVisible(); });
  observe(general::AppNotice::activeSheet, this, [this] { onActiveSheet(); });
  observe(general::AppNotice::setupProbeRefreshRequested, this, [this] { onProbeRequest(); });
  // A request to focus the search bar is dropped while the history sheet is the active one.
  observe(general::AppNotice::settingsSearchFocus, this, [this] {
    if (models_.general.activeSheet() != general::ActiveSheet::history)
      rail_->search().requestFocus();
  });
  // The activity model may be absent, here and wherever else it is used. The rail then shows the
  // default indicator.
  if (auto* activity = models_.general.stack->recordingsActivity.get()) {
    connect(activity, &core::RecordingsActivityModel::snapshotChanged, this,
            &HomeView::refreshRail);
  }
  // Whenever the template files are read again, the settings file is too:
  // what it holds now is merged with the edits in progress.
  if (auto* templates = models_.general.stack->templates.get()) {
    connect(templates, &core::TemplatesModel::reloaded, autoSave_.get(),
            &core::SettingsAutoSaveController::syncFromDisk);
  }
  connect(autoSave_.get(), &core::SettingsAutoSaveController::saveStatusChanged, this,
          &HomeView::onSaveStatus);
  connect(autoSave_.get(), &core::SettingsAutoSaveController::baselineChanged, this,
          &HomeView::onBaselineChanged);
  // The channel gets id and nonce together, and a cleared target clears the channel too.
  connect(focus_.get(), &core::SettingsFocusCoordinator::targetChanged, this, [this] {
    const auto& target = focus_->target();
    channel_->setTarget(target ? std::optional(kit::SettingsFocusTarget{
                                     QString::fromStdString(target->id), target->nonce})
                               : std::nullopt);
  });
  // The application's end writes an edit still waiting for its debounce.
  connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
          [this] { autoSave_->flushPendingSave(); });

  // Page and rail are set directly because setSelectedTab() returns early for the tab already held
  // in selectedTab_. The page index is the tab's number, which works as long as HomeTab::kAll
  // follows the order of the enum.
  pages_->setCurrentIndex(static_cast<int>(selectedTab_));
  rail_->tabs().setSelection(text(selectedTab_.tag()));
  refreshRail();
  // Requests made before the window showed are taken now.
  onTabRequest();
  onProbeRequest();
}

// The view's unique_ptr members are destroyed after this body but before QWidget deletes the
// children. A child that still uses such a member therefore has to be deleted here, while both
// exist. Moving one of these steps, or adding a tab that holds a member, calls for a look at who
// uses whom.
HomeView::~HomeView() {
  // The tab's anchors and hints hold the channel and the presenter, which go
  // before the view's children.
  delete recordings_;
  recordings_ = nullptr;
  delete general_;
  general_ = nullptr;
  // The tile goes with the rail, before the tracker among the children.
  if (dragTracker_ != nullptr) dragTracker_->disconnect(this);
  refreshPause_.cancel();
  // The probes' result functions write to members of the view, so the workers go while those
  // members exist.
  workers_.reset();
  // The sheet's callbacks reach members that go before the view's children.
  sheets_.reset();
  // The tab's fields commit to its model while they go.
  delete providers_;
  // An editor sheet open over the window previews through the window's
  // model and shows the presenter's hints, which go before its children.
  // (The sheet class has no meta-object of its own: found by its type.)
  const QObjectList children = this->children();
  // The loop runs over a copy of the list, because deleting a child takes it out of the live one.
  for (QObject* child : children) {
    if (auto* sheet = dynamic_cast<ai::TemplateEditorSheet*>(child)) delete sheet;
  }
  // The templates section holds the overrides model, the shortcut arming
  // and the presenter, which go before the view's children.
  delete summarization_;
  summarization_ = nullptr;
  // When a view is destroyed while shown, its own hideEvent() no longer runs from the QWidget
  // destructor, so the observation begun in showEvent() is ended here.
  if (observing_) {
    if (auto* activity = models_.general.stack->recordingsActivity.get()) activity->stopObserving();
  }
}

// A control is made when the stack has its model. Otherwise the rail's slot stays empty and the
// member null, which is why setFileDragOverWindow() tests importTarget_.
void HomeView::buildRailControls() {
  const auto& stack = *models_.general.stack;
  if (stack.importQueue) {
    // The tile's callback and the tracker both report through setFileDragOverWindow(), so one flag
    // holds the drag state.
    importTarget_ = new RailImportTarget(*stack.importQueue, models_.general.services.fs,
                                         [this] { setFileDragOverWindow(false); });
    rail_->setImportTarget(importTarget_);
    // The whole window is where a file drag is seen; only the tile takes
    // the drop.
    dragTracker_ = new WindowFileDragTracker(*this);
    connect(dragTracker_, &WindowFileDragTracker::activeChanged, this,
            &HomeView::setFileDragOverWindow);
  }
  if (stack.recordBar) {
    klovi::app::RecordBarModel* bar = stack.recordBar.get();
    recordButton_ = new RailRecordButton(
        *bar, [this] { setSelectedTab(HomeTab::general); },
        RailRecordButtonHost{.openLog = [this, bar] {
          // The subject is read when the log is asked for, so it is the bar's current one and not
          // that of the time the button was made.
          models_.general.setActiveSheet(general::ActiveSheet::log(bar->logSubject()));
        }});
    recordButton_->setReduceMotion(params_.reduceMotion);
    rail_->setRecordButton(recordButton_);
  }
}

void HomeView::setFileDragOverWindow(bool over) {
  // Repeated reports of the same state stop here, so the tile hears about changes alone.
  if (fileDragOverWindow_ == over) return;
  fileDragOverWindow_ = over;
  if (importTarget_ != nullptr) importTarget_->setWindowDrag(over);
}

// The callbacks look up the drain and the Notion setup when they are called, not now. If one is
// absent at that time, its action does nothing. They capture the view, so they must not be called
// after it is gone.
RecordingsCallbacks HomeView::recordingsCallbacks() {
  return RecordingsCallbacks{
      .notesRetry =
          [this](const std::string& artifactId, const std::string& profileId,
                 delivery::ConnectorType connector) {
            if (auto* drain = models_.notesDrain())
              drain->retryNow(artifactId, profileId, connector);
          },
      .reconnectNotion =
          [this](const std::string& profileId) {
            const auto* entry = core::SettingsIndex::entry("general.destination");
            // The reconnect is requested after the destination setting has been brought into view.
            // If that setting cannot be shown, nothing is requested.
            if (entry == nullptr || !go(*entry)) return;
            if (auto* setup = models_.general.notionSetup()) setup->requestReconnect(profileId);
          },
      .openNotesAccess =
          [this] {
            // Unlike the reconnect above, this falls back to the General tab when the setting
            // cannot be shown, so the action still leads somewhere.
            const auto* entry = core::SettingsIndex::entry("general.apple-notes-access");
            if (entry != nullptr && go(*entry)) return;
            setSelectedTab(HomeTab::general);
          },
  };
}

// Builds the pages up front, one for each tab in the order of HomeTab::kAll. page() and
// setSelectedTab() use the tab's number as the page index, so each branch of the loop has to add
// exactly one widget.
QWidget* HomeView::buildContent() {
  scroll_ = new kit::SettingsScrollHost(*channel_, clock_, this);
  scroll_->setObjectName(QStringLiteral("homeContent"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setReduceMotion(params_.reduceMotion);
  auto* body = new QWidget(scroll_);
  body->setAutoFillBackground(true);
  body->setBackgroundRole(QPalette::Window);
  auto* margins = new QVBoxLayout(body);
  margins->setContentsMargins(24, 20, 24, 24);
  pages_ = new QStackedWidget(body);
  pages_->setObjectName(QStringLiteral("homePages"));
  // 48 is the sum of the left and right margins of 24 set above, so page and margins together fill
  // the content column. With that width fixed, the horizontal scroll bar can stay off.
  pages_->setFixedWidth(kit::SettingsMetrics::contentColumnWidth() - 48);
  // Made before the loop, because the summarization page built in it holds the arming.
  arming_ = std::make_unique<kit::ShortcutArming>();
  for (HomeTab tab : HomeTab::kAll) {
    if (tab == HomeTab::recordings) {
      const auto& stack = *models_.general.stack;
      // Copied into makeOutbox below, since this local ends with the loop's turn and the function
      // may be called later.
      const RecordingsCallbacks callbacks = recordingsCallbacks();
      recordings_ = new history::RecordingsTab(
          history::RecordingsTab::Stack{
              .env = stack.env,
              .history = *stack.history,
              .shared = models_.historyShared(),
              .activity = stack.recordingsActivity.get(),
              .notesRetry = callbacks.notesRetry,
              .makeOutbox = [this, callbacks] { return models_.makeOutbox(callbacks); }},
          history::RecordingsTab::Host{
              .settings = *autoSave_,
              .channel = *channel_,
              .hints = *hints_,
              .clock = clock_,
              .rows = models_.rowHost(clock_),
              .openHistory =
                  [this] { models_.general.setActiveSheet(general::ActiveSheet::history); },
              .reduceMotion = params_.reduceMotion},
          pages_);
      // The awaiting-delivery section (this area's) stands first on the tab.
      recordings_->setAwaitingDelivery(
          new AwaitingDeliverySection(recordings_->outbox(), nullptr, models_.logSeams(clock_)));
      pages_->addWidget(recordings_);
    } else if (tab == HomeTab::general) {
      pages_->addWidget(buildGeneralTab(pages_));
    } else if (tab == HomeTab::summarization) {
      pages_->addWidget(buildSummarizationTab(pages_));
    } else if (tab == HomeTab::dictation) {
      pages_->addWidget(buildDictationTab(pages_));
    } else if (tab == HomeTab::voice) {
      pages_->addWidget(buildVoiceTab(pages_));
    } else if (tab == HomeTab::providers) {
      pages_->addWidget(buildProvidersTab(pages_));
    } else if (tab == HomeTab::transcription) {
      transcription_ = new ai::TranscriptionTab(
          ai::TranscriptionTab::Parts{*autoSave_, clock_, *hints_, *channel_}, pages_);
      pages_->addWidget(transcription_);
    } else {
      pages_->addWidget(internal::placeholderPage(tab, pages_));
    }
  }
  margins->addWidget(pages_, 0, Qt::AlignLeft | Qt::AlignTop);
  margins->addStretch(1);
  scroll_->setWidget(body);
  return scroll_;
}

QWidget& HomeView::page(HomeTab tab) const { return *pages_->widget(static_cast<int>(tab)); }
QWidget& HomeView::savedToast() const { return *toast_; }
// toast_ is held by its base type because SavedToast is local to this file. The constructor
// creates it as a SavedToast, so the cast holds.
double HomeView::savedToastOpacity() const { return static_cast<SavedToast*>(toast_)->opacity(); }
QWidget& HomeView::failureRow() const { return *failureRow_; }

// The rail is set before the early return, so its selection is brought back in line even when the
// tab does not change. selectedTab_ is updated before onTabChange() and refreshRail(), which both
// read it, and the signal comes last, when the view is consistent.
void HomeView::setSelectedTab(HomeTab tab) {
  rail_->tabs().setSelection(text(tab.tag()));
  if (tab == selectedTab_) return;
  selectedTab_ = tab;
  pages_->setCurrentIndex(static_cast<int>(tab));
  // The pages share one scroll area, so without this a new page would open at the old one's
  // position.
  scroll_->verticalScrollBar()->setValue(0);
  onTabChange();
  refreshRail();
  emit selectedTabChanged();
}

// Also false while the window is inactive, so the rail's indicator is resolved without motion in
// the background.
bool HomeView::motionAllowed() const { return !params_.reduceMotion && active_; }

// Builds the whole list of items anew from the current state, so a caller need not say what
// changed. It runs on tab changes, shows, window activation, new activity snapshots and delivery
// notices.
void HomeView::refreshRail() {
  core::RecordingsRailIndicator indicator;
  if (auto* activity = models_.general.stack->recordingsActivity.get()) {
    indicator = core::RecordingsRailIndicator::resolve(
        activity->snapshot(), selectedTab_ == HomeTab::recordings, motionAllowed());
  }
  std::vector<kit::RailItem> items;
  for (HomeTab tab : HomeTab::kAll) {
    kit::RailItem item{
        .tag = text(tab.tag()), .title = text(tab.title()), .symbol = kit::symbol(symbolOf(tab))};
    if (tab == HomeTab::recordings) {
      // With 3 notes waiting the title reads "Recordings (3)"; with none it stays plain.
      const int count = models_.awaitingDeliveryCount();
      if (count >= 1) item.title += QStringLiteral(" (%1)").arg(count);
      item.indicator = railIndicator(indicator.kind);
      item.pulses = indicator.pulses;
    }
    items.push_back(std::move(item));
  }
  rail_->tabs().setItems(std::move(items));
}

// Computed afresh at each call from the current settings and destinations, so a result that is
// kept, as during a search, can grow stale.
core::SettingsVisibility HomeView::settingsVisibility() const {
  const auto& stack = *models_.general.stack;
  core::SettingsVisibility visibility;
  visibility.segments.insert(core::kAllSettingsSegments.begin(), core::kAllSettingsSegments.end());
  // Without a walkthrough the two destination flags keep their default values.
  if (stack.walkthrough) {
    visibility.destinationIsObsidian =
        stack.walkthrough->destination->meetingDestinationIsObsidian();
    visibility.hasAppleNotesDestination =
        stack.walkthrough->destination->hasAppleNotesDestination();
  }
  const auto& settings = autoSave_->settings();
  visibility.availableProviders =
      core::SettingsVisibility::providers(settings.llmProvider, settings.llmAutoOrder);
  platform::Services& sys = models_.general.services;
  visibility.quickNoteFields = core::QuickNoteFields::current(
      stack.env, settings, models_.general.defaults, sys.fs, sys.env);
  return visibility;
}

// Both checks come before the first change, so on false the tab and the focus are as they were.
// True means the tab is selected and focus has been requested.
bool HomeView::go(const core::SettingsIndexEntry& entry) {
  const auto tab = HomeTab::of(entry.segment);
  if (!tab) return false;
  if (!core::SettingsReachability::isReachable(entry, settingsVisibility())) return false;
  // The tab goes first: onTabChange() clears a focus target that does not belong to the new tab,
  // which could drop a request made before the switch.
  setSelectedTab(*tab);
  focus_->request(entry.id);
  return true;
}

void HomeView::onTabRequest() {
  const auto& requested = models_.requestedHomeTab();
  if (!requested) return;
  // A token that names no tab selects nothing but is still cleared below, so it does not linger as
  // an open request.
  if (auto tab = HomeTab::from(*requested)) setSelectedTab(*tab);
  // Cleared on a later turn, once every observer has seen the request, so
  // the same tab can be asked for again.
  core::PublishedRequestSlot::clearAfterDelivery(models_.clearRequestedHomeTab);
}

// Decides whether a focus target set earlier outlives the switch. It is kept when it belongs to
// the new tab's first segment; otherwise, or when no segment maps to the tab, it is cleared.
void HomeView::onTabChange() {
  const auto& target = focus_->target();
  if (!target) return;
  for (auto segment : core::kAllSettingsSegments) {
    const auto tab = HomeTab::of(segment);
    if (!tab || *tab != selectedTab_) continue;
    // The first segment the tab shows decides.
    if (core::SettingsReachability::focusSurvives(target->id, segment)) return;
    break;
  }
  focus_->clear();
}

// A saved status brings up the toast and a failed one the chip. With any other status the toast
// fades out and the failure row is hidden.
void HomeView::onSaveStatus() {
  const auto& status = autoSave_->saveStatus();
  const bool saved = status.kind == core::SettingsSaveStatus::Kind::saved;
  if (saved) {
    // The fade changes the opacity and hides the toast at zero but does not show it, so that
    // happens here. The toast is placed again because the failure row may have come or gone since
    // the last time.
    toast_->show();
    placeToast();
    toast_->raise();
  }
  // It fades in and out from wherever it stands; with reduced motion it
  // comes and goes at once.
  toastFade_->moveTo(saved ? 1 : 0, params_.reduceMotion);
  // Item 0 of the failure row's column is the divider and item 1 the chip's line, so the
  // constructor has to keep adding them in that order.
  auto* line = static_cast<QHBoxLayout*>(failureRow_->layout()->itemAt(1)->layout());
  // The old chip goes on every status change, so a second failure shows its own text instead of
  // adding another chip. The pointer is nulled because the row's visibility below depends on it.
  delete failureChip_;
  failureChip_ = nullptr;
  if (status.kind == core::SettingsSaveStatus::Kind::failed) {
    auto* chip = new kit::StatusChip(QString::fromStdString(status.text), kit::StatusTone::Warning,
                                     failureRow_);
    chip->setAccessibleName(QString::fromStdString(status.text));
    line->insertWidget(0, chip);
    failureChip_ = chip;
  }
  // The window keeps its size: the failure row takes its height from the
  // content column.
  failureRow_->setVisible(failureChip_ != nullptr);
}

void HomeView::placeToast() {
  // Over the rail and content row, at its bottom-trailing corner.
  const int bottom = failureRow_->isVisible() ? failureRow_->geometry().top() : height();
  // With a failure row whose top is at 600 and a toast 28 high, the toast's top lands at 600 - 28
  // - 12 = 560, clear of the row.
  toast_->move(width() - toast_->width() - 12, bottom - toast_->height() - 12);
}

void HomeView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeToast();
}

// Runs once, from the first showEvent(). The settings are loaded and given to the auto-save
// controller before the initial sheet and setting are handled, because go() works out what is
// visible from that controller's settings.
void HomeView::firstAppearance() {
  // Set first, so that a show event arising during the steps below does not start them again.
  loadedOnce_ = true;
  // The window opens with no field in edit: the search takes focus when
  // asked (a click, Find Setting), not by being first in line.
  setFocus(Qt::OtherFocusReason);
  const std::string path = models_.general.stack->env.configEnvPath;
  const core::KloviSettings loaded = settingsModel_.load(path);
  // The speech model's reaction is to a change: the model loaded here is
  // the starting point, which the quiet probe of this appearance covers.
  lastSpeechModel_ = loaded.sondrelModel;
  // lastSpeechModel_ is set before this call, so if it announces a new baseline,
  // onBaselineChanged() finds the same model and starts no probe.
  autoSave_->configure(loaded, path);
  autoSave_->setValidateBeforeWrite(withUsableQuickNote);
  if (params_.openHistorySheetOnAppear)
    models_.general.setActiveSheet(general::ActiveSheet::history);
  // Comes after configure(), since reachability depends on the loaded settings.
  if (params_.initialSetting) {
    // A setting that is not in the catalogue, or not shown now, is ignored.
    if (const auto* entry = core::SettingsIndex::entry(*params_.initialSetting)) (void)go(*entry);
  }
}

// Runs at every show, while the loading part runs at the first alone. Loading comes before the
// probes and the rail, so they work from the loaded settings.
void HomeView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!loadedOnce_) firstAppearance();
  active_ = window()->isActiveWindow();
  // The flag pairs each start with one stop, whether the stop comes from hideEvent() or from the
  // destructor.
  if (!observing_) {
    observing_ = true;
    if (auto* activity = models_.general.stack->recordingsActivity.get())
      activity->startObserving();
  }
  refreshRail();
  probeQuietly();
  if (auto walkthrough = models_.general.stack->walkthrough) {
    // The probe holds its own copy of the walkthrough pointer and does not capture the view. The
    // second function is the one that stores the outcome in the view and announces it.
    workers_->run<core::NotifAuthStatus>(
        [walkthrough](std::stop_token stop) {
          return walkthrough->notificationProbe.refresh(std::move(stop));
        },
        [this](core::NotifAuthStatus status) {
          notifStatus_ = status;
          emit probesChanged();
        });
  }
  // A sheet asked for before the view was visible, such as the history sheet from
  // firstAppearance(), is taken up here, because the sheet host is given isVisible() as its
  // condition.
  onActiveSheet();
}

void HomeView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // An edit still waiting for its debounce is written now instead of half a second after the view
  // has gone.
  autoSave_->flushPendingSave();
  if (observing_) {
    observing_ = false;
    if (auto* activity = models_.general.stack->recordingsActivity.get()) activity->stopObserving();
  }
}

bool HomeView::event(QEvent* event) {
  // The base class handles the event first, and its answer is returned whatever happens below.
  const bool handled = QWidget::event(event);
  // The window's activation reaches a shown child as WindowActivate and
  // WindowDeactivate only: ActivationChange goes to the window alone, and
  // inside the main window this view is a child.
  if (event->type() != QEvent::WindowActivate && event->type() != QEvent::WindowDeactivate)
    return handled;
  const bool active = window()->isActiveWindow();
  // A repeated event with the same state ends here, so the flush and the new checks run once for
  // each real change.
  if (active == active_) return handled;
  active_ = active;
  refreshRail();
  if (!active) {
    // Leaving the window writes a waiting edit, so the file is up to date while the user is
    // elsewhere.
    autoSave_->flushPendingSave();
    return handled;
  }
  // The delivery count and the plugin may have changed while the window was inactive, so both are
  // checked again on return.
  if (auto* counts = models_.general.stack->outboxCount.get()) counts->refreshSoon();
  reprobePlugin();
  return handled;
}

void HomeView::onBaselineChanged() {
  const std::string model = autoSave_->baseline().sondrelModel;
  // The baseline also changes for other settings, and those must not start a speech-model probe.
  if (model == lastSpeechModel_) return;
  lastSpeechModel_ = model;
  auto walkthrough = models_.general.stack->walkthrough;
  if (!walkthrough) return;
  // The model is captured by value to tell whether the answer still applies. If the baseline goes
  // to B and then to C before B's probe ends, B's outcome finds C in the baseline and is dropped.
  workers_->run<core::StepOutcome>(
      [walkthrough](std::stop_token) { return walkthrough->models->probe(); },
      [this, model](core::StepOutcome outcome) {
        // A later change runs its own probe; this one's outcome is stale.
        if (autoSave_->baseline().sondrelModel == model) setResult("models", std::move(outcome));
      });
}

}  // namespace klovi::gui::home
