/*
 * Runs the dialog that creates or edits a note template. The widgets keep no truth of their own:
 * each change goes through edit(), which replaces draft_ and tells the preview that its result is
 * out of date. Sections are tracked by identity numbers in sectionIds_, kept parallel to
 * draft_.sections, while rows_ maps each identity to its widget, so a row's callbacks stay right
 * when sections move. Save and the preview pane both report into problems_, which showProblems()
 * spreads over the fields. The preview is watched from the first show and torn down once, in
 * done() or the destructor.
 */
#include "klovi/gui/ai/template_editor_sheet.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "ai/editor_parts.h"
#include "ai/template_preview_pane.h"
#include "ai/template_section_row.h"
#include "klovi/app/templates/template_preview_model.h"
#include "klovi/app/templates/templates_model.h"
#include "klovi/gui/kit/field_behaviour.h"
#include "klovi/gui/kit/focus_return.h"
#include "klovi/gui/kit/info_hint.h"
#include "klovi/gui/kit/primary_button.h"
#include "klovi/gui/kit/reading_order.h"
#include "klovi/gui/kit/return_key.h"
#include "klovi/templates/template_limits.h"

namespace klovi::gui::ai {
namespace {

using app::TemplateDraft;
using app::TemplateField;
using app::TemplateFieldProblems;
using Field = app::TemplateField::Kind;
using templates::TemplateSection;
using templates::TemplateVerbosity;

// The draft holds UTF-8 std::string and Qt holds UTF-16; the edit handlers convert back with
// toStdString().
QString q(const std::string& text) { return QString::fromStdString(text); }

QLabel* semibold(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setWeight(QFont::DemiBold);
  label->setFont(font);
  return label;
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// A label and its info hint, 5 apart, with room after them for a trailing
// control.
QHBoxLayout* titled(QLabel* label, const QString& info, kit::InfoHintPresenter& hints,
                    QWidget* parent) {
  // The row is returned without a parent, so the caller must add it to a layout. The stretch at
  // its end keeps the label at the left and pushes a control added later, such as the Add section
  // button, to the right edge.
  auto* row = new QHBoxLayout();
  row->setSpacing(5);
  row->addWidget(label);
  if (!info.isEmpty()) row->addWidget(new kit::InfoHint(info, hints, parent));
  row->addStretch(1);
  return row;
}

// A multi-line editor 70 high with a thin rounded border; Tab moves on.
QPlainTextEdit* listEditor(const QString& name, const std::string& text, QWidget* parent) {
  auto* editor = new QPlainTextEdit(parent);
  editor->setObjectName(name);
  editor->setAccessibleName(name);
  editor->setPlainText(q(text));
  editor->setTabChangesFocus(true);
  editor->setFixedHeight(70);
  return editor;
}

// Same order as the titles in buildStyle(), where a segment's index picks its value here. Index 1
// is both "Standard" and TemplateVerbosity::standard, so the two lists and the loops over 3 must
// change together.
constexpr TemplateVerbosity kVerbosities[] = {TemplateVerbosity::brief, TemplateVerbosity::standard,
                                              TemplateVerbosity::detailed};

}  // namespace

TemplateEditorSheet::Session TemplateEditorSheet::Session::newTemplate() {
  Session session;
  session.title = QStringLiteral("New template");
  // One blank section, so that the sheet opens with a row ready to fill in.
  session.draft.sections.emplace_back();
  return session;
}

TemplateEditorSheet::Session TemplateEditorSheet::Session::editing(
    const templates::NoteTemplate& source) {
  Session session;
  session.title = QStringLiteral("Edit template");
  session.draft = TemplateDraft::editing(source);
  session.existingId = source.id;
  return session;
}

// Builds the save callback. Its result is what save() acts on: an empty list means the template
// was stored and the sheet may close, anything else keeps it open with the messages shown.
TemplateEditorSheet::Save TemplateEditorSheet::saveInto(app::TemplatesModel& model,
                                                        std::optional<std::string> existingId) {
  // The model is held by reference and must outlive the returned function; the id is copied.
  // Whether there is an id decides between update and create at each call.
  return [&model, existingId](const TemplateDraft& draft) -> TemplateFieldProblems {
    std::optional<app::TemplatesModel::Refusal> refusal;
    if (existingId) {
      if (auto done = model.update(*existingId, draft); !done) refusal = done.error();
    } else {
      // The new template's id is the model's to show; the sheet needs none.
      if (auto made = model.create(draft); !made) refusal = made.error();
    }
    if (!refusal) return {};
    // An invalid draft comes back with problems tied to its fields. Any other refusal becomes a
    // single general problem below, with a stock sentence when it has no text, so it is not taken
    // for success.
    if (refusal->kind() == app::TemplatesModel::Refusal::Kind::invalid) return refusal->problems();
    std::string text = refusal->userText();
    if (text.empty()) text = "Klovi couldn't save this template.";
    return {{TemplateField::of(Field::general), std::move(text)}};
  };
}

// Opens the sheet without blocking: open() returns at once and the outcome arrives through the
// callbacks in parts. The sheet deletes itself on closing, so the returned pointer must not be
// used after that.
TemplateEditorSheet* TemplateEditorSheet::present(Session session, Parts parts, QWidget* parent) {
  auto* sheet = new TemplateEditorSheet(std::move(session), std::move(parts), parent);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  kit::returnFocusWhenClosed(*sheet);
  sheet->open();
  return sheet;
}

// The order matters here: identities first, since buildSections() makes a row for each, then every
// builder, and arrangeRows() and showProblems() last, since they use the widgets the builders
// made. Only the draft is moved out of the session, so its title can still be read in the body.
TemplateEditorSheet::TemplateEditorSheet(Session session, Parts parts, QWidget* parent)
    : QDialog(parent), parts_(std::move(parts)), draft_(std::move(session.draft)) {
  setWindowTitle(session.title);
  setAccessibleName(session.title);
  setWindowModality(Qt::WindowModal);
  setFixedSize(kWidth, kHeight);
  // One identity for each section, in the same order. An identity stays with its section for the
  // life of the sheet, while the section's index changes with every move or removal before it.
  for (std::size_t i = 0; i < draft_.sections.size(); ++i) sectionIds_.push_back(nextIdentity_++);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 16, 0, 16);
  column->setSpacing(12);

