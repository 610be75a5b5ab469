/*
 * Builds the Quick notes settings tab and keeps its controls in step with the stored settings. The
 * constructor builds four sections, sets the tab order, connects the settings' signals and then
 * fills the controls. A user's change goes through `edit`, which stores a changed copy of the
 * settings; their signal leads back to `refresh`, which writes the stored values into the controls
 * with their signals blocked, so that this does not count as another edit. The destination's
 * routing is cached apart from the settings and read again when the tab is shown.
 */
#include "klovi/gui/quick_notes/voice_tab.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "kit/symbol_mark.h"
#include "kit/text_label.h"
#include "kit/wrapped_label.h"
#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/field_behaviour.h"
#include "klovi/gui/kit/info_hint.h"
#include "klovi/gui/kit/settings_layout.h"
#include "klovi/gui/kit/settings_metrics.h"
#include "klovi/gui/kit/settings_row_shell.h"
#include "klovi/gui/kit/switch_button.h"
#include "klovi/gui/kit/symbols.h"
#include "klovi/gui/quick_notes/quick_note_destination_texts.h"
#include "klovi/voice/capture/voice_settings_policy.h"
#include "klovi/voice/engines/dictation_asr_factory.h"
#include "klovi/voice/quick_notes/quick_note_placement.h"

