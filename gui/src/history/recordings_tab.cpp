/*
 * Builds a tab that lists recent recordings and edits the settings for audio retention and
 * auto-stop on silence. User edits go through editSettings to the settings controller, and
 * followSettings then brings the controls in line with what is stored. The recordings model
 * signals rebuildRows, which reuses the row widgets it can. A retention change that has a
 * consequence for existing audio waits in pending_ until a confirmation box is answered. Show,
 * hide and window activation events tell the model, the activity object and the outbox when to
 * refresh.
 */
#include "klovi/gui/history/recordings_tab.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "klovi/gui/history/history_loading_indicator.h"
#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/field_behaviour.h"
#include "klovi/gui/kit/info_hint.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/reading_order.h"
#include "klovi/gui/kit/settings_layout.h"
#include "klovi/gui/kit/settings_row_shell.h"
#include "klovi/gui/kit/status_chip.h"
#include "klovi/gui/kit/switch_button.h"

namespace klovi::gui::history {
namespace {

namespace Retention = klovi::app::AudioRetentionChange;
using klovi::app::KloviSettings;

QString q(const std::string& text) { return QString::fromStdString(text); }

// The font is touched only for a scale other than 1, so other labels keep following the font they
// inherit. With 0.85, a 20 pt font becomes 17 pt.
QLabel* secondaryText(const QString& text, QWidget* parent, double scale = 1.0) {
  auto* label = new QLabel(text, parent);
  label->setPalette(kit::Brand::secondaryText(label->palette()));
  if (scale != 1.0) {
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
  }
  label->setAccessibleName(text);
  return label;
}

// An integer as the user's locale writes one; none for anything else.
std::optional<long long> parsedInteger(const QString& text) {
  // Group separators of the locale are accepted: with US English, "1,000" gives 1000, while "12.5"
  // and an empty text give none. Callers clamp negative numbers themselves.
  bool ok = false;
  const qlonglong value = QLocale().toLongLong(text.trimmed(), &ok);
  if (!ok) return std::nullopt;
  return value;
}

// Writes numbers in the form parsedInteger reads back, so a shown value that is committed unedited
// parses to itself.
QString localeInteger(long long value) { return QLocale().toString(static_cast<qlonglong>(value)); }

// A field and its unit word after it.
QWidget* fieldWithUnit(QLineEdit* field, const QString& unit, QWidget* parent) {
  // The field moves under the holder, which owns it from then on. That is why callers can create
  // it without a parent.
  auto* holder = new QWidget(parent);
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  field->setParent(holder);
  row->addWidget(field);
  row->addWidget(secondaryText(unit, holder));
  return holder;
}

// No validator is set, so the field takes any text. What is no integer or is negative is dealt
// with at commit time, by retentionFocusOut and commitWarning.
QLineEdit* integerField(const QString& placeholder, const QString& name, int width,
                        QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setPlaceholderText(placeholder);
  field->setAccessibleName(name);
  field->setAlignment(Qt::AlignRight);
  field->setFixedWidth(width);
  return field;
}

}  // namespace

RecordingsTab::RecordingsTab(Stack stack, Host host, QWidget* parent)
    : QWidget(parent), stack_(std::move(stack)), host_(std::move(host)) {
  setObjectName(QStringLiteral("recordings"));
  setAccessibleName(QStringLiteral("Recordings"));
  // Rows that were given no clock use the tab's. This has to come before rebuildRows below, which
  // hands host_.rows to each new row.
  if (host_.rows.clock == nullptr) host_.rows.clock = &host_.clock;
  model_ = std::make_unique<RecordingsHistoryModel>(stack_.env, stack_.history, stack_.activity,
                                                    stack_.notesRetry, stack_.shared);
  outbox_ = stack_.makeOutbox();

  retentionDraft_ = host_.settings.settings().audioRetentionDays;

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(22);
  awaitingSlot_ = new QWidget(this);
  awaitingSlot_->setObjectName(QStringLiteral("awaitingDeliverySlot"));
  auto* slotLayout = new QVBoxLayout(awaitingSlot_);
  slotLayout->setContentsMargins(0, 0, 0, 0);
  // Empty, it takes no room (nor the spacing below it).
  awaitingSlot_->hide();
  column->addWidget(awaitingSlot_);
  column->addWidget(buildRecent());
  column->addWidget(buildAudio());
  column->addWidget(buildAutoStop());
  column->addStretch(1);

  // Both signals lead to the same slot because it also reads hasLoaded: a load that ends with no
  // entries still has to turn the loading row into the empty one.
  connect(model_.get(), &RecordingsHistoryModel::rowsChanged, this, &RecordingsTab::rebuildRows);
  connect(model_.get(), &RecordingsHistoryModel::stateChanged, this, &RecordingsTab::rebuildRows);
  connect(&host_.settings, &klovi::app::SettingsAutoSaveController::settingsChanged, this,
          &RecordingsTab::followSettings);
  // Rows (and the awaiting section's) come after the blocks below them were
  // made: the keyboard follows the reading order again whenever it moves
  // inside the tab.
  focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now != nullptr && isAncestorOf(now)) kit::chainInReadingOrder(this);
  });
  // The first fill comes last: both methods use widgets that the build methods above create, and
  // they show the current state without waiting for a signal.
  rebuildRows();
  followSettings();
}