  auto* heading = new QLabel(session.title, this);
  QFont headline = heading->font();
  headline.setWeight(QFont::Bold);
  headline.setPointSizeF(headline.pointSizeF() * 1.15);
  heading->setFont(headline);
  heading->setContentsMargins(20, 0, 20, 0);
  column->addWidget(heading);
  column->addWidget(divider(this));

  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Always shown, so the page keeps its width when added sections or messages make it taller than
  // the view.
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Has no parent until setWidget() below hands it to the scroll area, which then owns it.
  auto* page = new QWidget();
  auto* content = new QVBoxLayout(page);
  content->setContentsMargins(20, 4, 20, 8);
  content->setSpacing(18);
  general_ = new ProblemLines(true, page);
  content->addWidget(general_);
  content->addWidget(buildName());
  content->addWidget(buildSections());
  content->addWidget(buildStyle());
  content->addWidget(divider(page));
  // The pane reads the draft by reference through a callback, so it sees the present draft_ and
  // not a copy from when the sheet opened. Problems it finds go through setProblems(), as those of
  // a save do, and replace the ones shown.
  pane_ = new TemplatePreviewPane(
      TemplatePreviewPane::Parts{
          .preview = parts_.preview,
          .draft = [this]() -> const TemplateDraft& { return draft_; },
          .previewEnv = parts_.previewEnv,
          .problems = [this](TemplateFieldProblems found) { setProblems(std::move(found)); },
          .hints = parts_.hints},
      page);
  content->addWidget(pane_);
  content->addStretch(1);
  scroll_->setWidget(page);
  column->addWidget(scroll_, 1);
  column->addWidget(divider(this));

  auto* buttons = new QHBoxLayout();
  buttons->setContentsMargins(20, 0, 20, 0);
  buttons->setSpacing(8);
  buttons->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setAccessibleName(QStringLiteral("Cancel"));
  // A push button in a dialog is an auto-default by itself and would take over as the default when
  // focused; turned off here so that Save stays the default.
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(cancel);
  auto* save = new kit::PrimaryButton(QStringLiteral("Save"), this);
  save->setAccessibleName(QStringLiteral("Save"));
  save->setDefault(true);
  connect(save, &QPushButton::clicked, this, &TemplateEditorSheet::save);
  buttons->addWidget(save);
  column->addLayout(buttons);
  // Return on a section's buttons, a detail segment, Preview or Cancel
  // presses that button, not Save.
  kit::returnPressesFocusedButton(*this);

