#include "klovi/gui/walkthrough/destination_step_view.h"

#include <QFileDialog>
#include <QLabel>
#include <QVBoxLayout>

#include "kit/wrapped_label.h"
#include "klovi/gui/destinations/destination_picker.h"
#include "klovi/gui/kit/brand.h"

namespace klovi::gui::walkthrough {
namespace {

QLabel* paragraph(const char* text, double scale, bool secondary, QWidget* parent) {
  // Its heights are kept: the step's layout asks again for every width.
  auto* label = new kit::WrappedLabel(QString::fromUtf8(text), parent);
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * scale);
  label->setFont(font);
  if (secondary) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, kit::Brand::secondary(palette));
    label->setPalette(palette);
  }
  return label;
}

}  // namespace

DestinationStepView::DestinationStepView(Parts parts, QWidget* parent)
    : QWidget(parent), parts_(parts) {
  setAccessibleName(QStringLiteral("Destination step"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  QLabel* title = paragraph(kTitle, 1.5, false, this);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  column->addWidget(title);
  column->addWidget(paragraph(kIntro, 1.0, false, this));
  column->addWidget(paragraph(kPrompt, 0.95, true, this));
  auto& model = parts_.model;
  auto* picker = new destinations::DestinationPicker(
      destinations::DestinationPicker::Parts{
          .step = parts_.step,
          .notesSetup = *model.notesSetup(),
          .notionSetup = model.notionSetup(),
          .setContinueEnabled =
              [&model](bool enabled) { model.setDestinationContinueEnabled(enabled); },
          .fs = model.services().fs,
          .clock = model.services().clock,
          .zone = model.zone(),
          .hints = parts_.hints,
          .uiClock = parts_.clock},
      this);
  column->addWidget(picker);
  column->addStretch(1);
  availability_ = paragraph(kAvailableWithoutNotion, 0.85, true, this);
  column->addWidget(availability_);
  column->addWidget(paragraph(kDownloadNote, 0.95, true, this));
}

void DestinationStepView::showEvent(QShowEvent* event) {
  // The Notion switch may have changed since the step was last shown.
  availability_->setText(QString::fromUtf8(parts_.step.notionEnabled() ? kAvailableWithNotion
                                                                       : kAvailableWithoutNotion));
  QWidget::showEvent(event);
}

}  // namespace klovi::gui::walkthrough
