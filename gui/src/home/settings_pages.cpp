/*
 * Builds the General page and ties its two parts, the destination section and the Apple Notes
 * access row, to the application model. Without a notes setup neither is made, and section_ and
 * access_ stay null. Model signals refresh the section or run redrawAccess, while a save goes the
 * other way, through the host callbacks set up in the constructor.
 */
#include "home/settings_pages.h"

#include <QLabel>
#include <QVBoxLayout>

#include "klovi/app/assembly/walkthrough.h"
#include "klovi/gui/destinations/automation_status_row.h"
#include "klovi/gui/destinations/destination_section.h"
#include "klovi/gui/kit/settings_layout.h"

namespace klovi::gui::home {

namespace core = klovi::app;
using Sheet = app::ActiveSheet;

namespace {

// The title is 1.4 times the label's font size, so 10 points become 14.
QLabel* pageTitle(const QString& text, QWidget* parent) {
  auto* title = new QLabel(text, parent);
  QFont font = title->font();
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() * 1.4);
  title->setFont(font);
  return title;
}

}  // namespace

GeneralPage::GeneralPage(app::AppModel& model, kit::UiClock& clock,
                         kit::SettingsFocusChannel& channel, std::function<void()> showRecordings,
                         QWidget* parent)
    : QWidget(parent), model_(model), hints_(clock), sheet_(model.activeSheet()) {
  setObjectName(QStringLiteral("general"));
  setAccessibleName(QStringLiteral("General"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  column->addWidget(pageTitle(QStringLiteral("General"), this));

  const auto& stack = *model_.stack();
  core::DestinationStep& walkthrough = *stack.walkthrough->destination;
  if (model_.notesSetup()) {
    destinations::DestinationSection::Host host;
    host.openSwitchSheet = [this] { model_.setActiveSheet(Sheet::destinationSwitch); };
    host.switchSheetShown = [this] { return model_.activeSheet() == Sheet::destinationSwitch; };
    host.afterSave = [this](std::function<void()> done) {
      const auto rest = [this, done = std::move(done)] {
        // The stack is fetched again when this runs, not captured. If it or the count is gone, the
        // refresh is skipped and done() is still called.
        if (const auto& s = model_.stack(); s && s->outboxCount) s->outboxCount->refreshSoon();
        model_.setSetupProbeRefreshRequested(true);
        done();
      };
      // The record strip names the new destination before the rest runs.
      if (const auto& s = model_.stack(); s && s->recordBar) {
        s->recordBar->refreshDestination(rest);
      } else {
        // Without a record bar nothing else would run `rest`, and the save would never reach
        // done().
        rest();
      }
    };
    host.showRecordings = std::move(showRecordings);
    // `host` is moved in here, so its callbacks must all be set above.
    section_ = new destinations::DestinationSection(
        destinations::DestinationSection::Parts{
            *stack.destinations, walkthrough, *model_.notesSetup(), model_.notionSetup(),
            walkthrough.setup.notesFolderCheck, model_.services(), model_.refusals(),
            &model_.defaults(), model_.zone(), hints_, clock, std::move(host), &channel,
            model_.credentialKeeping()},
        this);
    column->addWidget(section_);

    access_ = new destinations::AutomationStatusRow({*model_.notesSetup(), clock}, this);
    auto* anchored = new kit::SettingAnchor(QStringLiteral("general.apple-notes-access"), access_,
                                            channel, clock);
    column->addWidget(anchored);
    connect(stack.destinations.get(), &core::DestinationsModel::profilesChanged, this,
            &GeneralPage::redrawAccess);
    connect(&model_, &app::AppModel::awaitingNotesAccessChanged, this, &GeneralPage::redrawAccess);
    // The signals tell only of later changes, so the first state is set by hand.
    redrawAccess();

    // The sheet may have saved a new destination: the section drops its
    // staging and reads the saved one again once it closes.
    connect(&model_, &app::AppModel::activeSheetChanged, this, [this] {
      // The signal does not say which sheet was open before, so sheet_ remembers it. Only a change
      // from destinationSwitch to no sheet counts as closing; going straight to another sheet does
      // not. Because sheet_ starts with the model's current sheet, a page built while the switch
      // sheet is open notices its closing too.
      const auto was = sheet_;
      sheet_ = model_.activeSheet();
      if (was == Sheet::destinationSwitch && !sheet_) section_->switchSheetClosed();
    });
    connect(&model_, &app::AppModel::awaitingDeliveryObserved, section_,
            &destinations::DestinationSection::refresh);
    connect(&model_, &app::AppModel::setupRefreshGenerationChanged, section_,
            &destinations::DestinationSection::refresh);
  }
  column->addStretch(1);
}

GeneralPage::~GeneralPage() = default;

void GeneralPage::setOutcome(std::optional<core::StepOutcome> outcome) {
  // Without a section the outcome is dropped, not kept for later.
  if (section_) section_->setOutcome(std::move(outcome));
}

void GeneralPage::redrawAccess() {
  if (!access_) return;
  // One reason is enough: a delivery waiting for access shows the row even when no profile uses
  // the apple_notes connector.
  bool notes = model_.awaitingNotesAccess();
  for (const auto& profile : model_.stack()->destinations->profiles()) {
    if (profile.summary.connectorId == "apple_notes") notes = true;
  }
  // Visibility is set on the row's parent widget, not on the row itself.
  access_->parentWidget()->setVisible(notes);
}

}  // namespace klovi::gui::home
