// LLMRunnerError: how an on-device generation (LLMRunner::generate) failed.
//
// `lockContended` is the one case the provider contract names: a lock
// time-out was given and the cross-process on-device model load lock stayed
// held elsewhere that long. `generationRefused` is the only failure of an
// AvailabilityProbeRunner. The other kinds carry the runner's own failures
// (lock, download, load, generation) with a message for people; code
// branches on the kind only.
//
// A plain value. Thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace klovi::summarize {

class LLMRunnerError {
 public:
  enum class Kind {
    lockContended,      // the load lock stayed held elsewhere for the lock time-out
    generationRefused,  // an availability probe never generates
    lock,               // the load lock could not be opened, or its wait gave up
    download,           // the model could not be fetched
    load,               // the model or its tokenizer could not be loaded
    generation,         // the model failed while generating
  };

  static LLMRunnerError lockContended() { return LLMRunnerError(Kind::lockContended, {}); }
  static LLMRunnerError generationRefused() { return LLMRunnerError(Kind::generationRefused, {}); }
  static LLMRunnerError lock(std::string message) {
    return LLMRunnerError(Kind::lock, std::move(message));
  }
  static LLMRunnerError download(std::string message) {
    return LLMRunnerError(Kind::download, std::move(message));
  }
  static LLMRunnerError load(std::string message) {
    return LLMRunnerError(Kind::load, std::move(message));
  }
  static LLMRunnerError generation(std::string message) {
    return LLMRunnerError(Kind::generation, std::move(message));
  }

  LLMRunnerError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind() const { return kind_; }
  // For people; may be empty; its form may change.
  const std::string& message() const { return message_; }

  friend bool operator==(const LLMRunnerError&, const LLMRunnerError&) = default;

 private:
  Kind kind_;
  std::string message_;
};

}  // namespace klovi::summarize
