// library::SpeechModelWait: an engine waiting for its speech model after a
// fetch that failed, as the engine tells it in its "klovi-model-wait:"
// object (engine/model-hub/FORMAT.md): the model, the hub's file for it and
// its size, the folder it belongs in, the fault and whether the hub could
// be reached at all. The pipeline keeps the object in its status files
// while it waits; the application reads it from there and from the
// engines it runs itself, and says it in one sentence.
//
// Threading: plain value and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace klovi::library {

struct SpeechModelWait {
  std::string model;
  std::string file;  // the hub's file, saved in the folder as ggml-model.bin
  std::string size;  // "1.6 GB"
  std::int64_t bytes = 0;
  std::string folder;
  std::string fault;
  bool hubReachable = true;
  std::int64_t retryIn = 0;  // seconds before the next attempt

  // The object's text (without the "klovi-model-wait: " prefix): none
  // unless it is one JSON object whose "model" and "folder" are non-empty
  // strings; the other keys are taken when they have their type and
  // otherwise left at their defaults. Keys it does not know are ignored.
  static std::optional<SpeechModelWait> parse(std::string_view json);

  // What the wait is, for a person: "The model hub can't be reached, so the
  // speech model <model> (<size>) can't be downloaded yet." (or, for any
  // other fault, "The speech model <model> (<size>) didn't download:
  // <fault>.") and "Klovi keeps trying; putting <file> in <folder> as
  // ggml-model.bin ends the wait." (without a file: "putting the model in
  // <folder> ...").
  std::string sentence() const;

  friend bool operator==(const SpeechModelWait&, const SpeechModelWait&) = default;
};

}  // namespace klovi::library
