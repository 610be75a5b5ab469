/*
 * Maps transcription routes, backends and errors to their texts, and reads routes and backends
 * back. The parsers compare against the output of the matching text function, so the spellings
 * stand in one place. Matching is exact: case and surrounding blanks count.
 */
#include "klovi/voice/engines/dictation_asr_values.h"

namespace klovi::voice {

std::string_view text(DictationTranscribeRoute route) {
  switch (route) {
    case DictationTranscribeRoute::warmEngine:
      return "warm engine";
    case DictationTranscribeRoute::preSpawnedEngine:
      return "pre-spawned engine";
    case DictationTranscribeRoute::coldEngine:
      return "cold engine";
    case DictationTranscribeRoute::inProcess:
      return "in-process";
  }
  // Reached only by a value outside the enum. The switch has no default, so that a compiler can
  // warn about a route left out.
  return {};
}

std::optional<DictationTranscribeRoute> transcribeRoute(std::string_view value) {
  // A route added to the enum must be added to this list too, or its own text will not parse back.
  for (DictationTranscribeRoute route :
       {DictationTranscribeRoute::warmEngine, DictationTranscribeRoute::preSpawnedEngine,
        DictationTranscribeRoute::coldEngine, DictationTranscribeRoute::inProcess}) {
    if (text(route) == value) return route;
  }
  return std::nullopt;
}

std::string DictationASRError::description() const {
  switch (kind) {
    case Kind::audioFileNotFound:
      return "Audio file not found: " + detail;
    case Kind::localeUnsupported:
      return "Dictation is not supported for locale " + detail;
    case Kind::assetsUnavailable:
      return "Speech assets unavailable: " + detail;
    case Kind::transcriptionFailed:
      return "Transcription failed: " + detail;
    // The one kind whose message leaves detail out.
    case Kind::cancelled:
      return "Transcription was cancelled";
  }
  return detail;
}

std::string_view rawValue(DictationASRBackend backend) {
  switch (backend) {
    case DictationASRBackend::sondrel:
      return "sondrel";
    case DictationASRBackend::apple:
      return "apple";
    case DictationASRBackend::parakeet:
      return "parakeet";
  }
  return {};
}

std::optional<DictationASRBackend> dictationASRBackend(std::string_view value) {
  for (DictationASRBackend backend : kAllBackends) {
    if (rawValue(backend) == value) return backend;
  }
  return std::nullopt;
}

// An empty label means the backend has no name to show. It is separate from rawValue, so rewording
// a label does not affect parsing.
std::string_view label(DictationASRBackend backend) {
  switch (backend) {
    case DictationASRBackend::sondrel:
      return "Most accurate (recommended)";
    case DictationASRBackend::apple:
      // No screen names the system recogniser: there is none here.
      break;
    case DictationASRBackend::parakeet:
      return "Parakeet (fast, on-device)";
  }
  return {};
}

}  // namespace klovi::voice
