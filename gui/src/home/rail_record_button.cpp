/*
 * Joins a record bar model to a transport button, a caption and a popup with details. Model
 * signals and local changes lead to render(), which resolves control and status afresh and hands
 * the results to the parts. A click comes back through act() with the action and marker that were
 * last painted, and these are checked against the model before it is asked to start or stop.
 * Polling follows visibility: showing the widget starts it, hiding or destroying the widget stops
 * it.
 */
#include "klovi/gui/home/rail_record_button.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "home/rail_record_button_parts.h"

namespace klovi::gui::home {
namespace {

using klovi::app::RailRecordControl;
using klovi::app::RailRecordStatus;
using klovi::app::RecordBarState;
using Action = RailRecordControl::Action;

}  // namespace

// The outer loop runs over kinds, so an action error wins over a destination problem wherever each
// stands in the list. With a destination group first and an action error second, the second one's
// message is returned.
std::string warningReason(const RailRecordStatus& status) {
  for (const auto kind : {RailRecordStatus::DetailGroup::Kind::actionError,
                          RailRecordStatus::DetailGroup::Kind::destination}) {
    for (const auto& group : status.details) {
      if (group.kind == kind) return group.message;
    }
  }
  return "Open Details for what needs attention.";
}

RailRecordButton::RailRecordButton(klovi::app::RecordBarModel& model,
                                   std::function<void()> selectGeneral, RailRecordButtonHost host,
                                   QWidget* parent)
    : QWidget(parent),
      model_(&model),
      selectGeneral_(std::move(selectGeneral)),
      host_(std::move(host)),
      lastState_(model.state()) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  transport_ = new Transport(*this);
  column->addWidget(transport_, 0, Qt::AlignHCenter);
  captionRow_ = new QWidget(this);
  captionRow_->setFixedSize(160, 22);
  auto* row = new QHBoxLayout(captionRow_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  // Two warning buttons frame the caption, and render() shows at most one of them.
  leadingWarning_ = new WarningButton(captionRow_);
  caption_ = new Caption(*this, captionRow_);
  trailingWarning_ = new WarningButton(captionRow_);
  row->addStretch();
  row->addWidget(leadingWarning_);
  row->addWidget(caption_);
  row->addWidget(trailingWarning_);
  row->addStretch();
  for (WarningButton* warning : {leadingWarning_, trailingWarning_}) {
    connect(warning, &QAbstractButton::clicked, this, [this] { setShowingDetails(true); });
  }
  column->addWidget(captionRow_, 0, Qt::AlignHCenter);
  // 48 for the transport, 4 of spacing and 22 for the caption row make 74. The size is fixed, so
  // changing captions never move the neighbours.
  setFixedSize(160, 48 + 4 + 22);

  const auto rerender = [this] { render(); };
  connect(&model, &klovi::app::RecordBarModel::stateChanged, this, [this] {
    const RecordBarState& now = model_->state();
    // The model publishes every poll; only a move to rest reads the
    // destination again.
    if (lastState_ != now && now.isAtRest()) model_->refreshDestination();
    lastState_ = now;
    render();
  });
  connect(&model, &klovi::app::RecordBarModel::busyChanged, this, rerender);
  connect(&model, &klovi::app::RecordBarModel::actionErrorChanged, this, rerender);
  connect(&model, &klovi::app::RecordBarModel::destinationChanged, this, rerender);
  // Must come after all the parts exist, since render() writes to each of them.
  render();
}

RailRecordButton::~RailRecordButton() {
  // The popup refers back to this object, so it goes while the members are still there. Left as an
  // ordinary child it would be deleted only in QWidget's destructor, after them.
  if (details_) delete details_.data();
  if (polling_ && model_) model_->stopPolling();
}

QWidget* RailRecordButton::details() const { return details_.data(); }

bool RailRecordButton::ringBreathing() const { return transport_->breathing(); }

int RailRecordButton::faceFrames() const { return transport_->paints(); }

void RailRecordButton::setReduceMotion(bool reduce) {
  if (reduceMotion_ == reduce) return;
  reduceMotion_ = reduce;
  render();
}

void RailRecordButton::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  onScreen_ = true;
  // Qt can send a show event more than once, for instance when a minimised window is restored. The
  // flag keeps each start of polling paired with one stop.
  if (!polling_ && model_) {
    polling_ = true;
    model_->startPolling();
    model_->refreshDestination();
  }
  render();
}

void RailRecordButton::hideEvent(QHideEvent* event) {
  // Cleared before render() below, which reads it to decide whether the ring may breathe.
  onScreen_ = false;
  if (polling_) {
    polling_ = false;
    if (model_) model_->stopPolling();
  }
  setShowingDetails(false);
  render();
  QWidget::hideEvent(event);
}

bool RailRecordButton::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // The ring breathes only in the active window; a window hands its
  // activation to its children as these two.
  if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) {
    render();
  }
  return handled;
}

