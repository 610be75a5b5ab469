// Editing a Markdown note file in place: putting a block at a marker
// comment, and replacing the summary above a recording's transcript block.
//
// Every write replaces the note atomically (a temporary file in the same
// folder renamed over it), so a failed edit leaves the note as it was and
// the user's text is never lost. A note reached through a symbolic link is
// read and replaced where the link points; the link stays.
//
// Safe on any thread; concurrent edits of one note are last-writer-wins.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "klovi/engine/text_verb_error.h"

namespace klovi::platform {
class Environment;
class FileSystem;
}  // namespace klovi::platform

namespace klovi::engine {

enum class NoteInsertOutcome { replaced, appended };
enum class NotePatchOutcome { patched, needsManual };

// The artifact form of the import patch: the outcome, or the message saying
// why the saved artifact cannot be used.
struct ImportNotePatchMissing {
  std::string message;
  friend bool operator==(const ImportNotePatchMissing&, const ImportNotePatchMissing&) = default;
};
using ImportNotePatchResult = std::variant<NotePatchOutcome, ImportNotePatchMissing>;

// The largest note these edits read (64 MiB).
inline constexpr std::size_t kMaxNoteBytes = 67'108'864;

// Replaces the first marker comment "<!-- markerId -->" of the note by
// `body`, or appends the block after an empty line when there is none.
// Errors: kRead (missing, unreadable, not regular, over kMaxNoteBytes, not
// UTF-8), kWrite.
[[nodiscard]] std::expected<NoteInsertOutcome, TextVerbError> insertAtMarker(
    platform::FileSystem& fs, const std::string& targetPath, std::string_view markerId,
    std::string_view body);

// Replaces the summary above the transcript block whose audio line names
// `audioPath` (or its file name). needsManual, without writing, when there
// is no such block. Errors: kRead, kWrite.
[[nodiscard]] std::expected<NotePatchOutcome, TextVerbError> patchSummary(
    platform::FileSystem& fs, const std::string& targetPath, std::string_view audioPath,
    std::string_view summary);

// The same for an imported transcript anchored by its source line and its
// first content line.
[[nodiscard]] std::expected<NotePatchOutcome, TextVerbError> patchImportSummary(
    platform::FileSystem& fs, const std::string& targetPath, std::string_view sourceLine,
    std::optional<std::string_view> firstLine, std::string_view summary);

// The import patch anchored by the saved artifact `artifactId` in the state
// folder named by `env` (and `system` for the home folder). The artifact is
// checked before the note is read: a missing result never touches the note.
// Errors: kRead, kWrite of the note.
[[nodiscard]] std::expected<ImportNotePatchResult, TextVerbError> patchImportSummary(
    platform::FileSystem& fs, const std::string& targetPath, std::string_view artifactId,
    std::string_view summary, const std::map<std::string, std::string>& env,
    platform::Environment& system);

}  // namespace klovi::engine
