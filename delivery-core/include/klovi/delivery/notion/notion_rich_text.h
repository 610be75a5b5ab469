// The text-level pieces of the Notion block renderer: splitting a note into
// lines, converting one line's inline Markdown into rich-text runs (plain,
// bold or italic only), and cutting text to Notion's 2000 UTF-16 units per
// run.
//
// Emphasis itself is resolved by core's notes::inlineRuns, the same rules
// the Apple Notes body uses. Before it runs, code spans, backslash
// escapes and the emphasis characters inside bare web addresses are parked
// behind NUL-delimited tokens so it cannot touch them; its tagged output is
// then read back into runs. Block fingerprints cut runs with the same rule,
// so a block as written and as Notion gives it back compare equal.
//
// Malformed Markdown is never an error: whatever does not pair or close stays
// in the text as typed. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace klovi::delivery {

// One rich-text run. No link, colour or code: the runs written are plain,
// bold or italic.
struct NotionRun {
  std::string text;
  bool bold = false;
  bool italic = false;

  friend bool operator==(const NotionRun&, const NotionRun&) = default;
  friend std::ostream& operator<<(std::ostream& out, const NotionRun& run) {
    return out << (run.bold ? "b" : "") << (run.italic ? "i" : "") << "\"" << run.text << "\"";
  }
};

class TextLine {
 public:
  TextLine() = delete;

  // The lines of a text, walked lazily. A line feed, or a carriage return
  // directly before it, ends a line; a lone carriage return does not. The
  // empty text is one empty line, and a text ending in a break ends with an
  // empty line.
  class Lines {
   public:
    explicit Lines(std::string_view text) : text_(text) {}
    std::optional<std::string_view> next();

   private:
    std::string_view text_;
    std::size_t position_ = 0;
    bool finished_ = false;
  };

  static std::vector<std::string_view> lines(std::string_view text);
  // Without tabs and space separators (Zs) at both ends; line breaks stay.
  static std::string_view trimmed(std::string_view line);
};

class NotionText {
 public:
  NotionText() = delete;

  static constexpr std::size_t runLimit = 2000;

  // `text` without U+0000, which Notion refuses in any text.
  static std::string withoutNul(std::string_view text);
  // The UTF-16 length of `text`.
  static std::size_t utf16Length(std::string_view text);
  // The text without U+0000, in non-empty pieces of at most `limit` UTF-16
  // units, cut between user-perceived characters (between scalars when one
  // character alone is longer than `limit`, never inside a surrogate pair).
  // Requires limit >= 2; a smaller one stops the program.
  static std::vector<std::string> cut(std::string_view text, std::size_t limit);
  // Every run cut at runLimit, each piece keeping its run's flags; empty
  // runs disappear.
  static std::vector<NotionRun> cutRuns(const std::vector<NotionRun>& runs);
  static std::vector<NotionRun> plainRuns(std::string_view text);
};

class NotionInline {
 public:
  NotionInline() = delete;

  // A text with its shielded pieces replaced by tokens: U+0000, the piece's
  // index in `literals` in decimal, U+0000.
  struct Parked {
    std::string text;
    std::vector<std::string> literals;
    friend bool operator==(const Parked&, const Parked&) = default;
  };

  // The 32 ASCII punctuation characters a backslash escapes.
  static bool isAsciiPunctuation(char32_t scalar);

  // Shields escapes, code spans and "*"/"_" inside bare web addresses.
  // `text` holds no U+0000.
  static Parked park(std::string_view text);
  // The emphasis renderer's tagged output as runs, tokens replaced by their
  // literals; no run is empty.
  static std::vector<NotionRun> readBack(std::string_view tagged,
                                         const std::vector<std::string>& literals);
  // One line of inline Markdown as runs; with `insideEmphasis` the markers
  // are consumed but no run is bold or italic.
  static std::vector<NotionRun> runs(std::string_view text, bool insideEmphasis);
  // The inline conversion's texts joined, without any emphasis.
  static std::string plainText(std::string_view text);

  // Over user-perceived characters: the index just past a bare "http://" or
  // "https://" address starting at `at`, or none.
  static std::optional<std::size_t> bareURLEnd(const std::vector<std::string_view>& characters,
                                               std::size_t at);
  // The index just past `scheme` when the characters from `at` spell it
  // (ASCII letters in either case), or none.
  static std::optional<std::size_t> hasScheme(std::string_view scheme,
                                              const std::vector<std::string_view>& characters,
                                              std::size_t at);
};

}  // namespace klovi::delivery
