// ModelWaitBreadcrumb: the line "klovi-model-wait: <JSON object>" an engine
// writes to standard error each time a fetch of its speech model failed and
// it waits to try again, beside the waiting line people read. It carries
// the facts of that line for a program to show in its own words: the model,
// the hub's file for it and its size, the whole folder it belongs in, the
// fault, whether the hub could be reached at all, and the pause before the
// next attempt. Byte format: FORMAT.md ("Model wait line").
//
// Stateless; safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "klovi/model_hub/speech_model_fetch.h"

namespace klovi::engine {

class ModelWaitBreadcrumb {
 public:
  ModelWaitBreadcrumb() = delete;

  static constexpr std::string_view kPrefix = "klovi-model-wait:";

  // "klovi-model-wait: " and one compact JSON object with sorted keys,
  // without a line feed: "bytes" (about, an integer), "fault", "file",
  // "folder", "hub_reachable" (false for a fault of the network), "model",
  // "retry_in" (whole seconds, rounded up), "size" ("1.6 GB"). Empty for an
  // error without its parts (a name no engine fetches).
  static std::string line(const SpeechModelFetchError& error, double retryIn);
};

}  // namespace klovi::engine
