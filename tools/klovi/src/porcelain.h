// The porcelain line of `deliver` and `delivery retry`: six TAB-separated
// fields (status, operation, path, deduped "true"/"false", failure class,
// fallback) and a line feed.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "klovi/delivery/core/router_result.h"

namespace klovi::cli {

// `text` fit for one TAB-separated field: each TAB, CR and LF becomes a space.
std::string porcelainField(std::string_view text);

// Writes the line for `result` of a request for `operation`. A TAB or line
// break inside a field would split the line, so each becomes a space.
void writePorcelain(std::ostream& out, std::string_view operation,
                    const delivery::RouterResult& result);

// The line of a request refused before the router ran.
void writeRefusedPorcelain(std::ostream& out, std::string_view operation,
                           const delivery::DeliveryError& error);

// The human form of `result` for a caller that did not ask for porcelain.
void writeHumanOutcome(std::ostream& out, const delivery::RouterResult& result);

}  // namespace klovi::cli
