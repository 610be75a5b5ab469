// walkthrough::SampleNoteText: the fixed sample meeting note
// (app::SampleNote::markdown) as a read-only preview, line by line: "## "
// headings, "### " subheadings, "---" rules, blank lines as small spacers,
// and every other line as wrapping text with its inline Markdown (bold,
// italics, code) styled and its block syntax ("- [ ] ", "[[...]]") shown
// as typed. The note's collapsible transcript block is shown open: its tag
// lines ("<details>", "</details>", "<summary>...") are left out. Nothing in
// it is interactive.
//
// Threading: main thread.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <string_view>

namespace klovi::gui::walkthrough {

class SampleNoteText : public QWidget {
  Q_OBJECT

 public:
  enum class Kind { heading, subheading, rule, blank, text };

  explicit SampleNoteText(QWidget* parent = nullptr);

  // The note's lines as shown: split at every line feed (empty lines kept),
  // the tag lines left out. Made once per process.
  static const QStringList& lines();
  // How a line is shown: the first rule that matches, in the order above.
  static Kind kind(const QString& line);
  // A text line as rich text: its inline Markdown styled, everything else
  // (block syntax included) as typed, spaces kept.
  static QString inlineMarkup(const QString& line);
};

}  // namespace klovi::gui::walkthrough
