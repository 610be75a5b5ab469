// The `import` verb of klovi-engine: `import apply <manifest.json>` (a
// transcript into a delivered note), `import audio-apply <manifest.json>`
// (an audio file, transcribed, then the same) and `import detect <file>`
// (the format of a file). Shared by the entry and its tests only.
//
// Exit statuses: 0 the note landed or was queued (or the format was
// printed), 1 usage or manifest errors, 2 missing or unreadable input, a
// parse failure or no segments, a transcript too large to store, a failed
// transcription, 3 the delivery failed or its destination cannot take the
// note. Everything that can be checked without a model (the manifest, the
// destination and its profile, the note's path, the note's size) is
// checked before the summary, so a run that cannot land asks no provider.
// Diagnostics are "[import] " lines on standard error; the result
// line is the one JSON line on standard output. Manifests, result lines and
// the files the verb writes: engine/engine-core/FORMAT.md, "Import".
//
// Threading: each run blocks its caller until the verb is done.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "engine_entry.h"
#include "import_summary.h"
#include "klovi/delivery/core/note_artifact.h"
#include "klovi/json/json_value.h"
#include "verbs.h"

namespace klovi::engine::internal {

// What an apply run reports to its caller once the delivery's outcome is
// logged (the audio import records its own usage line from it).
struct ImportResult {
  std::optional<std::string> notePath;  // none when queued
  bool hadSummary = false;
  std::string artifactId;
  const ImportSummary* summary = nullptr;  // valid during the call only
  bool repeat = false;  // an earlier import of the same marker was delivered again
};
using ImportResultObserver = std::function<void(const ImportResult&)>;

// `import apply`: the manifest named by operands[0] (the rest ignored).
// `usageLine` appends the usage-ledger line (the verb does; the audio import
// writes its own); `kind` is import-text or import-audio.
int runImportApply(const Operands& operands, bool usageLine, delivery::ArtifactKind kind,
                   const ImportResultObserver& observer, EngineServices& services, EngineIo& io);
int runImportAudioApply(const Operands& operands, EngineServices& services, EngineIo& io);
int runImportDetect(const Operands& operands, EngineServices& services, EngineIo& io);

// "[import] " + message + line feed to `err`, in one write.
void logImportLine(std::ostream& err, std::string_view message);

// One JSON line on `out`: the members as compact JSON (slashes bare, keys
// in byte order) and a line feed. A value that cannot be written (a
// non-finite number) writes nothing.
void printJSON(std::ostream& out, const json::JSONValue::Object& members);

// A manifest value as a switch: absent or null false; a boolean itself; a
// number false only when 0; a string false when empty, "0", or "false" in
// any case; lists and objects true.
bool manifestFlag(const json::JSONValue* value);

// A manifest: the JSON object of the file at `path` (already resolved).
struct Manifest {
  std::string path;
  json::JSONValue::Object object;

  // The member `key` when it is a string, else none.
  const std::string* text(std::string_view key) const;
  const json::JSONValue* value(std::string_view key) const;
};

// A path named by a manifest, resolved as a destination path is: "~"
// expanded, a relative path taken in the working folder (not the
// manifest's), symbolic links resolved.
std::string manifestPath(std::string_view written, EngineServices& services);

// The notes folder: KLOVI_NOTES_DIR when set (even empty), else "Notes" in
// the home folder, resolved.
std::string notesFolder(EngineServices& services);

}  // namespace klovi::engine::internal
