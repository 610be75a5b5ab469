/*
 * Edits notes as whole-file operations: read and check the bytes, compute the new text in memory,
 * then replace the file atomically. One path inserts a body at a marker; the other patches a
 * summary block and may decline, in which case the file is not touched. For imports, the lines
 * that locate the block can be taken from a saved artifact's transcript instead of being passed
 * in. Read and write failures come back as errors, while a declined patch or an unsuitable
 * artifact is an ordinary result.
 */
#include "klovi/engine/note_patch.h"

#include <fmt/format.h>

#include "klovi/delivery/core/artifact_store.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/note_artifact.h"
#include "klovi/delivery/core/obsidian_note_text.h"
#include "klovi/delivery/core/obsidian_summary_block.h"
#include "klovi/engine/internal/engine_text.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/file_util.h"
#include "note_file.h"

namespace klovi::engine {
namespace internal {

std::expected<std::string, TextVerbError> readNote(platform::FileSystem& fs,
                                                   const std::string& path, std::size_t maxBytes) {
  auto fail = [](std::string message) {
    return std::unexpected(TextVerbError{TextVerbError::Kind::kRead, std::move(message)});
  };
  // Non-blocking, so a FIFO in the note's place is refused instead of
  // waiting for a writer.
  auto file = fs.open(path, {.read = true, .nonBlocking = true});
  if (!file) return fail(file.error().toString());
  // The stat is taken on the open handle, so the type and size belong to the very file that is
  // read, even if the path is replaced meanwhile.
  auto status = (*file)->stat();
  if (!status) return fail(status.error().toString());
  if (!status->isRegular()) return fail(path + ": not a regular file");
  if (status->size > maxBytes) return fail(fmt::format("{}: larger than {} bytes", path, maxBytes));
  // The file may grow after the stat. Asking for one byte more than the limit lets the next check
  // tell a note of exactly `maxBytes` from one that is now too large, instead of accepting a
  // cut-off text that would later overwrite the whole note.
  auto bytes = (*file)->readAll(maxBytes + 1);
  if (!bytes) return fail(bytes.error().toString());
  if (bytes->size() > maxBytes)
    return fail(fmt::format("{}: larger than {} bytes", path, maxBytes));
  if (!text::isValidUtf8(*bytes)) return fail(path + ": not valid UTF-8");
  return std::move(*bytes);
}

std::expected<void, TextVerbError> writeNote(platform::FileSystem& fs, const std::string& path,
                                             std::string_view text) {
  // A note reached through a symbolic link is replaced where it really
  // lives, so the link keeps pointing at the edited note; its mode is kept.
  std::string target = fs.realPath(path).value_or(path);
  platform::AtomicWriteOptions options;
  // When the target cannot be examined or is not a regular file, the mode in `options` stays at
  // its default and the write is still attempted.
  if (auto status = fs.stat(target); status && status->isRegular()) options.mode = status->mode;
  auto written = platform::writeFileAtomically(fs, target, text, options);
  if (!written) {
    return std::unexpected(TextVerbError{TextVerbError::Kind::kWrite, written.error().toString()});
  }
  return {};
}

}  // namespace internal

namespace {

// Whether the note ends every line with "\r\n" (it has at least one).
bool endsLinesWithCrlf(std::string_view text) {
  // One bare feed is enough to answer false: "a\r\nb\r\n" passes, "a\r\nb\n" does not. A text
  // without any feed has no style to report, so it is false too.
  size_t feed = text.find('\n');
  if (feed == std::string_view::npos) return false;
  for (; feed != std::string_view::npos; feed = text.find('\n', feed + 1)) {
    if (feed == 0 || text[feed - 1] != '\r') return false;
  }
  return true;
}

// `text` with every line feed that lacks its carriage return given one.
std::string withCrlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    // Looks at the input, not at `out`, so existing pairs pass through unchanged: "a\nb\r\n"
    // becomes "a\r\nb\r\n". Running it twice adds nothing more.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
    out.push_back(text[i]);
  }
  return out;
}

