// history::ResummarizeSheet: summarize one recording again, with another
// note template and extra instructions for the language model. A
// window-modal dialog 380 wide over the main window: the note's name, the
// instructions ("Add instructions", growing from 3 to 6 lines), the
// "Template" menu ("Default", then the "Built-in" templates, then "Yours"
// when the user has any), and "Cancel" and "Re-summarize".
//
// It only collects the choices: "Re-summarize" (Return) hands the
// instructions as typed and the chosen template (none for "Default") to
// the history model and closes at once; the re-summary runs in the model,
// its progress and outcome shown on the recording's row. While an action
// of that recording runs (an earlier re-summary among them) the
// instructions, the menu and "Re-summarize" are disabled, and enabled
// again when it ends; "Cancel" never is. "Cancel" and Escape close the
// sheet and change nothing.
//
// In the instructions field Escape puts back the text it held when the
// keyboard came to it and stays in the sheet; an Escape with nothing to put
// back closes the sheet. Return ends the editing (a second Return
// re-summarizes); Shift+Return starts a new line.
//
// Threading: main thread.
#pragma once

#include <QDialog>
#include <optional>
#include <string>

#include "klovi/app/history/history_entry.h"
#include "klovi/app/history/recordings_history_model.h"

class QComboBox;
class QPlainTextEdit;
class QPushButton;

namespace klovi::app {
class TemplatesModel;
}

namespace klovi::gui::history {

class ResummarizeSheet : public QDialog {
 public:
  static constexpr int kWidth = 380;

  // `templates` (null: "Default" alone) and `model` must outlive the sheet.
  ResummarizeSheet(klovi::app::HistoryEntry entry, std::optional<std::string> vault,
                   klovi::app::RecordingsHistoryModel& model,
                   const klovi::app::TemplatesModel* templates, QWidget* parent = nullptr);

  QPlainTextEdit* instructions() const { return instructions_; }
  QComboBox* templateMenu() const { return templates_; }
  QPushButton* resummarizeButton() const { return resummarize_; }
  QPushButton* cancelButton() const { return cancel_; }
  // An action of the recording runs now.
  bool busy() const;
  // The template id the menu stands on; none for "Default".
  std::optional<std::string> chosenTemplate() const;

 private:
  void fillTemplates(const klovi::app::TemplatesModel* templates);
  void follow();
  void confirm();

  klovi::app::HistoryEntry entry_;
  std::optional<std::string> vault_;
  klovi::app::RecordingsHistoryModel& model_;
  QPlainTextEdit* instructions_ = nullptr;
  QComboBox* templates_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* resummarize_ = nullptr;
};

}  // namespace klovi::gui::history
