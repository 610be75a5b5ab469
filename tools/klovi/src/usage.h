// The usage line of every verb of `klovi`, printed exactly as written here
// after a usage error and by `klovi help`.
#pragma once

#include <string_view>

namespace klovi::cli {

// The pieces are joined into one line by the compiler, so each piece but the last needs its
// trailing space. The text has no line feed of its own.
inline constexpr std::string_view kArtifactCreateUsage =
    "usage: klovi artifact create --id=<artifact-id> "
    "--kind=<meeting|quick-note|import-text|import-audio> --markdown - --title=<title> "
    "[--captured-at=<seconds>] [--id-only]";
// Brackets mark what may be left out; only the artifact id is required.
inline constexpr std::string_view kDeliverUsage =
    "usage: klovi deliver <artifact-id> "
    "[--operation=<create|append|anchored_replace|targeted_update>] [--target-note=<path>] "
    "[--to=<profile-id>] [--anchor-marker=<marker>] [--payload=<file>|-] [--force] [--porcelain]";
inline constexpr std::string_view kDestinationsListUsage = "usage: klovi destinations list --json";
inline constexpr std::string_view kDeliveryOpenUsage =
    "usage: klovi delivery open <receipt-id> --json";
inline constexpr std::string_view kDeliveriesListUsage =
    "usage: klovi deliveries list --failed [--json]";
// A flag added here must also be added to kRetryFlags, or the parser will not know it.
inline constexpr std::string_view kRetryUsage =
    "usage: klovi delivery retry <receipt-id> [--force] [--porcelain]";
// One word serves for both kinds of id; deliveryAck works out which it was given.
inline constexpr std::string_view kAckUsage =
    "usage: klovi delivery ack <receipt-id|artifact-id> [--reason=<text>] [--porcelain]";
inline constexpr std::string_view kRecoverUsage = "usage: klovi delivery recover [--porcelain]";
// `--keep` stands without brackets because deliveryPrune refuses to run without it.
inline constexpr std::string_view kPruneUsage = "usage: klovi delivery prune --keep=<count>";

}  // namespace klovi::cli
