// ProgressEvent: the machine-readable lines that `klovi-engine --warmup
// --json-progress` writes on standard output, one JSON object per line with
// its keys sorted and a "stage" key in every object.
//
// Plain values; emitProgress() writes a whole line in one write, so lines of
// several threads never interleave (callers still keep them in order).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "klovi/platform/file_system.h"

namespace klovi::engine {

struct ProgressEvent {
  struct Download {
    std::string model;  // the model's display id
    std::int64_t pct = 0;
  };
  struct Heartbeat {
    std::int64_t elapsedS = 0;  // whole seconds since the warm-up began
  };
  struct Phase {
    std::string name;
  };
  struct Timings {
    std::optional<double> prewarmS;
    std::optional<double> encoderS;
    std::optional<double> decoderS;
  };
  struct Error {
    std::string errorClass;
    std::string displayMessage;
    bool retryable = false;
  };
  struct Ready {};

  std::variant<Download, Heartbeat, Phase, Timings, Error, Ready> event;

  // The event's JSON line without its line feed, e.g.
  // {"model":"whisper-large-v3-turbo","pct":42,"stage":"download"} or
  // {"elapsed_s":12,"stage":"working"}. Timings become integer milliseconds
  // (rounded half away from zero) under decoder_ms, encoder_ms, prewarm_ms,
  // each present only when its value is; an error's line feeds become
  // spaces.
  // Requires: every timing is finite and its milliseconds fit in 64 bits
  // (anything else is a programming error that ends the process).
  std::string jsonLine() const;
};

// Writes the event's line and a line feed to standard output in one write.
// Failures are not reported.
void emitProgress(const ProgressEvent& event);

// Writes the event's line and a line feed to the descriptor in one write.
void emitProgress(const ProgressEvent& event, int fd);

// How far a download into the folder has got, 0 to 99: the sizes of the
// regular files below the folder (recursively) as a share of expectedBytes.
// 0 when expectedBytes is 0 or less or the folder cannot be listed; 99 once
// the total reaches expectedBytes (or would overflow). Never fails; entries
// it cannot read count as absent; a subfolder that cannot be listed ends
// the count there. A symbolic link counts as what it names when that is a
// regular file, and is never entered. Reads through `fs`.
int downloadPercent(platform::FileSystem& fs, std::string_view folder, std::int64_t expectedBytes);

}  // namespace klovi::engine
