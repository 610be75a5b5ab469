// voice::TextCleaning: what the quick-note text cleaner asks of a language
// model, and EngineTextCleaning, the one that runs klovi-engine's `cleanup`
// verb through the application's engine client.
//
// Threading: cleanupText may be called from several threads at once; it
// blocks its caller.
#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "klovi/app/engine/engine_client.h"
#include "klovi/app/engine/engine_seams.h"

namespace klovi::voice {

class TextCleaning {
 public:
  virtual ~TextCleaning() = default;

  // The model's tidied version of `text`, given at most `timeout` seconds
  // and `env` over the application's environment (an empty map leaves it as
  // it is). None when there is no usable candidate: a provider failure, the
  // time-out, `stop` requested, an empty output. Never fails otherwise.
  virtual std::optional<std::string> cleanupText(const std::string& text, double timeout,
                                                 const app::EngineEnv& env,
                                                 std::stop_token stop) = 0;
};

// Forwards to app::EngineClient::cleanupText. Requires: `client` outlives
// this object.
class EngineTextCleaning final : public TextCleaning {
 public:
  explicit EngineTextCleaning(app::EngineClient& client) : client_(client) {}

  std::optional<std::string> cleanupText(const std::string& text, double timeout,
                                         const app::EngineEnv& env, std::stop_token stop) override {
    return client_.cleanupText(text, timeout, env, stop);
  }

 private:
  app::EngineClient& client_;
};

}  // namespace klovi::voice
