/*
 * Asks for instructions and a template for one history entry and hands them to the history model,
 * which does the re-summarizing. The constructor builds the widgets, fills the template list and
 * calls follow(), which runs again on each stateChanged of the model and disables the inputs while
 * work on the entry is running. confirm() reads both inputs, starts the work and closes the sheet;
 * Cancel closes it without calling the model. The model is held by reference, so it has to outlive
 * the sheet.
 */
#include "klovi/gui/history/resummarize_sheet.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>

#include "kit/elided_label.h"
#include "klovi/app/templates/template_choices.h"
#include "klovi/gui/kit/primary_button.h"
#include "klovi/library/recording_row.h"

namespace klovi::gui::history {
namespace {

using klovi::app::TemplateChoices;

// The length is passed on because a string_view need not end in a null character.
QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The instructions: 3 to 6 lines high as the text grows, the kit's field
// behaviour (Escape puts back what the field held when the keyboard came,
// and goes on to the sheet when there is nothing to put back; Return ends
// the editing), Tab moving on, Shift+Return a new line.
class InstructionsField final : public QPlainTextEdit {
 public:
  explicit InstructionsField(QWidget* parent) : QPlainTextEdit(parent) {
    setPlaceholderText(QStringLiteral("Add instructions"));
    setAccessibleName(QStringLiteral("Instructions"));
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    connect(this, &QPlainTextEdit::textChanged, this, &InstructionsField::fit);
    // A field that starts empty sends no textChanged, so the first height is set by hand.
    fit();
  }

 protected:
  void focusInEvent(QFocusEvent* event) override {
    // Taken anew at each arrival of the keyboard, so Escape undoes only the edits made since then.
    snapshot_ = toPlainText();
    QPlainTextEdit::focusInEvent(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Tests for Shift alone, so Ctrl+Return ends the editing too. Accepting the event keeps it
    // from the dialog, whose default button would otherwise be pressed.
    if (enter && !(event->modifiers() & Qt::ShiftModifier)) {
      clearFocus();
      event->accept();
      return;
    }
    if (enter) {
      // The newline starts a new text block, which fit() then counts as a further line.
      insertPlainText(QStringLiteral("\n"));
      event->accept();
      return;
    }
    if (event->key() == Qt::Key_Escape) {
      // Compared before the text is put back, since afterwards the two are equal. With "Short"
      // held at focus and "Short list" typed, the first Escape restores "Short" and leaves the
      // sheet open.
      const bool restore = toPlainText() != snapshot_;
      if (restore) setPlainText(snapshot_);
      clearFocus();
      if (restore) {
        event->accept();
        return;
      }
      // Nothing to put back: the sheet's Cancel gets it.
      event->ignore();
      return;
    }
    QPlainTextEdit::keyPressEvent(event);
  }
  void resizeEvent(QResizeEvent* event) override {
    QPlainTextEdit::resizeEvent(event);
    fit();
  }

 private:
  // Sets the height from the lines as wrapped, not from the line breaks: one long paragraph that
  // wraps into 5 rows counts as 5. Two rows still give the height of 3, and nine give that of 6,
  // with the rest reached by scrolling.
  void fit() {
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
      // A block that has not been laid out yet reports no lines; it counts as one.
      lines += std::max(1, block.layout() != nullptr ? block.layout()->lineCount() : 1);
    }
    lines = std::clamp(lines, 3, 6);
    const QMargins frame = contentsMargins();
    // With 4 lines, a line spacing of 16, a document margin of 4 and no contents margins, this
    // gives 64 + 8 + 0 + 2 = 74.
    const int height = lines * fontMetrics().lineSpacing() +
                       static_cast<int>(2 * document()->documentMargin()) + frame.top() +
                       frame.bottom() + 2;
    // A new height brings a resizeEvent, which calls fit() again; the comparison ends that round.
    if (height != this->height()) setFixedHeight(height);
  }

