// Texts with their line feeds turned into Windows (CR LF) or old Mac (CR)
// line ends, for the tests of the transcript import.
#pragma once

#include <string>
#include <string_view>

namespace klovi::engine::testing {

// `text` with every line feed replaced by `ending`.
inline std::string withLineEnds(std::string_view text, std::string_view ending) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') {
      out.append(ending);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

inline std::string withCrlf(std::string_view text) { return withLineEnds(text, "\r\n"); }
inline std::string withCr(std::string_view text) { return withLineEnds(text, "\r"); }

}  // namespace klovi::engine::testing
