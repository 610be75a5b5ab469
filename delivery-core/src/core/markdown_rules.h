// The Markdown rules both note-rendering connectors follow, the Apple Notes
// body and the Notion blocks: the classifiers of one trimmed line (thematic
// break, ATX heading, bullet and ordered item) and CommonMark-style emphasis,
// of which only the outermost level is drawn.
//
// Pure functions; any thread, never fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace klovi::delivery::notes {

// Line classifiers over a trimmed line.
bool isThematicBreak(std::string_view line);
// (level 1-6, text) or none; "#word" is no heading.
std::optional<std::pair<int, std::string>> atxHeading(std::string_view line);
std::optional<std::string> bulletItem(std::string_view line);
std::optional<std::string> orderedItem(std::string_view line);

// One piece of a line split for emphasis: literal text or a delimiter run.
struct EmphasisRun {
  char marker;  // '*' or '_'
  int length;
  bool canOpen;
  bool canClose;
};

// Emphasis and escaping of a text whose code spans and links are parked
// behind NUL-delimited keys; only the outermost level is drawn (<i> or <b>),
// none when `insideEmphasis`.
std::string inlineRuns(std::string_view text, bool insideEmphasis);

}  // namespace klovi::delivery::notes
