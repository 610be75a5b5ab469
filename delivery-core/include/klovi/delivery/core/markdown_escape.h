// MarkdownEscape: outside words (a speaker's, a caption file's, a pasted
// transcript's) written into a Markdown note so that they read as words:
// nothing in them opens a block, raw HTML, or the vault's own syntax. Every
// writer of a transcript section and of a quick-note entry goes through
// escaped(); the renderers that turn a note into Apple Notes HTML or Notion
// blocks read such text back with the backslash escapes CommonMark gives
// (unescaped() where a renderer takes a line as plain text).
//
// Threading: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace klovi::delivery {

class MarkdownEscape {
 public:
  MarkdownEscape() = delete;

  // Where the text's first line stands in the note: at the start of a line,
  // or after other text on the same line (so no block can open there).
  enum class Start { lineStart, midLine };

  // `text` with a backslash before what CommonMark or the vault would read
  // as markup. Each line (ended by "\n", "\r\n" or "\r", which are kept)
  // that would open a block gets the backslash CommonMark gives it: before
  // the "#" of an ATX heading, the ">" of a block quote, the marker of a
  // bullet item ("-", "+", "*") or the "." or ")" of an ordered one, the
  // first character of a thematic break, a setext underline ("=" or "-"
  // only), a table's delimiter row or a link definition ("[label]:"), and
  // before every character of a code fence's opening run; indentation of
  // four columns or more (indented code) is dropped, which a paragraph drops
  // when it renders anyway. The first line is left to the inline rules when
  // `start` is midLine.
  // Anywhere in a line: "<" before an ASCII letter, "/", "!" or "?" (a
  // tag, comment or autolink), every "[" of a run of two or more (a wiki
  // link or embed), a "]" before "(" (a link or image), every "%" of a run
  // of two or more (a vault comment), and a backslash that stands before
  // ASCII punctuation. Text with none of these comes back byte for byte.
  static std::string escaped(std::string_view text, Start start = Start::lineStart);

  // `text` with each backslash escape of an ASCII punctuation character
  // replaced by that character, as CommonMark renders it; every other byte,
  // a lone backslash included, is kept.
  static std::string unescaped(std::string_view text);

  // Whether `c` is one of the 32 ASCII punctuation characters, which a
  // backslash escapes.
  static bool isAsciiPunctuation(char c);
};

}  // namespace klovi::delivery