  // The keyboard's place is always in view.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // The signal covers the whole application, and its widget is null when focus leaves it.
    // Widgets outside the scrolled page, such as Cancel and Save, need no scrolling.
    if (now != nullptr && scroll_->widget() != nullptr && scroll_->widget()->isAncestorOf(now)) {
      scroll_->ensureWidgetVisible(now, 10, 24);
    }
  });

  arrangeRows();
  showProblems();
  name_->setFocus(Qt::OtherFocusReason);
}

// Covers a sheet destroyed without done(), as when its parent is deleted. The cancel callback is
// not run on this path, and the preview must still exist.
TemplateEditorSheet::~TemplateEditorSheet() {
  if (!closed_) parts_.preview.teardown();
}

// Like the other builders, returns a box without a parent; adding it to the page's layout gives it
// one.
QWidget* TemplateEditorSheet::buildName() {
  auto* box = new QWidget();
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  column->addLayout(titled(semibold(QStringLiteral("Name"), box),
                           QStringLiteral("Shown in Settings and in the note's summary footer."),
                           parts_.hints, box));
  name_ = new QLineEdit(q(draft_.name), box);
  name_->setPlaceholderText(QStringLiteral("Weekly 1:1"));
  name_->setAccessibleName(QStringLiteral("Name"));
  kit::FieldBehaviour::attach(name_, {});
  // Connected after the first text is in, so filling the field does not count as an edit.
  connect(name_, &QLineEdit::textChanged, this, [this](const QString& text) {
    edit([&](TemplateDraft& d) { d.name = text.toStdString(); });
  });
  column->addWidget(name_);
  nameProblems_ = new ProblemLines(false, box);
  column->addWidget(nameProblems_);
  return box;
}

QWidget* TemplateEditorSheet::buildSections() {
  auto* box = new QWidget();
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  QHBoxLayout* header = titled(
      semibold(QStringLiteral("Sections"), box),
      QStringLiteral("Each section becomes a heading under the summary, in this order. Required "
                     "sections must appear in the output; optional ones may be left out when "
                     "there's nothing to say."),
      parts_.hints, box);
  addSection_ = new GlyphButton(Glyph::Plus, QStringLiteral("Add section"),
                                QStringLiteral("Add section"), box);
  connect(addSection_, &QAbstractButton::clicked, this, &TemplateEditorSheet::addSection);
  header->addWidget(addSection_);
  column->addLayout(header);
  sectionsProblems_ = new ProblemLines(false, box);
  column->addWidget(sectionsProblems_);
  rowsLayout_ = new QVBoxLayout();
  rowsLayout_->setSpacing(8);
  column->addLayout(rowsLayout_);
  // Rows are only made here. arrangeRows() puts them in rowsLayout_ and shows them, both at
  // opening and after each change to the list.
  for (int identity : sectionIds_) rows_[identity] = makeRow(identity);
  return box;
}

