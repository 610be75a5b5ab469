/*
 * Removes lines of a generated summary that merely repeat the template's own hints. matcher()
 * turns the hints of a NoteTemplate, and the list-item examples quoted inside them, into a Matcher
 * holding normalised keys; strip() normalises each prose line of the output in the same way and
 * drops those whose key is in the set. Sections left with nothing but echoes are then answered
 * with emptySectionAnswer or removed, depending on the headings from requiredHeadings(). Both
 * sides must go through key() followed by NFC, or equal texts would stop matching.
 */
#include "klovi/templates/placeholder_echo.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "klovi/templates/template_output_validator.h"
#include "klovi/templates/template_text.h"
#include "unicode_text.h"

namespace klovi::templates::PlaceholderEcho {

namespace {

bool isDash(char32_t c) {
  return c == U'-' || c == 0x2010 || c == 0x2011 || c == 0x2012 || c == 0x2013 || c == 0x2014 ||
         c == 0x2015 || c == 0x2212;
}

bool isDroppedMark(char32_t c) {
  switch (c) {
    case U'*':
    case U'_':
    case U'`':
    case U'"':
    case 0x201C:
    case 0x201D:
    case 0x201E:
    case 0x00AB:
    case 0x00BB:
    case U'\'':
    case 0x2018:
    case 0x2019:
    case 0x201A:
      return true;
    default:
      return false;
  }
}

bool isTrailingCharacter(std::string_view ch) {
  return ch == "." || ch == "," || ch == ";" || ch == ":" || ch == "!" || ch == "?" ||
         ch == "\u2026" || ch == " ";
}

// Compiled once; ICU patterns are immutable and may be shared by threads,
// each use makes its own matcher.
struct Patterns {
  std::unique_ptr<icu::RegexPattern> listMarker;
  std::unique_ptr<icu::RegexPattern> boldLabel;
  std::unique_ptr<icu::RegexPattern> listItemExample;
  std::unique_ptr<icu::RegexPattern> dashSpacing;
  std::unique_ptr<icu::RegexPattern> spaceBeforePunctuation;
};

// A pattern that fails to compile is left null; replaceAll() then returns its text unchanged and
// findsAtStart() reports no match.
std::unique_ptr<icu::RegexPattern> compile(const char* pattern) {
  UParseError parseError;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, parseError, status));
  if (U_FAILURE(status)) compiled.reset();
  return compiled;
}

const Patterns& patterns() {
  static const Patterns instance = [] {
    Patterns p;
    // The outer repetition takes stacked markers, so "- [ ] " goes in one match: first the bullet
    // with its space, then the checkbox.
    p.listMarker =
        compile("^(?:(?:[-+*\u2022\u2023\u25E6\u25AA]|\\d{1,9}[.)])\\s+|\\[[ xX]?\\]\\s*)+");
    p.boldLabel = compile("^(?:\\*\\*|__)[^*_]{1,40}?(?::(?:\\*\\*|__)|(?:\\*\\*|__):)\\s*");
    p.listItemExample = compile("^(?:[-+*\u2022]|\\d{1,9}[.)])\\s+\\S");
    p.dashSpacing = compile("\\s*-+\\s*");
    p.spaceBeforePunctuation = compile("\\s+([.,;:!?\u2026])");
    return p;
  }();
  return instance;
}

std::string replaceAll(const icu::RegexPattern* pattern, const std::string& text,
                       const char* replacement) {
  if (pattern == nullptr) return text;
  UErrorCode status = U_ZERO_ERROR;
  // The matcher refers to this string instead of copying it, so input has to be declared first and
  // outlive m.
  icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
  std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(input, status));
  if (U_FAILURE(status)) return text;
  icu::UnicodeString replaced = m->replaceAll(icu::UnicodeString::fromUTF8(replacement), status);
  if (U_FAILURE(status)) return text;
  std::string out;
  replaced.toUTF8String(out);
  return out;
}

bool findsAtStart(const icu::RegexPattern* pattern, const std::string& text) {
  if (pattern == nullptr) return false;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
  std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(input, status));
  if (U_FAILURE(status)) return false;
  const bool found = m->find(status);
  return U_SUCCESS(status) && found;
}

