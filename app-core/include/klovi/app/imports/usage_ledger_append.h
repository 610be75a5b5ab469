// app::UsageLedgerAppend: the application's appender of one finished line to
// <state>/usage.jsonl, the usage ledger the engine also writes.
//
// Threading: any thread; each line is one write of one buffer.
#pragma once

#include <string>
#include <string_view>

#include "klovi/platform/file_system.h"

namespace klovi::app {

class UsageLedgerAppend {
 public:
  UsageLedgerAppend() = delete;

  // Appends `line` and one line feed to <stateDir>/usage.jsonl (created with
  // mode 0600, never through a symbolic link). A ledger that cannot be
  // opened or is not a regular file gets nothing; a failed write is dropped.
  static void append(platform::FileSystem& fs, std::string_view line, const std::string& stateDir);
};

}  // namespace klovi::app
