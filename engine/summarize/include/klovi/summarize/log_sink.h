// LogSink: where a provider writes its diagnostic lines (one call per line,
// no line end included), and standardErrorLog, the default sink.
#pragma once

#include <functional>
#include <string_view>

namespace klovi::summarize {

using LogSink = std::function<void(std::string_view line)>;

// Writes `line` followed by one line feed, as UTF-8, to standard error in a
// single write. Thread-safe; failures of the write are ignored (a lost
// diagnostic must not fail a summary).
void standardErrorLog(std::string_view line);

}  // namespace klovi::summarize
