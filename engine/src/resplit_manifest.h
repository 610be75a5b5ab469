// The manifest of `resplit apply`: read, checked bucket by bucket, and
// turned into the run's plan. Shared by the resplit verb's files only.
// Byte form: engine/engine-core/FORMAT.md, "Resplit".
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "engine_entry.h"
#include "klovi/engine/resplit_pipeline.h"

namespace klovi::engine::internal {

// One bucket, in manifest order.
struct BucketPlan {
  double start = 0;           // seconds from the recording's start
  std::optional<double> end;  // none: to the end of the recording
  std::string title;          // trimmed; empty: derived from the summary
  ResplitPipeline::Destination destination;
};

struct ApplyManifest {
  std::string path;         // resolved
  std::string bytes;        // as read, naming the run record
  std::string sourceAudio;  // resolved, as every path below
  std::optional<std::string> sourceNote;
  std::optional<std::string> transcriptJson;
  std::optional<std::string> sourceMarker;
  std::optional<double> sourceStartedAt;
  std::string archiveDir;
  std::vector<BucketPlan> buckets;
};

// The manifest named by `operand`, read and checked; nothing is written.
// Refused: the exit status after its log line (1 for the manifest or a
// bucket, 2 for a recording that is missing).
[[nodiscard]] std::expected<ApplyManifest, int> readManifest(const std::string& operand,
                                                             EngineServices& services,
                                                             const ResplitPipeline::Log& log);

}  // namespace klovi::engine::internal
