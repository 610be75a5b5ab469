// Steps the two connectors that write plain files (a Markdown folder, an
// Obsidian vault) carry out the same way, each inside its own root folder:
// appending a dated body to an existing note, replacing a note's summary
// block in place, placing a brand-new note under a free name, and turning a
// receipt's landing path into an open link. Every path is confined to
// `root`; a refusal names the root as `where` ("the vault", ...).
//
// Threading: stateless; any thread. Every step blocks on the file system.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/delivery/core/delivery_context.h"
#include "klovi/delivery/core/delivery_error.h"
#include "klovi/delivery/core/delivery_outcome.h"
#include "klovi/delivery/core/delivery_receipt.h"
#include "klovi/delivery/core/delivery_request.h"
#include "klovi/delivery/core/note_artifact.h"
#include "klovi/delivery/core/open_action.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::delivery::internal {

// Removes the temporary files that killed writers left beside the note at
// `notePath` (FileConnectorPrimitives::removeAbandonedTemps on its folder).
// A write into a folder, and the recovery probe that looks into it, tidy it
// first, so what a killed attempt left there does not stay. Never fails.
void tidyFolderOf(platform::FileSystem& fs, const std::string& notePath);

// The body an append adds to the note at `target`: the artifact's Markdown,
// as a quick-note entry dated when the note's name lacks its day.
std::string datedAppendBody(const NoteArtifact& artifact, const std::string& target,
                            const DeliveryContext& context);

// Appends one blank line and datedAppendBody to the existing note at
// `notePath` (ObsidianNoteText::appended), rewriting it whole and
// atomically. Failures: config when the note lies outside `root`; not_found
// "append target does not exist: <path>"; file errors mapped with the verb
// "append".
DeliveryOutcome appendToNote(platform::FileSystem& fs, platform::Environment& env,
                             const std::string& notePath, const NoteArtifact& artifact,
                             const DeliveryContext& context, std::string_view root,
                             std::string_view where);

// targeted_update: the summary block anchored on target_hint.anchor_marker
// (the audio path) of the note at target_hint.note_path replaced by
// payloadMarkdown, else the artifact's summary section, else its whole
// Markdown. Failures: config for a missing hint or a note outside `root`;
// anchor_unresolved when the note has no such block; file errors.
DeliveryOutcome replaceSummaryBlock(platform::FileSystem& fs, platform::Environment& env,
                                    const DeliveryRequest& request, const NoteArtifact& artifact,
                                    std::string_view root, std::string_view where);

// How a create lands its note.
struct NewNoteRules {
  // Labels file errors of making the folders and of placing the note.
  std::string_view verb;
  // Whether an error making the folders names the planned note rather than
  // its folder.
  bool folderErrorNamesNote = false;
  // How many names are tried (the planned one and its numbered siblings
  // "<stem>-2" ...); none for no limit.
  std::optional<size_t> nameLimit;
};

// A create: `markdown` at `planned`, or its first free numbered sibling,
// missing folders made; never replaces an existing file. The folder is
// checked against `root` again once it exists. Delivered at {"path": the
// note}, plus "requested_path" when a sibling name was taken.
DeliveryOutcome placeNewNote(platform::FileSystem& fs, platform::Environment& env,
                             const std::string& markdown, const std::string& planned,
                             const NewNoteRules& rules, std::string_view root,
                             std::string_view where);

// `urlPrefix` + the receipt's landing path percent-encoded except for
// `keep`; reveal path = that path. Errors: not_found "receipt <id> has no
// landing path"; other "cannot encode path for receipt <id>".
[[nodiscard]] std::expected<OpenAction, DeliveryError> openLanding(const DeliveryReceipt& receipt,
                                                                   std::string_view urlPrefix,
                                                                   std::string_view keep);

}  // namespace klovi::delivery::internal
