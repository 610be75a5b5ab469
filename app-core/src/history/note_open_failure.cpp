/*
 * Words the message for a note link that could not be opened, naming the link's scheme and, if
 * known, the note's file. Obsidian links get advice on installing the app.
 */
#include "klovi/app/history/note_open_failure.h"

#include <cctype>

namespace klovi::app {
namespace {

// The scheme of a link in lower case; "file" for a path or a text without
// one.
std::string schemeOf(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return "file";
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    const auto byte = static_cast<unsigned char>(c);
    // A character not allowed in a scheme means the colon belongs to a path: /notes/a:b stops at
    // the first slash and gives file.
    if (!std::isalnum(byte) && c != '+' && c != '-' && c != '.') return "file";
    // Lower case lets Obsidian: match the comparison in message.
    scheme.push_back(static_cast<char>(std::tolower(byte)));
  }
  return scheme;
}

}  // namespace

std::string NoteOpenFailure::message(std::string_view url,
                                     const std::optional<std::string>& noteFile) {
  const std::string scheme = schemeOf(url);
  std::string text =
      scheme == "obsidian"
          ? "Nothing on this computer opens obsidian: links, so Obsidian could not show the "
            "note. Install Obsidian and open the vault in it once: it then takes these links."
          : "Nothing on this computer opened the note's " + scheme + ": link.";
  if (noteFile) text += " The note's file is " + *noteFile + ".";
  return text;
}

}  // namespace klovi::app
