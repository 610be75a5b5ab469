// URL text helpers shared by the endpoint configurations and the
// OpenAI-compatible provider. Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace klovi::summarize::internal {

// Whether `text` parses as an absolute URL with a scheme.
bool isParsableURL(std::string_view text);

// The host of the absolute URL `text` as written (not lowercased); none when
// the text does not parse or has no host.
std::optional<std::string> urlHost(std::string_view text);

}  // namespace klovi::summarize::internal
