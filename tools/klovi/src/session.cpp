/*
 * Sets up the delivery stores, connectors and router for one command from a copy of the
 * environment variables, and turns failed lookups into errors a verb can print. The variables give
 * the paths, the paths give the stores and the lock, and the router is built over all of them. The
 * destinations document is not cached: each destinations() call loads it again and hands the
 * caller its own store. The profile lookups are static and work on that store, so a verb should
 * load it once and keep it while it uses a profile from it.
 */
#include "session.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "klovi/delivery/connectors/delivery_connectors.h"
#include "klovi/platform/time_zone.h"

namespace klovi::cli {

using delivery::ConnectorType;
using delivery::DeliveryError;
using delivery::DeliveryErrorClass;

namespace {

// The lock is made from the same paths and file system as the stores, so it belongs to the state
// the router works on.
delivery::RouterOptions makeOptions(const Invocation& io,
                                    const delivery::DeliveryEnvironment& paths) {
  delivery::RouterOptions options;
  options.timeZone = platform::TimeZone::system();
  options.lock = paths.deliveryLock(io.services.fs);
  return options;
}

}  // namespace

// Members are built in the order session.h declares them, whatever the order here. `paths_` reads
// `variables_`, the stores read `paths_`, and the router takes the stores and connectors, so
// moving a field in the class can make an initializer use one that is not built yet.
Session::Session(const Invocation& io)
    : io_(io),
      variables_(io.services.env.variables()),
      paths_(delivery::DeliveryEnvironment::fromEnvironment(variables_, io.services.env)),
      artifacts_(paths_.artifactStore(io.services.fs)),
      receipts_(paths_.receiptStore(io.services.fs)),
      // Apple Notes and Notion are reached only from the application: over
      // their hand-off forms their deliveries end failed and queued for it.
      connectors_(delivery::DeliveryConnectors::make({io.services, paths_})),
      router_(artifacts_, receipts_, connectors_, io.services, makeOptions(io, paths_)) {}

// The pointer is borrowed from `connectors_` and is good only as long as the session.
const delivery::DestinationConnector* Session::connector(ConnectorType type) const {
  for (const auto& connector : connectors_) {
    if (connector->connectorType() == type) return connector.get();
  }
  return nullptr;
}

// An empty answer means that no connector in the list has the profile's type; it says nothing
// about whether the profile is valid.
std::optional<delivery::ProfileValidation> Session::judge(
    const delivery::DestinationProfile& profile) const {
  if (const auto* served = connector(profile.connector)) return served->validate(profile);
  return std::nullopt;
}

std::string Session::destinationsPath() const {
  return delivery::DestinationProfileLoader::configPath(variables_, io_.services.env);
}

// A variable holding only blanks counts as unset: for " \t" the search finds no other character
// and the answer is false.
bool Session::explicitDestinationsFile() const {
  auto named = variables_.find("KLOVI_DESTINATIONS_FILE");
  return named != variables_.end() &&
         named->second.find_first_not_of(" \t\r\n") != std::string::npos;
}

std::expected<void, CliError> Session::missingDestinations() const {
  // A named document that is missing is destinations()' own refusal.
  const std::optional<std::string> missing = delivery::DestinationProfileLoader::missingDocument(
      variables_, io_.services.fs, io_.services.env);
  if (!missing) return {};
  CliError error = CliError::of(
      DeliveryErrorClass::config,
      fmt::format("no destinations file: looked for {} (KLOVI_DESTINATIONS_FILE names another); "
                  "write one there",
                  *missing));
  // The hint carries the example document, kept apart from the one-sentence message.
  error.hint = kDestinationsExample;
  return std::unexpected(std::move(error));
}

bool Session::destinationsDocumentExists() const {
  return io_.services.fs.stat(destinationsPath()).has_value();
}

std::expected<delivery::DestinationProfileStore, CliError> Session::destinations() const {
  const std::string path = destinationsPath();
  // Has to come before the load, which would otherwise answer a missing file with the synthesized
  // document. Without the variable, a missing file is no error and falls through to that.
  if (!destinationsDocumentExists() && explicitDestinationsFile()) {
    // A variable that names a missing file is a mistake to report, not a
    // reason to deliver somewhere the user never chose.
    CliError error = CliError::of(
        DeliveryErrorClass::config,
        fmt::format("KLOVI_DESTINATIONS_FILE names {}, which does not exist; write the "
                    "destinations document there or unset the variable",
                    path));
    error.hint = kDestinationsExample;
    return std::unexpected(std::move(error));
  }
  auto store =
      delivery::DestinationProfileLoader::load(variables_, io_.services.fs, io_.services.env);
  if (!store) {
    return std::unexpected(CliError::of(
        DeliveryErrorClass::config, fmt::format("invalid destinations document {}: {}",
                                                destinationsPath(), store.error().description())));
  }
  return std::move(*store);
}

// Picks the problem out of the store's full check by the start of its message: for id "work" that
// is "profile work: duplicate". Problems of other kinds or other profiles are ignored. The match
// depends on the store's wording, so changing that message there would silently turn this check
// off.
std::expected<void, DeliveryError> Session::duplicateProfile(
    const delivery::DestinationProfileStore& store, std::string_view id) {
  const std::string prefix = fmt::format("profile {}: duplicate", id);
  for (DeliveryError& problem : store.validateForWrite()) {
    if (problem.message.starts_with(prefix)) return std::unexpected(std::move(problem));
  }
  return {};
}

// The result points into `store`, which the caller must keep alive.
std::expected<const delivery::DestinationProfile*, CliError> Session::profile(
    const delivery::DestinationProfileStore& store, std::string_view id) {
  const delivery::DestinationProfile* found = store.profile(id);
  if (found == nullptr) {
    return std::unexpected(
        CliError::of(DeliveryErrorClass::notFound, store.unknownProfileMessage(id)));
  }
  if (auto unique = duplicateProfile(store, id); !unique) {
    return std::unexpected(CliError::from(std::move(unique).error()));
  }
  return found;
}

std::expected<delivery::NoteArtifact, CliError> Session::loadArtifact(const std::string& id) const {
  // Checked first so that a malformed id is reported as a usage error and does not reach the
  // store.
  if (auto valid = delivery::ArtifactStore::validate(id); !valid) {
    return std::unexpected(
        CliError::usage(fmt::format("invalid artifact id '{}': {}", id, valid.error().detail())));
  }
  auto artifact = artifacts_.load(id);
  if (artifact) return std::move(*artifact);
  // The load error holds one of several types. A DeliveryError keeps its own class, and so its
  // exit status; any other becomes an io error with its description in the message.
  if (const auto* error = std::get_if<DeliveryError>(&artifact.error())) {
    return std::unexpected(CliError::from(*error));
  }
  return std::unexpected(CliError::of(
      DeliveryErrorClass::io,
      fmt::format("artifact {} cannot be read: {}", id, delivery::describe(artifact.error()))));
}

}  // namespace klovi::cli
