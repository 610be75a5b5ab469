/*
 * Shows the Notion destination as a card over one shared setup object: the connection controls,
 * the quick note settings, and lines for warnings and notices. What the user does is passed to the
 * setup, and its changed signal makes each part redraw from it, so the widgets follow the model
 * and not each other. The card also compares the setup with what it last saw and, while visible,
 * copies a difference into the destination step and then calls onStage. That comparison starts
 * with the first showing; before it, changes are drawn but not staged.
 */
#include "klovi/gui/destinations/notion_card.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "destinations/card_layout.h"
#include "destinations/destination_texts.h"
#include "klovi/gui/kit/field_behaviour.h"
#include "klovi/gui/kit/info_hint.h"
#include "klovi/gui/kit/primary_button.h"
#include "klovi/gui/kit/settings_metrics.h"
#include "klovi/gui/kit/settings_row_shell.h"

namespace klovi::gui::destinations {

namespace core = klovi::app;
using internal::column;
using internal::MarkedLine;
using internal::q;
using internal::row;
using internal::TextSize;
using internal::titled;
using internal::Tone;
using internal::ToneLabel;
using Setup = core::NotionDestinationSetup;
using StageKind = Setup::Stage::Kind;
using Placement = core::NotionQuickNotePlacement;

namespace {

constexpr int kMenuWidth = 320;
constexpr int kFieldWidth = 260;
constexpr Placement kPlacements[] = {Placement::daily, Placement::weekly, Placement::pinned};

// The length is passed along because a string_view need not end in a null character.
QString view(std::string_view text) { return QString::fromUtf8(text.data(), text.size()); }

}  // namespace

// The setup is kept by reference and read at each rebuild, so it must outlive this widget.
NotionStageControls::NotionStageControls(Setup& setup, kit::UiClock& clock, bool disabled,
                                         QWidget* parent)
    : QWidget(parent), setup_(setup), clock_(clock), disabled_(disabled) {
  layout_ = column(this, 0);
  connect(&setup_, &Setup::changed, this, &NotionStageControls::rebuild);
  rebuild();
}

// The stage itself has not changed, so rebuild() would return early; forgetting what was built
// forces a new row with the new enabled state.
void NotionStageControls::setDisabled(bool disabled) {
  if (disabled_ == disabled) return;
  disabled_ = disabled;
  built_.reset();
  rebuild();
}

// Replaces the whole row with one made for the present stage. The setup also signals changes this
// row does not show, such as the quick note placement; returning early for an equal stage and
// connected text keeps the existing controls, with their focus or open list, in place.
void NotionStageControls::rebuild() {
  const Setup::Stage& stage = setup_.stage();
  if (built_ && *built_ == stage && builtConnectedText_ == setup_.connectedText()) return;
  // Asked before the old row is hidden, because hiding a focused widget takes the focus from it.
  // The answer decides whether the new row is given the focus at the end.
  const bool focused = internal::parkFocus(this, body_);
  if (body_) {
    body_->hide();
    // Deleted later: the press that moved the stage may still be running.
    body_->deleteLater();
  }
  built_ = stage;
  builtConnectedText_ = setup_.connectedText();
  shown_ = stage.kind;
  body_ = new QWidget(this);
  QHBoxLayout* line = row(body_, 8);
  switch (stage.kind) {
    case StageKind::idle:
    case StageKind::reconnect: {
      auto* connectButton = titled<kit::PrimaryButton>(
          view(stage.kind == StageKind::idle ? Setup::connectTitle : Setup::reconnectTitle), body_);
      connect(connectButton, &QPushButton::clicked, this, [this] { setup_.connect(); });
      line->addWidget(connectButton);
      break;
    }
    case StageKind::waiting: {
      line->addWidget(internal::progressLine(view(Setup::waitingText), clock_, body_));
      auto* cancel = titled<QPushButton>(view(Setup::cancelTitle), body_);
      connect(cancel, &QPushButton::clicked, this, [this] { setup_.cancel(); });
      line->addWidget(cancel);
      break;
    }
    case StageKind::working:
      line->addWidget(internal::progressLine(view(Setup::workingText), clock_, body_));
      break;
    case StageKind::choosingPage: {
      line->addWidget(new QLabel(view(Setup::pageLabel), body_));
      auto* pages = new QComboBox(body_);
      pages->setAccessibleName(view(Setup::pageLabel));
      pages->setSizeAdjustPolicy(QComboBox::AdjustToContents);
      pages->setMaximumWidth(kMenuWidth);
      pages->addItem(QStringLiteral("Choose\u2026"), QString());
      for (const auto& page : stage.pages) pages->addItem(q(page.title), q(page.id));
      pages->setAccessibleDescription(pages->currentText());
      // The menu always reads "Choose…": a choice moves the model on.
      connect(pages, &QComboBox::activated, this, [this, pages](int index) {
        // The first entry carries an empty id and chooses nothing. The id is looked up again in
        // the setup's present pages, since the stage may have moved on after the list was filled.
        // The walk ends at the choice, as the list belongs to the setup, which may then change it.
        const std::string id = pages->itemData(index).toString().toStdString();
        pages->setCurrentIndex(0);
        if (id.empty() || setup_.stage().kind != StageKind::choosingPage) return;
        for (const auto& page : setup_.stage().pages) {
          if (page.id == id) {
            setup_.choose(page);
            return;
          }
        }
      });
      line->addWidget(pages);
      break;
    }
    case StageKind::connected: {
      line->addWidget(
          new ToneLabel(q(setup_.connectedText()), TextSize::callout, Tone::primary, body_, false));
      auto* disconnect = titled<QPushButton>(view(Setup::disconnectTitle), body_);
      connect(disconnect, &QPushButton::clicked, this, [this] { setup_.disconnect(); });
      line->addWidget(disconnect);
      break;
    }
  }
  line->addStretch(1);
  // The disabled state covers the buttons and the page list; labels and progress lines keep their
  // normal look.
  for (QWidget* child : body_->findChildren<QWidget*>()) {
    if (qobject_cast<QPushButton*>(child) || qobject_cast<QComboBox*>(child)) {
      child->setEnabled(!disabled_);
    }
  }
  layout_->addWidget(body_);
  // A widget created under a parent that is already visible starts hidden, so it is shown here,
  // before the focus is placed in it.
  body_->show();
  internal::orderFocus(body_, this);
  if (focused) internal::placeFocus(body_);
}

NotionQuickNoteControls::NotionQuickNoteControls(Setup& setup, kit::InfoHintPresenter& hints,
                                                 bool disabled, QWidget* parent)
    : QWidget(parent), setup_(setup) {
  QVBoxLayout* layout = column(this, 8);
  auto* placementRow = new kit::SettingsRowShell(Qt::AlignVCenter, kit::RowHeight::Single, this);
  placementRow->addItem(new QLabel(view(Setup::quickNotesLabel)));
  placementRow->addSpace(8);
  placement_ = new QComboBox;
  placement_->setAccessibleName(QStringLiteral("Quick notes go to"));
  for (Placement placement : kPlacements) {
    // Each entry carries its placement as a number, so reading a pick and finding the current
    // entry do not depend on the order of the list.
    placement_->addItem(q(Setup::label(placement)), static_cast<int>(placement));
  }
  kit::SettingsMetrics::fitPicker(placement_, std::nullopt);
  // This signal comes from the user's picks, not from setCurrentIndex(), so refresh() can move the
  // selection without writing it back to the setup.
  connect(placement_, &QComboBox::activated, this, [this](int index) {
    setup_.setQuickNotePlacement(static_cast<Placement>(placement_->itemData(index).toInt()));
  });
  placementRow->addItem(placement_);
  layout->addWidget(placementRow);

  nameRow_ = new QWidget(this);
  QHBoxLayout* nameLine = row(nameRow_, 8);
  auto* label = new QWidget(nameRow_);
  QHBoxLayout* labelLine = row(label, 5);
  labelLine->addWidget(new QLabel(view(Setup::pageNameLabel), label));
  labelLine->addWidget(new kit::InfoHint(view(Setup::pageNameInfo), hints, label));
  nameLine->addWidget(label);
  name_ = new QLineEdit(nameRow_);
  name_->setPlaceholderText(view(Setup::pageNamePlaceholder));
  name_->setAccessibleName(QStringLiteral("Quick note page name"));
  name_->setMaximumWidth(kFieldWidth);
  name_->setText(q(setup_.pinnedPageTitle()));
  kit::FieldBehaviour::attach(name_, {});
  // Also raised when refresh() sets the text. The text then equals the setup's title, and the
  // comparison ends the round trip there.
  connect(name_, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (text.toStdString() != setup_.pinnedPageTitle()) {
      setup_.setPinnedPageTitle(text.toStdString());
    }
  });
  nameLine->addWidget(name_, 1);
  nameLine->addStretch(0);
  layout->addWidget(nameRow_);

