// Test support for the import runner and queue: a temporary resource root
// whose bin/klovi-import and bin/klovi-import-audio are small shell scripts
// the test writes, bin/klovi-engine linked to the real engine, and
// temporary state, home and TMPDIR folders.
#pragma once

#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "klovi/app/env/app_environment.h"
#include "klovi/app/imports/import_job.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/platform/services.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app::testing {

class ImportFixture {
 public:
  ImportFixture()
      : environment_({{"PATH", "/usr/bin:/bin"}, {"HOME", home_.path()}, {"TMPDIR", tmp_.path()}},
                     home_.path()),
        sys_{platform::FileSystem::posix(), environment_, platform::Clock::real(), http_, random_},
        env_(root_.path(), state_.path(), home_.path()) {
    platform::FileSystem& fs = platform::FileSystem::posix();
    (void)fs.createDirectory(root_ / "bin");
    (void)fs.symlink(KLOVI_ENGINE_BINARY, root_ / "bin/klovi-engine");
  }

  // Writes bin/<name> as an executable bash script with `body`; the
  // variable STATE holds the state folder.
  void script(const std::string& name, const std::string& body) {
    const auto path = root_ / ("bin/" + name);
    klovi::testing::writeFile(path, "#!/bin/bash\nSTATE='" + state_.path() + "'\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
  }

  // Puts the bundle's real bin/klovi-import and the lib/ it sources into
  // the resource root.
  void useBundleImport() {
    namespace stdfs = std::filesystem;
    const stdfs::path bundle = KLOVI_BUNDLE_SOURCE_DIR;
    stdfs::copy(bundle / "lib", stdfs::path(root_ / "lib"), stdfs::copy_options::recursive);
    stdfs::copy_file(bundle / "bin/klovi-import", root_ / "bin/klovi-import");
  }

  // Puts a stand-in engine in place of the real one: it notes its pid (in
  // the state folder's engine.pid) and then sleeps, deaf to SIGTERM, for
  // longer than any test runs.
  void hangEngine() {
    // Written through the link, the script would replace the real engine.
    if (!platform::FileSystem::posix().unlink(root_ / "bin/klovi-engine")) {
      throw std::runtime_error("the engine link could not be removed");
    }
    script("klovi-engine",
           "trap '' TERM\necho $$ > \"$STATE/engine.pid.tmp\"\n"
           "mv \"$STATE/engine.pid.tmp\" \"$STATE/engine.pid\"\nexec sleep 100000");
  }
  // The stand-in engine's pid once it has noted it; 0 before.
  pid_t enginePid() {
    const auto text = klovi::testing::readFile(state_ / "engine.pid");
    return text.empty() ? 0 : std::stoi(text);
  }

  std::string log() { return klovi::testing::readFile(state_ / "transcribe.log"); }
  std::vector<std::string> ledgerLines() {
    std::vector<std::string> lines;
    std::string all = klovi::testing::readFile(state_ / "usage.jsonl");
    for (std::size_t start = 0; start < all.size();) {
      const auto end = all.find('\n', start);
      lines.push_back(all.substr(start, end - start));
      start = end == std::string::npos ? all.size() : end + 1;
    }
    return lines;
  }
  // The files left in the TMPDIR folder (manifests never outlive a run).
  std::vector<std::string> tmpFiles() { return klovi::testing::filesBelow(tmp_.path()); }

  klovi::testing::TempDir root_;
  klovi::testing::TempDir state_;
  klovi::testing::TempDir home_;
  klovi::testing::TempDir tmp_;
  platform::FixedEnvironment environment_;
  platform::OfflineHttpClient http_;
  platform::SeededRandom random_{28};
  platform::Services sys_;
  AppEnvironment env_;
  library::RefusalLog refusals_ = library::RefusalLog::writingTo(stderr);
};

// Progress reports as text, in order: "started", "pct 42", "pct none",
// "summarizing", "downloading".
class RecordedProgress : public ImportProgress {
 public:
  void started(pid_t pid) override {
    add("started");
    std::lock_guard lock(mu_);
    pid_ = pid;
    cv_.notify_all();
  }
  // Blocks until started() was reported.
  void waitStarted() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return pid_ != 0; });
  }
  void transcribing(std::optional<int> percent) override {
    add(percent ? "pct " + std::to_string(*percent) : "pct none");
  }
  void summarizing() override { add("summarizing"); }
  void downloadingSummarizer() override { add("downloading"); }

  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  pid_t pid() {
    std::lock_guard lock(mu_);
    return pid_;
  }

 private:
  void add(std::string event) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(event));
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
  pid_t pid_ = 0;
};

}  // namespace klovi::app::testing