std::string mapScalars(std::string_view text, bool (*drop)(char32_t), bool (*toDash)(char32_t)) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : unicode::scalars(text)) {
    if (drop != nullptr && drop(c)) continue;
    unicode::appendUtf8(out, toDash != nullptr && toDash(c) ? U'-' : c);
  }
  return out;
}

bool isWordCharacter(std::string_view ch) {
  const char32_t c = unicode::scalars(ch).front();
  return unicode::isLetter(c) || unicode::isNumber(c);
}

// Counts runs of letters and numbers, so the key "owner-task" has 2 words.
std::size_t wordCount(std::string_view text) {
  std::size_t words = 0;
  bool inWord = false;
  for (std::string_view ch : unicode::graphemes(text)) {
    const bool word = isWordCharacter(ch);
    if (word && !inWord) ++words;
    inWord = word;
  }
  return words;
}

// Lines are keyed with the label stripped, while the Matcher stores placeholders both ways. That
// lets a plain "Owner: name them" still match a hint written with a bold "Owner:" label.
std::string lineKey(std::string_view line) { return unicode::nfc(key(line, true)); }

// Pieces at odd indexes follow an odd number of backticks, which puts them inside a code span.
std::vector<std::string> splitAtBackticks(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('`', start);
    if (end == std::string::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string foldedLowerKey(std::string_view heading) {
  return unicode::lowercase(unicode::nfc(TemplateText::oneLine(heading)));
}

}  // namespace

// The order of steps matters. Dashes are unified first so that a leading en dash is removed as a
// bullet; the bold label goes while its asterisks are still there, before isDroppedMark() takes
// them; oneLine() runs again because dropped marks can leave double or outer spaces. For example,
// "- [ ] Owner — task." becomes "Owner - task.", then "owner - task.", "owner-task." and finally
// "owner-task".
std::string key(std::string_view text, bool stripsLabel) {
  const Patterns& p = patterns();
  std::string t = mapScalars(TemplateText::oneLine(text), nullptr, isDash);
  t = replaceAll(p.listMarker.get(), t, "");
  if (stripsLabel) {
    std::string withoutLabel = replaceAll(p.boldLabel.get(), t, "");
    // When the label is the whole text, keep it, as an empty key would say nothing about the line.
    if (!unicode::isBlank(withoutLabel)) t = std::move(withoutLabel);
  }
  t = mapScalars(t, isDroppedMark, nullptr);
  t = TemplateText::oneLine(unicode::lowercase(t));
  t = replaceAll(p.dashSpacing.get(), t, "-");
  t = replaceAll(p.spaceBeforePunctuation.get(), t, "$1");
  std::vector<std::string_view> chars = unicode::graphemes(t);
  std::size_t keep = chars.size();
  while (keep > 0 && isTrailingCharacter(chars[keep - 1])) --keep;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < keep; ++i) bytes += chars[i].size();
  return t.substr(0, bytes);
}

// A ")" with no open partner is kept, while an unclosed "(" drops everything after it. The final
// oneLine() closes the gap: "role (if known) and team" gives "role and team".
std::string withoutParentheticals(std::string_view text) {
  std::string out;
  int depth = 0;
  for (std::string_view ch : unicode::graphemes(text)) {
    if (ch == "(") {
      ++depth;
    } else if (ch == ")" && depth > 0) {
      --depth;
    } else if (depth == 0) {
      out += ch;
    }
  }
  return TemplateText::oneLine(out);
}

// A sentence ends at a space that follows ".", "!" or "?" outside brackets, so "v1.2" does not
// split. "Say why. Keep it short." is cut at byte offset 8 and gives "Say why.". A text that is
// one single sentence gives no result, since the caller already has it as a candidate.
std::optional<std::string> firstSentence(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::vector<std::string_view> chars = unicode::graphemes(text);
  int depth = 0;
  std::size_t offset = 0;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const std::string_view ch = chars[i];
    if (ch == "(") {
      ++depth;
    } else if (ch == ")" && depth > 0) {
      --depth;
    } else if (ch == " " && depth == 0 && i > 0 &&
               (chars[i - 1] == "." || chars[i - 1] == "!" || chars[i - 1] == "?")) {
      if (unicode::isBlank(text.substr(offset + 1))) return std::nullopt;
      return std::string(text.substr(0, offset));
    }
    offset += ch.size();
  }
  return std::nullopt;
}

