// app::EngineCallError: why an engine call gave no result: the caller
// cancelled it, the engine could not be started (the spawner's error, kept
// whole), or its progress output broke its contract.
//
// Threading: a plain value.
#pragma once

#include <optional>

#include "klovi/app/engine/progress_update.h"
#include "klovi/platform/error.h"

namespace klovi::app {

struct EngineCallError {
  enum class Kind { cancelled, spawnFailed, protocol };

  Kind kind;
  std::optional<platform::Error> spawnError;         // set for spawnFailed
  std::optional<EngineProtocolError> protocolError;  // set for protocol

  static EngineCallError cancelled() { return {Kind::cancelled, std::nullopt, std::nullopt}; }
  static EngineCallError spawnFailed(platform::Error error) {
    return {Kind::spawnFailed, std::move(error), std::nullopt};
  }
  static EngineCallError protocol(EngineProtocolError error) {
    return {Kind::protocol, std::nullopt, std::move(error)};
  }

  friend bool operator==(const EngineCallError&, const EngineCallError&) = default;
};

}  // namespace klovi::app
