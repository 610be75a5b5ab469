// TemplatePreviewPane: the template editor's last section. It shows the
// application's TemplatePreviewModel and starts and cancels its runs; it
// keeps no state of its own.
//
// Top to bottom: "Preview" with its info hint and one small button
// ("Preview" while idle, "Preview again" after a run, enabled only while a
// preview may start; "Cancel preview" while one runs); the reason previews
// cannot start now, after a clock (hidden while a run is in progress);
// then the state: a busy bar and the status text while running, the
// summary in a selectable monospaced box 220 high once ready ("Preview
// result"), the failure after a warning mark in the warning colour, or
// "Preview cancelled.".
//
// Threading: main thread.
#pragma once

#include <QWidget>
#include <functional>

#include "klovi/app/engine/engine_seams.h"
#include "klovi/app/templates/template_draft.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace klovi::app {
class TemplatePreviewModel;
}

namespace klovi::gui::kit {
class InfoHintPresenter;
}

namespace klovi::gui::ai {

class CaptionLine;

class TemplatePreviewPane : public QWidget {
 public:
  struct Parts {
    app::TemplatePreviewModel& preview;
    // The working copy at the moment of the press.
    std::function<const app::TemplateDraft&()> draft;
    std::function<app::EngineEnv()> previewEnv;
    // Takes the model's problems once a press has been handled.
    std::function<void(app::TemplateFieldProblems)> problems;
    kit::InfoHintPresenter& hints;
  };

  // Everything in `parts` must outlive the pane.
  explicit TemplatePreviewPane(Parts parts, QWidget* parent = nullptr);

  QPushButton* button() const { return button_; }

 private:
  void press();
  void sync();

  Parts parts_;
  QPushButton* button_ = nullptr;
  CaptionLine* availability_ = nullptr;
  QWidget* running_ = nullptr;
  QLabel* status_ = nullptr;
  QPlainTextEdit* result_ = nullptr;
  CaptionLine* failure_ = nullptr;
  QLabel* cancelled_ = nullptr;
};

}  // namespace klovi::gui::ai
