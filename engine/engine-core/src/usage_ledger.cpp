#include "klovi/engine/usage_ledger.h"

#include <fmt/format.h>

#include <ostream>

#include "klovi/engine/internal/engine_text.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/ledger_writer.h"

namespace klovi::engine {

std::string usageStateDirectory(platform::Environment& env) {
  if (auto dir = env.get("KLOVI_STATE_DIR")) {
    std::string_view trimmed = text::trimmed(*dir);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  std::string home;
  if (auto h = env.get("HOME")) home = std::string(text::trimmed(*h));
  if (home.empty()) home = env.homeDirectory().value_or(std::string());
  // Without any home folder the path stays relative, as every other
  // program of the system resolves it.
  return platform::joinPath(home, ".local/state/klovi");
}

void restrictToOwner(platform::FileSystem& fs, const std::string& directory) {
  auto resolved = fs.realPath(directory);
  if (!resolved) return;
  auto dir = fs.open(*resolved, {.read = true, .noFollow = true});
  if (!dir) return;
  auto status = (*dir)->stat();
  if (!status || !status->isDirectory() || (status->mode & 0077) == 0) return;
  // Quiet by contract: a folder whose mode cannot be changed stays as it is.
  (void)fs.setMode(*resolved, status->mode & 07700);
}

void appendUsageLine(platform::FileSystem& fs, platform::Environment& env, std::string_view line,
                     std::ostream& err) {
  std::string folder = usageStateDirectory(env);
  // A failure to create the folder shows up as the open failure below.
  (void)fs.createDirectories(folder);
  restrictToOwner(fs, folder);

  std::string path = platform::joinPath(folder, "usage.jsonl");
  auto writer = platform::LedgerWriter::open(fs, path);
  if (!writer) {
    if (writer.error().kind() == platform::ErrorKind::notRegular) {
      err << fmt::format("usage-ledger: {} is not a regular file \xE2\x80\x94 skipping append\n",
                         path);
    } else {
      err << fmt::format("usage-ledger: cannot open {} ({}) \xE2\x80\x94 skipping append\n", path,
                         writer.error().errnoOrReason());
    }
    return;
  }
  if (!writer->append(line)) {
    err << fmt::format("usage-ledger: short/failed write to {}\n", path);
  }
}

}  // namespace klovi::engine
