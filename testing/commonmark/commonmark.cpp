/*
 * Parses Markdown with cmark and flattens it into its top-level blocks, so that tests can compare
 * what a CommonMark reader sees. commonMarkBlocks visits the document's direct children, and
 * collect walks below each one, adding text and the names of notable nodes to that single block.
 */
#include "klovi/testing/commonmark.h"

#include <cmark.h>

#include <cstdlib>
#include <memory>

namespace klovi::testing {
namespace {

// Freeing the document frees its whole tree, so the other node pointers here are borrowed.
struct NodeDeleter {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};

void collect(cmark_node* node, MarkdownBlock& block) {
  for (cmark_node* child = cmark_node_first_child(node); child != nullptr;
       child = cmark_node_next(child)) {
    switch (cmark_node_get_type(child)) {
      case CMARK_NODE_TEXT:
        block.text += cmark_node_get_literal(child);
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        block.text += '\n';
        break;
      // Emphasis passes its text on but leaves no entry in markup.
      case CMARK_NODE_EMPH:
      case CMARK_NODE_STRONG:
        collect(child, block);
        break;
      case CMARK_NODE_CODE:
      case CMARK_NODE_HTML_INLINE:
      case CMARK_NODE_HTML_BLOCK:
      case CMARK_NODE_CODE_BLOCK:
        block.markup.emplace_back(cmark_node_get_type_string(child));
        block.text += cmark_node_get_literal(child);
        break;
      default:
        // Block types have lower enum values than inline ones. Each nested block adds its own
        // newline, so a list of a and b gives a, two newlines, b: one for the second item, one for
        // its paragraph.
        if (cmark_node_get_type(child) < CMARK_NODE_FIRST_INLINE) {
          // A block inside a block (a list's item, a quote's paragraph).
          if (!block.text.empty()) block.text += '\n';
        } else {
          block.markup.emplace_back(cmark_node_get_type_string(child));
        }
        collect(child, block);
        break;
    }
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const MarkdownBlock& block) {
  out << block.type << "(\"" << block.text << "\"";
  for (const std::string& name : block.markup) out << " " << name;
  return out << ")";
}

std::vector<MarkdownBlock> commonMarkBlocks(std::string_view markdown) {
  std::unique_ptr<cmark_node, NodeDeleter> document(
      cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT));
  if (!document) std::abort();
  std::vector<MarkdownBlock> blocks;
  for (cmark_node* node = cmark_node_first_child(document.get()); node != nullptr;
       node = cmark_node_next(node)) {
    MarkdownBlock block{cmark_node_get_type_string(node), {}, {}};
    // Null for nodes without a literal. Code and HTML blocks have one but no children, so collect
    // adds nothing to them.
    const char* literal = cmark_node_get_literal(node);
    if (literal != nullptr) {
      block.markup.emplace_back(block.type);
      block.text = literal;
    }
    collect(node, block);
    blocks.push_back(std::move(block));
  }
  return blocks;
}

MarkdownBlock paragraph(std::string text) { return {"paragraph", std::move(text), {}}; }

}  // namespace klovi::testing
