#include "klovi/delivery/core/obsidian_note_text.h"

namespace klovi::delivery {

std::string_view ObsidianNoteText::rawValue(InsertOutcome outcome) {
  return outcome == InsertOutcome::replaced ? "replaced" : "appended";
}

std::string ObsidianNoteText::marker(std::string_view markerId) {
  std::string comment = "<!-- ";
  comment += markerId;
  comment += " -->";
  return comment;
}

std::string ObsidianNoteText::appended(std::string_view text, std::string_view body) {
  // One blank line separates the body from what the note holds; an empty
  // note has nothing to separate it from, and a body's own closing line
  // feed is not doubled, so the next body still follows one blank line.
  std::string out(text);
  if (!out.empty()) {
    if (!out.ends_with('\n')) out.push_back('\n');
    out.push_back('\n');
  }
  out += body;
  if (!out.ends_with('\n')) out.push_back('\n');
  return out;
}

ObsidianNoteText::Inserted ObsidianNoteText::inserted(std::string_view text,
                                                      std::string_view markerId,
                                                      std::string_view body) {
  const std::string comment = marker(markerId);
  const size_t at = text.find(comment);
  if (at == std::string_view::npos) return {appended(text, body), InsertOutcome::appended};
  std::string out(text.substr(0, at));
  out += body;
  out += text.substr(at + comment.size());
  return {std::move(out), InsertOutcome::replaced};
}

}  // namespace klovi::delivery
