// gui::ai::TemplateEditorSheet: the window-modal sheet in which the user
// writes a new note template or changes one of their own, 600 x 620 over
// the window that opens it. It edits a working copy of a TemplateDraft: the
// name, the ordered sections (heading, hint, "Required", what fills the
// section) and the style (tone, detail, preferred terms, banned phrases),
// and ends with the live preview pane, which summarizes the working copy
// against the sample transcript through the application's one
// TemplatePreviewModel without saving it.
//
// The sheet validates and stores nothing itself. "Save" (Return, where no
// field or focused button takes it) hands the working copy to the presenter's save action;
// an empty answer means stored, and the sheet closes; otherwise each
// problem shows under the field it names (a general one at the top, with a
// warning mark) until the next Save or preview run replaces the list, or a
// section is added, removed or moved, which drops the problems that name a
// section by its place. "Cancel", Escape (outside a field that has
// something to put back) and closing the window run the cancel action and
// close the sheet. Neither button is ever disabled.
//
// The preview model is told of the sheet's life: startWatching() when it is
// shown, invalidate() at every change of the working copy, teardown() when
// it closes, so no preview outlives its sheet.
//
// Every control carries an accessible name; each section's group is named
// "Section N" by its place. Tab follows the reading order.
//
// Threading: main thread.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "klovi/app/engine/engine_seams.h"
#include "klovi/app/templates/template_draft.h"
#include "klovi/templates/note_template.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace klovi::app {
class TemplatePreviewModel;
class TemplatesModel;
}  // namespace klovi::app

namespace klovi::gui::kit {
class InfoHintPresenter;
}

namespace klovi::gui::ai {

class ProblemLines;
class TemplatePreviewPane;
class TemplateSectionRow;

class TemplateEditorSheet : public QDialog {
 public:
  // One opening of the sheet: its heading and the draft it starts from.
  struct Session {
    QString title;
    klovi::app::TemplateDraft draft;
    // The user template being edited; none for a new one.
    std::optional<std::string> existingId;

    // "New template": no id, an empty name, one blank section, the
    // standard detail level.
    static Session newTemplate();
    // "Edit template": `source`'s id, name, based-on id, sections, style.
    static Session editing(const templates::NoteTemplate& source);
  };

  // Validates and stores a draft; answers its problems, empty when stored.
  using Save = std::function<klovi::app::TemplateFieldProblems(const klovi::app::TemplateDraft&)>;
  // The environment (setting key to value) a preview runs with.
  using PreviewEnv = std::function<klovi::app::EngineEnv()>;

  struct Parts {
    Save save;
    // Runs when the sheet closes without a stored template; may be empty.
    std::function<void()> cancel;
    klovi::app::TemplatePreviewModel& preview;
    PreviewEnv previewEnv;
    kit::InfoHintPresenter& hints;
  };

  static constexpr int kWidth = 600;
  static constexpr int kHeight = 620;

  // Everything `parts` refers to must outlive the sheet.
  TemplateEditorSheet(Session session, Parts parts, QWidget* parent = nullptr);
  ~TemplateEditorSheet() override;

  // Shows a sheet window-modal over `parent`'s window without waiting for
  // it; it deletes itself once closed and gives the focus back to what had
  // it. Requires: `parent` is not null.
  static TemplateEditorSheet* present(Session session, Parts parts, QWidget* parent);

  // The save action of the note templates list: `existingId` updated with
  // the draft, or (none) a new template created from it. A refusal for an
  // invalid draft answers its field problems as they are; any other one
  // problem of the field `general` with the refusal's sentence ("Klovi
  // couldn't save this template." when it has none). `model` must outlive
  // the action.
  static Save saveInto(klovi::app::TemplatesModel& model, std::optional<std::string> existingId);

  const klovi::app::TemplateDraft& draft() const { return draft_; }
  const klovi::app::TemplateFieldProblems& problems() const { return problems_; }

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  QWidget* buildName();
  QWidget* buildSections();
  QWidget* buildStyle();
  TemplateSectionRow* makeRow(int identity);

  // The position of row `identity`, or none.
  std::optional<int> indexOf(int identity) const;
  void edit(const std::function<void(klovi::app::TemplateDraft&)>& change);
  void editSection(int identity, const std::function<void(templates::TemplateSection&)>& change);
  void addSection();
  void removeSection(int identity);
  void move(int identity, int offset);
  void problemsWentStale();
  void setProblems(klovi::app::TemplateFieldProblems problems);
  void arrangeRows();
  void showProblems();
  void save();

  Parts parts_;
  klovi::app::TemplateDraft draft_;
  std::vector<int> sectionIds_;
  int nextIdentity_ = 0;
  klovi::app::TemplateFieldProblems problems_;
  bool watching_ = false;
  bool closed_ = false;

  QScrollArea* scroll_ = nullptr;
  ProblemLines* general_ = nullptr;
  QLineEdit* name_ = nullptr;
  ProblemLines* nameProblems_ = nullptr;
  QAbstractButton* addSection_ = nullptr;
  ProblemLines* sectionsProblems_ = nullptr;
  QVBoxLayout* rowsLayout_ = nullptr;
  std::map<int, TemplateSectionRow*> rows_;
  QLineEdit* tone_ = nullptr;
  ProblemLines* toneProblems_ = nullptr;
  std::vector<QPushButton*> detail_;
  QPlainTextEdit* terms_ = nullptr;
  ProblemLines* termsProblems_ = nullptr;
  QPlainTextEdit* banned_ = nullptr;
  ProblemLines* bannedProblems_ = nullptr;
  ProblemLines* promptProblems_ = nullptr;
  TemplatePreviewPane* pane_ = nullptr;
};

}  // namespace klovi::gui::ai
