// The verbs of klovi-engine, each given the arguments after the verb and
// answering the exit status. Shared by the entry and its tests only.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "engine_entry.h"

namespace klovi::engine::internal {

using Operands = std::vector<std::string>;

// Writes `message` and a newline to `err` in one write; returns `status`.
int fail(std::ostream& err, std::string_view message, int status);

// "<prefix>: not available in this build", status 1: the verb's grammar
// was accepted but the subsystem that carries it out is not part of this
// build.
int notAvailable(std::ostream& err, std::string_view prefix);

// Reads `in` to its end.
std::string readAll(std::istream& in);

// Reads `in` to its end or until more than `limit` bytes have come, so that
// a caller who pipes a huge text is refused without the engine holding all
// of it: a result longer than `limit` means the input was too large.
std::string readAtMost(std::istream& in, std::size_t limit);

// An optional "+" or "-" and ASCII digits that fit a signed 64-bit integer.
bool parseInteger(std::string_view text, std::int64_t& value);

int runFormat(const Operands& operands, EngineServices& services, EngineIo& io);
int runUsageLine(const Operands& operands, EngineServices& services, EngineIo& io);
int runArtifactStats(const Operands& operands, EngineServices& services, EngineIo& io);
int runArtifactSection(const Operands& operands, EngineServices& services, EngineIo& io);
int runNoteInsert(const Operands& operands, EngineServices& services, EngineIo& io);
int runNotePatchSummary(const Operands& operands, EngineServices& services, EngineIo& io);
int runSidecarFields(const Operands& operands, EngineServices& services, EngineIo& io);
int runSidecarFailureBlock(const Operands& operands, EngineServices& services, EngineIo& io);

int runTranscribe(const Operands& operands, EngineServices& services, EngineIo& io);
int runWarmup(const Operands& operands, EngineServices& services, EngineIo& io);
int runSelftestServe(const Operands& operands, EngineServices& services, EngineIo& io);
int runSummarize(const Operands& operands, EngineServices& services, EngineIo& io);
int runCleanup(const Operands& operands, EngineServices& services, EngineIo& io);
int runCheckProvider(const Operands& operands, EngineServices& services, EngineIo& io);
int runListModels(const Operands& operands, EngineServices& services, EngineIo& io);
int runImport(const Operands& operands, EngineServices& services, EngineIo& io);
int runResplit(const Operands& operands, EngineServices& services, EngineIo& io);
int runJoin(const Operands& operands, EngineServices& services, EngineIo& io);
int runSweepModelStaging(const Operands& operands, EngineServices& services, EngineIo& io);

}  // namespace klovi::engine::internal
