// app::ProgressUpdate: one JSON progress line of klovi-engine's
// `--json-progress` output ("download", "working", "phase", "timings",
// "error", "ready"), and app::EngineProtocolError, the warm-up's failure when
// the engine's progress output breaks its contract.
//
// Threading: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace klovi::app {

struct ProgressUpdate {
  std::string stage;
  std::optional<std::string> model;
  std::optional<std::int64_t> pct;
  std::optional<std::int64_t> elapsedS;
  std::optional<std::string> errorClass;
  std::optional<std::string> displayMessage;
  std::optional<bool> retryable;
  std::optional<std::string> phase;
  std::optional<std::int64_t> prewarmMs;
  std::optional<std::int64_t> encoderMs;
  std::optional<std::int64_t> decoderMs;

  // One line: a JSON object whose "stage" is a string. Every other key of
  // the table may be missing or null; unknown keys are ignored; a value of
  // the wrong type (a fraction for an integer, a string for a Boolean) makes
  // the line unreadable: none.
  static std::optional<ProgressUpdate> decode(std::string_view line);

  friend bool operator==(const ProgressUpdate&, const ProgressUpdate&) = default;
};

struct EngineProtocolError {
  enum class Kind {
    engineError,      // the engine reported a failure; `event` describes it
    noTerminalEvent,  // the output ended without a final event
  };
  Kind kind;
  std::optional<ProgressUpdate> event;

  friend bool operator==(const EngineProtocolError&, const EngineProtocolError&) = default;
};

}  // namespace klovi::app
