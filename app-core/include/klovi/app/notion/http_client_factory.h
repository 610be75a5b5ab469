// app::HttpClientFactory: makes a fresh HTTP client on demand, for callers
// that must not share connections between exchanges (the sign-in relay's
// one-client-per-exchange rule, the Notion session's periodic rebuild).
// Only a program's main and tests pick the real client behind it.
#pragma once

#include <functional>
#include <memory>

#include "klovi/platform/http_client.h"

namespace klovi::app {

// Each call answers a new client that no earlier call shares; never null.
using HttpClientFactory = std::function<std::unique_ptr<platform::HttpClient>()>;

}  // namespace klovi::app
