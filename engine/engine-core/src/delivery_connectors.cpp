#include "delivery_connectors.h"

#include "handoff_connector.h"
#include "klovi/delivery/markdown_folder_connector.h"
#include "klovi/delivery/obsidian_connector.h"

namespace klovi::engine::DeliveryConnectors {

std::vector<std::shared_ptr<delivery::DestinationConnector>> make(platform::FileSystem& fs,
                                                                  platform::Environment& env) {
  return {std::make_shared<delivery::ObsidianConnector>(fs, env),
          std::make_shared<delivery::MarkdownFolderConnector>(fs, env),
          std::make_shared<HandoffConnector>(delivery::ConnectorType::appleNotes),
          std::make_shared<HandoffConnector>(delivery::ConnectorType::notion)};
}

}  // namespace klovi::engine::DeliveryConnectors
