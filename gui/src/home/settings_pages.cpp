#include "home/settings_pages.h"

#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

#include "klovi/app/templates/destination_overrides_model.h"
#include "klovi/gui/destinations/destination_overrides_section.h"

namespace klovi::gui::home {

namespace core = klovi::app;

namespace {

QLabel* pageTitle(const QString& text, QWidget* parent) {
  auto* title = new QLabel(text, parent);
  QFont font = title->font();
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() * 1.4);
  title->setFont(font);
  return title;
}

}  // namespace

SummarizationPage::SummarizationPage(app::AppModel& model, kit::UiClock& clock,
                                     kit::SettingsFocusChannel& channel, QWidget* parent)
    : QWidget(parent), hints_(clock) {
  setObjectName(QStringLiteral("summarization"));
  setAccessibleName(QStringLiteral("Summarization"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  column->addWidget(pageTitle(QStringLiteral("Summarization"), this));
  const auto& stack = *model.stack();
  if (stack.templates && stack.walkthrough) {
    model_ = std::make_unique<core::DestinationOverridesModel>(
        *stack.templates, stack.env, stack.walkthrough->destination->processEnv, model.services(),
        model.refusals());
    if (stack.outbox) model_->followOutbox(*stack.outbox);
    overrides_ =
        new destinations::DestinationOverridesSection({*model_, hints_, clock, &channel}, this);
    column->addWidget(overrides_);
  }
  column->addStretch(1);
}

SummarizationPage::~SummarizationPage() = default;

void SummarizationPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous() && model_) model_->reload();
}

}  // namespace klovi::gui::home
