// note-insert and note-patch-summary: edit a note file with text read from
// standard input.
#include <fmt/format.h>

#include "klovi/engine/internal/engine_text.h"
#include "klovi/engine/note_patch.h"
#include "klovi/platform/environment.h"
#include "verbs.h"

namespace klovi::engine::internal {

// Both successful outcomes also go through fail, with status 0, so their messages use the error
// stream and nothing is written to io.out. Operands after the second are ignored.
int runNoteInsert(const Operands& operands, EngineServices& services, EngineIo& io) {
  if (operands.size() < 2) return fail(io.err, "usage: note-insert <target_file> <marker_id>", 2);
  std::string body = readAll(io.in);
  // Checked before insertAtMarker is called, so invalid input ends the verb with the target
  // untouched.
  if (!text::isValidUtf8(body)) return fail(io.err, "note-insert: stdin is not valid UTF-8", 1);
  const std::string& target = operands[0];
  auto outcome = insertAtMarker(services.fs, target, operands[1], body);
  if (!outcome) return fail(io.err, "note-insert: " + outcome.error().description(), 1);
  if (*outcome == NoteInsertOutcome::replaced)
    return fail(io.err, "replaced marker in " + target, 0);
  return fail(io.err, "marker not found, appended to " + target, 0);
}

int runNotePatchSummary(const Operands& operands, EngineServices& services, EngineIo& io) {
  // The operand count and the flag together pick the form. `note.md --artifact` has two operands
  // but matches neither form, so a forgotten id gives the usage message instead of being taken as
  // an audio path.
  bool artifactForm = operands.size() == 3 && operands[1] == "--artifact";
  bool audioForm = operands.size() == 2 && operands[1] != "--artifact";
  if (!artifactForm && !audioForm) {
    return fail(io.err, "usage: note-patch-summary <target_file> <audio_path | --artifact <id>>",
                2);
  }
  std::string summary = readAll(io.in);
  if (!text::isValidUtf8(summary)) {
    return fail(io.err, "note-patch-summary: stdin is not valid UTF-8", 1);
  }
  const std::string& target = operands[0];

  NotePatchOutcome outcome;
  if (artifactForm) {
    auto result = patchImportSummary(services.fs, target, operands[2], summary,
                                     services.env.variables(), services.env);
    if (!result) return fail(io.err, "note-patch-summary: " + result.error().description(), 1);
    // A successful result can still hold ImportNotePatchMissing. This test must come before the
    // std::get below, which would throw on that alternative.
    if (auto* missing = std::get_if<ImportNotePatchMissing>(&*result)) {
      return fail(io.err, "note-patch-summary: " + missing->message, 1);
    }
    outcome = std::get<NotePatchOutcome>(*result);
  } else {
    auto result = patchSummary(services.fs, target, operands[1], summary);
    if (!result) return fail(io.err, "note-patch-summary: " + result.error().description(), 1);
    outcome = *result;
  }
  // Status 2 is shared with the usage error, so a caller needs the NEEDS_MANUAL prefix to tell
  // them apart.
  if (outcome == NotePatchOutcome::needsManual) {
    return fail(io.err, "NEEDS_MANUAL: transcript block not found in target", 2);
  }
  return fail(io.err, "patched " + target, 0);
}

}  // namespace klovi::engine::internal
