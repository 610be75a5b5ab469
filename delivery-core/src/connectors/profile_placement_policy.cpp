/*
 * Swaps an anchored replace that the connector cannot perform for the plain create or append that
 * the destination profile is set up for. `supported` decides whether a swap is needed, asks
 * `resolve` for the profile's own placement, and checks that the capabilities cover that placement
 * too before it builds a new request.
 */
#include "klovi/delivery/connectors/profile_placement_policy.h"

#include "files/connector_paths.h"
#include "klovi/delivery/files/markdown_folder_connector.h"
#include "klovi/platform/file_util.h"

namespace klovi::delivery {

std::optional<ProfilePlacementPolicy::Placement> ProfilePlacementPolicy::resolve(
    const DestinationProfile& profile, platform::FileSystem& fs, platform::Environment& env) {
  if (profile.connector != ConnectorType::markdownFolder) return std::nullopt;
  auto config = MarkdownFolderConnector::parseConfig(profile, fs, env);
  // A config that does not parse still yields a placement: the raw mode text picks append or
  // create, and the hint stays empty because no folder is known.
  if (!config) {
    const std::string* mode = internal::configString(profile.config, "mode");
    const bool append = mode != nullptr && *mode == "append";
    return Placement{append ? DeliveryOperation::append : DeliveryOperation::create, {}};
  }
  // Append mode without an `appendNote` has no note to aim at, so it falls through to create.
  if (config->mode == MarkdownFolderConnector::Config::Mode::append && config->appendNote) {
    Placement placement{DeliveryOperation::append, {}};
    placement.targetHint.notePath = platform::joinPath(config->folder, *config->appendNote);
    return placement;
  }
  return Placement{DeliveryOperation::create, {}};
}

DeliveryRequest ProfilePlacementPolicy::supported(const DeliveryRequest& request,
                                                  const DestinationProfile& profile,
                                                  const CapabilitySet& capabilities,
                                                  platform::FileSystem& fs,
                                                  platform::Environment& env) {
  if (request.operation != DeliveryOperation::anchoredReplace ||
      capabilities.contains(DeliveryCapability::anchoredReplace)) {
    return request;
  }
  const Placement placement = resolve(profile, fs, env).value_or(Placement{});
  if (!capabilities.contains(requiredCapability(placement.operation))) return request;
  // Built afresh rather than copied, so only these four fields carry over and the old target hint
  // gives way to the placement's.
  DeliveryRequest rewritten;
  rewritten.operation = placement.operation;
  rewritten.targetHint = placement.targetHint;
  rewritten.force = request.force;
  rewritten.payloadMarkdown = request.payloadMarkdown;
  return rewritten;
}

}  // namespace klovi::delivery
