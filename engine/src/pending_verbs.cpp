// Verbs whose work lives in subsystems this build does not carry yet
// (the warm-up and the serve self-test, summarization and the
// providers, import, resplit and join, model staging). Each checks its
// whole grammar with the exact usage and error lines, then says plainly that
// it is not available rather than printing anything made up.
#include <fmt/format.h>

#include "klovi/engine/internal/verbs.h"
#include "klovi/platform/environment.h"

namespace klovi::engine::internal {

int runSummarize(const Operands& operands, EngineServices&, EngineIo& io) {
  constexpr std::string_view kUsage =
      "usage: klovi-engine summarize <transcript.md | -> [--kind meeting|import-text|import-audio] "
      "[--template-file <path>] [--structured-out <path>]";
  if (operands.empty()) return fail(io.err, kUsage, 2);
  std::optional<std::string> templateFile;
  std::optional<std::string> structuredOut;
  for (std::size_t i = 1; i < operands.size(); i += 2) {
    const std::string& option = operands[i];
    bool known = option == "--kind" || option == "--template-file" || option == "--structured-out";
    if (!known) return fail(io.err, fmt::format("summarize: unknown option {}\n{}", option, kUsage), 2);
    if (i + 1 >= operands.size()) return fail(io.err, kUsage, 2);
    const std::string& value = operands[i + 1];
    if (option == "--kind") {
      if (value != "meeting" && value != "import-text" && value != "import-audio") {
        return fail(io.err, "summarize: --kind must be one of meeting|import-text|import-audio", 2);
      }
    } else if (option == "--template-file") {
      templateFile = value;
    } else {
      if (value.empty()) return fail(io.err, "summarize: --structured-out requires a path", 2);
      structuredOut = value;
    }
  }
  if (templateFile && structuredOut) {
    return fail(io.err,
                "summarize: --structured-out cannot be combined with --template-file (a preview "
                "must never spend an extraction generation)",
                2);
  }
  return notAvailable(io.err, "summarize");
}

int runCleanup(const Operands&, EngineServices&, EngineIo& io) {
  return notAvailable(io.err, "cleanup");
}

int runImport(const Operands& operands, EngineServices&, EngineIo& io) {
  if (operands.empty()) {
    return fail(io.err,
                "usage: klovi-engine import <apply <manifest.json> | audio-apply <manifest.json> | "
                "detect <file>>",
                1);
  }
  const std::string& sub = operands[0];
  if (sub != "apply" && sub != "audio-apply" && sub != "detect") {
    return fail(io.err, "unknown import subcommand: " + sub, 1);
  }
  return notAvailable(io.err, "import");
}

int runResplit(const Operands&, EngineServices&, EngineIo& io) {
  return notAvailable(io.err, "resplit");
}

int runJoin(const Operands&, EngineServices&, EngineIo& io) {
  return notAvailable(io.err, "join");
}

}  // namespace klovi::engine::internal
