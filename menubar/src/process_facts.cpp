/*
 * Answers what is known of a process by its pid, by passing the question to the platform and
 * turning a start time in seconds into a system_clock time point.
 */
#include "klovi/menubar/process_facts.h"

#include "klovi/platform/process_probe.h"

namespace klovi::menubar {

bool ProcessFacts::alive(pid_t pid) const { return platform::processAlive(pid); }

std::optional<std::string> ProcessFacts::executable(pid_t pid) const {
  return platform::processExecutable(pid);
}

std::optional<std::chrono::system_clock::time_point> ProcessFacts::startedAt(pid_t pid) const {
  if (pid < 1) return std::nullopt;
  const auto seconds = processes_.startedAt(pid);
  // A start time under one second counts as unknown; a fraction is kept, so 12.5 becomes 12.5
  // seconds past the clock's epoch.
  if (!seconds || *seconds < 1) return std::nullopt;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::duration<double>(*seconds)));
}

}  // namespace klovi::menubar
