/*
 * Reads the pipeline-status file in the state directory and yields a record only while the process
 * it names is alive. parse() turns the key and value lines into optional fields, and current()
 * then drops a record that lacks a live pid or a phase. percent and stage may be empty in a record
 * that is returned.
 */
#include "klovi/menubar/pipeline_status.h"

#include <algorithm>

#include "klovi/menubar/key_value_lines.h"
#include "klovi/menubar/small_file.h"

namespace klovi::menubar {

PipelineStatusRecord PipelineStatusRecord::parse(std::string_view text) {
  PipelineStatusRecord record;
  for (const auto& [key, value] : KeyValueLines::raw(text)) {
    if (key == "pid") {
      record.pid = KeyValueLines::int32(value);
    } else if (key == "phase") {
      record.phase = value;
    } else if (key == "pct") {
      record.percent = unsignedPercent(value);
    } else if (key == "stage") {
      const bool listed = std::find(kStages.begin(), kStages.end(), value) != kStages.end();
      // A stage outside kStages is stored as none without refusing the record, and it replaces one
      // set by an earlier line.
      record.stage = listed ? std::optional(value) : std::nullopt;
    }
  }
  return record;
}

// Takes one to three ASCII digits up to 100, so value cannot overflow: "085" gives 85, while "101"
// and "-5" give none.
std::optional<int> PipelineStatusRecord::unsignedPercent(std::string_view text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > 100) return std::nullopt;
  return value;
}

std::optional<PipelineStatusRecord> PipelineStatusRecord::current(platform::FileSystem& fs,
                                                                  const std::string& stateDir,
                                                                  const ProcessFacts& processes) {
  const auto text =
      readSmallRegularFile(fs, stateDir + "/pipeline-status", kMaxBytes, Utf8Policy::require);
  if (!text) return std::nullopt;
  auto record = parse(*text);
  // The range check stands before alive() so that zero or a negative pid is not looked up.
  if (!record.pid || *record.pid < 1 || !processes.alive(*record.pid) || !record.phase ||
      record.phase->empty()) {
    return std::nullopt;
  }
  return record;
}

}  // namespace klovi::menubar