QWidget* TemplateEditorSheet::buildStyle() {
  auto* box = new QWidget();
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  column->addWidget(semibold(QStringLiteral("Style"), box));

  column->addWidget(new QLabel(QStringLiteral("Tone"), box));
  tone_ = new QLineEdit(q(draft_.toneText()), box);
  tone_->setPlaceholderText(QStringLiteral("direct and factual, no hedging"));
  tone_->setAccessibleName(QStringLiteral("Tone"));
  kit::FieldBehaviour::attach(tone_, {});
  connect(tone_, &QLineEdit::textChanged, this, [this](const QString& text) {
    edit([&](TemplateDraft& d) { d.setToneText(text.toStdString()); });
    // A blank tone is no tone, and the field reads it back as empty.
    const QString shown = q(draft_.toneText());
    // setText() emits textChanged and so enters this handler again. If a lone space is typed, the
    // draft reads back as empty and the field is set to empty; the second pass finds field and
    // draft equal and stops.
    if (tone_->text() != shown) tone_->setText(shown);
  });
  column->addWidget(tone_);
  toneProblems_ = new ProblemLines(false, box);
  column->addWidget(toneProblems_);

  column->addSpacing(4);
  column->addWidget(new QLabel(QStringLiteral("Detail"), box));
  auto* segments = new QWidget(box);
  segments->setAccessibleName(QStringLiteral("Detail"));
  segments->setMaximumWidth(260);
  auto* segmentRow = new QHBoxLayout(segments);
  segmentRow->setContentsMargins(0, 0, 0, 0);
  segmentRow->setSpacing(0);
  // Each segment is a Tab stop of its own (a button group would keep only
  // the checked one in the Tab chain); the chosen one is kept checked.
  const QString titles[] = {QStringLiteral("Brief"), QStringLiteral("Standard"),
                            QStringLiteral("Detailed")};
  for (int i = 0; i < 3; ++i) {
    auto* segment = new QPushButton(titles[i], segments);
    segment->setAccessibleName(titles[i]);
    segment->setCheckable(true);
    segment->setAutoDefault(false);
    segment->setChecked(draft_.style.verbosity == kVerbosities[i]);
    segmentRow->addWidget(segment, 1);
    detail_.push_back(segment);
    connect(segment, &QPushButton::clicked, this, [this, i] {
      // The index is captured by value, so each button keeps its own.
      edit([&](TemplateDraft& d) { d.style.verbosity = kVerbosities[i]; });
      // A click toggles a checkable button, so clicking the chosen segment would leave none
      // checked. With "Standard" chosen and clicked again, the draft does not change, and this
      // loop checks "Standard" again and keeps the other two off.
      for (int k = 0; k < 3; ++k) {
        detail_[static_cast<std::size_t>(k)]->setChecked(draft_.style.verbosity == kVerbosities[k]);
      }
    });
  }
  column->addWidget(segments);

  column->addSpacing(4);
  column->addLayout(titled(
      new QLabel(QStringLiteral("Preferred terms"), box),
      QStringLiteral("One per line: product names and in-house terms the summary should use."),
      parts_.hints, box));
  terms_ = listEditor(QStringLiteral("Preferred terms"), draft_.terminologyText(), box);
  // The whole text is handed over at each keystroke; the draft turns it into terms. Unlike the
  // tone, nothing is written back, so the cursor and unfinished lines are left alone.
  connect(terms_, &QPlainTextEdit::textChanged, this, [this] {
    edit([&](TemplateDraft& d) { d.setTerminologyText(terms_->toPlainText().toStdString()); });
  });
  column->addWidget(terms_);
  termsProblems_ = new ProblemLines(false, box);
  column->addWidget(termsProblems_);

  column->addSpacing(4);
  column->addLayout(titled(new QLabel(QStringLiteral("Banned phrases"), box),
                           QStringLiteral("One per line: words the summary must not use "
                                          "(\"delve\", \"leverage\")."),
                           parts_.hints, box));
  banned_ = listEditor(QStringLiteral("Banned phrases"), draft_.bannedPhrasesText(), box);
  connect(banned_, &QPlainTextEdit::textChanged, this, [this] {
    edit([&](TemplateDraft& d) { d.setBannedPhrasesText(banned_->toPlainText().toStdString()); });
  });
  column->addWidget(banned_);
  bannedProblems_ = new ProblemLines(false, box);
  column->addWidget(bannedProblems_);
  // Problems with the composed prompt have no input of their own, so they stand at the end of the
  // group.
  promptProblems_ = new ProblemLines(false, box);
  column->addWidget(promptProblems_);
  return box;
}

// The callbacks capture the identity and never an index, so they still reach their own section
// after others are moved or removed. The row has no parent until arrangeRows() adds it to the
// layout.
TemplateSectionRow* TemplateEditorSheet::makeRow(int identity) {
  // The identity must already be in sectionIds_ with its section in the draft, or the row starts
  // from a blank section.
  const auto at = indexOf(identity);
  const TemplateSection section = at ? draft_.sections[*at] : TemplateSection();
  TemplateSectionRow::Actions actions{
      .heading =
          [this, identity](const QString& text) {
            editSection(identity, [&](TemplateSection& s) { s.heading = text.toStdString(); });
          },
      .hint =
          [this, identity](const QString& text) {
            // Only an empty field means no hint; spaces are kept as typed.
            editSection(identity, [&](TemplateSection& s) {
              s.hint = text.isEmpty() ? std::nullopt : std::optional(text.toStdString());
            });
          },
      .required =
          [this, identity](bool on) {
            editSection(identity, [&](TemplateSection& s) { s.required = on; });
          },
      .fill =
          [this, identity](std::optional<templates::TemplateFill> fill) {
            editSection(identity, [&](TemplateSection& s) { s.setFills(fill); });
          },
      .move = [this, identity](int offset) { move(identity, offset); },
      .remove = [this, identity] { removeSection(identity); },
  };
  return new TemplateSectionRow(section, std::move(actions), parts_.hints);
}

