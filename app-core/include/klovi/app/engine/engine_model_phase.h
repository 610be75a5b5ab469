// app::EngineModelPhase and its scanner: the speech model's state as
// klovi-engine reports it on standard error ("klovi-model-phase: ..." lines,
// the model-load lock's waiting lines and the "klovi-model-wait:" line of a
// fetch that failed, with its facts), read incrementally from raw bytes with
// at most 4,096 bytes of pending line; and app::EngineTranscribeOutcome, the
// result of one transcription.
//
// Threading: plain values; a scanner belongs to the one thread that reads
// its child's standard error.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/env/internal/bounded_line_splitter.h"
#include "klovi/library/speech_model_wait.h"

namespace klovi::app {

// waitingForDownload: a fetch of the model failed and the engine waits to
// try again (the scanner keeps that wait's facts).
enum class EngineModelPhase { preparing, downloading, ready, waitingForLock, waitingForDownload };

// "preparing", "downloading", "ready", "waiting-for-lock",
// "waiting-for-download".
std::string_view rawValue(EngineModelPhase phase);
// The phase whose raw value is exactly `text`; none otherwise.
std::optional<EngineModelPhase> engineModelPhase(std::string_view text);

class EngineModelPhaseScanner {
 public:
  static constexpr std::size_t kMaxLineBytes = 4096;

  // Consumes the first min(count, size) bytes of `bytes`; returns the phases
  // of the lines they complete, in order. A line longer than 4,096 bytes
  // yields nothing, and scanning resumes after its line feed; a last line
  // without a line feed is never evaluated.
  std::vector<EngineModelPhase> feed(const char* bytes, std::size_t size, long count);
  std::vector<EngineModelPhase> feed(std::string_view bytes) {
    return feed(bytes.data(), bytes.size(), static_cast<long>(bytes.size()));
  }

  // The phase of one line (without its line feed): the lock's waiting lines
  // give waitingForLock, "klovi-model-phase:" with preparing, downloading or
  // ready gives that phase, "klovi-model-wait:" with a wait object
  // (library::SpeechModelWait::parse) gives waitingForDownload; anything
  // else gives none.
  static std::optional<EngineModelPhase> phase(std::string_view line);

  // The facts of the newest waitingForDownload line fed so far; none
  // before one.
  const std::optional<library::SpeechModelWait>& lastWait() const { return lastWait_; }

 private:
  internal::BoundedLineSplitter lines_{kMaxLineBytes};
  std::optional<library::SpeechModelWait> lastWait_;
};

struct EngineTranscribeOutcome {
  enum class Kind { ok, failed };
  Kind kind = Kind::ok;
  std::string reason;  // for failed

  static EngineTranscribeOutcome ok() { return {Kind::ok, {}}; }
  static EngineTranscribeOutcome failed(std::string reason) {
    return {Kind::failed, std::move(reason)};
  }
  friend bool operator==(const EngineTranscribeOutcome&, const EngineTranscribeOutcome&) = default;
};

}  // namespace klovi::app
