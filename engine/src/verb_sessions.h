// The HTTP session each verb that talks to a language-model provider builds
// for its run: its request time-out (the longest wait for the next piece of
// an exchange) and its resource time-out (the longest one whole exchange may
// take), made with URLSessionTransport::makeSession. Shared by the verbs and
// their tests only.
//
// Pure; thread-safe.
#pragma once

#include "klovi/summarize/url_session_transport.h"

namespace klovi::engine::internal {

// summarize: 600 s for both, so no summary exchange outlives ten minutes.
summarize::SessionConfiguration summarizeSession();
// cleanup: 30 s for both; the application waits on this verb while the user
// holds a fresh quick note.
summarize::SessionConfiguration cleanupSession();
// check-provider: a request time-out of 130 s, the platform's resource
// time-out.
summarize::SessionConfiguration checkProviderSession();
// list-models: 20 s request, 30 s resource.
summarize::SessionConfiguration listModelsSession();

}  // namespace klovi::engine::internal