  QString snapshot_;
};

}  // namespace

// entry and vault are moved into the members, so the body must read entry_ and vault_. templates
// may be null and is used only while the sheet is being built.
ResummarizeSheet::ResummarizeSheet(klovi::app::HistoryEntry entry, std::optional<std::string> vault,
                                   klovi::app::RecordingsHistoryModel& model,
                                   const klovi::app::TemplatesModel* templates, QWidget* parent)
    : QDialog(parent), entry_(std::move(entry)), vault_(std::move(vault)), model_(model) {
  setWindowTitle(QStringLiteral("Re-summarize"));
  setAccessibleName(QStringLiteral("Re-summarize"));
  setWindowModality(Qt::WindowModal);
  setFixedWidth(kWidth);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(14);
  // Ties the dialog to its layout's size hint, so that it grows and shrinks with the instructions
  // field.
  column->setSizeConstraint(QLayout::SetFixedSize);

  std::optional<std::string> noteTitle;
  // An entry without a delivery leaves noteTitle empty, and the display name is then asked for
  // with the target alone.
  if (const auto found = model_.deliveries().find(entry_.id());
      found != model_.deliveries().end()) {
    noteTitle = found->second.noteTitle;
  }
  auto* title = new kit::ElidedLabel(
      q(library::RecordingRow::noteDisplayName(entry_.target(), noteTitle)), Qt::ElideMiddle, this);
  title->setObjectName(QStringLiteral("resummarizeTitle"));
  QFont font = title->font();
  font.setWeight(QFont::DemiBold);
  title->setFont(font);
  // The column's margins take 20 on each side, hence 40 less than the sheet's width.
  title->setFixedWidth(kWidth - 40);
  column->addWidget(title);

  instructions_ = new InstructionsField(this);
  instructions_->setFixedWidth(kWidth - 40);
  column->addWidget(instructions_);

  auto* templateRow = new QHBoxLayout();
  templateRow->setSpacing(8);
  auto* label = new QLabel(QStringLiteral("Template"), this);
  templates_ = new QComboBox(this);
  templates_->setAccessibleName(QStringLiteral("Template"));
  label->setBuddy(templates_);
  templateRow->addWidget(label);
  templateRow->addWidget(templates_, 1);
  column->addLayout(templateRow);
  fillTemplates(templates);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  buttons->addStretch(1);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setAccessibleName(QStringLiteral("Cancel"));
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(cancel_);
  resummarize_ = new kit::PrimaryButton(QStringLiteral("Re-summarize"), this);
  resummarize_->setAccessibleName(QStringLiteral("Re-summarize"));
  resummarize_->setDefault(true);
  connect(resummarize_, &QPushButton::clicked, this, &ResummarizeSheet::confirm);
  buttons->addWidget(resummarize_);
  column->addLayout(buttons);

  QWidget::setTabOrder(instructions_, templates_);
  QWidget::setTabOrder(templates_, cancel_);
  QWidget::setTabOrder(cancel_, resummarize_);
  connect(&model_, &klovi::app::RecordingsHistoryModel::stateChanged, this,
          &ResummarizeSheet::follow);
  // The signal reports later changes only, so work already running is picked up here. It comes
  // before the focus request because a disabled field cannot take the keyboard.
  follow();
  instructions_->setFocus(Qt::OtherFocusReason);
}

// Each choice keeps its id as the item's user data, which is what chosenTemplate() reads back;
// headings carry no data. Without a templates model the inherit choice is the single item.
void ResummarizeSheet::fillTemplates(const klovi::app::TemplatesModel* templates) {
  // Gives null if the combo box has another kind of model; headings then stay as plain items.
  auto* items = qobject_cast<QStandardItemModel*>(templates_->model());
  const auto addChoice = [&](const TemplateChoices::Choice& choice) {
    templates_->addItem(q(choice.label), q(choice.id));
  };
  if (templates == nullptr) {
    addChoice({std::string(TemplateChoices::kInheritChoiceId),
               std::string(TemplateChoices::kResummarizeInheritLabel)});
  } else {
    for (const auto& group :
         TemplateChoices::groups(*templates, TemplateChoices::kResummarizeInheritLabel)) {
      if (group.title) {
        // A section's heading: read, never chosen.
        templates_->addItem(q(*group.title));
        if (items != nullptr) {
          // The heading was just appended, so it is the last item.
          QStandardItem* heading = items->item(templates_->count() - 1);
          heading->setFlags(heading->flags() & ~(Qt::ItemIsSelectable | Qt::ItemIsEnabled));
          QFont font = heading->font();
          font.setBold(true);
          heading->setFont(font);
        }
      }
      for (const auto& choice : group.choices) addChoice(choice);
    }
  }
  // Chosen by its id and not by position, since a heading may stand first in the list.
  templates_->setCurrentIndex(
      templates_->findData(q(TemplateChoices::kInheritChoiceId), Qt::UserRole));
}

bool ResummarizeSheet::busy() const { return model_.activities().isRunning(entry_.id()); }

// An empty result stands for the inherit choice; otherwise it is the id stored with the current
// item.
std::optional<std::string> ResummarizeSheet::chosenTemplate() const {
  const std::string id = templates_->currentData().toString().toStdString();
  if (id == TemplateChoices::kInheritChoiceId) return std::nullopt;
  return id;
}

// Cancel is left out, so the sheet can be closed while the work runs.
void ResummarizeSheet::follow() {
  const bool idle = !busy();
  instructions_->setEnabled(idle);
  templates_->setEnabled(idle);
  resummarize_->setEnabled(idle);
}

void ResummarizeSheet::confirm() {
  // Asked again here so that no second run is started for an entry that is already running.
  if (busy()) return;
  model_.resummarize(entry_, vault_, instructions_->toPlainText().toStdString(), chosenTemplate());
  accept();
}

}  // namespace klovi::gui::history
