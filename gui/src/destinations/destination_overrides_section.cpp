/*
 * Shows a foldable list in which each row of the model can be given its own template. What stands
 * below the heading is drawn from the model: choose() and clear() pass the user's wish to it, and
 * redraw() discards the lines and builds them again, be it after such an action, a signal from the
 * model or a change of folding. The section itself remembers only whether it is unfolded and the
 * error of the last action.
 */
#include "klovi/gui/destinations/destination_overrides_section.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

#include "destinations/block_column.h"
#include "destinations/destination_texts.h"
#include "klovi/gui/kit/info_hint.h"

namespace klovi::gui::destinations {

namespace core = klovi::app;
using Model = core::DestinationOverridesModel;
using internal::MarkedLine;
using internal::q;
using internal::TextSize;
using internal::Tone;
using internal::ToneLabel;

namespace {

constexpr int kMenuWidth = 220;

QString view(std::string_view text) { return QString::fromUtf8(text.data(), text.size()); }

MarkedLine* callout(kit::Mark mark, const std::string& text, QWidget* parent) {
  auto* line = new MarkedLine(mark, q(text), TextSize::caption, Tone::warning, parent);
  line->setAccessibleName(q(text));
  return line;
}

// The model's groups as the menu's entries: untitled groups' choices as
// they are, a titled group under its title (a header that is not chosen).
QComboBox* templateMenu(const Model& model, const Model::Row& row, QWidget* parent) {
  auto* menu = new QComboBox(parent);
  menu->setAccessibleName(QStringLiteral("Template for ") + q(row.displayName));
  menu->setMaximumWidth(kMenuWidth);
  menu->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // Stays -1 if the row's selection is not among the choices, and the menu then shows no entry
  // rather than a wrong one.
  int current = -1;
  for (const auto& group : model.choiceGroups()) {
    if (group.title) {
      // The separator is only drawn between groups, so a menu that starts with a titled group does
      // not open with a line.
      if (menu->count() > 0) menu->insertSeparator(menu->count());
      menu->addItem(q(*group.title));
      // A combo box has a standard item model unless it is given another, and its items can lose
      // single flags. Without these two the title stays visible but can be neither chosen nor
      // reached by keyboard.
      if (auto* items = qobject_cast<QStandardItemModel*>(menu->model())) {
        QStandardItem* header = items->item(menu->count() - 1);
        header->setFlags(header->flags() & ~(Qt::ItemIsSelectable | Qt::ItemIsEnabled));
      }
    }
    for (const auto& choice : group.choices) {
      menu->addItem(q(choice.label), q(choice.id));
      // The index is taken from the menu, because separators and titles take up entries too: after
      // one untitled choice at 0, a titled group has its separator at 1, its title at 2 and its
      // first choice at 3.
      if (choice.id == row.selection) current = menu->count() - 1;
    }
  }
  // Needed even for -1, since Qt may have made an entry current by itself while the menu was being
  // filled.
  menu->setCurrentIndex(current);
  menu->setAccessibleDescription(menu->currentText());
  menu->setEnabled(model.canEdit());
  return menu;
}

}  // namespace

// Joins the label and the uses with middle dots: a label "A" used for "B" and "C" gives "A · B ·
// C". Without uses, a sentence takes their place, so that the line does not end in a dot.
std::string DestinationOverridesSection::subtitle(const Model::Row& row) {
  std::string text = row.connectorLabel + " \u00b7 ";
  if (row.usedFor.empty()) return text + "not the default for any capture yet";
  for (std::size_t i = 0; i < row.usedFor.size(); ++i) {
    if (i) text += " \u00b7 ";
    text += row.usedFor[i];
  }
  return text;
}

std::string DestinationOverridesSection::danglingText(const std::string& templateId) {
  return "Was set to \"" + templateId + "\", which no longer exists. Using the default.";
}

DestinationOverridesSection::DestinationOverridesSection(Parts parts, QWidget* parent)
    : QWidget(parent), parts_(std::move(parts)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);

  auto* head = new QWidget(this);
  auto* headLine = new QHBoxLayout(head);
  headLine->setContentsMargins(0, 0, 0, 0);
  headLine->setSpacing(5);
  disclosure_ = new QToolButton(head);
  disclosure_->setText(view(kTitle));
  disclosure_->setAccessibleName(view(kTitle));
  disclosure_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  disclosure_->setAutoRaise(true);
  disclosure_->setCheckable(true);
  {
    QFont f = disclosure_->font();
    f.setWeight(QFont::Medium);
    disclosure_->setFont(f);
  }
  headLine->addWidget(disclosure_);
  headLine->addWidget(new kit::InfoHint(view(kHint), parts_.hints, head));
  headLine->addStretch(1);
  // The anchor, if there is a channel, wraps only the heading, which stays visible when the list
  // is folded.
  QWidget* label = head;
  if (parts_.channel) {
    label = new kit::SettingAnchor(QStringLiteral("summaries.template-per-destination"), head,
                                   *parts_.channel, parts_.uiClock);
  }
  column->addWidget(label);

  body_ = new QWidget(this);
  lines_ = new QVBoxLayout(body_);
  lines_->setContentsMargins(0, 0, 0, 0);
  lines_->setSpacing(0);
  column->addWidget(body_);

  connect(disclosure_, &QToolButton::toggled, this, &DestinationOverridesSection::setExpanded);
  connect(&parts_.model, &Model::rowsChanged, this, &DestinationOverridesSection::redraw);
  connect(&parts_.model, &Model::problemsChanged, this, &DestinationOverridesSection::redraw);
  // Draws the first state; it needs disclosure_, body_ and lines_, so it comes after all three are
  // made.
  redraw();
}

