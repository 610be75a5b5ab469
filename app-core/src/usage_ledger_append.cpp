#include "klovi/app/usage_ledger_append.h"

namespace klovi::app {

void UsageLedgerAppend::append(platform::FileSystem& fs, std::string_view line,
                               const std::string& stateDir) {
  const std::string path = stateDir + "/usage.jsonl";
  auto file = fs.open(
      path, {.append = true, .create = true, .noFollow = true, .nonBlocking = true, .mode = 0600});
  if (!file) return;
  const auto status = (*file)->stat();
  if (!status || !status->isRegular()) return;
  if (status->mode != 0600) (void)fs.setMode(path, 0600);
  std::string buffer(line);
  buffer += '\n';
  // Nothing reports a lost ledger line: the ledger is a record, not a task.
  (void)(*file)->write(buffer);
}

}  // namespace klovi::app
