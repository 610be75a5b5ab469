#include "klovi/voice/quick_notes/quick_note_capture_deps.h"

#include <filesystem>

namespace klovi::voice {

QuickNoteCaptureDeps QuickNoteCaptureDeps::live(platform::ProcessTable& table) {
  QuickNoteCaptureDeps deps;
  deps.processAlive = [&table](pid_t pid) { return table.startedAt(pid).has_value(); };
  deps.looksLikeRecorder = [&table](pid_t pid) {
    if (pid <= 0) return false;
    for (const platform::ProcessInfo& info : table.ownProcesses()) {
      if (info.pid != pid) continue;
      return std::filesystem::path(info.executable).filename() == kRecorderProgram;
    }
    return false;
  };
  deps.sendSignal = [&table](pid_t pid, int sig) {
    // By start time, so a pid recycled between the check and the signal is
    // never reached.
    const auto startedAt = table.startedAt(pid);
    if (!startedAt) return;
    (void)table.signal(pid, *startedAt, sig);  // a process gone meanwhile is no failure
  };
  deps.processStartedAt = [&table](pid_t pid) -> std::optional<double> {
    auto startedAt = table.startedAt(pid);
    if (startedAt && *startedAt > 0) return startedAt;
    return std::nullopt;
  };
  return deps;
}

}  // namespace klovi::voice