// Gives the section's present index, or nothing when the identity is gone or has no section behind
// it. With identities 0, 2, 5 and three sections, 5 gives 2; with only two sections it gives
// nothing. An index is good only until the list next changes.
std::optional<int> TemplateEditorSheet::indexOf(int identity) const {
  const auto found = std::find(sectionIds_.begin(), sectionIds_.end(), identity);
  if (found == sectionIds_.end()) return std::nullopt;
  const auto index = static_cast<std::size_t>(found - sectionIds_.begin());
  if (index >= draft_.sections.size()) return std::nullopt;
  return static_cast<int>(index);
}

// The one way draft_ changes after construction. The change is made on a copy, so old and new can
// be compared and a change that alters nothing leaves the preview as it is.
void TemplateEditorSheet::edit(const std::function<void(TemplateDraft&)>& change) {
  TemplateDraft next = draft_;
  change(next);
  // A section that drops an unknown fill compares equal (the fill read back
  // is the same), yet it is a change the preview must not outlive.
  const bool fillsDropped = [&] {
    // The loop below indexes both lists, so it needs them equally long.
    if (next.sections.size() != draft_.sections.size()) return false;
    for (std::size_t i = 0; i < next.sections.size(); ++i) {
      if (next.sections[i].unknownFill() != draft_.sections[i].unknownFill()) return true;
    }
    return false;
  }();
  if (next == draft_ && !fillsDropped) return;
  draft_ = std::move(next);
  // Called after draft_ is replaced, so that whoever reads the draft from here on gets the new
  // one.
  parts_.preview.invalidate();
}

void TemplateEditorSheet::editSection(int identity,
                                      const std::function<void(TemplateSection&)>& change) {
  // A callback from a row whose section has been removed finds no index and does nothing.
  const auto at = indexOf(identity);
  if (!at) return;
  edit([&](TemplateDraft& d) { change(d.sections[static_cast<std::size_t>(*at)]); });
}

void TemplateEditorSheet::addSection() {
  // Identities only count up and are not reused, so a late callback from a removed row cannot
  // reach a newer section.
  const int identity = nextIdentity_++;
  edit([&](TemplateDraft& d) { d.sections.emplace_back(); });
  // The section is in the draft and the identity in the list before makeRow() looks them up, and
  // the row is in rows_ before arrangeRows() asks for it.
  sectionIds_.push_back(identity);
  rows_[identity] = makeRow(identity);
  problemsWentStale();
  arrangeRows();
  // Focusing the heading also scrolls to the new row, through the focusChanged connection made in
  // the constructor.
  rows_[identity]->headingField()->setFocus(Qt::OtherFocusReason);
}

void TemplateEditorSheet::removeSection(int identity) {
  const auto at = indexOf(identity);
  if (!at) return;
  // The index was found before either list changed and is used for both, which keeps them
  // parallel.
  edit([&](TemplateDraft& d) { d.sections.erase(d.sections.begin() + *at); });
  sectionIds_.erase(sectionIds_.begin() + *at);
  if (auto found = rows_.find(identity); found != rows_.end()) {
    // Its own button is the sender: gone once the event is over.
    found->second->hide();
    found->second->deleteLater();
    // Taken out of the map now, so arrangeRows() and showProblems() no longer touch it; hide()
    // keeps it out of sight until it is deleted.
    rows_.erase(found);
  }
  problemsWentStale();
  arrangeRows();
  // The keyboard goes on from the same place.
  if (!sectionIds_.empty()) {
    // The section that took the removed one's place, or the last one. Of three, removing index 1
    // gives min(1, 1) = 1, the former third; removing index 2 gives min(2, 1) = 1, the new last.
    const int next =
        sectionIds_[std::min<std::size_t>(static_cast<std::size_t>(*at), sectionIds_.size() - 1)];
    rows_[next]->headingField()->setFocus(Qt::OtherFocusReason);
  } else {
    addSection_->setFocus(Qt::OtherFocusReason);
  }
}

// Swaps the section with the one `offset` places away. For 1 or -1 that is a move by one place; a
// larger offset would exchange the two and leave those between where they are.
void TemplateEditorSheet::move(int identity, int offset) {
  const auto at = indexOf(identity);
  if (!at) return;
  const int to = *at + offset;
  // Moving the first section up (0 - 1 = -1) or the last one down does nothing.
  if (to < 0 || to >= static_cast<int>(draft_.sections.size())) return;
  edit([&](TemplateDraft& d) {
    std::swap(d.sections[static_cast<std::size_t>(*at)], d.sections[static_cast<std::size_t>(to)]);
  });
  // The identities swap as the sections did. The row widgets are kept and only laid out anew, so
  // each still edits the section it did before.
  std::swap(sectionIds_[static_cast<std::size_t>(*at)], sectionIds_[static_cast<std::size_t>(to)]);
  problemsWentStale();
  arrangeRows();
}

