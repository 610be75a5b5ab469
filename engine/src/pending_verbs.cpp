// Verbs whose work lives in subsystems this build does not carry yet
// (the warm-up and the serve self-test, summarization and the
// providers, import, resplit and join, model staging). Each checks its
// whole grammar with the exact usage and error lines, then says plainly that
// it is not available rather than printing anything made up.
#include <fmt/format.h>

#include "klovi/engine/internal/verbs.h"
#include "klovi/platform/environment.h"

namespace klovi::engine::internal {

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