  connect(&setup_, &Setup::changed, this, &NotionQuickNoteControls::refresh);
  setDisabled(disabled);
  refresh();
}

void NotionQuickNoteControls::setDisabled(bool disabled) {
  placement_->setEnabled(!disabled);
  name_->setEnabled(!disabled);
}

void NotionQuickNoteControls::refresh() {
  const Placement placement = setup_.quickNotePlacement();
  placement_->setCurrentIndex(placement_->findData(static_cast<int>(placement)));
  placement_->setAccessibleDescription(placement_->currentText());
  nameRow_->setVisible(placement == Placement::pinned);
  // Typing a letter updates the setup, whose changed signal leads back here with both texts equal.
  // Setting the text again would move the cursor to the end, so someone typing in the middle of a
  // name would lose their place.
  if (name_->text().toStdString() != setup_.pinnedPageTitle()) {
    name_->setText(q(setup_.pinnedPageTitle()));
  }
}

NotionCard::NotionCard(Parts parts, QWidget* parent) : QWidget(parent), parts_(std::move(parts)) {
  QVBoxLayout* layout = column(this, 10);
  stage_ = new NotionStageControls(parts_.setup, parts_.clock, false, this);
  layout->addWidget(stage_);
  if (parts_.keeping) {
    keeping_ = internal::keepingLines(*parts_.keeping, this);
    layout->addWidget(keeping_);
  }
  quick_ = new NotionQuickNoteControls(parts_.setup, parts_.hints, false, this);
  layout->addWidget(quick_);
  message_ = new MarkedLine(kit::Mark::Warning, QString(), TextSize::callout, Tone::warning, this);
  layout->addWidget(message_);
  local_ = new ToneLabel(q(localHomeNotice(parts_.step)), TextSize::caption, Tone::secondary, this);
  layout->addWidget(local_);
  // The two control groups connected to the same signal in their constructors, so they have
  // redrawn by the time the card compares and stages.
  connect(&parts_.setup, &Setup::changed, this, &NotionCard::modelChanged);
  refresh();
}

