/*
 * Checks a generated summary against its template and reports each broken rule as a
 * TemplateOutputViolation. The text is cut into lines with uniform newlines, and scan() walks them
 * once with a Region that remembers whether a code fence or HTML block is open, so that headings
 * inside such blocks do not count as sections. validate() combines those headings with its own
 * checks of the first line and of level-2 headings. scan() also records which line opened the
 * block around each line, which PlaceholderEcho::strip() relies on.
 */
#include "klovi/templates/template_output_validator.h"

#include <unordered_set>

#include "klovi/templates/template_text.h"
#include "unicode_text.h"

namespace klovi::templates {

std::string TemplateOutputViolation::description() const {
  switch (kind) {
    case Kind::extraLevelTwoHeading:
      return "output contains a second level-2 heading: \"" + text + "\"";
    case Kind::missingRequiredSection:
      return "required section \"" + text + "\" is missing";
    case Kind::empty:
      return "output is empty";
    case Kind::missingSummaryAnchor:
      return "output does not begin with the \"## Summary\" heading";
  }
  return "output is empty";
}

namespace TemplateOutputValidator {

namespace {

// One block at most is open at a time; nesting is not tracked. The default value means no block,
// so assigning Region{} closes one. fenceChar and fenceLength matter only for fencedCode, closer
// only for htmlWithCloser.
struct Region {
  enum class Kind { outside, fencedCode, htmlWithCloser, htmlUntilBlank };
  Kind kind = Kind::outside;
  char fenceChar = 0;
  std::size_t fenceLength = 0;
  std::string closer;
};

constexpr std::string_view kRawTextTags[] = {"pre", "script", "style", "textarea"};

std::string rstrip(std::string_view line) {
  std::size_t end = line.size();
  while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
  return std::string(line.substr(0, end));
}

struct Indentation {
  std::size_t columns = 0;
  std::size_t bytes = 0;
};

// Columns and bytes differ once tabs appear: a tab moves to the next multiple of 4, so a space
// followed by a tab is 4 columns but 2 bytes. Columns decide whether a line counts as indented
// code, bytes where its text starts.
Indentation indentColumns(std::string_view line) {
  Indentation indent;
  for (char c : line) {
    if (c == ' ') {
      indent.columns += 1;
    } else if (c == '\t') {
      indent.columns += 4 - indent.columns % 4;
    } else {
      break;
    }
    ++indent.bytes;
  }
  return indent;
}

std::size_t runLength(std::string_view text, char c) {
  std::size_t n = 0;
  while (n < text.size() && text[n] == c) ++n;
  return n;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The first scalar of the character that starts at `text`, or nothing.
std::optional<char32_t> firstScalar(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::vector<std::string_view> chars =
      unicode::graphemes(text.substr(0, std::min<std::size_t>(text.size(), 64)));
  if (chars.empty()) return std::nullopt;
  return unicode::scalars(chars.front()).front();
}

// Nothing follows, or the next character is ">", "/" or white space.
bool endsTagName(std::string_view after) {
  if (after.empty()) return true;
  if (after.front() == '>' || after.front() == '/') return true;
  const std::optional<char32_t> c = firstScalar(after);
  return c && unicode::isWhiteSpace(*c);
}

// The closer comes back in lower case, so it has to be searched for in lower-cased text, as scan()
// does. endsTagName() keeps a longer name such as "preface" from passing as "pre".
std::optional<std::string> rawHTMLBlockCloser(std::string_view text) {
  const std::string lowered = unicode::lowercase(text);
  const std::string_view view = lowered;
  if (!startsWith(view, "<")) return std::nullopt;
  for (std::string_view tag : kRawTextTags) {
    if (startsWith(view.substr(1), tag) && endsTagName(view.substr(1 + tag.size()))) {
      return "</" + std::string(tag) + ">";
    }
  }
  return std::nullopt;
}

// The longer prefixes have to be tried before the bare "<!", with which comments and CDATA blocks
// also begin. A declaration needs a letter in third place, as in "<!DOCTYPE", and ends at the
// first ">".
std::optional<std::string> closerForBlockOpenedBy(std::string_view rest) {
  if (startsWith(rest, "<!--")) return "-->";
  if (startsWith(rest, "<?")) return "?>";
  if (startsWith(rest, "<![CDATA[")) return "]]>";
  if (startsWith(rest, "<!")) {
    const std::vector<std::string_view> chars =
        unicode::graphemes(rest.substr(0, std::min<std::size_t>(rest.size(), 64)));
    if (chars.size() >= 3 && unicode::isLetter(unicode::scalars(chars[2]).front())) return ">";
  }
  return rawHTMLBlockCloser(rest);
}

// Takes opening and closing tags alike. Digits belong to the name so that "h1" is read whole, and
// the name is lower-cased to fit the set.
bool opensBlockLevelHTML(std::string_view rest) {
  if (!startsWith(rest, "<")) return false;
  std::string_view text = rest.substr(1);
  if (startsWith(text, "/")) text.remove_prefix(1);
  std::size_t nameBytes = 0;
  for (std::string_view ch : unicode::graphemes(text)) {
    const char32_t c = unicode::scalars(ch).front();
    if (!unicode::isLetter(c) && !unicode::isNumber(c)) break;
    nameBytes += ch.size();
  }
  if (nameBytes == 0) return false;
  const std::string name = unicode::lowercase(text.substr(0, nameBytes));
  if (blockLevelHTMLTags().count(name) == 0) return false;
  return endsTagName(text.substr(nameBytes));
}

std::string normalizeNewlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // Skips the second half of a CRLF pair, which would otherwise add an empty line after each
      // real one.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Text with n newlines gives n + 1 lines; a final newline adds an empty last line, and empty text
// gives one empty line.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Headings compare case-insensitively and by canonical equivalence.
std::string headingKey(std::string_view heading) {
  return unicode::lowercase(unicode::nfc(heading));
}

}  // namespace

const std::set<std::string, std::less<>>& blockLevelHTMLTags() {
  static const std::set<std::string, std::less<>> tags = {
      "address", "article",  "aside",   "base",     "basefont", "blockquote", "body",
      "caption", "center",   "col",     "colgroup", "dd",       "details",    "dialog",
      "dir",     "div",      "dl",      "dt",       "fieldset", "figcaption", "figure",
      "footer",  "form",     "frame",   "frameset", "h1",       "h2",         "h3",
      "h4",      "h5",       "h6",      "head",     "header",   "hr",         "html",
      "iframe",  "legend",   "li",      "link",     "main",     "menu",       "menuitem",
      "nav",     "noframes", "ol",      "optgroup", "option",   "p",          "param",
      "search",  "section",  "summary", "table",    "tbody",    "td",         "tfoot",
      "th",      "thead",    "title",   "tr",       "track",    "ul"};
  return tags;
}

std::vector<std::string> normalizedLines(std::string_view text) {
  return splitLines(normalizeNewlines(text));
}

OutputScan scan(const std::vector<std::string>& lines) {
  OutputScan result;
  // The extra entry, past the last line, tells whether a block is still open at the end of the
  // text. The line that opens a block is left unset; the lines after it, up to and including the
  // one that closes it, hold the opener's index.
  result.openedBy.assign(lines.size() + 1, std::nullopt);
  Region region;
  std::size_t opener = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const Indentation indent = indentColumns(line);
    const std::string_view rest = line.substr(indent.bytes);
    if (region.kind != Region::Kind::outside) {
      result.openedBy[i] = opener;
      switch (region.kind) {
        case Region::Kind::fencedCode: {
          const std::size_t run = runLength(rest, region.fenceChar);
          // A fence closes only with its own character, in a run at least as long as the opener,
          // with nothing but spaces or tabs behind it. A fence opened with four backticks
          // therefore goes on past a line of three.
          if (indent.columns <= 3 && run > 0 && run >= region.fenceLength) {
            const std::string_view after = rest.substr(run);
            if (after.find_first_not_of(" \t") == std::string_view::npos) region = Region{};
          }
          break;
        }
        case Region::Kind::htmlWithCloser:
          if (unicode::lowercase(line).find(region.closer) != std::string::npos) region = Region{};
          break;
        case Region::Kind::htmlUntilBlank:
          if (unicode::isBlank(line)) region = Region{};
          break;
        case Region::Kind::outside:
          break;
      }
      continue;
    }
    if (indent.columns >= 4) continue;  // indented code
    if (!rest.empty() && (rest.front() == '`' || rest.front() == '~')) {
      const std::size_t run = runLength(rest, rest.front());
      if (run >= 3) {
        region = Region{Region::Kind::fencedCode, rest.front(), run, {}};
        opener = i;
        continue;
      }
    }
    if (std::optional<std::string> closer = closerForBlockOpenedBy(rest)) {
      // Leaves out the four characters that open a comment, or its own dashes could count towards
      // the closer.
      const std::string_view body = *closer == "-->" ? rest.substr(4) : rest;
      // A block that also ends on its first line opens no region, so the next line is read as
      // normal text.
      if (unicode::lowercase(body).find(*closer) == std::string::npos) {
        region = Region{Region::Kind::htmlWithCloser, 0, 0, std::move(*closer)};
        opener = i;
      }
      continue;
    }
    if (opensBlockLevelHTML(rest)) {
      region = Region{Region::Kind::htmlUntilBlank, 0, 0, {}};
      opener = i;
      continue;
    }
    // Sections are level-3 headings only; "####" has no space in fourth place and falls through.
    if (startsWith(rest, "### ")) {
      result.headings.push_back({i, TemplateText::oneLine(rest.substr(4))});
    }
  }
  if (region.kind != Region::Kind::outside) result.openedBy[lines.size()] = opener;
  return result;
}

std::vector<SectionHeading> sectionHeadings(const std::vector<std::string>& lines) {
  return scan(lines).headings;
}

std::vector<SectionHeading> sectionHeadings(std::string_view text) {
  return scan(normalizedLines(text)).headings;
}

std::vector<TemplateOutputViolation> validate(std::string_view output,
                                              const NoteTemplate& noteTemplate) {
  const std::string text = normalizeNewlines(output);
  const std::string trimmed = unicode::trimSpaceAndNewlines(text);
  // Both early returns skip the checks below: empty output gives a single violation, and the
  // sentinel is valid whatever sections the template requires.
  if (trimmed.empty()) return {TemplateOutputViolation::empty()};
  if (trimmed == noContentSentinel) return {};
  const std::vector<std::string> lines = splitLines(text);

  std::vector<TemplateOutputViolation> violations;
  bool anchored = false;
  for (const std::string& line : lines) {
    if (unicode::isBlank(line)) continue;
    // Just the first line with content is looked at. Case and indentation must match exactly; only
    // trailing spaces and tabs are forgiven.
    anchored = rstrip(line) == "## Summary";
    break;
  }
  if (!anchored) violations.push_back(TemplateOutputViolation::missingSummaryAnchor());

  bool seenLevelTwo = false;
  for (const std::string& line : lines) {
    if (!startsWith(line, "## ")) continue;
    // The first level-2 heading passes here whatever its text, and each later one adds a
    // violation, so three headings give two.
    if (seenLevelTwo)
      violations.push_back(TemplateOutputViolation::extraLevelTwoHeading(rstrip(line)));
    seenLevelTwo = true;
  }

  std::unordered_set<std::string> found;
  for (const SectionHeading& heading : scan(lines).headings) found.insert(headingKey(heading.text));
  for (const TemplateSection& section : noteTemplate.sections) {
    if (!section.required) continue;
    std::string folded = TemplateText::oneLine(section.heading);
    // A required section whose heading is blank asks for nothing that could be reported by name,
    // so it is skipped.
    if (folded.empty()) continue;
    if (found.count(headingKey(folded)) == 0) {
      violations.push_back(TemplateOutputViolation::missingRequiredSection(std::move(folded)));
    }
  }
  return violations;
}

bool isValid(std::string_view output, const NoteTemplate& noteTemplate) {
  return validate(output, noteTemplate).empty();
}

}  // namespace TemplateOutputValidator

}  // namespace klovi::templates
