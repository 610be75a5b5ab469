// CommonMark's own reading of a Markdown text, from cmark, the reference
// parser: the document's top-level blocks with the text each shows, so a
// test can tell words from structure. Linked by the tests that ask for it
// (klovi_testing_commonmark).
//
// Threading: pure functions; any thread.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace klovi::testing {

struct MarkdownBlock {
  // cmark's name of the block: "paragraph", "heading", "list",
  // "block_quote", "code_block", "html_block", "thematic_break", ...
  std::string type;
  // What it shows: the literal text of its text, code and HTML nodes in
  // order, a soft or hard line break as "\n", blocks inside it (a list's
  // items) separated by "\n".
  std::string text;
  // cmark's names of the inline nodes it holds beside text, line breaks
  // and emphasis ("html_inline", "link", "image", "code"), in order.
  std::vector<std::string> markup;

  friend bool operator==(const MarkdownBlock&, const MarkdownBlock&) = default;
  friend std::ostream& operator<<(std::ostream& out, const MarkdownBlock& block);
};

// The top-level blocks of `markdown` as cmark parses it (default options).
std::vector<MarkdownBlock> commonMarkBlocks(std::string_view markdown);

// A paragraph that shows `text` and holds no markup.
MarkdownBlock paragraph(std::string text);

}  // namespace klovi::testing
