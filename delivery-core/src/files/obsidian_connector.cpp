/*
 * Delivers notes into the Markdown files of an Obsidian vault. The vault path comes from the
 * profile on every call, and deliver then sends the request to the method for its operation.
 * Create, append and targeted update settle their target and leave the writing to the shared note
 * steps; an anchored replace searches for its marker itself, first in the named note and then
 * across the vault, and may end in a rescue note in the inbox folder. The methods share the file
 * system and environment given to the constructor, and plannedCreatePath uses the same path
 * computation as create, so the two follow the same rules.
 */
#include "klovi/delivery/files/obsidian_connector.h"

#include <fmt/format.h>

#include "core/naming_unicode.h"
#include "files/connector_paths.h"
#include "files/file_placement.h"
#include "files/marker_hunt.h"
#include "files/note_file_steps.h"
#include "klovi/delivery/core/destination_paths.h"
#include "klovi/delivery/core/obsidian_naming.h"
#include "klovi/delivery/core/obsidian_note_text.h"
#include "klovi/platform/file_util.h"

namespace klovi::delivery {
namespace {

using Primitives = FileConnectorPrimitives;
using internal::placementAt;
using internal::present;

constexpr std::string_view kWhere = "the vault";
// A rescue tries this many fresh names before it gives up.
constexpr size_t kRescueNames = 8;
// A create takes the first free numbered sibling, however many are taken.
constexpr internal::NewNoteRules kNewNote{
    .verb = "write", .folderErrorNamesNote = true, .nameLimit = std::nullopt};

DeliveryError configError(std::string_view message) {
  return DeliveryError(DeliveryErrorClass::config, message, false);
}

// "new_note_folder" trimmed of spaces and tabs; empty when absent.
std::string newNoteFolder(const DestinationProfile& profile) {
  const std::string* folder = internal::configString(profile.config, "new_note_folder");
  return folder ? std::string(unicode::trimSpacesAndTabs(*folder)) : std::string();
}

// Where an anchored replace writes: a note and its current text, an error,
// or no single note (nullopt in both).
struct AnchoredTarget {
  // When a path is set, `text` is that note's content as last read, and it is what gets patched
  // and written back. Setting a path without its text would therefore overwrite the note with the
  // wrong content.
  std::optional<std::string> path;
  std::string text;
  std::optional<DeliveryError> error;
};

}  // namespace

ObsidianConnector::ObsidianConnector(platform::FileSystem& fs, platform::Environment& env)
    : fs_(fs), env_(env) {}

// The operations listed here must match the cases in deliver; a new one also needs a case in
// probe, which otherwise answers indeterminate.
CapabilitySet ObsidianConnector::capabilities() const {
  return {DeliveryCapability::create,          DeliveryCapability::append,
          DeliveryCapability::anchoredReplace, DeliveryCapability::targetedUpdate,
          DeliveryCapability::openReveal,      DeliveryCapability::offline};
}

std::optional<std::string> ObsidianConnector::vaultOf(const DestinationProfile& profile) const {
  const std::string* vault = internal::configString(profile.config, "vault_path");
  // A value made up of spaces and tabs counts as missing. The trimmed copy serves this test alone,
  // and the path is resolved from the value as it was written.
  if (vault == nullptr || unicode::trimSpacesAndTabs(*vault).empty()) return std::nullopt;
  return resolveDestinationPath(*vault, fs_, env_);
}

ProfileValidation ObsidianConnector::validate(const DestinationProfile& profile) const {
  auto refuse = [&](std::string_view reason) {
    return ProfileValidation::invalid(
        configError(fmt::format("profile {}: {}", profile.profileId, reason)));
  };
  // The type is tested before the value, so a number under vault_path is reported as "must be a
  // string" and not as a missing entry.
  if (auto key = internal::nonStringKey(profile.config, {"vault_path"})) {
    return refuse(fmt::format("config.{} must be a string", *key));
  }
  const std::optional<std::string> vault = vaultOf(profile);
  if (!vault) return refuse("missing config.vault_path");
  // The check uses stat and not lstat, so a vault reached through a symbolic link to a folder is
  // accepted.
  auto status = fs_.stat(*vault);
  if (!status || !status->isDirectory()) {
    return refuse(fmt::format("vault_path is not an existing directory: {}", *vault));
  }
  const std::string folder = newNoteFolder(profile);
  // An empty folder is valid, because createRequestedPath then uses the inbox folder. That method
  // repeats the safety check, since deliver does not run validate first.
  if (!folder.empty() && !Primitives::isSafeRelativePath(folder)) {
    return refuse("new_note_folder must be relative to the vault and free of '..'");
  }
  return ProfileValidation::valid();
}

DeliveryOutcome ObsidianConnector::deliver(const DeliveryRequest& request,
                                           const NoteArtifact& artifact,
                                           const DestinationProfile& profile,
                                           const DeliveryContext& context) {
  const std::optional<std::string> vault = vaultOf(profile);
  if (!vault) return DeliveryOutcome::failed(configError("missing config.vault_path"));
  // The switch has no default, which lets a compiler warn about an unhandled operation; the return
  // after it catches a value that matches no case.
  switch (request.operation) {
    case DeliveryOperation::create:
      return create(request, artifact, profile, *vault, context);
    case DeliveryOperation::append:
      return appendAtEOF(request, artifact, *vault, context);
    case DeliveryOperation::anchoredReplace:
      return anchoredReplace(request, artifact, *vault, context);
    case DeliveryOperation::targetedUpdate:
      return targetedUpdate(request, artifact, *vault);
  }
  return DeliveryOutcome::failed(
      DeliveryError(DeliveryErrorClass::unsupportedOperation, "unknown operation", false));
}

// Picks the path a create asks for, in this order: the hint's note path, the hint's folder, the
// profile's folder, the inbox folder. The last three get a file name made from the title and the
// context's time. Nothing is created or claimed here, so the note may still land on a numbered
// sibling of the returned path.
std::expected<std::string, DeliveryError> ObsidianConnector::createRequestedPath(
    const DeliveryRequest& request, const NoteArtifact& artifact, const DestinationProfile& profile,
    const std::string& vault, const DeliveryContext& context) {
  const TargetHint& hint = request.targetHint;
  if (present(hint.notePath)) {
    std::string wanted = resolveDestinationPath(*hint.notePath, fs_, env_);
    if (!pathIsInside(wanted, vault)) {
      return std::unexpected(internal::outsideRootError(*hint.notePath, kWhere));
    }
    return wanted;
  }
  std::string folder;
  if (present(hint.folder)) {
    // An unsafe folder in the hint is refused and not replaced by the profile's folder, so a note
    // does not quietly land somewhere the request did not name.
    if (!Primitives::isSafeRelativePath(*hint.folder)) {
      return std::unexpected(
          configError("target_hint.folder must be relative to the vault and free of '..'"));
    }
    folder = *hint.folder;
  } else {
    folder = newNoteFolder(profile);
    if (folder.empty()) folder = inboxFolder;
    if (!Primitives::isSafeRelativePath(folder)) {
      return std::unexpected(
          configError("config.new_note_folder must be relative to the vault and free of '..'"));
    }
  }
  const std::string directory = platform::joinPath(vault, folder);
  // A folder of the vault that is a symbolic link elsewhere must not carry
  // the note out of the vault.
  if (!internal::resolvesWithin(fs_, env_, directory, vault)) {
    return std::unexpected(internal::outsideRootError(directory, kWhere));
  }
  return platform::joinPath(
      directory, ObsidianNaming::inboxNoteName(artifact.title, context.now, context.timeZone));
}

DeliveryOutcome ObsidianConnector::create(const DeliveryRequest& request,
                                          const NoteArtifact& artifact,
                                          const DestinationProfile& profile,
                                          const std::string& vault,
                                          const DeliveryContext& context) {
  auto wanted = createRequestedPath(request, artifact, profile, vault, context);
  if (!wanted) return DeliveryOutcome::failed(std::move(wanted).error());
  return internal::placeNewNote(fs_, env_, artifact.content.markdown, *wanted, kNewNote, vault,
                                kWhere);
}

DeliveryOutcome ObsidianConnector::appendAtEOF(const DeliveryRequest& request,
                                               const NoteArtifact& artifact,
                                               const std::string& vault,
                                               const DeliveryContext& context) {
  // An append has no fallback target: without a named note it fails, and neither the vault search
  // nor the inbox is tried.
  if (!present(request.targetHint.notePath)) {
    return DeliveryOutcome::failed(configError("append requires target_hint.note_path"));
  }
  return internal::appendToNote(fs_, env_, *request.targetHint.notePath, artifact, context, vault,
                                kWhere);
}

// Chooses the target in steps. A marker in the named note wins; otherwise a marker found in
// exactly one note of the vault does. If the marker is nowhere, a readable named note takes the
// body by append, an unreadable one gives its read error, and a missing one leads to the inbox. A
// marker in two notes leads to the inbox as well.
DeliveryOutcome ObsidianConnector::anchoredReplace(const DeliveryRequest& request,
                                                   const NoteArtifact& artifact,
                                                   const std::string& vault,
                                                   const DeliveryContext& context) {
  const TargetHint& hint = request.targetHint;
  if (!present(hint.anchorMarker)) {
    return DeliveryOutcome::failed(
        configError("anchored_replace requires target_hint.anchor_marker"));
  }
  if (!present(hint.notePath)) {
    return DeliveryOutcome::failed(configError("anchored_replace requires target_hint.note_path"));
  }
  const std::string& markerId = *hint.anchorMarker;
  const std::string& notePath = *hint.notePath;
  if (!internal::resolvesInside(fs_, env_, notePath, vault)) {
    return DeliveryOutcome::failed(internal::outsideRootError(notePath, kWhere));
  }
  const std::string comment = ObsidianNoteText::marker(markerId);

  auto readAt = [&](const std::string& path) -> AnchoredTarget {
    auto text = Primitives::readText(fs_, path);
    if (!text) return {std::nullopt, {}, Primitives::mapFileError(text.error(), path, "read")};
    return {path, std::move(*text), std::nullopt};
  };

  // The named note, as it stands now.
  AnchoredTarget target;
  // These two record why the named note was not chosen: noteRead means it was readable but lacks
  // the marker, noteReadError that it could not be read. With neither set and no target, lstat did
  // not find the note.
  bool noteRead = false;
  std::optional<platform::Error> noteReadError;
  if (fs_.lstat(notePath).has_value()) {
    auto text = Primitives::readText(fs_, notePath);
    if (!text) {
      // The read error is held back and not returned at once, because the search below may still
      // find the marker in another note, and then the error no longer matters.
      noteReadError = text.error();
    } else if (text->find(comment) != std::string::npos) {
      target = {notePath, std::move(*text), std::nullopt};
    } else {
      noteRead = true;
    }
  }

  if (!target.path) {
    // The marker has left the named note: the user may have moved the block
    // to another note of the vault.
    const MarkerHuntResult hunt = huntMarker(fs_, markerId, vault);
    switch (hunt.kind()) {
      case MarkerHuntResult::Kind::resolved:
        // The hunt returns paths without text, so the note is read again. The user may have edited
        // it since, and the patch must start from this newer text.
        target = readAt(hunt.paths().front());
        break;
      case MarkerHuntResult::Kind::ambiguous:
        // With the marker in, say, a.md and b.md, nothing tells which one is meant. The target
        // stays empty, so both notes are left alone and the body goes to the inbox.
        break;
      case MarkerHuntResult::Kind::notFound:
        if (noteRead) {
          // The note is read afresh after the walk, which may have taken a while, so that edits
          // saved during it are kept.
          target = readAt(notePath);
        } else if (noteReadError) {
          target.error = Primitives::mapFileError(*noteReadError, notePath, "read");
        }
        break;
    }
  }
  // The error has to be tested before the path: a failed read leaves the path empty too, and in
  // the other order it would turn into a rescue note instead of a failure.
  if (target.error) return DeliveryOutcome::failed(*target.error);
  if (!target.path) return inboxRescue(artifact.content.markdown, vault, context);
  // Tidying waits for the final choice, because the target may lie in another folder than the
  // named note.
  internal::tidyFolderOf(fs_, *target.path);

  ObsidianNoteText::Inserted inserted =
      ObsidianNoteText::inserted(target.text, markerId, artifact.content.markdown);
  if (auto written = platform::writeFileAtomically(fs_, *target.path, inserted.text); !written) {
    return DeliveryOutcome::failed(
        Primitives::mapFileError(written.error(), *target.path, "write"));
  }
  DeliveryPlacement placement = placementAt(*target.path);
  // The delivery still succeeds when the body went to the end of the note and not to a marker, but
  // the receipt records the difference.
  if (inserted.outcome == ObsidianNoteText::InsertOutcome::appended) {
    placement.degraded = "appended";
  }
  return DeliveryOutcome::delivered(std::move(placement));
}

DeliveryOutcome ObsidianConnector::inboxRescue(const std::string& body, const std::string& vault,
                                               const DeliveryContext& context) {
  const std::string folder = platform::joinPath(vault, inboxFolder);
  // An "inbox" that is a symbolic link out of the vault is not followed.
  if (!internal::resolvesWithin(fs_, env_, folder, vault)) {
    return DeliveryOutcome::failed(internal::outsideRootError(folder, kWhere));
  }
  if (auto made = fs_.createDirectories(folder); !made) {
    return DeliveryOutcome::failed(Primitives::mapFileError(made.error(), folder, "create"));
  }
  // Checked again because the folder may have been swapped for a link between the first check and
  // its creation; the cleanup and the write below rely on this answer.
  if (!internal::resolvesWithin(fs_, env_, folder, vault)) {
    return DeliveryOutcome::failed(internal::outsideRootError(folder, kWhere));
  }
  Primitives::removeAbandonedTemps(fs_, folder);
  // probeInboxRescue recognises a rescue note by comparing the whole file with the body plus one
  // line feed, so a change to what is written here must be made there too.
  auto placed = Primitives::placeNewFile(
      fs_, body + "\n", folder, ".klovi-rescue.XXXXXX", "inbox",
      [&](size_t i) -> std::optional<std::string> {
        // Tries 0 to 7 get a name, eight in all, and try 8 ends the search. A new random token is
        // drawn for each try, so a taken name is not simply offered again.
        if (i >= kRescueNames) return std::nullopt;
        return ObsidianNaming::rescueNoteName(context.now, context.timeZone, context.randomToken());
      });
  if (!placed) return DeliveryOutcome::failed(std::move(placed).error());
  DeliveryPlacement placement = placementAt(*placed);
  // Tells a reader of the receipt that the note sits in the inbox and not in the note the request
  // named.
  placement.fallback = std::string(inboxFolder);
  return DeliveryOutcome::delivered(std::move(placement));
}

DeliveryOutcome ObsidianConnector::targetedUpdate(const DeliveryRequest& request,
                                                  const NoteArtifact& artifact,
                                                  const std::string& vault) {
  return internal::replaceSummaryBlock(fs_, env_, request, artifact, vault, kWhere);
}

// Gives the path a create would ask for, without writing. Errors are dropped to nullopt here,
// while deliver reports them in full. Since an unnamed note gets its name from context.now, a
// later call with another time can give another path; probe therefore needs the path in the
// request's hint to judge a create.
std::optional<std::string> ObsidianConnector::plannedCreatePath(const DeliveryRequest& request,
                                                                const NoteArtifact& artifact,
                                                                const DestinationProfile& profile,
                                                                const DeliveryContext& context) {
  if (request.operation != DeliveryOperation::create) return std::nullopt;
  const std::optional<std::string> vault = vaultOf(profile);
  if (!vault) return std::nullopt;
  auto wanted = createRequestedPath(request, artifact, profile, *vault, context);
  if (!wanted) return std::nullopt;
  return *wanted;
}

std::expected<OpenAction, DeliveryError> ObsidianConnector::openTarget(
    const DeliveryReceipt& receipt, const DestinationProfile&) const {
  // The link carries the note's full path from the receipt, so the profile is not needed.
  return internal::openLanding(receipt, "obsidian://open?path=", unreserved);
}

}  // namespace klovi::delivery
