/*
 * Shows one template preview and lets the user start or cancel it. The constructor makes all the
 * widgets up front, and from then on their texts and visibility follow the model. The model's two
 * signals, as well as a press that starts a run, lead to sync(), which reads the model afresh and
 * shows the part that fits its state. press() hands the current draft to the model and passes the
 * resulting problems back to the owner.
 */
#include "ai/template_preview_pane.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ai/editor_parts.h"
#include "klovi/app/templates/template_preview_model.h"
#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/info_hint.h"

namespace klovi::gui::ai {
namespace {

using app::TemplatePreviewModel;
using Kind = TemplatePreviewModel::State::Kind;

QString q(const std::string& text) { return QString::fromStdString(text); }

const QString kInfo = QStringLiteral(
    "Runs a real summary against a sample transcript using your current settings on the "
    "Providers tab. It never touches a note, and you don't have to save first.");

QLabel* secondaryCaption(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setFont(captionFont(label->font()));
  label->setPalette(kit::Brand::secondaryText(label->palette()));
  return label;
}

}  // namespace

// From here on use parts_, since the callbacks in `parts` have been moved out.
TemplatePreviewPane::TemplatePreviewPane(Parts parts, QWidget* parent)
    : QWidget(parent), parts_(std::move(parts)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  auto* header = new QHBoxLayout();
  header->setSpacing(5);
  auto* title = new QLabel(QStringLiteral("Preview"), this);
  QFont bold = title->font();
  bold.setWeight(QFont::DemiBold);
  title->setFont(bold);
  header->addWidget(title);
  header->addWidget(new kit::InfoHint(kInfo, parts_.hints, this));
  header->addStretch(1);
  button_ = new QPushButton(QStringLiteral("Preview"), this);
  // In a dialog Qt makes push buttons auto-default, so Enter in a field could start a preview
  // without this.
  button_->setAutoDefault(false);
  QFont small = button_->font();
  small.setPointSizeF(small.pointSizeF() * 0.9);
  button_->setFont(small);
  header->addWidget(button_);
  column->addLayout(header);

  availability_ = new CaptionLine(Glyph::Clock, this);
  column->addWidget(availability_);

  // The bar and the status text share one container, so sync() shows or hides both with one call.
  running_ = new QWidget(this);
  auto* runningRow = new QHBoxLayout(running_);
  runningRow->setContentsMargins(0, 0, 0, 0);
  runningRow->setSpacing(6);
  auto* busy = new QProgressBar(running_);
  // An empty range makes Qt draw a busy indicator instead of a percentage.
  busy->setRange(0, 0);
  busy->setTextVisible(false);
  busy->setFixedSize(36, 8);
  busy->setAccessibleName(QStringLiteral("Preview running"));
  runningRow->addWidget(busy, 0, Qt::AlignVCenter);
  status_ = secondaryCaption({}, running_);
  runningRow->addWidget(status_, 1);
  column->addWidget(running_);

  result_ = new QPlainTextEdit(this);
  result_->setObjectName(QStringLiteral("previewResult"));
  result_->setAccessibleName(QStringLiteral("Preview result"));
  result_->setReadOnly(true);
  // Has to follow setReadOnly(), which resets these flags; it keeps the text selectable with the
  // keyboard too.
  result_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  result_->setTabChangesFocus(true);
  result_->setFocusPolicy(Qt::StrongFocus);
  result_->setFixedHeight(220);
  result_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // The size comes from the box's own font, read before it is replaced, so the monospaced text
  // scales with the interface: 13 pt gives 11.96.
  mono.setPointSizeF(result_->font().pointSizeF() * 0.92);
  result_->setFont(mono);
  result_->document()->setDocumentMargin(6);
  QColor border = kit::Brand::secondary(result_->palette());
  border.setAlphaF(0.35);
  // The object name in the selector keeps the border off the scroll bars. HexArgb keeps the
  // transparency, which a plain name() would drop: alpha 0.35 becomes the leading 59.
  result_->setStyleSheet(QStringLiteral("QPlainTextEdit#previewResult { border: 1px solid %1; "
                                        "border-radius: 6px; }")
                             .arg(border.name(QColor::HexArgb)));
  column->addWidget(result_);

  failure_ = new CaptionLine(Glyph::Warning, this);
  failure_->setColour(kit::Brand::warningText(palette()));
  column->addWidget(failure_);

  cancelled_ = secondaryCaption(QStringLiteral("Preview cancelled."), this);
  cancelled_->setAccessibleName(cancelled_->text());
  column->addWidget(cancelled_);

  connect(button_, &QPushButton::clicked, this, &TemplatePreviewPane::press);
  connect(&parts_.preview, &TemplatePreviewModel::stateChanged, this, &TemplatePreviewPane::sync);
  connect(&parts_.preview, &TemplatePreviewModel::pipelinePhaseChanged, this,
          &TemplatePreviewPane::sync);
  // Without this first call the captions, the bar and the result box would show together until the
  // model's first signal.
  sync();
}

// The model, not the button's label, decides what a press means. Cancelling returns without
// touching the problems or calling sync(), so the redraw then depends on the model's signals.
void TemplatePreviewPane::press() {
  TemplatePreviewModel& preview = parts_.preview;
  if (preview.isRunning()) {
    preview.cancel();
    return;
  }
  // Only previewEnv may be left empty, with a default environment in its place; draft and problems
  // are called unchecked and must be set.
  preview.run(parts_.draft(), parts_.previewEnv ? parts_.previewEnv() : app::EngineEnv{});
  // The model has made its checks by now: its problems are the draft's
  // when they stopped the run, and none when it started or was refused.
  parts_.problems(preview.problems());
  sync();
}

// Can be called at any time and any number of times, as it works only from the model's present
// state.
void TemplatePreviewPane::sync() {
  const TemplatePreviewModel& preview = parts_.preview;
  const auto& state = preview.state();
  const bool running = preview.isRunning();
  const auto availability = preview.availability();

  QString label;
  if (running) {
    label = QStringLiteral("Cancel preview");
  } else {
    label = state.kind == Kind::idle ? QStringLiteral("Preview") : QStringLiteral("Preview again");
  }
  button_->setText(label);
  button_->setAccessibleName(label);
  // A running preview keeps the button enabled whatever the availability says, or it could not be
  // cancelled.
  button_->setEnabled(running || availability.isAvailable());

  const auto explanation = availability.explanation();
  availability_->setVisible(explanation && !running);
  if (explanation) availability_->setText(q(*explanation));

  running_->setVisible(state.kind == Kind::running);
  if (state.kind == Kind::running) {
    status_->setText(q(state.text));
    status_->setAccessibleName(status_->text());
  }
  result_->setVisible(state.kind == Kind::ready);
  // Setting the text again would drop the reader's selection and scroll position, so an unchanged
  // summary is left alone.
  if (state.kind == Kind::ready && result_->toPlainText() != q(state.text)) {
    result_->setPlainText(q(state.text));
  }
  failure_->setVisible(state.kind == Kind::failed);
  if (state.kind == Kind::failed) failure_->setText(q(state.text));
  cancelled_->setVisible(state.kind == Kind::cancelled);
}

}  // namespace klovi::gui::ai
