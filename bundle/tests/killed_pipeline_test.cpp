// The processing pipeline killed outright (SIGKILL to its whole process
// group) at a step of one of its programs, then run again: the rerun ends
// with one note in the vault, one usage-ledger line and a run file that
// says ok, whatever the kill cut short. The kill points are the file-
// changing system calls of the pipeline's programs (traced_run.h), or the
// moment before one starts: the programs are stood in for by this test
// binary, which runs the real one traced and kills the group at the chosen
// call. A first run counts the calls of every program; the points are then
// chosen from a fixed seed, printed with the test, so a failure replays.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bundle_fixture.h"
#include "klovi/testing/child_role.h"
#include "klovi/testing/file_contents.h"
#include "llm_server.h"
#include "support/traced_run.h"

extern char** environ;

namespace klovi::bundle::testing {
namespace {

namespace fs = std::filesystem;
using klovi::cli::testing::KillPoint;
using klovi::cli::testing::Syscall;

constexpr const char* kMarker = "TRANSCRIPT_PENDING_1765965600_4242";
constexpr std::uint32_t kSeed = 20261230;
constexpr int kKills = 30;

// The plan the stand-in programs follow, one key=value a line:
//   mode=count           every program runs traced; its calls are counted
//                        into <plan>.log ("<program> <verb> <calls>")
//   mode=kill            the program run number `step` (from 1, counted in
//                        <plan>.count), or the first whose verb is `verb`,
//                        is killed with its process group: before it starts
//                        (call=0), at its call-th file-changing call, or at
//                        its first link or rename into `folder`
//                        (call=naming); after=1 lets that call run first.
using Plan = std::map<std::string, std::string>;

Plan readPlan(const std::string& path) {
  Plan plan;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) plan[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return plan;
}

// The number of this program run, from 1.
int nextRun(const std::string& counter) {
  int runs = 0;
  std::ifstream(counter) >> runs;
  std::ofstream(counter, std::ios::trunc) << runs + 1;
  return runs + 1;
}

std::vector<std::string> environmentWithoutLeakChecks() {
  // A sanitizer's leak check traces its own process at exit, which a
  // traced program cannot.
  std::vector<std::string> env;
  for (char** each = environ; *each != nullptr; ++each) {
    if (!std::string_view(*each).starts_with("ASAN_OPTIONS=")) env.emplace_back(*each);
  }
  env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
  return env;
}

// Args: the plan, the real program, its arguments.
int pipelineStep(const std::vector<std::string>& args) {
  const std::string& planPath = args.at(0);
  const std::vector<std::string> argv(args.begin() + 1, args.end());
  const std::string verb = argv.size() > 1 ? argv[1] : "";
  Plan plan = readPlan(planPath);
  const int run = nextRun(planPath + ".count");

  // What a program writes on its standard streams (log lines, whose count
  // may vary from run to run) is no step of its own.
  KillPoint point{.counts = [](const Syscall& call) {
    return call.changesFiles() && !(call.number() == SYS_write && call.arg(0) <= 2);
  }};
  if (plan["mode"] == "count") {
    auto traced =
        klovi::cli::testing::runTraced(argv, environmentWithoutLeakChecks(), "", "", "", point);
    std::ofstream(planPath + ".log", std::ios::app)
        << fs::path(argv[0]).filename().string() << ' ' << verb << ' ' << traced.counted << '\n';
    return traced.status;
  }
  const bool here =
      plan.contains("verb") ? verb == plan["verb"] : std::to_string(run) == plan["step"];
  if (!here) {
    std::vector<char*> raw;
    for (const std::string& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
    raw.push_back(nullptr);
    ::execv(raw[0], raw.data());
    return 127;
  }
  if (plan["call"] == "0") {
    ::kill(0, SIGKILL);
  } else if (plan["call"] == "naming") {
    const std::string folder = plan["folder"] + "/";
    point =
        KillPoint{.counts =
                      [folder](const Syscall& call) {
                        std::string to;
                        return (call.isLink(&to) || call.isRename(&to)) && to.starts_with(folder);
                      },
                  .nth = 1};
  } else {
    point.nth = std::stoull(plan["call"]);
  }
  point.afterCall = plan["after"] == "1";
  auto traced =
      klovi::cli::testing::runTraced(argv, environmentWithoutLeakChecks(), "", "", "", point);
  if (traced.killed) ::kill(0, SIGKILL);
  // The point was not reached: the program ran to its end.
  return traced.status;
}

[[maybe_unused]] const bool kRoles = klovi::testing::addChildRoles({
    {"pipeline-step", pipelineStep},
});

// One program run of the pipeline, as the counting run saw it.
struct ProgramRun {
  std::string program;
  std::string verb;
  std::uint64_t calls = 0;
};

class KilledPipelineTest : public BundleTest {
 protected:
  void SetUp() override {
    BundleTest::SetUp();
    writeDestinations();
    writeSettings(llm_.settings());
    audio_ = meeting("meeting.m4a");
    writeTranscript(audio_);
    standIns_ = rootWithStandIns();
  }

  // A copy of the resource root whose klovi and klovi-engine are this test
  // binary in the role pipeline-step, over the real ones.
  std::string rootWithStandIns() {
    const std::string copy = rootWithout("klovi");
    const std::string self = fs::read_symlink("/proc/self/exe");
    for (const char* program : {"klovi", "klovi-engine"}) {
      const std::string standIn = copy + "/bin/" + program;
      fs::remove(standIn);
      klovi::testing::writeFile(standIn, "#!/bin/bash\nexec '" + self + "' " +
                                             klovi::testing::childRoleFlag("pipeline-step") + " '" +
                                             plan() + "' '" + root() + "/bin/" + program +
                                             "' \"$@\"\n");
      fs::permissions(standIn, fs::perms::owner_all);
    }
    return copy;
  }
  std::string plan() const { return path("plan"); }

  // Back to no run at all: no state, no note, the transcript kept.
  void clearRuns() {
    fs::remove_all(state());
    for (const auto& entry : fs::directory_iterator(vault())) {
      if (entry.path().filename() != ".obsidian") fs::remove_all(entry.path());
    }
    fs::remove(plan() + ".count");
    fs::remove(plan() + ".log");
  }

  // The pipeline started from the stand-ins' root under `plan`; its exit
  // status.
  int runWithStandIns(const Plan& steps) {
    std::ostringstream text;
    for (const auto& [key, value] : steps) text << key << '=' << value << '\n';
    klovi::testing::writeFile(plan(), text.str());
    fs::remove(plan() + ".count");
    klovi::testing::ChildProcess child =
        start({standIns_ + "/lib/transcribe-and-append.sh", audio_, "", kMarker});
    return child.wait();
  }

  // Every program run of a whole run, with its calls.
  std::vector<ProgramRun> countRuns() {
    clearRuns();
    EXPECT_EQ(runWithStandIns({{"mode", "count"}}), 0) << read(path("started.out"));
    std::vector<ProgramRun> runs;
    std::ifstream log(plan() + ".log");
    ProgramRun each;
    while (log >> each.program >> each.verb >> each.calls) runs.push_back(each);
    clearRuns();
    return runs;
  }

  // What the vault holds besides its .obsidian folder.
  std::vector<std::string> vaultFiles() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(vault())) {
      const std::string relative = fs::relative(entry.path(), vault()).string();
      if (!relative.starts_with(".obsidian") && !entry.is_directory()) found.push_back(relative);
    }
    return found;
  }

