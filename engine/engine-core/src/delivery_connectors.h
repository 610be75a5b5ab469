// DeliveryConnectors: the destination connectors of every delivery klovi-
// engine makes (imports, resplit pieces, joins): the Obsidian and Markdown
// folder connectors, which write notes themselves, the Apple Notes
// connector over the hand-off automation and the Notion hand-off connector
// (handoff_connector.h), whose deliveries end queued for the application.
//
// Threading: the list may be shared as the connectors allow (they keep no
// state).
#pragma once

#include <memory>
#include <vector>

#include "klovi/delivery/destination_connector.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::engine::DeliveryConnectors {

// Obsidian, Markdown folder, Apple Notes, Notion, in that order. `fs` and
// `env` must outlive the connectors.
std::vector<std::shared_ptr<delivery::DestinationConnector>> make(platform::FileSystem& fs,
                                                                  platform::Environment& env);

}  // namespace klovi::engine::DeliveryConnectors
