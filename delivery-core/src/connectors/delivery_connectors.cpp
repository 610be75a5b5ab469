#include "klovi/delivery/connectors/delivery_connectors.h"

#include "klovi/delivery/notes/apple_notes_connector.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/files/markdown_folder_connector.h"
#include "klovi/delivery/notion/notion_connector.h"
#include "klovi/delivery/files/obsidian_connector.h"

namespace klovi::engine::DeliveryConnectors {

namespace {

// Notes is reached only from the application: over the hand-off automation
// every delivery ends queued for it, after the profile is checked.
std::shared_ptr<delivery::DestinationConnector> appleNotesHandoff(
    platform::FileSystem& fs, const delivery::DeliveryEnvironment& paths) {
  return std::make_shared<delivery::AppleNotesConnector>(
      std::make_shared<delivery::HandoffNotesAutomation>(),
      delivery::NotesMutationFence(fs, paths.notesPendingMutationsPath()));
}

}  // namespace

std::vector<std::shared_ptr<delivery::DestinationConnector>> make(platform::FileSystem& fs,
                                                                  platform::Environment& env,
                                                                  platform::Random& random) {
  const auto paths = delivery::DeliveryEnvironment::fromEnvironment(env.variables(), env);
  // Notion likewise: its hand-off form checks the profile and sends nothing.
  return {std::make_shared<delivery::ObsidianConnector>(fs, env),
          std::make_shared<delivery::MarkdownFolderConnector>(fs, env),
          appleNotesHandoff(fs, paths),
          std::make_shared<delivery::NotionConnector>(
              delivery::NotionSendFence(paths.notionPendingSendsPath(), fs, random))};
}

}  // namespace klovi::engine::DeliveryConnectors