// Safe to call at any time and as often as wanted, because it derives everything from the model
// and the local flags. Without a model it leaves a disabled button with no action.
void RailRecordButton::render() {
  if (!model_) {
    transport_->setEnabled(false);
    transport_->set({}, Action::none, std::nullopt);
    return;
  }
  const RecordBarState& state = model_->state();
  control_ = RailRecordControl::resolve(state, model_->busy());
  status_ = RailRecordStatus::resolve(control_, state, model_->busy(), localAction_,
                                      model_->destination(), model_->actionError());

  const bool motion = !reduceMotion_;
  const bool active = window()->isActiveWindow();
  transport_->setAnimates(motion);
  // The local action disables the button from the click until the model's callback, whether or not
  // the model already reports itself busy.
  transport_->setEnabled(control_.enabled && !localAction_);
  const QString title = QString::fromStdString(control_.title);
  if (transport_->accessibleName() != title) transport_->setAccessibleName(title);
  setAccessibleValue(*transport_, QString::fromStdString(status_.accessibilityValue));
  const QString help = QString::fromStdString(status_.help);
  if (transport_->toolTip() != help) {
    transport_->setToolTip(help);
    transport_->setAccessibleDescription(help);
  }
  // The ring breathes only if the status asks for it, motion is allowed, the window is active and
  // the widget is shown. If one of these fails, the timer behind it stops.
  TransportFace face{
      status_.glyph, status_.ring, status_.wash, status_.dimmed,
      status_.ring == RailRecordStatus::Ring::breathing && motion && active && onScreen_};
  std::optional<std::string> marker;
  if (state.kind == RecordBarState::Kind::recording) marker = state.marker;
  transport_->set(face, control_.action, std::move(marker));

  const RailRecordStatus::Caption& c = status_.caption;
  // The warning stands before the caption where a spinner or symbol would have led it, and after
  // it otherwise. The two conditions exclude each other. Caption::set() hides its own leading
  // symbol in the first case, so the warning takes its place.
  leadingWarning_->setVisible(c.warningOpensDetails && (c.showsProgress || c.glyph.has_value()));
  trailingWarning_->setVisible(c.warningOpensDetails && !c.showsProgress && !c.glyph.has_value());
  const QString reason = QString::fromStdString(warningReason(status_));
  leadingWarning_->setReason(reason);
  trailingWarning_->setReason(reason);
  caption_->set(c, QString::fromStdString(status_.accessibilityValue));
  // An open popup follows each change of status, and its Dismiss button is enabled or disabled
  // with it.
  if (details_) details_->fill(status_, dismissEnabled());
}

// Resolves the control again instead of relying on the last render. If Start was painted and a
// recording has since begun, the current action is Stop, the two differ, and the click is dropped.
void RailRecordButton::act(Action drawnAction, const std::optional<std::string>& drawnMarker) {
  if (!model_) return;
  const RecordBarState& state = model_->state();
  const RailRecordControl current = RailRecordControl::resolve(state, model_->busy());
  if (current.action == Action::none || localAction_) return;
  // The state moved on under the pointer.
  if (!current.enabled || current.action != drawnAction) return;
  // A Stop aimed at one recording never stops a later one.
  if (current.action == Action::stop && state.kind == RecordBarState::Kind::recording &&
      state.marker && drawnMarker && *state.marker != *drawnMarker) {
    return;
  }
  // Set before the model is called, so that a second click is turned away above while the first is
  // under way.
  localAction_ = current.action;
  render();
  // The model may call back after this button is gone; the guarded pointer then turns the callback
  // into nothing.
  QPointer<RailRecordButton> self(this);
  auto done = [self] {
    if (!self) return;
    // A failed start or stop opens the details by itself. The popup is filled while the local
    // action is still set, and the render() below then enables its Dismiss button again.
    if (self->model_ && self->model_->actionError()) self->setShowingDetails(true);
    self->localAction_.reset();
    self->render();
  };
  if (current.action == Action::start) {
    model_->startRecording(std::move(done));
  } else {
    model_->stopRecording(std::move(done));
  }
}

bool RailRecordButton::dismissEnabled() const { return model_ && !model_->busy() && !localAction_; }

void RailRecordButton::setShowingDetails(bool showing) {
  if (showing == (details_ != nullptr)) return;
  if (!showing) {
    Details* open = details_;
    // Cleared before close(), because closing hides the popup and its hide event calls
    // detailsClosed(), which must find nothing left to do.
    details_ = nullptr;
    open->close();
    // The call may come from a button inside the popup, whose click is still being handled, so the
    // popup can't be deleted on the spot.
    open->deleteLater();
    return;
  }
  if (!onScreen_) return;
  details_ = new Details(*this);
  // Filled before it is placed, since the position depends on the popup's height.
  details_->fill(status_, dismissEnabled());
  details_->place(QRect(captionRow_->mapToGlobal(QPoint(0, 0)), captionRow_->size()));
  details_->show();
  // Some window systems place a new window by a frame it does not have;
  // once shown it goes where it was asked.
  details_->place(QRect(captionRow_->mapToGlobal(QPoint(0, 0)), captionRow_->size()));
}

// Reached when the popup hides on its own. When setShowingDetails() closes it, the pointer is
// already null and this returns at once.
void RailRecordButton::detailsClosed() {
  if (!details_) return;
  Details* open = details_;
  details_ = nullptr;
  open->deleteLater();
}

void RailRecordButton::openGeneral() {
  if (selectGeneral_) selectGeneral_();
}

void RailRecordButton::openLog() {
  if (host_.openLog) host_.openLog();
}

void RailRecordButton::dismiss() {
  if (model_) model_->dismiss();
}

}  // namespace klovi::gui::home
