// SiblingSummaryArtifact: the note artifact of a re-summary. When a
// delivered note is summarized again, the new summary becomes an artifact of
// its own beside the first one: its content is the summary, and its
// structured slot names the artifact it was made from under
// "summary_of_artifact_id". Its id follows from the origin's id and the
// summary text alone, so the same re-summary always gets the same id and the
// artifact store accepts saving it again.
//
// A re-summary never changes its origin.
//
// Threading: pure functions over values; any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/delivery/core/note_artifact.h"

namespace klovi::delivery {

class SiblingSummaryArtifact {
 public:
  SiblingSummaryArtifact() = delete;

  // The key of the structured slot's extras that names the origin.
  static constexpr std::string_view originKey = StructuredSlot::kSummaryOfArtifactIdKey;

  // The re-summary of `origin` whose content is `summaryMarkdown`: same kind,
  // capture time and source as the origin; created at `now` (whole seconds,
  // fraction dropped); title from title(); sections with the summary and an
  // empty transcript; the origin's structured slot with originKey set to the
  // origin's id (replacing any earlier value); summary status ok; no error
  // class and no statistics.
  static NoteArtifact artifact(const NoteArtifact& origin, std::string_view summaryMarkdown,
                               std::chrono::system_clock::time_point now);

  // "<origin id cleaned>-summary-<16 lowercase hex digits>": the origin id
  // with every user-perceived character outside [A-Za-z0-9._-] replaced by
  // one "-" and cut to its first 96 characters, then the 64-bit FNV-1a of
  // the origin id's bytes, a zero byte and the summary's bytes. At most 121
  // characters, all of them valid in an artifact id.
  static std::string artifactId(std::string_view originalArtifactId,
                                std::string_view summaryMarkdown);

  // "Summary — " + the origin title trimmed of white space and line breaks,
  // or "Summary" when nothing is left.
  static std::string title(std::string_view originalTitle);

  // The id of the artifact `artifact` re-summarizes: the string under
  // originKey in its structured slot; none when that entry is missing or is
  // not a string.
  static std::optional<std::string> origin(const NoteArtifact& artifact);
};

}  // namespace klovi::delivery