RecordingsTab::~RecordingsTab() {
  // Deleting children can move the keyboard focus. Without this, the watch could run on a tab that
  // is already being taken apart.
  disconnect(focusWatch_);
  // The rows and the awaiting-delivery section follow the models, which go
  // before the children.
  if (confirm_) confirm_->disconnect(this);
  // With awaiting_ null, eventFilter ignores hide events from the section while the children are
  // deleted.
  awaiting_ = nullptr;
  const auto children = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (QWidget* child : children) delete child;
  // Balances the recordingsAppeared call from showEvent when the tab is destroyed while still
  // shown.
  if (shown_ && stack_.activity != nullptr) stack_.activity->recordingsDisappeared();
}

QWidget* RecordingsTab::anchored(const char* id, QWidget* row) {
  return new kit::SettingAnchor(QString::fromLatin1(id), row, host_.channel, host_.clock);
}

// ---- Recent recordings ----

QWidget* RecordingsTab::buildRecent() {
  auto* seeAll = new QPushButton(QStringLiteral("See all recordings\u2026"));
  seeAll->setAccessibleName(seeAll->text());
  seeAll->setToolTip(QStringLiteral("Open the full recordings history."));
  connect(seeAll, &QPushButton::clicked, this, [this] {
    if (host_.openHistory) host_.openHistory();
  });
  auto* section = new kit::SettingsSection(
      kit::SettingsSectionOptions{.title = QStringLiteral("Recent recordings"),
                                  .info = std::nullopt,
                                  .trailing = anchored("recordings.history", seeAll),
                                  .presenter = &host_.hints},
      this);
  section->setObjectName(QStringLiteral("recentRecordings"));
  recentCard_ = section->card();

  auto* loading = new kit::SettingsRowShell(Qt::AlignVCenter, kit::RowHeight::Single);
  loading->addItem(new HistoryLoadingIndicator(host_.clock));
  loading->addSpace();
  auto* empty = new kit::SettingsRowShell(Qt::AlignVCenter, kit::RowHeight::Single);
  empty->addItem(secondaryText(QStringLiteral("No recordings yet."), empty, 0.85));
  empty->addSpace();
  recentCard_->addRow(loading);
  recentCard_->addRow(empty);
  // Read after addRow, which places each shell in a holder of its own. Hiding the holder hides the
  // whole row in the card.
  loadingRow_ = loading->parentWidget();
  emptyRow_ = empty->parentWidget();
  return section;
}

