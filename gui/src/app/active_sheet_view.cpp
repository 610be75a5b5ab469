/*
 * Turns the value that names the active sheet into a dialog. makeActiveSheetView passes it to
 * sheetView, which picks a builder by the sheet's kind, and then reduces motion within the
 * finished dialog where that is asked for. The history, log and destination builders look in the
 * model for the service stack and still return a dialog when there is none. The destination
 * sheet's callbacks hold the model by reference, so the model must outlive that dialog.
 */
#include "klovi/gui/app/active_sheet_view.h"

#include <QLabel>
#include <QObject>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QVBoxLayout>

#include "klovi/gui/app/recordings_parts.h"
#include "klovi/gui/app/screen_parts.h"
#include "klovi/gui/destinations/destination_switch_sheet.h"
#include "klovi/gui/general/feature_tour_view.h"
#include "klovi/gui/general/feedback_view.h"
#include "klovi/gui/history/recordings_history_sheet.h"
#include "klovi/gui/history/transcribe_log_sheet.h"
#include "klovi/gui/kit/placeholder_sheet.h"
#include "klovi/gui/kit/reduced_motion.h"
#include "klovi/stack/walkthrough.h"

namespace klovi::gui::app {
namespace {

using Sheet = general::ActiveSheet;

// What the history sheet stands on. A child of the sheet, added after the
// sheet's own, so it goes after everything of the sheet that reads it.
class HistorySheetStack : public QObject {
 public:
  explicit HistorySheetStack(history::RecordingsHistorySheet::Stack stack)
      : stack(std::move(stack)) {}
  // The sheet is given the address of this member, so it must stay in place for as long as the
  // sheet reads it.
  const history::RecordingsHistorySheet::Stack stack;
};

QString text(const std::string& value) { return QString::fromStdString(value); }

// A sheet with nothing of its own to name: its name alone.
QDialog* namedOnly(const QString& name, QWidget* parent) {
  return new kit::PlaceholderSheet(name, {name}, parent);
}

QDialog* historySheet(AppModel& model, kit::UiClock& clock,
                      klovi::app::RecordingsHistoryModel::NotesRetry notesRetry, QWidget* parent) {
  history::RecordingsHistorySheet* sheet = nullptr;
  if (const auto& stack = model.stack()) {
    // Made without a parent, because the sheet's constructor needs the address before there is a
    // sheet to own it. setParent hands it over afterwards: children are deleted in the order they
    // were added, once the sheet's own members are gone.
    auto* parts = new HistorySheetStack(
        history::RecordingsHistorySheet::Stack{stack->env, *stack->history, historyShared(model)});
    sheet = new history::RecordingsHistorySheet(&parts->stack, stack->recordingsActivity.get(),
                                                std::move(notesRetry),
                                                recordingsRowHost(model, clock), clock, parent);
    parts->setParent(sheet);
  } else {
    // Without a stack the sheet gets null for both the stack and the activity, but still its row
    // host and clock.
    sheet = new history::RecordingsHistorySheet(nullptr, nullptr, std::move(notesRetry),
                                                recordingsRowHost(model, clock), clock, parent);
  }
  // Closing deletes the dialog, so a plain pointer to it must not be used after that.
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  return sheet;
}

// The "Change destination" sheet over the application's services; without
// them, the sentence that says so and Close.
QDialog* destinationSwitchSheet(AppModel& model, kit::UiClock& clock, QWidget* parent) {
  const auto& stack = model.stack();
  // The code after this block dereferences these without asking again, so one missing part is
  // enough for the plain notice.
  if (!stack || !stack->destinations || !stack->walkthrough || !model.notesSetup()) {
    auto* sheet = new QDialog(parent);
    sheet->setAccessibleName(QStringLiteral("Change destination"));
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    auto* line = new QLabel(QStringLiteral("Klovi couldn't resolve its environment."), sheet);
    line->setForegroundRole(QPalette::PlaceholderText);
    line->setAccessibleName(line->text());
    column->addWidget(line, 0, Qt::AlignHCenter);
    auto* close = new QPushButton(QStringLiteral("Close"), sheet);
    close->setAccessibleName(close->text());
    column->addWidget(close, 0, Qt::AlignHCenter);
    // The button clears the model's active sheet and does not itself call close on the dialog.
    QObject::connect(close, &QPushButton::clicked, sheet,
                     [&model] { model.setActiveSheet(std::nullopt); });
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    return sheet;
  }
  // A reference into the stack, which the staged callback keeps: the step must live as long as the
  // sheet can call it.
  klovi::app::DestinationStep& walkthrough = *stack->walkthrough->destination;
  destinations::DestinationSwitchSheet::Host host;
  host.staged = [&model, &walkthrough] {
    model.setDestinationContinueEnabled(walkthrough.continueEnabled());
  };
  host.afterSave = [&model](std::function<void()> done) {
    // The stack is asked for again when the save is done, since the one seen while the sheet was
    // built may have been replaced by then.
    const auto& now = model.stack();
    // What follows the destination's refresh: the outbox count and the setup probe are asked to
    // renew themselves, and done is called last.
    const auto rest = [&model, done = std::move(done)] {
      if (const auto& s = model.stack(); s && s->outboxCount) s->outboxCount->refreshSoon();
      model.setSetupProbeRefreshRequested(true);
      done();
    };
    if (now && now->recordBar) {
      now->recordBar->refreshDestination(rest);
    } else {
      // With no record bar there is no refresh to wait for, so the rest runs at once and done is
      // still called.
      rest();
    }
  };
  auto* sheet = new destinations::DestinationSwitchSheet(
      destinations::DestinationSwitchSheet::Parts{
          *stack->destinations, walkthrough, *model.notesSetup(),
          walkthrough.setup.notesFolderCheck, model.services(), model.refusals(), clock,
          std::move(host)},
      parent);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  return sheet;
}

}  // namespace

namespace {

// Only the history case uses notesRetry; for the other kinds it is dropped.
QDialog* sheetView(AppModel& model, kit::UiClock& clock, const Sheet& sheet,
                   klovi::app::RecordingsHistoryModel::NotesRetry notesRetry, bool reduceMotion,
                   QWidget* parent) {
  switch (sheet.kind()) {
    case Sheet::Kind::history: {
      QDialog* history = historySheet(model, clock, std::move(notesRetry), parent);
      // The cast holds because both branches of historySheet make a RecordingsHistorySheet; a
      // branch that returned another dialog would break it.
      static_cast<history::RecordingsHistorySheet*>(history)->setReduceMotion(reduceMotion);
      return history;
    }
    case Sheet::Kind::log: {
      const auto& stack = model.stack();
      QDialog* log = history::TranscribeLogSheetHost::make(
          stack ? std::optional(stack->env.stateDir) : std::nullopt, sheet.subject(),
          logSeams(model, clock), parent);
      log->setAttribute(Qt::WA_DeleteOnClose);
      return log;
    }
    case Sheet::Kind::tour:
      return new general::FeatureTourView(tourParts(model), clock, reduceMotion, parent);
    case Sheet::Kind::feedback:
      return new general::FeedbackView(feedbackParts(model), clock, parent);
    case Sheet::Kind::destinationSwitch:
      return destinationSwitchSheet(model, clock, parent);
  }
  // Each case above returns, so only a kind without a case gets here.
  return namedOnly(text(sheet.id()), parent);
}

}  // namespace

QDialog* makeActiveSheetView(AppModel& model, kit::UiClock& clock, const Sheet& sheet,
                             klovi::app::RecordingsHistoryModel::NotesRetry notesRetry,
                             bool reduceMotion, QWidget* parent) {
  QDialog* view = sheetView(model, clock, sheet, std::move(notesRetry), reduceMotion, parent);
  // Runs once the dialog is built, whatever its kind; the history and tour sheets have also been
  // given the setting directly.
  if (reduceMotion) kit::reduceMotionWithin(*view);
  return view;
}

}  // namespace klovi::gui::app
