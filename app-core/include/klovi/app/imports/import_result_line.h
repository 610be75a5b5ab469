// app::ImportResultLine: how an import script's exit and standard output
// turn into the job's outcome. The contract: exit 0 and, as the last JSON
// object line, {"queued": true} for a note whose delivery was queued or
// {"written": "/absolute/path"} for a written note; any other exit fails.
//
// Threading: pure function; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "klovi/app/imports/import_job.h"

namespace klovi::app {

class ImportResultLine {
 public:
  ImportResultLine() = delete;

  // Failed without an exit status or with one other than 0. Otherwise the
  // last line that is a JSON object decides: "queued" true gives queued, a
  // "written" text starting with "/" landed there, any other object landed
  // without a target; no object at all gives landed without a target.
  static ImportJobOutcome outcome(std::optional<int> exitStatus, std::string_view stdout);
};

}  // namespace klovi::app