// Matches the row widgets to the first kRecentRows entries of the model. If the ids and their
// order are unchanged, the rows are only updated in place. Otherwise rows are matched by id, the
// missing ones created, the departed ones removed, and all laid out again. Example: with A, B, C
// shown and D, A, B wanted, D is created, A and B are reused and C goes.
void RecordingsTab::rebuildRows() {
  const auto& entries = model_->rows();
  const auto content = klovi::app::historyListContent(entries, model_->hasLoaded());
  loadingRow_->setVisible(content == klovi::app::HistoryListContent::loading);
  emptyRow_->setVisible(content == klovi::app::HistoryListContent::empty);

  const KloviSettings& settings = host_.settings.settings();
  const auto vault = this->vault();
  const int days = static_cast<int>(settings.audioRetentionDays);
  const std::size_t count = std::min<std::size_t>(entries.size(), kRecentRows);
  // The same rows in the same order: each follows its own entry.
  if (count == rows_.size() && std::equal(rows_.begin(), rows_.end(), entries.begin(),
                                          [](HistoryRowView* row, const auto& entry) {
                                            return row->entry().id() == entry.id();
                                          })) {
    for (std::size_t i = 0; i < count; ++i) rows_[i]->setEntry(entries[i], vault, days);
    return;
  }
  auto* layout = static_cast<QVBoxLayout*>(recentCard_->layout());
  // A row whose entry is still among the recent ones stays, built again
  // only when its entry changed: a menu open on it survives the change.
  std::vector<std::pair<HistoryRowView*, QWidget*>> kept;
  for (std::size_t i = 0; i < count; ++i) {
    // A linear search is enough for this short list. Holders already taken have a null row and are
    // skipped.
    const auto same = std::find_if(holders_.begin(), holders_.end(), [&](const auto& held) {
      return held.first != nullptr && held.first->entry().id() == entries[i].id();
    });
    if (same != holders_.end()) {
      same->first->setEntry(entries[i], vault, days);
      kept.push_back(*same);
      // Marks the holder as taken. What still has a row after this loop belongs to an entry that
      // left, and the removal loop below relies on that.
      same->first = nullptr;
      continue;
    }
    auto* holder = new QWidget(recentCard_);
    auto* inset = new QHBoxLayout(holder);
    inset->setContentsMargins(16, 0, 16, 0);
    auto* row = new HistoryRowView(entries[i], *model_, vault, days, host_.rows, 7, holder);
    inset->addWidget(row);
    kept.emplace_back(row, holder);
  }
  // A click inside a row that left may be what got here: it goes once that
  // click is over.
  for (auto& [row, holder] : holders_) {
    if (row == nullptr) continue;
    layout->removeWidget(holder);
    holder->hide();
    holder->deleteLater();
  }
  // Rules carry no state, so they are made anew each time: n rows need n - 1 of them.
  for (QWidget* rule : rules_) {
    layout->removeWidget(rule);
    delete rule;
  }
  rules_.clear();
  // addWidget appends, so every holder is taken out first for the loop below to set the new order.
  // For a holder just created, which is not in the layout yet, this does nothing.
  for (auto& [row, holder] : kept) layout->removeWidget(holder);
  holders_ = std::move(kept);
  // rows_ must end up in the order of the entries, since the shortcut at the top compares the two
  // position by position. Clearing it also drops pointers to rows that are about to be deleted.
  rows_.clear();
  // Laid out again in the entries' order, a rule between two rows; the rows
  // themselves stay as they are.
  for (auto& [row, holder] : holders_) {
    if (!rows_.empty()) {
      QWidget* rule = recentCard_->addRule();
      rules_.push_back(rule);
    }
    layout->addWidget(holder);
    holder->show();
    rows_.push_back(row);
  }
  // New rows were created after the controls further down, so the default tab order would visit
  // them last. The shortcut above adds no widgets and needs no new chain.
  kit::chainInReadingOrder(this);
}

// ---- Audio ----

QWidget* RecordingsTab::buildAudio() {
  auto* section =
      new kit::SettingsSection(kit::SettingsSectionOptions{.title = QStringLiteral("Audio"),
                                                           .info = std::nullopt,
                                                           .trailing = nullptr,
                                                           .presenter = &host_.hints},
                               this);
  retention_ =
      integerField(QStringLiteral("Days"), QStringLiteral("Keep audio for (days)"), 80, nullptr);
  // Return and Escape end the editing; leaving the field commits.
  kit::FieldBehaviour::attach(retention_, kit::FieldOptions{.revert = false, .onCommit = {}});
  // onCommit stays empty because this filter does the work: it sees the field gain and lose focus
  // and calls retentionFocusIn and retentionFocusOut.
  retention_->installEventFilter(this);
  auto* row = new kit::SettingsRow(
      kit::SettingsRowOptions{
          .label = QStringLiteral("Keep audio for"),
          .info = QStringLiteral(
              "Raw audio recordings older than this are deleted. 0 keeps them forever."),
          .alignment = Qt::AlignVCenter,
          .height = kit::RowHeight::Single,
          .labelWidth = 216,
          .presenter = &host_.hints},
      fieldWithUnit(retention_, QStringLiteral("days"), nullptr));
  section->card()->addRow(anchored("recordings.retention", row));
  return section;
}