namespace klovi::gui::quick_notes {
namespace {

namespace core = klovi::app;
using voice::QuickNoteActivationMode;
using voice::QuickNoteMode;
using voice::VoiceSettingsPolicy;

// The length is passed along because a string_view need not end in a null character.
QString text(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// A status line: behind the 216 label column, the status chip's coloured
// mark (green ok, orange warning, none neutral) before a text that wraps
// onto more lines instead of being cut, as the long hotkey warnings need.
// Read as its text alone.
class StatusLine final : public QWidget {
 public:
  enum class Tone { ok, warning, neutral };

  explicit StatusLine(kit::RowHeight height, QWidget* parent = nullptr) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    // The left margin is the label column plus 10, which puts the line beneath the controls and
    // not beneath their labels.
    row->setContentsMargins(VoiceTab::kLabelWidth + 10, 7, 0, 7);
    row->setSpacing(6);
    mark_ = new QWidget(this);
    mark_->setFixedSize(8, 8);
    row->addWidget(mark_, 0, Qt::AlignVCenter);
    label_ = new kit::WrappedLabel(this);
    label_->setFont(kit::scaledFont(label_->font(), 0.9));
    label_->setForegroundRole(QPalette::PlaceholderText);
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(label_, 1, Qt::AlignVCenter);
    // The added 14 is the sum of the top and bottom margins of 7. This is a minimum only, so a
    // wrapped text can make the line taller.
    setMinimumHeight(kit::minimumContentHeight(height) + 14);
    // A line starts hidden and takes no room in its card until `set` gives it a text.
    hide();
  }

  // Shows `line` in `tone`; none hides the line.
  void set(const std::optional<std::string>& line, Tone tone) {
    tone_ = tone;
    const QString shown = text(line.value_or(""));
    label_->setText(shown);
    label_->setAccessibleName(shown);
    setAccessibleName(shown);
    // A hidden widget takes no space in the layout, so a neutral text moves left to where the mark
    // would have been.
    mark_->setVisible(tone != Tone::neutral);
    // Visibility hangs on whether there is a value, not on its length: an empty string would show
    // a blank line, and only none hides it.
    setVisible(line.has_value());
    // The dot is painted by this widget and not by `mark_`, so a change of tone alone has to ask
    // for a repaint here.
    update();
  }
  QString shownText() const { return label_->text(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (tone_ == Tone::neutral) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tone_ == Tone::warning ? QColor(0xe6, 0x8a, 0x00) : QColor(0x2e, 0xa0, 0x43));
    // `mark_` is an empty placeholder that the layout positions; its geometry says where to draw.
    // The inset of one pixel turns its 8 by 8 square into a dot 6 across.
    painter.drawEllipse(QRectF(mark_->geometry()).adjusted(1, 1, -1, -1));
  }

 private:
  Tone tone_ = Tone::neutral;
  QWidget* mark_;
  QLabel* label_;
};

// The smaller, dimmer text used for notes beneath a control. It wraps, so its height depends on
// the tab's width.
QLabel* secondaryLabel(QWidget* parent) {
  auto* label = new kit::WrappedLabel(parent);
  label->setFont(kit::scaledFont(label->font(), 0.9));
  label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

kit::SettingsSectionOptions sectionOptions(kit::InfoHintPresenter& hints,
                                           std::optional<QString> title = std::nullopt) {
  kit::SettingsSectionOptions options;
  options.title = std::move(title);
  // The options carry only a pointer to the presenter, so `hints` must still be there when the
  // section uses it.
  options.presenter = &hints;
  return options;
}

kit::SettingsRowOptions rowOptions(const QString& label, kit::InfoHintPresenter& hints,
                                   std::optional<QString> info = std::nullopt) {
  kit::SettingsRowOptions options;
  options.label = label;
  options.info = std::move(info);
  // Rows made here share one label width with the status lines' indent, which is what lines the
  // column up down the tab.
  options.labelWidth = VoiceTab::kLabelWidth;
  options.presenter = &hints;
  return options;
}

QComboBox* menu(const QString& title) {
  // The combo box has no parent yet; it gets one when it is put into a row. The title serves as
  // accessible name because the visible label is a separate widget, or absent.
  auto* combo = new QComboBox();
  combo->setAccessibleName(title);
  combo->setToolTip(title);
  return combo;
}

// The position in this table is also the index in the mode picker: the picker is filled in this
// order, a pick is looked up by index, and `refreshDestination` searches here for the index to
// show. A new mode needs an entry here, a larger count and a case in `modeRaw`.
constexpr std::array<std::pair<QuickNoteMode, std::string_view>, 4> kModes{{
    {QuickNoteMode::app, "In-app inbox"},
    {QuickNoteMode::note, "Pinned note"},
    {QuickNoteMode::daily, "Daily note"},
    {QuickNoteMode::weekly, "Weekly note"},
}};

// These are the strings written to the settings, so changing one would stop saved choices from
// being recognised. A value outside the cases falls back to "app".
std::string_view modeRaw(QuickNoteMode mode) {
  switch (mode) {
    case QuickNoteMode::note:
      return "note";
    case QuickNoteMode::daily:
      return "daily";
    case QuickNoteMode::weekly:
      return "weekly";
    case QuickNoteMode::app:
      break;
  }
  return "app";
}

// The result serves both as the picker's item data and as the key `refresh` looks up, so both
// sides have to come from this function.
std::string_view engineRaw(voice::DictationASRBackend backend) {
  switch (backend) {
    case voice::DictationASRBackend::apple:
      return "apple";
    case voice::DictationASRBackend::parakeet:
      return "parakeet";
    case voice::DictationASRBackend::sondrel:
      break;
  }
  return "sondrel";
}

// There is no system recogniser here: a stored "apple" shows the engine
// that the engine choice runs in its place (klovi-engine where it can
// start, else the in-process one), and stays stored until another is
// picked.
voice::DictationASRBackend shownEngine(std::string_view raw,
                                       const std::function<bool()>& engineProgramAvailable) {
  const auto engine = VoiceSettingsPolicy::engine(raw);
  // Any engine but "apple" is shown as it is stored, without asking whether its program can start.
  if (engine != voice::DictationASRBackend::apple) return engine;
  namespace factory = voice::DictationASRFactory;
  // A missing hook counts as the program being available. The hook is called only on this path, so
  // a refresh with another engine stored does not ask it.
  return factory::selectBackend(voice::rawValue(engine), factory::kAppleSpeechAvailable,
                                !engineProgramAvailable || engineProgramAvailable());
}

}  // namespace

// The tab's status lines, kept together here so that the class need not name StatusLine, which is
// private to this source. The pointers own nothing: each line belongs to the Qt parent it is
// placed in. They are null until the builders have run, and `refresh` uses them without a test.
struct VoiceTab::Lines {
  StatusLine* relaunch = nullptr;
  StatusLine* unreadable = nullptr;
  StatusLine* pinnedWarning = nullptr;
  StatusLine* preview = nullptr;
  StatusLine* hotkeyParse = nullptr;
  StatusLine* collision = nullptr;
  StatusLine* registration = nullptr;
  StatusLine* activationWarning = nullptr;
  StatusLine* engineCaveat = nullptr;
};

VoiceTab::VoiceTab(Parts parts, QWidget* parent)
    : QWidget(parent), parts_(std::move(parts)), lines_(std::make_unique<Lines>()) {
  setObjectName(QStringLiteral("voice"));
  setAccessibleName(QStringLiteral("Quick notes"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(22);
  // The builders create the controls that the tab order, the signals and `refresh` below depend
  // on, so they must come first. Their order is also the order down the page.
  column->addWidget(buildEnableSection());
  column->addWidget(buildDestinationSection());
  column->addWidget(buildHotkeySection());
  column->addWidget(buildSpeechSection());
  column->addStretch(1);

  // Reading order, top to bottom.
  QWidget* order[] = {enable_,     open_,       openInfo_, mode_,       noteInfo_,
                      note_,       folder_,     cardInfo_, hotkeyInfo_, activationInfo_,
                      activation_, engineInfo_, engine_,   cleanup_,    cleanupInfo_};
  // Each call links one neighbouring pair, so the 15 controls take 14 calls. A new control that
  // can take the focus belongs in the array at its place on the page.
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  // The baseline matters as well as the settings, because the relaunch notice is worked out from
  // the baseline. Changes made elsewhere in the app reach the controls by the same way.
  connect(&parts_.settings, &core::SettingsAutoSaveController::settingsChanged, this,
          &VoiceTab::refresh);
  connect(&parts_.settings, &core::SettingsAutoSaveController::baselineChanged, this,
          &VoiceTab::refresh);
  // The switches open where the settings have them, without sliding there.
  enable_->setReduceMotion(true);
  cleanup_->setReduceMotion(true);
  refresh();
  enable_->setReduceMotion(false);
  cleanup_->setReduceMotion(false);
}

// Defined here, where Lines is a complete type, as the unique_ptr needs that to delete it.
VoiceTab::~VoiceTab() = default;

// Wraps a row so that it can be found by its `id`. The wrapper is what goes into the card, so a
// row that is to be hidden later must be kept as the returned widget, as `noteRow_` and
// `folderRow_` are.
QWidget* VoiceTab::anchored(const char* id, QWidget* row) {
  return new kit::SettingAnchor(QString::fromLatin1(id), row, parts_.focus, parts_.clock);
}

// The one way in which the tab's controls change the settings. The change is made on a copy, so
// the controller sees the new settings as a whole through `setSettings`.
void VoiceTab::edit(const std::function<void(core::KloviSettings&)>& change) {
  core::KloviSettings edited = parts_.settings.settings();
  change(edited);
  // An edit that changes nothing ends here. Picking the entry that is already chosen, for example,
  // stores nothing.
  if (edited == parts_.settings.settings()) return;
  parts_.settings.setSettings(std::move(edited));
}

QWidget* VoiceTab::buildEnableSection() {
  auto* section = new kit::SettingsSection(sectionOptions(parts_.hints));
  section->setObjectName(QStringLiteral("quickNotesEnable"));
  kit::SettingsCard* card = section->card();

  auto* switchRow = new QWidget();
  auto* switchColumn = new QVBoxLayout(switchRow);
  switchColumn->setContentsMargins(0, 0, 0, 0);
  switchColumn->setSpacing(0);
  auto* shell = new kit::SettingsRowShell();
  enable_ = new kit::SwitchButton(QStringLiteral("Enable quick notes"));
  enable_->setAccessibleName(QStringLiteral("Enable quick notes"));
  shell->addItem(enable_);
  shell->addSpace();
  switchColumn->addWidget(shell);
  // The note sits in the same row as the switch, so both lie within the one anchor. Its text is
  // fixed here, and `refresh` only shows or hides it.
  disabledNote_ = new QWidget();
  auto* note = new QHBoxLayout(disabledNote_);
  note->setContentsMargins(0, 0, 0, 7);
  note->setSpacing(5);
  auto* pause = new kit::SymbolMark(kit::Symbol::Paused, 14, disabledNote_);
  note->addWidget(pause, 0, Qt::AlignTop);
  auto* noteText = secondaryLabel(disabledNote_);
  const QString disabled = text(VoiceSettingsPolicy::disabledNote(false).value_or(""));
  noteText->setText(disabled);
  noteText->setAccessibleName(disabled);
  note->addWidget(noteText, 1);
  switchColumn->addWidget(disabledNote_);
  lines_->relaunch = new StatusLine(kit::RowHeight::Single);
  switchColumn->addWidget(lines_->relaunch);
  // `toggled` also fires when code changes the switch, which is why `refresh` blocks the signal
  // while it sets the stored state.
  connect(enable_, &QAbstractButton::toggled, this,
          [this](bool on) { edit([on](core::KloviSettings& s) { s.voiceCaptureEnabled = on; }); });
  card->addRow(anchored("quicknotes.enable", switchRow));
  card->addRule();

  auto* openRow = new kit::SettingsRowShell();
  openRow->addSpace();
  open_ = new QPushButton(kit::symbol(kit::Symbol::QuickNotes), QStringLiteral("Open quick notes"));
  open_->setAccessibleName(QStringLiteral("Open quick notes"));
  openRow->addItem(open_);
  openInfo_ = new kit::InfoHint(
      QStringLiteral("Browse the quick notes kept in Klovi (the in-app inbox) and send any of them "
                     "on to your destination. Captures land here when you choose it, and whenever "
                     "one can't reach your destination."),
      parts_.hints);
  // The hint is a separate control, so it is told which button it explains.
  openInfo_->setSubject(open_->accessibleName());
  openRow->addItem(openInfo_);
  connect(open_, &QPushButton::clicked, this, [this] {
    // The button's enabled state dates from the last refresh, so the click asks again whether the
    // services are ready. Without that answer, or without an `openInbox` hook, it does nothing.
    if (parts_.hooks.servicesReady && parts_.hooks.servicesReady() && parts_.hooks.openInbox)
      parts_.hooks.openInbox();
  });
  card->addRow(anchored("quicknotes.open", openRow));
  return section;
}

// Builds the alternatives for the destination into one stack: a warning, the file settings and an
// information card. `refreshDestination` chooses among them by visibility, so nothing is rebuilt
// when the destination changes.
QWidget* VoiceTab::buildDestinationSection() {
  destination_ = new QWidget();
  destination_->setObjectName(QStringLiteral("quickNotesDestination"));
  auto* stack = new QVBoxLayout(destination_);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);

  // The route cannot be read: a warning in double height, no controls.
  unreadable_ = new kit::SettingsSection(sectionOptions(parts_.hints));
  lines_->unreadable = new StatusLine(kit::RowHeight::Double);
  // This text does not change, so it is set once. Later the whole section is shown or hidden
  // around it.
  lines_->unreadable->set(std::string(voice::QuickNotePlacementPolicy::destinationUnreadableNote),
                          StatusLine::Tone::warning);
  unreadable_->card()->addRow(lines_->unreadable);
  stack->addWidget(unreadable_);

  // A vault, a notes folder, or no route: the file settings.
  files_ =
      new kit::SettingsSection(sectionOptions(parts_.hints, QStringLiteral("Quick notes go to")));
  kit::SettingsCard* card = files_->card();
  auto* modeRow = new kit::SettingsRowShell();
  modeRow->addSpace();
  mode_ = menu(QStringLiteral("Quick notes go to"));
  for (const auto& [mode, label] : kModes) mode_->addItem(text(label));
  kit::SettingsMetrics::fitPicker(mode_, std::nullopt);
  modeRow->addItem(mode_);
  // `activated` fires for a choice by the user and not for `setCurrentIndex`. The index is read
  // against `kModes`, so index 2 stores "daily".
  connect(mode_, &QComboBox::activated, this, [this](int index) {
    const std::string raw(modeRaw(kModes[static_cast<std::size_t>(index)].first));
    edit([&raw](core::KloviSettings& s) { s.quickNoteMode = raw; });
  });
  card->addRow(anchored("quicknotes.mode", modeRow));

  // The rule is kept because it has to vanish together with the note row; otherwise a bare line
  // would remain in the card.
  noteRule_ = card->addRule();
  note_ = new QLineEdit();
  note_->setAccessibleName(QStringLiteral("Note"));
  note_->setPlaceholderText(QStringLiteral("inbox/quick-notes.md"));
  // Equal minimum and maximum widths fix the field's width, while its height stays with the style.
  note_->setMaximumWidth(kNoteFieldWidth);
  note_->setMinimumWidth(kNoteFieldWidth);
  kit::FieldBehaviour::attach(note_, {});
  // Each keystroke is stored, not just the finished path, so unfinished paths pass through the
  // settings and the warning below the field follows the typing.
  connect(note_, &QLineEdit::textChanged, this, [this](const QString& value) {
    edit([&value](core::KloviSettings& s) { s.quickNoteNote = value.toStdString(); });
  });
  // The blank info text is a placeholder. `refreshDestination` replaces it with a hint that names
  // the destination's noun, which is not settled while the tab is being built.
  auto* noteRow = new kit::SettingsRow(kit::SettingsRowOptions{.label = QStringLiteral("Note"),
                                                               .info = QStringLiteral(" "),
                                                               .labelWidth = kLabelWidth,
                                                               .presenter = &parts_.hints},
                                       note_);
  noteLabel_ = noteRow->label();
  noteInfo_ = noteRow->info();
  noteRow_ = anchored("quicknotes.note", noteRow);
  card->addRow(noteRow_);
  // The warning is a card row of its own, outside the anchored note row, so it is shown and hidden
  // separately.
  lines_->pinnedWarning = new StatusLine(kit::RowHeight::Single);
  card->addRow(lines_->pinnedWarning);

  folderRule_ = card->addRule();
  folder_ = new QLineEdit();
  folder_->setAccessibleName(QStringLiteral("Folder"));
  folder_->setPlaceholderText(QStringLiteral("inbox"));
  folder_->setMaximumWidth(kFolderFieldWidth);
  folder_->setMinimumWidth(kFolderFieldWidth);
  kit::FieldBehaviour::attach(folder_, {});
  // Works like the note field above: each change is stored at once, and the preview line below is
  // worked out again from it.
  connect(folder_, &QLineEdit::textChanged, this, [this](const QString& value) {
    edit([&value](core::KloviSettings& s) { s.quickNoteDir = value.toStdString(); });
  });
  folderRow_ =
      anchored("quicknotes.dir",
               new kit::SettingsRow(rowOptions(QStringLiteral("Folder"), parts_.hints), folder_));
  card->addRow(folderRow_);
  lines_->preview = new StatusLine(kit::RowHeight::Single);
  card->addRow(lines_->preview);
  stack->addWidget(files_);

  // Apple Notes or Notion: where each capture lands, and where to change it.
  card_ = new kit::SettingsSection(sectionOptions(parts_.hints));
  auto* body = new QWidget();
  auto* lines = new QVBoxLayout(body);
  lines->setContentsMargins(0, 7, 0, 7);
  lines->setSpacing(6);
  auto* heading = new QHBoxLayout();
  heading->setSpacing(5);
  auto* mark = new kit::SymbolMark(kit::Symbol::AppleNotes, 16, body);
  heading->addWidget(mark);
  cardTitle_ = new QLabel(body);
  // The factor turns a base size of 13 into 12, and keeps that ratio when the user's font is
  // larger.
  QFont callout = kit::scaledFont(cardTitle_->font(), 12.0 / 13.0);
  callout.setWeight(QFont::Medium);
  cardTitle_->setFont(callout);
  heading->addWidget(cardTitle_);
  // Title, hint and detail are left empty here; `refreshDestination` words them for the service in
  // use.
  cardInfo_ = new kit::InfoHint(QString(), parts_.hints, body);
  heading->addWidget(cardInfo_);
  heading->addStretch(1);
  lines->addLayout(heading);
  cardDetail_ = secondaryLabel(body);
  cardDetail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lines->addWidget(cardDetail_);
  card_->card()->addRow(body);
  stack->addWidget(card_);
  return destination_;
}

QWidget* VoiceTab::buildHotkeySection() {
  auto* section = new kit::SettingsSection(sectionOptions(parts_.hints, QStringLiteral("Hotkey")));
  section->setObjectName(QStringLiteral("quickNotesHotkey"));
  kit::SettingsCard* card = section->card();

  auto* hotkeyRow = new QWidget();
  auto* hotkeyColumn = new QVBoxLayout(hotkeyRow);
  hotkeyColumn->setContentsMargins(0, 0, 0, 0);
  hotkeyColumn->setSpacing(0);
  // The hotkey is a label and not a field: it can be selected and copied but not edited here. The
  // three lines beneath it report separately on how it parses, on collisions and on its
  // registration, and more than one can show at a time.
  hotkey_ = new QLabel();
  hotkey_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  hotkey_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The key's background is the placeholder colour at 12% opacity, so that it stays fainter than
  // the text on it. A style sheet takes no QColor, hence the split into components.
  QColor fill = hotkey_->palette().color(QPalette::PlaceholderText);
  fill.setAlphaF(0.12);
  hotkey_->setStyleSheet(QStringLiteral("QLabel { padding: 3px 8px; border-radius: 4px; "
                                        "background: rgba(%1, %2, %3, %4); }")
                             .arg(fill.red())
                             .arg(fill.green())
                             .arg(fill.blue())
                             .arg(fill.alphaF()));
  auto* labelled = new kit::SettingsRow(
      kit::SettingsRowOptions{
          .label = QStringLiteral("Quick note"),
          .info = QStringLiteral("Changing this in the app is coming in a later update."),
          .labelWidth = kLabelWidth,
          .presenter = &parts_.hints},
      hotkey_);
  hotkeyInfo_ = labelled->info();
  hotkeyColumn->addWidget(labelled);
  lines_->hotkeyParse = new StatusLine(kit::RowHeight::Single);
  hotkeyColumn->addWidget(lines_->hotkeyParse);
  lines_->collision = new StatusLine(kit::RowHeight::Single);
  hotkeyColumn->addWidget(lines_->collision);
  lines_->registration = new StatusLine(kit::RowHeight::Single);
  hotkeyColumn->addWidget(lines_->registration);
  card->addRow(anchored("quicknotes.hotkey", hotkeyRow));
  card->addRule();

  auto* activationRow = new QWidget();
  auto* activationColumn = new QVBoxLayout(activationRow);
  activationColumn->setContentsMargins(0, 0, 0, 0);
  activationColumn->setSpacing(0);
  activation_ = menu(QStringLiteral("Activation"));
  // The order of these two entries is fixed by the code that uses them: index 1 is "hold" both in
  // the handler below and in `refresh`. Swapping them here alone would store the opposite of what
  // was picked.
  activation_->addItem(QStringLiteral("Press to start, press again to stop"));
  activation_->addItem(QStringLiteral("Hold to talk, release to finish"));
  kit::SettingsMetrics::fitPicker(activation_, std::nullopt);
  auto* activationLabelled =
      new kit::SettingsRow(kit::SettingsRowOptions{.label = QStringLiteral("Activation"),
                                                   .info = QStringLiteral(" "),
                                                   .labelWidth = kLabelWidth,
                                                   .presenter = &parts_.hints},
                           activation_);
  activationInfo_ = activationLabelled->info();
  activationColumn->addWidget(activationLabelled);
  lines_->activationWarning = new StatusLine(kit::RowHeight::Single);
  activationColumn->addWidget(lines_->activationWarning);
  connect(activation_, &QComboBox::activated, this, [this](int index) {
    edit([index](core::KloviSettings& s) {
      s.quickNoteActivation = index == 1 ? "hold" : "toggle";
    });
  });
  card->addRow(anchored("quicknotes.activation", activationRow));
  return section;
}

QWidget* VoiceTab::buildSpeechSection() {
  auto* section =
      new kit::SettingsSection(sectionOptions(parts_.hints, QStringLiteral("Speech to text")));
  section->setObjectName(QStringLiteral("quickNotesSpeech"));
  kit::SettingsCard* card = section->card();

  auto* engineRow = new QWidget();
  auto* engineColumn = new QVBoxLayout(engineRow);
  engineColumn->setContentsMargins(0, 0, 0, 0);
  engineColumn->setSpacing(0);
  engine_ = menu(QStringLiteral("Speech engine"));
  // The stored string travels with each entry as its item data. Unlike the mode picker, this one
  // is therefore free of positions, and the policy can offer its engines in any order or number.
  for (const auto backend : VoiceSettingsPolicy::offeredEngines()) {
    engine_->addItem(text(VoiceSettingsPolicy::engineLabel(backend)), text(engineRaw(backend)));
  }
  kit::SettingsMetrics::fitPicker(engine_, std::nullopt);
  auto* labelled =
      new kit::SettingsRow(kit::SettingsRowOptions{.label = QStringLiteral("Speech engine"),
                                                   .info = text(VoiceSettingsPolicy::engineApplies),
                                                   .labelWidth = kLabelWidth,
                                                   .presenter = &parts_.hints},
                           engine_);
  engineInfo_ = labelled->info();
  engineColumn->addWidget(labelled);
  lines_->engineCaveat = new StatusLine(kit::RowHeight::Single);
  engineColumn->addWidget(lines_->engineCaveat);
  connect(engine_, &QComboBox::activated, this, [this](int index) {
    // The string is taken from the picked entry, so what is stored is one of the engines on offer.
    const std::string raw = engine_->itemData(index).toString().toStdString();
    edit([&raw](core::KloviSettings& s) { s.quickNoteEngine = raw; });
  });
  card->addRow(anchored("quicknotes.engine", engineRow));
  card->addRule();

  auto* cleanupRow = new kit::SettingsRowShell();
  cleanup_ = new kit::SwitchButton(QStringLiteral("Tidy up quick notes with AI"));
  cleanup_->setAccessibleName(QStringLiteral("Tidy up quick notes with AI"));
  // The switch and its hint share one widget, so the row treats them as a single item and the hint
  // stays beside the switch.
  auto* pair = new QWidget();
  auto* pairRow = new QHBoxLayout(pair);
  pairRow->setContentsMargins(0, 0, 0, 0);
  pairRow->setSpacing(5);
  pairRow->addWidget(cleanup_);
  cleanupInfo_ = new kit::InfoHint(
      QStringLiteral("Adds punctuation and capitalization and drops filler words. It uses the same "
                     "provider settings as your summaries (on-device by default) and adds a moment "
                     "before the note lands. If it can't run, or changes what you said, the raw "
                     "transcript is saved instead."),
      parts_.hints);
  cleanupInfo_->setSubject(cleanup_->accessibleName());
  pairRow->addWidget(cleanupInfo_);
  cleanupRow->addItem(pair);
  cleanupRow->addSpace();
  // As with the switch at the top, this fires for changes made by code too, so `refresh` has to
  // block it.
  connect(cleanup_, &QAbstractButton::toggled, this, [this](bool on) {
    edit([on](core::KloviSettings& s) { s.quickNoteCleanupEnabled = on; });
  });
  card->addRow(anchored("quicknotes.cleanup", cleanupRow));
  return section;
}

// The tab's height depends on how its texts wrap. Once the tab has a width, the hint gives the
// height for that width in place of the general one.
QSize VoiceTab::sizeHint() const {
  QSize size = QWidget::sizeHint();
  if (width() > 0 && layout()->hasHeightForWidth())
    size.setHeight(layout()->heightForWidth(width()));
  return size;
}

QSize VoiceTab::minimumSizeHint() const {
  QSize size = QWidget::minimumSizeHint();
  // The height at the narrowest width, where the lines wrap the most,
  // holds them whole at every width the tab allows; the height for its
  // present width is short as soon as the tab is made narrower.
  if (layout()->hasHeightForWidth()) size.setHeight(layout()->heightForWidth(size.width()));
  return size;
}

// Only a new width asks for new geometry. A change in height leaves the wrapping as it was, and
// answering it as well would set off layout passes for nothing.
void VoiceTab::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A new width wraps the lines anew.
  if (event->oldSize().width() != event->size().width()) updateGeometry();
}

// The destination can be changed on another page, so the routing is read anew whenever the tab is
// shown.
void VoiceTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refreshRouting();
}

// Services that are not ready give an unreadable route, so the tab shows the warning and not an
// older destination. With no routing hook the cached value stays as it is. A refresh follows in
// each case.
void VoiceTab::refreshRouting() {
  if (parts_.hooks.servicesReady && !parts_.hooks.servicesReady()) {
    Routing unreadable;
    unreadable.resolution.kind = core::QuickNoteRouting::Resolution::Kind::unreadable;
    routing_ = std::move(unreadable);
  } else if (parts_.hooks.routing) {
    routing_ = parts_.hooks.routing();
  }
  refresh();
}

// Writes the stored settings and the live state into the controls. It can run at any time after
// the builders and as often as needed, since it changes no setting. The runtime, the live capture
// and the engine are asked through hooks on each call, while the destination comes from the cached
// routing.
void VoiceTab::refresh() {
  const core::KloviSettings& settings = parts_.settings.settings();
  const bool runtime = parts_.hooks.runtimeEnabled && parts_.hooks.runtimeEnabled();
  const std::optional<Live> live = parts_.hooks.live ? parts_.hooks.live() : std::nullopt;

  {
    // Without the blocker `setChecked` would emit `toggled`, and its handler would call `edit` in
    // the middle of a refresh.
    const QSignalBlocker hold(enable_);
    enable_->setChecked(settings.voiceCaptureEnabled);
  }
  // The note follows the running app and not the switch, so it stays after the switch is turned on
  // until the runtime reports itself enabled.
  disabledNote_->setVisible(!runtime);
  // The comparison is between the baseline and the runtime. The current settings are not passed
  // in, so flipping the switch does not bring up "Saved" before the baseline has moved.
  lines_->relaunch->set(VoiceSettingsPolicy::needsRelaunchForVoiceCapture(
                            parts_.settings.baseline().voiceCaptureEnabled, runtime)
                            ? std::optional<std::string>("Saved. Relaunch Klovi to apply.")
                            : std::nullopt,
                        StatusLine::Tone::warning);
  // A missing hook counts as ready here.
  open_->setEnabled(!parts_.hooks.servicesReady || parts_.hooks.servicesReady());

  refreshDestination();

  hotkey_->setText(text(settings.quickNoteHotkey));
  hotkey_->setAccessibleName(QStringLiteral("Quick note ") + text(settings.quickNoteHotkey));
  // The warning is worked out from the text as stored, so a hotkey that cannot be parsed is still
  // displayed above its warning.
  lines_->hotkeyParse->set(VoiceSettingsPolicy::hotkeyWarning(settings.quickNoteHotkey),
                           StatusLine::Tone::warning);
  // The policy receives both the hotkey in use and the one in the settings, as the two can differ.
  // Without a live capture it receives none for the first.
  lines_->collision->set(VoiceSettingsPolicy::hotkeySystemCollisionWarning(
                             live ? std::optional<std::string>(live->hotkeyRaw) : std::nullopt,
                             settings.quickNoteHotkey, parts_.hooks.hotkeyHeldElsewhere),
                         StatusLine::Tone::warning);
  // With no note from the policy the line hides. Otherwise the note's own flag picks the mark:
  // orange for a problem, green for a hotkey that is registered as it should be.
  const auto registration = VoiceSettingsPolicy::hotkeyRegistrationNote(
      live ? std::optional<bool>(live->hotkeyRegistered) : std::nullopt);
  lines_->registration->set(
      registration ? std::optional<std::string>(registration->text) : std::nullopt,
      registration && registration->isProblem ? StatusLine::Tone::warning : StatusLine::Tone::ok);

  const QuickNoteActivationMode activation =
      VoiceSettingsPolicy::activationMode(settings.quickNoteActivation);
  {
    const QSignalBlocker hold(activation_);
    activation_->setCurrentIndex(activation == QuickNoteActivationMode::hold ? 1 : 0);
  }
  // The hint describes the mode that is selected now, so it changes along with the picker.
  activationInfo_->setHintText(text(VoiceSettingsPolicy::activationDescription(activation)));
  // The warning is given the raw string and not the parsed mode, because parsing has already
  // turned it into one of the known modes.
  lines_->activationWarning->set(
      VoiceSettingsPolicy::activationWarning(settings.quickNoteActivation),
      StatusLine::Tone::warning);

  const auto engine = shownEngine(settings.quickNoteEngine, parts_.hooks.engineProgramAvailable);
  {
    const QSignalBlocker hold(engine_);
    // `findData` gives -1 for an engine that is not on offer, and the picker then shows no
    // selection instead of a wrong one.
    engine_->setCurrentIndex(engine_->findData(text(engineRaw(engine))));
  }
  // The caveat goes by the engine shown, not the one stored. A stored "apple" that resolves to
  // sondrel therefore has no caveat, while one that resolves to parakeet has it.
  lines_->engineCaveat->set(engine != voice::DictationASRBackend::sondrel
                                ? std::optional<std::string>(VoiceSettingsPolicy::engineCaveat)
                                : std::nullopt,
                            StatusLine::Tone::warning);
  {
    const QSignalBlocker hold(cleanup_);
    cleanup_->setChecked(settings.quickNoteCleanupEnabled);
  }
  // Rows may have appeared, vanished or wrapped differently, so the parent layout is asked to read
  // the size hints again.
  updateGeometry();
}

// Picks the section that fits the cached routing and fills in its texts. Controls of the sections
// that stay hidden are left as they were, and are brought up to date when their section is next
// chosen.
void VoiceTab::refreshDestination() {
  using Kind = core::QuickNoteRouting::Resolution::Kind;
  const std::optional<Kind> kind =
      routing_ ? std::optional<Kind>(routing_->resolution.kind) : std::nullopt;
  const auto vocabulary = voice::QuickNotePlacementPolicy::vocabulary(kind);
  using Policy = voice::QuickNotePlacementPolicy;
  // A variant holds one alternative at a time, so at most one of these is true and at most one
  // section shows. If none is, the last line hides the whole block and leaves no gap in the
  // column.
  const bool unreadable = std::holds_alternative<Policy::Unavailable>(vocabulary);
  const bool files = std::holds_alternative<Policy::FileFamily>(vocabulary);
  const bool appleNotes = std::holds_alternative<Policy::AppleNotes>(vocabulary);
  const bool notion = std::holds_alternative<Policy::Notion>(vocabulary);
  unreadable_->setVisible(unreadable);
  files_->setVisible(files);
  card_->setVisible(appleNotes || notion);
  destination_->setVisible(unreadable || files || appleNotes || notion);

  const core::KloviSettings& settings = parts_.settings.settings();
  const auto now = parts_.hooks.now();
  if (files) {
    const QuickNoteMode mode = VoiceSettingsPolicy::mode(settings.quickNoteMode);
    {
      const QSignalBlocker hold(mode_);
      // The distance from the start of the table is the picker's index; for the daily mode that is
      // 2.
      mode_->setCurrentIndex(
          static_cast<int>(std::find_if(kModes.begin(), kModes.end(),
                                        [mode](const auto& m) { return m.first == mode; }) -
                           kModes.begin()));
    }
    // The policy lists which fields a mode uses, and the rows follow that list. The tab itself
    // holds no rule on which mode needs a note or a folder.
    const auto fields = Policy::fields(mode);
    const auto has = [&fields](Policy::Field field) {
      return std::find(fields.begin(), fields.end(), field) != fields.end();
    };
    const bool pinned = has(Policy::Field::pinnedNote);
    const bool folder = has(Policy::Field::folder);
    const std::string& noun = routing_->noun;
    noteRule_->setVisible(pinned);
    noteRow_->setVisible(pinned);
    noteInfo_->setHintText(
        text("Captures are appended to this existing note in your " + noun + "."));
    // Setting a field's text moves its cursor to the end, so it is set only when it differs.
    // Typing a letter stores it and leads back here through `settingsChanged`; by then field and
    // setting agree, and the cursor stays where the user is typing.
    if (note_->text() != text(settings.quickNoteNote)) {
      const QSignalBlocker hold(note_);
      note_->setText(text(settings.quickNoteNote));
    }
    // The warning needs both a mode that uses a pinned note and a path the policy objects to. A
    // bad path left over from an earlier choice is not mentioned while another mode is selected.
    lines_->pinnedWarning->set(
        pinned && VoiceSettingsPolicy::pinnedNoteIssue(mode, settings.quickNoteNote)
            ? std::optional<std::string>("Enter a note path inside your " + noun +
                                         " (e.g. inbox/quick-notes.md). Until then, captures "
                                         "stay in the in-app inbox.")
            : std::nullopt,
        StatusLine::Tone::warning);
    folderRule_->setVisible(folder);
    folderRow_->setVisible(folder);
    // The same care for the cursor as in the note field.
    if (folder_->text() != text(settings.quickNoteDir)) {
      const QSignalBlocker hold(folder_);
      folder_->setText(text(settings.quickNoteDir));
    }
    // The preview takes the current time and the zone along with the settings, since the note a
    // capture lands in can depend on the day. With no preview to give, the line hides.
    const auto preview = VoiceSettingsPolicy::destinationPreview(
        settings.quickNoteMode, settings.quickNoteNote, settings.quickNoteDir, now, parts_.zone);
    lines_->preview->set(
        preview ? std::optional<std::string>("Next capture lands in " + *preview) : std::nullopt,
        StatusLine::Tone::neutral);
  }
  if (appleNotes || notion) {
    const core::MeetingDestinationSummary summary =
        routing_->resolution.summary.value_or(core::MeetingDestinationSummary{});
    cardTitle_->setText(appleNotes ? QStringLiteral("Quick notes go to Apple Notes")
                                   : QStringLiteral("Quick notes go to Notion"));
    // The hint's subject has to follow the title, which has just changed with the service.
    cardInfo_->setSubject(cardTitle_->text());
    cardInfo_->setHintText(
        appleNotes ? QStringLiteral("Quick notes follow your meeting destination. Change it in "
                                    "General \u2192 Destination. A capture that can't reach Notes "
                                    "is kept in the in-app inbox until it lands.")
                   : QStringLiteral("Change it in General \u2192 Destination."));
    const std::string detail =
        appleNotes ? QuickNoteDestinationTexts::appleNotesDetail(summary, now, parts_.zone)
                   : QuickNoteDestinationTexts::notionDetail(summary, now, parts_.zone);
    cardDetail_->setText(text(detail));
    // The label was made without a text, so its accessible name is set along with the detail.
    cardDetail_->setAccessibleName(text(detail));
  }
}

}  // namespace klovi::gui::quick_notes
