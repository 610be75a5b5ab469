// Lines a speaker or a caption file can hold that would be structure, raw
// HTML or vault syntax written as they stand, and a transcript section of
// them in the shape the transcript's writer (klovi-engine's format) gives
// it, words escaped: the renderers' tests read it as the note holds it.
#pragma once

#include <string>
#include <vector>

#include "klovi/delivery/core/markdown_escape.h"

namespace klovi::delivery::testing {

inline const std::vector<std::string>& saidLines() {
  static const std::vector<std::string> lines = {
      "# Not a heading, said aloud",
      "1. not a list item",
      "- dash then words",
      "> quoted?",
      "---",
      "<script>alert(1)</script> and <b>bold</b>",
      "![[embed.png]]",
      "[[wikilink]]",
      "%% comment %%",
  };
  return lines;
}

// The stamp of turn `i`: two seconds apart from 00:00.
inline std::string saidStamp(size_t i) {
  const std::string seconds = std::to_string(2 * i);
  return "00:" + std::string(seconds.size() < 2 ? "0" : "") + seconds;
}

// "## 🎙️ Transcript", the audio line, then one turn per line of saidLines(),
// "me" and "others" in turn.
inline std::string saidTranscript(const std::string& audioPath = "/r/a.m4a") {
  std::string out = "## \U0001F399\uFE0F Transcript\n_Audio: [[" + audioPath + "]]_\n\n";
  for (size_t i = 0; i < saidLines().size(); ++i) {
    out += std::string("**") + (i % 2 == 0 ? "me" : "others") + "** _[" + saidStamp(i) + "]_\n" +
           MarkdownEscape::escaped(saidLines()[i]) + "\n\n";
  }
  return out;
}

}  // namespace klovi::delivery::testing