// Without a selection the step loses its Notion selection but keeps its selected kind; with one,
// the kind becomes notion as well. The page title goes along for the pinned placement alone: with
// daily it is stored empty, even if the setup still holds a title.
void NotionCard::stage(const Setup& setup, core::DestinationStep& step) {
  const auto& selection = setup.selection();
  if (!selection) {
    step.notionSelection.reset();
    return;
  }
  const Placement placement = setup.quickNotePlacement();
  step.selectedKind = core::DestinationStep::Kind::notion;
  step.notionSelection = core::DestinationStep::NotionSelection{
      selection->workspaceID,
      selection->workspaceName,
      selection->pageID,
      selection->pageTitle,
      selection->dataSourceID,
      std::string(core::rawValue(placement)),
      placement == Placement::pinned ? setup.pinnedPageTitle() : std::string()};
}

std::string NotionCard::localHomeNotice(const core::DestinationStep& step) {
  return internal::localHomeNotice(step);
}

void NotionCard::stageAndTell() {
  stage(parts_.setup, parts_.step);
  if (parts_.onStage) parts_.onStage();
}

void NotionCard::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, for instance when a minimised window is
  // restored. The card was not newly opened then, so nothing is hydrated or staged again.
  if (event->spontaneous()) return;
  const Setup& setup = parts_.setup;
  const auto before = setup.selection();
  // Recorded before hydrating, so that modelChanged() has a state to compare with. If nothing was
  // selected before and hydrating brings a selection, the signal finds a difference and stages it.
  seen_ = Staged{before, setup.quickNotePlacement(), setup.pinnedPageTitle()};
  // A changed selection is staged by the change it raises.
  (void)parts_.step.hydrateNotionSetup(parts_.setup);
  // An equal selection gives modelChanged() no new selection to notice, so it is staged here.
  // Showing the card with a selection in place thus makes notion the step's selected kind.
  if (setup.selection() && setup.selection() == before) stageAndTell();
  // Read at each showing, not at every change of the model.
  local_->setText(q(localHomeNotice(parts_.step)));
  refresh();
}

// Redraws on every signal but stages only when the selection, placement or page title differs:
// going from idle to waiting alters none of them. The new state is remembered even while the card
// is hidden, and a selection that still stands is staged at the next showing.
void NotionCard::modelChanged() {
  refresh();
  const Setup& setup = parts_.setup;
  const Staged now{setup.selection(), setup.quickNotePlacement(), setup.pinnedPageTitle()};
  if (!seen_ || *seen_ == now) return;
  seen_ = now;
  if (isVisible()) stageAndTell();
}

void NotionCard::refresh() {
  const Setup& setup = parts_.setup;
  quick_->setVisible(setup.stage().kind == StageKind::connected);
  if (keeping_) keeping_->setVisible(setup.stage().kind == StageKind::connected);
  message_->setVisible(setup.message().has_value());
  if (setup.message()) {
    message_->label()->setText(q(*setup.message()));
    message_->setAccessibleName(q(*setup.message()));
  }
}

}  // namespace klovi::gui::destinations
