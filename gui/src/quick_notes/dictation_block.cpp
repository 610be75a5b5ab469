/*
 * Builds the dictation settings card and keeps it in step with a DictationBlockModel. The
 * constructor creates the rows once; what the user does goes to the model, and the model's changed
 * signal runs refresh, which writes the model's state back into the widgets. Signals of the switch
 * and the pickers are blocked during that write, so it is not taken for input. The rows held in
 * dependent_ are enabled only while quick notes are on.
 */
#include "klovi/gui/quick_notes/dictation_block.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "kit/symbol_mark.h"
#include "kit/wrapped_label.h"
#include "klovi/gui/kit/info_hint.h"
#include "klovi/gui/kit/settings_layout.h"
#include "klovi/gui/kit/settings_metrics.h"
#include "klovi/gui/kit/switch_button.h"
#include "klovi/gui/kit/symbols.h"
#include "klovi/voice/dictation/dictation_settings.h"

namespace klovi::gui::quick_notes {
namespace {

namespace voice = klovi::voice;

// The size is passed along because a string_view need not end in a null byte. The bytes are
// copied, so the result does not depend on the view afterwards.
QString text(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// Takes nine tenths of the point size, so 10 pt becomes 9 pt. The font has to be sized in points:
// Qt reports -1 as the point size of one sized in pixels.
QFont caption(QFont font) {
  font.setPointSizeF(font.pointSizeF() * 0.9);
  return font;
}

QLabel* secondaryLabel(QWidget* parent) {
  auto* label = new kit::WrappedLabel(parent);
  label->setFont(caption(label->font()));
  // A palette role rather than a fixed colour, so the text follows the theme.
  label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

// A note under a row: the status chip's coloured mark (orange for a
// warning, green for ok) before a text that wraps onto more lines instead
// of being cut, as the long hotkey warnings need. Read as its text alone.
class NoteLine final : public QWidget {
 public:
  NoteLine(const QString& note, bool warning, QWidget* parent)
      : QWidget(parent), warning_(warning) {
    setAccessibleName(note);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // An empty child that only reserves the dot's place in the layout. The dot itself is painted
    // by the NoteLine, which reads this child's geometry.
    auto* mark = new QWidget(this);
    mark->setFixedSize(kMark, kMark);
    row->addWidget(mark, 0, Qt::AlignTop);
    mark_ = mark;
    label_ = new kit::WrappedLabel(note, this);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label_->setFont(caption(label_->font()));
    label_->setForegroundRole(QPalette::PlaceholderText);
    label_->setAccessibleName(note);
    row->addWidget(label_, 1);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(warning_ ? QColor(0xe6, 0x8a, 0x00) : QColor(0x2e, 0xa0, 0x43));
    // The height of a single text line, so the dot sits beside the first line however far the note
    // wraps. With a line height of 16 the 6 px dot starts at y = (16 - 6) / 2 = 5.
    const int line = QFontMetrics(label_->font()).height();
    const QRect at = mark_->geometry();
    // One pixel in from the left centres the 6 px dot in the 8 px place kept for it.
    painter.drawEllipse(QRectF(at.left() + 1, (line - 6) / 2.0, 6, 6));
  }

 private:
  static constexpr int kMark = 8;
  bool warning_;
  QWidget* mark_;
  QLabel* label_;
};

// Turns the model's hotkey into the field's type; the commit callback below converts the other
// way. An absent spec stays absent, which gives the field no binding.
std::optional<kit::Hotkey> fieldValue(const std::optional<voice::HotkeySpec>& spec) {
  if (!spec) return std::nullopt;
  return kit::Hotkey{static_cast<int>(spec->keyCode), spec->modifiers};
}

// A full-width row without a label column. (The kit's row shell, which
// is coming, takes this one's place.)
QWidget* rowShell(QWidget* parent, QVBoxLayout*& column) {
  auto* row = new QWidget(parent);
  column = new QVBoxLayout(row);
  column->setContentsMargins(0, 7, 0, 7);
  column->setSpacing(6);
  // The 14 px are the 7 px margins above and below, added so that the content between them still
  // gets the kit's minimum height.
  row->setMinimumHeight(kit::minimumContentHeight(kit::RowHeight::Single) + 14);
  return row;
}

}  // namespace

// The parts are copied, but the model within them is shared: it is a QObject, which cannot be
// copied. It therefore has to outlive this block, whose callbacks reach it through parts_.
DictationBlock::DictationBlock(Parts parts, QWidget* parent) : QWidget(parent), parts_(parts) {
  setObjectName(QStringLiteral("dictationBlock"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  kit::SettingsSectionOptions sectionOptions;
  sectionOptions.title = QStringLiteral("Dictation");
  sectionOptions.presenter = &parts_.hints;
  auto* section = new kit::SettingsSection(sectionOptions, this);
  outer->addWidget(section);
  kit::SettingsCard* card = section->card();
  voice::DictationBlockModel& model = parts_.model;

  // Row 1: the switch, its note and the relaunch chip.
  {
    QVBoxLayout* column = nullptr;
    QWidget* row = rowShell(card, column);
    enable_ = new kit::SwitchButton(QStringLiteral("Enable dictation"), row);
    auto* line = new QHBoxLayout();
    line->addWidget(enable_);
    line->addStretch(1);
    column->addLayout(line);
    enableNote_ = new QWidget(row);
    auto* note = new QHBoxLayout(enableNote_);
    note->setContentsMargins(0, 0, 0, 0);
    note->setSpacing(5);
    auto* mark = new kit::SymbolMark(kit::Symbol::Paused, 16, enableNote_);
    note->addWidget(mark, 0, Qt::AlignTop);
    enableNoteText_ = secondaryLabel(enableNote_);
    note->addWidget(enableNoteText_, 1);
    column->addWidget(enableNote_);
    enableChips_ = chipLine(row);
    column->addWidget(enableChips_);
    connect(enable_, &QAbstractButton::toggled, this, [this](bool on) {
      // Compared with the model first, so a toggle that matches what the model already holds
      // writes nothing. The comparison after it reads the model again, because setDictationEnabled
      // may have left the value as it was.
      if (on != parts_.model.dictationEnabled()) parts_.model.setDictationEnabled(on);
      // A refused switch-on snaps back.
      if (enable_->isChecked() != parts_.model.dictationEnabled()) refresh();
    });
    card->addRow(anchored("dictation.enable", row));
  }

  // Row 2: the hotkey.
  {
    QVBoxLayout* column = nullptr;
    QWidget* row = rowShell(card, column);
    column->setContentsMargins(0, 0, 0, 7);
    hotkey_ = new kit::ShortcutRecorderField(
        kit::ShortcutFieldOptions{
            .binding = fieldValue(model.hotkey()),
            .commit =
                [this](std::optional<kit::Hotkey> recorded) {
                  // An absent recording reaches the model as an absent spec. The model's answer is
                  // returned to the field as the result of the commit.
                  std::optional<voice::HotkeySpec> spec;
                  if (recorded) {
                    spec = voice::HotkeySpec{static_cast<std::uint32_t>(recorded->keyCode),
                                             recorded->modifiers};
                  }
                  return parts_.model.commitHotkey(spec);
                },
            .recordHelp = QStringLiteral("Record the dictation hotkey"),
            .changeHelp = QStringLiteral("Click to change the dictation hotkey."),
            .name = QStringLiteral("Dictation hotkey"),
            .width = kShortcutWidth},
        parts_.suspension, parts_.arming, parts_.clock);
    kit::SettingsRowOptions rowOptions;
    rowOptions.label = QStringLiteral("Dictation hotkey");
    rowOptions.labelWidth = kLabelWidth;
    column->addWidget(new kit::SettingsRow(rowOptions, hotkey_, row));
    hotkeyChips_ = chipLine(row);
    column->addWidget(hotkeyChips_);
    card->addRow(anchored("dictation.hotkey", row));
    dependent_.push_back(row);
  }

  // Rows 3 and 4: the pickers.
  auto picker = [&](const char* id, const QString& label, const QString& title, QComboBox*& combo,
                    kit::InfoHint*& info, QWidget*& chips) {
    // Shared by both picker rows. The combo, the info hint and the chip line go back through the
    // reference parameters into members, where refresh and the tab order need them.
    QVBoxLayout* column = nullptr;
    QWidget* row = rowShell(card, column);
    column->setContentsMargins(0, 0, 0, 7);
    combo = new QComboBox();
    combo->setAccessibleName(title);
    combo->setToolTip(title);
    // The info text starts as a single space; refresh later sets the model's description on the
    // hint that info() returns.
    auto* settingsRow = new kit::SettingsRow(kit::SettingsRowOptions{.label = label,
                                                                     .info = QStringLiteral(" "),
                                                                     .labelWidth = kLabelWidth,
                                                                     .presenter = &parts_.hints},
                                             combo, row);
    info = settingsRow->info();
    column->addWidget(settingsRow);
    chips = chipLine(row);
    column->addWidget(chips);
    card->addRow(anchored(id, row));
    dependent_.push_back(row);
  };
  picker("dictation.activation", QStringLiteral("Activation"),
         QStringLiteral("Dictation activation"), activation_, activationInfo_, activationChips_);
  // The order of these two items carries meaning: index 0 is hold and index 1 is toggle, both in
  // the handler below and in refresh. A new item or another order has to change all three places.
  activation_->addItem(QStringLiteral("Hold to talk, release to insert"));
  activation_->addItem(QStringLiteral("Press to start, press again to insert"));
  kit::SettingsMetrics::fitPicker(activation_, std::nullopt);
  // QComboBox emits activated for a user's choice, not for setCurrentIndex, so a refresh does not
  // come back to the model as a new choice.
  connect(activation_, &QComboBox::activated, this, [this](int index) {
    parts_.model.setActivation(index == 1 ? voice::QuickNoteActivationMode::toggle
                                          : voice::QuickNoteActivationMode::hold);
  });
  picker("dictation.insertion", QStringLiteral("Insertion"), QStringLiteral("Insertion method"),
         insertion_, insertionInfo_, insertionChips_);
  // The label is what the user sees, while the method's own name travels as item data. The handler
  // sends that name to the model and refresh finds the item by it, so the order of the items is
  // free.
  for (std::string_view method : voice::DictationInsertionResolver::kKnown) {
    insertion_->addItem(text(voice::DictationSettingsPolicy::insertionLabel(method)), text(method));
  }
  kit::SettingsMetrics::fitPicker(insertion_, std::nullopt);
  connect(insertion_, &QComboBox::activated, this, [this](int index) {
    parts_.model.setInsertion(insertion_->itemData(index).toString().toStdString());
  });

  // Row 5: the Accessibility access.
  {
    QVBoxLayout* column = nullptr;
    QWidget* row = rowShell(card, column);
    accessibilityChips_ = chipLine(row);
    column->addWidget(accessibilityChips_);
    // Where the desktop has accessibility settings, they turn its bus on.
    const QString open = text(voice::DictationSettingsPolicy::kAccessibilityButtonLabel);
    accessibilitySettings_ = new QPushButton(open, row);
    accessibilitySettings_->setAccessibleName(open);
    auto* line = new QHBoxLayout();
    line->addStretch(1);
    line->addWidget(accessibilitySettings_);
    column->addLayout(line);
    connect(accessibilitySettings_, &QPushButton::clicked, this,
            [this] { parts_.model.openAccessibilitySettings(); });
    card->addRow(anchored("dictation.accessibility", row));
    dependent_.push_back(row);
  }

  // Row 6: the test insertion.
  {
    QVBoxLayout* column = nullptr;
    QWidget* row = rowShell(card, column);
    auto* line = new QHBoxLayout();
    // Starts the line past the label column, the same distance that chipLine uses as its left
    // margin.
    line->addSpacing(kLabelWidth);
    testLine_ = secondaryLabel(row);
    testLine_->setAccessibleName(QStringLiteral("Test insertion status"));
    testLine_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(testLine_, 1);
    test_ = new QPushButton(QStringLiteral("Test insertion"), row);
    test_->setAccessibleName(QStringLiteral("Test insertion"));
    line->addWidget(test_, 0, Qt::AlignVCenter);
    column->addLayout(line);
    connect(test_, &QPushButton::clicked, this, [this] { parts_.model.runTestInsertion(); });
    card->addRow(anchored("dictation.test-insertion", row));
    dependent_.push_back(row);
  }

  // Each call places its second widget right after its first, so the calls form a chain and have
  // to run from front to back. A picker's info hint comes before the picker itself.
  setTabOrder(enable_, hotkey_);
  setTabOrder(hotkey_, activationInfo_);
  setTabOrder(activationInfo_, activation_);
  setTabOrder(activation_, insertionInfo_);
  setTabOrder(insertionInfo_, insertion_);
  setTabOrder(insertion_, accessibilitySettings_);
  setTabOrder(accessibilitySettings_, test_);
  // Connected only now, because refresh writes to widgets from all six rows and would meet unset
  // pointers before they are built.
  connect(&model, &voice::DictationBlockModel::changed, this, &DictationBlock::refresh);
  // The switch opens where the settings have it, without sliding there.
  enable_->setReduceMotion(true);
  refresh();
  enable_->setReduceMotion(false);
}

QWidget* DictationBlock::anchored(const char* id, QWidget* row) {
  // The card is given this anchor, while dependent_ holds the row inside it, so refresh disables
  // the row and not the anchor.
  return new kit::SettingAnchor(QString::fromLatin1(id), row, parts_.focus, parts_.clock);
}

QWidget* DictationBlock::chipLine(QWidget* parent) {
  auto* line = new QWidget(parent);
  auto* column = new QVBoxLayout(line);
  // Indented by the label column's width, so notes line up under the controls and not under the
  // labels.
  column->setContentsMargins(kLabelWidth, 0, 0, 0);
  column->setSpacing(4);
  return line;
}

void DictationBlock::fillChips(QWidget* line,
                               const std::vector<voice::DictationBlockModel::Note>& notes) {
  // The cast relies on chipLine having made the widget with a QVBoxLayout; a line from elsewhere
  // must not be passed in.
  auto* column = static_cast<QVBoxLayout*>(line->layout());
  // takeAt hands over the layout item but does not delete the widget it manages, so both are
  // deleted here. Deleting at once, not on a later turn, keeps old notes from standing beside the
  // new ones.
  while (QLayoutItem* item = column->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const auto& note : notes) {
    auto* chip = new NoteLine(text(note.text), note.isProblem, line);
    column->addWidget(chip);
    // Shown now, not on a later turn, so what the model says is on screen
    // (and read out) at once.
    chip->show();
  }
  // A hidden widget takes no room in its layout, so a row without notes closes up.
  line->setVisible(!notes.empty());
}

// Reads the model afresh and writes the full state each time, so it can run after any change
// without knowing what changed.
void DictationBlock::refresh() {
  voice::DictationBlockModel& model = parts_.model;
  const bool rowsEnabled = model.quickNotesEnabled();
  // The first row is not in this list: its switch follows switchEnabled instead, as set below.
  for (QWidget* row : dependent_) row->setEnabled(rowsEnabled);

  {
    // Without the blocker setChecked would emit toggled and run the handler that writes to the
    // model. The braces end the block on signals right after the write.
    const QSignalBlocker hold(enable_);
    enable_->setChecked(model.dictationEnabled());
  }
  enable_->setEnabled(model.switchEnabled());
  const auto note = model.disabledNote();
  enableNote_->setVisible(note.has_value());
  // An absent note becomes empty text, so the hidden label does not keep earlier wording, for
  // screen readers either.
  enableNoteText_->setText(text(note.value_or("")));
  enableNoteText_->setAccessibleName(text(note.value_or("")));
  std::vector<voice::DictationBlockModel::Note> relaunch;
  // The true marks the chip as a problem, which gives it the orange dot.
  if (model.needsRelaunch()) relaunch.push_back({std::string(model.kRelaunchChip), true});
  fillChips(enableChips_, relaunch);

  hotkey_->setBinding(fieldValue(model.hotkey()));
  fillChips(hotkeyChips_, model.hotkeyNotes());

  {
    const QSignalBlocker hold(activation_);
    // The comparison itself is the index: false is 0, the hold item, and true is 1, the toggle
    // item.
    activation_->setCurrentIndex(model.activation() == voice::QuickNoteActivationMode::toggle);
  }
  activationInfo_->setHintText(text(model.activationDescription()));
  std::vector<voice::DictationBlockModel::Note> warnings;
  if (auto warning = model.activationWarning()) warnings.push_back({*warning, true});
  fillChips(activationChips_, warnings);

  {
    const QSignalBlocker hold(insertion_);
    // findData returns -1 for a method that is not in the list, and index -1 leaves the picker
    // with nothing selected instead of showing a wrong method.
    insertion_->setCurrentIndex(insertion_->findData(text(model.insertion())));
  }
  insertionInfo_->setHintText(text(model.insertionDescription()));
  // The vector is reused, so without this the activation warning would appear again under the
  // insertion row.
  warnings.clear();
  if (auto warning = model.insertionWarning()) warnings.push_back({*warning, true});
  fillChips(insertionChips_, warnings);

  std::vector<voice::DictationBlockModel::Note> access;
  // Passed on whole, unlike the warnings above, so the model's own isProblem decides between
  // orange and green.
  if (auto accessNote = model.accessibilityNote()) access.push_back(*accessNote);
  fillChips(accessibilityChips_, access);
  // The chip line's parent is the row from rowShell, so the button goes with it. Only a missing
  // answer hides the row: a value of false still counts as an answer and keeps it shown.
  accessibilityChips_->parentWidget()->setVisible(model.accessibilityTrusted().has_value());
  accessibilitySettings_->setVisible(model.offersAccessibilitySettings());

  testLine_->setText(text(model.testLine().value_or("")));
  // The accessible name stays fixed as the status line's title, so the changing result is offered
  // as the description.
  testLine_->setAccessibleDescription(testLine_->text());
  testLine_->setVisible(model.testLine().has_value());
  test_->setEnabled(model.canTest());
}

}  // namespace klovi::gui::quick_notes
