// Every benchmark says what the machine did while it ran: after its own
// figures, on standard error, the load averages from its start and its end,
// and its wall time beside the CPU time it and its waited-for children
// used, so that a figure taken on a busy machine reads as one. Compiled into
// each benchmark program rather than kept in the support library, whose
// objects nothing names would be left out of the link.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench_services.h"

namespace klovi::bench {
namespace {

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

class RunReport {
 public:
  RunReport() : pid_(::getpid()), start_(std::chrono::steady_clock::now()), load_(loadAverages()) {}
  RunReport(const RunReport&) = delete;
  RunReport& operator=(const RunReport&) = delete;

  ~RunReport() {
    // A forked child that ends through exit() is not the run ending.
    if (::getpid() != pid_ || runReportSkipped()) return;
    // After the figures the program printed, also when its output is a pipe.
    (void)std::fflush(stdout);
    rusage self{};
    rusage children{};
    (void)::getrusage(RUSAGE_SELF, &self);
    (void)::getrusage(RUSAGE_CHILDREN, &children);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double own = seconds(self.ru_utime) + seconds(self.ru_stime);
    const double theirs = seconds(children.ru_utime) + seconds(children.ru_stime);
    std::fprintf(stderr,
                 "run: %.2f s wall, %.2f s CPU (%.2f s in this process, %.2f s in its children); "
                 "load average before: %s, after: %s\n",
                 wall, own + theirs, own, theirs, load_.c_str(), loadAverages().c_str());
  }

 private:
  pid_t pid_;
  std::chrono::steady_clock::time_point start_;
  std::string load_;
};

const RunReport report;

}  // namespace
}  // namespace klovi::bench
