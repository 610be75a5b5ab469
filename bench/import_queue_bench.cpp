// The import queue's cost per job beside spawning the same script directly:
// 100 jobs of a script that exits at once, through the queue (manifest, the
// script's two pipes, status files, run record) and as 100 bare spawns in
// the same run. Prints both times and their ratio.
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_services.h"
#include "klovi/app/env/app_environment.h"
#include "klovi/app/imports/import_process_runner.h"
#include "klovi/app/imports/import_queue.h"
#include "klovi/platform/child_process_handle.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/random.h"
#include "klovi/platform/services.h"

namespace {

constexpr int kJobs = 100;

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// One measurement with the script run by `shell`: the seconds of the bare
// spawns, then of the queue.
std::pair<double, double> measure(const std::filesystem::path& root, const std::string& shell) {
  using namespace klovi;
  namespace fs = std::filesystem;
  fs::remove_all(root);
  fs::create_directories(root / "share/bin");
  fs::create_directories(root / "state");
  fs::create_directories(root / "files");
  const auto script = root / "share/bin/klovi-import";
  std::ofstream(script) << "#!" << shell << "\necho '{\"queued\":true}'\n";
  fs::permissions(script, fs::perms::owner_all);

  platform::Services& sys = bench::services();
  app::AppEnvironment env((root / "share").string(), (root / "state").string(),
                          (root / "home").string());

  const auto directStart = std::chrono::steady_clock::now();
  for (int i = 0; i < kJobs; ++i) {
    auto child =
        platform::ChildProcessHandle::spawn(script.string(), {"apply", "/dev/null"}, std::nullopt,
                                            platform::ChildProcessHandle::Stdio::nullDevice(),
                                            platform::ChildProcessHandle::Stdio::nullDevice(),
                                            platform::ChildProcessHandle::Stdio::nullDevice());
    if (!child) std::abort();
    (*child)->exitLatch().wait();
    (*child)->release(false);
  }
  const double direct = seconds(std::chrono::steady_clock::now() - directStart);

  app::ImportProcessRunner runner(env, sys, bench::refusals());
  app::ImportQueue queue(sys.fs, sys.random, sys.clock, (root / "state").string(), runner,
                         {.ownPid = ::getpid()});
  std::vector<QUrl> urls;
  for (int i = 0; i < kJobs; ++i) {
    const auto file = root / "files" / (std::to_string(i) + ".txt");
    std::ofstream(file) << "x\n";
    urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file.string())));
  }
  const auto queueStart = std::chrono::steady_clock::now();
  std::size_t next = 0;
  std::size_t queued = 0;
  while (next < urls.size() || !queue.jobs().empty()) {
    while (next < urls.size() && queue.jobs().size() < app::ImportQueue::kCapacity) {
      queued += queue.enqueue({urls[next++]}).queued.size();
    }
    // Blocks until the runner posts an answer: the loop never spins.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  const double throughQueue = seconds(std::chrono::steady_clock::now() - queueStart);
  // Every job queued and run to the script's answer (the import log keeps
  // one line each; the runs folder keeps only the newest records).
  std::size_t recorded = 0;
  std::ifstream log(root / "state/transcribe.log");
  for (std::string line; std::getline(log, line);) {
    if (line.ends_with("finished: queued (exit 0)")) ++recorded;
  }
  if (queued != kJobs || recorded != kJobs) {
    std::fprintf(stderr, "import_queue_bench: %zu jobs queued, %zu recorded as run, of %d\n",
                 queued, recorded, kJobs);
    std::exit(1);
  }
  return {direct, throughQueue};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  namespace fs = std::filesystem;
  const fs::path root = fs::path(klovi::bench::scratchParent()) /
                        ("klovi-import-bench-" + std::to_string(::getpid()));
  // The bundle's import scripts are bash; a /bin/sh script is the leanest
  // child there is, so its ratio is the harder one.
  for (const std::string shell : {"/bin/sh", "/bin/bash"}) {
    const auto [direct, queued] = measure(root, shell);
    std::printf(
        "import_queue_bench: %d jobs of a %s script: direct %.3f s, queue %.3f s, ratio %.2f "
        "(goal < 2)\n",
        kJobs, shell.c_str(), direct, queued, queued / direct);
  }
  fs::remove_all(root);
  return 0;
}
