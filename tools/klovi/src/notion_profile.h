// How `klovi` judges a Notion destination profile. This program cannot reach
// Notion, so it judges a profile as the connector's hand-off form does: by
// its configuration alone, which never depends on a connection.
//
// Threading: pure functions over values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "klovi/delivery/destination_connector.h"
#include "klovi/delivery/destination_profile.h"

namespace klovi::cli {

// Valid when config "data_source_id" or "append_page_id" holds a Notion id.
// A key counts only as a string that is not blank; the first counted key
// that is no Notion id makes the profile invalid with "profile <id>:
// config.<key> is not a Notion id — choose the Notion destination again";
// neither key counted gives "profile <id>: needs config.data_source_id or
// config.append_page_id — choose the Notion destination again" (both class
// config, not retryable).
delivery::ProfileValidation validateNotionProfile(const delivery::DestinationProfile& profile);

}  // namespace klovi::cli