  // Runs the pipeline again with the real programs and checks that the
  // marker ends with one note, one ledger line and its run file.
  void expectARerunFinishes() {
    klovi::testing::ProcessResult rerun =
        run({script("lib/transcribe-and-append.sh"), audio_, "", kMarker});
    ASSERT_EQ(rerun.status, 0) << rerun.out << rerun.err;
    const std::vector<std::string> files = vaultFiles();
    ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
    EXPECT_NE(read(vault() + "/" + files[0]).find(kOthersLine), std::string::npos);
    const std::vector<std::string> ledger = lines("usage.jsonl");
    ASSERT_EQ(ledger.size(), 1u) << ::testing::PrintToString(ledger);
    EXPECT_NE(ledger[0].find(std::string("\"marker\":\"") + kMarker + "\""), std::string::npos);
    EXPECT_NE(ledger[0].find("\"status\":\"ok\""), std::string::npos) << ledger[0];
    EXPECT_EQ(member(readJson(statePath("runs/" + std::string(kMarker) + ".json")), "status"),
              "ok");
  }

  LlmServer llm_{LlmServer::Options::answering()};
  std::string audio_;
  std::string standIns_;
};

// Killed with its delivery's attempt journalled and not yet closed: before
// the note is linked into the vault, and once it is.
TEST_F(KilledPipelineTest, AKillDuringTheDeliveryIsSettledByTheRerun) {
  for (const char* after : {"0", "1"}) {
    SCOPED_TRACE(std::string("after the note's link: ") + after);
    clearRuns();
    ASSERT_EQ(runWithStandIns({{"mode", "kill"},
                               {"verb", "deliver"},
                               {"call", "naming"},
                               {"folder", vault()},
                               {"after", after}}),
              128 + SIGKILL)
        << read(path("started.out"));
    const std::string journal = read(statePath("delivery/receipts.jsonl"));
    ASSERT_NE(journal.find("\"status\":\"intent\""), std::string::npos) << journal;
    ASSERT_EQ(journal.find("\"status\":\"delivered\""), std::string::npos) << journal;
    expectARerunFinishes();
  }
}

TEST_F(KilledPipelineTest, KillsAtRandomStepsAreEachCompletedByOneRerun) {
  const std::vector<ProgramRun> runs = countRuns();
  ASSERT_FALSE(runs.empty());
  std::mt19937 random(kSeed);
  std::cout << "seed " << kSeed << ", " << runs.size() << " program runs\n";
  for (int kill = 0; kill < kKills; ++kill) {
    const std::size_t step = random() % runs.size();
    const std::uint64_t call = random() % (runs[step].calls + 1);
    const bool after = call > 0 && random() % 2 == 1;
    const std::string point = "kill " + std::to_string(kill) + ": " + runs[step].program + " " +
                              runs[step].verb + ", call " + std::to_string(call) + " of " +
                              std::to_string(runs[step].calls) + (after ? ", after it" : "");
    std::cout << point << "\n";
    SCOPED_TRACE(point);
    clearRuns();
    ASSERT_EQ(runWithStandIns({{"mode", "kill"},
                               {"step", std::to_string(step + 1)},
                               {"call", std::to_string(call)},
                               {"after", after ? "1" : "0"}}),
              128 + SIGKILL)
        << read(path("started.out"));
    expectARerunFinishes();
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace klovi::bundle::testing
