/*
 * Answers two questions from small key=value files: what the pipeline is doing, and whether a
 * meeting is just starting. Both answers depend on the file naming a live process, so a file left
 * behind by a process that has gone is ignored. Fields are then parsed strictly, and an optional
 * one that does not parse is left out or replaced by a fallback.
 */
#include "klovi/app/recording/status_readers.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <string_view>

#include "klovi/library/pipeline_phase.h"
#include "klovi/library/state_file.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/process_probe.h"

namespace klovi::app {
namespace {

// A signed 32-bit decimal: an optional sign, then digits only.
std::optional<std::int32_t> parsePid(std::string_view text) {
  // std::from_chars accepts a minus but not a plus, so the plus is removed by hand. "+-5" is
  // refused below, because removing the plus would otherwise let it through as -5.
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
  std::int32_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The end check refuses trailing text such as "12x"; a number too large for 32 bits comes back
  // as an error.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// The pid of a key=value status file when it names a live process.
bool namesLiveProcess(const std::map<std::string, std::string>& values) {
  const auto pidText = values.find("pid");
  if (pidText == values.end()) return false;
  const auto pid = parsePid(pidText->second);
  // Zero and negative numbers parse, but they do not name a single process.
  return pid && *pid > 0 && platform::processAlive(*pid);
}

// Infinity and NaN spellings can parse here; within() turns them away through its finite check.
std::optional<double> parseSeconds(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

bool within(double delta, double ceiling) {
  // Two-sided, so a start time slightly ahead of `now` is accepted: with a ceiling of 30, a delta
  // of -10 passes and -31 does not.
  return std::isfinite(delta) && -ceiling <= delta && delta <= ceiling;
}

}  // namespace

std::optional<PipelineStatusSnapshot> readPipelineStatus(platform::FileSystem& fs,
                                                         const std::string& stateDir) {
  const auto values = library::StateFile::keyValues(fs, stateDir + "/pipeline-status");
  if (!namesLiveProcess(values)) return std::nullopt;
  const auto phase = values.find("phase");
  // The phase is the one field a snapshot cannot do without. Percent, stage and model wait are
  // filled in only when present.
  if (phase == values.end() || phase->second.empty()) return std::nullopt;
  PipelineStatusSnapshot snapshot;
  snapshot.phase = phase->second;
  if (const auto pct = values.find("pct"); pct != values.end()) {
    snapshot.percent = library::PipelinePhase::unsignedPercent(pct->second);
  }
  // The stage keeps its original text, but only if it parses as a known one.
  if (const auto stage = values.find("stage");
      stage != values.end() && library::parsePipelineStage(stage->second)) {
    snapshot.stage = stage->second;
  }
  if (const auto wait = values.find("model_wait"); wait != values.end()) {
    snapshot.modelWait = library::SpeechModelWait::parse(wait->second);
  }
  return snapshot;
}

bool readMeetingStarting(platform::FileSystem& fs, const std::string& stateDir, double now,
                         double ceiling) {
  const std::string path = stateDir + "/meeting-starting";
  const auto values = library::StateFile::keyValues(fs, path);
  if (!namesLiveProcess(values)) return false;
  if (const auto started = values.find("started_at"); started != values.end()) {
    if (const auto seconds = parseSeconds(started->second)) {
      // A readable started_at decides alone, even when it is too old. Only a missing or unreadable
      // one falls through to the file's modification time.
      return within(now - *seconds, ceiling);
    }
  }
  auto status = fs.stat(path);
  if (!status) return false;
  return within(now - platform::unixSecondsWithFraction(status->modified), ceiling);
}

}  // namespace klovi::app
