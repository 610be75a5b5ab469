/*
 * Edits one section of a template: its heading, whether it is required, its hint and what fills
 * it. The fields are filled once from the section, and later changes go out through the callbacks
 * in actions_; the row keeps no copy of the section. Moving and removing are only requests, as the
 * row does not know its own position. The owner calls place() to number the row and set its
 * arrows, and setProblems() to show messages under the fields.
 */
#include "ai/template_section_row.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include "ai/editor_parts.h"
#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/field_behaviour.h"
#include "klovi/gui/kit/info_hint.h"
#include "klovi/gui/kit/switch_button.h"

namespace klovi::gui::ai {
namespace {

using templates::TemplateFill;

QString q(const std::string& text) { return QString::fromStdString(text); }

const QString kContentInfo = QStringLiteral(
    "Filled from the recording's extracted items when Decisions & action items is on, each "
    "with a verbatim quote plus the speaker and timestamp when available. When it's off, the "
    "model writes this section as usual.");

// The picker's options in order; a none value is "Written by the model".
int indexOf(const std::optional<TemplateFill>& fill) {
  // These numbers must match the order in which the constructor adds the picker's options, and
  // fillAt() must undo them: action items give 2, and fillAt(2) gives action items back.
  if (!fill) return 0;
  return *fill == TemplateFill::decisions ? 1 : 2;
}

std::optional<TemplateFill> fillAt(int index) {
  if (index == 1) return TemplateFill::decisions;
  if (index == 2) return TemplateFill::actionItems;
  // Index 0 ends here, and so does an index outside the list, such as -1.
  return std::nullopt;
}

}  // namespace

// `section` is read only during construction, so it need not outlive the call. The callbacks are
// moved into actions_ and called unchecked, so each of the six must be set.
TemplateSectionRow::TemplateSectionRow(const templates::TemplateSection& section, Actions actions,
                                       kit::InfoHintPresenter& hints, QWidget* parent)
    : QFrame(parent), actions_(std::move(actions)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 8, 10, 8);
  column->setSpacing(6);

  auto* first = new QHBoxLayout();
  first->setSpacing(6);
  heading_ = new QLineEdit(q(section.heading), this);
  heading_->setPlaceholderText(QStringLiteral("Heading"));
  heading_->setAccessibleName(QStringLiteral("Heading"));
  kit::FieldBehaviour::attach(heading_, {});
  first->addWidget(heading_, 1);
  required_ = new kit::SwitchButton(QStringLiteral("Required"), this);
  required_->setSwitchSize(kit::SwitchButton::Size::Small);
  required_->setAccessibleName(QStringLiteral("Required"));
  required_->setChecked(section.required);
  first->addWidget(required_);
  up_ = new GlyphButton(Glyph::Up, QStringLiteral("Move section up"), {}, this);
  down_ = new GlyphButton(Glyph::Down, QStringLiteral("Move section down"), {}, this);
  auto* remove = new GlyphButton(Glyph::Trash, QStringLiteral("Remove section"), {}, this);
  // Starts from the button's own palette and replaces just the glyph's colour. darker(130) divides
  // the orange's brightness by 1.3.
  QPalette destructive = remove->palette();
  destructive.setColor(QPalette::ButtonText, kit::Brand::systemOrange().darker(130));
  remove->setPalette(destructive);
  first->addWidget(up_);
  first->addWidget(down_);
  first->addWidget(remove);
  column->addLayout(first);

  // A missing hint and an empty one look the same here, and clearing the field reports an empty
  // text; the callback decides what that means.
  hint_ = new QLineEdit(q(section.hint.value_or(std::string())), this);
  hint_->setPlaceholderText(QStringLiteral("What belongs under this heading (optional)"));
  hint_->setAccessibleName(QStringLiteral("Hint"));
  QFont callout = hint_->font();
  // Scaled from the field's own font, so 13 pt becomes 11.96 and the hint reads as secondary to
  // the heading.
  callout.setPointSizeF(callout.pointSizeF() * 0.92);
  hint_->setFont(callout);
  kit::FieldBehaviour::attach(hint_, {});
  column->addWidget(hint_);

  auto* third = new QHBoxLayout();
  third->setSpacing(6);
  auto* caption = new QLabel(QStringLiteral("Content"), this);
  caption->setFont(captionFont(caption->font()));
  caption->setPalette(kit::Brand::secondaryText(caption->palette()));
  third->addWidget(caption);
  third->addWidget(new kit::InfoHint(kContentInfo, hints, this));
  content_ = new QComboBox(this);
  content_->setAccessibleName(QStringLiteral("Content"));
  // The order of these three is the one indexOf() and fillAt() count on; a new option needs a
  // change in both.
  content_->addItem(QStringLiteral("Written by the model"));
  content_->addItem(QStringLiteral("Decisions"));
  content_->addItem(QStringLiteral("Action items"));
  content_->setMaximumWidth(220);
  content_->setCurrentIndex(indexOf(section.fills()));
  // The picker may grow to its maximum of 220, and the stretch after it takes what is left, so the
  // line stays packed at its leading edge.
  third->addWidget(content_, 1);
  third->addStretch(0);
  column->addLayout(third);

  // Heading and hint each have their own lines, the heading's above, so one can be updated without
  // the other.
  headingProblems_ = new ProblemLines(false, this);
  hintProblems_ = new ProblemLines(false, this);
  column->addWidget(headingProblems_);
  column->addWidget(hintProblems_);

  // The connections come after the fields are filled, so building the row does not report its
  // starting values as edits. textChanged fires on each keystroke and also when code sets the
  // text.
  connect(heading_, &QLineEdit::textChanged, this,
          [this](const QString& text) { actions_.heading(text); });
  connect(hint_, &QLineEdit::textChanged, this,
          [this](const QString& text) { actions_.hint(text); });
  connect(required_, &QAbstractButton::toggled, this, [this](bool on) { actions_.required(on); });
  // Every choice counts, the one already shown too: it drops a fill value
  // this version does not know.
  connect(content_, &QComboBox::activated, this,
          [this](int index) { actions_.fill(fillAt(index)); });
  // The callback gets an offset, not an index: -1 is towards the start and +1 towards the end.
  connect(up_, &QAbstractButton::clicked, this, [this] { actions_.move(-1); });
  connect(down_, &QAbstractButton::clicked, this, [this] { actions_.move(+1); });
  connect(remove, &QAbstractButton::clicked, this, [this] { actions_.remove(); });
}

// `position` counts from 0 and the shown name from 1. With three sections, position 0 is "Section
// 1" with up disabled, and position 2 is "Section 3" with down disabled because 3 < 3 fails; a
// single section has both disabled. A row keeps its old number and arrows until this is called
// again, so adding, moving or removing a section calls for it on the other rows too.
void TemplateSectionRow::place(int position, int count) {
  const QString name = QStringLiteral("Section %1").arg(position + 1);
  setAccessibleName(name);
  setObjectName(name);
  up_->setEnabled(position > 0);
  down_->setEnabled(position + 1 < count);
}

void TemplateSectionRow::setProblems(const std::vector<std::string>& heading,
                                     const std::vector<std::string>& hint) {
  headingProblems_->setMessages(heading);
  hintProblems_->setMessages(hint);
}

void TemplateSectionRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A 5% tint of the text colour gives a faint panel on light and dark palettes alike. The base
  // class's painting is not called, so no QFrame border is drawn; the child widgets paint on top.
  QColor fill = palette().color(QPalette::WindowText);
  fill.setAlphaF(0.05);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(rect()), 8, 8);
}

}  // namespace klovi::gui::ai