// Shared read, patch and write sequence. `patch` gets the note's text and returns the new text, or
// nothing when it cannot place the summary; that becomes `needsManual` before any write happens.
// It is called before this function returns, which is why the callers' lambdas may capture their
// arguments by reference.
template <typename Patch>
[[nodiscard]] std::expected<NotePatchOutcome, TextVerbError> patchWith(
    platform::FileSystem& fs, const std::string& targetPath, Patch patch) {
  auto note = internal::readNote(fs, targetPath, kMaxNoteBytes);
  if (!note) return std::unexpected(note.error());
  std::optional<std::string> patched = patch(*note);
  if (!patched) return NotePatchOutcome::needsManual;
  // The fold's own texts and the summary come with bare line feeds; a note
  // written with "\r\n" throughout keeps that style. A note that already
  // mixes both has no single style to keep and is left as the patch made it.
  if (endsLinesWithCrlf(*note)) patched = withCrlf(*patched);
  auto written = internal::writeNote(fs, targetPath, *patched);
  if (!written) return std::unexpected(written.error());
  return NotePatchOutcome::patched;
}

}  // namespace

// Unlike the summary patches there is no manual outcome here: once the note is read, a text is
// written. The line endings are kept just as `inserted` produced them. Any outcome other than
// appended is reported as replaced.
std::expected<NoteInsertOutcome, TextVerbError> insertAtMarker(platform::FileSystem& fs,
                                                               const std::string& targetPath,
                                                               std::string_view markerId,
                                                               std::string_view body) {
  auto note = internal::readNote(fs, targetPath, kMaxNoteBytes);
  if (!note) return std::unexpected(note.error());
  auto inserted = delivery::ObsidianNoteText::inserted(*note, markerId, body);
  auto written = internal::writeNote(fs, targetPath, inserted.text);
  if (!written) return std::unexpected(written.error());
  return inserted.outcome == delivery::ObsidianNoteText::InsertOutcome::appended
             ? NoteInsertOutcome::appended
             : NoteInsertOutcome::replaced;
}

std::expected<NotePatchOutcome, TextVerbError> patchSummary(platform::FileSystem& fs,
                                                            const std::string& targetPath,
                                                            std::string_view audioPath,
                                                            std::string_view summary) {
  return patchWith(fs, targetPath, [&](std::string_view note) {
    return delivery::ObsidianSummaryBlock::patched(note, audioPath, summary);
  });
}

std::expected<NotePatchOutcome, TextVerbError> patchImportSummary(
    platform::FileSystem& fs, const std::string& targetPath, std::string_view sourceLine,
    std::optional<std::string_view> firstLine, std::string_view summary) {
  return patchWith(fs, targetPath, [&](std::string_view note) {
    return delivery::ObsidianSummaryBlock::patched(note, sourceLine, firstLine, summary);
  });
}

// Finds the import's two locating lines from the artifact, then hands over to the overload above.
// A missing artifact, a wrong kind or an unusable transcript gives `ImportNotePatchMissing` as a
// successful value with a message; only reading or writing the note gives a `TextVerbError`. All
// these checks come before the note is opened.
std::expected<ImportNotePatchResult, TextVerbError> patchImportSummary(
    platform::FileSystem& fs, const std::string& targetPath, std::string_view artifactId,
    std::string_view summary, const std::map<std::string, std::string>& env,
    platform::Environment& system) {
  auto environment = delivery::DeliveryEnvironment::fromEnvironment(env, system);
  auto artifact = environment.artifactStore(fs).load(artifactId);
  if (!artifact) {
    return ImportNotePatchMissing{
        fmt::format("no saved artifact {} ({})", artifactId, delivery::describe(artifact.error()))};
  }
  if (artifact->kind != delivery::ArtifactKind::importText &&
      artifact->kind != delivery::ArtifactKind::importAudio) {
    return ImportNotePatchMissing{fmt::format("artifact {} is not an import (it is a {})",
                                              artifactId, delivery::rawValue(artifact->kind))};
  }
  const std::string& transcript = artifact->content.sections.transcriptMarkdown;
  // The kind alone is not enough: the transcript must also name its source, since that line is
  // what the patch searches the note by.
  auto source = delivery::ObsidianSummaryBlock::importSourceLine(transcript);
  if (!source) {
    return ImportNotePatchMissing{
        fmt::format("artifact {} is not an import (its transcript names no source)", artifactId)};
  }
  auto first = delivery::ObsidianSummaryBlock::importFirstLine(transcript);
  if (!first) {
    return ImportNotePatchMissing{
        fmt::format("artifact {} has no transcript under its source line", artifactId)};
  }
  // Five arguments select the overload that takes the lines directly. The view into `first` stays
  // valid because `first` outlives the call.
  auto outcome = patchImportSummary(fs, targetPath, *source, std::string_view(*first), summary);
  if (!outcome) return std::unexpected(outcome.error());
  return *outcome;
}

}  // namespace klovi::engine
