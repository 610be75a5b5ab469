// format, artifact-stats, artifact-section, sidecar-fields and
// sidecar-failure-block: verbs that read one file and print one text.
#include <fmt/format.h>

#include "klovi/engine/artifact_section.h"
#include "klovi/engine/summary_failure_guidance.h"
#include "klovi/engine/transcript_markdown.h"
#include "klovi/platform/environment.h"
#include "verbs.h"

namespace klovi::engine::internal {
namespace {

// Turns the "-" or empty word into no recording: `artifact-stats t.json -` hands nullopt to
// artifactStatsLine, while "a.m4a" passes through unchanged.
std::optional<std::string> audioOperand(const std::string& operand) {
  if (operand.empty() || operand == "-") return std::nullopt;
  return operand;
}

}  // namespace

int runFormat(const Operands& operands, EngineServices& services, EngineIo& io) {
  // Only too few operands are refused here, with status 2; extra words are ignored. A transcript
  // that cannot be formatted gives status 1.
  if (operands.size() < 2) {
    return fail(io.err, "usage: klovi-engine format <transcript.json> <audio.m4a>", 2);
  }
  auto markdown = formatTranscriptFile(services.fs, operands[0], operands[1]);
  if (!markdown) return fail(io.err, "format: " + markdown.error().description(), 1);
  io.out << *markdown << std::flush;
  return 0;
}

int runArtifactStats(const Operands& operands, EngineServices& services, EngineIo& io) {
  if (operands.size() < 2) {
    return fail(io.err, "usage: klovi-engine artifact-stats <transcript.json> <audio.m4a|->", 2);
  }
  auto line =
      artifactStatsLine(services.fs, services.clock, operands[0], audioOperand(operands[1]));
  if (!line) return fail(io.err, "artifact-stats: " + line.error().description(), 1);
  // Two layers are unwrapped: the outer one held an error and was handled above, the inner one may
  // hold no line. In that case nothing is printed, not even a line feed, and the status is still
  // 0.
  if (*line) io.out << **line << '\n' << std::flush;
  return 0;
}

int runArtifactSection(const Operands& operands, EngineServices& services, EngineIo& io) {
  constexpr std::string_view kUsage =
      "usage: klovi-engine artifact-section <artifact-id> <transcript|kind|source-line>";
  // The count must match exactly, so a third word is refused, unlike in the other verbs here. An
  // unknown field name gets the same usage line and status 2, which leaves 3 to mean a missing
  // section.
  if (operands.size() != 2) return fail(io.err, kUsage, 2);
  auto field = artifactSectionField(operands[1]);
  if (!field) return fail(io.err, kUsage, 2);
  auto result =
      artifactSection(services.fs, operands[0], *field, services.env.variables(), services.env);
  if (auto* missing = std::get_if<ArtifactSectionMissing>(&result)) {
    return fail(io.err, "artifact-section: " + missing->message, 3);
  }
  io.out << std::get<ArtifactSectionValue>(result).text << std::flush;
  return 0;
}

int runSidecarFields(const Operands& operands, EngineServices& services, EngineIo& io) {
  if (operands.empty()) return fail(io.err, "usage: sidecar-fields <sidecar.json>", 2);
  // There is no error branch: once an operand is given, the returned text is printed whatever it
  // says, and the status is 0.
  io.out << SummaryFailureGuidance::sidecarFields(services.fs, operands[0]) << '\n' << std::flush;
  return 0;
}

int runSidecarFailureBlock(const Operands& operands, EngineServices& services, EngineIo& io) {
  if (operands.empty()) return fail(io.err, "usage: sidecar-failure-block <sidecar.json>", 2);
  io.out << SummaryFailureGuidance::sidecarFailureBlock(services.fs, operands[0]) << '\n'
         << std::flush;
  return 0;
}

}  // namespace klovi::engine::internal
