#include "klovi/voice/quick_notes/quick_note_kept_audio_log.h"

#include "klovi/app/env/app_environment.h"
#include "klovi/app/history/quick_note_kept_audio_log.h"
#include "klovi/platform/file_util.h"

namespace klovi::voice {
namespace {

std::expected<std::unique_ptr<platform::File>, platform::Error> openForAppend(
    platform::FileSystem& fs, const std::string& path) {
  // Non-blocking so that a FIFO planted at the log's name cannot hold the
  // capture; no-follow so that a link cannot send the line elsewhere.
  return fs.open(path, {.write = true,
                        .append = true,
                        .create = true,
                        .noFollow = true,
                        .nonBlocking = true,
                        .mode = 0600});
}

}  // namespace

QuickNoteKeptAudioLog::QuickNoteKeptAudioLog(const std::string& stateDir, platform::FileSystem& fs,
                                             app::KeptQuickNoteAudio::Registry* registry)
    : path_(platform::joinPath(stateDir, kFileName)), fs_(&fs), registry_(registry) {}

bool QuickNoteKeptAudioLog::record(const std::string& keptPath, const std::string& reason,
                                   std::chrono::system_clock::time_point at) const {
  // The registry hears of it before the write, so this run's history lists
  // the recording even when the log cannot be written.
  if (registry_ != nullptr) {
    registry_->note(keptPath,
                    app::internal::keptLogField(reason, app::internal::kKeptLogReasonBytes));
  }
  const std::string line = app::internal::keptAudioLogLine(at, keptPath, reason);

  auto file = openForAppend(*fs_, path_);
  if (!file && file.error().kind() == platform::ErrorKind::notFound) {
    const std::string folder = platform::parentPath(path_);
    (void)fs_->createDirectories(folder, 0700);  // a failure shows in the second open
    app::AppEnvironment::tightenDirectoryPermissions(folder, *fs_);
    file = openForAppend(*fs_, path_);
  }
  if (!file) return false;
  auto status = (*file)->stat();
  if (!status || !status->isRegular()) return false;

  if ((*file)->write(line)) return true;
  // Some prefix may have gone out: end it so the next record starts on a
  // line of its own. Only when the file grew, so a write that took nothing
  // leaves no empty line.
  auto after = (*file)->stat();
  if (after && after->size > status->size) (void)(*file)->write("\n");
  return false;
}

std::vector<std::string> QuickNoteKeptAudioLog::readLines() const {
  return app::KeptQuickNoteAudio::readLogLines(
      *fs_, path_, static_cast<long long>(app::KeptQuickNoteAudio::kMaxLogBytes));
}

}  // namespace klovi::voice
