/*
 * Shows the settings block for note templates: the default picker, the built-in and user rows, the
 * new-template button and the destination overrides. User actions call the model, and the model's
 * signals lead back to the redraw methods, which fill the rows from what the model holds. Editing
 * runs as a numbered session whose save and cancel count only while it is the current one.
 * Deleting takes two steps: a row is armed first, then confirmed, or disarmed by a timer, Escape,
 * a mouse press on the block or its hiding. Failed actions are kept in actionError_ and shown in a
 * row at the top.
 */
#include "klovi/gui/ai/note_templates_section.h"

#include <QApplication>
#include <QComboBox>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "ai/template_row.h"
#include "klovi/gui/destinations/destination_overrides_section.h"
#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/settings_layout.h"
#include "klovi/gui/kit/settings_row_shell.h"
#include "klovi/gui/kit/status_chip.h"
#include "klovi/gui/kit/symbols.h"
#include "klovi/templates/builtin_templates.h"

namespace klovi::gui::ai {
namespace {

namespace core = klovi::app;
using Refusal = core::TemplatesModel::Refusal;

QString q(const std::string& text) { return QString::fromStdString(text); }

QLabel* caption(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  // A 13 point font becomes 11.05 points.
  font.setPointSizeF(font.pointSizeF() * 0.85);
  label->setFont(font);
  label->setPalette(kit::Brand::secondaryText(label->palette()));
  label->setWordWrap(true);
  label->setAccessibleName(text);
  return label;
}

// A group's label: its text upper-cased, as a small caption.
QLabel* sectionLabel(const QString& text, QWidget* parent) {
  QLabel* label = caption(text.toUpper(), parent);
  // caption set the upper-cased text as the name; the original spelling replaces it, so that a
  // screen reader does not take the capitals for an abbreviation.
  label->setAccessibleName(text);
  label->setContentsMargins(0, 10, 0, 2);
  return label;
}

QWidget* rule(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  // A plain frame line is drawn in the foreground role's colour, so this gives a hairline in the
  // palette's Mid.
  line->setForegroundRole(QPalette::Mid);
  line->setFixedHeight(1);
  return line;
}

std::optional<kit::Hotkey> fieldValue(const std::map<std::string, core::TemplateHotkey>& hotkeys,
                                      const std::string& id) {
  // A template without an entry gives an empty value, which the row takes as having no hotkey.
  const auto found = hotkeys.find(id);
  if (found == hotkeys.end()) return std::nullopt;
  return kit::Hotkey{static_cast<int>(found->second.keyCode), found->second.modifiers};
}

// The delete's symbol in the palette's ink, enabled and disabled. Drawn
// once per process for each palette and screen ratio: a tinted symbol is
// its SVG looked up and rendered anew, which cost about as much as a row.
QIcon trashIcon(const QPalette& palette, qreal ratio) {
  struct Drawn {
    QRgb ink;
    QRgb disabledInk;
    qreal ratio;
    QIcon icon;
  };
  // Kept to the process's end and never destroyed: a pixmap must not be
  // freed after the application object.
  static auto& drawn = *new std::vector<Drawn>();
  const QRgb ink = palette.color(QPalette::WindowText).rgba();
  const QRgb disabledInk = palette.color(QPalette::Disabled, QPalette::WindowText).rgba();
  // All three values must match. A change to dark colours adds an entry, and a change back finds
  // the earlier one again.
  for (const Drawn& d : drawn) {
    if (d.ink == ink && d.disabledInk == disabledInk && d.ratio == ratio) return d.icon;
  }
  QIcon icon;
  icon.addPixmap(kit::tinted(kit::Symbol::Trash, 16, QColor::fromRgba(ink), ratio));
  // Without its own pixmap for the disabled state, QIcon would have the style derive one instead
  // of using the palette's disabled ink.
  icon.addPixmap(kit::tinted(kit::Symbol::Trash, 16, QColor::fromRgba(disabledInk), ratio),
                 QIcon::Disabled);
  drawn.push_back(Drawn{ink, disabledInk, ratio, icon});
  return icon;
}

core::TemplateDraft blankDraft() {
  core::TemplateDraft draft;
  // A new template starts with one empty section, so the editor opens with something to fill in.
  draft.sections.push_back(templates::TemplateSection{});
  draft.style.verbosity = templates::TemplateVerbosity::standard;
  return draft;
}

}  // namespace

// The standard template has a fixed sentence; others list up to three headings and count the rest.
// Five sections A to E give "A · B · C · +2 more", and no sections give an empty text. redraw
// compares this text to tell whether a row is still up to date.
QString NoteTemplatesSection::subtitle(const templates::NoteTemplate& noteTemplate) {
  if (noteTemplate.isStandard()) {
    return QStringLiteral("Klovi's built-in summary, used whenever no other template is chosen.");
  }
  QStringList headings;
  const std::size_t count = noteTemplate.sections.size();
  for (std::size_t i = 0; i < count && i < 3; ++i) {
    headings << q(noteTemplate.sections[i].heading);
  }
  if (count > 3) headings << QStringLiteral("+%1 more").arg(count - 3);
  return headings.join(QStringLiteral(" \u00b7 "));
}

NoteTemplatesSection::NoteTemplatesSection(Parts parts, QWidget* parent)
    : QWidget(parent), parts_(std::move(parts)) {
  setObjectName(QStringLiteral("noteTemplates"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  kit::SettingsSectionOptions options;
  options.title = QStringLiteral("Note templates");
  options.info = QStringLiteral("Templates shape the summary. They never change the transcript.");
  options.presenter = &parts_.hints;
  auto* section = new kit::SettingsSection(options);
  outer->addWidget(new kit::SettingAnchor(QStringLiteral("summaries.templates"), section,
                                          parts_.focus, parts_.clock, this));
  kit::SettingsCard* card = section->card();

  // Makes an empty, hidden row and stores it in the member passed by reference. redrawProblems
  // relies on the row's layout being a QVBoxLayout, which it casts to and fills.
  const auto problemRow = [&](QWidget*& row) {
    row = new QWidget();
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    row->setVisible(false);
    card->addRow(row);
  };
  problemRow(loadProblemRow_);
  problemRow(actionErrorRow_);

  defaultPicker_ = new QComboBox();
  defaultPicker_->setAccessibleName(QStringLiteral("Default"));
  defaultPicker_->setToolTip(QStringLiteral("Use as the default template"));
  defaultPicker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  kit::SettingsRowOptions defaultRow;
  defaultRow.label = QStringLiteral("Default");
  defaultRow.labelWidth = kLabelWidth;
  card->addRow(new kit::SettingsRow(defaultRow, defaultPicker_));
  // activated is sent for a person's choice and not for setCurrentIndex, so redrawDefault cannot
  // set this off. The group headers carry no data, so their id is empty and is passed over.
  connect(defaultPicker_, &QComboBox::activated, this, [this](int index) {
    const QString id = defaultPicker_->itemData(index).toString();
    if (!id.isEmpty()) selectDefault(id.toStdString());
  });
  card->addRule();

  auto* list = new QWidget();
  auto* listColumn = new QVBoxLayout(list);
  listColumn->setContentsMargins(0, 0, 0, 0);
  listColumn->setSpacing(0);
  listColumn->addWidget(sectionLabel(QStringLiteral("Built-in"), list));
  // The built-in and user rows have layouts of their own, apart from the labels, so a row's index
  // in userList_ is also its place among the user's templates.
  builtinList_ = new QVBoxLayout();
  builtinList_->setSpacing(0);
  listColumn->addLayout(builtinList_);
  listColumn->addWidget(sectionLabel(QStringLiteral("Yours"), list));
  userList_ = new QVBoxLayout();
  userList_->setSpacing(0);
  listColumn->addLayout(userList_);
  noTemplates_ = new QWidget(list);
  auto* empty = new QVBoxLayout(noTemplates_);
  empty->setContentsMargins(0, 7, 0, 0);
  empty->setSpacing(7);
  empty->addWidget(caption(QStringLiteral("No templates yet."), noTemplates_));
  empty->addWidget(rule(noTemplates_));
  listColumn->addWidget(noTemplates_);
  card->addRow(list);

  auto* newLine = new kit::SettingsRowShell();
  newTemplate_ = new BlockButton(QStringLiteral("New template"), newLine);
  newTemplate_->setAccessibleName(newTemplate_->text());
  connect(newTemplate_, &QPushButton::clicked, this, &NoteTemplatesSection::startNew);
  newLine->addItem(newTemplate_);
  limitCaption_ = caption(QStringLiteral("You've reached the %1-template limit.")
                              .arg(core::TemplatesModel::kMaxUserTemplates),
                          newLine);
  newLine->addItem(limitCaption_, 1);
  newLine->addSpace();
  card->addRow(newLine);

  overridesBlock_ = new destinations::DestinationOverridesSection(
      destinations::DestinationOverridesSection::Parts{parts_.overrides, parts_.hints, parts_.clock,
                                                       &parts_.focus});
  card->addRow(overridesBlock_);

  // Built-in rows are made once and stay. Later redraws only set their default mark and their
  // hotkey, while user rows come and go in redraw.
  for (const auto& builtin : templates::BuiltinTemplates::all()) {
    TemplateRow* row = makeRow(builtin, true);
    builtinList_->addWidget(row);
    builtinRows_.push_back(row);
  }

  connect(&parts_.model, &core::TemplatesModel::storeChanged, this, &NoteTemplatesSection::redraw);
  connect(&parts_.model, &core::TemplatesModel::loadProblemChanged, this,
          &NoteTemplatesSection::redrawProblems);
  connect(&parts_.model, &core::TemplatesModel::hotkeysChanged, this,
          &NoteTemplatesSection::redrawHotkeys);
  // The signals report later changes only, so what the model holds already is drawn here. redraw
  // does not touch the problem rows, hence the second call.
  redraw();
  redrawProblems();
}

NoteTemplatesSection::~NoteTemplatesSection() {
  // The timer's callback holds this object, so it must not fire after destruction; the filter on
  // the application is taken off for the same reason.
  armedDeleteTimer_.cancel();
  if (escapeMonitor_) qApp->removeEventFilter(this);
}

TemplateRow* NoteTemplatesSection::makeRow(const templates::NoteTemplate& noteTemplate,
                                           bool builtin) {
  // Copied, because the callbacks below live on in the row after the reference passed in has
  // ended.
  const std::string id = noteTemplate.id;
  TemplateRow::Controls controls;
  controls.shortcut = !noteTemplate.isStandard();
  controls.editable = !builtin;
  controls.binding = fieldValue(parts_.model.hotkeys(), id);
  // The icon and the confirm width are worked out with the first row and reused for the later
  // ones, as they do not depend on the template.
  if (trashIcon_.isNull()) trashIcon_ = trashIcon(palette(), devicePixelRatioF());
  controls.trashIcon = trashIcon_;
  if (confirmWidth_ == 0) confirmWidth_ = TemplateRow::confirmWidth(this);
  controls.confirmWidth = confirmWidth_;
  controls.commit = [this, id](std::optional<kit::Hotkey> hotkey) {
    return commitHotkey(id, hotkey);
  };
  controls.duplicate = [this, id] { duplicate(id); };
  controls.edit = [this, id] { startEdit(id); };
  controls.arm = [this, id] { armDelete(id); };
  controls.confirm = [this, id] {
    // Disarmed before the removal, so that the timer and the Escape filter are gone before the
    // list changes.
    disarmDelete();
    remove(id);
  };
  auto* row =
      new TemplateRow(id, q(noteTemplate.name), subtitle(noteTemplate), std::move(controls),
                      TemplateRow::Recorder{parts_.suspension, parts_.arming, parts_.clock});
  row->setDefault(id == parts_.model.defaultTemplateId());
  return row;
}

// Works in three passes: unchanged rows move from userRows_ to kept and missing ones are made, the
// rows left over are retired, and kept is put back in the store's order. With rows a and b and a
// store of b and c, b is kept, c is made and a goes; then b stands at 0 and c at 1.
void NoteTemplatesSection::redraw() {
  // Rows are kept by id while what they show is unchanged, so that the
  // keyboard's place and a recorder's confirmation survive a write.
  std::map<std::string, TemplateRow*> kept;
  bool focusLost = false;
  for (const auto& noteTemplate : parts_.model.customTemplates()) {
    // An id that occurs twice gets one row, made from its first template. The last pass skips the
    // second occurrence, because placing a row takes it out of kept.
    if (kept.contains(noteTemplate.id)) continue;
    const auto found = userRows_.find(noteTemplate.id);
    // Only the name and subtitle decide. The default mark and the hotkey can change on a standing
    // row, so they are no reason to make a new one.
    if (found != userRows_.end() && found->second->name() == q(noteTemplate.name) &&
        found->second->subtitle() == subtitle(noteTemplate)) {
      kept.emplace(noteTemplate.id, found->second);
      userRows_.erase(found);
    } else {
      kept.emplace(noteTemplate.id, makeRow(noteTemplate, false));
    }
  }
  // Rows going are deleted later: one of their buttons may be mid-click.
  for (auto& [id, row] : userRows_) {
    // Asked before the row is hidden, since hiding a widget takes the focus from it.
    focusLost = focusLost || row->hasFocusWithin();
    userList_->removeWidget(row);
    // Without its name, the outgoing row is no longer found by object name while it waits for
    // deletion.
    row->setObjectName(QString());
    row->hide();
    row->deleteLater();
  }
  userRows_.clear();
  // Each row to its place in the store's order. A row already there is
  // left alone, so that a redraw which changes nothing (every reload when
  // the block comes on screen) leaves the layout as it was laid out; a
  // row is shown only while hidden (one made for a block not yet on
  // screen comes on with it, in the block's one layout pass).
  int at = 0;
  for (const auto& noteTemplate : parts_.model.customTemplates()) {
    auto found = kept.find(noteTemplate.id);
    if (found == kept.end()) continue;
    TemplateRow* row = found->second;
    // A new row has index -1 and is inserted. With a, b laid out and b, a wanted, b moves from 1
    // to 0; a then stands at 1 already and stays.
    if (userList_->indexOf(row) != at) {
      userList_->removeWidget(row);
      userList_->insertWidget(at, row);
    }
    ++at;
    if (row->isHidden()) row->show();
    userRows_.emplace(noteTemplate.id, row);
    kept.erase(found);
  }
  noTemplates_->setVisible(userRows_.empty());
  const bool atLimit = parts_.model.atTemplateLimit();
  newTemplate_->setEnabled(!atLimit);
  limitCaption_->setVisible(atLimit);
  // When the focused row has gone, the keyboard's place moves to the button. This follows
  // setEnabled above, because a disabled button takes no focus.
  if (focusLost) newTemplate_->setFocus(Qt::OtherFocusReason);
  // If the armed row has gone, the arming must end too, or the application filter would go on
  // swallowing Escape until the timer ran out. A row remade under the same id stays armed, and
  // redrawArming marks the new one.
  if (armedDelete_ && !userRows_.contains(*armedDelete_)) disarmDelete();
  redrawDefault();
  redrawArming();
}

void NoteTemplatesSection::redrawDefault() {
  const std::string& current = parts_.model.defaultTemplateId();
  for (TemplateRow* row : builtinRows_) row->setDefault(row->id() == current);
  for (auto& [id, row] : userRows_) row->setDefault(id == current);

  // Filling the menu and setting its index change the current item; the blocker keeps the picker's
  // signals about that from going out.
  const QSignalBlocker hold(defaultPicker_);
  // The menu is filled again only when its templates changed: a menu
  // sized to its contents that is refilled asks its window for another
  // layout pass.
  std::vector<std::pair<QString, QString>> entries;
  for (const auto& mine : parts_.model.customTemplates())
    entries.emplace_back(q(mine.name), q(mine.id));
  // The count covers the first call: with no user templates both lists are empty and equal, yet
  // the built-in entries still have to be added.
  if (defaultPicker_->count() == 0 || entries != pickerEntries_) {
    pickerEntries_ = std::move(entries);
    defaultPicker_->clear();
    const auto group = [this](const QString& title) {
      // The separator goes between groups, so the first group gets none.
      if (defaultPicker_->count() > 0) defaultPicker_->insertSeparator(defaultPicker_->count());
      defaultPicker_->addItem(title);
      if (auto* items = qobject_cast<QStandardItemModel*>(defaultPicker_->model())) {
        // The header was just added and is the last item. Without these flags it can be neither
        // picked nor reached with the keys.
        QStandardItem* header = items->item(defaultPicker_->count() - 1);
        header->setFlags(header->flags() & ~(Qt::ItemIsSelectable | Qt::ItemIsEnabled));
      }
    };
    group(QStringLiteral("Built-in"));
    for (const auto& builtin : templates::BuiltinTemplates::all()) {
      defaultPicker_->addItem(q(builtin.name), q(builtin.id));
    }
    if (!pickerEntries_.empty()) {
      group(QStringLiteral("Yours"));
      for (const auto& [name, id] : pickerEntries_) defaultPicker_->addItem(name, id);
    }
  }
  // Set even when the menu was not refilled, since the default may have changed alone. An id that
  // is not in the menu gives -1, which leaves nothing selected.
  defaultPicker_->setCurrentIndex(defaultPicker_->findData(q(current)));
  defaultPicker_->setAccessibleDescription(defaultPicker_->currentText());
}

// Sets each row's hotkey in place, so no row is rebuilt. A row whose id has no entry gets an empty
// value, which clears its old hotkey.
void NoteTemplatesSection::redrawHotkeys() {
  const auto& hotkeys = parts_.model.hotkeys();
  for (TemplateRow* row : builtinRows_) row->setBinding(fieldValue(hotkeys, row->id()));
  for (auto& [id, row] : userRows_) row->setBinding(fieldValue(hotkeys, id));
}

void NoteTemplatesSection::redrawArming() {
  // armedDelete_ is an optional: while empty it equals no id, so each row is set unarmed;
  // otherwise only the row with that id is armed.
  for (auto& [id, row] : userRows_) row->setArmed(armedDelete_ == id);
}

void NoteTemplatesSection::redrawProblems() {
  // Empties a row and, if there is a text, builds its contents anew. Both rows are refilled on
  // each call, whichever of the two texts changed.
  const auto fill = [](QWidget* row, kit::StatusChip*& chip,
                       const std::optional<std::string>& text) {
    auto* column = static_cast<QVBoxLayout*>(row->layout());
    while (QLayoutItem* item = column->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    // The chip was deleted with the row's contents above, so the pointer is cleared before the
    // early return can leave it dangling.
    chip = nullptr;
    row->setVisible(text.has_value());
    if (!text) return;
    auto* shell = new kit::SettingsRowShell(Qt::AlignVCenter, kit::RowHeight::Single, row);
    // Indented by the label column, so that the chip lines up with the controls of labelled rows
    // such as Default.
    shell->addSpace(kLabelWidth);
    chip = new kit::StatusChip(q(*text), kit::StatusTone::Warning, shell);
    shell->addItem(chip);
    column->addWidget(shell);
    column->addWidget(rule(row));
  };
  fill(loadProblemRow_, loadProblemChip_, parts_.model.loadProblem());
  fill(actionErrorRow_, actionErrorChip_, actionError_);
}

void NoteTemplatesSection::setActionError(std::optional<std::string> text) {
  if (text == actionError_) return;
  actionError_ = std::move(text);
  redrawProblems();
}

void NoteTemplatesSection::selectDefault(const std::string& id) {
  if (auto chosen = parts_.model.selectDefault(id); chosen) {
    setActionError(std::nullopt);
  } else {
    setActionError(chosen.error().userText());
    // The picker already shows the refused choice. Drawing it again puts back the default that the
    // model still holds.
    redrawDefault();
  }
}

void NoteTemplatesSection::open(EditingSession session) {
  // Copied before the session is moved into the editor's opening; the id for the callbacks is
  // taken before the move as well.
  editing_ = session;
  const QString id = session.id;
  parts_.openEditor(EditorOpening{
      .session = std::move(session),
      .save = [this, id](const core::TemplateDraft& draft) { return save(id, draft); },
      .cancel =
          [this, id] {
            // A late cancel from an earlier editor must not end a newer session: with session 2
            // open, a cancel from session 1 finds a different id and does nothing.
            if (editing_ && editing_->id == id) editing_.reset();
          },
      .preview = parts_.preview,
      .previewEnv = parts_.previewEnv});
}

void NoteTemplatesSection::startNew() {
  if (!parts_.openEditor) return;
  disarmDelete();
  if (parts_.preview) parts_.preview->invalidate();
  setActionError(std::nullopt);
  // The number rises with each session, so an id is not used twice by this object. An empty
  // existingId makes save create a template rather than update one.
  open(EditingSession{.id = QString::number(++sessions_),
                      .draft = blankDraft(),
                      .existingId = std::nullopt,
                      .title = QStringLiteral("New template")});
}

void NoteTemplatesSection::startEdit(const std::string& id) {
  if (!parts_.openEditor) return;
  const templates::NoteTemplate* found = parts_.model.templateById(id);
  // An id the model does not know, or one of a built-in template, opens nothing and leaves any
  // armed delete and shown error as they were.
  if (found == nullptr || core::TemplatesModel::isBuiltin(id)) return;
  disarmDelete();
  if (parts_.preview) parts_.preview->invalidate();
  setActionError(std::nullopt);
  open(EditingSession{.id = QString::number(++sessions_),
                      .draft = core::TemplateDraft::editing(*found),
                      .existingId = id,
                      .title = QStringLiteral("Edit template")});
}

// An empty result leaves the editor nothing to show: the draft was saved, or the session is no
// longer the current one and nothing was written. Any refusal comes back as at least the problems
// to show beside the fields or a general one.
core::TemplateFieldProblems NoteTemplatesSection::save(const QString& session,
                                                       const core::TemplateDraft& draft) {
  if (!editing_ || editing_->id != session) return {};
  std::optional<Refusal> refused;
  if (editing_->existingId) {
    if (auto updated = parts_.model.update(*editing_->existingId, draft); !updated) {
      refused = updated.error();
    }
  } else if (auto created = parts_.model.create(draft); !created) {
    refused = created.error();
  }
  // The session ends only on success. After a refusal it stays open, so the same editor can
  // correct the draft and save again.
  if (!refused) {
    editing_.reset();
    setActionError(std::nullopt);
    return {};
  }
  // A draft refused as invalid brings its own problems by field. Other refusals, such as a failed
  // write, become one general problem, with a fallback sentence if the refusal has none.
  if (refused->kind() == Refusal::Kind::invalid) return refused->problems();
  std::string text = refused->userText();
  if (text.empty()) text = "Klovi couldn't save this template.";
  return {core::TemplateFieldProblem{core::TemplateField::of(core::TemplateField::Kind::general),
                                     std::move(text)}};
}

void NoteTemplatesSection::duplicate(const std::string& id) {
  disarmDelete();
  // No row is added here; rows are brought up to date by redraw, through the model's storeChanged.
  if (auto copied = parts_.model.duplicate(id); copied) {
    setActionError(std::nullopt);
  } else {
    setActionError(copied.error().userText());
  }
}

void NoteTemplatesSection::remove(const std::string& id) {
  if (auto removed = parts_.model.remove(id); removed) {
    setActionError(std::nullopt);
    // Read again because an override may have named the template that has just gone.
    parts_.overrides.reload();
  } else {
    setActionError(removed.error().userText());
  }
}

// Arms one row at a time: arming b while a is armed replaces the id and starts the time anew, and
// redrawArming then clears a.
void NoteTemplatesSection::armDelete(const std::string& id) {
  armedDeleteTimer_.cancel();
  armedDelete_ = id;
  // The flag keeps the filter installed once across repeated armings and tells disarmDelete and
  // the destructor whether there is one to take off.
  if (!escapeMonitor_) {
    qApp->installEventFilter(this);
    escapeMonitor_ = true;
  }
  armedDeleteTimer_ = parts_.clock.after(kDisarmSeconds, [this, id] {
    // Compared with the id of its own arming, so that a callback for one row cannot disarm
    // another.
    if (armedDelete_ == id) disarmDelete();
  });
  redrawArming();
}

void NoteTemplatesSection::disarmDelete() {
  // Called from many places, mostly with nothing armed. The early return then spares the rows a
  // redraw.
  if (!armedDelete_ && !armedDeleteTimer_.pending() && !escapeMonitor_) return;
  armedDeleteTimer_.cancel();
  armedDelete_.reset();
  if (escapeMonitor_) {
    qApp->removeEventFilter(this);
    escapeMonitor_ = false;
  }
  redrawArming();
}

// Converts between the kit's hotkey and the model's; an empty hotkey is passed on as empty.
// Returns whether the model took the value.
bool NoteTemplatesSection::commitHotkey(const std::string& id, std::optional<kit::Hotkey> hotkey) {
  std::optional<core::TemplateHotkey> value;
  if (hotkey) {
    value = core::TemplateHotkey{static_cast<std::uint32_t>(hotkey->keyCode), hotkey->modifiers};
  }
  // The refusal's sentence is the recorder's to show, as its rejected state.
  return parts_.model.setHotkey(id, value).has_value();
}

bool NoteTemplatesSection::eventFilter(QObject* watched, QEvent* event) {
  // While a delete is armed, Escape disarms it and reaches no control.
  if (escapeMonitor_ &&
      (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    // Qt asks with ShortcutOverride before it sends the KeyPress. Accepting it keeps Escape from
    // setting off a shortcut, and the key press that follows does the disarming. Disarming here
    // already would take the filter off and let that key press through to the focused control.
    if (event->type() == QEvent::ShortcutOverride) {
      event->accept();
    } else {
      disarmDelete();
    }
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void NoteTemplatesSection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A spontaneous show comes from the window system, for example when a minimised window returns.
  // Only a show from within the application, such as a change of page, reads the stores again.
  if (event->spontaneous()) return;
  parts_.model.reload();
  parts_.model.syncShortcutRoster();
  parts_.overrides.reload();
}

void NoteTemplatesSection::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // As with showing, minimising the window does not disarm; leaving the page does.
  if (!event->spontaneous()) disarmDelete();
}

void NoteTemplatesSection::mousePressEvent(QMouseEvent* event) {
  // Reached by presses on the block itself and by those its child widgets do not accept, so a
  // click beside the controls disarms.
  disarmDelete();
  QWidget::mousePressEvent(event);
}

}  // namespace klovi::gui::ai
