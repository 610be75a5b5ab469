// app::EngineSessionStartFailure: why a warm engine session (the job server
// or the pre-started transcriber) did not become ready.
//
// Threading: a plain value.
#pragma once

#include <string>

namespace klovi::app {

struct EngineSessionStartFailure {
  enum class Kind {
    spawnFailed,      // `text`: the spawn error
    diedBeforeReady,  // `text`: the engine's failure reason
    noEngine,         // the build has no engine; nothing was started
    lockBusy,         // another engine process holds the model-load lock
  };
  Kind kind;
  std::string text;
  friend bool operator==(const EngineSessionStartFailure&,
                         const EngineSessionStartFailure&) = default;
};

}  // namespace klovi::app
