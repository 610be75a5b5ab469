/*
 * Shows the app's sample note as a column of widgets, one for each Markdown line kept. lines()
 * reads the note once and drops the folding tags, kind() sorts a line by its prefix, and the
 * constructor builds the matching label, rule or spacer. Headings are set as plain text; body
 * lines go through inlineMarkup() and styled(), which turn the inline markers into HTML and escape
 * the rest.
 */
#include "klovi/gui/walkthrough/sample_note_text.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include "klovi/app/onboarding/sample_note.h"

namespace klovi::gui::walkthrough {
namespace {

// The inline spans the preview styles: a marker, the tags it becomes.
struct Span {
  QString marker;
  const char* open;
  const char* close;
};

// Whether `marker` at `at` may open (`opening`) or close a span: an
// underscore only at a word's edge, as Markdown has it.
bool flanks(const QString& line, qsizetype at, const QString& marker, bool opening) {
  const qsizetype after = at + marker.size();
  if (opening) {
    if (after >= line.size() || line[after].isSpace()) return false;
    // Keeps names such as snake_case whole: the underscore follows a letter, so it opens nothing.
    // The other markers may open in the middle of a word.
    if (marker == QStringLiteral("_") && at > 0 && line[at - 1].isLetterOrNumber()) return false;
  } else {
    if (at == 0 || line[at - 1].isSpace()) return false;
    if (marker == QStringLiteral("_") && after < line.size() && line[after].isLetterOrNumber())
      return false;
  }
  return true;
}

// Styles the spans of `line` from `from` on; a marker with no partner stays
// as typed.
QString styled(const QString& line) {
  // Tried in this order at each position, so a marker has to stand before any shorter one that
  // begins it.
  static const Span spans[] = {{QStringLiteral("**"), "<b>", "</b>"},
                               {QStringLiteral("_"), "<i>", "</i>"},
                               {QStringLiteral("`"), "<code>", "</code>"}};
  QString out;
  qsizetype i = 0;
  // For "**a _b_**" the bold span closes at 7, the inner "a _b_" is styled by recursion, and i
  // goes on at 9, giving "<b>a <i>b</i></b>".
  while (i < line.size()) {
    bool matched = false;
    for (const Span& span : spans) {
      if (!line.mid(i).startsWith(span.marker) || !flanks(line, i, span.marker, true)) continue;
      qsizetype end = line.indexOf(span.marker, i + span.marker.size());
      while (end != -1 && !flanks(line, end, span.marker, false))
        end = line.indexOf(span.marker, end + 1);
      // With no closing partner the other markers get their turn; if none fits, the character is
      // copied below as typed.
      if (end == -1) continue;
      const QString inner = line.mid(i + span.marker.size(), end - i - span.marker.size());
      out += QLatin1String(span.open) +
             (span.marker == QStringLiteral("`") ? inner.toHtmlEscaped() : styled(inner)) +
             QLatin1String(span.close);
      i = end + span.marker.size();
      matched = true;
      break;
    }
    if (matched) continue;
    // Escaped because the result is set as rich text: a "<" in the note must show as itself, not
    // start a tag.
    out += QString(line[i]).toHtmlEscaped();
    ++i;
  }
  return out;
}

QLabel* textLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setWordWrap(true);
  label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  return label;
}

}  // namespace

const QStringList& SampleNoteText::lines() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const QStringList kept = [] {
    QStringList out;
    const auto note = klovi::app::SampleNote::markdown();
    const QString text = QString::fromUtf8(note.data(), static_cast<qsizetype>(note.size()));
    // split() keeps empty parts, so blank lines survive and become Kind::blank spacers.
    for (const QString& line : text.split(QLatin1Char('\n'))) {
      if (line.startsWith(QStringLiteral("<details>")) ||
          line.startsWith(QStringLiteral("</details>")) ||
          line.startsWith(QStringLiteral("<summary>")))
        continue;
      out << line;
    }
    return out;
  }();
  return kept;
}

// The prefix lengths, 4 and 3, are the ones the constructor cuts off a heading. Anything
// unrecognised, such as a list item, is text.
SampleNoteText::Kind SampleNoteText::kind(const QString& line) {
  if (line.startsWith(QStringLiteral("### "))) return Kind::subheading;
  if (line.startsWith(QStringLiteral("## "))) return Kind::heading;
  if (line == QStringLiteral("---")) return Kind::rule;
  if (line.isEmpty()) return Kind::blank;
  return Kind::text;
}

QString SampleNoteText::inlineMarkup(const QString& line) {
  // Rich text would otherwise fold runs of spaces and lose a line's indent; pre-wrap keeps them
  // and still wraps.
  return QStringLiteral("<span style=\"white-space: pre-wrap\">") + styled(line) +
         QStringLiteral("</span>");
}

SampleNoteText::SampleNoteText(QWidget* parent) : QWidget(parent) {
  setAccessibleName(QStringLiteral("Sample note"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(5);
  for (const QString& line : lines()) {
    switch (kind(line)) {
      case Kind::subheading:
      case Kind::heading: {
        const bool heading = kind(line) == Kind::heading;
        QLabel* label = textLabel(this);
        label->setTextFormat(Qt::PlainText);
        label->setText(line.mid(heading ? 3 : 4));
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * (heading ? 1.25 : 1.05));
        font.setBold(true);
        label->setFont(font);
        label->setContentsMargins(0, heading ? 6 : 4, 0, 0);
        column->addWidget(label);
        break;
      }
      case Kind::rule: {
        auto* rule = new QFrame(this);
        rule->setFrameShape(QFrame::HLine);
        rule->setFrameShadow(QFrame::Sunken);
        column->addWidget(rule);
        break;
      }
      case Kind::blank: {
        auto* spacer = new QWidget(this);
        // With the column's spacing of 5 on both sides, a blank line comes to a gap of 11 pixels.
        spacer->setFixedHeight(1);
        column->addWidget(spacer);
        break;
      }
      case Kind::text: {
        QLabel* label = textLabel(this);
        label->setTextFormat(Qt::RichText);
        label->setText(inlineMarkup(line));
        label->setAccessibleName(line);
        column->addWidget(label);
        break;
      }
    }
  }
  column->addStretch(1);
}

}  // namespace klovi::gui::walkthrough