// Accepts up to three leading spaces and one to six "#" followed by a space, a tab or the end of
// the line. Hashes alone give an empty heading, which is not the same as nullopt: "##" is a
// heading, "#tag" is not.
std::optional<std::string> headingText(std::string_view line) {
  std::size_t spaces = 0;
  while (spaces < line.size() && line[spaces] == ' ') ++spaces;
  if (spaces >= 4) return std::nullopt;
  std::size_t hashes = 0;
  while (spaces + hashes < line.size() && line[spaces + hashes] == '#') ++hashes;
  if (hashes == 0 || hashes > 6) return std::nullopt;
  const std::string_view rest = line.substr(spaces + hashes);
  if (rest.empty()) return std::string();
  if (rest.front() == ' ' || rest.front() == '\t') return TemplateText::oneLine(rest);
  return std::nullopt;
}

// Each placeholder yields up to four candidates, the full text and its first sentence, each with
// and without bracketed parts, so a partial copy is caught too. Keys below the threshold are left
// out, or short ordinary lines could be taken for echoes; a threshold of at least 1 also keeps out
// empty keys.
Matcher::Matcher(const std::vector<std::string>& placeholders, int minimumWords) {
  const std::size_t threshold = static_cast<std::size_t>(std::max(minimumWords, 1));
  for (const std::string& placeholder : placeholders) {
    const std::string p = TemplateText::oneLine(placeholder);
    std::vector<std::string> candidates = {p, withoutParentheticals(p)};
    if (std::optional<std::string> sentence = firstSentence(p)) {
      candidates.push_back(withoutParentheticals(*sentence));
      candidates.push_back(std::move(*sentence));
    }
    for (const std::string& candidate : candidates) {
      for (bool stripsLabel : {true, false}) {
        std::string k = key(candidate, stripsLabel);
        if (wordCount(k) >= threshold) keys_.insert(unicode::nfc(k));
      }
    }
  }
}

Matcher Matcher::unionWith(const Matcher& other) const {
  Matcher united = *this;
  united.keys_.insert(other.keys_.begin(), other.keys_.end());
  return united;
}

bool Matcher::matches(std::string_view line) const {
  if (keys_.empty()) return false;
  return keys_.count(lineKey(line)) > 0;
}

Matcher matcher(const NoteTemplate& noteTemplate) {
  if (noteTemplate.isStandard()) return Matcher();
  std::vector<std::string> hints;
  for (const TemplateSection& section : noteTemplate.sections) {
    if (TemplateText::oneLine(section.heading).empty()) continue;
    std::string hint = TemplateText::inertLine(section.hint.value_or(""));
    if (!hint.empty()) hints.push_back(std::move(hint));
  }
  std::vector<std::string> examples;
  for (const std::string& hint : hints) {
    const std::vector<std::string> pieces = splitAtBackticks(hint);
    if (pieces.size() < 3) continue;
    // Visits the odd pieces only, and i + 1 < size demands a closing backtick: three backticks
    // give 4 pieces, and the unclosed one at index 3 is skipped.
    for (std::size_t i = 1; i + 1 < pieces.size(); i += 2) {
      std::string example = unicode::trimHorizontalSpace(pieces[i]);
      if (findsAtStart(patterns().listItemExample.get(), example))
        examples.push_back(std::move(example));
    }
  }
  // Examples need only 2 words, because a key such as "owner-task" would fail the limit of 3 used
  // for whole hints.
  return Matcher(hints, 3).unionWith(Matcher(examples, 2));
}

std::vector<std::string> requiredHeadings(const NoteTemplate& noteTemplate) {
  std::vector<std::string> headings;
  if (noteTemplate.isStandard()) return headings;
  for (const TemplateSection& section : noteTemplate.sections) {
    if (!section.required) continue;
    std::string heading = TemplateText::oneLine(section.heading);
    if (!heading.empty()) headings.push_back(std::move(heading));
  }
  return headings;
}

