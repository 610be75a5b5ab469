/*
 * Renders a subset of Markdown as simple HTML for an Apple Notes body and builds the marked block
 * of a delivery from it. Both createBody and appendBlock wrap block, which puts the marker link
 * first, then the prefix, summary and transcript, each passed through render. render walks the
 * lines, takes the first form that matches and gathers the output in a BlockWriter, which keeps
 * separators from piling up. Nothing here is kept between calls, and other code compares digests
 * of this output, so equal input has to give equal HTML.
 */
#include "klovi/delivery/notes/notes_html_renderer.h"

#include <fmt/format.h>

#include "core/markdown_rules.h"
#include "core/notes_text.h"

namespace klovi::delivery {

namespace {

bool hasText(const std::optional<std::string>& text) { return text && !text->empty(); }

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string sizedBoldLine(int size, std::string_view text) {
  return fmt::format("<div><b><span style=\"font-size: {}px\">{}</span></b></div>", size,
                     NotesHTMLRenderer::inlineHTML(text, true));
}

// Appends the blocks of `render` with the pending separator between them.
class BlockWriter {
 public:
  // Only notes that a gap is wanted; the next add writes it. Leading and trailing blank lines
  // therefore leave no trace, and a run of them counts as one.
  void blank() {
    if (!out_.empty()) pending_ = true;
  }
  void add(std::string_view html) {
    // Lists and code blocks already end in a separator, so a list, a blank line and a paragraph
    // get one separator between them, not two.
    if (pending_ && !out_.empty() && !out_.ends_with(NotesHTMLRenderer::separator)) {
      out_ += NotesHTMLRenderer::separator;
    }
    out_ += html;
    pending_ = false;
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  bool pending_ = false;
};

// The views point into `text`, which must outlive them. A final newline yields a last empty line:
// "a\n" gives "a" and "", and empty text gives one empty line.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

std::string_view rawValue(NotesSentinelSurvival survival) {
  return survival == NotesSentinelSurvival::proven ? "proven" : "unproven";
}

// The match is exact, including case; what to do with other text is left to the caller.
std::optional<NotesSentinelSurvival> parseNotesSentinelSurvival(std::string_view text) {
  if (text == "proven") return NotesSentinelSurvival::proven;
  if (text == "unproven") return NotesSentinelSurvival::unproven;
  return std::nullopt;
}

std::string NotesHTMLRenderer::escapeCommentPayload(std::string_view id) {
  std::string out;
  for (char c : id) {
    if (allowedSentinelBytes.find(c) != std::string_view::npos) {
      out += c;
    } else {
      // The cast keeps bytes from 0x80 up positive where char is signed, so 0xC3 is written as
      // %C3. Escaping goes byte by byte, so one UTF-8 character can become several escapes.
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

std::string NotesHTMLRenderer::markerHref(std::string_view artifactId) {
  return std::string(markerScheme) + escapeCommentPayload(artifactId);
}

// The link holds nothing but a line break, so the marker adds no words to the note; the id sits in
// the link target.
std::string NotesHTMLRenderer::sentinel(std::string_view artifactId) {
  return "<div><a href=\"" + markerHref(artifactId) + "\"><br></a></div>";
}

std::string NotesHTMLRenderer::titleBlock(std::string_view title) {
  return sizedBoldLine(24, title);
}

// Takes the summary as a parameter, so a head can be built around a summary other than the
// artifact's own.
std::string NotesHTMLRenderer::blockHead(const NoteArtifact& artifact,
                                         const std::optional<std::string>& summaryMarkdown) {
  const ArtifactSections& sections = artifact.content.sections;
  std::string head = sentinel(artifact.artifactId);
  if (hasText(sections.prefixMarkdown)) head += render(*sections.prefixMarkdown);
  if (hasText(summaryMarkdown)) {
    head += render(*summaryMarkdown);
    // This separator divides summary from transcript, so it is left out when either of them is
    // missing.
    if (!sections.transcriptMarkdown.empty()) head += separator;
  }
  return head;
}

// probe digests this output to recognise a delivered block, so a change in what is rendered here
// can make blocks already in notes stop matching.
std::string NotesHTMLRenderer::block(const NoteArtifact& artifact) {
  std::string out = blockHead(artifact, artifact.content.sections.summaryMarkdown);
  const std::string& transcript = artifact.content.sections.transcriptMarkdown;
  if (!transcript.empty()) out += render(transcript);
  return out;
}

std::string NotesHTMLRenderer::createBody(const NoteArtifact& artifact,
                                          const std::optional<std::string>& title) {
  // A given title replaces the artifact's even when it is empty. It stands before the marker and
  // so stays outside the block and its digest.
  return titleBlock(title ? *title : artifact.title) + std::string(separator) + block(artifact);
}

std::string NotesHTMLRenderer::appendBlock(const NoteArtifact& artifact) {
  return std::string(separator) + block(artifact);
}

std::string NotesHTMLRenderer::render(std::string_view markdown) {
  // Folding CRLF first keeps carriage returns off the line ends. `lines` points into `text`, so
  // `text` has to live as long as the loop below.
  const std::string text = notes::replaced(markdown, "\r\n", "\n");
  const std::vector<std::string_view> lines = splitLines(text);
  BlockWriter out;
  size_t i = 0;
  // Collects the run of lines from `i` that `item` accepts.
  auto collect = [&](auto item) {
    // Each list branch calls this only after its test has accepted line `i`, so at least one line
    // is consumed and the outer loop moves on. The first line refused is left for that loop.
    std::vector<std::string> items;
    while (i < lines.size()) {
      auto found = item(notes::trimHorizontal(lines[i]));
      if (!found) break;
      items.push_back(std::move(*found));
      ++i;
    }
    return items;
  };
  while (i < lines.size()) {
    const std::string_view trimmed = notes::trimHorizontal(lines[i]);
    if (trimmed.empty()) {
      out.blank();
      ++i;
    } else if (trimmed == "<details>" || trimmed == "</details>") {
      // Only the tag lines are dropped; what stands between them is rendered like other text, so a
      // folded section appears unfolded.
      ++i;
    } else if (startsWith(trimmed, "<summary>")) {
      const std::string rest =
          notes::replaced(notes::replaced(trimmed, "<summary>", ""), "</summary>", "");
      if (!rest.empty()) out.add(sizedBoldLine(18, rest));
      ++i;
    } else if (notes::isThematicBreak(trimmed)) {
      // Tested before the lists because a Markdown rule such as * * * also looks like a bullet
      // item. It leaves a gap and draws no line.
      out.blank();
      ++i;
    } else if (auto found = notes::atxHeading(trimmed)) {
      out.add(heading(found->first, found->second));
      ++i;
    } else if (startsWith(trimmed, "```") || startsWith(trimmed, "~~~")) {
      const std::string_view fence = trimmed.substr(0, 3);
      std::vector<std::string> code;
      ++i;
      // Only the kind of fence that opened the block closes it, so tildes inside a backtick block
      // stay code. Without a closing fence, the rest of the text is code.
      while (i < lines.size() && !startsWith(notes::trimHorizontal(lines[i]), fence)) {
        code.emplace_back(lines[i]);
        ++i;
      }
      if (i < lines.size()) ++i;  // the closing fence
      out.add(codeBlock(code));
    } else if (startsWith(trimmed, ">")) {
      while (i < lines.size()) {
        const std::string_view quoted = notes::trimHorizontal(lines[i]);
        if (!startsWith(quoted, ">")) break;
        // Removes one quote level only: "> > a" becomes "> a", and the inner sign is shown as
        // text.
        const std::string_view line = notes::trimHorizontal(quoted.substr(1));
        if (line.empty()) {
          out.blank();
        } else {
          out.add("<div><i>" + inlineHTML(line, true) + "</i></div>");
        }
        ++i;
      }
    } else if (notes::bulletItem(trimmed)) {
      out.add(list("ul", collect([](std::string_view l) { return notes::bulletItem(l); })));
    } else if (notes::orderedItem(trimmed)) {
      out.add(list("ol", collect([](std::string_view l) { return notes::orderedItem(l); })));
    } else {
      out.add("<div>" + inlineHTML(trimmed, false) + "</div>");
      ++i;
    }
  }
  return out.take();
}

std::string NotesHTMLRenderer::heading(int level, std::string_view text) {
  const int size = level == 1 ? 24 : level == 2 ? 18 : level == 3 ? 16 : 14;
  return sizedBoldLine(size, text);
}

std::string NotesHTMLRenderer::codeBlock(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& raw : lines) {
    std::string line = notes::replaced(raw, "\t", "    ");
    // Tabs are turned into spaces first because only spaces are stripped here, so "\tx = 1" comes
    // out as "x = 1". A line of nothing but spaces is erased whole and leaves an empty line.
    line.erase(0, line.find_first_not_of(' ') == std::string::npos ? line.size()
                                                                   : line.find_first_not_of(' '));
    // Escapes the text without inline rendering, so Markdown signs inside code stay as they were
    // typed.
    out += "<div>" + notes::escapeText(line) + "</div>";
  }
  return out + std::string(separator);
}

std::string NotesHTMLRenderer::list(std::string_view tag, const std::vector<std::string>& items) {
  std::string out = fmt::format("<{}>", tag);
  for (const std::string& item : items) out += "<li>" + inlineHTML(item, false) + "</li>";
  return out + fmt::format("</{}>", tag) + std::string(separator);
}

}  // namespace klovi::delivery
