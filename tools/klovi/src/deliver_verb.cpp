// deliver: sends a stored artifact to a destination profile through the
// router and answers with one porcelain line.
#include <fmt/format.h>

#include <array>
#include <optional>
#include <string>

#include "args.h"
#include "klovi/delivery/delivery_request.h"
#include "klovi/delivery/profile_placement_policy.h"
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
};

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
  if (!parsed) return refuseUsage(parsed.error());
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
  const delivery::DestinationProfile* profile = store->profile(profileId);
  if (!profile) {
    return refuse(CliError::of(DeliveryErrorClass::notFound,
                               fmt::format("no destination profile {}", profileId)));
  }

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
  delivery::RouterResult result = session.router().deliver(*artifact, *profile, request);
  if (!result.ok && result.error) io.err << "klovi: " << result.error->message << '\n';
  if (porcelain) {
    writePorcelain(io.out, operationText, result);
  } else {
    writeHumanOutcome(io.out, result);
  }
  return static_cast<int>(result.exitCode);
}

}  // namespace klovi::cli
