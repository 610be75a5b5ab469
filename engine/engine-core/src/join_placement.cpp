// Where the note of a joined recording goes when only a default note path
// is given: a stub at that path (or in the Obsidian vault's inbox), or no
// stub, when the meeting destination places notes itself.
#include <algorithm>

#include "klovi/delivery/connectors/delivery_connectors.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/destination_paths.h"
#include "klovi/delivery/core/destination_profile_store.h"
#include "klovi/delivery/core/note_artifact.h"
#include "klovi/engine/join_recordings.h"
#include "klovi/platform/file_util.h"

namespace klovi::engine::JoinRecordings {

// With `true`, the answer carries the display name of the destination and no path; with `false`,
// it carries the path for the stub. Problems with the configuration are not errors: they are
// logged and the answer falls back to the default note, so a join still gets its note.
DefaultPlacement defaultPlacement(
    const std::string& defaultNote, const std::map<std::string, std::string>& env,
    const std::vector<std::shared_ptr<delivery::DestinationConnector>>& connectors,
    Context& context) {
  const std::string config = delivery::DestinationProfileLoader::configPath(env, context.env);
  const DefaultPlacement asBefore{false, defaultNote};
  // Logs why the configuration could not be used and answers the unchanged default, so that each
  // early exit is a single return.
  auto logged = [&](const std::string& message) {
    context.log(message + " \u2014 writing the note with a marker, as before");
    return asBefore;
  };
  auto store = delivery::DestinationProfileLoader::load(env, context.fs, context.env);
  if (!store) return logged("could not read " + config + " (" + store.error().description() + ")");
  const auto id = store->defaultProfileId(delivery::ArtifactKind::meeting);
  // Null covers both cases: no default profile for meetings, and a default id that matches no
  // profile.
  const delivery::DestinationProfile* profile = id ? store->profile(*id) : nullptr;
  if (profile == nullptr) return logged(config + " names no meeting destination");
  const auto found = std::find_if(connectors.begin(), connectors.end(),
                                  [&](const auto& c) { return c->type() == profile->connector; });
  if (found == connectors.end()) {
    return logged(config + ": no " + std::string(delivery::rawValue(profile->connector)) +
                  " connector in this build");
  }
  const delivery::DestinationConnector& connector = **found;
  // This test comes before the checks on the connector type and the vault, so a destination
  // without anchoredReplace gets no stub whatever its type, and its profile is not validated here.
  if (!connector.capabilities().contains(delivery::DeliveryCapability::anchoredReplace)) {
    return DefaultPlacement{true, profile->displayName};
  }
  // Only an Obsidian profile with something present at the config path can move the stub. The
  // other cases are normal, so they keep the default path without a log line.
  if (connector.type() != delivery::ConnectorType::obsidian ||
      !context.fs.stat(config).has_value()) {
    return asBefore;
  }
  const delivery::ProfileValidation validation = connector.validate(*profile);
  if (!validation.isValid()) return logged(config + ": " + validation.error()->message);
  const auto vault = profile->config.find("vault_path");
  // The vault path must be present and be a string. With "/v" as the resolved root and "/n/a.md"
  // as the default note, the stub goes to "/v/inbox/a.md": only the file name of the default
  // survives.
  if (vault != profile->config.end() && vault->second.stringValue() != nullptr) {
    const std::string root =
        delivery::resolveDestinationPath(*vault->second.stringValue(), context.fs, context.env);
    return DefaultPlacement{false, platform::joinPath(platform::joinPath(root, "inbox"),
                                                      platform::baseName(defaultNote))};
  }
  return asBefore;
}

// Builds the connectors from the context and hands over to the overload above, which takes them as
// an argument and so can run with a different list. Note the two sources: `env` selects the
// configuration, while the delivery paths come from the context's own variables.
DefaultPlacement defaultPlacement(const std::string& defaultNote,
                                  const std::map<std::string, std::string>& env, Context& context) {
  const auto paths =
      delivery::DeliveryEnvironment::fromEnvironment(context.env.variables(), context.env);
  return defaultPlacement(
      defaultNote, env,
      delivery::DeliveryConnectors::make({context.fs, context.env, context.random, paths}),
      context);
}

}  // namespace klovi::engine::JoinRecordings
