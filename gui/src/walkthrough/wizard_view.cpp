#include "klovi/gui/walkthrough/wizard_view.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "klovi/gui/general/warmup_strip_view.h"
#include "klovi/gui/kit/primary_button.h"
#include "klovi/gui/kit/reading_order.h"
#include "klovi/gui/walkthrough/blocked_callout.h"
#include "klovi/gui/walkthrough/destination_step_view.h"
#include "klovi/gui/walkthrough/first_note_step_view.h"
#include "klovi/gui/walkthrough/launch_at_login_step_view.h"
#include "klovi/gui/walkthrough/model_gate_step_view.h"
#include "klovi/gui/walkthrough/permission_step_view.h"
#include "klovi/gui/walkthrough/plugin_step_view.h"
#include "klovi/gui/walkthrough/step_dots_view.h"
#include "walkthrough/glyphs.h"

namespace klovi::gui::walkthrough {
namespace {

using klovi::app::StepOutcome;

std::string stepAt(int index) {
  return std::string(klovi::app::WalkthroughDriver::kStepIDs[std::clamp(
      index, 0, klovi::app::WalkthroughDriver::kLastStepIndex)]);
}

}  // namespace

WizardView::WizardView(WalkthroughModels models, kit::UiClock& clock, QWidget* parent)
    : QWidget(parent), models_(std::move(models)), clock_(clock), hints_(clock) {
  setAccessibleName(QStringLiteral("Walkthrough"));
  setFixedSize(kWidth, kHeight);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(14);

  dots_ = new StepDotsView(0, this);
  column->addWidget(dots_);
  stripSlot_ = new QVBoxLayout();
  stripSlot_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(stripSlot_);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  divider_ = divider;
  column->addWidget(divider_);
  stepSlot_ = new QVBoxLayout();
  stepSlot_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(stepSlot_, 1);
  callout_ = new BlockedCallout(QString(), this);
  callout_->hide();
  column->addWidget(callout_);

  auto* footer = new QHBoxLayout();
  footer->setSpacing(10);
  back_ = new QPushButton(QStringLiteral("Back"), this);
  back_->setAccessibleName(back_->text());
  back_->setFlat(true);
  footer->addWidget(back_);
  footer->addStretch(1);
  spinner_ = new internal::BusySpinner(16, this);
  footer->addWidget(spinner_);
  primary_ = new kit::PrimaryButton(QStringLiteral("Continue"), this);
  footer->addWidget(primary_);
  column->addLayout(footer);

  connect(back_, &QPushButton::clicked, this, [this] { models_.walkthrough.back(); });
  connect(primary_, &QPushButton::clicked, this, [this] { primaryPressed(); });
  // Return is the primary action's from anywhere in the window, but for a
  // push button with the keyboard: that one takes it, as on every sheet of
  // this desktop. The shortcut sees Return before the focused widget does.
  for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
    auto* shortcut = new QShortcut(key, this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] { returnPressed(); });
  }
  connect(&models_.walkthrough, &klovi::app::WalkthroughDriver::changed, this,
          [this] { refresh(); });
  refresh();
}

WizardView::~WizardView() {
  // The step views tell the walkthrough as they go; nothing of this view may
  // answer then.
  disconnect(&models_.walkthrough, nullptr, this, nullptr);
  delete step_.data();
}

QPushButton* WizardView::primaryButton() const { return primary_; }

void WizardView::setFirstNoteCelebrating(bool celebrating) {
  if (celebrating == firstNoteCelebrating_) return;
  firstNoteCelebrating_ = celebrating;
  refreshFooter();
}

void WizardView::setFirstNoteSpeechModelPending(bool pending) {
  if (pending == firstNoteSpeechModelPending_) return;
  firstNoteSpeechModelPending_ = pending;
  if (strip_ && stepID_ == "firstNote")
    strip_->setNote(pending ? std::optional(QString::fromUtf8(kSpeechModelPendingNote))
                            : std::nullopt);
}

void WizardView::refresh() {
  // Clearing the plug-in's guidance on a step change announces again.
  if (refreshing_) return;
  refreshing_ = true;
  const klovi::app::AppStack* stack = models_.stack;
  for (QWidget* part : {static_cast<QWidget*>(dots_), divider_}) part->setVisible(bool(stack));
  if (!stack) {
    delete step_.data();
    delete strip_.data();
    stepID_.clear();
    walkthrough_ = nullptr;
    callout_->hide();
    back_->hide();
    spinner_->hide();
    primary_->hide();
    refreshing_ = false;
    return;
  }
  const std::string id = stepAt(models_.walkthrough.displayIndex());
  if (id != stepID_ || stack->walkthrough.get() != walkthrough_) {
    const bool first = stepID_.empty();
    showStep(id);
    if (!first) {
      firstNoteCelebrating_ = false;
      firstNoteSpeechModelPending_ = false;
      models_.walkthrough.setPluginInlineGuidance(std::nullopt);
    }
  }
  dots_->setCurrentIndex(models_.walkthrough.displayIndex());
  const auto& outcome = models_.walkthrough.lastOutcome();
  const bool blocked = outcome && outcome->kind == StepOutcome::Kind::blocked &&
                       !models_.walkthrough.inlineBlockedGuidanceShown(stepID_, outcome->guidance);
  if (blocked) callout_->setGuidance(QString::fromStdString(outcome->guidance));
  callout_->setVisible(blocked);
  refreshFooter();
  refreshing_ = false;
}

