// The small values that travel with a dictation speech engine: the model
// phases it reports while it loads (ASRModelPhase), how the last
// transcription was served (DictationTranscribeRoute, DictationTranscribeReport),
// its failures with their sentences for the user (DictationASRError) and
// the names of the engine choices (DictationASRBackend).
//
// Threading: plain values.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace klovi::voice {

// The engine's speech model: being prepared or loaded, its files being
// fetched, loaded and usable, waiting for another process's model-load
// lock, or waiting to fetch it again after a fetch failed (the engine's
// modelWait() says what it waits for). No text form.
enum class ASRModelPhase { preparing, downloading, ready, waitingForLock, waitingForDownload };

enum class DictationTranscribeRoute { warmEngine, preSpawnedEngine, coldEngine, inProcess };

// "warm engine", "pre-spawned engine", "cold engine", "in-process".
std::string_view text(DictationTranscribeRoute route);
// The route whose text is exactly `text` (case-sensitive, untrimmed); none
// otherwise.
std::optional<DictationTranscribeRoute> transcribeRoute(std::string_view text);

struct DictationTranscribeReport {
  std::optional<DictationTranscribeRoute> route;
  // The engine-process engine's remark on its warm engine.
  std::optional<std::string> warmEngineNote;
  friend bool operator==(const DictationTranscribeReport&,
                         const DictationTranscribeReport&) = default;
};

struct DictationASRError {
  // cancelled: the caller's stop was requested before the engine job (it
  // stands for the cancellation a caller sees, and carries no detail).
  enum class Kind {
    audioFileNotFound,
    localeUnsupported,
    assetsUnavailable,
    transcriptionFailed,
    cancelled
  };
  Kind kind;
  std::string detail;

  static DictationASRError audioFileNotFound(std::string path) {
    return {Kind::audioFileNotFound, std::move(path)};
  }
  static DictationASRError localeUnsupported(std::string locale) {
    return {Kind::localeUnsupported, std::move(locale)};
  }
  static DictationASRError assetsUnavailable(std::string detail) {
    return {Kind::assetsUnavailable, std::move(detail)};
  }
  static DictationASRError transcriptionFailed(std::string detail) {
    return {Kind::transcriptionFailed, std::move(detail)};
  }
  static DictationASRError cancelled() { return {Kind::cancelled, {}}; }

  // "Audio file not found: " + path, "Dictation is not supported for
  // locale " + locale, "Speech assets unavailable: " + detail,
  // "Transcription failed: " + detail; "Transcription was cancelled".
  std::string description() const;

  friend bool operator==(const DictationASRError&, const DictationASRError&) = default;
};

// The engine choice as the settings file stores it: the engine process,
// the system recogniser, the in-process model. This system has no system
// recogniser, so a stored "apple" is read but never offered or named.
enum class DictationASRBackend { sondrel, apple, parakeet };

inline constexpr std::array<DictationASRBackend, 3> kAllBackends = {
    DictationASRBackend::sondrel, DictationASRBackend::apple, DictationASRBackend::parakeet};

// "sondrel", "apple", "parakeet".
std::string_view rawValue(DictationASRBackend backend);
// The backend whose value is exactly `value`; none otherwise.
std::optional<DictationASRBackend> dictationASRBackend(std::string_view value);
// "Most accurate (recommended)", "Parakeet (fast, on-device)"; empty for
// apple, which no screen shows.
std::string_view label(DictationASRBackend backend);

}  // namespace klovi::voice
