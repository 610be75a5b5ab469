/*
 * Builds a settings page with two switches and a templates section, and keeps it in step with the
 * stored settings. A switch that is toggled copies the settings, changes its one flag and stores
 * the copy; the controller's signal then runs sync, which writes the stored values back with the
 * switches' signals blocked, so no loop arises. The second switch's row is torn down and built
 * again at each show that comes from the program, so sync has to follow buildStructuredRow each
 * time.
 */
#include "klovi/gui/ai/summarization_tab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "klovi/app/settings/settings_model.h"
#include "klovi/app/settings/structured_notes_access_policy.h"
#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/info_hint.h"
#include "klovi/gui/kit/setting_anchor.h"
#include "klovi/gui/kit/settings_layout.h"
#include "klovi/gui/kit/settings_row_shell.h"
#include "klovi/gui/kit/switch_button.h"

namespace klovi::gui::ai {
namespace {

namespace core = klovi::app;
using Policy = core::StructuredNotesAccessPolicy;

QString q(std::string_view text) {
  // Passes the size along, because a string_view need not end in a zero.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A switch and its info hint side by side, 5 apart, centred.
QWidget* withInfo(kit::SwitchButton* toggle, kit::InfoHint* hint) {
  // Has no parent yet; the layout or row it is added to takes it over.
  auto* pair = new QWidget();
  auto* line = new QHBoxLayout(pair);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(5);
  line->addWidget(toggle, 0, Qt::AlignVCenter);
  line->addWidget(hint, 0, Qt::AlignVCenter);
  // Takes up the spare width, so the switch and its hint stay together at the leading edge.
  line->addStretch(1);
  return pair;
}

}  // namespace

SummarizationTab::SummarizationTab(Parts parts, QWidget* parent)
    : QWidget(parent), parts_(std::move(parts)) {
  setObjectName(QStringLiteral("summarizationTab"));
  setAccessibleName(QStringLiteral("Summarization"));
  if (!parts_.templates.previewEnv) {
    // Captures the controller's address and not a copy of the settings, so each call reads the
    // current values. It has to be set before the templates section below is built from
    // parts_.templates.
    parts_.templates.previewEnv = [settings = &parts_.settings] {
      return core::SettingsModel::envDict(settings->settings());
    };
  }
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(22);
  kit::SettingsSectionOptions options;
  options.title = QStringLiteral("Summaries");
  options.presenter = &parts_.templates.hints;
  auto* section = new kit::SettingsSection(options, this);
  column->addWidget(section);

  auto* enableRow = new kit::SettingsRowShell();
  summaries_ = new kit::SwitchButton(QStringLiteral("Enable summaries"));
  enableRow->addItem(
      withInfo(summaries_, new kit::InfoHint(QStringLiteral("When off, only the transcript is "
                                                            "inserted."),
                                             parts_.templates.hints)),
      1);
  section->card()->addRow(new kit::SettingAnchor(QStringLiteral("summaries.enable"), enableRow,
                                                 parts_.templates.focus, parts_.templates.clock));

  // This outer widget stays for the life of the tab, so the anchor keeps its target while
  // buildStructuredRow swaps what is inside.
  structuredRow_ = new QWidget();
  structuredHolder_ = new QVBoxLayout(structuredRow_);
  structuredHolder_->setContentsMargins(0, 0, 0, 0);
  section->card()->addRow(new kit::SettingAnchor(QStringLiteral("summaries.structured-notes"),
                                                 structuredRow_, parts_.templates.focus,
                                                 parts_.templates.clock));
  // Must come before the first sync, which uses structured_.
  buildStructuredRow();

  templates_ = new NoteTemplatesSection(parts_.templates, this);
  column->addWidget(templates_);
  column->addStretch(1);

  connect(summaries_, &QAbstractButton::toggled, this, [this](bool on) {
    core::KloviSettings edited = parts_.settings.settings();
    // Nothing is stored when the settings already hold this value.
    if (edited.summarizeEnabled == on) return;
    edited.summarizeEnabled = on;
    parts_.settings.setSettings(edited);
  });
  connect(&parts_.settings, &core::SettingsAutoSaveController::settingsChanged, this,
          &SummarizationTab::sync);
  sync();
}

void SummarizationTab::buildStructuredRow() {
  // Without a physicalMemory function the minimum itself is tested.
  const bool meets = Policy::machineMeetsLocalFloor(
      parts_.physicalMemory ? parts_.physicalMemory() : Policy::kLocalFloorMinBytes);
  const std::vector<std::string> lines = Policy::floorCopy(meets);
  // The first line goes into the hint and the rest stand under the switch, so lines must hold at
  // least one. Three lines give one in the hint, two labels and the taller row.
  const QString info = q(kStructuredNotesInfo) + QStringLiteral(" ") + q(lines.front());
  const bool extra = lines.size() > 1;

  // Rebuilt whole: the row's alignment and height follow the lines it has.
  const bool on = structured_ != nullptr && structured_->isChecked();
  while (QLayoutItem* item = structuredHolder_->takeAt(0)) {
    // Deleting a layout item does not delete its widget, so both are deleted. The shell takes its
    // children with it, the old switch, hint and labels included, which is why those pointers are
    // all set again below.
    delete item->widget();
    delete item;
  }
  auto* shell = new kit::SettingsRowShell(extra ? Qt::AlignTop : Qt::AlignVCenter,
                                          extra ? kit::RowHeight::Double : kit::RowHeight::Single);
  auto* stack = new QWidget();
  auto* lineStack = new QVBoxLayout(stack);
  lineStack->setContentsMargins(0, 0, 0, 0);
  lineStack->setSpacing(6);
  structured_ = new kit::SwitchButton(QStringLiteral("Decisions & action items"));
  // Set before the connection further down, so carrying the old state over stores nothing.
  structured_->setChecked(on);
  structuredInfo_ = new kit::InfoHint(info, parts_.templates.hints);
  lineStack->addWidget(withInfo(structured_, structuredInfo_));
  belowFloor_ = nullptr;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto* line = new QLabel(q(lines[i]));
    QFont font = line->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    line->setFont(font);
    line->setPalette(kit::Brand::secondaryText(line->palette()));
    line->setWordWrap(true);
    line->setAccessibleName(line->text());
    lineStack->addWidget(line);
    // Ends up as the last of the labels, or stays null when there are none.
    belowFloor_ = line;
  }
  shell->addItem(stack, 1);
  structuredHolder_->addWidget(shell);
  connect(structured_, &QAbstractButton::toggled, this, [this](bool checked) {
    core::KloviSettings edited = parts_.settings.settings();
    if (edited.structuredNotesEnabled == checked) return;
    edited.structuredNotesEnabled = checked;
    parts_.settings.setSettings(edited);
  });
}

void SummarizationTab::sync() {
  const core::KloviSettings& settings = parts_.settings.settings();
  {
    // Without the blockers, setChecked would emit toggled and run the handlers that store
    // settings. They end with this block, so the user's clicks are heard again.
    const QSignalBlocker holdSummaries(summaries_);
    const QSignalBlocker holdStructured(structured_);
    summaries_->setChecked(settings.summarizeEnabled);
    structured_->setChecked(settings.structuredNotesEnabled);
  }
  // With summaries off, this row and the templates are disabled but the second switch keeps
  // showing its own stored value.
  structuredRow_->setEnabled(settings.summarizeEnabled);
  templates_->setEnabled(settings.summarizeEnabled);
}

void SummarizationTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous shows come from the window system, such as a window restored after being
  // minimised, and need no rebuild.
  if (event->spontaneous()) return;
  // Asks for the machine's memory again. The new row knows only the old switch's state, so sync
  // then sets it from the settings.
  buildStructuredRow();
  sync();
}

}  // namespace klovi::gui::ai