// Changes only the draft and the text, never the stored setting. The text is replaced only if it
// differs, because setText moves the cursor and clears the selection and the undo history.
void RecordingsTab::setDraft(long long draft) {
  retentionDraft_ = draft;
  const QString shown = localeInteger(draft);
  if (retention_->text() != shown) retention_->setText(shown);
}

void RecordingsTab::retentionFocusIn() {
  retentionFocused_ = true;
  // Kept so that retentionFocusOut can tell a real edit from a visit that changed nothing.
  retentionAtFocus_ = retentionDraft_;
}

// Turns the text into a draft and commits it. With 30 stored, "-5" becomes 0, which keeps audio
// forever, and "abc" leaves 30. If the stored value became 60 while the field showed 30 and was
// not edited, 60 is shown and kept: an untouched field must not overwrite a newer setting.
void RecordingsTab::retentionFocusOut() {
  // Cleared before the commit, so that followSettings, run by editSettings, may refresh the draft
  // again.
  retentionFocused_ = false;
  long long entered = retentionDraft_;
  if (const auto value = parsedInteger(retention_->text())) entered = std::max(0LL, *value);
  // Left as it was: the stored value shows again.
  setDraft(entered == retentionAtFocus_ ? host_.settings.settings().audioRetentionDays : entered);
  commitRetention();
}

// Stores the draft at once if Retention::consequence reports nothing for the change. Otherwise the
// setting stays as it is until the user answers the box. An unchanged value returns before the
// recordings folder is looked up.
void RecordingsTab::commitRetention() {
  // A confirmation is open: it decides.
  if (pending_) return;
  const long long from = host_.settings.settings().audioRetentionDays;
  const long long to = retentionDraft_;
  if (from == to) return;
  platform::FileSystem& fs = stack_.shared.sys.fs;
  const auto folder = Retention::recordingsDir(fs, stack_.env.configEnvPath, stack_.env.home,
                                               stack_.shared.refusals);
  // Seconds since the clock's epoch, as a floating-point number.
  const double now =
      std::chrono::duration<double>(stack_.shared.sys.clock.now().time_since_epoch()).count();
  auto consequence = Retention::consequence(fs, folder, from, to, now);
  if (!consequence) {
    editSettings([to](KloviSettings& s) { s.audioRetentionDays = to; });
    return;
  }
  confirmRetention(*consequence);
}

void RecordingsTab::confirmRetention(Retention::Consequence consequence) {
  // Set before the box opens. While it is set, commitRetention opens no second box and
  // followSettings leaves the draft alone.
  pending_ = consequence;
  const QString title = q(consequence.title());
  // The title is passed as window title and as main text, since macOS shows no window title on a
  // message box.
  auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, this);
  box->setInformativeText(q(consequence.message()));
  QPushButton* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
  QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  remove->setAccessibleName(QStringLiteral("Delete"));
  cancel->setAccessibleName(QStringLiteral("Cancel"));
  // The safe answer takes Return and Escape and the first focus.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  remove->setAutoDefault(false);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  connect(box, &QMessageBox::finished, this, [this, box, remove] {
    // Copied and cleared first, so that the followSettings call inside editSettings no longer sees
    // an open confirmation.
    const auto decided = pending_;
    pending_.reset();
    if (box->clickedButton() == remove && decided) {
      const long long days = decided->toDays;
      editSettings([days](KloviSettings& s) { s.audioRetentionDays = days; });
    }
    // Also covers Cancel and Escape: with 90 stored and 30 entered, the field goes back to 90.
    setDraft(host_.settings.settings().audioRetentionDays);
  });
  confirm_ = box;
  // open returns at once and the answer arrives through finished, so nothing after this call may
  // assume a decision.
  box->open();
  cancel->setFocus(Qt::OtherFocusReason);
}

// ---- Auto-stop on silence ----

