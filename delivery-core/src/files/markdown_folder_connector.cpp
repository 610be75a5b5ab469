/*
 * Delivers notes as plain files into the one folder a profile names. Validation, delivery, path
 * planning and probing each parse the profile afresh, so the folder is checked on disk every time
 * and no parsed Config is kept between calls. Delivery then goes by the request's operation to
 * helpers that receive the folder as the root to stay within. A create can be probed only when the
 * request carries its path in targetHint.notePath; plannedCreatePath works out such a path without
 * writing the note.
 */
#include "klovi/delivery/files/markdown_folder_connector.h"

#include <fmt/format.h>

#include "core/naming_unicode.h"
#include "core/store_io.h"
#include "files/connector_paths.h"
#include "files/file_placement.h"
#include "files/note_file_steps.h"
#include "klovi/delivery/core/destination_paths.h"
#include "klovi/delivery/core/note_file_naming.h"
#include "klovi/platform/file_util.h"

namespace klovi::delivery {
namespace {

using Config = MarkdownFolderConnector::Config;
using Primitives = FileConnectorPrimitives;

// Sixty-four names in all: the planned one and "<stem>-2" to "<stem>-64".
constexpr size_t kCreateNames = 64;
constexpr internal::NewNoteRules kNewNote{
    .verb = "create", .folderErrorNamesNote = false, .nameLimit = kCreateNames};
constexpr std::string_view kWhere = "the destination folder";

DeliveryError configError(std::string_view message) {
  // Not retryable: the same settings would fail the same way again.
  return DeliveryError(DeliveryErrorClass::config, message, false);
}

DeliveryError profileError(const DestinationProfile& profile, std::string_view reason) {
  // The profile's id leads the message, as in "profile work: missing config.folder_path", so a
  // user with several profiles can tell which one to correct.
  return configError(fmt::format("profile {}: {}", profile.profileId, reason));
}

bool isBlank(std::string_view text) { return unicode::trimSpacesAndTabs(text).empty(); }

// The home folder "~" stands for: HOME when set and not blank, else the
// user database's; "~name" is that user's. Empty when there is none.
std::string homeFor(std::string_view user, platform::Environment& env) {
  if (!user.empty()) {
    auto found = env.homeDirectoryOf(user);
    // An unknown user gives an empty string, which isAbsoluteAfterTilde then turns down because it
    // does not start with "/".
    return found ? *found : std::string();
  }
  if (auto home = env.get("HOME")) {
    std::string_view trimmed = internal::trimWhitespace(*home);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  auto fromDatabase = env.homeDirectory();
  return fromDatabase ? *fromDatabase : std::string();
}

bool isAbsoluteAfterTilde(std::string_view value, platform::Environment& env) {
  if (!value.starts_with('~')) return value.starts_with('/');
  const size_t slash = value.find('/');
  const std::string_view user =
      value.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
  // The home folder itself must be absolute; a relative HOME makes the whole value count as
  // relative.
  return homeFor(user, env).starts_with('/');
}

// Unlike isSafeRelativePath this accepts a leading "/", as folder_path is absolute. "/a/../b" has
// a ".." component, while "/a/..b" has none.
bool hasDotDotComponent(std::string_view path) {
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    if (path.substr(at, slash - at) == "..") return true;
    at = slash + 1;
  }
  return false;
}

using internal::present;

// `targetHint.notePath` as given, else the folder's running note.
std::optional<std::string> resolvedAppendTarget(const DeliveryRequest& request,
                                                const Config& config) {
  if (present(request.targetHint.notePath)) return *request.targetHint.notePath;
  // append_note passed isSafeRelativePath in parseConfig, so the joined path has no ".." in it. A
  // path from the request has had no such check yet; the callers do that against the folder.
  if (config.appendNote) return platform::joinPath(config.folder, *config.appendNote);
  return std::nullopt;
}

}  // namespace

MarkdownFolderConnector::MarkdownFolderConnector(platform::FileSystem& fs,
                                                 platform::Environment& env)
    : fs_(fs), env_(env) {}

CapabilitySet MarkdownFolderConnector::capabilities() const {
  // Keep this in step with the switch in deliver, which turns down anchoredReplace.
  return {DeliveryCapability::create, DeliveryCapability::append,
          DeliveryCapability::targetedUpdate, DeliveryCapability::openReveal,
          DeliveryCapability::offline};
}

// Checks run in a fixed order and the first failure is returned, so a profile with several
// mistakes reports them one at a time.
std::expected<Config, DeliveryError> MarkdownFolderConnector::parseConfig(
    const DestinationProfile& profile, platform::FileSystem& fs, platform::Environment& env) {
  const JSONValue::Object& raw = profile.config;
  // A folder_path of the wrong type gets its own message here, ahead of the one for a missing
  // value.
  if (auto key = internal::nonStringKey(raw, {"folder_path"})) {
    return std::unexpected(profileError(profile, fmt::format("config.{} must be a string", *key)));
  }
  const std::string* folderPath = internal::configString(raw, "folder_path");
  if (folderPath == nullptr || isBlank(*folderPath)) {
    return std::unexpected(profileError(profile, "missing config.folder_path"));
  }
  // A relative folder has no fixed starting point, so it is refused before the path is resolved.
  if (!isAbsoluteAfterTilde(*folderPath, env)) {
    return std::unexpected(profileError(profile, "folder_path must be absolute"));
  }
  // This looks at the text as configured, before resolveDestinationPath changes it.
  if (hasDotDotComponent(*folderPath)) {
    return std::unexpected(profileError(profile, "folder_path must not contain '..'"));
  }
  Config config;
  config.folder = resolveDestinationPath(*folderPath, fs, env);
  // stat follows links, so the folder may be a symbolic link to a directory. A missing folder is
  // an error here and is not created.
  auto status = fs.stat(config.folder);
  if (!status || !status->isDirectory()) {
    return std::unexpected(profileError(
        profile, fmt::format("folder_path is not an existing directory: {}", config.folder)));
  }

  // The match is exact, so "Append" is refused. Both "create" and a missing mode leave the default
  // that Config starts with.
  if (const std::string* mode = internal::configString(raw, "mode")) {
    if (*mode == "append") {
      config.mode = Config::Mode::append;
    } else if (*mode != "create") {
      return std::unexpected(profileError(profile, "mode must be \"create\" or \"append\""));
    }
  }

  const std::string* pattern = internal::configString(raw, "filename_pattern");
  config.pattern = pattern ? *pattern : std::string(MarkdownNaming::defaultPattern);
  // The default pattern goes through the same check as a configured one. A returned message means
  // the pattern is bad.
  if (auto message = MarkdownNaming::validatePattern(config.pattern)) {
    return std::unexpected(profileError(profile, *message));
  }

  const std::string* appendNote = internal::configString(raw, "append_note");
  // A blank append_note counts as not set, so together with mode "append" it fails the check
  // below.
  if (appendNote != nullptr && !isBlank(*appendNote)) {
    if (!Primitives::isSafeRelativePath(*appendNote)) {
      return std::unexpected(
          profileError(profile, "append_note must be relative to the folder and free of '..'"));
    }
    config.appendNote = *appendNote;
  }
  // This needs both values, so it comes after they are read. In create mode append_note is still
  // kept, because deliver goes by the request's operation and an append request may need it.
  if (config.mode == Config::Mode::append && !config.appendNote) {
    return std::unexpected(profileError(profile, "mode \"append\" requires config.append_note"));
  }
  return config;
}

ProfileValidation MarkdownFolderConnector::validate(const DestinationProfile& profile) const {
  // This is the same parse that deliver runs, disk check included, so a valid answer holds only as
  // long as the folder stays in place.
  auto config = parseConfig(profile, fs_, env_);
  if (!config) return ProfileValidation::invalid(std::move(config).error());
  return ProfileValidation::valid();
}

DeliveryOutcome MarkdownFolderConnector::deliver(const DeliveryRequest& request,
                                                 const NoteArtifact& artifact,
                                                 const DestinationProfile& profile,
                                                 const DeliveryContext& context) {
  auto config = parseConfig(profile, fs_, env_);
  if (!config) return DeliveryOutcome::failed(std::move(config).error());
  switch (request.operation) {
    case DeliveryOperation::create:
      return create(request, artifact, *config, context);
    case DeliveryOperation::append:
      return append(request, artifact, *config, context);
    case DeliveryOperation::anchoredReplace:
      return DeliveryOutcome::failed(DeliveryError(DeliveryErrorClass::unsupportedOperation,
                                                   "markdown_folder does not support "
                                                   "anchored_replace",
                                                   false));
    case DeliveryOperation::targetedUpdate:
      return targetedUpdate(request, artifact, *config);
  }
  // The switch has no default, which lets a compiler warn about an operation added later. This
  // return covers a value outside the named ones.
  return DeliveryOutcome::failed(
      DeliveryError(DeliveryErrorClass::unsupportedOperation, "unknown operation", false));
}

std::expected<std::string, DeliveryError> MarkdownFolderConnector::createRequestedPath(
    const DeliveryRequest& request, const NoteArtifact& artifact, const Config& config,
    const DeliveryContext& context) {
  const TargetHint& hint = request.targetHint;
  // A full path in the request wins over its folder hint and over the filename pattern.
  if (present(hint.notePath)) {
    std::string planned = resolveDestinationPath(*hint.notePath, fs_, env_);
    if (!pathIsInside(planned, config.folder)) {
      // The message quotes the path as the request gave it, not the resolved form, so the caller
      // can recognise it.
      return std::unexpected(internal::outsideRootError(*hint.notePath, kWhere));
    }
    return planned;
  }
  std::string directory = config.folder;
  if (present(hint.folder)) {
    if (!Primitives::isSafeRelativePath(*hint.folder)) {
      return std::unexpected(
          configError("target_hint.folder must be relative to the folder and free of '..'"));
    }
    directory = platform::joinPath(config.folder, *hint.folder);
    // A folder inside that is a symbolic link to somewhere else must not
    // carry the note out.
    if (!internal::resolvesWithin(fs_, env_, directory, config.folder)) {
      return std::unexpected(internal::outsideRootError(directory, kWhere));
    }
  }
  // The name may depend on the time and zone in the context, so the same request can plan a
  // different path later.
  return platform::joinPath(directory, MarkdownNaming::noteFileName(config.pattern, artifact.title,
                                                                    context.now, context.timeZone));
}

DeliveryOutcome MarkdownFolderConnector::create(const DeliveryRequest& request,
                                                const NoteArtifact& artifact, const Config& config,
                                                const DeliveryContext& context) {
  auto planned = createRequestedPath(request, artifact, config, context);
  if (!planned) return DeliveryOutcome::failed(std::move(planned).error());
  // The planned path is only the first name to try. If it is taken, the note can land under a
  // numbered sibling, within the limit in kNewNote.
  return internal::placeNewNote(fs_, env_, artifact.content.markdown, *planned, kNewNote,
                                config.folder, kWhere);
}

DeliveryOutcome MarkdownFolderConnector::append(const DeliveryRequest& request,
                                                const NoteArtifact& artifact, const Config& config,
                                                const DeliveryContext& context) {
  const std::optional<std::string> target = resolvedAppendTarget(request, config);
  if (!target) {
    return DeliveryOutcome::failed(
        configError("append requires target_hint.note_path or config.append_note"));
  }
  // The target may be the request's own path, not yet checked, so the folder goes along as the
  // root to hold it to.
  return internal::appendToNote(fs_, env_, *target, artifact, context, config.folder, kWhere);
}

DeliveryOutcome MarkdownFolderConnector::targetedUpdate(const DeliveryRequest& request,
                                                        const NoteArtifact& artifact,
                                                        const Config& config) {
  // The helper is given the request but not append_note, so the running note does not stand in
  // when the request names no note.
  return internal::replaceSummaryBlock(fs_, env_, request, artifact, config.folder, kWhere);
}

std::optional<std::string> MarkdownFolderConnector::plannedCreatePath(
    const DeliveryRequest& request, const NoteArtifact& artifact, const DestinationProfile& profile,
    const DeliveryContext& context) {
  if (request.operation != DeliveryOperation::create) return std::nullopt;
  auto config = parseConfig(profile, fs_, env_);
  if (!config) return std::nullopt;
  // create uses the same function, so with equal inputs and an unchanged disk both arrive at the
  // same path. It is the path asked for, and the note may land on a numbered sibling.
  auto planned = createRequestedPath(request, artifact, *config, context);
  // The reason for a failure is dropped here; deliver reports it when the request is run.
  if (!planned) return std::nullopt;
  return *planned;
}

DeliveryProbe MarkdownFolderConnector::probe(const DeliveryRequest& request,
                                             const NoteArtifact& artifact,
                                             const DestinationProfile& profile,
                                             const DeliveryContext& context) {
  auto config = parseConfig(profile, fs_, env_);
  if (!config) return DeliveryProbe::indeterminate();
  const TargetHint& hint = request.targetHint;
  // Nothing is ever written outside the folder, so nothing there is read as
  // evidence either.
  // Recovery is also where an interrupted attempt's leftovers in the
  // folder it wrote to are cleared.
  auto inside = [&](const std::string& path) {
    // This test must come before the tidying, which deletes files, so that no folder outside the
    // destination is swept.
    if (!internal::resolvesInside(fs_, env_, path, config->folder)) return false;
    internal::tidyFolderOf(fs_, path);
    return true;
  };
  switch (request.operation) {
    case DeliveryOperation::create: {
      // Without a given path the name would have to be built again from the context, and might not
      // be the one the attempt used.
      if (!present(hint.notePath)) return DeliveryProbe::indeterminate();
      const std::string requested = resolveDestinationPath(*hint.notePath, fs_, env_);
      if (!pathIsInside(requested, config->folder)) return DeliveryProbe::indeterminate();
      internal::tidyFolderOf(fs_, requested);
      // The family search covers the numbered names too, so a create that found its first name
      // taken and landed on "-2" is still recognised.
      return Primitives::probeCreateFamily(fs_, requested, artifact.content.markdown);
    }
    case DeliveryOperation::append: {
      const std::optional<std::string> target = resolvedAppendTarget(request, *config);
      // The target is tested first because inside needs a value to work on.
      if (!target || !inside(*target)) return DeliveryProbe::indeterminate();
      // The body is rebuilt from the artifact, target and context, so the probe should get the
      // context of the attempt it asks about. Another one may give text the note does not hold,
      // and the answer is then indeterminate.
      return Primitives::probeContains(fs_, target,
                                       internal::datedAppendBody(artifact, *target, context));
    }
    case DeliveryOperation::anchoredReplace:
      // deliver refuses this operation, so there is no landing to look for.
      return DeliveryProbe::indeterminate();
    case DeliveryOperation::targetedUpdate:
      if (!present(hint.notePath) || !inside(*hint.notePath) || !request.payloadMarkdown) {
        return DeliveryProbe::indeterminate();
      }
      // The update changes part of a note, so the payload is searched for within the text rather
      // than compared with the whole file.
      return Primitives::probeContains(fs_, hint.notePath, *request.payloadMarkdown);
  }
  return DeliveryProbe::indeterminate();
}

std::expected<OpenAction, DeliveryError> MarkdownFolderConnector::openTarget(
    const DeliveryReceipt& receipt, const DestinationProfile&) const {
  // The receipt is what counts here. The profile is not consulted, so a landing is not turned down
  // because its profile no longer parses.
  return internal::openLanding(receipt, "file://", pathAllowed);
}

}  // namespace klovi::delivery
