// NotesSummarySplice: replaces one recording's summary inside an Apple Notes
// body as read from Notes, leaving the title, the transcript, other
// recordings' blocks and everything the user wrote around them as they are.
// It finds the block by its ownership link (notes_html_renderer.h), finds
// where the transcript starts inside it (a separator followed by the
// transcript's first two rendered elements), and rebuilds what lies between.
// Whenever the body is not in a shape it can be sure of, it refuses with a
// sentence that says why, and the body is not to be written.
//
// A pure function of its inputs; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "klovi/delivery/core/note_artifact.h"

namespace klovi::delivery {

class NotesSummarySplice {
 public:
  NotesSummarySplice() = delete;

  struct Result {
    enum class Kind { spliced, alreadyApplied, refused };
    Kind kind;
    std::string body;         // spliced: the new body
    std::string blockDigest;  // spliced, alreadyApplied: the block's settled digest
    std::string priorDigest;  // spliced: settled digest of the body before the block
    std::string reason;       // refused

    friend bool operator==(const Result&, const Result&) = default;
  };
  // [begin, end) byte ranges.
  using Range = std::pair<size_t, size_t>;

  static Result splice(std::string_view body, const NoteArtifact& artifact,
                       const std::string& summaryMarkdown);
  // The settled forms of the transcript's first two top-level elements.
  static std::optional<std::vector<std::string>> transcriptAnchor(const NoteArtifact& artifact);
  // Positions (2 and up) where a separator is followed by the anchor.
  static std::vector<size_t> boundaryHits(const std::vector<std::string>& settled,
                                          const std::vector<std::string>& anchor);
  // The elements of `html[range]` not inside another, or none when the
  // slice is not well formed.
  static std::optional<std::vector<Range>> topLevelElements(std::string_view html, Range range);
  // The ">" ending the tag opened at `from` (quotes respected), before `before`.
  static std::optional<size_t> tagEnd(std::string_view html, size_t from, size_t before);
  // Whether a summary would make the transcript start ambiguous.
  static bool summaryForgesBoundary(const NoteArtifact& artifact,
                                    const std::string& summaryMarkdown);
  // Whether rendered Markdown shows any letter, number, punctuation or symbol.
  static bool rendersVisibleText(std::string_view markdown);
  // The settled digest of everything after the recording's block ("" when
  // it is the last); none when the marker is not in the body.
  static std::optional<std::string> followingDigest(std::string_view body, std::string_view marker);
};

}  // namespace klovi::delivery
