// Test support: a resource root, state folder and home in a temporary
// folder for the history actions, with the settings file pointing the
// delivery program at a destinations file of the test's, the real
// platform seams (posix files, a fixed environment, the real clock) and
// helpers that make the delivery program's records with the real program.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "klovi/app/history/history_actions.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/library/receipts_fold_reader.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/platform/services.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "script_root.h"

namespace klovi::app::testing {

class HistoryActionsFixture {
 public:
  HistoryActionsFixture()
      // The application is started with the destinations file in its
      // environment; the settings file names it too, for the programs it
      // starts.
      : environment_({{"PATH", "/usr/bin:/bin"},
                      {"HOME", root_.home()},
                      {"TMPDIR", root_.path("tmp")},
                      {"KLOVI_DESTINATIONS_FILE", root_.path("destinations.json")}},
                     root_.home()) {
    std::filesystem::create_directories(root_.path("tmp"));
    std::filesystem::create_directories(root_.home() + "/.config/klovi");
    std::filesystem::create_directories(notesDir());
    klovi::testing::writeFile(root_.home() + "/.config/klovi/env",
                              "KLOVI_DESTINATIONS_FILE=" + destinations() + "\n");
    writeDestinations(notesDir());
  }

  // One markdown_folder profile "notes" over `folder`, the meeting default.
  void writeDestinations(const std::string& folder) const {
    klovi::testing::writeFile(
        destinations(), R"({"v":1,"profiles":[{"profile_id":"notes","connector":"markdown_folder",)"
                        R"("display_name":"Meeting notes","config":{"folder_path":")" +
                            folder + R"("}}],"defaults":{"meeting":"notes"}})");
  }

  std::string destinations() const { return root_.path("destinations.json"); }
  std::string notesDir() const { return root_.path("notes"); }
  std::string state() const { return root_.state(); }
  std::string logPath() const { return root_.state() + "/transcribe.log"; }
  AppEnvironment env() const { return AppEnvironment(root_.root(), root_.state(), root_.home()); }

  // bin/klovi as a link to the real delivery program.
  void useRealDeliveryProgram() const {
    std::filesystem::create_symlink(KLOVI_CLI_BINARY, root_.bin() + "/klovi");
  }

  HistoryActions actions() const { return HistoryActions(env(), sys_, refusals_); }

  // Runs the real delivery program as the scripts would.
  klovi::testing::ProcessResult cli(const std::vector<std::string>& arguments,
                                    std::string_view input = "") const {
    std::vector<std::string> argv = {KLOVI_CLI_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return klovi::testing::runProcess(argv, input,
                                      {"HOME=" + root_.home(), "KLOVI_STATE_DIR=" + root_.state(),
                                       "KLOVI_DESTINATIONS_FILE=" + destinations()});
  }

  // Saves a meeting note artifact with the real program.
  void saveArtifact(const std::string& id, const std::string& markdown = "# Standup\n") const {
    auto created = cli({"artifact", "create", "--id=" + id, "--kind=meeting", "--markdown", "-",
                        "--title=Standup", "--id-only"},
                       markdown);
    if (created.status != 0) throw std::runtime_error("artifact create: " + created.err);
  }

  std::optional<library::DeliveryJoin> join(const std::string& artifactId) const {
    auto joins =
        library::ReceiptsFoldReader(platform::FileSystem::posix(), root_.state()).loadJoins();
    auto found = joins.find(artifactId);
    if (found == joins.end()) return std::nullopt;
    return found->second;
  }

  ScriptRoot root_;
  platform::FixedEnvironment environment_;
  platform::OfflineHttpClient http_;
  platform::SeededRandom random_{20261219};
  platform::Services sys_{platform::FileSystem::posix(), environment_, platform::Clock::real(),
                          http_, random_};
  // The test's own log; refusals still reach standard error as in a program.
  mutable library::RefusalLog refusals_ = library::RefusalLog::writingTo(stderr);
};

}  // namespace klovi::app::testing
