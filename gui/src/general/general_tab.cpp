/*
 * Lays out the General settings tab as one column of blocks and keeps its widgets in step with the
 * app's models and the stored settings. The constructor builds the blocks, subscribes to the
 * models, and then runs each redraw function once. A user's edit goes into the settings controller
 * or a model; redrawTourBadge, redrawSetup and followSettings read the state back and repaint from
 * it. Probe results and the refreshing flag are pulled through callbacks in parts_, so
 * probesChanged has to be called when they change. While followSettings sets the widgets, syncing_
 * keeps their signals from being taken for user edits.
 */
#include "klovi/gui/general/general_tab.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "kit/wrapped_label.h"
#include "klovi/app/settings/output_ducking_setting.h"
#include "klovi/app/settings/quick_note_silence_stop_setting.h"
#include "klovi/app/templates/templates_model.h"
#include "klovi/gui/destinations/automation_status_row.h"
#include "klovi/gui/destinations/destination_section.h"
#include "klovi/gui/general/warmup_strip_view.h"
#include "klovi/gui/kit/info_hint.h"
#include "klovi/gui/kit/settings_layout.h"
#include "klovi/gui/kit/settings_row_shell.h"
#include "klovi/gui/kit/shortcut_recorder_field.h"
#include "klovi/gui/kit/status_chip.h"
#include "klovi/gui/kit/switch_button.h"
#include "klovi/stack/walkthrough.h"
#include "klovi/voice/dictation/hotkey_suspension.h"

