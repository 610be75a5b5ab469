/*
 * Carries out the file work that the plain-file connectors share: appending to a note, replacing
 * its summary block, placing a new note and building an open link. The writing steps confine the
 * path to the root first, then clear abandoned temporary files from the folder, and write last;
 * failures come back as a DeliveryOutcome instead of being thrown on. Existing notes are read
 * whole, changed in memory and rewritten atomically, while a new note goes through placeNewFile,
 * which claims a free name. Nothing is kept between calls, and the link step works from the
 * receipt alone without touching the file system.
 */
#include "files/note_file_steps.h"

#include "core/quick_note_entry_dating.h"
#include "files/connector_paths.h"
#include "files/file_placement.h"
#include "klovi/delivery/core/destination_paths.h"
#include "klovi/delivery/core/obsidian_note_text.h"
#include "klovi/delivery/core/obsidian_summary_block.h"
#include "klovi/platform/file_util.h"

namespace klovi::delivery::internal {
namespace {

using Primitives = FileConnectorPrimitives;

DeliveryError configError(std::string_view message) {
  return DeliveryError(DeliveryErrorClass::config, message, false);
}

}  // namespace

void tidyFolderOf(platform::FileSystem& fs, const std::string& notePath) {
  Primitives::removeAbandonedTemps(fs, platform::parentPath(notePath));
}

// Both appendToNote and the connector's landing probe build the body here, so the text searched
// for after an interruption is the text an append writes. Changing the form in one place only
// would make finished appends look unfinished.
std::string datedAppendBody(const NoteArtifact& artifact, const std::string& target,
                            const DeliveryContext& context) {
  // Only the file name is passed on, so a date in a folder name has no influence on how the entry
  // is dated.
  return QuickNoteEntryDating::effectiveBody(artifact.content.markdown, artifact,
                                             platform::baseName(target), context.timeZone);
}

DeliveryOutcome appendToNote(platform::FileSystem& fs, platform::Environment& env,
                             const std::string& notePath, const NoteArtifact& artifact,
                             const DeliveryContext& context, std::string_view root,
                             std::string_view where) {
  // This check has to stay ahead of tidyFolderOf, which deletes files: in the other order, a path
  // outside the root would have its folder cleaned before being refused.
  if (!resolvesInside(fs, env, notePath, root)) {
    return DeliveryOutcome::failed(outsideRootError(notePath, where));
  }
  tidyFolderOf(fs, notePath);
  // Only a not-found answer ends the append here. Any other lstat error falls through to the read
  // below, whose own failure is mapped with the verb "append".
  if (auto there = fs.lstat(notePath); !there && there.error().isNotFound()) {
    return DeliveryOutcome::failed(DeliveryError(
        DeliveryErrorClass::notFound, "append target does not exist: " + notePath, false));
  }
  auto old = Primitives::readText(fs, notePath);
  if (!old)
    return DeliveryOutcome::failed(Primitives::mapFileError(old.error(), notePath, "append"));
  const std::string text =
      ObsidianNoteText::appended(*old, datedAppendBody(artifact, notePath, context));
  if (auto written = platform::writeFileAtomically(fs, notePath, text); !written) {
    return DeliveryOutcome::failed(Primitives::mapFileError(written.error(), notePath, "append"));
  }
  return DeliveryOutcome::delivered(placementAt(notePath));
}

DeliveryOutcome replaceSummaryBlock(platform::FileSystem& fs, platform::Environment& env,
                                    const DeliveryRequest& request, const NoteArtifact& artifact,
                                    std::string_view root, std::string_view where) {
  const TargetHint& hint = request.targetHint;
  if (!present(hint.notePath)) {
    return DeliveryOutcome::failed(configError("targeted_update requires target_hint.note_path"));
  }
  if (!present(hint.anchorMarker)) {
    return DeliveryOutcome::failed(
        configError("targeted_update requires target_hint.anchor_marker (the audio path)"));
  }
  const std::string& notePath = *hint.notePath;
  if (!resolvesInside(fs, env, notePath, root)) {
    return DeliveryOutcome::failed(outsideRootError(notePath, where));
  }
  tidyFolderOf(fs, notePath);
  // The payload is chosen by presence, not by content: an empty payloadMarkdown still wins over
  // the artifact's summary section. The reference points into the request or the artifact, so no
  // text is copied and both must stay unchanged until the block is patched.
  const std::string& summary = request.payloadMarkdown ? *request.payloadMarkdown
                               : artifact.content.sections.summaryMarkdown
                                   ? *artifact.content.sections.summaryMarkdown
                                   : artifact.content.markdown;
  auto text = Primitives::readText(fs, notePath);
  if (!text)
    return DeliveryOutcome::failed(Primitives::mapFileError(text.error(), notePath, "read"));
  // An empty result means the note has no block for this anchor. The step then returns before any
  // write, so the note stays as it was, and the message carries just the last part of the audio
  // path: "rec/a.m4a" is reported as "a.m4a".
  auto patched = ObsidianSummaryBlock::patched(*text, *hint.anchorMarker, summary);
  if (!patched) {
    return DeliveryOutcome::failed(DeliveryError(
        DeliveryErrorClass::anchorUnresolved,
        "no summary block anchored on " + platform::baseName(*hint.anchorMarker), false));
  }
  if (auto written = platform::writeFileAtomically(fs, notePath, *patched); !written) {
    return DeliveryOutcome::failed(Primitives::mapFileError(written.error(), notePath, "write"));
  }
  return DeliveryOutcome::delivered(placementAt(notePath));
}

DeliveryOutcome placeNewNote(platform::FileSystem& fs, platform::Environment& env,
                             const std::string& markdown, const std::string& planned,
                             const NewNoteRules& rules, std::string_view root,
                             std::string_view where) {
  const std::string directory = platform::parentPath(planned);
  if (auto made = fs.createDirectories(directory); !made) {
    return DeliveryOutcome::failed(Primitives::mapFileError(
        made.error(), rules.folderErrorNamesNote ? planned : directory, rules.verb));
  }
  // Checked again now that the folders exist: one swapped for a symbolic
  // link meanwhile would otherwise lead the note out of the root.
  if (!resolvesWithin(fs, env, directory, root)) {
    return DeliveryOutcome::failed(outsideRootError(directory, where));
  }
  // Deleting leftovers waits until the folder has passed the second root check, so nothing is
  // removed in a folder outside the root.
  tidyFolderOf(fs, planned);
  // The first free name is claimed exclusively, so a note that the user or
  // another program creates under the same name at the same moment is
  // never replaced.
  const std::string plannedName = platform::baseName(planned);
  const NameParts parts = splitName(plannedName);
  // The callback supplies the name for try i, counted from 0. With "Idea.md" planned, try 0 is
  // "Idea.md" itself, try 1 is the sibling numbered 2 and try 2 the sibling numbered 3, because i
  // + 1 is the number used.
  auto placed = Primitives::placeNewFile(fs, markdown, directory, ".klovi-note.XXXXXX", rules.verb,
                                         [&](size_t i) -> std::optional<std::string> {
                                           if (i == 0) return plannedName;
                                           // The limit counts the planned name too: a limit of 3
                                           // allows tries 0, 1 and 2, and try 3 ends the search.
                                           // Since try 0 is answered above, the planned name is
                                           // offered even under a limit of 0.
                                           if (rules.nameLimit && i >= *rules.nameLimit) {
                                             return std::nullopt;
                                           }
                                           return numberedName(parts, i + 1);
                                         });
  if (!placed) return DeliveryOutcome::failed(std::move(placed).error());
  DeliveryPlacement placement = placementAt(*placed);
  if (*placed != planned) {
    placement.externalRef.emplace("requested_path", JSONValue::string(planned));
  }
  return DeliveryOutcome::delivered(std::move(placement));
}

std::expected<OpenAction, DeliveryError> openLanding(const DeliveryReceipt& receipt,
                                                     std::string_view urlPrefix,
                                                     std::string_view keep) {
  const std::optional<std::string> path = receipt.externalPath();
  if (!present(path)) {
    return std::unexpected(DeliveryError(DeliveryErrorClass::notFound,
                                         "receipt " + receipt.receiptId + " has no landing path",
                                         false));
  }
  std::optional<std::string> encoded = percentEncode(*path, keep);
  if (!encoded) {
    return std::unexpected(DeliveryError(
        DeliveryErrorClass::other, "cannot encode path for receipt " + receipt.receiptId, false));
  }
  // The two fields need different forms of the path: the link takes the encoded one, where a space
  // becomes %20 unless `keep` holds it, while the reveal path must stay unencoded to name the file
  // on disk.
  return OpenAction{std::string(urlPrefix) + *encoded, *path};
}

}  // namespace klovi::delivery::internal
