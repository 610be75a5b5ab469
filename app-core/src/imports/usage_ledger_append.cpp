#include "klovi/app/imports/usage_ledger_append.h"

#include "env/owner_append_file.h"

namespace klovi::app {

void UsageLedgerAppend::append(platform::FileSystem& fs, std::string_view line,
                               const std::string& stateDir) {
  auto file = internal::openOwnerAppendFile(fs, stateDir + "/usage.jsonl");
  if (!file) return;
  std::string buffer(line);
  buffer += '\n';
  // Nothing reports a lost ledger line: the ledger is a record, not a task.
  (void)file->write(buffer);
}

}  // namespace klovi::app
