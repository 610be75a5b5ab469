// ImportPipeline: the text of an imported note and the copy of what was
// imported. The transcript is rendered in the house Markdown with a source
// line in place of the audio line; the note wraps the summary, the
// transcript and a front matter; after the note has landed, the original
// text is kept in an archive folder beside the notes.
//
// The note text and the archive header are fixed byte forms
// (engine/engine-core/FORMAT.md, "Import"): readers (the library, the
// application) find the front matter and the details fold by their exact
// lines.
//
// renderTranscript, buildNote and slug are pure; archiveOriginal writes
// through the FileSystem it is given. Any thread.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/engine/transcript_markdown.h"
#include "klovi/platform/error.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/time_zone.h"
#include "klovi/transcription/segment.h"

namespace klovi::engine {

class ImportPipeline {
 public:
  ImportPipeline() = delete;

  // An archive that could not be written; the message names the path.
  struct ImportError {
    std::string message;
    std::string description() const { return message; }
  };

  // The segments rendered as a recording's transcript (transcript_markdown.h)
  // with `sourceLabel` in place of the audio name, and the first line that
  // reads "^_Audio:\s*\[\[.*?\]\]_\s*$" (with the white space after it up
  // to the last line end before the next text) replaced by "_Source:
  // [[<label>]]_" (`wikiLink`) or "_Source: <label>_". Block starts after
  // the replaced line move by the difference in length; those before it are
  // dropped. Without such a line (no segments) the rendering is unchanged.
  static RenderedTranscript renderTranscript(const std::vector<Segment>& segments,
                                             std::string_view sourceLabel, bool wikiLink);

  // The note: a front matter (title and source JSON-quoted, the format and
  // the import time as they are, "generated_by: klovi-import") and a blank
  // line; the trimmed prefix and a blank line when it is not empty; then,
  // with a summary, the summary, a rule and the transcript inside a
  // "📜 Full transcript" details fold ending in "</details>\n", else the
  // transcript alone.
  static std::string buildNote(std::string_view title, std::string_view source,
                               std::string_view format, std::string_view summary,
                               std::string_view transcript, std::string_view importedAt,
                               std::string_view prefix);

  // Keeps `text` in `archiveDir` (created with its parents) as
  // "<stem>-imported-<yyyy-MM-dd_HH-mm-ss>" + extension: the stem and
  // extension of `path`, or slug(title) and ".txt" for pasted text (no
  // path). ".md" and ".txt" copies (case as written) start with a header
  // naming the original and `importedInto`. The copy never replaces a file:
  // a name already taken gets "-2", "-3", ... before the extension. It
  // appears whole or not at all. Returns its path. Errors: the folder
  // cannot be created, or the file cannot be written (the message names the
  // archive folder or path and the OS error).
  [[nodiscard]] static std::expected<std::string, ImportError> archiveOriginal(
      platform::FileSystem& fs, const std::optional<std::string>& path, std::string_view text,
      const std::string& archiveDir, std::string_view importedInto, std::string_view title,
      std::chrono::system_clock::time_point now, const platform::TimeZone& zone);

  // Keeps a copy of the audio file `audioPath` in `archiveDir` (created
  // with its parents) as "<stem>-imported-<yyyy-MM-dd_HH-mm-ss>" + its
  // extension, never replacing a file (a taken name gets "-2", "-3", ...);
  // the copy appears whole or not at all, and the audio is not changed.
  // Returns its path. Errors: the folder cannot be created, the audio
  // cannot be read or the copy cannot be written.
  [[nodiscard]] static std::expected<std::string, ImportError> archiveAudio(
      platform::FileSystem& fs, const std::string& audioPath, const std::string& archiveDir,
      std::chrono::system_clock::time_point now, const platform::TimeZone& zone);

  // A file-name stem from a title: lower-cased, every scalar that is not a
  // word character or "-" (ICU "[^\w-]") replaced by "-", leading and
  // trailing "-" removed; "pasted" when nothing is left.
  static std::string slug(std::string_view title);
};

}  // namespace klovi::engine