// Works in three passes: mark echoed lines and group content under headings, settle the sections
// made up wholly of echoes, then rebuild the text. With no echo the input comes back byte for
// byte; otherwise lines are joined with a plain newline whatever the input used. The count covers
// echoed lines, including one replaced by the answer, but no headings.
Outcome strip(std::string_view text, const Matcher& matcher,
              const std::vector<std::string>& requiredHeadings) {
  if (matcher.isEmpty()) return {std::string(text), 0};
  const std::vector<std::string> lines = TemplateOutputValidator::normalizedLines(text);
  const TemplateOutputValidator::OutputScan scanned = TemplateOutputValidator::scan(lines);
  std::unordered_set<std::string> required;
  for (const std::string& heading : requiredHeadings) required.insert(foldedLowerKey(heading));

  struct Section {
    std::size_t heading;
    bool isAnchor;
    bool isRequired;
    std::vector<std::size_t> content;
  };
  std::vector<Section> sections;
  std::vector<bool> echoed(lines.size(), false);
  long dropped = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Lines inside a code fence or HTML block opened by an earlier line are content of their
    // section but never headings or echoes.
    const bool prose = !scanned.openedBy[i].has_value();
    if (prose) {
      if (std::optional<std::string> heading = headingText(lines[i])) {
        const std::string lowered = unicode::lowercase(*heading);
        sections.push_back(
            {i, lowered == "summary", required.count(foldedLowerKey(*heading)) > 0, {}});
        continue;
      }
    }
    if (unicode::isBlank(lines[i])) continue;
    if (!sections.empty()) sections.back().content.push_back(i);
    if (prose && matcher.keys().count(lineKey(lines[i])) > 0) {
      echoed[i] = true;
      ++dropped;
    }
  }
  if (dropped == 0) return {std::string(text), 0};

  std::vector<bool> replaced(lines.size(), false);
  std::vector<bool> droppedHeading(lines.size(), false);
  for (const Section& section : sections) {
    // A heading with no lines of its own stays, so a parent heading directly followed by a
    // subheading is not lost.
    if (section.isAnchor || section.content.empty()) continue;
    const bool allEchoed = std::all_of(section.content.begin(), section.content.end(),
                                       [&](std::size_t i) { return echoed[i]; });
    if (!allEchoed) continue;
    if (section.isRequired) {
      replaced[section.content.front()] = true;
    } else {
      droppedHeading[section.heading] = true;
    }
  }

  std::vector<std::string> out;
  bool skip = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (replaced[i]) {
      out.emplace_back(emptySectionAnswer);
      skip = false;
    } else if (echoed[i] || droppedHeading[i]) {
      // Blank lines after a removed line are swallowed when the output already ends in one:
      // heading, blank, echo, blank, heading keeps a single blank.
      skip = true;
    } else if (!skip || !unicode::isBlank(lines[i])) {
      out.push_back(lines[i]);
      skip = false;
    } else if (!out.empty() && !unicode::isBlank(out.back())) {
      // One blank line still separates what came before from what follows.
      out.push_back(lines[i]);
      skip = false;
    }
  }
  if (skip) {
    while (!out.empty() && unicode::isBlank(out.back())) out.pop_back();
  }

  bool anyContent = false;
  bool onlyAnchors = true;
  for (const std::string& line : out) {
    if (unicode::isBlank(line)) continue;
    anyContent = true;
    const std::optional<std::string> heading = headingText(line);
    if (!heading || unicode::lowercase(*heading) != "summary") onlyAnchors = false;
  }
  // If nothing is left, the answer stands alone; if only "Summary" headings are left, it follows
  // them after a blank line.
  if (!anyContent) {
    out = {std::string(emptySectionAnswer)};
  } else if (onlyAnchors) {
    out.emplace_back();
    out.emplace_back(emptySectionAnswer);
  }

  std::string joined;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += out[i];
  }
  return {std::move(joined), dropped};
}

}  // namespace klovi::templates::PlaceholderEcho