QWidget* RecordingsTab::buildAutoStop() {
  auto* section = new kit::SettingsSection(
      kit::SettingsSectionOptions{.title = QStringLiteral("Auto-stop on silence"),
                                  .info = std::nullopt,
                                  .trailing = nullptr,
                                  .presenter = &host_.hints},
      this);

  auto* stop = new kit::SettingsRowShell(Qt::AlignVCenter, kit::RowHeight::Single);
  auto* toggle = new kit::SwitchButton(QStringLiteral("Stop recording after a stretch of silence"));
  toggle->setAccessibleName(toggle->text());
  toggle->setCheckable(true);
  toggle->setReduceMotion(host_.reduceMotion);
  autoStop_ = toggle;
  connect(toggle, &QAbstractButton::toggled, this, &RecordingsTab::setAutoStopOn);
  auto* labelled = new QWidget();
  auto* labelledRow = new QHBoxLayout(labelled);
  labelledRow->setContentsMargins(0, 0, 0, 0);
  labelledRow->setSpacing(5);
  toggle->setParent(labelled);
  labelledRow->addWidget(toggle);
  labelledRow->addWidget(new kit::InfoHint(
      QStringLiteral("Stops the recording after this many minutes of continuous silence on both "
                     "the mic and system audio. Off keeps recording until you stop it. Applies "
                     "to your next recording."),
      host_.hints, labelled));
  stop->addItem(labelled);
  stop->addSpace();
  auto* stepper = new QWidget();
  auto* stepperRow = new QHBoxLayout(stepper);
  stepperRow->setContentsMargins(0, 0, 0, 0);
  stepperRow->setSpacing(4);
  auto* stopAfter = new QLabel(QStringLiteral("Stop after"), stepper);
  stepperRow->addWidget(stopAfter);
  minutes_ = new QSpinBox(stepper);
  // Zero is left out because off is the switch's job, stored as 0 seconds.
  minutes_->setRange(1, 120);
  minutes_->setSingleStep(1);
  // Without this, typing 45 would report 4 and then 45, and each would be written to the settings.
  minutes_->setKeyboardTracking(false);
  minutes_->setAlignment(Qt::AlignRight);
  minutes_->setAccessibleName(QStringLiteral("Stop after"));
  stopAfter->setBuddy(minutes_);
  QFont digits = minutes_->font();
  digits.setWeight(QFont::Medium);
  digits.setStyleHint(QFont::Monospace);
  minutes_->setFont(digits);
  // Connected after setRange, which lifts the box's initial 0 to 1. Connected earlier, that change
  // would reach stepTo and be stored as a user's choice.
  connect(minutes_, &QSpinBox::valueChanged, this, &RecordingsTab::stepTo);
  stepperRow->addWidget(minutes_);
  minutesLabel_ = new QLabel(stepper);
  stepperRow->addWidget(minutesLabel_);
  stop->addItem(stepper);
  section->card()->addRow(anchored("recordings.auto-stop", stop));

  warning_ = integerField(QStringLiteral("Seconds"),
                          QStringLiteral("Warn me before recording stops (seconds)"), 64, nullptr);
  kit::FieldBehaviour::attach(
      warning_, kit::FieldOptions{.revert = false, .onCommit = [this] { commitWarning(); }});
  auto* warn = new kit::SettingsRow(
      kit::SettingsRowOptions{
          .label = QStringLiteral("Warn me before recording stops"),
          .info = QStringLiteral("Seconds of warning before Klovi stops a recording on its own."),
          .alignment = Qt::AlignVCenter,
          .height = kit::RowHeight::Single,
          .labelWidth = 240,
          .presenter = &host_.hints},
      fieldWithUnit(warning_, QStringLiteral("seconds"), nullptr));
  section->card()->addRow(anchored("recordings.warn-before", warn));

  auto* notice = new kit::SettingsRowShell(Qt::AlignTop, kit::RowHeight::Double);
  notice->setObjectName(QStringLiteral("warnLeadNotice"));
  // Starts empty. followSettings puts the warning chip in here and shows or hides the row around
  // it.
  noticeHolder_ = new QWidget();
  auto* holderRow = new QHBoxLayout(noticeHolder_);
  holderRow->setContentsMargins(0, 0, 0, 0);
  notice->addItem(noticeHolder_);
  notice->addSpace();
  section->card()->addRow(notice);
  noticeRow_ = notice;
  return section;
}

// Gives 0 for off and at least 1 otherwise: 10 s would round to 0, which would read as off, so it
// gives 1.
int RecordingsTab::autoStopMinutes() const {
  const long long s = host_.settings.settings().autoStopSilenceSeconds;
  if (s < 1) return 0;
  // Halves away from zero: 30 s and 90 s give 1 and 2 minutes.
  return std::max(1, static_cast<int>(std::lround(static_cast<double>(s) / 60.0)));
}

