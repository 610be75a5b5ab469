/*
 * Builds each verb's session through one factory that takes the request time-out first and the
 * resource time-out second, in seconds; std::nullopt sets no resource time-out of the verb's own.
 */
#include "verb_sessions.h"

#include <optional>

namespace klovi::engine::internal {

using summarize::SessionConfiguration;
using summarize::URLSessionTransport;

SessionConfiguration summarizeSession() { return URLSessionTransport::makeSession(600, 600); }

SessionConfiguration cleanupSession() { return URLSessionTransport::makeSession(30, 30); }

SessionConfiguration checkProviderSession() {
  return URLSessionTransport::makeSession(130, std::nullopt);
}

SessionConfiguration listModelsSession() { return URLSessionTransport::makeSession(20, 30); }

}  // namespace klovi::engine::internal