DestinationOverridesSection::~DestinationOverridesSection() = default;

void DestinationOverridesSection::setExpanded(bool expanded) {
  if (expanded == expanded_) return;
  expanded_ = expanded;
  redraw();
}

// Success also clears the error of an earlier action. If the model signals from within select(),
// that redraw still shows the old error, so the one at the end has to come after actionError_ is
// set.
void DestinationOverridesSection::choose(const std::string& profileId,
                                         const std::string& choiceId) {
  auto done = parts_.model.select(profileId, choiceId);
  actionError_ = done ? std::nullopt : std::optional<std::string>(done.error().userText());
  // A refusal publishes nothing: the menu goes back to the model's value.
  redraw();
}

// Setting no override is how one is removed. Errors are kept and shown as in choose().
void DestinationOverridesSection::clear(const std::string& profileId) {
  auto done = parts_.model.setOverride(profileId, std::nullopt);
  actionError_ = done ? std::nullopt : std::optional<std::string>(done.error().userText());
  redraw();
}

void DestinationOverridesSection::redraw() {
  {
    // Here the button follows expanded_, not the reverse; the blocker keeps setChecked() from
    // calling back into setExpanded().
    const QSignalBlocker blocked(disclosure_);
    disclosure_->setChecked(expanded_);
  }
  disclosure_->setArrowType(expanded_ ? Qt::DownArrow : Qt::RightArrow);
  disclosure_->setAccessibleDescription(expanded_ ? QStringLiteral("expanded")
                                                  : QStringLiteral("collapsed"));
  // The lines are built anew; the old ones go once the event that may be
  // running in one of them (a menu's choice) has returned.
  while (QLayoutItem* item = lines_->takeAt(0)) {
    // takeAt() hands over the layout item but not its widget, so each is disposed of separately.
    // The widget is hidden at once because it lives on until the event loop deletes it and would
    // otherwise show among the new lines.
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  body_->setVisible(expanded_);
  // A folded section has dropped its old lines and builds no new ones; unfolding draws them from
  // the model as it is then.
  if (!expanded_) return;

  const Model& model = parts_.model;
  if (model.loadProblem())
    lines_->addWidget(callout(kit::Mark::Warning, *model.loadProblem(), body_));
  if (model.editProblem())
    lines_->addWidget(callout(kit::Mark::Warning, *model.editProblem(), body_));
  if (actionError_) lines_->addWidget(callout(kit::Mark::Cross, *actionError_, body_));
  // The notice takes precedence: the text for an empty list appears only when there is no notice
  // to give.
  if (const auto notice = model.vanishedNotice()) {
    lines_->addWidget(callout(kit::Mark::Warning, *notice, body_));
  } else if (model.isEmpty()) {
    auto* empty = new ToneLabel(view(kEmpty), TextSize::caption, Tone::secondary, body_);
    empty->setAccessibleName(view(kEmpty));
    lines_->addWidget(empty);
  }
  for (const Model::Row& row : model.rows()) {
    auto* line = new QWidget(body_);
    auto* across = new QHBoxLayout(line);
    across->setContentsMargins(0, 8, 0, 8);
    across->setSpacing(12);
    auto* left = new QVBoxLayout;
    left->setSpacing(2);
    auto* name = new ToneLabel(q(row.displayName), TextSize::body, Tone::primary, line);
    name->setAccessibleName(q(row.displayName));
    left->addWidget(name);
    const QString sub = q(subtitle(row));
    auto* subLabel = new ToneLabel(sub, TextSize::caption, Tone::secondary, line);
    subLabel->setAccessibleName(sub);
    left->addWidget(subLabel);
    if (row.danglingTemplateId) {
      auto* stale = new QHBoxLayout;
      stale->setSpacing(6);
      const QString text = q(danglingText(*row.danglingTemplateId));
      auto* warning =
          new MarkedLine(kit::Mark::Warning, text, TextSize::caption, Tone::secondary, line);
      warning->setAccessibleName(text);
      stale->addWidget(warning, 1);
      // Without the right to edit, the warning still appears but offers no button that could only
      // be refused.
      if (model.canEdit()) {
        auto* clearButton = new QPushButton(QStringLiteral("Clear"), line);
        clearButton->setAccessibleName(QStringLiteral("Clear"));
        clearButton->setToolTip(view(kClearTip));
        // The handler runs long after this loop, when row can no longer be relied on, so it gets
        // its own copy of the id.
        const std::string id = row.profileId;
        connect(clearButton, &QPushButton::clicked, this, [this, id] { clear(id); });
        stale->addWidget(clearButton);
      }
      left->addLayout(stale);
    }
    across->addLayout(left, 1);
    QComboBox* menu = templateMenu(model, row, line);
    const std::string id = row.profileId;
    // The menu can be captured as a plain pointer because it is the sender, and the connection
    // ends with it. choose() is passed a reference to the id held in this handler and rebuilds the
    // lines while running, so deleting the menu at once, not later, would pull that id away during
    // the call.
    connect(menu, &QComboBox::activated, this, [this, menu, id](int index) {
      const QVariant choice = menu->itemData(index);
      // Titles and separators carry no id. Should one be activated, it is ignored and not sent to
      // the model as an empty choice.
      if (!choice.isValid()) return;
      choose(id, choice.toString().toStdString());
    });
    across->addWidget(menu, 0, Qt::AlignTop);
    lines_->addWidget(line);
    lines_->addWidget(new internal::CardRule(body_));
  }
}

}  // namespace klovi::gui::destinations