void WizardView::showStep(const std::string& id) {
  stepID_ = id;
  walkthrough_ = models_.stack->walkthrough.get();
  // The old step may be the one that asked for the change (it finished by
  // itself): it goes once its call has returned.
  for (QWidget* old : {step_.data(), static_cast<QWidget*>(strip_.data())}) {
    if (!old) continue;
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
  }
  step_ = nullptr;
  strip_ = nullptr;
  klovi::app::WarmupState* warmup = models_.walkthrough.modelWarmup();
  if (warmup && (id == "models" || id == "launchAtLogin" || id == "firstNote")) {
    auto* strip = new general::WarmupStripView(*warmup, id != "models", this);
    strip_ = strip;
    stripSlot_->addWidget(strip);
    // Shown now, not on the next turn, while the state says so.
    strip->setVisible(warmup->started());
  }
  QWidget* view = makeStepView(id);
  auto* scroller = new QScrollArea(this);
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setWidgetResizable(true);
  scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // An area whose bar shows as needed fits a taller content by trying it
  // one pixel narrower at a time, as wide as the bar: before the area has
  // its size (a new one is 100 by 30) every content is taller, and each try
  // lays the step's texts out again. The bar follows the content from the
  // area's first resize on.
  scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroller->setWidget(view);
  scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroller->viewport()->setAutoFillBackground(false);
  view->setAutoFillBackground(false);
  step_ = scroller;
  stepSlot_->addWidget(scroller);
  scroller->show();
}

QWidget* WizardView::makeStepView(const std::string& id) {
  const auto& parts = *models_.stack->walkthrough;
  if (id == "destination") {
    return new DestinationStepView(
        DestinationStepView::Parts{
            .models = models_, .step = *parts.destination, .clock = clock_, .hints = hints_},
        this);
  }
  if (id == "plugin") return new PluginStepView(models_, *parts.plugin, clock_, this);
  if (id == "permissions") return new PermissionStepView(models_, *parts.permissions, this);
  if (id == "models") return new ModelGateStepView(models_, *parts.models, clock_, this);
  if (id == "launchAtLogin") return new LaunchAtLoginStepView(*parts.launchAtLogin, this);
  return new FirstNoteStepView(
      models_, *parts.firstNote, clock_,
      FirstNoteStepView::Host{
          .setCelebrating = [this](bool on) { setFirstNoteCelebrating(on); },
          .setSpeechModelPending = [this](bool on) { setFirstNoteSpeechModelPending(on); }},
      this);
}

void WizardView::refreshFooter() {
  const bool advancing = models_.walkthrough.isAdvancing();
  back_->setVisible(models_.walkthrough.canGoBack());
  spinner_->setVisible(advancing);
  QString title = QStringLiteral("Continue");
  bool enabled = true;
  bool shown = true;
  if (stepID_ == "destination") {
    enabled = models_.walkthrough.destinationContinueEnabled();
  } else if (stepID_ == "plugin") {
    if (models_.walkthrough.pluginInlineGuidance()) {
      title = QStringLiteral("Waiting for Obsidian\u2026");
      enabled = false;
    } else {
      title = QStringLiteral("Install plugin");
    }
  } else if (stepID_ == "permissions") {
    const auto& outcome = models_.walkthrough.lastOutcome();
    const bool satisfied = outcome && outcome->kind == StepOutcome::Kind::satisfied;
    if (!satisfied && !models_.stack->walkthrough->permissions->systemAudioConfirmed())
      title = QStringLiteral("Run the check");
  } else if (stepID_ == "firstNote") {
    title = QStringLiteral("Finish");
    shown = firstNoteCelebrating_;
  }
  primary_->setText(title);
  // A screen reader reads the button's name, which the kit set to its first
  // text.
  primary_->setAccessibleName(title);
  primary_->setEnabled(enabled && !advancing);
  primary_->setVisible(shown);
  keepTheKeyboard();
}

void WizardView::keepTheKeyboard() {
  // A step change takes the focused control away with the old step, and a
  // running Continue or check disables the button that had the focus: the
  // window would be left with none, and Return (the primary action's from
  // anywhere in the window) would do nothing until the user clicked into
  // it again.
  QWidget* top = window();
  if (top->focusWidget() != nullptr) return;
  if (primary_->isVisibleTo(top) && primary_->isEnabled()) {
    primary_->setFocus(Qt::OtherFocusReason);
    return;
  }
  if (!step_) return;
  const QList<QWidget*> stops = kit::readingOrder({step_.data()});
  if (!stops.isEmpty()) stops.first()->setFocus(Qt::OtherFocusReason);
}

void WizardView::returnPressed() {
  auto* focused = qobject_cast<QPushButton*>(window()->focusWidget());
  if (focused != nullptr && focused != primary_ && isAncestorOf(focused) && focused->isVisible() &&
      focused->isEnabled()) {
    focused->click();
    return;
  }
  if (primary_->isVisible() && primary_->isEnabled()) primary_->click();
}

void WizardView::primaryPressed() {
  if (stepID_ == "permissions" && primary_->text() == QStringLiteral("Run the check")) {
    models_.walkthrough.recheckPermissions();
    return;
  }
  models_.walkthrough.advance();
}

}  // namespace klovi::gui::walkthrough
