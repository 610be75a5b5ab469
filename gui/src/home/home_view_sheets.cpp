// The sheets over the home window, one at a time, following the model's
// active sheet: the recordings history sheet, the transcription log, and
// for the sheets whose screens have not landed (the feature tour, the
// feedback form, the destination switch) a placeholder named for each.
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

#include "klovi/gui/history/recordings_history_sheet.h"
#include "klovi/gui/history/transcribe_log_sheet.h"
#include "klovi/gui/home/home_recordings.h"
#include "klovi/gui/home/home_view.h"
#include "klovi/gui/kit/placeholder_sheet.h"

namespace klovi::gui::home {
namespace {

using Sheet = app::ActiveSheet;

// What the history sheet stands on. A child of the sheet, added after the
// sheet's own, so it goes after everything of the sheet that reads it.
class HistorySheetStack : public QObject {
 public:
  explicit HistorySheetStack(history::RecordingsHistorySheet::Stack stack)
      : stack(std::move(stack)) {}
  const history::RecordingsHistorySheet::Stack stack;
};

QString text(const std::string& value) { return QString::fromStdString(value); }

// A sheet with nothing of its own to name: its name alone.
QDialog* namedOnly(const QString& name, QWidget* parent) {
  return new kit::PlaceholderSheet(name, {name}, parent);
}

}  // namespace

void HomeView::onActiveSheet() {
  const auto& wanted = model_.activeSheet();
  if (sheetShown_ && sheetShown_ != wanted) closeSheet();
  if (!wanted || sheet_ || !isVisible()) return;
  QDialog* sheet = makeSheet(*wanted);
  sheet_ = sheet;
  sheetShown_ = *wanted;
  // Closed by the user, the sheet clears the active sheet; closed because
  // another sheet took its place, it leaves the new one be.
  connect(sheet, &QDialog::finished, this, [this, shown = *wanted] {
    if (sheetShown_ == shown) closeSheet();
    if (model_.activeSheet() != shown) return;
    if (shown == Sheet::tour) {
      model_.closeTour();
    } else {
      model_.setActiveSheet(std::nullopt);
    }
  });
  sheet->open();
}

void HomeView::closeSheet() {
  QPointer<QDialog> sheet = sheet_;
  sheet_ = nullptr;
  sheetShown_.reset();
  historySheet_ = nullptr;
  // Its finished signal finds nothing on show and the model moved on.
  if (sheet && sheet->isVisible()) sheet->close();
}

QDialog* HomeView::makeSheet(const Sheet& sheet) {
  switch (sheet.kind()) {
    case Sheet::Kind::history: {
      const auto& stack = *model_.stack();
      auto* parts = new HistorySheetStack(
          history::RecordingsHistorySheet::Stack{stack.env, *stack.history, historyShared(model_)});
      historySheet_ = new history::RecordingsHistorySheet(
          &parts->stack, stack.recordingsActivity.get(), recordingsCallbacks().notesRetry,
          recordingsRowHost(model_, clock_), clock_, this);
      parts->setParent(historySheet_);
      historySheet_->setAttribute(Qt::WA_DeleteOnClose);
      return historySheet_;
    }
    case Sheet::Kind::log: {
      const auto& stack = model_.stack();
      QDialog* log = history::TranscribeLogSheetHost::make(
          stack ? std::optional(stack->env.stateDir) : std::nullopt, sheet.subject(),
          logSeams(model_, clock_), this);
      log->setAttribute(Qt::WA_DeleteOnClose);
      return log;
    }
    case Sheet::Kind::tour: {
      // Then the cards the tour captured when it opened, in their order.
      const QString name = QStringLiteral("Feature tour");
      QStringList lines = {name};
      for (const auto& step : model_.tourSteps()) lines.append(text(step.title));
      return new kit::PlaceholderSheet(name, lines, this);
    }
    case Sheet::Kind::feedback:
      return namedOnly(QStringLiteral("Feedback"), this);
    case Sheet::Kind::destinationSwitch:
      return namedOnly(QStringLiteral("Destination switch"), this);
  }
  return namedOnly(text(sheet.id()), this);
}

}  // namespace klovi::gui::home
