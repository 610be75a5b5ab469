// ObsidianSummaryBlock: puts a summary into a delivered meeting note in a
// vault or Markdown folder, folding the transcript section below it.
//
// A fresh note carries "## 🎙️ Transcript", then an anchor line (the audio
// link "_Audio: [[<path or file name>]]_", or an import's "_Source: …_"
// line), then the transcript. Patching puts the summary where that section
// begins and wraps the section in
//   "\n\n---\n\n<details>\n<summary>📜 Full transcript</summary>\n\n" …
//   "\n\n</details>".
// A patched note can be patched again (its "## Summary" heading line and
// fold are replaced) when the summary it holds starts with a "## Summary"
// heading line. A note with only an audio banner "[[<path>|🎙️ audio]]"
// (its transcript never arrived) gets an empty-transcript section in the
// fold. The texts are exact: notes written by other versions must match.
// Headings, "<details>"/"</details>" and source lines are taken only from
// the note's own lines, never from what a transcript says: not from text
// behind a backslash (the transcript's writer escapes markup in what was
// said), nor from the line directly below a turn's first line
// ("**label** _[stamp]_" or "_[stamp]_ text"), where notes written before
// that escaping hold a speaker's words as they stood.
//
// Threading: pure text functions; any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace klovi::delivery {

class ObsidianSummaryBlock {
 public:
  ObsidianSummaryBlock() = delete;

  static constexpr std::string_view transcriptHeading = "## \U0001F399\uFE0F Transcript";
  static constexpr std::string_view summaryHeading = "## Summary";
  static constexpr std::string_view foldOpener =
      "\n\n---\n\n<details>\n<summary>\U0001F4DC Full transcript</summary>\n\n";
  static constexpr std::string_view foldCloser = "\n\n</details>";

  // {"_Audio: [[" + path + "]]_", "_Audio: [[" + file name + "]]_"}, the
  // file name being the last path component; both even when equal.
  static std::array<std::string, 2> audioAnchors(std::string_view audioPath);

  // The note with `summary` (trailing white space removed) placed before the
  // folded transcript of the recording at `audioPath`. Nothing when the note
  // has no anchor or banner for it, no transcript heading before the anchor,
  // or an open fold of another shape.
  static std::optional<std::string> patched(std::string_view text, std::string_view audioPath,
                                            std::string_view summary);

  // The same, anchored on an import's source line, which must start with
  // "_Source: ", hold no line feed and occur as exactly one whole line of
  // the note. When `firstLine` is given, the first non-blank line after the
  // source line (spaces and tabs trimmed) must equal it. Nothing otherwise.
  static std::optional<std::string> patched(std::string_view text, std::string_view sourceLine,
                                            std::optional<std::string_view> firstLine,
                                            std::string_view summary);

  // The first line of an import's transcript that starts with "_Source: "
  // and ends with "_"; nothing when there is none.
  static std::optional<std::string> importSourceLine(std::string_view transcript);

  // The first non-blank line after that source line, spaces and tabs
  // trimmed; nothing when there is no source line or no such line.
  static std::optional<std::string> importFirstLine(std::string_view transcript);
};

}  // namespace klovi::delivery