// Speaks up only when auto-stop is on and the warning time is not shorter than the silence time.
// Silence of 60 s with a warning of 90 s gives a lead of 30 s; 8 s with 10 s gives 5 s, as the
// silence time counts as at least 10. The division drops fractions, so 15 s gives 7.
std::optional<std::string> RecordingsTab::warnLeadCollisionNotice() const {
  const KloviSettings& settings = host_.settings.settings();
  const long long s = settings.autoStopSilenceSeconds;
  const long long w = settings.silenceWarnBeforeSeconds;
  if (s < 1 || w < s) return std::nullopt;
  if (s <= 5) return "No warning. Auto-stop is too short for one.";
  const long long lead = std::max(s, 10LL) / 2;
  return "Recording will use " + std::to_string(lead) + " s";
}

std::optional<std::string> RecordingsTab::vault() const {
  const auto& notes = host_.settings.settings().notesDir;
  if (notes.empty()) return std::nullopt;
  return notes;
}

// Off stores 0 but leaves lastMinutes_ alone, so switching on again restores the earlier length: 5
// minutes are stored as 300 s. Calls caused by followSettings setting the switch are ignored
// through syncing_.
void RecordingsTab::setAutoStopOn(bool on) {
  if (syncing_) return;
  const long long seconds = on ? static_cast<long long>(lastMinutes_) * 60 : 0;
  editSettings([seconds](KloviSettings& s) { s.autoStopSilenceSeconds = seconds; });
}

void RecordingsTab::stepTo(int minutes) {
  const int m = std::max(1, minutes);
  // Remembered before the edit, so that the switch can bring this length back after it has been
  // off.
  lastMinutes_ = m;
  editSettings(
      [m](KloviSettings& s) { s.autoStopSilenceSeconds = static_cast<long long>(m) * 60; });
}

// A negative number is stored as 0; a text that is no integer stores nothing.
void RecordingsTab::commitWarning() {
  if (const auto value = parsedInteger(warning_->text())) {
    const long long seconds = std::max(0LL, *value);
    editSettings([seconds](KloviSettings& s) { s.silenceWarnBeforeSeconds = seconds; });
  }
  // What is stored shows again, also after a text that is no integer.
  warning_->setText(localeInteger(host_.settings.settings().silenceWarnBeforeSeconds));
}

// Works on a copy of all settings, so a change to one field carries the others along as they are.
// followSettings is called directly, so the controls are current when this returns; running it
// again through settingsChanged does no harm.
void RecordingsTab::editSettings(const std::function<void(KloviSettings&)>& change) {
  KloviSettings next = host_.settings.settings();
  change(next);
  host_.settings.setSettings(std::move(next));
  followSettings();
}

// Copies the stored settings into the controls and must not write back. Setting the switch or the
// minutes could otherwise trigger their handlers, which call editSettings and so come back here.
void RecordingsTab::followSettings() {
  const KloviSettings& settings = host_.settings.settings();
  // The minutes the switch restores start from the settings as first read
  // (a controller not yet bound to its file holds only the defaults).
  if (!seeded_ && !host_.settings.configEnvPath().empty()) {
    seeded_ = true;
    // Stored 90 s gives 2 minutes. With auto-stop off there is no length to take over, so 5 is
    // used.
    lastMinutes_ = settings.autoStopSilenceSeconds < 1 ? 5 : autoStopMinutes();
  }
  // The retention draft follows the stored value, except while typed in.
  if (!retentionFocused_ && !pending_) setDraft(settings.audioRetentionDays);

  const bool on = settings.autoStopSilenceSeconds > 0;
  // The switch's own knob follows its toggled signal, which must not
  // block; the tab's handler leaves alone what it shows itself.
  syncing_ = true;
  autoStop_->setChecked(on);
  syncing_ = false;
  // While auto-stop is off, the disabled box shows the length that switching on would restore.
  const int n = on ? autoStopMinutes() : lastMinutes_;
  {
    // Without the blocker, setValue would reach stepTo. A stored 90 s, shown as 2 minutes, would
    // become 120 s, and showing the remembered minutes while off would turn auto-stop on.
    const QSignalBlocker quiet(minutes_);
    minutes_->setValue(n);
  }
  minutes_->setEnabled(on);
  const QString unit = n == 1 ? QStringLiteral("minute") : QStringLiteral("minutes");
  minutesLabel_->setText(unit);
  minutesLabel_->setAccessibleName(unit);
  minutes_->setAccessibleDescription(QStringLiteral("%1 %2").arg(n).arg(unit));
  // A number being typed is not overwritten when some other setting changes.
  if (!warning_->hasFocus()) {
    warning_->setText(localeInteger(settings.silenceWarnBeforeSeconds));
  }

  const auto notice = warnLeadCollisionNotice();
  const QString text = notice ? q(*notice) : QString();
  // The chip is replaced only when its text changes, so the frequent calls of this method don't
  // rebuild it. With no chip and no notice, the delete acts on null and nothing is made.
  if (notice_ == nullptr || notice_->text() != text) {
    delete notice_;
    notice_ = nullptr;
    if (notice) {
      notice_ = new kit::StatusChip(text, kit::StatusTone::Warning, noticeHolder_);
      notice_->setAccessibleName(text);
      noticeHolder_->layout()->addWidget(notice_);
    }
  }
  // The row holder the card gave it shows only with a notice.
  noticeRow_->parentWidget()->setVisible(notice.has_value());

  // The rows take the vault and the retention from the settings.
  const auto vault = this->vault();
  for (HistoryRowView* row : rows_) {
    row->setEntry(row->entry(), vault, static_cast<int>(settings.audioRetentionDays));
  }
}