// Problems of sections are matched by index, so after an add, a removal or a move they could show
// on the wrong row: one for index 1 would land on the former third section once the first is
// removed. They are dropped until the next check; those of the other fields stay.
void TemplateEditorSheet::problemsWentStale() {
  std::erase_if(problems_, [](const app::TemplateFieldProblem& p) {
    return p.field.kind == Field::sectionHeading || p.field.kind == Field::sectionHint ||
           p.field.kind == Field::sections;
  });
  showProblems();
}

void TemplateEditorSheet::setProblems(TemplateFieldProblems problems) {
  problems_ = std::move(problems);
  showProblems();
}

void TemplateEditorSheet::arrangeRows() {
  // removeWidget() neither deletes nor hides a row, and does nothing for one not yet in the
  // layout, such as a new one. Taking all of them out lets the loop below add them back in the
  // order of sectionIds_.
  for (auto& [identity, row] : rows_) rowsLayout_->removeWidget(row);
  const int count = static_cast<int>(draft_.sections.size());
  for (int identity : sectionIds_) {
    const auto at = indexOf(identity);
    // Each identity in sectionIds_ must have its row by now; at() throws if one is missing.
    TemplateSectionRow* row = rows_.at(identity);
    if (!at) {
      row->hide();
      continue;
    }
    rowsLayout_->addWidget(row);
    row->place(*at, count);
    row->show();
  }
  // addSection() does not check the limit itself; the button goes off once the count reaches it
  // and comes back after a removal.
  addSection_->setEnabled(count < templates::TemplateLimits::maxSections);
  showProblems();
}

// Sets every message line each time, including those with nothing to say, so messages from an
// earlier check are cleared. Needs all the builders to have run.
void TemplateEditorSheet::showProblems() {
  general_->setMessages(app::unattributedMessages(problems_));
  nameProblems_->setMessages(app::messagesFor(problems_, TemplateField::of(Field::name)));
  sectionsProblems_->setMessages(app::messagesFor(problems_, TemplateField::of(Field::sections)));
  toneProblems_->setMessages(app::messagesFor(problems_, TemplateField::of(Field::tone)));
  termsProblems_->setMessages(app::messagesFor(problems_, TemplateField::of(Field::terminology)));
  bannedProblems_->setMessages(
      app::messagesFor(problems_, TemplateField::of(Field::bannedPhrases)));
  promptProblems_->setMessages(
      app::messagesFor(problems_, TemplateField::of(Field::composedPrompt)));
  for (auto& [identity, row] : rows_) {
    // Looked up afresh, since problems name a section by its index and rows_ is keyed by identity.
    const auto at = indexOf(identity);
    if (!at) continue;
    row->setProblems(app::messagesFor(problems_, TemplateField::heading(*at)),
                     app::messagesFor(problems_, TemplateField::hint(*at)));
  }
}

void TemplateEditorSheet::save() {
  // The callback gets the draft as it stands. If it reports problems, the sheet stays open with
  // the draft untouched, ready for another try.
  setProblems(parts_.save(draft_));
  if (problems_.empty()) accept();
}

// Both accept() and reject() end here, so this is where the preview is torn down and a cancel is
// reported. The flag is set first, so neither a second call nor the destructor repeats the work.
void TemplateEditorSheet::done(int result) {
  if (!closed_) {
    closed_ = true;
    parts_.preview.teardown();
    if (result != QDialog::Accepted && parts_.cancel) parts_.cancel();
  }
  // Comes last, so the preview is down and the cancel callback has run before the dialog hides and
  // emits finished().
  QDialog::done(result);
}

void TemplateEditorSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous show events come from the window system, as when a minimised window is restored.
  // The flag keeps a later hide and show from starting the watch twice.
  if (event->spontaneous() || watching_) return;
  watching_ = true;
  parts_.preview.startWatching();
}

// Qt's own Tab chain does not follow the layout, so rows added or moved while the sheet is open
// would be visited out of order.
bool TemplateEditorSheet::focusNextPrevChild(bool next) {
  return kit::focusNextInReadingOrder(this, next);
}

}  // namespace klovi::gui::ai
