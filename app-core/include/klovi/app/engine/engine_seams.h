// app::EngineSeams: what every use of klovi-engine reaches the system
// through: the application's own environment (read afresh for each child),
// the clock of every deadline and poll, the files and fresh names of staged
// inputs, and the sink of the one-line diagnostics written to the
// application's standard error.
//
// A plain struct of references: the seams must outlive every engine call and
// session made with them. Each is safe for concurrent use.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/random.h"

namespace klovi::app {

// Receives one diagnostic line, its line feed included. Any thread.
using EngineDiagnostics = std::function<void(const std::string& line)>;

// Writes a line to the application's standard error in one write.
void writeToStandardError(const std::string& line);

struct EngineSeams {
  platform::Environment& system;
  platform::Clock& clock;
  platform::FileSystem& fs;
  platform::Random& random;
  EngineDiagnostics diagnostics = writeToStandardError;
};

using EngineEnv = std::map<std::string, std::string>;

}  // namespace klovi::app
