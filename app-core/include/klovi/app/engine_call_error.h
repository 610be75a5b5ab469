// app::EngineCallError: why an engine call gave no result: the caller
// cancelled it, or the engine could not be started (the spawner's error,
// kept whole).
//
// Threading: a plain value.
#pragma once

#include <optional>

#include "klovi/platform/error.h"

namespace klovi::app {

struct EngineCallError {
  enum class Kind { cancelled, spawnFailed };

  Kind kind;
  std::optional<platform::Error> spawnError;  // set for spawnFailed

  static EngineCallError cancelled() { return {Kind::cancelled, std::nullopt}; }
  static EngineCallError spawnFailed(platform::Error error) {
    return {Kind::spawnFailed, std::move(error)};
  }

  friend bool operator==(const EngineCallError&, const EngineCallError&) = default;
};

}  // namespace klovi::app
