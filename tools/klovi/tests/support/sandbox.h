// Sandbox: a temporary folder holding a state folder, a home folder and a
// destinations document path, and a way to run the built `klovi` program as
// a child process inside it, with only those variables in its environment.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "klovi/testing/temp_dir.h"
#include "support/traced_run.h"

namespace klovi::cli::testing {

struct Answer {
  int status = -1;  // exit status; 128 + signal for a child killed by one
  std::string out;
  std::string err;

  // The first line of standard error, without its line feed.
  std::string firstErrLine() const;
  int errLineCount() const;
};

class Sandbox {
 public:
  Sandbox();

  const std::string& root() const { return dir_.path(); }
  std::string path(const std::string& relative) const { return dir_ / relative; }
  std::string stateDir() const { return path("state"); }
  std::string destinationsFile() const { return path("destinations.json"); }
  std::string receiptsPath() const { return path("state/delivery/receipts.jsonl"); }
  std::string artifactPath(const std::string& id) const {
    return path("state/delivery/artifacts/" + id + ".json");
  }

  // Writes `content` at `relative`, creating missing folders.
  void write(const std::string& relative, const std::string& content) const;
  void makeDirectory(const std::string& relative) const;
  // The whole file at an absolute path; "" when it does not exist.
  static std::string read(const std::string& absolute);
  static bool exists(const std::string& absolute);

  // From now on the program's environment leaves KLOVI_DESTINATIONS_FILE
  // unset (the document is looked for under the home folder) or names the
  // sandbox's document again.
  void nameDestinationsFile(bool named) { namesDestinationsFile_ = named; }
  // From now on the program's environment also holds `assignments`
  // ("NAME=value", names the sandbox does not set itself).
  void setVariables(std::vector<std::string> assignments) { variables_ = std::move(assignments); }
  // The destinations document looked for when none is named.
  std::string homeDestinationsFile() const { return path("home/.config/klovi/destinations.json"); }

  // Runs the klovi binary with `args`, `input` on standard input. Standard
  // output goes to `stdoutPath` when given (and `out` stays empty).
  Answer klovi(const std::vector<std::string>& args, const std::string& input = "",
               const std::string& stdoutPath = "") const;

  // Runs the klovi binary with `args` as a traced child and kills it at
  // `kill` (traced_run.h). Its answers are dropped: a killed run has none.
  TracedRun kloviKilledAt(const std::vector<std::string>& args, const KillPoint& kill) const;

 private:
  // The child's whole environment: the sandbox's folders, UTC, and `extra`.
  std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const;

  klovi::testing::TempDir dir_;
  mutable int runs_ = 0;
  bool namesDestinationsFile_ = true;
  std::vector<std::string> variables_;
};

}  // namespace klovi::cli::testing
