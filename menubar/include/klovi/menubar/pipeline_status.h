// menubar::PipelineStatusRecord: the file "pipeline-status", which the
// processing pipeline's scripts rewrite while they work on a recording: the
// run's pid, its phase, and a percent and a stage where the phase has them.
// The record stands only while its pid lives and its phase is not empty.
//
// Threading: any thread.
#pragma once

#include <sys/types.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/menubar/process_facts.h"
#include "klovi/platform/file_system.h"

namespace klovi::menubar {

struct PipelineStatusRecord {
  // The only stages a record keeps, in this order.
  static constexpr std::array<std::string_view, 2> kStages = {"transcribing", "summarizing"};
  static constexpr std::size_t kMaxBytes = 65536;

  std::optional<pid_t> pid;
  std::optional<std::string> phase;
  std::optional<int> percent;  // 0 to 100
  std::optional<std::string> stage;
  friend bool operator==(const PipelineStatusRecord&, const PipelineStatusRecord&) = default;

  // The fields the text supplies (raw key=value lines, the last of a key
  // winning; an invalid later value clears a valid earlier one): "pid" a
  // decimal 32-bit integer, "phase" verbatim (even empty), "pct" by
  // unsignedPercent, "stage" only when it is one of kStages. Never fails.
  static PipelineStatusRecord parse(std::string_view text);

  // 1 to 3 ASCII digits whose value is at most 100 ("007" is 7); none for
  // anything else (signs, blanks, "0100").
  static std::optional<int> unsignedPercent(std::string_view text);

  // The record of "pipeline-status" in `stateDir`: a regular UTF-8 file of
  // at most kMaxBytes (never a link or a FIFO) whose pid is alive and whose
  // phase is not empty; none otherwise.
  static std::optional<PipelineStatusRecord> current(platform::FileSystem& fs,
                                                     const std::string& stateDir,
                                                     const ProcessFacts& processes);
};

}  // namespace klovi::menubar
