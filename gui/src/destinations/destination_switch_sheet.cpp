/*
 * Shows a modal sheet that stages an Apple Notes destination and writes it only on Save. The card
 * works on a step private to the sheet and reports each staging, after which redraw() enables Save
 * if a draft can be captured from that step. beginCommit() hands the draft to the commit
 * controller, whose changes redraw the sheet. A successful write clears the walkthrough's staging,
 * lets the host run its follow-up, then emits saved(true) and closes; a failed one emits
 * saved(false) and stays open. While a commit runs the sheet refuses to be dismissed.
 */
#include "klovi/gui/destinations/destination_switch_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "destinations/block_column.h"
#include "destinations/destination_texts.h"
#include "klovi/gui/destinations/apple_notes_card.h"
#include "klovi/gui/kit/primary_button.h"
#include "klovi/gui/kit/return_key.h"
#include "klovi/gui/kit/settings_layout.h"
#include "klovi/gui/kit/status_chip.h"

namespace klovi::gui::destinations {

namespace core = klovi::app;
using internal::q;

namespace {

QString view(std::string_view text) { return QString::fromUtf8(text.data(), text.size()); }

}  // namespace

// The argument is moved from in the initialiser list, so the body reads parts_ only. hints_ is
// built from parts_.uiClock, so parts_ must stay declared before it.
DestinationSwitchSheet::DestinationSwitchSheet(Parts parts, QWidget* parent)
    : QDialog(parent),
      parts_(std::move(parts)),
      commit_(new DestinationCommitController(this)),
      hints_(parts_.uiClock) {
  // Only the environment and the Notion switch are taken from the walkthrough's step; what is
  // staged there is not carried over.
  const core::DestinationStep& walkthrough = parts_.walkthroughStep;
  // A step of the sheet's own, from nothing at every presentation.
  core::DestinationStep::Setup setup;
  setup.notesFolderCheck = parts_.notesFolderCheck;
  setup.notionEnabled = walkthrough.setup.notionEnabled;
  // Must come before the card, which is handed *pickerStep_, and before the closing redraw(),
  // whose canSave() follows the pointer.
  pickerStep_ = std::make_unique<core::DestinationStep>(
      parts_.sys, parts_.refusals, walkthrough.env, walkthrough.processEnv, std::move(setup));

  setWindowTitle(view(kTitle));
  setAccessibleName(view(kTitle));
  setWindowModality(Qt::WindowModal);
  setFixedSize(620, 560);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(10);

  auto* title = new QLabel(view(kTitle), this);
  QFont f = title->font();
  f.setPointSizeF(f.pointSizeF() * 1.3);
  f.setWeight(QFont::DemiBold);
  title->setFont(f);
  title->setAccessibleName(view(kTitle));
  column->addWidget(title);

  auto* card = new kit::SettingsCard(true, this);
  card_ = new AppleNotesCard(AppleNotesCard::Parts{*pickerStep_, parts_.notesSetup,
                                                   [this] {
                                                     // The host hears of the staging before the sheet
                                                     // redraws.
                                                     if (parts_.host.staged) parts_.host.staged();
                                                     redraw();
                                                   },
                                                   hints_, parts_.uiClock},
                             card);
  auto* padded = new QWidget;
  auto* paddedColumn = new QVBoxLayout(padded);
  paddedColumn->setContentsMargins(0, 7, 0, 7);
  paddedColumn->addWidget(card_);
  card->addRow(padded);
  column->addWidget(card);
  column->addStretch(1);

  messageRow_ = new QWidget(this);
  auto* messageLine = new QHBoxLayout(messageRow_);
  messageLine->setContentsMargins(0, 0, 0, 0);
  messageLine->setSpacing(0);
  messageLine->addStretch(1);
  message_ = new internal::ChipSlot(nullptr, messageRow_);
  messageLine->addWidget(message_);
  column->addWidget(messageRow_);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setAccessibleName(cancel_->text());
  buttons->addWidget(cancel_);
  buttons->addStretch(1);
  spinner_ = new kit::OutcomeMark(std::nullopt, &parts_.uiClock, this);
  spinner_->setAccessibleName(QStringLiteral("Saving"));
  buttons->addWidget(spinner_);
  save_ = new kit::PrimaryButton(QStringLiteral("Save"), this);
  save_->setAccessibleName(save_->text());
  save_->setDefault(true);
  buttons->addWidget(save_);
  column->addLayout(buttons);
  // Return on the card's info buttons and pop-up menus presses them, not Save.
  kit::returnPressesFocusedButton(*this);

  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (!commit_->committing()) QDialog::reject();
  });
  connect(save_, &QPushButton::clicked, this, &DestinationSwitchSheet::beginCommit);
  connect(commit_, &DestinationCommitController::changed, this, &DestinationSwitchSheet::redraw);
  // A draft is captured through the destinations model, so a change in its profiles can change
  // whether Save is possible.
  connect(&parts_.destinations, &core::DestinationsModel::profilesChanged, this,
          &DestinationSwitchSheet::redraw);
  redraw();
}

DestinationSwitchSheet::~DestinationSwitchSheet() = default;

// Captures a draft just to see whether there is one and throws it away; beginCommit() captures its
// own.
bool DestinationSwitchSheet::canSave() const {
  if (commit_->committing()) return false;
  return parts_.destinations.captureDraft(*pickerStep_).has_value();
}

// Escape and the window's close button arrive here through QDialog, so disabling Cancel alone
// would not keep the sheet open during a commit.
void DestinationSwitchSheet::reject() {
  if (commit_->committing()) return;
  QDialog::reject();
}

// A spontaneous show comes from the window system, such as a restore from minimised, and must not
// reload. Only a show made by the program does.
void DestinationSwitchSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;
  parts_.destinations.reload();
  redraw();
}

void DestinationSwitchSheet::beginCommit() {
  const auto draft = parts_.destinations.captureDraft(*pickerStep_);
  // The order matters: begin() is reached only with a draft in hand, so a missing one can't leave
  // the controller committing. A refused begin() ends the attempt.
  if (!draft || !commit_->begin()) return;
  // The callbacks hold a guarded pointer because the sheet may be destroyed before they run; each
  // tests it before touching a member.
  QPointer<DestinationSwitchSheet> self(this);
  commit_->run(*draft, parts_.destinations, parts_.sys, parts_.notesFolderCheck,
               [self](bool written) {
                 if (!self) return;
                 if (!written) {
                   self->redraw();
                   emit self->saved(false);
                   return;
                 }
                 DestinationCommitController::clearWizardStepStaging(self->parts_.walkthroughStep);
                 // Tests self again because the host receives this as a callback and may call it
                 // later, when the sheet is gone.
                 auto close = [self] {
                   if (!self) return;
                   emit self->saved(true);
                   self->accept();
                 };
                 if (self->parts_.host.afterSave) {
                   self->parts_.host.afterSave(std::move(close));
                 } else {
                   close();
                 }
               });
  redraw();
}

// Takes everything from the commit controller and canSave(), so it can be called at any time once
// the constructor has made the widgets.
void DestinationSwitchSheet::redraw() {
  const bool committing = commit_->committing();
  const auto& message = commit_->message();
  messageRow_->setVisible(message.has_value());
  if (message) message_->set({q(*message), kit::StatusTone::Warning});
  spinner_->setVisible(committing);
  cancel_->setEnabled(!committing);
  save_->setEnabled(canSave());
}

}  // namespace klovi::gui::destinations
