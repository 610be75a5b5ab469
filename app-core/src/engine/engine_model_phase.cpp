#include "klovi/app/engine/engine_model_phase.h"

#include <array>

#include "engine/engine_text.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

constexpr std::array<std::string_view, 2> kLockWaitPrefixes = {
    "waiting: another klovi-engine", "still waiting for the model-load lock"};
constexpr std::string_view kPhasePrefix = "klovi-model-phase:";
constexpr std::string_view kWaitPrefix = "klovi-model-wait:";

// The line's text after its prefix, trimmed; none when it is no wait line.
std::optional<library::SpeechModelWait> waitOf(std::string_view line) {
  if (!line.starts_with(kWaitPrefix)) return std::nullopt;
  return library::SpeechModelWait::parse(internal::trimBlanks(line.substr(kWaitPrefix.size())));
}

// Without the blanks a writer may leave around a line.
std::string_view trimmedLine(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

}  // namespace

std::string_view rawValue(EngineModelPhase phase) {
  switch (phase) {
    case EngineModelPhase::preparing:
      return "preparing";
    case EngineModelPhase::downloading:
      return "downloading";
    case EngineModelPhase::ready:
      return "ready";
    case EngineModelPhase::waitingForLock:
      return "waiting-for-lock";
    case EngineModelPhase::waitingForDownload:
      return "waiting-for-download";
  }
  return "";
}

std::optional<EngineModelPhase> engineModelPhase(std::string_view text) {
  for (EngineModelPhase phase :
       {EngineModelPhase::preparing, EngineModelPhase::downloading, EngineModelPhase::ready,
        EngineModelPhase::waitingForLock, EngineModelPhase::waitingForDownload}) {
    if (rawValue(phase) == text) return phase;
  }
  return std::nullopt;
}

std::vector<EngineModelPhase> EngineModelPhaseScanner::feed(const char* bytes, std::size_t size,
                                                            long count) {
  std::vector<EngineModelPhase> phases;
  if (count <= 0) return phases;
  lines_.feed(bytes, std::min(size, static_cast<std::size_t>(count)), [&](std::string_view line) {
    auto found = phase(line);
    if (!found) return;
    if (*found == EngineModelPhase::waitingForDownload) lastWait_ = waitOf(trimmedLine(line));
    phases.push_back(*found);
  });
  return phases;
}

std::optional<EngineModelPhase> EngineModelPhaseScanner::phase(std::string_view line) {
  line = trimmedLine(line);
  if (line.empty() || line.size() > kMaxLineBytes || !platform::unicode::isValidUtf8(line)) {
    return std::nullopt;
  }
  if (waitOf(line)) return EngineModelPhase::waitingForDownload;
  for (std::string_view prefix : kLockWaitPrefixes) {
    if (line.starts_with(prefix)) return EngineModelPhase::waitingForLock;
  }
  if (!line.starts_with(kPhasePrefix)) return std::nullopt;
  auto found = engineModelPhase(internal::trimBlanks(line.substr(kPhasePrefix.size())));
  if (found == EngineModelPhase::waitingForLock || found == EngineModelPhase::waitingForDownload) {
    return std::nullopt;
  }
  return found;
}

}  // namespace klovi::app
