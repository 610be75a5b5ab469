/*
 * Builds the process-wide objects the benchmarks share and measures the CPU use of other
 * processes. The shared objects are function statics, so the first call makes them and later calls
 * return the same ones; the knob and scratch-folder lookups read the environment through them. CPU
 * shares come from two readings of each process's running total, one on either side of a sleep,
 * divided by the wall time between.
 */
#include "bench_services.h"

#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/http_client.h"
#include "klovi/platform/random.h"

namespace klovi::bench {

platform::Services& services() {
  // Declared before the services built from it, so it is constructed first and destroyed after
  // them.
  static std::unique_ptr<platform::HttpClient> http =
      platform::makeHttpClient(platform::Clock::real());
  static platform::Services real{platform::FileSystem::posix(), platform::Environment::process(),
                                 platform::Clock::real(), *http, platform::Random::secure()};
  return real;
}

library::RefusalLog& refusals() {
  static library::RefusalLog log = library::RefusalLog::writingTo(stderr);
  return log;
}

double positiveSetting(std::string_view name, double fallback) {
  const std::optional<std::string> text = services().env.get(name);
  if (!text) return fallback;
  double value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The whole text must be a number above zero: "21" gives 21, while "21x", "0", "-3" and an empty
  // value give the fallback.
  return error == std::errc() && end == text->data() + text->size() && value > 0 ? value : fallback;
}

std::string scratchParent() {
  const std::optional<std::string> tmp = services().env.get("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise scratch paths would start at the file system's
  // root.
  return tmp && !tmp->empty() ? *tmp : "/tmp";
}

std::string loadAverages() {
  double loads[3] = {0, 0, 0};
  // The call may fill in fewer samples than asked for, so a partial answer is also reported as
  // unknown.
  if (::getloadavg(loads, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", loads[0], loads[1], loads[2]);
  return text;
}

namespace {
bool reportSkipped = false;
}  // namespace

void skipRunReport() { reportSkipped = true; }
bool runReportSkipped() { return reportSkipped; }

double childrenCpuSeconds() {
  rusage usage{};
  (void)::getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double processCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name, in parentheses, may hold spaces: fields count from
  // after its last parenthesis.
  const std::size_t close = text.rfind(')');
  // A file that could not be opened leaves the text empty, which ends here too.
  if (close == std::string::npos) return 0;
  // Skips the parenthesis and the space after it, so the first word read is field 3, where the
  // loop's count starts.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::strtod(field.c_str(), nullptr);
  }
  // The kernel counts in clock ticks: at 100 ticks a second, 250 ticks are 2.5 seconds.
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::vector<double> cpuShares(const std::vector<MeasuredProcess>& processes, double seconds,
                              int nameWidth) {
  std::vector<double> before;
  for (const MeasuredProcess& process : processes) before.push_back(processCpuSeconds(process.pid));
  const auto from = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  // The sleep may overrun, so the share is taken over the time that really passed.
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  std::vector<double> percent;
  for (std::size_t i = 0; i < processes.size(); ++i) {
    const double used = processCpuSeconds(processes[i].pid) - before[i];
    // 0.5 CPU seconds over 10 wall seconds is 5%; a process busy on several cores can exceed 100%.
    percent.push_back(100 * used / wall);
    std::printf("%-*s %8.2f s CPU in %.0f s: %.3f%% of one core\n", nameWidth,
                processes[i].name.c_str(), used, wall, percent.back());
  }
  return percent;
}

}  // namespace klovi::bench
