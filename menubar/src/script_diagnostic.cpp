/*
 * Picks the message for the user out of a script's output: the first line that holds the marker
 * and still has text once the quote sign, bold marks, marker and outer blanks are removed.
 */
#include "klovi/menubar/script_diagnostic.h"

#include "klovi/platform/unicode.h"

namespace klovi::menubar {
namespace {

// White space that is not a line break: the blanks a headline is padded
// with (U+0085, U+2028 and U+2029 break lines, as do LF through CR).
bool isBlank(char32_t scalar) {
  if (scalar == U'\n' || scalar == U'\v' || scalar == U'\f' || scalar == U'\r' ||
      scalar == U'\u0085' || scalar == U'\u2028' || scalar == U'\u2029') {
    return false;
  }
  return platform::unicode::isWhiteSpace(scalar);
}

std::u32string trimBlanks(std::u32string text) {
  std::size_t begin = 0;
  while (begin < text.size() && isBlank(text[begin])) ++begin;
  std::size_t end = text.size();
  while (end > begin && isBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

void removeAll(std::string& text, std::string_view part) {
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) {
    text.erase(at, part.size());
  }
}

}  // namespace

std::optional<std::string> scriptDiagnostic(std::string_view output, std::string_view marker) {
  // An empty marker would be found in every line, and removeAll() would never finish with it.
  if (marker.empty()) return std::nullopt;
  while (!output.empty()) {
    const auto feed = output.find('\n');
    const std::string_view line = output.substr(0, feed);
    output = feed == std::string_view::npos ? std::string_view{} : output.substr(feed + 1);
    if (line.find(marker) == std::string_view::npos) continue;
    // Trimmed as scalars, so that a blank of several bytes goes whole. With the marker "M", " >
    // **M** disk low" becomes "> **M** disk low", then " M disk low" without the quote sign and
    // stars, and at last "disk low".
    std::string cleaned = platform::unicode::utf8(trimBlanks(platform::unicode::scalars(line)));
    if (cleaned.starts_with('>')) cleaned.erase(0, 1);
    removeAll(cleaned, "**");
    removeAll(cleaned, marker);
    // Removing the marks exposes new outer blanks, hence the second trim.
    cleaned = platform::unicode::utf8(trimBlanks(platform::unicode::scalars(cleaned)));
    // A line with nothing but the marker is passed over, and the search goes on to the next.
    if (!cleaned.empty()) return cleaned;
  }
  return std::nullopt;
}

}  // namespace klovi::menubar
