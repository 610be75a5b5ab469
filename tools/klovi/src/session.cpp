#include "session.h"

#include <fmt/format.h>

#include "klovi/delivery/markdown_folder_connector.h"
#include "klovi/delivery/obsidian_connector.h"
#include "klovi/platform/time_zone.h"
#include "notion_profile.h"

namespace klovi::cli {

using delivery::ConnectorType;
using delivery::DeliveryError;
using delivery::DeliveryErrorClass;

namespace {

std::vector<std::shared_ptr<delivery::DestinationConnector>> makeConnectors(const Invocation& io) {
  // Apple Notes and Notion are reachable only from the application; their
  // profiles get the router's "no connector for" refusal here.
  return {std::make_shared<delivery::MarkdownFolderConnector>(io.fs, io.env),
          std::make_shared<delivery::ObsidianConnector>(io.fs, io.env)};
}

delivery::RouterOptions makeOptions(const Invocation& io,
                                    const delivery::DeliveryEnvironment& paths) {
  delivery::RouterOptions options;
  platform::Clock* clock = &io.clock;
  platform::Random* random = &io.random;
  options.clock = [clock] { return clock->now(); };
  options.receiptIdFactory = [random] { return random->uuid(); };
  options.timeZone = platform::TimeZone::system();
  options.lock = paths.deliveryLock(io.fs);
  options.fileSystem = &io.fs;
  return options;
}

}  // namespace

Session::Session(const Invocation& io)
    : io_(io),
      variables_(io.env.variables()),
      paths_(delivery::DeliveryEnvironment::fromEnvironment(variables_, io.env)),
      artifacts_(paths_.artifactStore(io.fs)),
      receipts_(paths_.receiptStore(io.fs)),
      connectors_(makeConnectors(io)),
      router_(artifacts_, receipts_, connectors_, makeOptions(io, paths_)) {}

const delivery::DestinationConnector* Session::connector(ConnectorType type) const {
  for (const auto& connector : connectors_) {
    if (connector->connectorType() == type) return connector.get();
  }
  return nullptr;
}

std::optional<delivery::ProfileValidation> Session::judge(
    const delivery::DestinationProfile& profile) const {
  if (const auto* served = connector(profile.connector)) return served->validate(profile);
  if (profile.connector == ConnectorType::notion) return validateNotionProfile(profile);
  return std::nullopt;
}

std::string Session::destinationsPath() const {
  return delivery::DestinationProfileLoader::configPath(variables_, io_.env);
}

bool Session::destinationsDocumentExists() const {
  return io_.fs.stat(destinationsPath()).has_value();
}

std::expected<delivery::DestinationProfileStore, CliError> Session::destinations() const {
  auto store = delivery::DestinationProfileLoader::load(variables_, io_.fs, io_.env);
  if (!store) {
    return std::unexpected(CliError::of(
        DeliveryErrorClass::config, fmt::format("invalid destinations document {}: {}",
                                                destinationsPath(), store.error().description())));
  }
  return std::move(*store);
}

std::expected<delivery::NoteArtifact, CliError> Session::loadArtifact(const std::string& id) const {
  if (auto valid = delivery::ArtifactStore::validate(id); !valid) {
    return std::unexpected(
        CliError::usage(fmt::format("invalid artifact id '{}': {}", id, valid.error().detail())));
  }
  auto artifact = artifacts_.load(id);
  if (artifact) return std::move(*artifact);
  if (const auto* error = std::get_if<DeliveryError>(&artifact.error())) {
    return std::unexpected(CliError::from(*error));
  }
  return std::unexpected(CliError::of(
      DeliveryErrorClass::io,
      fmt::format("artifact {} cannot be read: {}", id, delivery::describe(artifact.error()))));
}

}  // namespace klovi::cli