bool RecordingsTab::eventFilter(QObject* watched, QEvent* event) {
  if (watched == awaiting_ && awaiting_ != nullptr) {
    // ShowToParent and HideToParent arrive even while the slot is hidden. A plain Show event would
    // not reach a section inside a hidden slot, and the slot would stay closed.
    if (event->type() == QEvent::ShowToParent) awaitingSlot_->show();
    if (event->type() == QEvent::HideToParent) awaitingSlot_->hide();
  }
  if (watched == retention_) {
    if (event->type() == QEvent::FocusIn) retentionFocusIn();
    // A popup (a context menu) takes focus without the user leaving.
    if (event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
      retentionFocusOut();
    }
  }
  // The base returns false, so the watched widget still handles the event itself.
  return QWidget::eventFilter(watched, event);
}

// Takes ownership of the section and deletes the one before it; null just empties the slot. The
// section passed must not be the one already in place, because that is deleted first.
void RecordingsTab::setAwaitingDelivery(QWidget* section) {
  auto* layout = awaitingSlot_->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    // Taken off before the delete, so the old section's last events don't reach the slot.
    if (item->widget() != nullptr) item->widget()->removeEventFilter(this);
    delete item->widget();
    delete item;
  }
  awaiting_ = section;
  awaitingSlot_->setVisible(section != nullptr && !section->isHidden());
  if (section == nullptr) return;
  section->setParent(awaitingSlot_);
  layout->addWidget(section);
  section->installEventFilter(this);
  // Asked again because a change of parent can change whether a widget counts as hidden.
  awaitingSlot_->setVisible(!section->isHidden());
}

void RecordingsTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show events can repeat. The flag keeps the appeared calls here paired with the disappeared
  // calls in hideEvent.
  if (shown_) return;
  shown_ = true;
  // Recorded now so that event sees only a later change: if the window is already active, the
  // refresh below is not repeated by its next activation message.
  active_ = window()->isActiveWindow();
  if (!shownOnce_) {
    shownOnce_ = true;
    if (!retentionFocused_) setDraft(host_.settings.settings().audioRetentionDays);
  }
  model_->screenAppeared();
  if (stack_.activity != nullptr) stack_.activity->recordingsAppeared();
  outbox_->revalidate();
}

void RecordingsTab::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!shown_) return;
  shown_ = false;
  model_->screenDisappeared();
  if (stack_.activity != nullptr) stack_.activity->recordingsDisappeared();
}

// Refreshes on the step from inactive to active, not on each activation message, and only while
// the tab is shown. A hidden tab still keeps active_ current and refreshes in showEvent.
bool RecordingsTab::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // The window passes its activation on to its shown children as
  // WindowActivate and WindowDeactivate; ActivationChange reaches the
  // window alone, and this tab is a child of the home window.
  if (event->type() != QEvent::WindowActivate && event->type() != QEvent::WindowDeactivate)
    return handled;
  const bool active = window()->isActiveWindow();
  const bool becameActive = active && !active_;
  active_ = active;
  // The window came back to the front: what happened meanwhile is read.
  if (becameActive && shown_) {
    model_->store().revalidate();
    outbox_->revalidate();
  }
  return handled;
}

}  // namespace klovi::gui::history
