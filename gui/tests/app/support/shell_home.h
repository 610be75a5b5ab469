// Test support: one user's world for an in-process AppModel: a temporary
// home, an installation (a resource root holding bin/record-start) and a
// state folder, real files throughout (the resource root's app-info.json as
// the install ships it), with the seams the model stands on. A home may
// stand on another resource root (the build's own, with the bundle's real
// scripts and programs) and see more of the process environment (a sound
// server, a search path of the test's own). Voice capture's
// one-time switch-on counts as run, so it is on only where the settings
// file says so.
//
// Threads: one object belongs to the test's main thread.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "klovi/gui/app/app_model.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/platform/services.h"
#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::gui::app::testing {

class ShellHome {
 public:
  struct Options {
    // Whether a resource root is named (else a damaged install).
    bool installed = true;
    // The resource root named; empty: root(), whose record-start succeeds.
    std::string resourceRoot;
    // Further variables of the process environment (they win over HOME,
    // KLOVI_STATE_DIR and PATH).
    std::map<std::string, std::string> variables;
  };

  // `installed`: whether the resource root is there (else a damaged install).
  explicit ShellHome(bool installed = true);
  explicit ShellHome(Options options);

  std::string home() const { return dir_ / "home"; }
  std::string stateDir() const { return dir_ / "state"; }
  std::string root() const { return dir_ / "root"; }
  std::string path(const std::string& relative) const { return dir_ / relative; }
  // The process environment the model is given.
  const std::map<std::string, std::string>& variables() const { return variables_; }
  // Writes `text` into a user default (the JSON document).
  void setDefault(const std::string& key, const std::string& json);
  // A Markdown folder (notes/) as the meeting, quick-note and import
  // destination, with the settings file pointing at it: the walkthrough's
  // destination step has its goal met. Returns the folder.
  std::string configureReadyDestination();
  // Three meetings (N1, N2, N3, each "Standup") saved by the real delivery
  // program `cli` and never delivered: the outbox owes them. The run that
  // failed, else the last.
  klovi::testing::ProcessResult saveUndeliveredMeetings(const std::string& cli) const;

  AppModel::Seams seams(klovi::app::ImportJobRunner* runner = nullptr);

 private:
  klovi::testing::TempDir dir_;
  std::map<std::string, std::string> variables_;
  platform::FixedEnvironment system_;
  platform::OfflineHttpClient http_;
  platform::SeededRandom random_{59};
  platform::Services sys_;
  library::RefusalLog refusals_;
};

// Runs the event loop until `model` has stopped moving its walkthrough on
// (each move ends in walkthroughChanged).
void settleWalkthrough(AppModel& model);

}  // namespace klovi::gui::app::testing
