// PlaceholderEcho: recognises lines of a model's answer that only repeat a
// placeholder of the prompt (a section hint, an example entry) and removes
// them while keeping the summary's shape: a required section left with only
// echoes keeps the single line "- None", an optional one disappears with its
// heading, and a summary left with nothing but its "Summary" heading gets
// "- None" under it. Lines inside fenced code and HTML blocks are never
// touched.
//
// Thread-safe: pure functions; the character sets and patterns are built
// once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "klovi/templates/note_template.h"

namespace klovi::templates::PlaceholderEcho {

inline constexpr std::string_view emptySectionAnswer = "- None";

// A set of normalised keys of placeholder texts. Keys are kept in canonical
// composition (NFC), so canonically equivalent keys are one key.
class Matcher {
 public:
  Matcher() = default;
  // For each placeholder: the text folded to one line, its form without
  // parentheticals, and, when it has more than one sentence, its first
  // sentence in both forms; the key of each, with and without a leading
  // bold label stripped, is kept when it has at least `minimumWords` words
  // (at least 1).
  Matcher(const std::vector<std::string>& placeholders, int minimumWords);

  Matcher unionWith(const Matcher& other) const;
  bool isEmpty() const { return keys_.empty(); }
  const std::unordered_set<std::string>& keys() const { return keys_; }

  // False for an empty matcher; otherwise whether key(line) is a key.
  bool matches(std::string_view line) const;

  friend bool operator==(const Matcher&, const Matcher&) = default;

 private:
  std::unordered_set<std::string> keys_;
};

struct Outcome {
  std::string text;  // the cleaned answer
  long dropped = 0;  // lines recognised as echoes
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// The comparison key of a text: one line, dashes unified, a leading list
// marker (and, when `stripsLabel`, a leading bold label) removed, quote and
// emphasis marks dropped, lower-cased, dash spacing and space before
// punctuation removed, trailing punctuation trimmed.
std::string key(std::string_view text, bool stripsLabel = true);

// The text with every parenthesised part (and the parentheses) removed,
// folded to one line.
std::string withoutParentheticals(std::string_view text);
// The first sentence when the text has another non-blank sentence after it;
// otherwise nothing.
std::optional<std::string> firstSentence(std::string_view text);
// The text of a Markdown heading line ("" for a bare "#" run), or nothing
// when the line is no heading.
std::optional<std::string> headingText(std::string_view line);

// The matcher of a template's hints (3 words at least) and of the list-item
// examples in their code spans (2 words at least); empty for the standard
// template.
Matcher matcher(const NoteTemplate& noteTemplate);
// The required headings folded to one line, blank ones left out; empty for
// the standard template.
std::vector<std::string> requiredHeadings(const NoteTemplate& noteTemplate);

// The answer with its echoed lines removed. With an empty matcher, or when
// nothing is echoed, the text comes back unchanged (line endings included)
// with dropped 0; otherwise line endings become LF.
Outcome strip(std::string_view text, const Matcher& matcher,
              const std::vector<std::string>& requiredHeadings);

}  // namespace klovi::templates::PlaceholderEcho
