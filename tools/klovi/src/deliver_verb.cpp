// deliver: sends a stored artifact to a destination profile through the
// router and answers with one porcelain line.
#include <fmt/format.h>

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "args.h"
#include "klovi/delivery/core/delivery_request.h"
#include "klovi/delivery/core/destination_paths.h"
#include "klovi/delivery/files/profile_placement_policy.h"
#include "klovi/platform/file_util.h"
#include "porcelain.h"
#include "session.h"
#include "text_input.h"
#include "usage.h"
#include "verbs.h"

namespace klovi::cli {

using delivery::DeliveryErrorClass;
using internal::FlagSpec;

namespace {

constexpr std::array kFlags = {
    FlagSpec{"operation", FlagSpec::Kind::nextWord},
    FlagSpec{"target-note", FlagSpec::Kind::nextWord},
    FlagSpec{"to", FlagSpec::Kind::nextWord},
    FlagSpec{"force", FlagSpec::Kind::toggle},
    FlagSpec{"porcelain", FlagSpec::Kind::toggle},
    FlagSpec{"payload", FlagSpec::Kind::nextWord},
    FlagSpec{"anchor-marker", FlagSpec::Kind::nextWord},
};

// The destination folder a relative --target-note is taken in: the Markdown
// folder or the vault, resolved as the connectors resolve it; none for a
// profile whose notes are not files.
std::optional<std::string> destinationFolder(const delivery::DestinationProfile& profile,
                                             platform::FileSystem& fs, platform::Environment& env) {
  std::string_view key;
  if (profile.connector == delivery::ConnectorType::markdownFolder) key = "folder_path";
  if (profile.connector == delivery::ConnectorType::obsidian) key = "vault_path";
  if (key.empty()) return std::nullopt;
  auto found = profile.config.find(key);
  if (found == profile.config.end()) return std::nullopt;
  const std::string* folder = found->second.stringValue();
  if (folder == nullptr || folder->find_first_not_of(" \t") == std::string::npos) {
    return std::nullopt;
  }
  return delivery::resolveDestinationPath(*folder, fs, env);
}

// The connectors name the request's fields; a person at the command line
// knows them by their flags.
std::string withFlagNames(std::string message) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kNames = {
      std::pair<std::string_view, std::string_view>{"target_hint.note_path", "--target-note"},
      std::pair<std::string_view, std::string_view>{"target_hint.anchor_marker",
                                                    "--anchor-marker"}};
  for (const auto& [field, flag] : kNames) {
    for (size_t at = message.find(field); at != std::string::npos;
         at = message.find(field, at + flag.size())) {
      message.replace(at, field.size(), flag);
    }
  }
  return message;
}

}  // namespace

