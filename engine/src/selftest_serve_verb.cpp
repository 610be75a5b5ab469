// `klovi-engine --selftest-serve`: the job server's built-in self-test, one
// line per check and a tally on standard output; status 1 when any check
// failed.
#include <fmt/format.h>

#include "klovi/transcription/selftest_serve.h"
#include "verbs.h"

namespace klovi::engine::internal {

int runSelftestServe(const Operands&, EngineServices& services, EngineIo& io) {
  const SelftestCounts counts = runServeSelftest(services, io.out);
  io.out << fmt::format("{}/{} passed\n", counts.passed, counts.passed + counts.failed)
         << std::flush;
  return counts.failed > 0 ? 1 : 0;
}

}  // namespace klovi::engine::internal