namespace klovi::gui::general {

namespace core = klovi::app;
using Sheet = general::ActiveSheet;
using Silence = core::QuickNoteSilenceStopSetting;
using core::KloviSettings;

namespace {

// The length is passed along because a string_view need not end in a null character, which a
// conversion from the bare pointer would rely on.
QString text(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// Turns a probe's result into the mark for its row. A key with no entry gives nullopt, which stays
// distinct from NeedsWork: no result is in yet, as opposed to one that asks for work. The switch
// has no default, so a compiler that warns about unhandled enum values points here when a kind is
// added.
std::optional<kit::StepOutcome> markOf(const GeneralTab::Results& results, const char* key) {
  const auto found = results.find(key);
  if (found == results.end()) return std::nullopt;
  switch (found->second.kind) {
    case core::StepOutcome::Kind::satisfied:
      return kit::StepOutcome::Satisfied;
    case core::StepOutcome::Kind::blocked:
      return kit::StepOutcome::Blocked;
    case core::StepOutcome::Kind::needsWork:
      break;
  }
  return kit::StepOutcome::NeedsWork;
}

// In and not satisfied: the row's fix is offered.
bool wantsFix(const GeneralTab::Results& results, const char* key) {
  // A missing key wants no fix, so no fix button shows before the first result is in. A blocked
  // step wants one just as needsWork does.
  const auto found = results.find(key);
  return found != results.end() && found->second.kind != core::StepOutcome::Kind::satisfied;
}

// The title doubles as the accessible name, so a caller that passes an empty title has to set that
// name itself. The focus policy is set outright because Qt otherwise takes it from the platform
// style, which may leave buttons out of the Tab order.
QPushButton* button(const QString& title, const QString& tip, QWidget* parent) {
  auto* b = new QPushButton(title, parent);
  b->setAccessibleName(title);
  if (!tip.isEmpty()) b->setToolTip(tip);
  b->setFocusPolicy(Qt::StrongFocus);
  return b;
}

// A switch with its info hint after it, 5 apart.
QWidget* labelledSwitch(kit::SwitchButton* toggle, const QString& info,
                        kit::InfoHintPresenter& hints, bool reduceMotion) {
  // The holder starts without a parent, so the caller has to place it in a row that adopts it. The
  // switch and the hint become its children and go when it goes.
  auto* holder = new QWidget();
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(5);
  toggle->setAccessibleName(toggle->text());
  // A Qt button emits toggled only when it is checkable, and the tab's handlers hang on that
  // signal.
  toggle->setCheckable(true);
  toggle->setReduceMotion(reduceMotion);
  toggle->setFocusPolicy(Qt::StrongFocus);
  toggle->setParent(holder);
  row->addWidget(toggle);
  row->addWidget(new kit::InfoHint(info, hints, holder));
  return holder;
}

kit::Hotkey toKit(const core::TemplatesModel::Hotkey& hotkey) {
  return kit::Hotkey{static_cast<int>(hotkey.keyCode), hotkey.modifiers};
}

// An absent hotkey stays absent. Dereferencing the optional picks the plain overload above, so
// this does not call itself.
std::optional<kit::Hotkey> toKit(const std::optional<core::TemplatesModel::Hotkey>& hotkey) {
  if (!hotkey) return std::nullopt;
  return toKit(*hotkey);
}

}  // namespace

// The models' stack must hold a value by now, since the build functions dereference it. sheet_
// reads from parts_ because parts has already been moved from, which also means parts_ must stay
// declared before sheet_ in the class.
GeneralTab::GeneralTab(Parts parts, QWidget* parent)
    : QWidget(parent), parts_(std::move(parts)), sheet_(parts_.models.activeSheet()) {
  setObjectName(QStringLiteral("general"));
  setAccessibleName(QStringLiteral("General"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(22);

  // Both an unset factory and one that returns null leave the card out, and the column then starts
  // with the top buttons.
  if (parts_.usageCard) {
    if (QWidget* card = parts_.usageCard(this)) column->addWidget(card);
  }
  column->addWidget(buildTopButtons());
  buildDestination(column);
  column->addWidget(buildSetup());
  column->addWidget(buildMeetings());
  column->addWidget(buildWhileYouSpeak());
  // The stretch has to be in the column before the startup section is added, because
  // addStartupSection inserts its block just ahead of the last item.
  column->addStretch(1);
  addStartupSection(parts_.startupSection);

  parts_.models.observe(AppNotice::tourState, this, [this] { redrawTourBadge(); });
  parts_.models.observe(AppNotice::menubarHelperStatus, this, [this] { redrawSetup(); });
  parts_.models.observe(AppNotice::awaitingNotesAccess, this, [this] { redrawSetup(); });
  connect(&parts_.settings, &core::SettingsAutoSaveController::settingsChanged, this,
          &GeneralTab::followSettings);
  if (auto* destinationsModel = parts_.models.stack->destinations.get()) {
    connect(destinationsModel, &core::DestinationsModel::profilesChanged, this,
            &GeneralTab::redrawSetup);
  }
  // buildSetup assigns warmup_, so this connection can only be made after the blocks are built.
  // Without a warmup there is nothing to follow.
  if (warmup_) connect(warmup_, &core::WarmupState::changed, this, &GeneralTab::warmupChanged);
  // The first drawing waits until every block exists: redrawSetup touches the widgets of
  // buildSetup, and followSettings those of buildMeetings and buildWhileYouSpeak.
  redrawTourBadge();
  redrawSetup();
  followSettings();
}

GeneralTab::~GeneralTab() = default;

// Wraps a row under the id of its setting and returns the wrapper. Callers must put the wrapper in
// the layout, and must also hide the wrapper rather than the row inside it, as redrawSetup does
// with pluginRow_ and accessAnchor_.
QWidget* GeneralTab::anchored(const char* id, QWidget* row) {
  auto* anchor = new kit::SettingAnchor(QString::fromLatin1(id), row, parts_.channel, parts_.clock);
  anchor->setReduceMotion(parts_.reduceMotion);
  return anchor;
}

// ---- The two buttons at the top ----

QWidget* GeneralTab::buildTopButtons() {
  auto* holder = new QWidget(this);
  holder->setObjectName(QStringLiteral("generalButtons"));
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);

  auto* tour = button(QString(), QString::fromUtf8(kFeatureTourTip), nullptr);
  // The button itself has no text, since its title is a label laid over it, so the empty
  // accessible name set by button() is replaced here.
  tour->setAccessibleName(QString::fromUtf8(kFeatureTour));
  tour->setMinimumHeight(32);
  // The label and its badge, centred together inside the wide button.
  auto* label = new QHBoxLayout(tour);
  label->setContentsMargins(10, 0, 10, 0);
  label->setSpacing(6);
  label->addStretch(1);
  auto* title = new QLabel(QString::fromUtf8(kFeatureTour), tour);
  // The label lies on top of the button; letting mouse events through keeps hover and clicks with
  // the button.
  title->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->addWidget(title);
  badge_ = new QLabel(QString::fromUtf8(kNew), tour);
  badge_->setObjectName(QStringLiteral("featureTourNewBadge"));
  badge_->setAccessibleName(QString::fromUtf8(kNew));
  badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
  QFont small = badge_->font();
  small.setPointSizeF(small.pointSizeF() * 0.8);
  small.setWeight(QFont::DemiBold);
  badge_->setFont(small);
  const QColor accent = palette().color(QPalette::Highlight);
  // The radius is half of the badge's height, which makes its ends round: the font's height plus
  // 1px of padding above and below. A font 14px high gives (14 + 2) / 2 = 8.
  badge_->setStyleSheet(QStringLiteral("QLabel { color: white; background: %1; border-radius: "
                                       "%2px; padding: 1px 6px; }")
                            .arg(accent.name())
                            .arg((QFontMetrics(small).height() + 2) / 2));
  label->addWidget(badge_);
  label->addStretch(1);
  connect(tour, &QPushButton::clicked, this, [this] { parts_.models.openTour(); });
  row->addWidget(anchored("general.feature-tour", tour), 1);

  auto* feedback =
      button(QString::fromUtf8(kSendFeedback), QString::fromUtf8(kSendFeedbackTip), nullptr);
  feedback->setMinimumHeight(32);
  connect(feedback, &QPushButton::clicked, this,
          [this] { parts_.models.setActiveSheet(Sheet::feedback); });
  row->addWidget(anchored("general.send-feedback", feedback), 1);
  return holder;
}

void GeneralTab::redrawTourBadge() {
  // The badge reads the model's present stack, not the one the tab was
  // built with.
  badge_->setVisible(parts_.models.stack.has_value() && parts_.models.tourHasUnseenSteps());
}

// ---- The meeting destination ----

void GeneralTab::buildDestination(QVBoxLayout* column) {
  const GeneralModels& models = parts_.models;
  const auto& stack = *models.stack;
  // Without a notes setup or a walkthrough the tab has no destination block. The observers below
  // are then not registered either, so they can count on section_ being there.
  if (!models.notesSetup() || !stack.walkthrough) return;
  core::DestinationStep& walkthrough = *stack.walkthrough->destination;
  destinations::DestinationSection::Host host;
  host.openSwitchSheet = [this] { parts_.models.setActiveSheet(Sheet::destinationSwitch); };
  host.switchSheetShown = [this] {
    return parts_.models.activeSheet() == Sheet::destinationSwitch;
  };
  host.afterSave = [this](std::function<void()> done) {
    // What has to follow a save: the outbox count is asked to refresh, the setup probes are
    // requested again, and only then does the caller's done run. It is handed to the record bar as
    // a continuation when there is one and otherwise runs at once, so done is not lost where no
    // bar exists.
    const auto rest = [this, done = std::move(done)] {
      // The stack is looked up again at this point rather than captured, because the save may
      // finish long after the section was built.
      if (const auto& s = parts_.models.stack; s && s->outboxCount) s->outboxCount->refreshSoon();
      parts_.models.setSetupProbeRefreshRequested(true);
      done();
    };
    // The record strip names the new destination before the rest runs.
    if (const auto& s = parts_.models.stack; s && s->recordBar) {
      s->recordBar->refreshDestination(rest);
    } else {
      rest();
    }
  };
  host.showRecordings = parts_.showRecordings;
  section_ = new destinations::DestinationSection(
      destinations::DestinationSection::Parts{
          *stack.destinations, walkthrough, *models.notesSetup(), models.notionSetup(),
          walkthrough.setup.notesFolderCheck, models.services, models.refusals, &models.defaults,
          models.zone, parts_.hints, parts_.clock, std::move(host), &parts_.channel,
          models.credentialKeeping()},
      this);
  column->addWidget(section_);

  // The sheet may have saved a new destination: the section drops its
  // staging and reads the saved one again once it closes.
  models.observe(AppNotice::activeSheet, this, [this] {
    // The notice only says that the sheet changed, so the previous value is kept in sheet_ to tell
    // what closed. Going from destinationSwitch to no sheet counts as closing; closing the
    // feedback sheet leaves the section's staging alone.
    const auto was = sheet_;
    sheet_ = parts_.models.activeSheet();
    if (was == Sheet::destinationSwitch && !sheet_) section_->switchSheetClosed();
  });
  models.observe(AppNotice::awaitingDelivery, section_,
                 [section = section_] { section->refresh(); });
  models.observe(AppNotice::setupRefreshGeneration, section_,
                 [section = section_] { section->refresh(); });
}

// ---- Setup ----

QWidget* GeneralTab::buildSetup() {
  auto* block = new QWidget(this);
  block->setObjectName(QStringLiteral("generalSetup"));
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  refreshButton_ = new QToolButton();
  refreshButton_->setObjectName(QStringLiteral("setupRefresh"));
  refreshButton_->setAutoRaise(true);
  refreshButton_->setAccessibleName(QString::fromUtf8(kRefreshName));
  refreshButton_->setToolTip(QString::fromUtf8(kRefreshTip));
  refreshButton_->setFocusPolicy(Qt::StrongFocus);
  // A theme without the icon shows the arrow as a character.
  refreshButton_->setText(QString::fromUtf8("\u21bb"));
  refreshButton_->setIcon(QIcon::fromTheme(QStringLiteral("view-refresh")));
  refreshButton_->setFixedSize(24, 24);
  refreshSpinner_ = new kit::OutcomeMark(std::nullopt, &parts_.clock, refreshButton_);
  refreshSpinner_->setAttribute(Qt::WA_TransparentForMouseEvents);
  refreshSpinner_->move(4, 4);
  refreshSpinner_->hide();
  connect(refreshButton_, &QToolButton::clicked, this, [this] {
    // A refresh already under way is not started a second time. redrawSetup disables the button
    // too, but only once it has run with the new state.
    if (parts_.refreshing()) return;
    parts_.refresh();
  });

  auto* section =
      new kit::SettingsSection(kit::SettingsSectionOptions{.title = QString::fromUtf8(kSetup),
                                                           .info = std::nullopt,
                                                           .trailing = refreshButton_,
                                                           .presenter = &parts_.hints},
                               block);
  kit::SettingsCard* card = section->card();
  // Each row is stored together with the rule above it, in the order shown. redrawSetup walks
  // setupRows_ in that order to decide which rules to draw, so a row added to the card without
  // going through here would be missed.
  const auto add = [&](QWidget* row) {
    SetupRow entry;
    entry.rule = card->addRule();
    card->addRow(row);
    entry.row = row;
    setupRows_.push_back(entry);
    return row;
  };
  // The holder stays for the life of the tab while redrawSetup swaps the probe row inside it. The
  // anchor around it therefore keeps its place in the card. modelsHolder_ works the same way.
  pluginHolder_ = new QWidget();
  pluginHolder_->setLayout(new QVBoxLayout());
  pluginHolder_->layout()->setContentsMargins(0, 0, 0, 0);
  pluginRow_ = add(anchored("general.plugin", pluginHolder_));
  // The rows of their own areas sit in a column of their own, 6 apart.
  const auto hosted = [&](const BlockFactory& factory, const char* id) {
    // An area whose factory is unset gets neither a row nor a rule.
    if (!factory) return;
    auto* holder = new QWidget();
    auto* inner = new QVBoxLayout(holder);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(6);
    if (QWidget* made = factory(holder)) inner->addWidget(made);
    add(anchored(id, holder));
  };
  hosted(parts_.permissionRow, "general.permissions");
  modelsHolder_ = new QWidget();
  modelsHolder_->setLayout(new QVBoxLayout());
  modelsHolder_->layout()->setContentsMargins(0, 0, 0, 0);
  add(anchored("general.models", modelsHolder_));
  hosted(parts_.notificationRow, "general.notifications");
  // Only with a notes setup is there a row for the access; otherwise accessAnchor_ gets no row,
  // and redrawSetup tests it for null before use.
  if (core::NotesDestinationSetup* setup = parts_.models.notesSetup()) {
    access_ = new destinations::AutomationStatusRow({*setup, parts_.clock});
    accessAnchor_ = add(anchored("general.apple-notes-access", access_));
  }
  column->addWidget(section);

  helperStatus_ = new kit::WrappedLabel(block);
  helperStatus_->setObjectName(QStringLiteral("menubarHelperStatus"));
  helperStatus_->setWordWrap(true);
  helperStatus_->setForegroundRole(QPalette::PlaceholderText);
  QFont caption = helperStatus_->font();
  caption.setPointSizeF(caption.pointSizeF() * 0.85);
  helperStatus_->setFont(caption);
  column->addWidget(helperStatus_);

  auto walkthrough = parts_.models.stack->walkthrough;
  reloadPlugin_ =
      button(QString::fromUtf8(kReloadPlugin), QString::fromUtf8(kReloadPluginTip), block);
  // Unlike the destination block's callbacks, this handler and the one for preparing models keep
  // the walkthrough found at build time. With none, a click does nothing.
  connect(reloadPlugin_, &QPushButton::clicked, this, [walkthrough] {
    if (walkthrough) walkthrough->plugin->requestReload();
  });
  column->addWidget(reloadPlugin_, 0, Qt::AlignLeft);
  prepareModels_ = button(QString::fromUtf8(kPrepareModels), QString(), block);
  connect(prepareModels_, &QPushButton::clicked, this, [walkthrough] {
    if (walkthrough) (void)walkthrough->models->startBackgroundWarmup();
  });
  column->addWidget(prepareModels_, 0, Qt::AlignLeft);

  // The member is assigned in the condition itself, since the constructor and warmupChanged use it
  // later. The strip is added only when a warmup exists.
  if (warmup_ = parts_.models.modelWarmup(); warmup_) {
    column->addWidget(new WarmupStripView(*warmup_, false, block));
  }

  auto* rerunRow = new QWidget();
  auto* rerunLine = new QHBoxLayout(rerunRow);
  rerunLine->setContentsMargins(0, 0, 0, 0);
  rerunLine->setSpacing(10);
  auto* rerun = button(QString::fromUtf8(kRerun), QString::fromUtf8(kRerunTip), rerunRow);
  connect(rerun, &QPushButton::clicked, this, [this] { parts_.models.resetWalkthrough(); });
  rerunLine->addWidget(rerun);
  rerunLine->addStretch(1);
  column->addWidget(anchored("general.rerun-walkthrough", rerunRow));
  return block;
}

// The tab does not watch the probes itself. This is the way in for whoever runs them, to be called
// when a result arrives or a refresh starts or ends.
void GeneralTab::probesChanged() { redrawSetup(); }

// Adds the block at most once, either from the constructor or through a later call. An unset
// factory or a null block leaves startupSection_ null, so another call can still add it.
void GeneralTab::addStartupSection(const BlockFactory& factory) {
  if (startupSection_ != nullptr || !factory) return;
  QWidget* block = factory(this);
  if (block == nullptr) return;
  startupSection_ = block;
  // The constructor installed a QVBoxLayout, which is what makes this cast valid. With seven
  // items, the stretch being the last at index 6, inserting at 7 - 1 = 6 puts the block there and
  // moves the stretch to 7.
  auto* column = static_cast<QVBoxLayout*>(layout());
  // The last block, above the stretch that keeps the column at the top.
  column->insertWidget(column->count() - 1, block);
  // At once, not on the layout's later turn, when the tab already shows.
  if (isVisible()) block->show();
}

// Repaints the whole Setup block from the current state and can be called at any time after the
// build. Row visibility is settled first, then the rules between rows, which depend on it, and
// last the helper text and the two fix buttons below the card.
void GeneralTab::redrawSetup() {
  const Results& results = parts_.results();
  const bool refreshing = parts_.refreshing();
  refreshButton_->setEnabled(!refreshing);
  // Icon and character are both cleared during a refresh, so that only the spinner shows in the
  // button.
  refreshButton_->setIcon(refreshing ? QIcon() : QIcon::fromTheme(QStringLiteral("view-refresh")));
  refreshButton_->setText(refreshing ? QString() : QString::fromUtf8("\u21bb"));
  refreshSpinner_->setVisible(refreshing);

  const auto& stack = *parts_.models.stack;
  // Meetings going to a vault, or to nowhere yet (the vault is assumed).
  const bool obsidian =
      stack.walkthrough && stack.walkthrough->destination->meetingDestinationIsObsidian();
  // Probe rows are built anew on each redraw instead of being updated, so no pointer to one may be
  // kept from one redraw to the next.
  const auto replace = [&](QWidget* holder, const char* title, const char* key) {
    QLayout* layout = holder->layout();
    // Deleting a layout item does not delete the widget it manages, so the old row is deleted
    // separately. Each takeAt(0) shortens the layout until it returns null and ends the loop.
    while (QLayoutItem* item = layout->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    auto* row = new kit::ProbeRow(kit::ProbeRowOptions{.title = QString::fromUtf8(title),
                                                       .outcome = markOf(results, key),
                                                       .needsWorkNote = std::nullopt,
                                                       .note = std::nullopt},
                                  parts_.clock, holder);
    row->setAccessibleName(QString::fromUtf8(title));
    layout->addWidget(row);
    // Shown with its holder at once, not on a later turn.
    row->show();
  };
  replace(pluginHolder_, kPluginLoaded, "plugin");
  replace(modelsHolder_, kModelsReady, "models");
  pluginRow_->setVisible(obsidian);

  if (accessAnchor_ != nullptr) {
    // As the settings search judges the row: a default destination that is
    // Apple Notes, or a note waiting for the access.
    const bool notes =
        parts_.models.awaitingNotesAccess() ||
        (stack.walkthrough && stack.walkthrough->destination->hasAppleNotesDestination());
    accessAnchor_->setVisible(notes);
  }
  // A rule stands between two rows on show, never above the first.
  bool before = false;
  for (const SetupRow& entry : setupRows_) {
    // isHidden reads the row's own flag. isVisible would be false for every row while the tab is
    // not on screen, as during the constructor's call, and would take away all the rules. With the
    // plugin row hidden and the next two rows shown, the first two rules stay hidden and the third
    // is drawn.
    const bool shown = !entry.row->isHidden();
    entry.rule->setVisible(shown && before);
    before = before || shown;
  }

  const auto& helper = parts_.models.menubarHelperStatus();
  helperStatus_->setText(helper ? QString::fromStdString(*helper) : QString());
  helperStatus_->setVisible(helper.has_value() && !helper->empty());
  // Reloading the plugin is offered only where meetings go to Obsidian, matching the plugin row
  // above; preparing the models does not depend on the destination.
  reloadPlugin_->setVisible(obsidian && wantsFix(results, "plugin"));
  prepareModels_->setVisible(wantsFix(results, "models"));
}

void GeneralTab::warmupChanged() {
  // On the next turn, so the state read is the one after the change.
  QTimer::singleShot(0, this, [this] {
    // Probes again only when the warmup ended as ready and the models row does not say satisfied
    // yet. A missing result counts as not satisfied. The check on the stored result keeps further
    // change signals from starting probes that could tell nothing new.
    if (!warmup_) return;
    const auto terminal = warmup_->terminal();
    if (!terminal || terminal->kind != core::WarmupState::Terminal::Kind::ready) return;
    const Results& results = parts_.results();
    const auto found = results.find("models");
    if (found != results.end() && found->second.kind == core::StepOutcome::Kind::satisfied) return;
    parts_.reprobeModels();
  });
}

// ---- Meetings ----

QWidget* GeneralTab::buildMeetings() {
  auto* section =
      new kit::SettingsSection(kit::SettingsSectionOptions{.title = QString::fromUtf8(kMeetings),
                                                           .info = std::nullopt,
                                                           .trailing = nullptr,
                                                           .presenter = &parts_.hints},
                               this);
  section->setObjectName(QStringLiteral("generalMeetings"));
  auto* detect = new kit::SettingsRowShell(Qt::AlignVCenter, kit::RowHeight::Single);
  meetingDetect_ = new kit::SwitchButton(QString::fromUtf8(kMeetingDetect));
  detect->addItem(labelledSwitch(meetingDetect_, QString::fromUtf8(kMeetingDetectInfo),
                                 parts_.hints, parts_.reduceMotion));
  detect->addSpace();
  connect(meetingDetect_, &QAbstractButton::toggled, this, [this](bool on) {
    // followSettings is setting the switch from the stored value, so there is nothing to write
    // back. The other switches and the spin box begin with the same test.
    if (syncing_) return;
    editSettings([on](KloviSettings& s) { s.meetingDetectEnabled = on; });
  });
  section->card()->addRow(anchored("general.meeting-detect", detect));
  section->card()->addRule();

  core::TemplatesModel* templates = parts_.models.stack->templates.get();
  hotkey_ = new kit::ShortcutRecorderField(
      kit::ShortcutFieldOptions{
          .binding = templates ? toKit(templates->startHotkey()) : std::nullopt,
          .commit =
              [templates](std::optional<kit::Hotkey> chord) {
                // Returning false refuses the chord, which is the answer whenever there is no
                // templates model. An empty chord is passed on as an empty optional, so clearing
                // the field takes the same path as setting it, and the model's answer decides
                // whether the change stands.
                if (templates == nullptr) return false;
                std::optional<core::TemplatesModel::Hotkey> wanted;
                if (chord) {
                  wanted = core::TemplatesModel::Hotkey{
                      .keyCode = static_cast<std::uint32_t>(chord->keyCode),
                      .modifiers = chord->modifiers};
                }
                // The field shows the refusal; its reason is not this row's.
                return templates->setStartHotkey(wanted).has_value();
              },
          .recordHelp = QString::fromUtf8(kHotkeyRecordHelp),
          .changeHelp = QString::fromUtf8(kHotkeyChangeHelp),
          .name = QString::fromUtf8(kHotkey),
          .width = 240},
      parts_.models.hotkeySuspension, parts_.arming, parts_.clock);
  hotkey_->setReduceMotion(parts_.reduceMotion);
  hotkey_->setFocusPolicy(Qt::StrongFocus);
  if (templates != nullptr) {
    // Changes made to the hotkey elsewhere reach the field through the model's signal, so the
    // field does not depend on its own commit to stay current.
    connect(templates, &core::TemplatesModel::startHotkeyChanged, hotkey_,
            [this, templates] { hotkey_->setBinding(toKit(templates->startHotkey())); });
  }
  auto* hotkeyRow =
      new kit::SettingsRow(kit::SettingsRowOptions{.label = QString::fromUtf8(kHotkey),
                                                   .info = QString::fromUtf8(kHotkeyInfo),
                                                   .alignment = Qt::AlignVCenter,
                                                   .height = kit::RowHeight::Single,
                                                   .labelWidth = 216,
                                                   .presenter = &parts_.hints},
                           hotkey_);
  section->card()->addRow(anchored("general.recording-hotkey", hotkeyRow));
  return section;
}

// ---- While you speak ----

QWidget* GeneralTab::buildWhileYouSpeak() {
  using Ducking = core::OutputDuckingSetting;
  auto* section =
      new kit::SettingsSection(kit::SettingsSectionOptions{.title = text(Ducking::kHeading),
                                                           .info = std::nullopt,
                                                           .trailing = nullptr,
                                                           .presenter = &parts_.hints},
                               this);
  section->setObjectName(QStringLiteral("generalWhileYouSpeak"));
  auto* duckRow = new kit::SettingsRowShell(Qt::AlignVCenter, kit::RowHeight::Single);
  duck_ = new kit::SwitchButton(text(Ducking::kLabel));
  duckRow->addItem(
      labelledSwitch(duck_, text(Ducking::kCaption), parts_.hints, parts_.reduceMotion));
  duckRow->addSpace();
  connect(duck_, &QAbstractButton::toggled, this, [this](bool on) {
    if (syncing_) return;
    editSettings([on](KloviSettings& s) { s.quickNoteDuckOutput = on; });
  });
  section->card()->addRow(anchored("general.duck-output", duckRow));
  section->card()->addRule();

  auto* stopRow = new kit::SettingsRowShell(Qt::AlignVCenter, kit::RowHeight::Single);
  silence_ = new kit::SwitchButton(text(Silence::kLabel));
  stopRow->addItem(
      labelledSwitch(silence_, text(Silence::kCaption), parts_.hints, parts_.reduceMotion));
  stopRow->addSpace();
  connect(silence_, &QAbstractButton::toggled, this, [this](bool on) {
    if (syncing_) return;
    // The stored number carries both whether the stop is on and how long it waits. The length last
    // chosen is therefore kept apart in rememberedSilence_ and handed in when the switch is
    // turned.
    const std::int64_t seconds = Silence::seconds(on, rememberedSilence_);
    editSettings([seconds](KloviSettings& s) { s.quickNoteAutoStopSilenceSeconds = seconds; });
  });
  auto* stepper = new QWidget();
  auto* stepperRow = new QHBoxLayout(stepper);
  stepperRow->setContentsMargins(0, 0, 0, 0);
  stepperRow->setSpacing(4);
  auto* stopAfter = new QLabel(QString::fromUtf8(kStopAfter), stepper);
  stepperRow->addWidget(stopAfter);
  silenceSeconds_ = new QSpinBox(stepper);
  silenceSeconds_->setObjectName(QStringLiteral("silenceStopSeconds"));
  silenceSeconds_->setAccessibleName(QString::fromUtf8(kStopAfter));
  silenceSeconds_->setSingleStep(static_cast<int>(Silence::kStepperStep));
  // Without keyboard tracking, valueChanged waits until typing is finished. Typing 15 then reports
  // 15 once, instead of storing 1 on the way.
  silenceSeconds_->setKeyboardTracking(false);
  silenceSeconds_->setAlignment(Qt::AlignRight);
  silenceSeconds_->setFocusPolicy(Qt::StrongFocus);
  stopAfter->setBuddy(silenceSeconds_);
  QFont digits = silenceSeconds_->font();
  digits.setWeight(QFont::Medium);
  digits.setStyleHint(QFont::Monospace);
  silenceSeconds_->setFont(digits);
  connect(silenceSeconds_, &QSpinBox::valueChanged, this, [this](int value) {
    if (syncing_) return;
    // The length is remembered before the settings are edited, because editSettings ends in
    // followSettings, which works out the number shown from rememberedSilence_.
    rememberedSilence_ = Silence::stepped(value);
    const std::int64_t stored =
        Silence::storedAfterStep(value, parts_.settings.settings().quickNoteAutoStopSilenceSeconds);
    editSettings([stored](KloviSettings& s) { s.quickNoteAutoStopSilenceSeconds = stored; });
  });
  stepperRow->addWidget(silenceSeconds_);
  stepperRow->addWidget(new QLabel(QString::fromUtf8(kSeconds), stepper));
  stopRow->addItem(stepper);
  section->card()->addRow(anchored("general.silence-stop", stopRow));
  return section;
}

// The one path by which the tab's own controls change settings: copy the current settings, change
// the copy, and hand it back whole, so fields the change does not touch keep their values.
// followSettings then runs directly, so the controls show what the controller holds even if it did
// not take the change as given.
void GeneralTab::editSettings(const std::function<void(KloviSettings&)>& change) {
  KloviSettings next = parts_.settings.settings();
  change(next);
  parts_.settings.setSettings(std::move(next));
  followSettings();
}

void GeneralTab::followSettings() {
  const KloviSettings& settings = parts_.settings.settings();
  // The remembered length and the detector's last value start from the
  // settings as first read (a controller not yet bound to its file holds
  // only the defaults).
  if (!seeded_ && !parts_.settings.configEnvPath().empty()) {
    // The first reading only records the detector's value and does not apply it: nothing was
    // switched, the tab has just learned the state. Later calls compare against
    // lastMeetingDetect_, so a change is applied once, however often the same settings are
    // reported.
    seeded_ = true;
    rememberedSilence_ = Silence::remembered(settings.quickNoteAutoStopSilenceSeconds);
    lastMeetingDetect_ = settings.meetingDetectEnabled;
  } else if (seeded_ && settings.meetingDetectEnabled != lastMeetingDetect_) {
    lastMeetingDetect_ = settings.meetingDetectEnabled;
    // A change that arrives while the tab is hidden is recorded but not applied from here.
    if (isVisible()) parts_.models.applyMeetingDetect(lastMeetingDetect_);
  }

  const std::int64_t stored = settings.quickNoteAutoStopSilenceSeconds;
  const std::int64_t shown = Silence::shownSeconds(stored, rememberedSilence_);
  const Silence::Range range = Silence::stepperRange(shown);
  // The switches' knobs follow their toggled signals, which must not
  // block; the handlers leave alone what the tab shows itself.
  syncing_ = true;
  meetingDetect_->setChecked(settings.meetingDetectEnabled);
  duck_->setChecked(settings.quickNoteDuckOutput);
  silence_->setChecked(Silence::isEnabled(stored));
  // The range goes first because a spin box clamps its value to the range in force. If the old
  // range ended at 10, setting 30 first would leave 10. Moving the range can itself change the
  // value and emit valueChanged, which is why this sits inside the syncing_ bracket.
  silenceSeconds_->setRange(static_cast<int>(range.lower), static_cast<int>(range.upper));
  silenceSeconds_->setValue(static_cast<int>(shown));
  syncing_ = false;
  silenceSeconds_->setEnabled(Silence::isEnabled(stored));
  // The unit stands in a separate label, so the number and its unit are joined here for assistive
  // technology.
  silenceSeconds_->setAccessibleDescription(
      QStringLiteral("%1 %2").arg(shown).arg(QString::fromUtf8(kSeconds)));
}

void GeneralTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A spontaneous event comes from the window system, for instance when a minimized window is
  // restored. The tab was not opened anew then, so the remembered length is kept and appeared is
  // not called.
  if (event->spontaneous()) return;
  // Shown anew: the remembered length starts again from what is stored.
  seeded_ = false;
  followSettings();
  redrawTourBadge();
  redrawSetup();
  // Records whether the window is active at the moment of showing, which event() needs in order to
  // tell a first activation from a return.
  active_ = window()->isActiveWindow();
  seenActive_ = active_;
  if (parts_.appeared) parts_.appeared();
}

void GeneralTab::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;
  if (parts_.disappeared) parts_.disappeared();
}

bool GeneralTab::event(QEvent* event) {
  // The window passes its activation on to its shown children.
  // Its first activation since the tab showed is no return.
  if (event->type() == QEvent::WindowActivate) {
    // Shown in an inactive window, both flags start false, so the first activation gives again =
    // false. After a deactivation the next one finds seenActive_ true and active_ false, and
    // activeAgain runs. Shown in an active window, the first activation after a deactivation
    // already counts as a return.
    const bool again = seenActive_ && !active_;
    active_ = true;
    seenActive_ = true;
    if (again && isVisible() && parts_.activeAgain) parts_.activeAgain();
  } else if (event->type() == QEvent::WindowDeactivate) {
    active_ = false;
  }
  return QWidget::event(event);
}

}  // namespace klovi::gui::general
