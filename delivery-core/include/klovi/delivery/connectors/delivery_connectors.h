// DeliveryConnectors: the destination connectors of every delivery klovi-
// engine makes (imports, resplit pieces, joins): the Obsidian and Markdown
// folder connectors, which write notes themselves, the Apple Notes
// connector over the hand-off automation and the Notion connector's
// hand-off form, whose deliveries end queued for the application.
//
// Threading: the list may be shared as the connectors allow (they keep no
// state).
#pragma once

#include <memory>
#include <vector>

#include "klovi/delivery/core/destination_connector.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/random.h"

namespace klovi::engine::DeliveryConnectors {

// Obsidian, Markdown folder, Apple Notes, Notion, in that order. `fs`,
// `env` and `random` (which names the Notion fence's replacement file) must
// outlive the connectors.
std::vector<std::shared_ptr<delivery::DestinationConnector>> make(platform::FileSystem& fs,
                                                                  platform::Environment& env,
                                                                  platform::Random& random);

}  // namespace klovi::engine::DeliveryConnectors
