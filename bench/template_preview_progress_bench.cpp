// The template preview's progress hand-over under a flood: 100,000 progress
// lines read from a pipe and offered from a preview run's own thread
// (standing in for the engine client's reading thread, which calls the
// progress callback once per line) while the main thread's event loop
// takes the hand-overs and shows the newest line. Prints, per round and as the median of the
// rounds, the main thread's CPU time over the offering thread's, measured in the same run; the
// target is under 5%. KLOVI_BENCH_ROUNDS (default 5), KLOVI_BENCH_LINES (default 100000).
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "bench_services.h"
#include "klovi/app/templates/template_preview_model.h"
#include "klovi/templates/builtin_templates.h"

namespace klovi::app {
namespace {

double threadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Round {
  double mainSeconds = 0;
  double readerSeconds = 0;
};

// The offering thread reads the lines from a pipe a writer thread fills
// one write a line, as an engine writes its progress, and splits them: the
// work the engine client's reading thread does for each line.
Round once(long lines) {
  double readerSeconds = 0;
  auto& sys = bench::services();
  EngineSeams seams{sys.env, sys.clock, sys.fs, sys.random};
  TemplatePreviewModel model(
      "", bench::scratchParent(), TemplatePreviewModel::defaultLimits(), seams,
      [&](const templates::NoteTemplate&, const std::string&, const EngineEnv&,
          const PreviewLimits&, std::function<void(const std::string&)> onProgress,
          std::stop_token) -> std::expected<std::string, PreviewError> {
        int fds[2];
        if (::pipe(fds) != 0)
          return std::unexpected(PreviewError{PreviewError::Kind::setupFailed, "no pipe"});
        std::thread writer([&, out = fds[1]] {
          for (long i = 0; i < lines; ++i) {
            const std::string line =
                "summarize: provider=p" + std::to_string(i) + " (requested=auto)\n";
            if (::write(out, line.data(), line.size()) < 0) break;
          }
          ::close(out);
        });
        const double start = threadCpuSeconds();
        std::string pending;
        char buffer[65536];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
          pending.append(buffer, static_cast<std::size_t>(n));
          std::size_t from = 0;
          for (std::size_t end; (end = pending.find('\n', from)) != std::string::npos;
               from = end + 1) {
            onProgress(pending.substr(from, end - from));
          }
          pending.erase(0, from);
        }
        readerSeconds = threadCpuSeconds() - start;
        writer.join();
        ::close(fds[0]);
        return "## Summary";
      });
  QEventLoop loop;
  QObject::connect(&model, &TemplatePreviewModel::stateChanged, &loop, [&] {
    if (model.state().kind != TemplatePreviewModel::State::Kind::running) loop.quit();
  });
  const double start = threadCpuSeconds();
  model.run(TemplateDraft::duplicating(templates::BuiltinTemplates::meetingMinutes()), {});
  loop.exec();
  return {threadCpuSeconds() - start, readerSeconds};
}

}  // namespace
}  // namespace klovi::app

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int rounds = static_cast<int>(klovi::bench::positiveSetting("KLOVI_BENCH_ROUNDS", 5));
  const long lines = static_cast<long>(klovi::bench::positiveSetting("KLOVI_BENCH_LINES", 100000));
  std::vector<double> ratios;
  for (int i = 0; i < rounds; ++i) {
    const auto round = klovi::app::once(lines);
    const double ratio = round.mainSeconds / round.readerSeconds;
    ratios.push_back(ratio);
    std::printf(
        "round %d: %ld lines, main thread %.2f ms, offering thread %.2f ms of CPU: %.2f%%\n", i + 1,
        lines, round.mainSeconds * 1e3, round.readerSeconds * 1e3, ratio * 100);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("median main/offering CPU: %.2f%% (target under 5%%)\n",
              ratios[ratios.size() / 2] * 100);
  return 0;
}
