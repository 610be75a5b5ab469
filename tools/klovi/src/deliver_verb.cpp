// deliver: sends a stored artifact to a destination profile through the
// router and answers with one porcelain line.
#include <fmt/format.h>

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "args.h"
#include "klovi/delivery/connectors/profile_placement_policy.h"
#include "klovi/delivery/core/delivery_request.h"
#include "klovi/delivery/core/delivery_request_rules.h"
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

// Why a delivery stops before the router runs: a malformed command line,
// answered with the usage line, or any other refusal.
struct Refusal {
  static Refusal usage(std::string message) {
    return Refusal{CliError::usage(message), std::move(message)};
  }
  CliError error;
  std::optional<std::string> usageMessage;
};

// How this run answers: on standard error, and with one porcelain line when
// asked, which carries the operation so the caller can read the failure
// class.
struct Answer {
  const Invocation& io;
  bool porcelain = false;
  std::string operationText;

  int refused(const Refusal& refusal) const {
    if (porcelain) writeRefusedPorcelain(io.out, operationText, refusal.error.error);
    if (refusal.usageMessage) return usageFailure(io, *refusal.usageMessage, kDeliverUsage, false);
    return failure(io, refusal.error, false);
  }

  int delivered(const delivery::RouterResult& result) const {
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
};

// The one artifact id and the operation asked for, if any.
[[nodiscard]] std::expected<std::optional<delivery::DeliveryOperation>, Refusal> askedOperation(
    const internal::ParsedArgs& parsed) {
  if (parsed.positionals.size() != 1) {
    return std::unexpected(Refusal::usage(
        parsed.positionals.empty() ? "missing artifact id" : "more than one artifact id given"));
  }
  auto text = parsed.value("operation");
  if (!text) return std::nullopt;
  auto operation = delivery::parseDeliveryOperation(*text);
  if (!operation) {
    return std::unexpected(Refusal::usage(fmt::format("unknown operation '{}'", *text)));
  }
  return operation;
}

[[nodiscard]] std::expected<delivery::DestinationProfileStore, Refusal> destinations(
    const Session& session) {
  if (auto present = session.missingDestinations(); !present) {
    return std::unexpected(Refusal{std::move(present).error(), {}});
  }
  auto store = session.destinations();
  if (!store) return std::unexpected(Refusal{store.error(), {}});
  return std::move(*store);
}

[[nodiscard]] std::expected<delivery::NoteArtifact, Refusal> artifact(const Session& session,
                                                                      const std::string& id) {
  auto artifact = session.loadArtifact(id);
  if (artifact) return std::move(*artifact);
  if (artifact.error().exitCode == delivery::DeliveryExitCode::usage) {
    return std::unexpected(Refusal::usage(artifact.error().error.message));
  }
  return std::unexpected(Refusal{artifact.error(), {}});
}

// The profile --to names, else the store's default for the artifact's kind.
[[nodiscard]] std::expected<const delivery::DestinationProfile*, Refusal> profile(
    const delivery::DestinationProfileStore& store, const internal::ParsedArgs& parsed,
    const delivery::NoteArtifact& artifact) {
  std::string profileId = parsed.value("to").value_or("");
  if (profileId.empty()) {
    auto fallbackId = store.defaultProfileId(artifact.kind);
    if (!fallbackId) {
      return std::unexpected(Refusal{
          CliError::of(DeliveryErrorClass::config,
                       fmt::format("no default destination for {} notes; pass --to=<profile-id>",
                                   rawValue(artifact.kind))),
          {}});
    }
    profileId = *fallbackId;
  }
  auto found = Session::profile(store, profileId);
  if (!found) return std::unexpected(Refusal{found.error(), {}});
  return *found;
}

// The request the flags ask for, the payload aside.
delivery::DeliveryRequest request(const internal::ParsedArgs& parsed,
                                  std::optional<delivery::DeliveryOperation> operation,
                                  const delivery::DestinationProfile& profile,
                                  const delivery::NoteArtifact& artifact,
                                  const platform::Services& services) {
  delivery::DeliveryRequest request;
  if (operation) {
    request.operation = *operation;
  } else if (auto placement =
                 delivery::ProfilePlacementPolicy::resolve(profile, services.fs, services.env)) {
    // Without an operation the profile's own placement decides (a Markdown
    // folder in append mode appends to its running note); every other
    // profile gets a new note.
    request.operation = placement->operation;
    request.targetHint = placement->targetHint;
  }
  request.force = parsed.has("force");
  if (auto note = parsed.value("target-note"); note && !note->empty()) {
    // The connector still refuses a note that leaves the folder.
    request.targetHint.notePath = delivery::DeliveryRequestRules::resolveTargetNote(
        *note, profile, services.fs, services.env);
  }
  if (auto marker = parsed.value("anchor-marker"); marker && !marker->empty()) {
    request.targetHint.anchorMarker = *marker;
  }
  // A targeted update finds the summary block by the recording's audio
  // path, which the artifact itself names.
  if (request.operation == delivery::DeliveryOperation::targetedUpdate &&
      !request.targetHint.anchorMarker && artifact.source.audioPath) {
    request.targetHint.anchorMarker = *artifact.source.audioPath;
  }
  // A recording's note replaces the marker comment its run left in the
  // target note; the run marker is the artifact's id.
  if (request.operation == delivery::DeliveryOperation::anchoredReplace &&
      !request.targetHint.anchorMarker) {
    request.targetHint.anchorMarker = artifact.artifactId;
  }
  return request;
}

// The body of a targeted update, from a file or ("-") standard input; the
// router refuses it with any other operation.
[[nodiscard]] std::expected<void, Refusal> readPayload(const internal::ParsedArgs& parsed,
                                                       const Invocation& io,
                                                       delivery::DeliveryRequest& request) {
  auto payloadPath = parsed.value("payload");
  if (!payloadPath) return {};
  auto payload = *payloadPath == "-" ? readStandardInput(io.in, "the payload on standard input")
                                     : readTextFile(io.services.fs, *payloadPath);
  if (!payload) return std::unexpected(Refusal{payload.error(), {}});
  if (!isValidUtf8(*payload)) {
    return std::unexpected(Refusal::usage("the payload is not valid UTF-8"));
  }
  request.payloadMarkdown = std::move(*payload);
  return {};
}

// A request that cannot succeed is refused here, before the router
// journals an attempt that would only sit in the outbox as failed.
[[nodiscard]] std::expected<void, Refusal> completeness(const delivery::DeliveryRequest& request,
                                                        const delivery::DestinationProfile& profile,
                                                        const delivery::NoteArtifact& artifact) {
  const bool hasNote = request.targetHint.notePath && !request.targetHint.notePath->empty();
  if (delivery::DeliveryRequestRules::needsTargetNote(request.operation, profile) && !hasNote) {
    return std::unexpected(Refusal::usage(
        fmt::format("--operation={} needs --target-note=<path>", rawValue(request.operation))));
  }
  if (request.operation == delivery::DeliveryOperation::targetedUpdate &&
      !request.targetHint.anchorMarker) {
    return std::unexpected(Refusal::usage(
        "--operation=targeted_update needs --anchor-marker=<audio path>: the recording whose "
        "summary block the note holds (artifact " +
        artifact.artifactId + " names none)"));
  }
  return {};
}

}  // namespace

int deliver(const Invocation& io, Args args) {
  auto parsed = internal::parseArgs(args, kFlags);
  // Every failure from here on also answers with a porcelain line.
  Answer answer{io, hasWord(args, "--porcelain"),
                parsed ? parsed->value("operation").value_or("") : ""};
  if (!parsed) return answer.refused(Refusal::usage(parsed.error().text()));
  auto operation = askedOperation(*parsed);
  if (!operation) return answer.refused(operation.error());

  Session session(io);
  auto store = destinations(session);
  if (!store) return answer.refused(store.error());
  auto note = artifact(session, parsed->positionals.front());
  if (!note) return answer.refused(note.error());
  auto chosen = profile(*store, *parsed, *note);
  if (!chosen) return answer.refused(chosen.error());
  const delivery::DestinationProfile& destination = **chosen;

  delivery::DeliveryRequest asked = request(*parsed, *operation, destination, *note, io.services);
  answer.operationText = rawValue(asked.operation);
  if (auto read = readPayload(*parsed, io, asked); !read) return answer.refused(read.error());
  if (auto complete = completeness(asked, destination, *note); !complete) {
    return answer.refused(complete.error());
  }
  return answer.delivered(session.router().deliver(*note, destination, asked));
}

}  // namespace klovi::cli
