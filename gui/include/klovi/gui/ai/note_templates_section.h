// gui::ai::NoteTemplatesSection: the "Note templates" block of the
// Summarization tab (anchor summaries.templates). Top to bottom: a warning
// row for the template store's load problem and one for the refusal of the
// last action here; the "Default" row (a menu of the built-in templates
// and, when there are any, the user's); the "Built-in" and "Yours" lists,
// a row per template with its name (and a "default" chip), its first three
// section headings and its controls; "New template" (off at the 24-template
// limit, with the limit's caption); and the "Template per destination"
// block.
//
// Every template but the standard one has a start-shortcut recorder and
// "Duplicate"; user templates also have "Edit" and a delete that takes two
// steps: the trash button arms it ("Delete?"), which disarms 3 s after the
// latest arming (on the kit's clock), on Escape (held from every other
// control while armed), on a click on the block's background, when the
// block leaves the screen, and on New, Edit and Duplicate.
//
// The block keeps no template data: every change goes through the
// TemplatesModel, whose published values it redraws from. Template editing
// is the editor sheet's, which the host opens through `openEditor` with an
// EditorOpening; without one, "New template" and "Edit" do nothing. When
// the block comes on screen, it has the templates model read its files
// again and rewrite the roster, and the overrides model reload.
//
// Threading: main thread.
#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "klovi/app/templates/destination_overrides_model.h"
#include "klovi/app/templates/template_draft.h"
#include "klovi/app/templates/template_preview_model.h"
#include "klovi/app/templates/templates_model.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/setting_anchor.h"
#include "klovi/gui/kit/shortcut_recorder_field.h"
#include "klovi/gui/kit/ui_clock.h"
#include "klovi/platform/hotkey_suspension.h"

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace klovi::gui::kit {
class StatusChip;
}  // namespace klovi::gui::kit

namespace klovi::gui::destinations {
class DestinationOverridesSection;
}  // namespace klovi::gui::destinations

namespace klovi::gui::ai {

class TemplateRow;

class NoteTemplatesSection : public QWidget {
  Q_OBJECT

 public:
  using PreviewEnv = std::function<std::map<std::string, std::string>()>;

  // One opening of the editor sheet.
  struct EditingSession {
    // Fresh for every opening: the sheet's identity.
    QString id;
    // What the sheet starts from: a blank draft (one blank section, the
    // standard detail) or the edited template's.
    klovi::app::TemplateDraft draft;
    // The user template being edited; none for a new one.
    std::optional<std::string> existingId;
    // "New template" or "Edit template".
    QString title;
  };

  // What the host needs to show the editor sheet for a session.
  struct EditorOpening {
    EditingSession session;
    // Stores the sheet's draft (over the session's template, or as a new
    // one) and answers its problems: empty means stored, the session ended
    // and the sheet is to close; otherwise the sheet stays open and shows
    // them by field (a refusal that is no validation result comes as one
    // `general` problem). A session that has ended answers empty and
    // stores nothing.
    std::function<klovi::app::TemplateFieldProblems(const klovi::app::TemplateDraft&)> save;
    // Ends the session without storing; for Cancel and any other way the
    // sheet is dismissed.
    std::function<void()> cancel;
    // The application's preview model (may be null) and the environment
    // previews run with, for the sheet's preview pane.
    klovi::app::TemplatePreviewModel* preview = nullptr;
    PreviewEnv previewEnv = nullptr;
  };
  using OpenEditor = std::function<void(EditorOpening)>;

  struct Parts {
    klovi::app::TemplatesModel& model;
    klovi::app::DestinationOverridesModel& overrides;
    platform::HotkeySuspension& suspension;
    kit::ShortcutArming& arming;
    kit::UiClock& clock;
    kit::InfoHintPresenter& hints;
    kit::SettingsFocusChannel& focus;
    // Invalidated when a session opens; handed to the sheet. May be null.
    klovi::app::TemplatePreviewModel* preview = nullptr;
    PreviewEnv previewEnv = nullptr;
    OpenEditor openEditor = nullptr;
  };

  static constexpr int kLabelWidth = 216;
  static constexpr int kRecorderWidth = 150;
  static constexpr double kDisarmSeconds = 3.0;

  // The subtitle of a template's row: for the standard one a sentence of
  // its own; else its first three headings joined by " · ", with
  // " · +N more" for the rest; empty without sections.
  static QString subtitle(const templates::NoteTemplate& noteTemplate);

  // Everything in `parts` must outlive the block.
  explicit NoteTemplatesSection(Parts parts, QWidget* parent = nullptr);
  ~NoteTemplatesSection() override;

  // The open session, none while no sheet is shown.
  const std::optional<EditingSession>& editing() const { return editing_; }
  const std::optional<std::string>& actionError() const { return actionError_; }
  // The user template whose delete waits for confirmation.
  const std::optional<std::string>& armedDelete() const { return armedDelete_; }
  destinations::DestinationOverridesSection* overridesBlock() const { return overridesBlock_; }

  // The operations behind the controls.
  void selectDefault(const std::string& id);
  void startNew();
  void startEdit(const std::string& id);
  void duplicate(const std::string& id);
  void armDelete(const std::string& id);
  void disarmDelete();
  void remove(const std::string& id);

  bool eventFilter(QObject* watched, QEvent* event) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  klovi::app::TemplateFieldProblems save(const QString& session,
                                         const klovi::app::TemplateDraft& draft);
  void open(EditingSession session);
  void setActionError(std::optional<std::string> text);
  void redraw();
  void redrawProblems();
  void redrawDefault();
  void redrawHotkeys();
  void redrawArming();
  TemplateRow* makeRow(const templates::NoteTemplate& noteTemplate, bool builtin);
  bool commitHotkey(const std::string& id, std::optional<kit::Hotkey> hotkey);

  Parts parts_;
  std::optional<EditingSession> editing_;
  std::optional<std::string> actionError_;
  std::optional<std::string> armedDelete_;
  kit::UiTimer armedDeleteTimer_;
  bool escapeMonitor_ = false;
  std::uint64_t sessions_ = 0;

  QWidget* loadProblemRow_ = nullptr;
  kit::StatusChip* loadProblemChip_ = nullptr;
  QWidget* actionErrorRow_ = nullptr;
  kit::StatusChip* actionErrorChip_ = nullptr;
  QComboBox* defaultPicker_ = nullptr;
  QVBoxLayout* builtinList_ = nullptr;
  QVBoxLayout* userList_ = nullptr;
  QWidget* noTemplates_ = nullptr;
  QPushButton* newTemplate_ = nullptr;
  QLabel* limitCaption_ = nullptr;
  destinations::DestinationOverridesSection* overridesBlock_ = nullptr;
  std::vector<TemplateRow*> builtinRows_;
  std::map<std::string, TemplateRow*> userRows_;
  // The user's templates (name, id) the default menu was last filled with.
  std::vector<std::pair<QString, QString>> pickerEntries_;
  QIcon trashIcon_;
  int confirmWidth_ = 0;
};

}  // namespace klovi::gui::ai