int deliver(const Invocation& io, Args args) {
  auto parsed = internal::parseArgs(args, kFlags);
  bool porcelain = hasWord(args, "--porcelain");
  std::string operationText = parsed ? parsed->value("operation").value_or("") : "";
  // Every failure from here on also answers with a porcelain line, so the
  // caller can read the failure class.
  auto refuse = [&](const CliError& error) {
    if (porcelain) writeRefusedPorcelain(io.out, operationText, error.error);
    return failure(io, error, false);
  };
  auto refuseUsage = [&](std::string_view message) {
    CliError error = CliError::usage(message);
    if (porcelain) writeRefusedPorcelain(io.out, operationText, error.error);
    return usageFailure(io, message, kDeliverUsage, false);
  };
  if (!parsed) return refuseUsage(parsed.error().text());
  if (parsed->positionals.size() != 1) {
    return refuseUsage(parsed->positionals.empty() ? "missing artifact id"
                                                   : "more than one artifact id given");
  }
  std::optional<delivery::DeliveryOperation> operation;
  if (parsed->value("operation")) {
    operation = delivery::parseDeliveryOperation(operationText);
    if (!operation) return refuseUsage(fmt::format("unknown operation '{}'", operationText));
  }

  Session session(io);
  if (auto missing = session.missingDestinations()) return refuse(*missing);
  auto store = session.destinations();
  if (!store) return refuse(store.error());
  auto artifact = session.loadArtifact(parsed->positionals.front());
  if (!artifact) {
    if (artifact.error().exitCode == delivery::DeliveryExitCode::usage) {
      return refuseUsage(artifact.error().error.message);
    }
    return refuse(artifact.error());
  }

  std::string profileId = parsed->value("to").value_or("");
  if (profileId.empty()) {
    auto fallbackId = store->defaultProfileId(artifact->kind);
    if (!fallbackId) {
      return refuse(
          CliError::of(DeliveryErrorClass::config,
                       fmt::format("no default destination for {} notes; pass --to=<profile-id>",
                                   rawValue(artifact->kind))));
    }
    profileId = *fallbackId;
  }
  auto found = Session::profile(*store, profileId);
  if (!found) return refuse(found.error());
  const delivery::DestinationProfile* profile = *found;

  delivery::DeliveryRequest request;
  if (operation) {
    request.operation = *operation;
  } else if (auto placement = delivery::ProfilePlacementPolicy::resolve(*profile, io.services.fs,
                                                                        io.services.env)) {
    // Without an operation the profile's own placement decides (a Markdown
    // folder in append mode appends to its running note); every other
    // profile gets a new note.
    request.operation = placement->operation;
    request.targetHint = placement->targetHint;
  }
  operationText = rawValue(request.operation);
  request.force = parsed->has("force");
  if (auto note = parsed->value("target-note"); note && !note->empty()) {
    request.targetHint.notePath = *note;
    // A relative note is named inside the destination, as its running note
    // is: "Running note.md" is the one in the folder, whatever the working
    // directory. The connector still refuses one that leaves the folder.
    if (!note->starts_with('/') && !note->starts_with('~')) {
      if (auto folder = destinationFolder(*profile, io.services.fs, io.services.env)) {
        request.targetHint.notePath = platform::joinPath(*folder, *note);
      }
    }
  }
  if (auto marker = parsed->value("anchor-marker"); marker && !marker->empty()) {
    request.targetHint.anchorMarker = *marker;
  }
  // A targeted update finds the summary block by the recording's audio
  // path, which the artifact itself names.
  if (request.operation == delivery::DeliveryOperation::targetedUpdate &&
      !request.targetHint.anchorMarker && artifact->source.audioPath) {
    request.targetHint.anchorMarker = *artifact->source.audioPath;
  }
  // A recording's note replaces the marker comment its run left in the
  // target note; the run marker is the artifact's id.
  if (request.operation == delivery::DeliveryOperation::anchoredReplace &&
      !request.targetHint.anchorMarker) {
    request.targetHint.anchorMarker = artifact->artifactId;
  }
  // The body of a targeted update, from a file or ("-") standard input; the
  // router refuses it with any other operation.
  if (auto payloadPath = parsed->value("payload")) {
    auto payload = *payloadPath == "-" ? readStandardInput(io.in, "the payload on standard input")
                                       : readTextFile(io.services.fs, *payloadPath);
    if (!payload) return refuse(payload.error());
    if (!isValidUtf8(*payload)) return refuseUsage("the payload is not valid UTF-8");
    request.payloadMarkdown = std::move(*payload);
  }
  // A request that cannot succeed is refused here, before the router
  // journals an attempt that would only sit in the outbox as failed.
  const bool hasNote = request.targetHint.notePath && !request.targetHint.notePath->empty();
  // A Markdown folder appends to its running note when none is named.
  auto runningNote = profile->config.find("append_note");
  const bool hasRunningNote =
      profile->connector == delivery::ConnectorType::markdownFolder &&
      runningNote != profile->config.end() && runningNote->second.stringValue() != nullptr &&
      runningNote->second.stringValue()->find_first_not_of(" \t") != std::string::npos;
  const bool noteNeeded =
      request.operation == delivery::DeliveryOperation::anchoredReplace ||
      request.operation == delivery::DeliveryOperation::targetedUpdate ||
      (request.operation == delivery::DeliveryOperation::append && !hasRunningNote);
  if (noteNeeded && !hasNote) {
    return refuseUsage(fmt::format("--operation={} needs --target-note=<path>", operationText));
  }
  if (request.operation == delivery::DeliveryOperation::targetedUpdate &&
      !request.targetHint.anchorMarker) {
    return refuseUsage(
        "--operation=targeted_update needs --anchor-marker=<audio path>: the recording whose "
        "summary block the note holds (artifact " +
        artifact->artifactId + " names none)");
  }
  delivery::RouterResult result = session.router().deliver(*artifact, *profile, request);
  if (!result.ok && result.error) {
    io.err << "klovi: " << withFlagNames(result.error->message) << '\n';
  }
  if (porcelain) {
    writePorcelain(io.out, operationText, result);
  } else {
    writeHumanOutcome(io.out, result);
  }
  return static_cast<int>(result.exitCode);
}

}  // namespace klovi::cli
