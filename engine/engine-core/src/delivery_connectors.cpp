/*
 * Builds the list of destination connectors for deliveries. Those for Obsidian and Markdown
 * folders work directly on the file system and environment they are given, while Apple Notes and
 * Notion go through hand-off parts.
 */
#include "delivery_connectors.h"

#include "handoff_connector.h"
#include "klovi/delivery/apple_notes_connector.h"
#include "klovi/delivery/delivery_environment.h"
#include "klovi/delivery/markdown_folder_connector.h"
#include "klovi/delivery/obsidian_connector.h"

namespace klovi::engine::DeliveryConnectors {

namespace {

// Notes is reached only from the application: over the hand-off automation
// every delivery ends queued for it, after the profile is checked.
std::shared_ptr<delivery::DestinationConnector> appleNotesHandoff(platform::FileSystem& fs,
                                                                 platform::Environment& env) {
  // The environment supplies both the variables and the system lookups, and from it comes the file
  // path on which the Notes mutation fence is built.
  const auto paths = delivery::DeliveryEnvironment::fromEnvironment(env.variables(), env);
  return std::make_shared<delivery::AppleNotesConnector>(
      std::make_shared<delivery::HandoffNotesAutomation>(),
      delivery::NotesMutationFence(fs, paths.notesPendingMutationsPath()));
}

}  // namespace

std::vector<std::shared_ptr<delivery::DestinationConnector>> make(platform::FileSystem& fs,
                                                                  platform::Environment& env) {
  // The order of this list is part of the contract in the header, so a new connector must not
  // disturb it.
  return {std::make_shared<delivery::ObsidianConnector>(fs, env),
          std::make_shared<delivery::MarkdownFolderConnector>(fs, env),
          appleNotesHandoff(fs, env),
          std::make_shared<HandoffConnector>(delivery::ConnectorType::notion)};
}

}  // namespace klovi::engine::DeliveryConnectors
