/*
 * Builds the walkthrough page where the user picks where notes go. The constructor stacks a title,
 * an introduction and a destination picker, and hands the picker what it needs from the shared
 * models, so this view keeps no choice of its own. The picker reports back through a callback that
 * switches the driver's Continue state. Each showing rewrites the availability line from the step.
 */
#include "klovi/gui/walkthrough/destination_step_view.h"

#include <QFileDialog>
#include <QLabel>
#include <QVBoxLayout>

#include "klovi/gui/destinations/destination_picker.h"
#include "klovi/gui/kit/brand.h"
#include "walkthrough/step_text.h"

namespace klovi::gui::walkthrough {

using internal::paragraph;

DestinationStepView::DestinationStepView(Parts parts, QWidget* parent)
    : QWidget(parent), parts_(parts) {
  setAccessibleName(QStringLiteral("Destination step"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  QLabel* title = paragraph(QString::fromUtf8(kTitle), 1.5, false, this);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  column->addWidget(title);
  column->addWidget(paragraph(QString::fromUtf8(kIntro), 1.0, false, this));
  column->addWidget(paragraph(QString::fromUtf8(kPrompt), 0.95, true, this));
  const WalkthroughModels& models = parts_.models;
  // notesSetup is dereferenced here, so it must be set before this view is built. The callback
  // binds to the driver itself, not to the local alias, and so needs the driver to outlive the
  // picker.
  auto* picker = new destinations::DestinationPicker(
      destinations::DestinationPicker::Parts{
          .step = parts_.step,
          .notesSetup = *models.notesSetup,
          .notionSetup = models.notionSetup(),
          .setContinueEnabled = [&flow = models.walkthrough](
                                    bool enabled) { flow.setDestinationContinueEnabled(enabled); },
          .fs = models.services.fs,
          .clock = models.services.clock,
          .zone = models.zone,
          .hints = parts_.hints,
          .uiClock = parts_.clock},
      this);
  column->addWidget(picker);
  column->addStretch(1);
  // A starting text; showEvent() replaces it from the step.
  availability_ = paragraph(QString::fromUtf8(kAvailableWithoutNotion), 0.85, true, this);
  column->addWidget(availability_);
  column->addWidget(paragraph(QString::fromUtf8(kDownloadNote), 0.95, true, this));
}

void DestinationStepView::showEvent(QShowEvent* event) {
  // The Notion switch may have changed since the step was last shown.
  availability_->setText(QString::fromUtf8(parts_.step.notionEnabled() ? kAvailableWithNotion
                                                                       : kAvailableWithoutNotion));
  QWidget::showEvent(event);
}

}  // namespace klovi::gui::walkthrough
