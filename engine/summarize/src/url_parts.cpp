#include "url_parts.h"

#include "klovi/platform/url.h"

namespace klovi::summarize::internal {

// The platform's parser is the one the transport sends with, so "parses"
// here and "can be sent" there agree.
bool isParsableURL(std::string_view text) { return platform::isParsableUrl(text); }

std::optional<std::string> urlHost(std::string_view text) { return platform::urlHost(text); }

}  // namespace klovi::summarize::internal
